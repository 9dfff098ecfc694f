// End-to-end: the splash is replaced whole. The copy goes to a pending file in Uires that one
// move puts in the splash's place: a run killed at any point of a large copy, or a disk that
// fills up, leaves the old splash or the whole new one, and at most the one pending file,
// which the next run takes over.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string_view>

namespace e2e {
namespace {

constexpr const char* kPendingName = ".dlgsplash.bmp.new";

// A game folder with the first edition, the old splash, and one bitmap of the given size.
std::string layOutLargeBitmap(const GameFolder& game, std::size_t size) {
    game.addTarget("FS9.exe");
    makeFolder(game.at("Uires"));
    writeFile(game.splash(), kOriginalSplash);
    makeFolder(game.at("SplashScreens"));
    std::string bitmap = bitmapBytes("large.bmp");
    const std::string pattern = bitmap;
    while (bitmap.size() < size) bitmap += pattern;
    writeFile(game.at("SplashScreens\\large.bmp"), bitmap);
    return bitmap;
}

std::uint64_t sizeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return 0;
    return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// What the splash holds, briefly: the old splash, the whole new one, or neither.
std::string splashState(const std::string& path, const std::string& bitmap) {
    const std::optional<std::string> bytes = readFile(path);
    if (!bytes) return "(no splash)";
    if (*bytes == kOriginalSplash) return "old";
    if (*bytes == bitmap) return "new";
    return "(" + std::to_string(bytes->size()) + " bytes of neither)";
}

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

// Only where the e2e_full_disk test has put the work folder on a small file system of its own,
// which this test fills up.
TEST(SplashReplaceFullDisk, AFullDiskLeavesTheOldSplashAndTheGameStarts) {
    if (std::getenv("VANTRELLE_E2E_SMALL_DISK") == nullptr) {
        GTEST_SKIP() << "the e2e_full_disk test runs this case on a small file system";
    }
    GameFolder game;
    const std::string bitmap = layOutLargeBitmap(game, 4U << 20);
    ULARGE_INTEGER available{};
    ASSERT_TRUE(::GetDiskFreeSpaceExW(wide(game.folder()).c_str(), &available, nullptr, nullptr));
    // Room for the target's record, none for the bitmap.
    constexpr std::uint64_t kLeftFree = 1U << 20;
    ASSERT_GT(available.QuadPart, kLeftFree);
    writeFile(game.at("filler.bin"),
              std::string(static_cast<std::size_t>(available.QuadPart - kLeftFree), 'f'));
    ASSERT_TRUE(::GetDiskFreeSpaceExW(wide(game.folder()).c_str(), &available, nullptr, nullptr));
    ASSERT_LT(available.QuadPart, bitmap.size()) << "the disk is not full enough";

    LauncherRun launcher(game.launcher(), "\"" + game.launcher() + "\"");
    ASSERT_TRUE(exitsNormally(launcher));
    EXPECT_TRUE(waitForRecord(game.record("FS9.exe")).has_value()) << "target not started";
    EXPECT_EQ(splashState(game.splash(), bitmap), "old");
    EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
}

}  // namespace
}  // namespace e2e
