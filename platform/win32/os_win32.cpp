// Win32 side of the OS interface: with entry_win32.cpp and handles.h, the only place that
// includes <windows.h>. Each verb is the system call of the same purpose, with nothing added
// except where a comment says why. Names stay UTF-8 inside the program; every call here is
// the wide-character one, and names cross over through wide.h alone.
#include "platform/win32/os_win32.h"

#include "platform/command_line.h"
#include "platform/forms.h"
#include "platform/text.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide.h"

#include <shellapi.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

namespace vantrelle {

// What the window procedures need to know to coordinate the application window and the main
// window. The Win32Os owns it; every window of ours carries a pointer to it.
struct Win32Os::Windows {
    HINSTANCE instance = nullptr;
    HWND application = nullptr;  // the hidden window that carries the taskbar button
    HWND mainForm = nullptr;     // the form the class library made the main window
    std::vector<std::wstring> formClasses;  // the form window classes registered so far
    // The list boxes' fonts by face name and height, each made on first use.
    std::map<std::pair<std::wstring, long>, FontHandle> fonts;
};

namespace {

using Windows = Win32Os::Windows;

constexpr const wchar_t* kApplicationClass = L"TApplication";
// The icon group of the resource script; the first group is also the file's icon.
constexpr const wchar_t* kIconName = L"MAINICON";
constexpr const wchar_t* kListBoxClass = L"LISTBOX";
// A class no system has: test builds ask for it to see a window creation fail.
constexpr const wchar_t* kMissingClass = L"VantrelleMissingClass";

HWND toHwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }
WindowHandle toHandle(HWND window) { return reinterpret_cast<WindowHandle>(window); }

bool isSystemCommand(WPARAM wParam, WPARAM command) {
    // The low four bits of a system command are the system's own.
    return (wParam & 0xFFF0) == command;
}

// The Windows record of the window, stored at its creation from the creation parameter.
Windows* windowsOf(HWND window, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<Windows*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

// Window procedures run inside the system's frames: nothing in them throws.
LRESULT CALLBACK applicationWindowProc(HWND window, UINT message, WPARAM wParam,
                                       LPARAM lParam) noexcept {
    Windows* windows = windowsOf(window, message, lParam);
    if (windows == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_CLOSE:
        // "Close" on the taskbar button closes the main window, which ends the program.
        if (windows->mainForm != nullptr) {
            ::SendMessageW(windows->mainForm, WM_CLOSE, 0, 0);
        } else {
            ::PostQuitMessage(0);
        }
        return 0;
    case WM_SYSCOMMAND:
        // The main window is out of sight while the application is minimized (it was never
        // shown when the program started minimized, or it went with the application): it
        // comes back with the application.
        if (isSystemCommand(wParam, SC_RESTORE) && windows->mainForm != nullptr) {
            const LRESULT result = ::DefWindowProcW(window, message, wParam, lParam);
            if (::IsWindowVisible(windows->mainForm) == FALSE) {
                ::ShowWindow(windows->mainForm, SW_SHOWNORMAL);
            }
            return result;
        }
        break;
    case WM_NCDESTROY:
        windows->application = nullptr;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK formWindowProc(HWND window, UINT message, WPARAM wParam,
                                LPARAM lParam) noexcept {
    Windows* windows = windowsOf(window, message, lParam);
    if (windows == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_CLOSE:
        // The window outlives the message loop: the class library destroys it when the
        // application goes, so closing only hides it and, for the main window, ends the loop.
        if (window == windows->mainForm) ::PostQuitMessage(0);
        ::ShowWindow(window, SW_HIDE);
        return 0;
    case WM_SYSCOMMAND:
        // An owned window would minimize on its own, onto the desktop. The main window
        // minimizes the application instead and goes out of sight itself (not every system
        // hides owned windows with their owner); restoring the application brings it back.
        if (isSystemCommand(wParam, SC_MINIMIZE) && window == windows->mainForm &&
            windows->application != nullptr) {
            ::ShowWindow(window, SW_HIDE);
            ::ShowWindow(windows->application, SW_MINIMIZE);
            return 0;
        }
        break;
    case WM_NCDESTROY:
        if (window == windows->mainForm) windows->mainForm = nullptr;
        break;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

void registerWindowClass(HINSTANCE instance, const wchar_t* name, WNDPROC procedure,
                         HBRUSH background) {
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconW(instance, kIconName);
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = name;
    // A failure shows when the window is created: that returns no window, and the system's
    // error says why.
    ::RegisterClassW(&windowClass);
}

}  // namespace

Win32Os::Win32Os(int showCommand, const Win32TestFaults& faults)
    : showCommand_(showCommand), faults_(faults), windows_(std::make_unique<Windows>()) {
    windows_->instance = ::GetModuleHandleW(nullptr);
    registerWindowClass(windows_->instance, kApplicationClass, applicationWindowProc, nullptr);
}

Win32Os::~Win32Os() {
    // The window procedures point at windows_: no window of ours may outlive it. Destroying
    // the application window destroys the forms it owns.
    if (windows_->mainForm != nullptr) ::DestroyWindow(windows_->mainForm);
    if (windows_->application != nullptr) ::DestroyWindow(windows_->application);
}

// --- process -----------------------------------------------------------------------------

std::string Win32Os::moduleFileName() {
    // A buffer that is too small is filled with a truncated path, and the call returns the
    // buffer's size: grow until the path fits with room to spare.
    std::wstring path(MAX_PATH + 1, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // Without its own path the program cannot name its folder, and every path it builds
        // would be relative to wherever it happens to be: the job must not run.
        if (length == 0) throw PlatformError(systemErrorText());
        if (length < path.size()) {
            path.resize(length);
            return toUtf8(path);
        }
        path.resize(path.size() * 2);
    }
}

// The separators and the quote of the command-line rules are ASCII, and no byte of a UTF-8
// sequence is ASCII: splitting the converted text splits the wide text at the same places.
std::vector<std::string> Win32Os::arguments() {
    return splitCommandLine(toUtf8(::GetCommandLineW()));
}

int Win32Os::startupShowCommand() { return showCommand_; }

std::uint32_t Win32Os::timeOfDayMilliseconds() {
    SYSTEMTIME now{};
    ::GetSystemTime(&now);
    return ((std::uint32_t{now.wHour} * 60 + now.wMinute) * 60 + now.wSecond) * 1000 +
           now.wMilliseconds;
}

std::string Win32Os::loadResource(std::string_view name) {
    // Resources stay mapped with the program's image: there is nothing to release.
    HRSRC info = ::FindResourceW(nullptr, toWide(name).c_str(), RT_RCDATA);
    if (info == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(nullptr, info);
    if (loaded == nullptr) return {};
    const void* data = ::LockResource(loaded);
    if (data == nullptr) return {};
    return std::string(static_cast<const char*>(data), ::SizeofResource(nullptr, info));
}

// --- files -------------------------------------------------------------------------------

bool Win32Os::setCurrentDirectory(const std::string& path) {
    return ::SetCurrentDirectoryW(toWide(path).c_str()) != FALSE;
}

std::string Win32Os::currentDirectory() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data());
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return toUtf8(path);
        }
        path.resize(length);  // too small: length is the size needed, terminator included
    }
}

void Win32Os::findFiles(const std::string& pattern, const FoundEntryVisitor& visit) {
    WIN32_FIND_DATAW data{};
    FindHandle find(::FindFirstFileW(toWide(pattern).c_str(), &data));
    if (!find) return;
    do {
        const std::string name = toUtf8(static_cast<const wchar_t*>(data.cFileName));
        visit({name, static_cast<std::uint32_t>(data.dwFileAttributes)});
    } while (::FindNextFileW(find.get(), &data) != FALSE);
}

namespace {

// Clears a file's read-only attribute; nothing when it has none or is missing. The hidden
// attribute goes with it: the files made writable here never hold a hidden one of their own
// (the copy refuses a hidden splash, and a hidden bitmap is never listed), but Wine reports a
// name with a leading dot, the pending file's, as hidden, and would keep that bit for good in
// the file it then sets, to follow it onto the splash.
void makeWritable(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return;
    }
    DWORD writable =
        attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    if (writable == 0) writable = FILE_ATTRIBUTE_NORMAL;  // "no attributes" spelled right
    ::SetFileAttributesW(path.c_str(), writable);
}

// Whether the system's copy onto this file would be allowed: it is missing, or neither
// read-only, hidden nor system, nor closed to this process's writing. The copy's documentation
// refuses an existing hidden or read-only destination (ERROR_ACCESS_DENIED), and CreateFile's
// refuses CREATE_ALWAYS, which is how the copy opens its destination, on an existing hidden or
// system file. Wine's copy refuses none of them, and lets root write anything: only this check
// keeps the rule there. The file is opened for writing and closed at once, sharing everything,
// so a reader of the splash does not count against it.
bool mayBeReplaced(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return true;  // the copy makes it
    constexpr DWORD kRefused = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM;
    if ((attributes & kRefused) != 0) return false;
    const FileHandle probe(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(probe);
}

// What the copy into the splash needs to know of an open file.
struct FileFacts {
    DWORD attributes = 0;
    DWORD names = 0;  // how many names (hard links) it has
    std::uint64_t size = 0;
};

std::optional<FileFacts> factsOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info) == FALSE) return std::nullopt;
    FileFacts facts;
    facts.attributes = info.dwFileAttributes;
    facts.names = info.nNumberOfLinks;
    facts.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return facts;
}

