// Helpers for the end-to-end tests; see e2e_support.h.
#include "tests/e2e/e2e_support.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

namespace e2e {
namespace {

// Builds a folder with a copy of the launcher, runs that copy inside a job object, and observes it
// from outside through its exit code, the job's process counts, the files it leaves and its
// windows. A GameFolder comes first, since it puts the program in place; a LauncherRun then starts
// it, and its process id leads to its windows. Paths travel as UTF-8 and are widened at each file
// call. Failed setup steps are recorded as test failures, while queries answer with an empty or
// negative result. Handles sit in owning wrappers, so early returns release them.
struct FindTraits {
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Handle handle) { ::FindClose(handle); }
};
using FindHandle = vantrelle::UniqueHandle<FindTraits>;

// CreateFileW reports failure with INVALID_HANDLE_VALUE and not with null, so the empty value must
// be that one for the "if (!file)" checks to work.
struct FileTraits {
    using Handle = HANDLE;
    static Handle invalid() { return INVALID_HANDLE_VALUE; }
    static void close(Handle handle) { ::CloseHandle(handle); }
};
using FileHandle = vantrelle::UniqueHandle<FileTraits>;

// For contexts from CreateCompatibleDC, which end with DeleteDC. A context from GetDC has to go
// back through ReleaseDC instead, which is why ScreenDc is a class of its own.
struct MemoryDcTraits {
    using Handle = HDC;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle) { ::DeleteDC(handle); }
};
using MemoryDc = vantrelle::UniqueHandle<MemoryDcTraits>;

struct GdiObjectTraits {
    using Handle = HGDIOBJ;
    static Handle invalid() { return nullptr; }
    static void close(Handle handle) { ::DeleteObject(handle); }
};
using GdiObject = vantrelle::UniqueHandle<GdiObjectTraits>;

// The whole screen's device context, given back when done.
class ScreenDc {
public:
    ScreenDc() : dc_(::GetDC(nullptr)) {}
    ~ScreenDc() {
        if (dc_ != nullptr) ::ReleaseDC(nullptr, dc_);
    }
    ScreenDc(const ScreenDc&) = delete;
    ScreenDc& operator=(const ScreenDc&) = delete;
    HDC get() const { return dc_; }

private:
    HDC dc_;
};

