// Starting the launcher in the end-to-end tests: an exact command line, a job object that
// counts every process it starts, the wait for its end, and what a run that ends shows.
#pragma once

#include "tests/win32_program/e2e_game_folder.h"
#include "tests/win32_program/e2e_handles.h"
#include "tests/win32_program/e2e_wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace e2e {

// The launcher's title: its application window's and its message boxes'.
inline constexpr const char* kTitle = "Vantrelle v1.0";

// Text in double quotes, as a command line quotes the program's path.
inline std::string quoted(const std::string& text) { return "\"" + text + "\""; }

struct LaunchOptions {
    // Without a value no STARTF_USESHOWWINDOW, so the program gets the default show command.
    std::optional<WORD> showCommand;
    // Working directory of the new process; empty: the driver's own.
    std::string currentDirectory;
};

// The launcher started with CreateProcessW and an exact command line, inside a job object that
// counts every process it starts; the job's completion port names each of them, held from the
// moment the job reports it. The job kills whatever is left when the run goes away.
class LauncherRun {
public:
    LauncherRun(const std::string& program, const std::string& commandLine,
                const LaunchOptions& options = {});
    ~LauncherRun();
    LauncherRun(const LauncherRun&) = delete;
    LauncherRun& operator=(const LauncherRun&) = delete;

    bool started() const { return static_cast<bool>(process_); }
    DWORD error() const { return error_; }
    DWORD processId() const { return processId_; }
    HANDLE process() const { return process_.get(); }

    // Waits for the exit and returns the exit code; nothing after the bound (the launcher is
    // then killed). Stops early with the box's text in *unexpectedBox when the launcher shows
    // a message box instead, so that a wrong error box fails at once rather than at the bound.
    std::optional<DWORD> waitForExit(std::string* unexpectedBox = nullptr,
                                     std::chrono::milliseconds bound = kHangBound);
    bool hasExited() const;
    // The launcher's message box with that caption once it is on the screen; nullptr when the
    // launcher ended first or the bound passed.
    HWND waitForMessageBox(const std::string& caption) const;
    // Programs the launcher started: the job's processes but the launcher itself, and but any
    // that ended before its program was even loaded (see processesStarted in the source).
    DWORD processesStarted() const;
    // Processes of the job still running.
    DWORD processesRunning() const;
    void kill();

private:
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting() const;

    // The job's processes as its completion port reports them, each held from its start.
    struct Watch;

    KernelHandle job_;
    std::unique_ptr<Watch> watch_;
    KernelHandle process_;
    DWORD processId_ = 0;
    DWORD error_ = 0;
};

// Waits for the launcher and expects what every normal run ends with: it started, showed no
// message box, and ended with exit code 0 within the bound.
::testing::AssertionResult exitsNormally(LauncherRun& run);

// Runs the game folder's launcher on its quoted path, as a shortcut starts it, and expects the
// normal run that starts the first edition: exitsNormally, then the target's record (an old
// record goes first). A run that does not end normally is a fatal failure, which ends a test
// that calls this under ASSERT_NO_FATAL_FAILURE; a missing record is not. Where asked,
// *processesStarted tells how many processes the run started (LauncherRun::processesStarted).
void runAndExpectTheTarget(const GameFolder& game, DWORD* processesStarted = nullptr);

// Waits for the end of a run that was to start nothing, and expects that exit code, no process
// started, no record of the first edition, and the old splash as it was (the run stopped
// before the pick).
void expectTheEndHavingStartedNothing(LauncherRun& run, const GameFolder& game, DWORD exitCode);

}  // namespace e2e
