// End-to-end: the splash is replaced whole. The copy goes to a pending file in Uires that this
// run creates under a random name and one rename puts in the splash's place: a run killed at
// any point of a large copy, or a disk that fills up, leaves the old splash or the whole new
// one, and at most its own pending file. Where the rename is refused or Uires takes no new file,
// the bitmap is copied into the splash, but only where that is safe: never into a splash with
// other names, never past the room there is. Nothing outside the game folder is ever written,
// moved or deleted through a link planted in Uires, whenever it is planted.
#include "tests/e2e/e2e_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <random>
#include <string_view>

namespace e2e {
namespace {

constexpr const char* kOldPendingName = ".dlgsplash.bmp.new";  // older versions' fixed name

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

// A game folder with the first edition, the old splash, and one bitmap of the given size.
std::string layOutLargeBitmap(const GameFolder& game, std::size_t size) {
    game.addTarget(kFirstEdition);
    makeFolder(game.at("Uires"));
    writeFile(game.splash(), originalSplash());
    makeFolder(game.at("SplashScreens"));
    std::string bitmap = bitmapContent("large.bmp", size);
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
                        const std::string& old = originalSplash()) {
    const std::optional<std::string> bytes = readFile(path);
    if (!bytes) return "(no splash)";
    if (*bytes == old) return "old";
    if (*bytes == bitmap) return "new";
    return "(" + std::to_string(bytes->size()) + " bytes of neither)";
}

// Runs the launcher once and expects a normal run that starts the game.
void runAndExpectTheGame(const GameFolder& game) {
    removeTree(game.record(kFirstEdition));
    LauncherRun launcher(game.launcher(), "\"" + game.launcher() + "\"");
    ASSERT_TRUE(exitsNormally(launcher));
    EXPECT_TRUE(waitForRecord(game.record(kFirstEdition)).has_value()) << "target not started";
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

TEST(SplashReplace, AKilledRunLeavesAWholeSplashAndAtMostItsPendingFile) {
    GameFolder game;
    const std::string bitmap = layOutLargeBitmap(game, 48U << 20);

    // Entries of Uires but the splash, with their sizes.
    const auto othersInUires = [&] {
        std::vector<std::pair<std::string, std::uint64_t>> others;
        for (const std::string& name : entriesOf(game.at("Uires"))) {
            if (name == "dlgsplash.bmp") continue;
            others.emplace_back(name, sizeOf(game.at("Uires\\" + name)));
        }
        return others;
    };
    // Bytes the copy has written so far, into its pending file (one the runs before did not
    // leave) or straight into the splash.
    std::vector<std::pair<std::string, std::uint64_t>> left;
    const auto written = [&] {
        const std::uint64_t splash = sizeOf(game.splash());
        const bool partial = splash != originalSplash().size() &&
                             splash < bitmap.size();
        std::uint64_t most = partial ? splash : 0;
        for (const auto& entry : othersInUires()) {
            if (std::find(left.begin(), left.end(), entry) == left.end()) {
                most = std::max(most, entry.second);
            }
        }
        return most;
    };

    // Each kill waits for the copy to reach a random share of the bitmap's size (0: at once),
    // so the kills spread over the whole run; a run that ends first is killed after its end.
    // Where each kill lands decides only which whole state is seen. The pending file is marked
    // for deletion while it is written: only a kill in the moment between the unmarking and
    // the rename leaves it, at most one more file per killed run.
    std::mt19937 random(20261215);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    int killedMidCopy = 0;
    for (int kill = 0; kill < 12; ++kill) {
        const std::uint64_t threshold =
            kill == 0 ? 0
                      : static_cast<std::uint64_t>(share(random) *
                                                   static_cast<double>(bitmap.size()));
        SCOPED_TRACE("kill " + std::to_string(kill) + " at " + std::to_string(threshold));
        writeFile(game.splash(), originalSplash());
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
        // A killed run's pending file goes when the system closes the run's handles: the
        // wait is for that, not a moment's state taken for the end.
        EXPECT_TRUE(waitUntil([&] { return othersInUires().size() <= left.size() + 1; }))
            << "Uires holds " << ::testing::PrintToString(entriesOf(game.at("Uires")));
        left = othersInUires();
        EXPECT_TRUE(std::all_of(left.begin(), left.end(),
                                [](const auto& entry) { return isPendingName(entry.first); }))
            << "Uires holds " << ::testing::PrintToString(entriesOf(game.at("Uires")));
    }
    RecordProperty("killed_mid_copy", killedMidCopy);
    RecordProperty("pending_files_left", static_cast<int>(left.size()));

    // A leftover stays as it is, whatever it holds, read-only or not (it could be anything by
    // now, a link among others), and the next run replaces the splash beside it.
    const std::string leftover = game.at("Uires\\.dlgsplash.bmp.0123456789abcdef.new");
    const std::string oldLeftover = game.at(std::string("Uires\\") + kOldPendingName);
    writeFile(leftover, "a leftover");
    setAttributes(leftover, FILE_ATTRIBUTE_READONLY);
    writeFile(oldLeftover, "an older version's leftover");
    writeFile(game.splash(), originalSplash());
    const std::vector<std::string> before = entriesOf(game.at("Uires"));
    runAndExpectTheGame(game);
    EXPECT_EQ(splashState(game.splash(), bitmap), "new");
    EXPECT_EQ(entriesOf(game.at("Uires")), before);
    EXPECT_EQ(readFile(leftover), "a leftover");
    EXPECT_NE(attributesOf(leftover) & FILE_ATTRIBUTE_READONLY, 0U);
    EXPECT_EQ(readFile(oldLeftover), "an older version's leftover");
    setAttributes(leftover, FILE_ATTRIBUTE_NORMAL);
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
    EXPECT_TRUE(waitForRecord(game.record(kFirstEdition)).has_value()) << "target not started";
    EXPECT_EQ(splashState(game.splash(), bitmap), "old");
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
    Build build = Build::kNormal;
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
     InTheWay::kHeldSplash, false, true, Build::kNormal, "old"},
    {"a splash with a second name is not copied into where Uires takes no new file",
     InTheWay::kNoNewFile, false, true, Build::kNormal, "old"},
    {"a splash with a second name: the rename gives the splash's name alone the new file",
     InTheWay::kNothing, false, true},
    {"as Windows XP does it: renamed into place through the native call", InTheWay::kNothing,
     false, false, Build::kNoInfoByHandle},
    {"as Windows XP does it: a holder refuses the rename", InTheWay::kHeldSplash, false, false,
     Build::kNoInfoByHandle},
};

TEST(SplashReplace, RenamedIntoPlaceOrCopiedIntoTheSplashWhereThatIsSafe) {
    int row = 0;
    for (const RouteCase& c : kRouteCases) {
        SCOPED_TRACE(c.what);
        GameFolder game(currentTestName() + "_" + std::to_string(++row), c.build);
        const std::string bitmap = layOutLargeBitmap(game, 1U << 20);
        const std::string bitmapPath = game.at("SplashScreens\\large.bmp");
        if (c.readOnlyBitmap) setAttributes(bitmapPath, FILE_ATTRIBUTE_READONLY);
        const std::string secondName = game.at("kept.bmp");
        if (c.secondName) {
            runUnixShell("ln '" + unixPath(game.splash()) + "' '" + unixPath(secondName) + "'");
            ASSERT_EQ(contentOf(secondName), kOldSplash) << "no second name";
        }
        Obstacle obstacle(c.inTheWay, game);
        ASSERT_TRUE(obstacle.holds()) << kCannotRefuse;

        ASSERT_NO_FATAL_FAILURE(runAndExpectTheGame(game));
        EXPECT_EQ(splashState(game.splash(), bitmap), c.expected);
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

// A splash that is a link (here a Unix link to a file outside the game folder, which Wine
// shows as that file) stays as it is, whatever stands in the rename's way: the file it points
// to is never written, and the link is never replaced.
TEST(SplashReplace, ASplashThatIsALinkStaysAsItIs) {
    const InTheWay kWays[] = {InTheWay::kNothing, InTheWay::kHeldSplash, InTheWay::kNoNewFile};
    int row = 0;
    for (const InTheWay inTheWay : kWays) {
        SCOPED_TRACE("in the way: " + std::to_string(static_cast<int>(inTheWay)));
        GameFolder game(currentTestName() + "_" + std::to_string(++row));
        // Links an earlier failed run kept are removed by Unix (see the end).
        runUnixShell("rm -rf '" + unixPath(game.at("Uires")) + "'");
        layOutLargeBitmap(game, 1U << 20);
        const std::string kept = game.sibling("home") + "\\kept.bmp";
        writeFile(kept, originalSplash());
        runUnixShell("ln -sf '" + unixPath(kept) + "' '" + unixPath(game.splash()) + "'");
        Obstacle obstacle(inTheWay, game);
        ASSERT_TRUE(obstacle.holds()) << kCannotRefuse;

        ASSERT_NO_FATAL_FAILURE(runAndExpectTheGame(game));
        EXPECT_EQ(contentOf(kept), kOldSplash);
        EXPECT_EQ(runUnixShell("readlink '" + unixPath(game.splash()) + "'"),
                  unixPath(kept) + "\n");
        EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
        obstacle.clear();
        // Removed by Unix: Windows calls would delete what the link points to and leave it.
        runUnixShell("rm -rf '" + unixPath(game.at("Uires")) + "'");
    }
}

// A pipe or a device looks like a file under Wine: a Unix FIFO, or a link to /dev/zero, named
// like a bitmap or the splash. Nothing but a file on a disk is read or written: the old splash,
// or what stands at its name, stays as it is, and the game starts all the same.
TEST(SplashReplace, OnlyFilesOnADiskAreReadOrWritten) {
    struct SpecialCase {
        const char* what;
        const char* bitmap;  // a Unix command that makes it, "{}" standing for its path
        const char* splash;  // the same for the splash; nullptr: the old splash file
        bool noNewFile;
    };
    const SpecialCase kCases[] = {
        {"a FIFO named like a bitmap", "mkfifo {}", nullptr, false},
        {"a link to /dev/zero named like a bitmap", "ln -s /dev/zero {}", nullptr, false},
        {"a FIFO at the splash's name", nullptr, "mkfifo {}", false},
        {"a FIFO at the splash's name, and Uires takes no new file", nullptr, "mkfifo {}", true},
    };
    const auto made = [](const char* command, const std::string& path) {
        std::string line = command;
        line.replace(line.find("{}"), 2, "'" + unixPath(path) + "'");
        return line;
    };
    int row = 0;
    for (const SpecialCase& c : kCases) {
        SCOPED_TRACE(c.what);
        GameFolder game(currentTestName() + "_" + std::to_string(++row));
        runUnixShell("rm -rf '" + unixPath(game.at("Uires")) + "'");  // as in the tests below
        game.addStandardLayout();
        if (c.bitmap != nullptr) {
            removeTree(game.at("SplashScreens\\only.bmp"));
            runUnixShell(made(c.bitmap, game.at("SplashScreens\\only.bmp")));
        }
        if (c.splash != nullptr) {
            removeTree(game.splash());
            runUnixShell(made(c.splash, game.splash()));
        }
        const std::string kindAndSize = "stat -c '%F %s' '" + unixPath(game.splash()) + "'";
        const std::string before = runUnixShell(kindAndSize);
        std::optional<FolderTakingNoNewFile> noNewFile;
        if (c.noNewFile) {
            noNewFile.emplace(game.at("Uires"));
            ASSERT_TRUE(noNewFile->holds()) << kCannotRefuse;
        }

        ASSERT_NO_FATAL_FAILURE(runAndExpectTheGame(game));
        EXPECT_EQ(runUnixShell(kindAndSize), before);
        if (c.splash == nullptr) {
            EXPECT_EQ(contentOf(game.splash()), kOldSplash);
        }
        EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
        noNewFile.reset();
        // Removed by Unix: Windows calls would open a FIFO, and delete what a link points to.
        runUnixShell("rm -rf '" + unixPath(game.at("Uires")) + "' '" +
                     unixPath(game.at("SplashScreens")) + "'");
    }
}

// Links planted in Uires under any name the copy uses or could be guessed to use, pointing out
// of the game folder (to another file system too, where there is one) or nowhere: no run
// writes into, moves or deletes what they point to, or touches the links themselves.
TEST(SplashReplace, LinksPlantedInUiresAreNeverFollowed) {
    GameFolder game;
    // Links an earlier failed run kept are removed by Unix (see the end).
    runUnixShell("rm -rf '" + unixPath(game.at("Uires")) + "'");
    game.addStandardLayout();
    const std::string home = game.sibling("home");
    // Another file system: /dev/shm is a memory file system where it exists.
    const std::string elsewhere =
        "/dev/shm/vantrelle-e2e-" + std::to_string(::GetCurrentProcessId());
    const bool otherFileSystem =
        runUnixShell("mkdir -p '" + elsewhere + "' && echo made").find("made") != std::string::npos;

    struct Planted {
        std::string name;    // in Uires
        std::string target;  // a Unix path
        bool exists;         // whether the target is a file
    };
    std::vector<Planted> planted = {
        {kOldPendingName, unixPath(home) + "/notes.txt", true},
        {".dlgsplash.bmp.0000000000000000.new", unixPath(home) + "/zeros.txt", true},
        {".dlgsplash.bmp.ffffffffffffffff.new", unixPath(home) + "/absent.txt", false},
        {"dlgsplash.bmp.new", unixPath(home) + "/plain.txt", true},
        {".dlgsplash.bmp.tmp", unixPath(home) + "/tmp.txt", true},
    };
    if (otherFileSystem) {
        planted.push_back({".dlgsplash.bmp.1234567890abcdef.new", elsewhere + "/far.txt", true});
    }
    for (const Planted& link : planted) {
        if (link.exists) {
            runUnixShell("printf '%s' 'kept: " + link.name + "' >'" + link.target + "'");
        }
        runUnixShell("ln -s '" + link.target + "' '" + unixPath(game.at("Uires\\" + link.name)) +
                     "'");
    }
    // Wine lists no link that points nowhere.
    std::vector<std::string> expectedEntries = {"dlgsplash.bmp"};
    for (const Planted& link : planted) {
        if (link.exists) expectedEntries.push_back(link.name);
    }
    std::sort(expectedEntries.begin(), expectedEntries.end());
    ASSERT_EQ(entriesOf(game.at("Uires")), expectedEntries) << "the links were not made";

    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        writeFile(game.splash(), originalSplash());
        ASSERT_NO_FATAL_FAILURE(runAndExpectTheGame(game));
        EXPECT_EQ(contentOf(game.splash()), "only.bmp");
        EXPECT_EQ(entriesOf(game.at("Uires")), expectedEntries);
        for (const Planted& link : planted) {
            SCOPED_TRACE(link.name);
            const std::string state = runUnixShell(
                "readlink '" + unixPath(game.at("Uires\\" + link.name)) + "'; cat '" +
                link.target + "' 2>/dev/null || echo '(missing)'");
            EXPECT_EQ(state, link.target + "\n" +
                                 (link.exists ? "kept: " + link.name : "(missing)\n"));
        }
    }
    // Removed by Unix: Windows calls would delete what the links point to and leave them.
    runUnixShell("rm -rf '" + unixPath(game.at("Uires")) + "' '" + elsewhere + "'");
}

// A Unix process (of another user sharing Uires, say) puts a link to a file outside in the
// pending file's place, in one rename, as soon as the pending file appears. The copy goes on
// into its own file. What the link points to stays where it is, as it is: the rename through
// the handle moves the entry that holds the pending name, the link itself, or, where the link
// came in the very instant of the creation, the copy gives up. Links it did not make stay.
TEST(SplashReplace, APendingFileReplacedByALinkMovesNothingOutside) {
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

    LauncherRun launcher(game.launcher(), "\"" + game.launcher() + "\"");
    const bool normal = exitsNormally(launcher);
    writeFile(stop, "");
    const std::string outcome = swapper.output();
    ASSERT_TRUE(normal);
    RecordProperty("swapped", outcome);

    EXPECT_EQ(readFile(notes), "my notes") << "the file the link points to";
    const std::string state = splashState(game.splash(), bitmap);
    EXPECT_TRUE(state == "new" || state == "old" || readFile(game.splash()) == "my notes")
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
        LauncherRun first(game.launcher(), "\"" + game.launcher() + "\"");
        LauncherRun second(game.launcher(), "\"" + game.launcher() + "\"");
        EXPECT_TRUE(exitsNormally(first));
        EXPECT_TRUE(exitsNormally(second));
        const std::optional<std::string> splash = readFile(game.splash());
        EXPECT_TRUE(splash == bitmaps[0] || splash == bitmaps[1])
            << "the splash: " << contentOf(game.splash());
        EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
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
        const std::string old = bitmapContent("old.bmp", c.oldSize);
        writeFile(game.splash(), old);
        ASSERT_NO_FATAL_FAILURE(leaveFree(game, c.free));
        Obstacle obstacle(c.inTheWay, game);
        ASSERT_TRUE(obstacle.holds()) << kCannotRefuse;

        ASSERT_NO_FATAL_FAILURE(runAndExpectTheGame(game));
        EXPECT_EQ(splashState(game.splash(), bitmap, old), c.expected);
        EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
        obstacle.clear();
    }
}

}  // namespace
}  // namespace e2e
