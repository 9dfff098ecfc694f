// End-to-end: the splash replaced whole, where it takes the whole program. The copy's
// situations one at a time are the rows of the table of copy cases, which the Windows backend's
// own tests drive (tests/win32_backend/copy_win32_test.cpp); here are the cases that need the launcher
// itself: two runs at once, a Unix process racing a run for its pending file, a splash held so
// that it may not be written, and the routes, as root and as an unprivileged account (for whom
// a folder of mode 0555 takes no new file).
#include "tests/win32_program/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string_view>

namespace e2e {
namespace {

// A pending file's name: ".dlgsplash.bmp.", 16 lower-case hexadecimal digits, ".new".
bool isPendingName(const std::string& name) {
    constexpr std::string_view kStart = ".dlgsplash.bmp.";
    constexpr std::string_view kEnd = ".new";
    constexpr std::size_t kDigits = 16;
    if (name.size() != kStart.size() + kDigits + kEnd.size() || name.rfind(kStart, 0) != 0 ||
        name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0) {
        return false;
    }
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kStart.size()),
                       name.end() - static_cast<std::ptrdiff_t>(kEnd.size()), [](char c) {
                           return std::isdigit(static_cast<unsigned char>(c)) != 0 ||
                                  (c >= 'a' && c <= 'f');
                       });
}

// A game folder with the first edition, the old splash, and one bitmap of the given size, whose
// bytes contentOf is then given.
std::string layOutLargeBitmap(const GameFolder& game, std::size_t size) {
    game.addTarget(kFirstEdition);
    game.addSplashFolders();
    std::string bitmap = bitmapContent("large.bmp", size);
    writeFile(game.at("SplashScreens\\large.bmp"), bitmap);
    return bitmap;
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
    ASSERT_NO_FATAL_FAILURE(runAndExpectTheTarget(game));
    EXPECT_EQ(contentOf(game.splash(), {bitmap}), kOldSplash);
    EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
}

// What stands in the rename's way: nothing, another program holding the splash (the rename is
// refused), or a Uires that takes no new file (no pending file can be made).
enum class InTheWay { kNothing, kHeldSplash, kNoNewFile };

// What a row puts in the rename's way, until it is cleared (at the latest when it goes).
class Obstacle {
public:
    Obstacle(InTheWay inTheWay, const GameFolder& game) {
        if (inTheWay == InTheWay::kHeldSplash) held_ = holdForReading(game.splash());
        if (inTheWay == InTheWay::kNoNewFile) noNewFile_.emplace(game.at("Uires"));
    }
    // False where Uires could not be made to refuse new files.
    bool holds() const { return !noNewFile_ || noNewFile_->holds(); }
    // The holder's handle of the splash; empty unless a holder is in the way.
    const vantrelle::FileHandle& holder() const { return held_; }
    void clear() {
        held_.reset();
        noNewFile_.reset();
    }

private:
    vantrelle::FileHandle held_;
    std::optional<FolderTakingNoNewFile> noNewFile_;
};

struct RouteCase {
    const char* what = "";
    InTheWay inTheWay = InTheWay::kNothing;
    bool readOnlyBitmap = false;
    // The splash has a second name, outside Uires.
    bool secondName = false;
    // What the splash holds afterwards (contentOf): the bitmap, or kOldSplash. Under Wine the
    // splash is never written into, and holds kOldSplash wherever it would have been.
    const char* expected = "large.bmp";
};

// The routes as root takes them (a Uires taking no new file is immutable for root) and as an
// unprivileged account (for whom a folder of mode 0555 takes no new file), and the copy into
// the splash where it is not safe.
const RouteCase kRouteCases[] = {
    {"Uires takes no new file: copied into the splash", InTheWay::kNoNewFile},
    // The system's copy takes the source's attributes; a read-only splash would stop the
    // rotation for good.
    {"copied into the splash where Uires takes no new file, from a read-only bitmap",
     InTheWay::kNoNewFile, true},
    // Written into, a file with two names changes under both: the other name could be
    // anywhere, another account's file among others.
    {"a splash with a second name is not copied into when a holder refuses the rename",
     InTheWay::kHeldSplash, false, true, kOldSplash},
    {"a splash with a second name is not copied into where Uires takes no new file",
     InTheWay::kNoNewFile, false, true, kOldSplash},
};

void expectTheRoutes() {
    // Every route needs one: ln for a second name, chmod or chattr +i for a Uires that takes
    // no new file.
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_UNIX_TOOLS("ln, chmod, chattr +i");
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
        Obstacle obstacle(c.inTheWay, game);
        ASSERT_TRUE(obstacle.holds()) << kCannotRefuseNewFiles;

        ASSERT_NO_FATAL_FAILURE(runAndExpectTheTarget(game));
        EXPECT_EQ(contentOf(game.splash(), {bitmap}),
                  programSeesWine() ? kOldSplash : c.expected);
        EXPECT_EQ(attributesOf(game.splash()) & FILE_ATTRIBUTE_READONLY, 0U);
        EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
        if (c.secondName) {
            EXPECT_EQ(contentOf(secondName), kOldSplash);
        }
        // The holder reads on, whatever happened to the name.
        if (obstacle.holder()) {
            char byte = 0;
            DWORD got = 0;
            EXPECT_TRUE(::ReadFile(obstacle.holder().get(), &byte, 1, &got, nullptr) && got == 1);
        }
        obstacle.clear();
        if (c.readOnlyBitmap) setAttributes(bitmapPath, FILE_ATTRIBUTE_NORMAL);
    }
}

