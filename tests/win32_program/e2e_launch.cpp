// Starting the launcher in the end-to-end tests; see e2e_launch.h.
#include "tests/win32_program/e2e_launch.h"

#include "tests/win32_program/e2e_files.h"
#include "tests/win32_program/e2e_records.h"
#include "tests/win32_program/e2e_roles.h"
#include "tests/win32_program/e2e_windows.h"

namespace e2e {

LauncherRun::LauncherRun(const std::string& program, const std::string& commandLine,
                         const LaunchOptions& options)
    : job_(::CreateJobObjectA(nullptr, nullptr)) {
    if (!job_) {
        error_ = ::GetLastError();
        return;
    }
    // Whatever the launcher started dies with the run, so no test leaves processes behind.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                              sizeof limits);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (options.showCommand) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = *options.showCommand;
    }
    PROCESS_INFORMATION info{};
    // The program is named apart from the command line, so the line reaches the launcher
    // exactly as written, however odd its first argument.
    // Suspended until it is in the job, so that nothing it starts escapes the count.
    const std::wstring directory = wide(options.currentDirectory);
    // Wine reports ERROR_INTERNAL_ERROR when the new process dies in its loader, before any
    // of the program's code has run (seen once in many runs, on a busy machine): such a start
    // is tried again, a few times at most. Any other failure is the test's to report.
    constexpr int kStartAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        std::wstring line = wide(commandLine);  // CreateProcessW may write into it
        if (::CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, FALSE,
                             CREATE_SUSPENDED, nullptr,
                             directory.empty() ? nullptr : directory.c_str(), &startup,
                             &info)) {
            break;
        }
        error_ = ::GetLastError();
        if (error_ != ERROR_INTERNAL_ERROR || attempt == kStartAttempts) return;
    }
    error_ = 0;
    process_.reset(info.hProcess);
    KernelHandle thread(info.hThread);
    processId_ = info.dwProcessId;
    if (!::AssignProcessToJobObject(job_.get(), info.hProcess)) error_ = ::GetLastError();
    ::ResumeThread(info.hThread);
}

LauncherRun::~LauncherRun() {
    if (process_ && !hasExited()) kill();
}

bool LauncherRun::hasExited() const {
    return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
}

std::optional<DWORD> LauncherRun::waitForExit(std::string* unexpectedBox,
                                              std::chrono::milliseconds bound) {
    bool exited = false;
    const bool settled = waitUntil(
        [&] {
            if (hasExited()) return exited = true;
            if (unexpectedBox == nullptr) return false;
            for (HWND window : topLevelWindows(processId_)) {
                if (className(window) != "#32770" || !::IsWindowVisible(window)) continue;
                *unexpectedBox = windowText(window) + ":";
                for (HWND child : childWindows(window)) *unexpectedBox += " " + windowText(child);
                return true;
            }
            return false;
        },
        bound);
    if (!settled || !exited) {
        kill();
        return std::nullopt;
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

HWND LauncherRun::waitForMessageBox(const std::string& caption) const {
    expectTheRole(Role::kScreen, "reads a message box off the screen");
    HWND box = nullptr;
    waitUntil([&] {
        box = findTopLevel(processId_, "#32770", caption);
        return (box != nullptr && ::IsWindowVisible(box)) || hasExited();
    });
    return box != nullptr && ::IsWindowVisible(box) ? box : nullptr;
}

JOBOBJECT_BASIC_ACCOUNTING_INFORMATION LauncherRun::accounting() const {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    ::QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                sizeof accounting, nullptr);
    return accounting;
}

DWORD LauncherRun::processesStarted() const {
    const DWORD total = accounting().TotalProcesses;
    return total == 0 ? 0 : total - 1;
}

DWORD LauncherRun::processesRunning() const { return accounting().ActiveProcesses; }

void LauncherRun::kill() {
    ::TerminateProcess(process_.get(), 1);
    ::WaitForSingleObject(process_.get(), static_cast<DWORD>(kHangBound.count()));
}

::testing::AssertionResult exitsNormally(LauncherRun& run) {
    if (!run.started()) {
        return ::testing::AssertionFailure()
               << "CreateProcessW failed (error " << run.error() << ")";
    }
    if (run.error() != 0) {
        return ::testing::AssertionFailure()
               << "AssignProcessToJobObject failed (error " << run.error() << ")";
    }
    std::string box;
    const std::optional<DWORD> code = run.waitForExit(&box);
    if (!box.empty()) {
        return ::testing::AssertionFailure() << "the launcher showed a message box: " << box;
    }
    if (!code) {
        return ::testing::AssertionFailure()
               << "the launcher did not end within " << kHangBound.count() << " ms";
    }
    if (*code != 0) return ::testing::AssertionFailure() << "exit code " << *code;
    return ::testing::AssertionSuccess();
}

void runAndExpectTheTarget(const GameFolder& game, DWORD* processesStarted) {
    removeTree(game.record(kFirstEdition));
    LauncherRun launcher(game.launcher(), quoted(game.launcher()));
    ASSERT_TRUE(exitsNormally(launcher));
    EXPECT_TRUE(waitForRecord(game.record(kFirstEdition)).has_value()) << "target not started";
    if (processesStarted != nullptr) *processesStarted = launcher.processesStarted();
}

void expectTheEndHavingStartedNothing(LauncherRun& run, const GameFolder& game, DWORD exitCode) {
    const std::optional<DWORD> code = run.waitForExit();
    ASSERT_TRUE(code) << "the launcher did not end within " << kHangBound.count() << " ms";
    EXPECT_EQ(*code, exitCode);
    EXPECT_EQ(run.processesStarted(), 0U);
    EXPECT_TRUE(staysAbsent(game.record(kFirstEdition))) << "the target started";
    EXPECT_EQ(contentOf(game.splash()), kOldSplash);
}

}  // namespace e2e