bool seek(HANDLE file, std::uint64_t offset) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != FALSE;
}

bool cutAt(HANDLE file, std::uint64_t size) { return seek(file, size) && ::SetEndOfFile(file); }

bool writeAll(HANDLE file, const char* data, DWORD size) {
    while (size > 0) {
        DWORD written = 0;
        if (::WriteFile(file, data, size, &written, nullptr) == FALSE || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Copies count bytes from the current position of one file to that of the other; false when
// a read, a write or the bytes fall short.
bool copyBytes(HANDLE from, HANDLE to, std::uint64_t count, std::vector<char>& buffer) {
    while (count > 0) {
        const auto wanted = static_cast<DWORD>(std::min<std::uint64_t>(count, buffer.size()));
        DWORD got = 0;
        if (::ReadFile(from, buffer.data(), wanted, &got, nullptr) == FALSE || got == 0) {
            return false;
        }
        if (!writeAll(to, buffer.data(), got)) return false;
        count -= got;
    }
    return true;
}

constexpr std::size_t kCopyBlock = std::size_t{256} * 1024;

// The bitmap written straight into the destination, which keeps its owner, mode and access as
// they are. That gives up the whole-or-nothing replace, and is only done where it is safe
// otherwise:
//   - the destination is neither read-only, hidden nor system, nor a reparse point (a link:
//     written through, it would change another file), and has one name only: a file with more
//     names (a hard link) would change under its other names too, wherever they are;
//   - the bitmap fits in the free space plus the destination's size (GetDiskFreeSpaceExW, the
//     space this process may use): the caller has removed any pending file first, so that its
//     room is free again. The part beyond the destination's end is written first, the only
//     part that takes new room on an ordinary file system: should the disk fill up all the
//     same, that part is cut off again and the destination is as it was. A run killed while it
//     writes, or a file system that allocates anew on every write, can still leave it partly
//     written.
// The destination is held shared for reading only, so that no other program, another run
// included, writes into it meanwhile.
bool copyInPlace(const std::wstring& source, const std::wstring& destination,
                 const std::wstring& folder) {
    const FileHandle from(::CreateFileW(source.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    const FileHandle to(::CreateFileW(destination.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                      nullptr));
    if (!from || !to) return false;
    const std::optional<FileFacts> bitmap = factsOf(from.get());
    const std::optional<FileFacts> splash = factsOf(to.get());
    if (!bitmap || !splash) return false;
    constexpr DWORD kRefused = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_REPARSE_POINT;
    if ((splash->attributes & kRefused) != 0 || splash->names != 1) return false;
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) == FALSE) {
        return false;
    }
    const std::uint64_t size = bitmap->size;
    const std::uint64_t oldSize = splash->size;
    if (size > available.QuadPart + oldSize) return false;

    std::vector<char> buffer(kCopyBlock);
    if (size > oldSize) {
        if (!seek(from.get(), oldSize) || !seek(to.get(), oldSize) ||
            !copyBytes(from.get(), to.get(), size - oldSize, buffer)) {
            cutAt(to.get(), oldSize);
            return false;
        }
    }
    if (!seek(from.get(), 0) || !seek(to.get(), 0) ||
        !copyBytes(from.get(), to.get(), std::min(size, oldSize), buffer)) {
        return false;
    }
    return size >= oldSize || cutAt(to.get(), size);
}

}  // namespace

bool Win32Os::copyFile(const std::string& source, const std::string& destination) {
    // Every path in its literal form: the listed file is read under its own name, however
    // the system would otherwise resolve it (a device's name, trailing dots or blanks).
    const std::wstring from = toWide(literalWindowsPath(source));
    const std::wstring target = toWide(literalWindowsPath(destination));
    if (!mayBeReplaced(target)) return false;

    // The system's copy truncates its destination before it writes: copied onto the splash,
    // a kill or a full disk would leave a partial or empty splash. The copy goes to a pending
    // file beside it instead, which one move then puts in the splash's place, so a run ends
    // with the old splash or the whole new one. The pending file has a fixed name: a killed
    // run leaves at most that one file, and the next run copies over it.
    const std::string folder = folderPart(destination, folderDelimiters());
    const std::wstring targetFolder = toWide(literalWindowsPath(folder));
    const std::wstring pending =
        toWide(literalWindowsPath(folder + "." + destination.substr(folder.size()) + ".new"));
    // A leftover pending file carries the attributes of the bitmap it was copied from.
    makeWritable(pending);
    if (::CopyFileW(from.c_str(), pending.c_str(), FALSE) != FALSE) {
        makeWritable(pending);
        if (::MoveFileExW(pending.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE) {
            return true;
        }
        // The move is refused on some systems and file systems where the copy is allowed (a
        // game under "Program Files" whose files are virtualized, say; under Wine any program
        // holding the splash): then the copy goes into the splash. The pending file goes
        // first, so that its room is free for that copy.
        ::DeleteFileW(pending.c_str());
        return copyInPlace(from, target, targetFolder);
    }
    const DWORD error = ::GetLastError();
    ::DeleteFileW(pending.c_str());
    // A folder that takes no new file may still let the splash be written: copied into,
    // giving up the whole-or-nothing replace, the only way to copy at all. Any other failure
    // (a full disk, a source that cannot be read) leaves the old splash as it is.
    return error == ERROR_ACCESS_DENIED && copyInPlace(from, target, targetFolder);
}

// --- shell -------------------------------------------------------------------------------

bool Win32Os::shellOpen(WindowHandle owner, const std::string& file,
                        const std::string& directory) {
    HINSTANCE result = ::ShellExecuteW(toHwnd(owner), L"open", toWide(file).c_str(), nullptr,
                                       toWide(directory).c_str(), SW_SHOWNORMAL);
    // The result is an instance handle only in name: above 32 means success, else an error.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

// --- windows -----------------------------------------------------------------------------

WindowHandle Win32Os::createApplicationWindow() {
    // A captioned popup of no size: never seen itself, but as an unowned top-level window it
    // carries the taskbar button (with the title as its text) and owns the forms.
    HWND window = ::CreateWindowExW(
        0, faults_.applicationClassMissing ? kMissingClass : kApplicationClass, L"",
        WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0,
        nullptr, nullptr, windows_->instance, windows_.get());
    windows_->application = window;
    return toHandle(window);
}

void Win32Os::setWindowCaption(WindowHandle window, std::string_view caption) {
    ::SetWindowTextW(toHwnd(window), toWide(caption).c_str());
}

WindowHandle Win32Os::createFormWindow(WindowHandle owner, const FormWindowRequest& form) {
    // Each form class gets a window class of its name, registered when its first window is
    // made. A system colour index plus one stands for that colour's brush.
    const std::wstring className = toWide(form.className);
    std::vector<std::wstring>& registered = windows_->formClasses;
    if (!faults_.formClassMissing &&
        std::find(registered.begin(), registered.end(), className) == registered.end()) {
        registerWindowClass(windows_->instance, className.c_str(), formWindowProc,
                            reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)));
        registered.push_back(className);
    }
    const Bounds& bounds = form.bounds;
    HWND window = ::CreateWindowExW(0, className.c_str(), toWide(form.caption).c_str(),
                                    WS_OVERLAPPEDWINDOW, bounds.left, bounds.top, bounds.width,
                                    bounds.height, toHwnd(owner), nullptr, windows_->instance,
                                    windows_.get());
    if (window != nullptr && form.isMainWindow) windows_->mainForm = window;
    return toHandle(window);
}

WindowHandle Win32Os::createListBox(WindowHandle parent, const Bounds& bounds, int itemHeight,
                                    const FontRequest& font) {
    // A Unicode list box: it holds the names as they are and sorts them with the system's
    // own comparison of wide text.
    HWND window = ::CreateWindowExW(
        WS_EX_CLIENTEDGE, faults_.listBoxClassMissing ? kMissingClass : kListBoxClass, L"",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_HASSTRINGS |
            LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
        bounds.left, bounds.top, bounds.width, bounds.height, toHwnd(parent), nullptr,
        windows_->instance, nullptr);
    if (window == nullptr) return 0;
    FontHandle& handle = windows_->fonts[{toWide(font.name), font.height}];
    if (!handle) {
        handle.reset(::CreateFontW(static_cast<int>(font.height), 0, 0, 0, FW_NORMAL, FALSE,
                                   FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                   CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                   DEFAULT_PITCH | FF_DONTCARE, toWide(font.name).c_str()));
    }
    if (handle) ::SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(handle.get()), FALSE);
    // After the font, which sets the item height to its own.
    ::SendMessageW(window, LB_SETITEMHEIGHT, 0, static_cast<LPARAM>(itemHeight));
    return toHandle(window);
}

bool Win32Os::listBoxAdd(WindowHandle listBox, std::string_view line) {
    HWND list = toHwnd(listBox);
    if (faults_.listBoxCapacity != 0) {
        const LRESULT count = ::SendMessageW(list, LB_GETCOUNT, 0, 0);
        if (count >= 0 && static_cast<std::size_t>(count) >= faults_.listBoxCapacity) {
            return false;
        }
    }
    const std::wstring text = toWide(line);
    const LRESULT added =
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return added != LB_ERR && added != LB_ERRSPACE;
}

void Win32Os::listBoxBeginUpdate(WindowHandle listBox, std::size_t lines,
                                 std::size_t textBytes) {
    HWND list = toHwnd(listBox);
    // Drawing on, the box sets its scroll bar on every line added.
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    // The box's storage otherwise grows a few items at a time, each growth copying all it
    // holds. A UTF-8 byte count bounds the UTF-16 units of the same text; each line also
    // takes its terminator.
    ::SendMessageW(list, LB_INITSTORAGE, static_cast<WPARAM>(lines),
                   static_cast<LPARAM>((textBytes + lines) * sizeof(wchar_t)));
}

void Win32Os::listBoxEndUpdate(WindowHandle listBox) {
    HWND list = toHwnd(listBox);
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list, nullptr, TRUE);
}

