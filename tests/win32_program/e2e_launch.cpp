// Starting the launcher in the end-to-end tests; see e2e_launch.h.
#include "tests/win32_program/e2e_launch.h"

#include "tests/win32_program/e2e_files.h"
#include "tests/win32_program/e2e_records.h"
#include "tests/win32_program/e2e_roles.h"
#include "tests/win32_program/e2e_windows.h"

#include <vector>

namespace e2e {

// The job's processes, as its completion port reports them. A thread of its own opens each one
// the moment the job reports it, so that the handle keeps what the system knows of it (its
// image, its exit code) after it ends, however briefly it ran.
struct LauncherRun::Watch {
    explicit Watch(HANDLE job)
        : port_(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)) {
        ::InitializeCriticalSection(&lock_);
        JOBOBJECT_ASSOCIATE_COMPLETION_PORT association{};
        association.CompletionKey = job;
        association.CompletionPort = port_.get();
        if (port_ && ::SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation,
                                               &association, sizeof association)) {
            thread_.reset(::CreateThread(nullptr, 0, &Watch::run, this, 0, nullptr));
        }
    }
    ~Watch() {
        if (thread_) {
            ::PostQueuedCompletionStatus(port_.get(), 0, kStop, nullptr);
            ::WaitForSingleObject(thread_.get(), INFINITE);
        }
        ::DeleteCriticalSection(&lock_);
    }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    Watch(Watch&&) = delete;
    Watch& operator=(Watch&&) = delete;

    bool watching() const { return static_cast<bool>(thread_); }

    DWORD reported() {
        ::EnterCriticalSection(&lock_);
        const auto count = static_cast<DWORD>(processes_.size());
        ::LeaveCriticalSection(&lock_);
        return count;
    }

    // How many of the reported processes, all but `launcher`, ran a program of their own.
    DWORD programsBut(DWORD launcher) {
        DWORD count = 0;
        ::EnterCriticalSection(&lock_);
        for (const Process& process : processes_) {
            if (process.id != launcher && ranAProgram(process)) ++count;
        }
        ::LeaveCriticalSection(&lock_);
        return count;
    }

private:
    struct Process {
        DWORD id = 0;
        KernelHandle handle;
    };

    // Whether the process got as far as its program: the system names its image. Under Wine a
    // start can die in the loader, before the program is even mapped (CreateProcessW then fails
    // with ERROR_INTERNAL_ERROR; seen on a busy machine): such a process has no image to name,
    // and Wine's shell, its first try failed, starts the same file again through the file's
    // class, which is the start that runs. A process the watch could not open counts: nothing
    // says it did not run; so does every process on Windows XP, which cannot name an image.
    static bool ranAProgram(const Process& process) {
        static const auto imageName =
            vantrelle::testing::kernel32Function<decltype(&::QueryFullProcessImageNameW)>(
                "QueryFullProcessImageNameW");
        if (!process.handle || imageName == nullptr) return true;
        wchar_t image[MAX_PATH];
        DWORD size = MAX_PATH;
        return imageName(process.handle.get(), 0, image, &size) != FALSE ||
               ::GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    }

    static DWORD WINAPI run(LPVOID self) {
        static_cast<Watch*>(self)->readThePort();
        return 0;
    }

    void readThePort() {
        for (;;) {
            DWORD message = 0;
            ULONG_PTR key = 0;
            LPOVERLAPPED detail = nullptr;
            if (!::GetQueuedCompletionStatus(port_.get(), &message, &key, &detail, INFINITE)) {
                return;
            }
            if (key == kStop) return;
            if (message != JOB_OBJECT_MSG_NEW_PROCESS) continue;
            // The message's detail is the new process's id.
            Process process;
            process.id = static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(detail));
            process.handle.reset(
                ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.id));
            ::EnterCriticalSection(&lock_);
            processes_.push_back(std::move(process));
            ::LeaveCriticalSection(&lock_);
        }
    }

    // The key the watch's own stop message comes with; the job's messages come with the job's
    // handle as their key, which is never 1.
    static constexpr ULONG_PTR kStop = 1;

    KernelHandle port_;
    KernelHandle thread_;
    CRITICAL_SECTION lock_{};
    std::vector<Process> processes_;
};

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
    watch_ = std::make_unique<Watch>(job_.get());
    if (!watch_->watching()) {
        error_ = ::GetLastError();
        return;
    }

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
    // The watch hears of a process a little after the job counts it: the list is read once it
    // holds every process the job has counted so far.
    // Where the watch never hears of them all, every process but the launcher counts.
    const DWORD total = accounting().TotalProcesses;
    if (total == 0 || !watch_) return 0;
    if (!waitUntil([&] { return watch_->reported() >= total; })) return total - 1;
    return watch_->programsBut(processId_);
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
