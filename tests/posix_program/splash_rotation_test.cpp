// The native program end to end, as for the splash: the table of real splash folders that
// every level drives (tests/support/splash_cases.h) and the rows only Linux has, each with
// what may end up in Uires/dlgsplash.bmp after a run. Every run must also start the
// target, leave no temporary file and create nothing else. Then runs killed half-way, a
// bitmap that would block, and a Uires folder that takes no new file.
#include "platform/posix/handles.h"
#include "tests/posix_program/installation.h"
#include "tests/support/splash_cases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vantrelle::testing {
namespace {

using Names = std::vector<std::string>;

enum class Kind {
    kBitmap,        // a plain file (archived, in the system's terms)
    kReadOnly,      // a plain file without its owner's write bit
    kFolder,
    kFifo,          // opening it for reading would block
    kLoopingLink,   // a link to itself
    kDanglingLink,  // a link to nothing
    kLink,          // a link to a file outside the splash folder
    kLinkInside,    // a link to a file in a folder inside the splash folder
};

struct Entry {
    const char* name;
    Kind kind = Kind::kBitmap;
};

using SplashFolder = SplashFolderState;

struct SplashCase {
    const char* label;
    std::vector<Entry> entries;
    // Entries whose bytes may end up as the splash; empty: the splash stays as it was.
    Names copied;
    int runs = 1;
    SplashFolder splashFolder = SplashFolder::kFolder;
    bool uires = true;
    bool readOnlySplash = false;
    bool listBoxOfTwo = false;  // as in SplashRow
};

// The shared rows as this level lays them out: a hidden entry is hidden by its leading dot.
SplashCase fromSharedRow(const SplashRow& row) {
    SplashCase c{.label = row.label,
                 .entries = {},
                 .copied = Names(row.copied.begin(), row.copied.end()),
                 .runs = row.runs,
                 .splashFolder = row.folder,
                 .uires = row.uires,
                 .listBoxOfTwo = row.listBoxOfTwo};
    for (const SplashEntry& entry : row.entries) {
        Kind kind = Kind::kBitmap;
        if (entry.kind == SplashEntryKind::kReadOnly) kind = Kind::kReadOnly;
        if (entry.kind == SplashEntryKind::kFolder) kind = Kind::kFolder;
        c.entries.push_back({entry.name, kind});
    }
    return c;
}

// What only Linux has, or only the native program does.
const SplashCase kLinuxSplashCases[] = {
    // On Windows a short alternate name (A~1.BMP) may match the mask; Linux has none.
    {"LongerExtension", {{"a.bmpx"}}, {}},
    {"ReadOnlySplash", {{"splash.bmp"}}, {}, 1, SplashFolder::kFolder, true, true},
    // Only the pack is read: a link that leads out of the splash folder is not followed.
    {"LinkOutOfTheSplashFolder", {{"l.bmp", Kind::kLink}}, {}},
    {"LinkInsideTheSplashFolder", {{"l.bmp", Kind::kLinkInside}}, {"l.bmp"}},
    {"DanglingLink", {{"d.bmp", Kind::kDanglingLink}}, {}},
    // What the system cannot hold: the launcher must neither hang nor pick it. Beside two
    // bitmaps, with the list box of two, listing it at all fails the run.
    {"Fifo", {{"f.bmp", Kind::kFifo}}, {}},
    {.label = "FifoBesideABitmap",
     .entries = {{"f.bmp", Kind::kFifo}, {"a.bmp"}, {"b.bmp"}},
     .copied = {"a.bmp", "b.bmp"},
     .runs = 4,
     .listBoxOfTwo = true},
    {"LoopingLink", {{"loop.bmp", Kind::kLoopingLink}}, {}},
    {.label = "LoopingLinkBesideABitmap",
     .entries = {{"loop.bmp", Kind::kLoopingLink}, {"a.bmp"}, {"b.bmp"}},
     .copied = {"a.bmp", "b.bmp"},
     .runs = 4,
     .listBoxOfTwo = true},
    // A backslash or a colon is an ordinary character in a Linux name, which the copy reads
    // by its full path: such a bitmap is listed and copied like any other (the program folder
    // holds a decoy x.bmp that reading it as a path would reach). One that begins with a dot
    // is hidden like any dot-file.
    {"BackslashName", {{"a\\..\\..\\x.bmp"}}, {"a\\..\\..\\x.bmp"}},
    {"ColonName", {{"12:30 dusk.bmp"}}, {"12:30 dusk.bmp"}},
    {"DriveColonName", {{"z:x.bmp"}}, {"z:x.bmp"}},
    {"DotBackslashNameIsHidden", {{"..\\x.bmp"}}, {}},
    {.label = "DotBackslashNameBesideABitmap",
     .entries = {{"..\\x.bmp"}, {"a.bmp"}, {"b.bmp"}},
     .copied = {"a.bmp", "b.bmp"},
     .runs = 4,
     .listBoxOfTwo = true},
};

std::vector<SplashCase> splashCases() {
    std::vector<SplashCase> cases;
    for (const SplashRow& row : sharedSplashRows()) cases.push_back(fromSharedRow(row));
    cases.insert(cases.end(), std::begin(kLinuxSplashCases), std::end(kLinuxSplashCases));
    return cases;
}

void PrintTo(const SplashCase& c, std::ostream* out) { *out << c.label; }

class SplashRotationTest : public ::testing::TestWithParam<SplashCase> {
protected:
    void SetUp() override { adoptOrphans(); }
};

TEST_P(SplashRotationTest, CopiesOneListedBitmapOverTheSplash) {
    const SplashCase& c = GetParam();
    Installation installation(launcherProgram(c.listBoxOfTwo ? "capacity2" : kLauncherItself));
    installation.addTarget(kFirstEdition);
    const fs::path splashFolder = installation.splashFolder();
    writeFile(installation.folder() / "x.bmp", bitmapContent("decoy"));
    switch (c.splashFolder) {
        case SplashFolder::kFolder: fs::create_directory(splashFolder); break;
        case SplashFolder::kPlainFile:
            writeFile(splashFolder, bitmapContent("not a folder"));
            break;
        case SplashFolder::kMissing: break;
    }
    for (const Entry& entry : c.entries) {
        const fs::path path = splashFolder / entry.name;
        switch (entry.kind) {
            case Kind::kBitmap: writeFile(path, bitmapContent(entry.name)); break;
            case Kind::kReadOnly:
                writeFile(path, bitmapContent(entry.name), fs::perms(0444));
                break;
            case Kind::kFolder: fs::create_directory(path); break;
            case Kind::kFifo: ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0); break;
            case Kind::kLoopingLink: fs::create_symlink(entry.name, path); break;
            case Kind::kDanglingLink: fs::create_symlink("missing.bmp", path); break;
            case Kind::kLink:
                writeFile(installation.folder() / "linked.dat", bitmapContent(entry.name));
                fs::create_symlink("../linked.dat", path);
                break;
            case Kind::kLinkInside:
                fs::create_directory(splashFolder / ".pictures");
                writeFile(splashFolder / ".pictures" / "linked.dat", bitmapContent(entry.name));
                fs::create_symlink(".pictures/linked.dat", path);
                break;
        }
    }
    if (c.uires) fs::create_directory(installation.uires());