void Win32Os::listBoxClear(WindowHandle listBox) {
    ::SendMessageW(toHwnd(listBox), LB_RESETCONTENT, 0, 0);
}

int Win32Os::listBoxCount(WindowHandle listBox) {
    const LRESULT count = ::SendMessageW(toHwnd(listBox), LB_GETCOUNT, 0, 0);
    return count < 0 ? 0 : static_cast<int>(count);
}

std::string Win32Os::listBoxLine(WindowHandle listBox, int index) {
    if (index < 0) return {};
    HWND list = toHwnd(listBox);
    const auto row = static_cast<WPARAM>(index);
    const LRESULT length = ::SendMessageW(list, LB_GETTEXTLEN, row, 0);
    if (length < 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied =
        ::SendMessageW(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(text.data()));
    if (copied < 0) return {};
    text.resize(static_cast<std::size_t>(copied));
    return toUtf8(text);
}

void Win32Os::showWindow(WindowHandle window, int showCommand) {
    HWND target = toHwnd(window);
    HWND application = windows_->application;
    // A form on screen needs its application's taskbar button: the application window comes
    // out too, still of no size, and without taking the activation from the form.
    if (showCommand != SW_HIDE && application != nullptr && target != application &&
        ::GetWindow(target, GW_OWNER) == application &&
        (::IsWindowVisible(application) == FALSE || ::IsIconic(application) != FALSE)) {
        ::ShowWindow(application, SW_SHOWNOACTIVATE);
    }
    ::ShowWindow(target, showCommand);
}

void Win32Os::destroyWindow(WindowHandle window) { ::DestroyWindow(toHwnd(window)); }

std::string Win32Os::systemErrorText() {
    const DWORD error = ::GetLastError();
    wchar_t buffer[1024] = {};
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, error, 0, buffer,
                                    static_cast<DWORD>(std::size(buffer)), nullptr);
    // The system's messages end with a line break, which the error box does not want.
    while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n' ||
                          buffer[length - 1] == L' ')) {
        --length;
    }
    if (length == 0) return "System error " + std::to_string(error);
    return toUtf8(std::wstring_view(static_cast<const wchar_t*>(buffer), length));
}

void Win32Os::messageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                         unsigned flags) {
    ::MessageBoxW(toHwnd(owner), toWide(text).c_str(), toWide(caption).c_str(), flags);
}

void Win32Os::postQuit(int exitCode) { ::PostQuitMessage(exitCode); }

void Win32Os::runMessageLoop() {
    MSG message{};
    // GetMessageW returns 0 for the quit message and -1 on an error; both end the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

}  // namespace vantrelle
