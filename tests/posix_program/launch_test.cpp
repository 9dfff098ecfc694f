// The native program end to end, as for the launch: which target it starts, from where, and
// how (working folder, no arguments, detached), and that it exits at once.
//
// Every test adopts the orphans the launcher leaves (the target outlives it), so
// "did it start anything?" has an exact answer: once the launcher has exited, every process
// it started is a child of the test; when they have all ended, their records (written
// before they end) are all there will ever be. No test waits a fixed time for something not
// to happen.
#include "tests/posix_program/installation.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrelle::testing {
namespace {

using Names = std::vector<std::string>;

// The run went as a normal run must: exit code 0, nothing on standard error, nothing left
// running.
void expectCleanExit(const Outcome& outcome) {
    ASSERT_TRUE(outcome.status.has_value()) << "the launcher hung";
    EXPECT_TRUE(WIFEXITED(*outcome.status) && WEXITSTATUS(*outcome.status) == 0)
        << "wait status " << *outcome.status;
    EXPECT_EQ(outcome.errors, "");
    EXPECT_NE(outcome.orphans, -1) << "something it started still runs";
}

// The stand-in at program was started as the target: from the program folder, no arguments.
void expectStartedAsTarget(const Installation& installation, const fs::path& program) {
    const std::optional<Record> record = readRecord(program);
    ASSERT_TRUE(record) << program << " did not start";
    EXPECT_EQ(record->at("path"), program.string());
    EXPECT_EQ(record->at("cwd"), installation.folder().string());
    EXPECT_EQ(record->at("argc"), "0");
}

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override { adoptOrphans(); }
};

// --- which target ------------------------------------------------------------------------

struct TargetCase {
    const char* label;
    Names arguments;
    Names installed;      // stand-ins in the program folder
    const char* started;  // nullptr: nothing may start
};

const TargetCase kTargetCases[] = {
    {"FirstEditionByDefault", {}, {kFirstEdition, kSecondEdition}, kFirstEdition},
    {"SwitchAmongOtherArguments", {"-window", "-FS2002", "x"}, {kFirstEdition, kSecondEdition},
     kSecondEdition},
    {"SwitchInLowerCase", {"-fs2002"}, {kFirstEdition, kSecondEdition}, kSecondEdition},
    {"SwitchBeforeOthers", {"-Fs2002", "-FS9"}, {kFirstEdition, kSecondEdition}, kSecondEdition},
    // One argv element is one argument, as it stands: quotes are ordinary characters.
    {"QuotesAreOrdinary", {"-\"FS\"2002"}, {kFirstEdition, kSecondEdition}, kFirstEdition},
    {"LoneQuoteBeforeTheSwitch", {"\"", "-FS2002"}, {kFirstEdition, kSecondEdition},
     kSecondEdition},
    {"SwitchInsideQuotesOfOneArgument", {"a\" -FS2002 \"b"}, {kFirstEdition, kSecondEdition},
     kFirstEdition},
    {"SwitchWithABlankIsNoSwitch", {"-FS2002 x"}, {kFirstEdition, kSecondEdition}, kFirstEdition},
    {"NearMissesAreNoSwitch", {"--FS2002", "FS2002", "-FS2002x", "/FS2002", "-FS 2002"},
     {kFirstEdition, kSecondEdition}, kFirstEdition},
    {"SecondEditionWithoutExtension", {"-FS2002"}, {kFirstEdition, "FS2002", kSecondEdition},
     "FS2002"},
    {"SecondEditionResolvesToExe", {"-FS2002"}, {kSecondEdition}, kSecondEdition},
    {"FirstEditionMissing", {}, {kSecondEdition, "FS9"}, nullptr},
    {"SecondEditionMissingStartsNoOther", {"-FS2002"}, {kFirstEdition}, nullptr},
};

void PrintTo(const TargetCase& c, std::ostream* out) { *out << c.label; }

class TargetTest : public LaunchTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetTest, StartsTheChosenTargetFromTheProgramFolder) {
    const TargetCase& c = GetParam();
    Installation installation;
    for (const std::string& name : c.installed) installation.addTarget(name);

    // Started from another working folder: the target still runs in the program folder.
    expectCleanExit(installation.run({.arguments = c.arguments}));

    Names expected;
    if (c.started != nullptr) {
        expected.push_back("Sim Folder/" + std::string(c.started) + ".record");
        expectStartedAsTarget(installation, installation.folder() / c.started);
    }
    EXPECT_EQ(recordsUnder(installation.root()), expected);
}

