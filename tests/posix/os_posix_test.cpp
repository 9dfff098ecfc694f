// The POSIX backend's own behaviour: wildcard matching, the list box's order and capacity,
// folder listing with attributes, and the copy, on real files in temporary folders.
#include "platform/posix/os_posix.h"
#include "platform/unique_handle.h"
#include "tests/posix/posix_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantrelle {
namespace {

using namespace vantrelle::testing;
using Names = std::vector<std::string>;

// --- matchesWildcard -------------------------------------------------------------------

struct WildcardCase {
    const char* pattern;
    const char* name;
    bool matches;
};

const WildcardCase kWildcardCases[] = {
    {"*.bmp", "a.bmp", true},
    {"*.bmp", "A.BMP", true},                    // letter case ignored in the name ...
    {"*.BMP", "a.bmp", true},                    // ... and in the pattern
    {"*.bmp", "a.bMp", true},
    {"*.bmp", "a.bmpx", false},                  // the extension must end the name
    {"*.bmp", "a.bm", false},
    {"*.bmp", "a.txt", false},
    {"*.bmp", "bmp", false},                     // no dot, no extension
    {"*.bmp", "abmp", false},
    {"*.bmp", ".bmp", true},                     // "*" matches nothing, and a leading dot
    {"*.bmp", ".x.bmp", true},                   // (hidden names are dropped by attribute)
    {"*.bmp", "my splash.v2.final.bmp", true},   // blanks and several dots
    {"*.bmp", "a.bmp.txt", false},
    {"*.bmp", "x.bmp.bmp", true},
    {"*.b.bmp", "x.b.bmp", true},
    {"*bmp", "bmp", true},                       // "*" at the start matches nothing too
    {"*bmp", "x.bmp", true},
    {"?.bmp", "a.bmp", true},                    // "?" is exactly one character
    {"?.bmp", "ab.bmp", false},
    {"?.bmp", ".bmp", false},                    // ... so there is none before this dot
    {"?.bmp", "..bmp", true},
    {"a?c", "abc", true},
    {"a?c", "ac", false},
    {"*", "noext", true},                        // names without an extension
    {"*.*", "a.bmp", true},
    {"*.*", "noext", true},                      // a trailing ".*" also takes no extension
    {"a*.*", "abc", true},
    {"a*.*", "xbc", false},
    {"*.bmp", "..\\x.bmp", true},                // a backslash is an ordinary character
    {"a\\*", "a\\bc", true},                     // ... in the pattern as well: no escapes
    {"a\\*", "a*", false},
    {"\\?", "\\x", true},
    {"*.bmp", "[x].bmp", true},                  // brackets in names are ordinary
    {"[x].bmp", "[x].bmp", true},                // ... and in the pattern: no sets
    {"[x].bmp", "x.bmp", false},
    {"[ab]*", "a.bmp", false},
    {"[", "[", true},
    {"a]", "a]", true},
};

TEST(PosixWildcard, MatchesLikeTheSystemsFileSearch) {
    for (const WildcardCase& c : kWildcardCases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
        EXPECT_EQ(matchesWildcard(c.pattern, c.name), c.matches);
    }
}

// --- list box ------------------------------------------------------------------------------

// Letter case ignored; a name before every longer name it begins; names equal but for letter
// case in byte order (upper case first).
const Names kSortedNames = {
    "",      "1.bmp", "A.bmp", "a.BMP",  "a.bmp", "a.bmpx", "a_b.bmp",
    "ab.bmp", "B.bmp", "b.bmp", "Zeta.bmp", "zeta.bmp", "\xe9t\xe9.bmp",
};

TEST(PosixListBox, SortsLettersCaseIgnoredWithADefinedTieOrder) {
    Names shuffled = kSortedNames;
    std::reverse(shuffled.begin(), shuffled.end());
    std::rotate(shuffled.begin(), shuffled.begin() + 5, shuffled.end());

    Names sorted = shuffled;
    std::sort(sorted.begin(), sorted.end(), listBoxLess);
    EXPECT_EQ(sorted, kSortedNames);

    PosixOs os({"vantrelle"});
    const WindowHandle list =
        os.createListBox(os.createApplicationWindow(), {0, 0, 10, 10}, 13, {"Sans", -11});
    for (const std::string& name : shuffled) EXPECT_TRUE(os.listBoxAdd(list, name));
    Names lines;
    for (int i = 0; i < os.listBoxCount(list); ++i) lines.push_back(os.listBoxLine(list, i));
    EXPECT_EQ(lines, kSortedNames);
}

TEST(PosixListBox, RefusesALineBeyondItsCapacity) {
    PosixOs os({"vantrelle"}, 2);
    const WindowHandle list =
        os.createListBox(os.createApplicationWindow(), {0, 0, 10, 10}, 13, {"Sans", -11});
    EXPECT_TRUE(os.listBoxAdd(list, "b.bmp"));
    EXPECT_TRUE(os.listBoxAdd(list, "a.bmp"));
    EXPECT_FALSE(os.listBoxAdd(list, "c.bmp"));
    EXPECT_FALSE(os.listBoxAdd(list, "0.bmp"));  // refused wherever it would sort
    ASSERT_EQ(os.listBoxCount(list), 2);
    EXPECT_EQ(os.listBoxLine(list, 0), "a.bmp");
    EXPECT_EQ(os.listBoxLine(list, 1), "b.bmp");

    // Emptied, it takes two lines again.
    os.listBoxClear(list);
    EXPECT_TRUE(os.listBoxAdd(list, "c.bmp"));
    EXPECT_TRUE(os.listBoxAdd(list, "d.bmp"));
    EXPECT_FALSE(os.listBoxAdd(list, "e.bmp"));
}

// --- folders ------------------------------------------------------------------------------

TEST(PosixFolders, EntersFoldersOfAnyLengthAndStaysPutOtherwise) {
    TempFolder temp;
    // Longer than the first buffer the backend tries.
    fs::path deep = temp.path();
    for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    fs::create_directories(deep);
    writeFile(temp.path() / "plain", "x");

    PosixOs os({"vantrelle"});
    CurrentDirectoryGuard guard(temp.path());
    ASSERT_TRUE(os.setCurrentDirectory(deep.string()));
    EXPECT_EQ(os.currentDirectory(), deep.string());

    EXPECT_FALSE(os.setCurrentDirectory((temp.path() / "missing").string()));
    EXPECT_FALSE(os.setCurrentDirectory((temp.path() / "plain").string()));
    EXPECT_EQ(os.currentDirectory(), deep.string());
}

TEST(PosixFolders, ModuleFileNameIsTheRealPathOfTheRunningProgram) {
    PosixOs os({"/somewhere/else/vantrelle"});
    EXPECT_EQ(os.moduleFileName(), fs::read_symlink("/proc/self/exe").string());
}

// One real folder with every kind of entry the splash folder may hold.
TEST(PosixFolders, FindFilesReportsPlainFilesAndFoldersWithTheirAttributes) {
    TempFolder temp;
    const fs::path dir = temp.path() / "SplashScreens";
    fs::create_directory(dir);
    writeFile(dir / "plain.bmp", "p");
    writeFile(dir / "UPPER.BMP", "u");
    writeFile(dir / "ro.bmp", "r", fs::perms(0444));
    writeFile(dir / "other.txt", "t");
    writeFile(dir / ".hidden.bmp", "h");
    writeFile(dir / "..\\x.bmp", "b");
    writeFile(dir / "a\\..\\..\\x.bmp", "b");
    writeFile(temp.path() / "outside.dat", "o");
    fs::create_directory(dir / "x.bmp");
    fs::create_directory(dir / ".d.bmp");
    ASSERT_EQ(::mkfifo((dir / "f.bmp").c_str(), 0644), 0);
    fs::create_symlink("missing.bmp", dir / "dangling.bmp");
    fs::create_symlink("loop.bmp", dir / "loop.bmp");
    fs::create_symlink("../outside.dat", dir / "link.bmp");
    fs::create_symlink("x.bmp", dir / "folderlink.bmp");
    fs::create_symlink("/dev/null", dir / "device.bmp");
    {
        struct SocketTraits {
            using Handle = int;
            static int invalid() { return -1; }
            static void close(int fd) { ::close(fd); }
        };
        // Closed on every way out, the failed assertions' early returns included.
        const UniqueHandle<SocketTraits> sock(::socket(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_TRUE(sock);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir / "s.bmp").string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
    }

    PosixOs os({"vantrelle"});
    CurrentDirectoryGuard guard(dir);
    std::map<std::string, std::uint32_t> found;
    for (const FoundEntry& entry : os.findFiles("*.bmp")) {
        EXPECT_TRUE(found.emplace(entry.name, entry.attributes).second) << entry.name;
    }
    // Not reported at all: names that do not match, and whatever is neither a file nor a
    // folder, because copying it could block (FIFO) or fail (socket, device, broken links).
    const std::map<std::string, std::uint32_t> expected = {
        {"plain.bmp", kAttrArchive},
        {"UPPER.BMP", kAttrArchive},
        {"ro.bmp", kAttrArchive | kAttrReadOnly},
        {".hidden.bmp", kAttrArchive | kAttrHidden},
        {"..\\x.bmp", kAttrArchive | kAttrHidden},  // one name, and it begins with a dot
        {"a\\..\\..\\x.bmp", kAttrArchive},        // one name, inside the folder
        {"x.bmp", kAttrDirectory},
        {".d.bmp", kAttrDirectory | kAttrHidden},
        {"link.bmp", kAttrArchive},   // a link stands for what it points at
        {"folderlink.bmp", kAttrDirectory},
    };
    EXPECT_EQ(found, expected);
}

// --- copyFile ----------------------------------------------------------------------------

enum class Source { kBitmap, kEmpty, kReadOnly, kUnreadable, kMissing, kFifo, kFolder };
enum class Destination { kExisting, kAbsent, kReadOnly, kNoFolder, kFolder };

struct CopyCase {
    const char* what;
    Source source;
    Destination destination;
    bool copies;
};

const CopyCase kCopyCases[] = {
    {"over a longer file", Source::kBitmap, Destination::kExisting, true},
    {"to a new file", Source::kBitmap, Destination::kAbsent, true},
    {"an empty file", Source::kEmpty, Destination::kExisting, true},
    {"read-only source", Source::kReadOnly, Destination::kExisting, true},
    {"unreadable source", Source::kUnreadable, Destination::kExisting, false},
    {"missing source", Source::kMissing, Destination::kExisting, false},
    {"FIFO source", Source::kFifo, Destination::kExisting, false},  // must not block either
    {"folder source", Source::kFolder, Destination::kExisting, false},
    {"no destination folder", Source::kBitmap, Destination::kNoFolder, false},
    {"read-only destination", Source::kBitmap, Destination::kReadOnly, false},
    {"destination is a folder", Source::kBitmap, Destination::kFolder, false},
};

TEST(PosixCopyFile, CopiesWholeOrLeavesEverythingAsItWas) {
    const std::string bitmap = contentFor("splash.bmp", 300'000);
    // Longer than the bitmap, so that a copy that does not truncate shows.
    const std::string previous = contentFor("dlgsplash.bmp", 400'000);

    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const fs::path source = temp.path() / "splash.bmp";
        const fs::path uires = temp.path() / "Uires";
        const fs::path destination = uires / "dlgsplash.bmp";

        std::string copied = bitmap;
        switch (c.source) {
            case Source::kBitmap: writeFile(source, bitmap); break;
            case Source::kEmpty: writeFile(source, ""); copied.clear(); break;
            case Source::kReadOnly: writeFile(source, bitmap, fs::perms(0444)); break;
            case Source::kUnreadable: writeFile(source, bitmap, fs::perms::none); break;
            case Source::kMissing: break;
            case Source::kFifo: ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0); break;
            case Source::kFolder: fs::create_directory(source); break;
        }
        if (c.destination != Destination::kNoFolder) fs::create_directory(uires);
        switch (c.destination) {
            case Destination::kExisting: writeFile(destination, previous); break;
            case Destination::kReadOnly: writeFile(destination, previous, fs::perms(0444)); break;
            case Destination::kFolder: fs::create_directory(destination); break;
            case Destination::kAbsent:
            case Destination::kNoFolder: break;
        }
        const Names before = folderNames(temp.path());
        const Names uiresBefore = folderNames(uires);
        const std::optional<std::string> destinationBefore = readFile(destination);
        const unsigned modeBefore = modeOf(destination);

        PosixOs os({"vantrelle"});
        bool result = false;
        if (c.source == Source::kUnreadable && ::geteuid() == 0) {
            // Root reads any file: only an ordinary account sees the source as unreadable.
            const Account nobody = unprivilegedAccount();
            giveTo(temp.path(), nobody);
            const std::optional<bool> asNobody =
                runAs(nobody, [&] { return os.copyFile(source, destination); });
            ASSERT_TRUE(asNobody.has_value()) << "could not run as an ordinary account";
            result = *asNobody;
        } else {
            result = os.copyFile(source, destination);
        }

        EXPECT_EQ(result, c.copies);
        EXPECT_EQ(folderNames(temp.path()), before);
        if (c.copies) {
            EXPECT_EQ(readFile(destination), copied);
            EXPECT_NE(modeOf(destination) & S_IWUSR, 0U) << "the next run must replace it";
            Names withDestination = uiresBefore;
            if (c.destination == Destination::kAbsent) withDestination.push_back("dlgsplash.bmp");
            EXPECT_EQ(folderNames(uires), withDestination);
        } else {
            // Untouched, and no temporary file left beside it.
            EXPECT_EQ(readFile(destination), destinationBefore);
            EXPECT_EQ(modeOf(destination), modeBefore);
            EXPECT_EQ(folderNames(uires), uiresBefore);
        }
    }
}

}  // namespace
}  // namespace vantrelle