    std::set<std::string> allowed;
    for (const std::string& name : c.copied) allowed.insert(bitmapContent(name));
    if (allowed.empty() && c.uires) allowed.insert(originalSplash());

    for (int run = 1; run <= c.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (c.uires && !c.readOnlySplash) writeFile(installation.splash(), originalSplash());
        if (c.readOnlySplash && run == 1) {
            writeFile(installation.splash(), originalSplash(), fs::perms(0444));
        }
        const Names folderBefore = folderNames(installation.folder());
        const Names uiresBefore = folderNames(installation.uires());

        const Outcome outcome = installation.run();
        // Before the hang check: a listing that fails reports here, then waits to be closed.
        EXPECT_EQ(outcome.errors, "");
        ASSERT_TRUE(outcome.status.has_value()) << "the launcher hung";
        EXPECT_TRUE(WIFEXITED(*outcome.status) && WEXITSTATUS(*outcome.status) == 0);
        EXPECT_EQ(outcome.orphans, 1);
        ASSERT_TRUE(readRecord(installation.folder() / kFirstEdition))
            << "the target did not start";
        fs::remove(installation.folder() / "FS9.exe.record");

        EXPECT_EQ(folderNames(installation.folder()), folderBefore);
        EXPECT_EQ(folderNames(installation.uires()), uiresBefore);
        if (c.uires) {
            EXPECT_EQ(allowed.count(readFile(installation.splash()).value_or("")), 1U)
                << "the splash holds bytes it should not";
        }
        if (c.readOnlySplash) {
            EXPECT_EQ(modeOf(installation.splash()), 0444U);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Splash, SplashRotationTest, ::testing::ValuesIn(splashCases()),
                         [](const auto& row) { return std::string(row.param.label); });

// Killed at any point of a run, the launcher leaves the old splash or the complete new one, and
// no file beside it. The kill points spread over a whole run; how they land does not decide
// the outcome, only which state is seen.
TEST(SplashReplace, AKilledRunLeavesAWholeSplashAndNothingElse) {
    adoptOrphans();
    Installation installation;
    installation.addSplashFolders();
    installation.addTarget(kFirstEdition);
    const std::string bitmap = bitmapContent("big.bmp", 6'000'000);
    writeFile(installation.splashFolder() / "big.bmp", bitmap);

    // How long a whole run takes here, to spread the kills over.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(installation.run().status.has_value());
    const auto wholeRun = std::chrono::steady_clock::now() - started;
    writeFile(installation.splash(), originalSplash());

    std::mt19937 random(20261215);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const pid_t launcher = installation.start();
        std::this_thread::sleep_for(std::uniform_int_distribution<long long>(
            0, std::chrono::duration_cast<std::chrono::microseconds>(wholeRun).count())(random) *
                                    std::chrono::microseconds(1));
        ::kill(launcher, SIGKILL);
        ASSERT_TRUE(waitForExit(launcher).has_value());
        EXPECT_NE(reapAllChildren(), -1);

        const std::string splash = readFile(installation.splash()).value_or("");
        EXPECT_TRUE(splash == originalSplash() || splash == bitmap) << "a torn splash";
        const Names names = folderNames(installation.uires());
        // Only a kill in the instant between naming the new file and renaming it over the
        // splash leaves it, under a pending name of its own, and the next run removes it.
        if (names.size() == 2 && names[1] == "dlgsplash.bmp" &&
            names[0].starts_with(".dlgsplash.bmp.") && names[0].ends_with(".new")) {
            ASSERT_TRUE(installation.run().status.has_value());
            EXPECT_EQ(folderNames(installation.uires()), Names{"dlgsplash.bmp"});
        } else {
            EXPECT_EQ(names, Names{"dlgsplash.bmp"});
        }
        writeFile(installation.splash(), originalSplash());
    }
    ASSERT_TRUE(installation.run().status.has_value());
    EXPECT_EQ(readFile(installation.splash()), bitmap);
    EXPECT_EQ(folderNames(installation.uires()), Names{"dlgsplash.bmp"});
}

// A bitmap whose open would wait (under another process's write lease, every other open waits
// until the lease is given up, tens of seconds): the copy fails at once, silently, and the
// target starts.
TEST(SplashReplace, ABitmapThatWouldBlockIsSkippedAndTheTargetStarts) {
    adoptOrphans();
    Installation installation;
    installation.addSplashFolders();
    installation.addTarget(kFirstEdition);
    const fs::path bitmap = installation.splashFolder() / "held.bmp";
    writeFile(bitmap, bitmapContent("held.bmp"));
    // The lease's holder is told of the other open with SIGIO, which would end this process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGIO, &ignore, &previous), 0);
    FileDescriptor leased(::open(bitmap.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(leased);
    if (::fcntl(leased.get(), F_SETLEASE, F_WRLCK) != 0) {
        ::sigaction(SIGIO, &previous, nullptr);
        GTEST_SKIP() << "no leases on this file system";
    }

    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = installation.run();
    const auto took = std::chrono::steady_clock::now() - started;
    leased.reset();
    ::sigaction(SIGIO, &previous, nullptr);

    ASSERT_TRUE(outcome.status.has_value()) << "the launcher hung";
    EXPECT_TRUE(WIFEXITED(*outcome.status) && WEXITSTATUS(*outcome.status) == 0);
    EXPECT_EQ(outcome.errors, "");
    EXPECT_LT(took, std::chrono::seconds(10)) << "it waited for the lease";
    EXPECT_TRUE(readRecord(installation.folder() / kFirstEdition)) << "the target did not start";
    EXPECT_EQ(readFile(installation.splash()), originalSplash());
    EXPECT_EQ(folderNames(installation.uires()), Names{"dlgsplash.bmp"});
}

// A file-size limit (ulimit -f) below the bitmap's size: the copy fails, the old splash stays
// whole, and the target starts as ever, instead of the launcher ending on SIGXFSZ.
TEST(SplashReplace, AFileSizeLimitBelowTheBitmapLeavesTheSplashAndStartsTheTarget) {
    adoptOrphans();
    Installation installation;
    installation.addSplashFolders();
    installation.addTarget(kFirstEdition);
    writeFile(installation.splashFolder() / "big.bmp", bitmapContent("big.bmp", 3'000'000));

    // Inherited by the launcher; the soft limit only, so that it can be lifted again.
    rlimit unlimited {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    if (unlimited.rlim_max != RLIM_INFINITY && unlimited.rlim_max < 1'000'000) {
        GTEST_SKIP() << "the file-size limit here is already too low";
    }
    rlimit limited = unlimited;
    limited.rlim_cur = 1'000'000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const Outcome outcome = installation.run();
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0);

    ASSERT_TRUE(outcome.status.has_value()) << "the launcher hung";
    EXPECT_TRUE(WIFEXITED(*outcome.status) && WEXITSTATUS(*outcome.status) == 0)
        << "wait status " << *outcome.status;
    EXPECT_EQ(outcome.errors, "");
    EXPECT_TRUE(readRecord(installation.folder() / kFirstEdition)) << "the target did not start";
    EXPECT_EQ(readFile(installation.splash()), originalSplash());
    EXPECT_EQ(folderNames(installation.uires()), Names{"dlgsplash.bmp"});
}

}  // namespace
}  // namespace vantrelle::testing
