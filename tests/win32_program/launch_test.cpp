// End-to-end: which program the launcher starts, from where and with what, for exact command
// lines and show commands, and that it ends without waiting for the game.
#include "tests/win32_program/e2e_support.h"
#include "tests/support/edition_cases.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

// A target started the way the launcher starts it: its own file in the game folder, the game
// folder as working directory, no arguments passed on, asked to show itself normally.
void expectStartedFromTheGameFolder(const GameFolder& game, const std::string& target,
                                    Record record) {
    EXPECT_TRUE(samePath(record["path"], game.at(target)))
        << "started " << record["path"] << ", expected " << game.at(target);
    EXPECT_TRUE(samePath(record["cwd"], game.folder()))
        << "working directory " << record["cwd"] << ", expected " << game.folder();
    EXPECT_EQ(record["argc"], "0") << "command line " << record["commandline"];
    const std::optional<long long> flags =
        vantrelle::testing::recordNumber(record, "startup_flags");
    ASSERT_TRUE(flags) << "no startup_flags in the record";
    EXPECT_NE(*flags & STARTF_USESHOWWINDOW, 0) << "startup_flags " << *flags;
    EXPECT_EQ(record["show_window"], std::to_string(SW_SHOWNORMAL));
}

// Runs the launcher on an exact command line and checks that exactly the expected target
// started, from the game folder.
void expectStarts(const GameFolder& game, const std::string& line, const std::string& target,
                  const LaunchOptions& options = {}) {
    const std::string other = target == kFirstEdition ? kSecondEdition : kFirstEdition;
    ::DeleteFileW(wide(game.record(target)).c_str());
    ::DeleteFileW(wide(game.record(other)).c_str());

    LauncherRun run(game.launcher(), line, options);
    ASSERT_TRUE(exitsNormally(run));
    const std::optional<Record> record = waitForRecord(game.record(target));
    ASSERT_TRUE(record) << target << " did not start";
    expectStartedFromTheGameFolder(game, target, *record);
    // The job counted every process the launcher started, so one started target is the whole
    // story and the other edition's record cannot come later.
    EXPECT_EQ(run.processesStarted(), 1U);
    EXPECT_FALSE(exists(game.record(other))) << other << " started as well";
}

// The exact text the launcher gets from the system: quoting is its own, not the C runtime's.
TEST(Launch, PicksTheEditionFromTheExactCommandLine) {
    GameFolder game;
    game.addStandardLayout();
    for (const vantrelle::testing::EditionCase& c : vantrelle::testing::kEditionCases) {
        const std::string line = quoted(game.launcher()) + c.arguments;
        SCOPED_TRACE(std::string(c.why) + ": " + line);
        expectStarts(game, line, c.secondEdition ? kSecondEdition : kFirstEdition);
    }
    SCOPED_TRACE("an unquoted program name");
    expectStarts(game, game.launcher(), kFirstEdition);
}

TEST(Launch, StartsFromTheGameFolderWhateverTheWorkingDirectory) {
    GameFolder game;
    game.addStandardLayout();
    LaunchOptions options;
    options.currentDirectory = game.sibling("elsewhere");
    // The launcher's own arguments are not passed on.
    expectStarts(game, quoted(game.launcher()) + R"( extra -FS2002 "two words")", kSecondEdition,
                 options);
    // The splash folder is the program's too, not the working directory's.
    EXPECT_EQ(contentOf(game.splash()), "only.bmp");
}

TEST(Launch, MissingTargetStartsNothingAndEndsNormally) {
    GameFolder game;
    game.addStandardLayout();
    removeTree(game.at(kFirstEdition));

    LauncherRun run(game.launcher(), quoted(game.launcher()));
    ASSERT_TRUE(exitsNormally(run));
    EXPECT_EQ(run.processesStarted(), 0U);
    EXPECT_TRUE(staysAbsent(game.record(kSecondEdition)));
    // The splash is still swapped: that comes before the launch.
    EXPECT_EQ(contentOf(game.splash()), "only.bmp");
}

struct StandIn {
    const char* where = nullptr;     // "SplashScreens", or "path" for a folder on PATH
    const char* argument = nullptr;  // after the quoted program name
    const char* target = nullptr;    // the stand-in's name: the target the argument selects
    // The game folder's name holds "%OS%", so that the launcher names the target from its
    // folder rather than by its full path.
    bool folderNamedWithOs = false;
};

void expectTheStandInNeverStarts(const StandIn& standIn, const std::string& folderName) {
    GameFolder game(folderName);
    game.addStandardLayout();
    removeTree(game.at(kFirstEdition));
    removeTree(game.at(kSecondEdition));

    const bool onPath = std::string(standIn.where) == "path";
    const std::string folder = onPath ? game.sibling("bin") : game.at(standIn.where);
    const std::string planted = folder + "\\" + standIn.target;
    copyProgram(stubProgram(), planted);

    // The launcher inherits the driver's environment; the old PATH comes back afterwards.
    const std::string oldPath = [] {
        char value[32768] = "";
        ::GetEnvironmentVariableA("PATH", value, sizeof value);
        return std::string(value);
    }();
    if (onPath) ::SetEnvironmentVariableA("PATH", (folder + ";" + oldPath).c_str());
    LauncherRun run(game.launcher(), quoted(game.launcher()) + standIn.argument);
    const ::testing::AssertionResult ended = exitsNormally(run);
    ::SetEnvironmentVariableA("PATH", oldPath.c_str());

    ASSERT_TRUE(ended);
    EXPECT_EQ(run.processesStarted(), 0U);
    EXPECT_TRUE(staysAbsent(planted + ".record")) << planted << " was started";
}

