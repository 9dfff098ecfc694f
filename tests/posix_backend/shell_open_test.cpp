// The POSIX backend's program start: which file it runs, how the started program finds
// itself (working folder, arguments, standard streams, descriptors, session), and that the
// caller neither waits for it nor keeps a zombie.
#include "platform/posix/os_posix.h"
#include "tests/support/posix/posix_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrelle {
namespace {

using namespace vantrelle::testing;

constexpr const char* kStub = VANTRELLE_STUB_TARGET;

enum class Kind { kProgram, kPlainFile, kFolder };

struct Entry {
    const char* name;
    Kind kind;
};

struct OpenCase {
    const char* what;
    std::vector<Entry> entries;
    const char* started;  // nullptr: nothing may start
};

const OpenCase kOpenCases[] = {
    {"the name as given", {{"prog", Kind::kProgram}}, "prog"},
    {"else with .exe", {{"prog.exe", Kind::kProgram}}, "prog.exe"},
    {"the name before .exe", {{"prog", Kind::kProgram}, {"prog.exe", Kind::kProgram}}, "prog"},
    {"a non-executable name falls to .exe",
     {{"prog", Kind::kPlainFile}, {"prog.exe", Kind::kProgram}}, "prog.exe"},
    {"a folder of that name falls to .exe",
     {{"prog", Kind::kFolder}, {"prog.exe", Kind::kProgram}}, "prog.exe"},
    {"missing", {}, nullptr},
    {"not executable", {{"prog", Kind::kPlainFile}, {"prog.exe", Kind::kPlainFile}}, nullptr},
    {"folders only", {{"prog", Kind::kFolder}, {"prog.exe", Kind::kFolder}}, nullptr},
};

class PosixShellOpen : public ::testing::Test {
protected:
    void SetUp() override { adoptOrphans(); }

    void add(const Entry& entry) {
        const fs::path path = folder_ / entry.name;
        switch (entry.kind) {
            case Kind::kProgram: installExecutable(kStub, path); break;
            case Kind::kPlainFile:
                fs::copy_file(kStub, path);
                fs::permissions(path, fs::perms(0644));
                break;
            case Kind::kFolder: fs::create_directory(path); break;
        }
    }

    TempFolder temp_;
    const fs::path folder_ = temp_.path() / "program";
    const fs::path work_ = temp_.path() / "work";
    PosixOs os_{{"vantrelle"}};
};

TEST_F(PosixShellOpen, RunsTheNameElseTheNameWithExe) {
    for (const OpenCase& c : kOpenCases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::create_directories(work_);
        for (const Entry& entry : c.entries) add(entry);

        EXPECT_EQ(os_.shellOpen(0, (folder_ / "prog").string(), work_.string()),
                  c.started != nullptr);
        // Whatever was started has come back to this process as an orphan: once it has
        // ended, its record (written before it ends) is all there is to see.
        const int ended = reapAllChildren();
        EXPECT_EQ(ended, c.started != nullptr ? 1 : 0);

        std::vector<std::string> expectedRecords;
        if (c.started != nullptr) {
            expectedRecords.push_back("program/" + std::string(c.started) + ".record");
        }
        EXPECT_EQ(recordsUnder(temp_.path()), expectedRecords);
        if (c.started == nullptr) continue;
        const std::optional<Record> record = readRecord(folder_ / c.started);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->at("path"), (folder_ / c.started).string());
        EXPECT_EQ(record->at("cwd"), work_.string());
        EXPECT_EQ(record->at("argc"), "0");
    }
}

TEST_F(PosixShellOpen, AWorkingFolderThatCannotBeEnteredStartsNothing) {
    fs::create_directories(folder_);
    add({"prog.exe", Kind::kProgram});
    EXPECT_FALSE(os_.shellOpen(0, (folder_ / "prog").string(), (temp_.path() / "gone").string()));
    EXPECT_NE(reapAllChildren(), -1);  // the process that could not enter the folder ends
    EXPECT_EQ(recordsUnder(temp_.path()), std::vector<std::string>{});
}

// The started program keeps running (a "hold" file beside it) while the test looks at it.
TEST_F(PosixShellOpen, TheStartedProgramIsDetachedAndHoldsNothingOfTheCaller) {
    fs::create_directories(folder_);
    fs::create_directories(work_);
    add({"prog.exe", Kind::kProgram});
    writeFile(folder_ / "hold", "");
    // An inheritable descriptor of the caller's, as any program may have open.
    const int inheritable = ::open(temp_.path().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(inheritable, 0);
    const fs::path cwdBefore = fs::current_path();

    ASSERT_TRUE(os_.shellOpen(0, (folder_ / "prog").string(), work_.string()));
    // Returned while the program still runs, without waiting for it.
    int status = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), 0);
    EXPECT_EQ(fs::current_path(), cwdBefore);
    ::close(inheritable);

    std::optional<Record> record;
    // Until it has written its record, or has ended without one.
    waitUntil([&] { return (record = readRecord(folder_ / "prog.exe")) || !hasChildren(); });
    ASSERT_TRUE(record) << "the program did not start";
    const auto pid = static_cast<pid_t>(std::stol(record->at("pid")));
    const std::map<int, std::string> descriptors = openDescriptors(pid);
    const ProcessIds ids = processIds(pid);
    fs::remove(folder_ / "hold");

    EXPECT_EQ(descriptors, (std::map<int, std::string>{
                               {0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
    // In a session of its own, away from the caller's terminal and its signals.
    EXPECT_EQ(ids.session, pid);
    EXPECT_EQ(reapAllChildren(), 1);
}

}  // namespace
}  // namespace vantrelle
