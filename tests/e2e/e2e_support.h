// Helpers for the end-to-end tests of the Windows program: game folders on disk, starting the
// launcher with an exact command line, the stand-in target's records, and the windows of
// another process. Test code only; it talks to the real system (under Wine on this machine).
#pragma once

#include "platform/unique_handle.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// Bounds that only catch a hang: nothing here waits for a fixed time.
inline constexpr std::chrono::milliseconds kHangBound = 60s;
// How long a record that must not appear is given to appear. The job object count is the exact
// check of "nothing started"; this wait also covers a program started outside the job (say,
// handed to another process by the shell), which would show up only as its record.
inline constexpr std::chrono::milliseconds kAbsenceWait = 3s;

struct KernelTraits {
    using Handle = HANDLE;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle) { ::CloseHandle(handle); }
};
using KernelHandle = vantrelle::UniqueHandle<KernelTraits>;

// Polls every 20 ms until done() holds or the bound passes; true when it held.
template <class Condition>
bool waitUntil(Condition done, std::chrono::milliseconds bound = kHangBound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::Sleep(20);
    }
}

// --- the programs under test --------------------------------------------------------------

enum class Build { kNormal, kCapacity2 };

// A Linux path as Wine shows it ("/x/y" is "Z:\x\y"); a Windows path stays as it is.
std::string windowsPath(const std::string& path);

// Full Windows paths of the built programs and of the folder the tests work in. The build puts
// defaults in; the environment (VANTRELLE_E2E_LAUNCHER, VANTRELLE_E2E_CAPACITY2,
// VANTRELLE_E2E_STUB, VANTRELLE_E2E_WORK) overrides them for runs from copies.
std::string launcherProgram(Build build);
std::string stubProgram();
std::string workRoot();

// --- files (UTF-8 names, wide system calls so that any name works) -------------------------

std::wstring wide(const std::string& utf8);
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// The file's attributes, INVALID_FILE_ATTRIBUTES when it is missing.
DWORD attributesOf(const std::string& path);
void setAttributes(const std::string& path, DWORD attributes);
void makeFolder(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::optional<std::string> readFile(const std::string& path);
void copyProgram(const std::string& from, const std::string& to);
// Deletes a file or a folder with everything in it, clearing read-only bits on the way.
void removeTree(const std::string& path);

// Bytes that stand for a bitmap: distinct for every name and length, with bytes a text-mode
// copy would change (CR, LF, ^Z, NUL), and long enough that a short copy shows. They begin
// with "BM", the name and a NUL, so that a file's content can be named.
std::string bitmapBytes(const std::string& name);

inline constexpr const char* kOriginalSplash = "the splash the game shipped with\r\n";
inline constexpr const char* kOldSplash = "(the old splash)";

// What a file holds, short enough for a failure message: the name of the bitmap whose exact
// bytes it holds, kOldSplash for kOriginalSplash, or a description of anything else.
std::string contentOf(const std::string& path);

// Whether this user is refused when overwriting a read-only file (Wine lets root do it, so the
// tests of read-only files only mean something for an unprivileged user).
bool readOnlyFilesAreProtected();

// Names of the entries of a folder, sorted.
std::vector<std::string> entriesOf(const std::string& folder);

// --- a game folder -------------------------------------------------------------------------

// A name for the running test's folders: suite and test name, usable as a file name.
std::string currentTestName();

// A fresh folder of its own under the work root, holding a copy of the launcher and whatever a
// test puts in. Removed at the end, or kept for a look when the test failed.
class GameFolder {
public:
    explicit GameFolder(const std::string& name = currentTestName(), Build build = Build::kNormal);
    ~GameFolder();
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

    // The folder with its trailing backslash, as the launcher builds ProgramFolder.
    const std::string& folder() const { return folder_; }
    std::string at(const std::string& relative) const { return folder_ + relative; }
    std::string launcher() const { return at("Vantrelle.exe"); }

    // Copies the stand-in target under this name (relative to the folder).
    void addTarget(const std::string& relative) const;
    // Writes bitmapBytes(its name) under this path (relative to the folder).
    void addBitmap(const std::string& relative) const;
    // The usual layout: FS9.exe and FS2002.exe, SplashScreens\ with one bitmap, and
    // Uires\dlgsplash.bmp holding kOriginalSplash.
    void addStandardLayout() const;

    // Another folder beside the game folder (created), for a working directory or a PATH entry.
    std::string sibling(const std::string& name) const;

    std::string splash() const { return at("Uires\\dlgsplash.bmp"); }
    std::string record(const std::string& target) const { return at(target + ".record"); }

private:
    std::string root_;
    std::string folder_;
};

// --- starting the launcher -------------------------------------------------------------------

struct LaunchOptions {
    // Without a value no STARTF_USESHOWWINDOW, so the program gets the default show command.
    std::optional<WORD> showCommand;
    // Working directory of the new process; empty: the driver's own.
    std::string currentDirectory;
};

// The launcher started with CreateProcessW and an exact command line, inside a job object that
// counts every process it starts. The job kills whatever is left when the run goes away.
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
    // Processes the launcher started (all of the job's processes but the launcher itself).
    DWORD processesStarted() const;
    // Processes of the job still running.
    DWORD processesRunning() const;
    void kill();

private:
    KernelHandle job_;
    KernelHandle process_;
    DWORD processId_ = 0;
    DWORD error_ = 0;
};

// Waits for the launcher and expects what every normal run ends with: it started, showed no
// message box, and ended with exit code 0 within the bound.
::testing::AssertionResult exitsNormally(LauncherRun& run);

// --- records of the stand-in target ----------------------------------------------------------

using Record = std::map<std::string, std::string>;

std::optional<Record> readRecord(const std::string& path);
// The record once it appears; nothing after the bound.
std::optional<Record> waitForRecord(const std::string& path,
                                    std::chrono::milliseconds bound = kHangBound);
// True when the record is still missing after the wait (see kAbsenceWait).
bool staysAbsent(const std::string& path, std::chrono::milliseconds wait = kAbsenceWait);

// Case-blind path comparison that ignores a trailing backslash (the system's working
// directory comes back without one).
bool samePath(std::string a, std::string b);

// --- windows of another process --------------------------------------------------------------

std::string windowText(HWND window);
std::string className(HWND window);
std::vector<HWND> topLevelWindows(DWORD processId);
HWND findTopLevel(DWORD processId, const std::string& cls, const std::string& title);
std::vector<HWND> childWindows(HWND parent);
// Sends WM_NULL and waits for the answer: once it comes, the window's thread has taken its
// messages, so everything it did before that is visible.
bool roundTrip(HWND window);

// How many pixels of the icon control, as it is on the screen, differ from the system icon
// drawn the same way over the control's background. Only the screen can tell: the icon handle
// belongs to the other process and cannot be read from here. -1 when the control is not wholly
// on the screen.
int iconDifference(HWND iconControl, LPCSTR systemIcon);

}  // namespace e2e
