// Win32 side of the OS interface: with copy_win32.cpp (the splash copy), entry_win32.cpp and
// handles.h, the only place that includes <windows.h>. Each verb is the system call of the
// same purpose, with nothing added except where a comment says why. Names stay UTF-8 inside
// the program; every call here is the wide-character one, and names cross over through wide.h
// alone.
#include "platform/win32/os_win32.h"

#include "platform/win32/handles.h"
#include "platform/win32/wide.h"
#include "runtime/command_line.h"
#include "runtime/text.h"

#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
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
    std::string name;  // one buffer for every name, which the visit copies what it keeps of
    do {
        toUtf8(static_cast<const wchar_t*>(data.cFileName), name);
        visit({name, static_cast<std::uint32_t>(data.dwFileAttributes)});
    } while (::FindNextFileW(find.get(), &data) != FALSE);
}

// --- shell -------------------------------------------------------------------------------

namespace {

// Whether text expands to itself: Wine's shell expands the environment strings (a defined
// variable's %NAME%) in the file and the directory it is given, with or without
// SEE_MASK_DOENVSUBST, which Windows documents as the switch for that. Text that expands to
// itself names the same file on both systems, whatever either does; an expansion that fails
// counts as a change.
bool expandsToItself(const std::wstring& text) {
    const DWORD size = ::ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (size == 0) return false;
    std::wstring expanded(size, L'\0');
    const DWORD length = ::ExpandEnvironmentStringsW(text.c_str(), expanded.data(), size);
    if (length == 0 || length > size) return false;
    expanded.resize(length - 1);  // the length counts the terminator
    return expanded == text;
}

bool opened(HINSTANCE result) {
    // The result is an instance handle only in name: above 32 means success, else an error.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace

bool Win32Os::shellOpen(WindowHandle owner, const std::string& file,
                        const std::string& directory) {
    // The one call either way: "open", no parameters, the normal show command, and any report
    // the shell makes its own.
    const auto open = [owner](const wchar_t* name, const wchar_t* folder) {
        return opened(::ShellExecuteW(toHwnd(owner), L"open", name, nullptr, folder,
                                      SW_SHOWNORMAL));
    };
    const std::wstring wideFile = toWide(file);
    const std::wstring wideDirectory = toWide(directory);
    if (expandsToItself(wideFile) && expandsToItself(wideDirectory)) {
        return open(wideFile.c_str(), wideDirectory.c_str());
    }
    // The path would expand to another (a game folder named "%OS%" to one in "Windows_NT"),
    // where a program of the same name may wait. The file is then named from the directory,
    // ".\FS9.exe", which holds no environment string and no name the shell searches for, and
    // the shell gets no directory to expand: this process enters the directory itself, and the
    // program it starts inherits it. Where the file is not directly in the directory, or the
    // directory cannot be entered, nothing is started.
    const std::string folder = folderPart(file, folderDelimiters());
    if (folder != directory || folder.size() == file.size()) return false;
    const std::wstring fromTheDirectory = L".\\" + toWide(file.substr(folder.size()));
    if (!expandsToItself(fromTheDirectory)) return false;
    const std::string before = currentDirectory();
    if (!setCurrentDirectory(directory)) return false;
    const bool started = open(fromTheDirectory.c_str(), nullptr);
    // The caller's directory back, where it could be read: the program has started by now.
    if (!before.empty()) static_cast<void>(setCurrentDirectory(before));
    return started;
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
    // The box copies the line: one buffer serves every line added.
    toWide(line, lineBuffer_);
    const LRESULT added =
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lineBuffer_.c_str()));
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
