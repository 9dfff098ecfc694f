// The native program's error path: with the test build whose list box takes two names, a
// third bitmap makes the listing fail; without /proc, the program's own path is unknown. The
// error is reported on standard error (when it can be), nothing is copied or started, and the
// program stays until it is asked to close.
#include "tests/posix_program/installation.h"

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

// Waiting for a close signal is the error path's last step, so once the launcher is blocked
// there, it has done (or left undone) everything else. A zombie means it ended without
// waiting.
bool reachesTheWaitForClose(pid_t launcher) {
    waitUntil([launcher] {
        return blockedSystemCall(launcher) == SYS_rt_sigtimedwait || processState(launcher) == 'Z';
    });
    return blockedSystemCall(launcher) == SYS_rt_sigtimedwait;
}

// Closed by a close signal, with exit code 0.
void expectClosedBy(pid_t launcher, int signal) {
    ASSERT_EQ(::kill(launcher, signal), 0);
    const std::optional<int> status = waitForExit(launcher);
    ASSERT_TRUE(status.has_value()) << "the close signal did not end it";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

TEST_P(ErrorPathTest, ReportsStartsNothingAndWaitsForACloseSignal) {
    Installation installation(launcherProgram("capacity2"));
    installation.addSplashFolders();
    installation.addTarget(kFirstEdition);
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        writeFile(installation.splashFolder() / name, bitmapContent(name));
    }
    const Names uiresBefore = folderNames(installation.uires());

    const pid_t launcher = installation.start();
    ASSERT_TRUE(reachesTheWaitForClose(launcher)) << "it did not stay";
    EXPECT_EQ(readFile(installation.errorsFile()),
              "Vantrelle v1.0: Unable to insert a line.\n");
    expectClosedBy(launcher, GetParam());

    EXPECT_EQ(reapAllChildren(), 0);
    EXPECT_EQ(recordsUnder(installation.root()), Names{});
    EXPECT_EQ(readFile(installation.splash()), originalSplash());
    EXPECT_EQ(folderNames(installation.uires()), uiresBefore);
}

INSTANTIATE_TEST_SUITE_P(Close, ErrorPathTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& row) {
                             return std::string(sigabbrev_np(row.param));
                         });

// Standard error a pipe whose reader is gone: the message is lost, but the launcher still
// reaches the wait and is closed as usual.
TEST(ErrorPath, AClosedStandardErrorStillLeavesTheProgramWaitingToBeClosed) {
    adoptOrphans();
    Installation installation(launcherProgram("capacity2"));
    installation.addSplashFolders();
    installation.addTarget(kFirstEdition);
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) {
        writeFile(installation.splashFolder() / name, bitmapContent(name));
    }
    const pid_t launcher = installation.start({.errorsToClosedPipe = true});
    ASSERT_TRUE(reachesTheWaitForClose(launcher)) << "it did not stay";
    expectClosedBy(launcher, SIGTERM);
    EXPECT_EQ(reapAllChildren(), 0);
    EXPECT_EQ(recordsUnder(installation.root()), Names{});
}

// Without /proc the program's own path cannot be read, and no other source names its folder
// reliably (argv[0] is the caller's choice, and relative): the job ends with an error before
// anything is copied or started. /proc is hidden in a mount namespace of the launcher's own.
TEST(ErrorPath, AnUnknownOwnPathIsAnErrorBeforeAnythingHappens) {
    // gcc tells of AddressSanitizer by a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define VANTRELLE_ADDRESS_SANITIZER
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VANTRELLE_ADDRESS_SANITIZER
#endif
#endif
#ifdef VANTRELLE_ADDRESS_SANITIZER
    GTEST_SKIP() << "the sanitizers' run-time needs /proc: without it, it writes warnings of "
                    "its own into standard error, and the program does not end with exit code 0";
#endif
    adoptOrphans();
    const std::vector<std::string> unshare =
        ::geteuid() == 0 ? std::vector<std::string>{"--mount"}
                         : std::vector<std::string>{"--mount", "--map-root-user"};
    const auto withoutProc = [&unshare](const std::string& program) {
        std::vector<std::string> arguments = unshare;
        arguments.insert(arguments.end(), {"/bin/sh", "-c",
                                           "mount -t tmpfs none /proc && exec \"$0\"", program});
        return arguments;
    };
    {
        // Whether this machine lets a test make such a namespace at all.
        Installation probe;
        const Outcome outcome = probe.run({.arguments = withoutProc("/bin/true"),
                                           .program = fs::path("/usr/bin/unshare"),
                                           .argv0 = "unshare"});
        if (!outcome.status || !WIFEXITED(*outcome.status) || WEXITSTATUS(*outcome.status) != 0) {
            GTEST_SKIP() << "no mount namespace for tests here: " << outcome.errors;
        }
    }
    Installation installation;
    installation.addSplashFolders();
    installation.addTarget(kFirstEdition);
    writeFile(installation.splashFolder() / "a.bmp", bitmapContent("a.bmp"));
    // Started as "./Vantrelle" from its own folder: the relative name must not stand in.
    const pid_t launcher = installation.start({.arguments = withoutProc("./Vantrelle"),
                                               .program = fs::path("/usr/bin/unshare"),
                                               .argv0 = "unshare",
                                               .workingFolder = installation.folder()});
    ASSERT_TRUE(reachesTheWaitForClose(launcher)) << "it did not stay";
    EXPECT_EQ(readFile(installation.errorsFile()),
              "Vantrelle v1.0: Unable to find the program's own path in /proc/self/exe: No "
              "such file or directory.\n");
    expectClosedBy(launcher, SIGTERM);
    EXPECT_EQ(reapAllChildren(), 0);
    EXPECT_EQ(recordsUnder(installation.root()), Names{});
    EXPECT_EQ(readFile(installation.splash()), originalSplash());
}

}  // namespace
}  // namespace vantrelle::testing