INSTANTIATE_TEST_SUITE_P(Launch, TargetTest, ::testing::ValuesIn(kTargetCases),
                         [](const auto& row) { return std::string(row.param.label); });

// --- where it never looks ----------------------------------------------------------------

TEST_F(LaunchTest, NeverStartsANamesakeFromTheWorkingSplashOrSearchPathFolder) {
    Installation installation;
    installation.addSplashFolders();
    const fs::path searchFolder = installation.root() / "bin";
    fs::create_directory(searchFolder);
    for (const fs::path& folder :
         {installation.elsewhere(), installation.splashFolder(), searchFolder}) {
        for (const char* name : {kFirstEdition, "FS9", kSecondEdition, "FS2002"}) {
            Installation::addTargetAt(folder / name);
        }
    }

    for (const Names& arguments : {Names{}, Names{"-FS2002"}}) {
        SCOPED_TRACE(arguments.empty() ? "first edition" : "second edition");
        const Outcome outcome =
            installation.run({.arguments = arguments, .pathFront = searchFolder});
        expectCleanExit(outcome);
        EXPECT_EQ(outcome.orphans, 0);
        EXPECT_EQ(recordsUnder(installation.root()), Names{});
    }
}

TEST_F(LaunchTest, FindsItsFolderFromItsOwnRealPath) {
    Installation installation;
    installation.addTarget(kFirstEdition);
    // Started through a link that lives in another folder, under a made-up name: neither
    // the link's folder nor argv[0] may stand for the program folder.
    const fs::path link = installation.elsewhere() / "Vantrelle";
    fs::create_symlink(installation.launcher(), link);
    Installation::addTargetAt(installation.elsewhere() / kFirstEdition);
    fs::create_directory(installation.root() / "nowhere");
    Installation::addTargetAt(installation.root() / "nowhere" / kFirstEdition);

    expectCleanExit(installation.run(
        {.program = link, .argv0 = (installation.root() / "nowhere" / "Vantrelle").string()}));
    expectStartedAsTarget(installation, installation.folder() / kFirstEdition);
    EXPECT_EQ(recordsUnder(installation.root()), Names{"Sim Folder/FS9.exe.record"});
}

TEST_F(LaunchTest, WorksFromAProgramFolderLongerThanTheSystemsPathLimit) {
    std::string nested;
    for (int i = 0; i < 5; ++i) nested += std::string(60, static_cast<char>('a' + i)) + "/";
    nested += "Sim Folder";
    Installation installation(kLauncher, nested);
    ASSERT_GT(installation.folder().string().size(), 300U);
    installation.addSplashFolders();
    writeFile(installation.splashFolder() / "only.bmp", bitmapContent("only.bmp"));
    installation.addTarget(kFirstEdition);

    expectCleanExit(installation.run());
    expectStartedAsTarget(installation, installation.folder() / kFirstEdition);
    EXPECT_EQ(readFile(installation.splash()), bitmapContent("only.bmp"));
}

// --- it does not wait ------------------------------------------------------------------

TEST_F(LaunchTest, ExitsWhileTheTargetKeepsRunning) {
    Installation installation;
    installation.addTarget(kFirstEdition);
    writeFile(installation.folder() / "hold", "");
    // An inheritable descriptor of the caller's: the launcher gets it, the target must not.
    const int inheritable = ::open(installation.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(inheritable, 0);

    const pid_t launcher = installation.start();
    ::close(inheritable);
    const std::optional<int> status = waitForExit(launcher);
    ASSERT_TRUE(status.has_value()) << "the launcher waited for its target";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);

    std::optional<Record> record;
    // Until it has written its record, or has ended without one.
    waitUntil([&] {
        return (record = readRecord(installation.folder() / kFirstEdition)) || !hasChildren();
    });
    ASSERT_TRUE(record) << "the target did not start";
    const auto target = static_cast<pid_t>(std::stol(record->at("pid")));
    const char state = processState(target);
    const ProcessIds ids = processIds(target);
    const std::map<int, std::string> descriptors = openDescriptors(target);
    fs::remove(installation.folder() / "hold");

    EXPECT_TRUE(state != '\0' && state != 'Z') << "the target ended with the launcher";
    EXPECT_NE(ids.parent, launcher);
    EXPECT_NE(ids.session, ::getsid(0));
    EXPECT_EQ(descriptors, (std::map<int, std::string>{
                               {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
    EXPECT_EQ(reapAllChildren(), 1);
}

}  // namespace
}  // namespace vantrelle::testing