// A selection into a device context, undone when done.
class Selection {
public:
    // Keeps the object that was selected before. GDI does not properly delete a bitmap that is
    // still selected, so a Selection has to end before the bitmap's own handle does.
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(::SelectObject(dc, object)) {}
    ~Selection() { ::SelectObject(dc_, previous_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

std::string environmentOr(const char* name, const char* fallback) {
    // A variable that is set but empty counts as unset. Both sources pass through windowsPath, so
    // either may be a Unix path.
    const char* value = std::getenv(name);
    return windowsPath(value != nullptr && *value != '\0' ? value : fallback);
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    // The first call only measures: the length is passed explicitly, so the size counts no
    // terminator and the string is allocated to exactly that many bytes.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          size, nullptr, nullptr);
    return result;
}

std::string lastErrorText(const char* what, const std::string& path) {
    // Taken before the text is built, because later calls may replace the thread's last error.
    const DWORD error = ::GetLastError();
    std::ostringstream text;
    text << what << " failed for " << path << " (error " << error << ")";
    return text.str();
}

// Draws pixels into a 32-bit top-down bitmap of the given size and returns them (low 24 bits
// are the colour).
template <class Paint>
std::vector<std::uint32_t> pixels(int width, int height, Paint paint) {
    // Locals are released in reverse order: the bitmap first, then the memory context, then the
    // screen's. Paint gets both contexts, so it can copy from the screen or ignore it.
    ScreenDc screen;
    MemoryDc memory(::CreateCompatibleDC(screen.get()));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory, so pixel (x, y) is at index y * width +
    // x. Rows of 32-bit pixels need no padding.
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    GdiObject bitmap(::CreateDIBSection(memory.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    // The empty vector is the only sign of failure; callers have to check for it before they use a
    // pixel.
    if (!memory || !bitmap || bits == nullptr) return {};
    {
        // The inner scope ends the selection, and GdiFlush completes any batched drawing, before
        // the bits are read directly from memory.
        Selection selected(memory.get(), bitmap.get());
        paint(memory.get(), screen.get());
        ::GdiFlush();
    }
    const auto* first = static_cast<const std::uint32_t*>(bits);
    // Copied out because the bits belong to the bitmap and vanish with it. The cast makes the
    // multiplication run in pointer-sized arithmetic.
    std::vector<std::uint32_t> result(first, first + static_cast<std::ptrdiff_t>(width) * height);
    // GDI leaves the top byte undefined in meaning for BI_RGB, and different drawing calls may
    // fill it differently; without the mask equal colours could compare as different.
    for (auto& pixel : result) pixel &= 0xFFFFFFU;
    return result;
}

// Xvfb runs no window manager, and Wine, taking a managed window down, waits two seconds for
// the manager to confirm it: every launcher run would take four seconds. For the whole run
// Wine manages the windows itself (the X11 driver's "Managed" setting, read by each new
// process); what the tests look at, the windows' state as the system keeps it, is the same.
// The prefix gets its old setting back at the end.
class UnmanagedWindows : public ::testing::Environment {
public:
    // Opens the key, creating it if needed, and keeps it open until TearDown. The old value has to
    // be read before "N" replaces it.
    void SetUp() override {
        if (::RegCreateKeyExA(HKEY_CURRENT_USER, kKey, 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                              nullptr) != ERROR_SUCCESS) {
            // A null key tells TearDown that nothing was changed; the tests then run with the
            // setting as it is.
            key_ = nullptr;
            return;
        }
        char value[16] = "";
        DWORD size = sizeof value;
        DWORD type = 0;
        if (::RegQueryValueExA(key_, kValue, nullptr, &type, reinterpret_cast<BYTE*>(value),
                               &size) == ERROR_SUCCESS &&
            type == REG_SZ) {
            // A registry string need not be stored with its terminator, so the length search stops
            // at the buffer's end.
            old_ = std::string(value, strnlen(value, sizeof value));
        }
        setValue("N");
    }

    void TearDown() override {
        if (key_ == nullptr) return;
        // No old value means there was none to put back, so the value is deleted rather than left
        // as "N".
        if (old_) {
            setValue(*old_);
        } else {
            ::RegDeleteValueA(key_, kValue);
        }
        ::RegCloseKey(key_);
        key_ = nullptr;
    }

private:
    static constexpr const char* kKey = "Software\\Wine\\X11 Driver";
    static constexpr const char* kValue = "Managed";

    // The size counts the terminating null, as REG_SZ data should: "N" is stored as 2 bytes.
    void setValue(const std::string& text) {
        ::RegSetValueExA(key_, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
    }

    HKEY key_ = nullptr;
    std::optional<std::string> old_;
};

// Only the registration matters, not the pointer. It happens during static initialisation, before
// the tests run, and GoogleTest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment* const kUnmanagedWindows =
    ::testing::AddGlobalTestEnvironment(new UnmanagedWindows);

}  // namespace

// --- the programs under test --------------------------------------------------------------

std::string windowsPath(const std::string& path) {
    // Wine maps drive Z: to the Unix root by default, so "/tmp/work" becomes "Z:\tmp\work". Paths
    // that don't start with a slash, the empty one included, come back unchanged.
    if (path.empty() || path[0] != '/') return path;
    std::string result = "Z:" + path;
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

std::string launcherProgram(Build build) {
    return build == Build::kNormal
               ? environmentOr("VANTRELLE_E2E_LAUNCHER", VANTRELLE_E2E_LAUNCHER)
               : environmentOr("VANTRELLE_E2E_CAPACITY2", VANTRELLE_E2E_CAPACITY2);
}

std::string stubProgram() { return environmentOr("VANTRELLE_E2E_STUB", VANTRELLE_E2E_STUB); }

std::string workRoot() { return environmentOr("VANTRELLE_E2E_WORK", VANTRELLE_E2E_WORK); }

// --- files ------------------------------------------------------------------------------------

std::wstring wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    // Malformed UTF-8 makes the call return 0 because of MB_ERR_INVALID_CHARS, so the result is
    // then an empty string rather than text with replacement characters.
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                          static_cast<int>(utf8.size()), result.data(), size);
    return result;
}

DWORD attributesOf(const std::string& path) { return ::GetFileAttributesW(wide(path).c_str()); }

bool exists(const std::string& path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool isDirectory(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    // The invalid value has every bit set, the directory bit too, so without the first test a
    // missing path would pass for a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void setAttributes(const std::string& path, DWORD attributes) {
    if (!::SetFileAttributesW(wide(path).c_str(), attributes)) {
        ADD_FAILURE() << lastErrorText("SetFileAttributesW", path);
    }
}

void makeFolder(const std::string& path) {
    // A folder that is already there is fine, but a plain file of that name is not. Only the last
    // level is created, so parents have to be made first.
    if (!::CreateDirectoryW(wide(path).c_str(), nullptr) && !isDirectory(path)) {
        ADD_FAILURE() << lastErrorText("CreateDirectoryW", path);
    }
}

void writeFile(const std::string& path, const std::string& bytes) {
    // CREATE_ALWAYS empties an existing file, and the share mode of 0 keeps others from opening it
    // until the handle closes on return.
    FileHandle file(::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        ADD_FAILURE() << lastErrorText("CreateFileW", path);
        return;
    }
    DWORD written = 0;
    if (!::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                     nullptr) ||
        written != bytes.size()) {
        ADD_FAILURE() << lastErrorText("WriteFile", path);
    }
}

std::optional<std::string> readFile(const std::string& path) {
    // Sharing everything lets another process write, rename or delete the file while it is read,
    // so polling for a record does not get in the way of its writer.
    FileHandle file(::CreateFileW(wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // A file that can't be opened gives no value; an empty file gives an empty string.
    // waitForRecord depends on the difference.
    if (!file) return std::nullopt;
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        bytes.append(buffer, got);
    }
    return bytes;
}

void copyProgram(const std::string& from, const std::string& to) {
    // FALSE lets the copy replace an existing file.
    if (!::CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE)) {
        ADD_FAILURE() << lastErrorText("CopyFileW", from + " -> " + to);
    }
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    FindHandle search(::FindFirstFileW(wide(folder + "\\*").c_str(), &found));
    // A missing folder gives an empty list, the same as an empty folder.
    if (!search) return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(narrow(name));
    } while (::FindNextFileW(search.get(), &found));
    // The search order depends on the file system, so sorting makes lists comparable between runs.
    std::sort(names.begin(), names.end());
    return names;
}

void removeTree(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    // A missing path is no error, so the function can clear up before a test as well as after it.
    // The attributes are then reset, since a read-only file would refuse deletion.
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    ::SetFileAttributesW(wide(path).c_str(),
                         FILE_ATTRIBUTE_NORMAL | (attributes & FILE_ATTRIBUTE_DIRECTORY));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // Children go first, because RemoveDirectoryW removes only empty folders. entriesOf leaves
        // out "." and "..", without which the recursion would never end.
        for (const std::string& name : entriesOf(path)) {
            std::string child = path;
            child += '\\';
            child += name;
            removeTree(child);
        }
        ::RemoveDirectoryW(wide(path).c_str());
    } else {
        ::DeleteFileW(wide(path).c_str());
    }
}

std::string bitmapBytes(const std::string& name) {
    // The bytes depend on the name alone, so contentOf can rebuild them and recognise a copy
    // without the source file.
    std::uint32_t state = 2166136261U;  // FNV-1a of the name seeds the filler
    for (const char c : name) state = (state ^ static_cast<unsigned char>(c)) * 16777619U;
    // The null ends the name for contentOf. The explicit length of 8 is needed because the literal
    // would otherwise stop at that null. Line ends and 0x1A are bytes that a copy in text mode
    // would change.
    std::string bytes = "BM" + name + std::string("\0\r\n\x1a\xff\r\r\n", 8);
    // The remainder is at most 8999, so lengths run from 20000 to 28999 bytes and usually differ
    // between names, which makes mixed-up files differ in size too.
    const std::size_t length = 20000 + state % 9000;
    while (bytes.size() < length) {
        // A linear congruential step; unsigned overflow wraps by definition, so the sequence is
        // the same everywhere. The top byte is used because the low bits of such a generator
        // repeat quickly.
        state = state * 1664525U + 1013904223U;
        bytes += static_cast<char>(state >> 24);
    }
    return bytes;
}

// Turns a file into a short label, so a failed comparison names the picture that was found instead
// of dumping its bytes.
std::string contentOf(const std::string& path) {
    const std::optional<std::string> bytes = readFile(path);
    if (!bytes) return "(no file)";
    if (*bytes == kOriginalSplash) return kOldSplash;
    const std::size_t end = bytes->find('\0');
    if (bytes->rfind("BM", 0) == 0 && end != std::string::npos) {
        // For "only.bmp" the null is at index 10: after the 2 bytes of "BM", end - 2 gives the 8
        // characters of the name. The whole file is then compared with the rebuilt bytes, so one
        // changed or missing byte makes it a damaged copy.
        std::string name = bytes->substr(2, end - 2);
        if (*bytes == bitmapBytes(name)) return name;
        return "(" + std::to_string(bytes->size()) + " bytes, a damaged copy of " + name + ")";
    }
    return "(" + std::to_string(bytes->size()) + " other bytes)";
}

// Tries it out instead of asking for the platform: it copies over a read-only file and reports
// whether that was refused. Both probe files are removed before and after, so a probe cut short
// earlier cannot disturb this one.
bool readOnlyFilesAreProtected() {
    const std::string source = workRoot() + "\\probe-source";
    const std::string destination = workRoot() + "\\probe-read-only";
    makeFolder(workRoot());
    removeTree(source);
    removeTree(destination);
    writeFile(source, "new");
    writeFile(destination, "old");
    setAttributes(destination, FILE_ATTRIBUTE_READONLY);
    const bool overwritten = ::CopyFileW(wide(source).c_str(), wide(destination).c_str(), FALSE);
    removeTree(source);
    removeTree(destination);
    return !overwritten;
}

// --- a game folder ---------------------------------------------------------------------------

std::string currentTestName() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    // There is no current test outside a running one, for instance during static initialisation,
    // so a fixed name stands in.
    std::string name = test == nullptr ? "outside-a-test"
                                       : std::string(test->test_suite_name()) + "." + test->name();
    for (char& c : name) {
        // Keeps the name usable as a folder: the slashes of a parameterised test would split the
        // path, so "All/Splash.Copies/0" becomes "All_Splash.Copies_0".
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.') c = '_';
    }
    return name;
}

// Each step needs the one before it: the work root, an emptied root_, the game folder in it, then
// the launcher's copy. The game folder is one level down so that sibling() can put folders beside
// it and still have them removed with root_.
GameFolder::GameFolder(const std::string& name, Build build) : root_(workRoot() + "\\" + name) {
    makeFolder(workRoot());
    removeTree(root_);  // left over from an earlier failed run
    makeFolder(root_);
    folder_ = root_ + "\\game\\";
    makeFolder(at(""));
    copyProgram(launcherProgram(build), launcher());
}

GameFolder::~GameFolder() {
    // A stub told to hold on stops when its hold file goes; the job of the run that started
    // it ends it anyway.
    ::DeleteFileW(wide(at("hold")).c_str());
    // HasFailure covers the current test, so a failed one keeps its folder until a run with the
    // same name clears it.
    if (::testing::Test::HasFailure()) {
        std::cout << "[ kept     ] " << root_ << " for a look at what went wrong\n";
        return;
    }
    removeTree(root_);
}

void GameFolder::addTarget(const std::string& relative) const {
    copyProgram(stubProgram(), at(relative));
}

void GameFolder::addBitmap(const std::string& relative) const {
    // Only the last part of the path seeds the content: "SplashScreens\only.bmp" is filled as
    // "only.bmp", the label contentOf returns for it wherever the file is copied.
    const std::size_t slash = relative.find_last_of('\\');
    writeFile(at(relative),
              bitmapBytes(slash == std::string::npos ? relative : relative.substr(slash + 1)));
}

void GameFolder::addStandardLayout() const {
    addTarget("FS9.exe");
    addTarget("FS2002.exe");
    // Made before its bitmap, since writeFile creates no missing folders.
    makeFolder(at("SplashScreens"));
    addBitmap("SplashScreens\\only.bmp");
    makeFolder(at("Uires"));
    writeFile(splash(), kOriginalSplash);
}

std::string GameFolder::sibling(const std::string& name) const {
    std::string path = root_ + "\\" + name;
    makeFolder(path);
    return path;
}

// --- starting the launcher -------------------------------------------------------------------

namespace {

// The job of a launcher run. Under Wine the first window of a session starts the desktop
// process: asking for the desktop first starts it here, outside the job, so the launcher
// cannot start it and have it counted among the processes it started.
HANDLE newLauncherJob() {
    static_cast<void>(::GetDesktopWindow());
    return ::CreateJobObjectA(nullptr, nullptr);
}

}  // namespace

// Leaves one of three states: no process and an error when the job or the process could not be
// made; a process and an error when it could not join the job; a process and error 0 when all went
// well. Callers check started() first, then error().
LauncherRun::LauncherRun(const std::string& program, const std::string& commandLine,
                         const LaunchOptions& options)
    : job_(newLauncherJob()) {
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
    // Without the flag Windows ignores wShowWindow, so a missing option differs from one that
    // holds 0, which is SW_HIDE.
    if (options.showCommand) {
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = *options.showCommand;
    }
    std::wstring line = wide(commandLine);  // CreateProcessW may write into it
    PROCESS_INFORMATION info{};
    // The program is named apart from the command line, so the line reaches the launcher
    // exactly as written, however odd its first argument.
    // Suspended until it is in the job, so that nothing it starts escapes the count.
    const std::wstring directory = wide(options.currentDirectory);
    if (!::CreateProcessW(wide(program).c_str(), line.data(), nullptr, nullptr, FALSE,
                          CREATE_SUSPENDED, nullptr,
                          directory.empty() ? nullptr : directory.c_str(), &startup, &info)) {
        error_ = ::GetLastError();
        return;
    }
    // From here process_ owns the process handle and the local owns the thread's, which is needed
    // only to resume it.
    process_.reset(info.hProcess);
    KernelHandle thread(info.hThread);
    processId_ = info.dwProcessId;
    if (!::AssignProcessToJobObject(job_.get(), info.hProcess)) error_ = ::GetLastError();
    ::ResumeThread(info.hThread);
}

LauncherRun::~LauncherRun() {
    // Ends the launcher itself and waits for it; processes it started end when the job's handle
    // closes with job_.
    if (process_ && !hasExited()) kill();
}

bool LauncherRun::hasExited() const {
    // A zero timeout asks without waiting: a process handle is signalled once the process has
    // ended.
    return ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0;
}

std::optional<DWORD> LauncherRun::waitForExit(std::string* unexpectedBox,
                                              std::chrono::milliseconds bound) {
    bool exited = false;
    // The wait settles for two reasons, an exit or a message box, so exited tells them apart
    // afterwards. The exit is checked first, so a launcher that has ended is not searched for
    // windows.
    const bool settled = waitUntil(
        [&] {
            if (hasExited()) return exited = true;
            if (unexpectedBox == nullptr) return false;
            for (HWND window : topLevelWindows(processId_)) {
                // "#32770" is the system's class for dialogs, message boxes included. Hidden ones
                // are skipped, as they are not on the screen.
                if (className(window) != "#32770" || !::IsWindowVisible(window)) continue;
                *unexpectedBox = windowText(window) + ":";
                // Joins the caption and the texts of the controls, as in "Caption: OK Message",
                // with the controls in the order they are enumerated.
                for (HWND child : childWindows(window)) *unexpectedBox += " " + windowText(child);
                return true;
            }
            return false;
        },
        bound);
    // A box and a timeout both end here without a value; a non-empty *unexpectedBox is what
    // distinguishes them.
    if (!settled || !exited) {
        kill();
        return std::nullopt;
    }
    // The process has ended, so this is its final code and not STILL_ACTIVE.
    DWORD code = 0;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
}

DWORD LauncherRun::processesStarted() const {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    ::QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                sizeof accounting, nullptr);
    // The total includes processes that have already ended. With the launcher and one target it is
    // 2, so the result is 1. The test for 0 stops the unsigned subtraction from wrapping to
    // 4294967295.
    return accounting.TotalProcesses == 0 ? 0 : accounting.TotalProcesses - 1;
}