TEST(SplashReplace, CopiedIntoTheSplashOnlyWhereThatIsSafe) { expectTheRoutes(); }

class SplashReplaceUnprivileged : public UnprivilegedCase {};

TEST_F(SplashReplaceUnprivileged, CopiedIntoTheSplashOnlyWhereThatIsSafe) { expectTheRoutes(); }

// A Unix process (of another user sharing Uires, say) puts a link to a file outside in the
// pending file's place, in one rename, as soon as the pending file appears. The copy goes on
// into its own file. What the link points to stays where it is, as it is: the rename through
// the handle moves the entry that holds the pending name, the link itself, or, where the link
// came in the very instant of the creation, the copy gives up. Links it did not make stay.
TEST(SplashReplace, APendingFileReplacedByALinkMovesNothingOutside) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_UNIX_TOOLS("ln -s and mv, in a Unix process racing the run");
    GameFolder game;
    runUnixShell("rm -rf '" + unixPath(game.at("Uires")) + "'");  // as in the test above
    const std::string bitmap = layOutLargeBitmap(game, 48U << 20);
    const std::string home = game.sibling("home");
    const std::string notes = home + "\\notes.txt";
    writeFile(notes, "my notes");
    const std::string stop = home + "\\stop";
    const std::string looking = home + "\\looking";
    const std::string link = unixPath(home) + "/link";
    // Takes the first pending file it sees, until told to stop (or after a minute).
    UnixShell swapper("cd '" + unixPath(game.at("Uires")) + "' && ln -s '" + unixPath(notes) +
                      "' '" + link + "' && touch '" + unixPath(looking) +
                      "' && end=$(($(date +%s) + 60)) && while [ ! -e '" + unixPath(stop) +
                      "' ] && [ $(date +%s) -lt $end ]; do for f in .dlgsplash.bmp.*; do if [ -f "
                      "$f ] && [ ! -L $f ] && mv -f '" + link + "' $f; then echo taken; exit 0; "
                      "fi; done; done; echo missed");
    ASSERT_TRUE(waitUntil([&] { return exists(looking); }));

    LauncherRun launcher(game.launcher(), quoted(game.launcher()));
    const bool normal = exitsNormally(launcher);
    writeFile(stop, "");
    const std::string outcome = swapper.output();
    ASSERT_TRUE(normal);
    RecordProperty("swapped", outcome);

    EXPECT_EQ(readFile(notes), "my notes") << "the file the link points to";
    const std::string state = contentOf(game.splash(), {bitmap});
    EXPECT_TRUE(state == "large.bmp" || state == kOldSplash ||
                readFile(game.splash()) == "my notes")
        << "the splash: " << state;
    // Besides the splash, at most the planted link, pointing where it did.
    for (const std::string& name : entriesOf(game.at("Uires"))) {
        if (name == "dlgsplash.bmp") continue;
        EXPECT_TRUE(isPendingName(name)) << name;
        EXPECT_EQ(runUnixShell("readlink '" + unixPath(game.at("Uires\\" + name)) + "'"),
                  unixPath(notes) + "\n")
            << name;
    }
    // Removed by Unix: Windows calls would delete what a link points to and leave the link
    // (and a later run of this test in the same work folder would find it in its way).
    runUnixShell("rm -rf '" + unixPath(game.at("Uires")) + "' '" + link + "'");
}

// Two runs at once: each writes its own pending file, and the splash ends as one whole bitmap
// or the other, with nothing else left in Uires.
TEST(SplashReplace, TwoRunsAtOnceLeaveOneWholeSplash) {
    GameFolder game;
    game.addTarget(kFirstEdition);
    makeFolder(game.at("Uires"));
    makeFolder(game.at("SplashScreens"));
    const std::vector<std::string> bitmaps = {bitmapContent("one.bmp", 8U << 20),
                                              bitmapContent("two.bmp", 8U << 20)};
    writeFile(game.at("SplashScreens\\one.bmp"), bitmaps[0]);
    writeFile(game.at("SplashScreens\\two.bmp"), bitmaps[1]);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        writeFile(game.splash(), originalSplash());
        LauncherRun first(game.launcher(), quoted(game.launcher()));
        LauncherRun second(game.launcher(), quoted(game.launcher()));
        EXPECT_TRUE(exitsNormally(first));
        EXPECT_TRUE(exitsNormally(second));
        const std::optional<std::string> splash = readFile(game.splash());
        EXPECT_TRUE(splash == bitmaps[0] || splash == bitmaps[1])
            << "the splash: " << contentOf(game.splash(), {bitmaps[0], bitmaps[1]});
        EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
    }
}

}  // namespace
}  // namespace e2e
