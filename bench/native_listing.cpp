// The native listing, step by step.
#include "bench/native_listing.h"

#include "bench/runner.h"
#include "platform/posix/os_posix.h"
#include "platform/wildcard.h"

#include <algorithm>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vantrelle::bench {
namespace {

// The order matters: listTo compares depths with >=, so each step includes the ones before it.
enum class Depth { kRead, kMatch, kStat };

struct DirTraits {
    using Handle = DIR*;
    static DIR* invalid() { return nullptr; }
    static void close(DIR* dir) { ::closedir(dir); }
};
using DirHandle = UniqueHandle<DirTraits>;

// Lists the folder down to the given depth; the time taken and the names kept.
double listTo(const std::filesystem::path& folder, Depth depth, std::size_t& kept) {
    const long long start = clockNanoseconds(CLOCK_MONOTONIC);
    std::vector<std::string> names;
    DirHandle dir(::opendir(folder.c_str()));
    if (!dir) return -1;
    // This descriptor belongs to the directory stream and goes with closedir; it must not be
    // closed on its own.
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        // Copied at once, since the next readdir may overwrite the entry. At kRead nothing is
        // filtered, so "." and ".." are kept too.
        std::string name = entry->d_name;
        if (depth >= Depth::kMatch && !matchesWildcard("*.bmp", name)) continue;
        if (depth >= Depth::kStat) {
            // Only the cost of the call counts; info is not read. The name is resolved against
            // dirFd, so the working folder plays no part, and an entry whose status cannot be had
            // is left out.
            struct stat info {};
            if (::fstatat(dirFd, name.c_str(), &info, 0) != 0) continue;
        }
        names.push_back(std::move(name));
    }
    kept = names.size();
    // The clock is read before the locals are destroyed, so closing the folder and freeing the
    // names are not timed.
    return static_cast<double>(clockNanoseconds(CLOCK_MONOTONIC) - start);
}

}  // namespace

ListingAnatomy dissectListing(const std::filesystem::path& folder, int repetitions) {
    ListingAnatomy anatomy;
    // A start value far above real times (1e18 ns is over 30 years), so the first round replaces
    // it.
    anatomy.read = anatomy.matched = anatomy.statted = anatomy.findFiles = 1e18;
    const std::filesystem::path home = std::filesystem::current_path();
    PosixOs os({});
    for (int round = 0; round < repetitions; ++round) {
        std::size_t kept = 0;
        anatomy.read = std::min(anatomy.read, listTo(folder, Depth::kRead, kept));
        anatomy.matched = std::min(anatomy.matched, listTo(folder, Depth::kMatch, kept));
        anatomy.statted = std::min(anatomy.statted, listTo(folder, Depth::kStat, kept));
        anatomy.entries = kept;
        // The backend lists the current directory, as the launcher has entered the folder.
        std::filesystem::current_path(folder);
        const long long start = clockNanoseconds(CLOCK_MONOTONIC);
        const std::size_t found = os.findFiles("*.bmp").size();
        anatomy.findFiles = std::min(
            anatomy.findFiles, static_cast<double>(clockNanoseconds(CLOCK_MONOTONIC) - start));
        // Back home before the next round, since a relative folder is resolved from there.
        std::filesystem::current_path(home);
        if (found != kept) anatomy.entries = 0;  // not the same work: reported as not measured
    }
    return anatomy;
}

}  // namespace vantrelle::bench