DWORD LauncherRun::processesRunning() const {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    ::QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &accounting,
                                sizeof accounting, nullptr);
    // Counts the launcher too while it runs, unlike processesStarted().
    return accounting.ActiveProcesses;
}

// TerminateProcess only starts the ending, so the wait lets callers rely on the process being
// gone, within the bound.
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
    // Checked before the code, because a box also leaves the code without a value and would
    // otherwise be reported as a timeout.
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

// --- records -----------------------------------------------------------------------------------

std::optional<Record> readRecord(const std::string& path) {
    const std::optional<std::string> text = readFile(path);
    if (!text) return std::nullopt;
    Record record;
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first equals sign only, so the value may contain more: "key=a=b" gives
        // "key" and "a=b". Lines without one are skipped.
        const std::size_t equals = line.find('=');
        if (equals != std::string::npos) record[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return record;
}

std::optional<Record> waitForRecord(const std::string& path, std::chrono::milliseconds bound) {
    std::optional<Record> record;
    // The predicate stores what it reads, so the record returned is the very one that ended the
    // wait and the file is not read again.
    waitUntil([&] { return (record = readRecord(path)).has_value(); }, bound);
    return record;
}

bool staysAbsent(const std::string& path, std::chrono::milliseconds wait) {
    // Returns false as soon as the path exists; true takes the whole wait.
    return !waitUntil([&] { return exists(path); }, wait);
}

bool samePath(std::string a, std::string b) {
    // Both parameters are copies, so they can be normalised in place. The limit of 3 leaves the
    // backslash of a root such as "C:\", where it is part of the path.
    for (std::string* path : {&a, &b}) {
        while (path->size() > 3 && path->back() == '\\') path->pop_back();
        for (char& c : *path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return a == b;
}

// --- windows of another process --------------------------------------------------------------

std::string windowText(HWND window) {
    // Longer text is cut to 1023 characters, and a failed call leaves the empty string.
    char text[1024] = "";
    ::GetWindowTextA(window, text, sizeof text);
    return text;
}

std::string className(HWND window) {
    char name[256] = "";
    ::GetClassNameA(window, name, sizeof name);
    return name;
}

std::vector<HWND> topLevelWindows(DWORD processId) {
    // The callback captures nothing and gets this struct through its LPARAM. EnumWindows returns
    // only after the last callback, so a local is enough.
    struct Search {
        DWORD processId;
        std::vector<HWND> found;
    } search{processId, {}};
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(window, &owner);
            // Hidden windows are collected as well; callers that care about visibility have to
            // check it.
            if (owner == s.processId) s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND findTopLevel(DWORD processId, const std::string& cls, const std::string& title) {
    for (HWND window : topLevelWindows(processId)) {
        // Both have to match exactly, case included; the first match in enumeration order wins.
        if (className(window) == cls && windowText(window) == title) return window;
    }
    return nullptr;
}

std::vector<HWND> childWindows(HWND parent) {
    std::vector<HWND> found;
    ::EnumChildWindows(
        parent,
        [](HWND window, LPARAM data) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
            // TRUE keeps the enumeration going. It also descends into children of children, so the
            // list is not limited to direct ones.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// WM_NULL does nothing, so an answer shows only that the window's thread is handling messages. A
// hung or destroyed window gives false, after kHangBound at the latest.
bool roundTrip(HWND window) {
    DWORD_PTR answer = 0;
    return ::SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL,
                                 static_cast<UINT>(kHangBound.count()), &answer) != 0;
}

int iconDifference(HWND iconControl, LPCSTR systemIcon) {
    RECT client{};
    ::GetClientRect(iconControl, &client);
    // A client rectangle starts at (0, 0), so right and bottom are the width and height; a failed
    // call leaves zeros, which the check below turns into -1.
    const int width = client.right;
    const int height = client.bottom;
    POINT origin{0, 0};
    ::ClientToScreen(iconControl, &origin);
    // Only what is on the screen can be read from it.
    if (width <= 0 || height <= 0 || origin.x < 0 || origin.y < 0 ||
        origin.x + width > ::GetSystemMetrics(SM_CXSCREEN) ||
        origin.y + height > ::GetSystemMetrics(SM_CYSCREEN)) {
        return -1;
    }

    const std::vector<std::uint32_t> shown = pixels(width, height, [&](HDC memory, HDC screen) {
        ::BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY);
    });
    if (shown.empty()) return -1;
    // The icon's corners are transparent, so the first pixel is the control's background.
    const std::uint32_t background = shown.front();
    const std::vector<std::uint32_t> expected = pixels(width, height, [&](HDC memory, HDC) {
        // The pixel is 0xRRGGBB but a COLORREF is 0xBBGGRR, so the parts are taken out one by one:
        // 0xF0E0D0 becomes RGB(0xF0, 0xE0, 0xD0).
        GdiObject brush(::CreateSolidBrush(RGB(background >> 16, (background >> 8) & 0xFF,
                                               background & 0xFF)));
        const RECT all{0, 0, width, height};
        ::FillRect(memory, &all, static_cast<HBRUSH>(brush.get()));
        ::DrawIconEx(memory, 0, 0, ::LoadIconA(nullptr, systemIcon), 0, 0, 0, nullptr, DI_NORMAL);
    });
    // Sizes differ only when the second drawing failed and came back empty; the loop below relies
    // on equal lengths.
    if (expected.size() != shown.size()) return -1;
    int differences = 0;
    for (std::size_t i = 0; i < shown.size(); ++i) differences += shown[i] != expected[i] ? 1 : 0;
    return differences;
}

}  // namespace e2e
