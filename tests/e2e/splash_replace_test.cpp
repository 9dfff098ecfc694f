// End-to-end: the splash is replaced whole. The copy goes to a pending file in Uires that one
// move puts in the splash's place: a run killed at any point of a large copy, or a disk that
// fills up, leaves the old splash or the whole new one, and at most the one pending file,
// which the next run takes over. Where the move is refused or Uires takes no new file, the
// bitmap is copied into the splash, but only where that is safe: never into a splash with
// other names, never past the room there is.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <string_view>

namespace e2e {
namespace {

constexpr const char* kPendingName = ".dlgsplash.bmp.new";

// A bitmap of about the given size, distinct for its name.
std::string largeBitmap(const std::string& name, std::size_t size) {
    std::string bitmap = bitmapBytes(name);
    const std::string pattern = bitmap;
    while (bitmap.size() < size) bitmap += pattern;
    return bitmap;
}

// A game folder with the first edition, the old splash, and one bitmap of the given size.
std::string layOutLargeBitmap(const GameFolder& game, std::size_t size) {
    game.addTarget("FS9.exe");
    makeFolder(game.at("Uires"));
    writeFile(game.splash(), kOriginalSplash);
    makeFolder(game.at("SplashScreens"));
    std::string bitmap = largeBitmap("large.bmp", size);
    writeFile(game.at("SplashScreens\\large.bmp"), bitmap);
    return bitmap;
}

std::uint64_t sizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// What the splash holds, briefly: the old splash, the whole new one, or neither.
std::string splashState(const std::string& path, const std::string& bitmap,
                        const std::string& old = kOriginalSplash) {
    const std::optional<std::string> bytes = readFile(path);
    if (!bytes) return "(no splash)";
    if (*bytes == old) return "old";
    if (*bytes == bitmap) return "new";
    return "(" + std::to_string(bytes->size()) + " bytes of neither)";
}

// Runs the launcher once and expects a normal run that starts the game.
void runAndExpectTheGame(const GameFolder& game) {
    removeTree(game.record("FS9.exe"));
    LauncherRun launcher(game.launcher(), "\"" + game.launcher() + "\"");
    ASSERT_TRUE(exitsNormally(launcher));
    EXPECT_TRUE(waitForRecord(game.record("FS9.exe")).has_value()) << "target not started";
}

// Another program reading the splash, sharing it for reading and writing but not for
// deletion. Under Wine any holder refuses the rename over the splash; on Windows one that did
// not share deletion does.
vantrelle::FileHandle holdForReading(const std::string& path) {
    vantrelle::FileHandle held(::CreateFileW(wide(path).c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(held) << "holding " << path << ": error " << ::GetLastError();
    return held;
}

// Makes a folder take no new file while it lives. Mode 0555 stops an unprivileged user; root
// passes over modes, and the immutable attribute (chattr +i, where the file system has it)
// stops root. A file already in the folder stays writable either way.
class FolderTakingNoNewFile {
public:
    explicit FolderTakingNoNewFile(std::string folder) : folder_(std::move(folder)) {
        const std::string unix = unixPath(folder_);
        runUnixShell("chmod 555 '" + unix + "'");
        if (takesNewFiles()) runUnixShell("chattr +i '" + unix + "'");
        holds_ = !takesNewFiles();
    }
    ~FolderTakingNoNewFile() {
        const std::string unix = unixPath(folder_);
        runUnixShell("chattr -i '" + unix + "' 2>/dev/null; chmod 755 '" + unix + "'");
    }
    FolderTakingNoNewFile(const FolderTakingNoNewFile&) = delete;
    FolderTakingNoNewFile& operator=(const FolderTakingNoNewFile&) = delete;

    bool holds() const { return holds_; }

private:
    bool takesNewFiles() const {
        const std::string probe = folder_ + "\\probe";
        vantrelle::FileHandle file(::CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr,
                                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
        file.reset();
        ::DeleteFileW(wide(probe).c_str());
        return true;
    }

    std::string folder_;
    bool holds_ = false;
};

constexpr const char* kCannotRefuse =
    "neither mode 0555 nor the immutable attribute keeps new files out of Uires here";

TEST(SplashReplace, AKilledRunLeavesAWholeSplashAndAtMostThePendingFile) {
    GameFolder game;
    const std::string bitmap = layOutLargeBitmap(game, 48U << 20);
    const std::string pending = game.at(std::string("Uires\\") + kPendingName);

    // Bytes the copy has written so far, into the pending file or straight into the splash.
    const auto written = [&] {
        const std::uint64_t splash = sizeOf(game.splash());
        const bool partial = splash != std::string_view(kOriginalSplash).size() &&
                             splash < bitmap.size();
        return std::max(sizeOf(pending), partial ? splash : 0);
    };

    // Each kill waits for the copy to reach a random share of the bitmap's size (0: at once),
    // so the kills spread over the whole run; a run that ends first is killed after its end.
    // Where each kill lands decides only which whole state is seen.
    std::mt19937 random(20261215);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    int killedMidCopy = 0;
    for (int kill = 0; kill < 12; ++kill) {
        const std::uint64_t threshold =
            kill == 0 ? 0
                      : static_cast<std::uint64_t>(share(random) *
                                                   static_cast<double>(bitmap.size()));
        SCOPED_TRACE("kill " + std::to_string(kill) + " at " + std::to_string(threshold));
        writeFile(game.splash(), kOriginalSplash);
        LauncherRun launcher(game.launcher(), "\"" + game.launcher() + "\"");
        ASSERT_TRUE(launcher.started()) << "CreateProcessW failed (error " << launcher.error()
                                        << ")";
        ASSERT_TRUE(waitUntil([&] { return written() >= threshold || launcher.hasExited(); }));
        const std::uint64_t writtenAtKill = written();
        launcher.kill();
        ASSERT_TRUE(launcher.hasExited());
        if (writtenAtKill > 0) ++killedMidCopy;

        const std::string state = splashState(game.splash(), bitmap);
        EXPECT_TRUE(state == "old" || state == "new") << "the splash: " << state;
        const std::vector<std::string> uires = entriesOf(game.at("Uires"));
        const std::vector<std::string> withPending = {kPendingName, "dlgsplash.bmp"};
        const std::vector<std::string> splashAlone = {"dlgsplash.bmp"};
        EXPECT_TRUE(uires == withPending || uires == splashAlone)
            << "Uires holds " << ::testing::PrintToString(uires);
    }
    RecordProperty("killed_mid_copy", killedMidCopy);

    // A leftover pending file, read-only as a read-only bitmap leaves it, is taken over.
    writeFile(pending, "a leftover");
    setAttributes(pending, FILE_ATTRIBUTE_READONLY);
    writeFile(game.splash(), kOriginalSplash);
    removeTree(game.record("FS9.exe"));
    LauncherRun launcher(game.launcher(), "\"" + game.launcher() + "\"");
    ASSERT_TRUE(exitsNormally(launcher));
    EXPECT_TRUE(waitForRecord(game.record("FS9.exe")).has_value()) << "target not started";
    EXPECT_EQ(splashState(game.splash(), bitmap), "new");
    EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
}

// A splash this process may not write (here: held open by another program that shares it
// only for reading) is not replaced either, though a move might take its name.
TEST(SplashReplace, ASplashThatMayNotBeWrittenStaysAsItIs) {
    GameFolder game;
    const std::string bitmap = layOutLargeBitmap(game, 1U << 16);
    const vantrelle::FileHandle held(::CreateFileW(wide(game.splash()).c_str(), GENERIC_READ,
                                                   FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held) << "error " << ::GetLastError();
    LauncherRun launcher(game.launcher(), "\"" + game.launcher() + "\"");
    ASSERT_TRUE(exitsNormally(launcher));
    EXPECT_TRUE(waitForRecord(game.record("FS9.exe")).has_value()) << "target not started";
    EXPECT_EQ(splashState(game.splash(), bitmap), "old");
    EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
}

// What stands in the rename's way: nothing, another program holding the splash (the rename is
// refused), or a Uires that takes no new file (no pending file can be made).
enum class InTheWay { kNothing, kHeldSplash, kNoNewFile };

struct RouteCase {
    const char* what = "";
    InTheWay inTheWay = InTheWay::kNothing;
    bool readOnlyBitmap = false;
    // The splash has a second name, outside Uires.
    bool secondName = false;
    const char* expected = "new";  // "new" or "old"
};

const RouteCase kRouteCases[] = {
    {"nothing in the way: renamed into place", InTheWay::kNothing},
    {"a holder refuses the rename: copied into the splash", InTheWay::kHeldSplash},
    {"Uires takes no new file: copied into the splash", InTheWay::kNoNewFile},
    // The system's copy takes the source's attributes; a read-only splash would stop the
    // rotation for good.
    {"copied into the splash from a read-only bitmap: the splash stays writable",
     InTheWay::kHeldSplash, true},
    {"copied into the splash where Uires takes no new file, from a read-only bitmap",
     InTheWay::kNoNewFile, true},
    // Written into, a file with two names changes under both: the other name could be
    // anywhere, another account's file among others.
    {"a splash with a second name is not copied into when a holder refuses the rename",
     InTheWay::kHeldSplash, false, true, "old"},
    {"a splash with a second name is not copied into where Uires takes no new file",
     InTheWay::kNoNewFile, false, true, "old"},
    {"a splash with a second name: the rename gives the splash's name alone the new file",
     InTheWay::kNothing, false, true},
};

TEST(SplashReplace, RenamedIntoPlaceOrCopiedIntoTheSplashWhereThatIsSafe) {
    int row = 0;
    for (const RouteCase& c : kRouteCases) {
        SCOPED_TRACE(c.what);
        GameFolder game(currentTestName() + "_" + std::to_string(++row));
        const std::string bitmap = layOutLargeBitmap(game, 1U << 20);
        const std::string bitmapPath = game.at("SplashScreens\\large.bmp");
        if (c.readOnlyBitmap) setAttributes(bitmapPath, FILE_ATTRIBUTE_READONLY);
        const std::string secondName = game.at("kept.bmp");
        if (c.secondName) {
            runUnixShell("ln '" + unixPath(game.splash()) + "' '" + unixPath(secondName) + "'");
            ASSERT_EQ(contentOf(secondName), kOldSplash) << "no second name";
        }
        vantrelle::FileHandle held;
        if (c.inTheWay == InTheWay::kHeldSplash) held = holdForReading(game.splash());
        std::optional<FolderTakingNoNewFile> noNewFile;
        if (c.inTheWay == InTheWay::kNoNewFile) {
            noNewFile.emplace(game.at("Uires"));
            ASSERT_TRUE(noNewFile->holds()) << kCannotRefuse;
        }

        ASSERT_NO_FATAL_FAILURE(runAndExpectTheGame(game));
        EXPECT_EQ(splashState(game.splash(), bitmap), c.expected);
        EXPECT_EQ(attributesOf(game.splash()) & FILE_ATTRIBUTE_READONLY, 0U);
        EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
        if (c.secondName) {
            EXPECT_EQ(contentOf(secondName), kOldSplash);
        }
        // The holder reads on, whatever happened to the name.
        if (held) {
            char byte = 0;
            DWORD got = 0;
            EXPECT_TRUE(::ReadFile(held.get(), &byte, 1, &got, nullptr) && got == 1);
        }
        held.reset();
        noNewFile.reset();
        if (c.readOnlyBitmap) setAttributes(bitmapPath, FILE_ATTRIBUTE_NORMAL);
    }
}

// Only where the e2e_full_disk test has put the work folder on a small file system of its own,
// which these tests fill up.
class SplashReplaceFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("VANTRELLE_E2E_SMALL_DISK") == nullptr) {
            GTEST_SKIP() << "the e2e_full_disk test runs this case on a small file system";
        }
    }

    // Fills the disk of the game folder up to the given free space.
    static void leaveFree(const GameFolder& game, std::uint64_t free) {
        ULARGE_INTEGER available{};
        ASSERT_TRUE(
            ::GetDiskFreeSpaceExW(wide(game.folder()).c_str(), &available, nullptr, nullptr));
        ASSERT_GT(available.QuadPart, free) << "the disk is too small";
        writeFile(game.at("filler.bin"),
                  std::string(static_cast<std::size_t>(available.QuadPart - free), 'f'));
        ASSERT_TRUE(
            ::GetDiskFreeSpaceExW(wide(game.folder()).c_str(), &available, nullptr, nullptr));
        ASSERT_LE(available.QuadPart, free) << "the disk is not full enough";
    }
};

TEST_F(SplashReplaceFullDisk, AFullDiskLeavesTheOldSplashAndTheGameStarts) {
    GameFolder game;
    const std::string bitmap = layOutLargeBitmap(game, 4U << 20);
    // Room for the target's record, none for the bitmap.
    ASSERT_NO_FATAL_FAILURE(leaveFree(game, 1U << 20));

    ASSERT_NO_FATAL_FAILURE(runAndExpectTheGame(game));
    EXPECT_EQ(splashState(game.splash(), bitmap), "old");
    EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
}

struct RoomCase {
    const char* what;
    InTheWay inTheWay;
    std::size_t oldSize, bitmapSize, free;
    const char* expected;  // "new" or "old"
};

constexpr std::size_t kMiB = 1U << 20;

const RoomCase kRoomCases[] = {
    // The pending file takes the room of one copy; once it is gone, the copy into the splash
    // takes that room again.
    {"held splash, room for one copy but not two", InTheWay::kHeldSplash, kMiB, 5 * kMiB,
     7 * kMiB, "new"},
    {"held splash, no room for even the pending file", InTheWay::kHeldSplash, 2 * kMiB,
     3 * kMiB, 3 * kMiB / 2, "old"},
    {"no new file in Uires, and the bitmap does not fit", InTheWay::kNoNewFile, 64U << 10,
     3 * kMiB, 2 * kMiB, "old"},
    {"no new file in Uires, and the bitmap fits in the old splash's room and the free room",
     InTheWay::kNoNewFile, 2 * kMiB, 3 * kMiB, 3 * kMiB / 2, "new"},
};

TEST_F(SplashReplaceFullDisk, ACopyIntoTheSplashTakesOnlyTheRoomThereIs) {
    int row = 0;
    for (const RoomCase& c : kRoomCases) {
        SCOPED_TRACE(c.what);
        GameFolder game(currentTestName() + "_" + std::to_string(++row));
        const std::string bitmap = layOutLargeBitmap(game, c.bitmapSize);
        const std::string old = largeBitmap("old.bmp", c.oldSize);
        writeFile(game.splash(), old);
        ASSERT_NO_FATAL_FAILURE(leaveFree(game, c.free));
        vantrelle::FileHandle held;
        if (c.inTheWay == InTheWay::kHeldSplash) held = holdForReading(game.splash());
        std::optional<FolderTakingNoNewFile> noNewFile;
        if (c.inTheWay == InTheWay::kNoNewFile) {
            noNewFile.emplace(game.at("Uires"));
            ASSERT_TRUE(noNewFile->holds()) << kCannotRefuse;
        }

        ASSERT_NO_FATAL_FAILURE(runAndExpectTheGame(game));
        EXPECT_EQ(splashState(game.splash(), bitmap, old), c.expected);
        EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
        held.reset();
        noNewFile.reset();
        // The room goes back for the next row, even where this one failed and its folder stays.
        removeTree(game.at("filler.bin"));
    }
}

}  // namespace
}  // namespace e2e
