// The native program's error path, with the test build whose list box takes two names: a
// third bitmap makes the listing fail, the error is reported on standard error, nothing is
// copied or started, and the program stays until it is asked to close.
#include "tests/integration/installation.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>

namespace vantrelle::testing {
namespace {

using Names = std::vector<std::string>;

class ErrorPathTest : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { adoptOrphans(); }
};

TEST_P(ErrorPathTest, ReportsStartsNothingAndWaitsForACloseSignal) {
    Installation installation(kLauncherCapacity2);
    installation.addSplashFolders();
    installation.addTarget("FS9.exe");
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        writeFile(installation.splashFolder() / name, contentFor(name));
    }
    const Names uiresBefore = folderNames(installation.uires());

    const pid_t launcher = installation.start();
    // Waiting for a close signal is its last step, so once it is blocked there, it has
    // done (or left undone) everything else. A zombie means it ended without waiting.
    ASSERT_TRUE(waitUntil([launcher] {
        return blockedSystemCall(launcher) == SYS_rt_sigtimedwait || processState(launcher) == 'Z';
    }));
    ASSERT_EQ(blockedSystemCall(launcher), SYS_rt_sigtimedwait) << "it did not stay";
    EXPECT_EQ(readFile(installation.errorsFile()),
              "Vantrelle v1.0: Unable to insert a line.\n");

    ASSERT_EQ(::kill(launcher, GetParam()), 0);
    const std::optional<int> status = waitForExit(launcher);
    ASSERT_TRUE(status.has_value()) << "the close signal did not end it";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;

    EXPECT_EQ(reapAllChildren(), 0);
    EXPECT_EQ(recordsUnder(installation.root()), Names{});
    EXPECT_EQ(readFile(installation.splash()), originalSplash());
    EXPECT_EQ(folderNames(installation.uires()), uiresBefore);
}

INSTANTIATE_TEST_SUITE_P(Close, ErrorPathTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& row) {
                             return std::string(sigabbrev_np(row.param));
                         });

}  // namespace
}  // namespace vantrelle::testing