// A file of the target's name in the splash folder (the current directory when the launcher
// opens the target, and a folder users fill with downloads) or on the search path is never
// started in place of a missing target, whichever edition is asked for and however the
// launcher names it: by its full path, or from its folder where the path holds "%OS%".
TEST(Launch, NeverStartsAStandInFromTheSplashFolderOrThePath) {
    const StandIn kStandIns[] = {
        {"SplashScreens", "", kFirstEdition},
        {"SplashScreens", " -FS2002", kSecondEdition},
        {"path", "", kFirstEdition},
        {"path", " -FS2002", kSecondEdition},
        {"SplashScreens", "", kFirstEdition, true},
        {"path", " -FS2002", kSecondEdition, true},
    };
    int row = 0;
    for (const StandIn& standIn : kStandIns) {
        SCOPED_TRACE(std::string(standIn.target) + " planted in " + standIn.where +
                     (standIn.folderNamedWithOs ? ", the game folder named with %OS%" : ""));
        expectTheStandInNeverStarts(standIn, currentTestName() + "_" + std::to_string(++row) +
                                                 (standIn.folderNamedWithOs ? "_%OS%" : ""));
    }
}

// The game folder named with the variable's %NAME%; a stand-in for each edition waits in the
// folder its expanded path names, where Windows can hold that name (%OS% is Windows_NT).
void expectItsOwnTargetStartsWhereTheFolderHolds(const std::string& variable) {
    std::string value(32768, '\0');
    value.resize(::GetEnvironmentVariableA(variable.c_str(), value.data(),
                                           static_cast<DWORD>(value.size())));
    ASSERT_FALSE(value.empty()) << variable << " is not set, so the case would test nothing";
    const std::string name = currentTestName() + "_" + variable;
    GameFolder game(name + "_%" + variable + "%");
    game.addStandardLayout();

    const std::string expandedRoot = workRoot() + "\\" + name + "_" + value;
    const std::string expanded = expandedRoot + "\\game\\";
    const bool withStandIns = value.find_first_of("\\/:*?\"<>|") == std::string::npos;
    if (withStandIns) {
        removeTree(expandedRoot);
        makeFolder(expandedRoot);
        makeFolder(expanded);
        for (const char* target : {kFirstEdition, kSecondEdition}) {
            copyProgram(stubProgram(), expanded + target);
        }
    }
    expectStarts(game, quoted(game.launcher()), kFirstEdition);
    expectStarts(game, quoted(game.launcher()) + " -FS2002", kSecondEdition);
    if (!withStandIns) return;
    for (const char* target : {kFirstEdition, kSecondEdition}) {
        EXPECT_FALSE(exists(expanded + target + ".record")) << "started " << expanded << target;
    }
    if (!::testing::Test::HasFailure()) removeTree(expandedRoot);
}

// A game folder whose path holds a defined variable's %NAME% starts its own target, though
// Wine's shell expands such strings in the path it is given: never the program the expanded
// path names, nor nothing where that path names no file (%PATH%).
TEST(Launch, StartsItsOwnTargetFromAFolderNamedLikeAnEnvironmentString) {
    for (const char* variable : {"OS", "PATH"}) {
        SCOPED_TRACE(std::string("a game folder named with %") + variable + "%");
        expectItsOwnTargetStartsWhereTheFolderHolds(variable);
    }
}

TEST(Launch, EndsWhileTheTargetKeepsRunning) {
    GameFolder game;
    game.addStandardLayout();
    writeFile(game.at("hold"), "");  // the stub runs until this goes

    LauncherRun run(game.launcher(), quoted(game.launcher()));
    ASSERT_TRUE(exitsNormally(run));
    const std::optional<Record> record = waitForRecord(game.record(kFirstEdition));
    ASSERT_TRUE(record);
    // The launcher is gone and the target it started is the job's one live process.
    EXPECT_EQ(run.processesStarted(), 1U);
    EXPECT_EQ(run.processesRunning(), 1U);

    removeTree(game.at("hold"));
    EXPECT_TRUE(waitUntil([&] { return run.processesRunning() == 0; }))
        << "the target did not end after its hold file went";
}

// The show command given at start changes only how the main window would appear; a normal run
// never shows it and ends the same way.
TEST(Launch, EndsNormallyWhateverTheShowCommand) {
    GameFolder game;
    game.addStandardLayout();
    for (const WORD show :
         {WORD{SW_SHOWMINNOACTIVE}, WORD{SW_SHOWMAXIMIZED}, WORD{SW_SHOWNORMAL}}) {
        SCOPED_TRACE("wShowWindow " + std::to_string(show));
        LaunchOptions options;
        options.showCommand = show;
        expectStarts(game, quoted(game.launcher()), kFirstEdition, options);
        expectStarts(game, quoted(game.launcher()) + " -FS2002", kSecondEdition, options);
    }
}

}  // namespace
}  // namespace e2e
