// The launcher's copy and its alternatives, timed in this process.
#include "bench/native_copy.h"

#include "bench/runner.h"
#include "platform/posix/os_posix.h"

#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vantrelle::bench {
namespace {

// The kernel moves the bytes between the two descriptors. With null offsets each call goes on from
// the files' own positions, so the loop keeps no count; 0 means the source is at its end, and an
// empty source succeeds at once.
bool copyInto(int from, int to) {
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied == 0) return true;
        if (copied < 0) return false;
    }
}

enum class Placing {
    kRenameOver,       // rename over the old file
    kRemoveAndRename,  // remove the old file, then rename: the rename replaces nothing
    kExchange,         // swap the two names in one step, then remove the old file
};

// A new file beside the destination, copied, then put in place as placing says.
bool copyBeside(const std::string& source, const std::string& destination, Placing placing) {
    FileDescriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    // mkostemp overwrites the X's with the name it picked, so from here on this string names the
    // new file. It lies in the destination's folder because rename cannot cross file systems.
    std::string temporary = destination + ".XXXXXX";
    FileDescriptor to(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!from || !to) return false;
    // mkostemp creates the file with mode 0600, hence the fchmod. Closing is part of the test
    // because a write error may only show there; release keeps the descriptor from being closed a
    // second time.
    const bool copied = copyInto(from.get(), to.get()) && ::fchmod(to.get(), 0644) == 0 &&
                        ::close(to.release()) == 0;
    if (!copied) return false;
    switch (placing) {
    case Placing::kRenameOver:
        return ::rename(temporary.c_str(), destination.c_str()) == 0;
    case Placing::kRemoveAndRename:
        ::unlink(destination.c_str());
        return ::rename(temporary.c_str(), destination.c_str()) == 0;
    // The swap needs both names to exist. Afterwards the temporary name holds the old file, which
    // the unlink drops.
    case Placing::kExchange:
        return ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, destination.c_str(),
                           RENAME_EXCHANGE) == 0 &&
               ::unlink(temporary.c_str()) == 0;
    }
    return false;
}

bool copyTruncating(const std::string& source, const std::string& destination) {
    FileDescriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    // Without O_CREAT a missing destination fails here. The old content is gone as soon as this
    // open succeeds, before a byte is copied.
    FileDescriptor to(::open(destination.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!from || !to) return false;
    return copyInto(from.get(), to.get()) && ::close(to.release()) == 0;
}

}  // namespace

CopyAnatomy dissectCopy(const std::filesystem::path& source,
                        const std::filesystem::path& destination, int runs) {
    PosixOs os({});
    const std::string from = source.string();
    const std::string to = destination.string();
    const std::filesystem::path folder = destination.parent_path();
    std::vector<double> backend;
    std::vector<double> renameOver;
    std::vector<double> removeAndRename;
    std::vector<double> exchange;
    std::vector<double> truncateInPlace;
    const auto time = [&folder](std::vector<double>& times, auto&& copy) {
        // Settling comes before the clock is read, so its cost stays out of the time.
        settleDisk(folder);
        const long long start = clockNanoseconds(CLOCK_MONOTONIC);
        if (!copy()) throw std::runtime_error("a copy failed in the copy measurement");
        times.push_back(static_cast<double>(clockNanoseconds(CLOCK_MONOTONIC) - start));
    };
    // One copy of each kind per round, so a drift in the disk's speed falls on them alike.
    for (int round = 0; round < runs; ++round) {
        time(backend, [&] { return os.copyFile(from, to); });
        time(renameOver, [&] { return copyBeside(from, to, Placing::kRenameOver); });
        time(removeAndRename, [&] { return copyBeside(from, to, Placing::kRemoveAndRename); });
        time(exchange, [&] { return copyBeside(from, to, Placing::kExchange); });
        time(truncateInPlace, [&] { return copyTruncating(from, to); });
    }
    // Filled by position: the order must stay that of CopyAnatomy's fields.
    return {summarize(backend), summarize(renameOver), summarize(removeAndRename),
            summarize(exchange), summarize(truncateInPlace)};
}

}  // namespace vantrelle::bench
