// Win32 side of the OS interface: the only place, with entry_win32.cpp, that includes
// <windows.h>. Each verb is the system call of the same purpose, with nothing added except
// where a comment says why.
#include "platform/win32/os_win32.h"

#include "platform/command_line.h"
#include "platform/unique_handle.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

namespace vantrelle {

// What the window procedures need to know to coordinate the application window and the main
// window. The Win32Os owns it; every window of ours carries a pointer to it.
struct Win32Os::Windows {
    HINSTANCE instance = nullptr;
    HWND application = nullptr;  // the hidden window that carries the taskbar button
    HWND mainForm = nullptr;     // the first form created, as the class library counts it
    struct FontTraits {
        using Handle = HFONT;
        static HFONT invalid() { return nullptr; }
        static void close(HFONT font) { ::DeleteObject(font); }
    };
    UniqueHandle<FontTraits> font;  // the list boxes' font, made on first use
};

namespace {

using Windows = Win32Os::Windows;

struct FindTraits {
    using Handle = HANDLE;
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static void close(HANDLE find) { ::FindClose(find); }
};
using FindHandle = UniqueHandle<FindTraits>;

constexpr const char* kApplicationClass = "TApplication";
// The program has one form class; its windows carry its name.
constexpr const char* kFormClass = "TForm1";
// The icon group of the resource script; the first group is also the file's icon.
constexpr const char* kIconName = "MAINICON";
// The class library's default font, which is the one the stored layout asks for too.
constexpr const char* kFontName = "MS Sans Serif";
constexpr int kFontHeight = -11;

HWND toHwnd(WindowHandle window) { return reinterpret_cast<HWND>(window); }
WindowHandle toHandle(HWND window) { return reinterpret_cast<WindowHandle>(window); }

bool isSystemCommand(WPARAM wParam, WPARAM command) {
    // The low four bits of a system command are the system's own.
    return (wParam & 0xFFF0) == command;
}

// The Windows record of the window, stored at its creation from the creation parameter.
Windows* windowsOf(HWND window, UINT message, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
        ::SetWindowLongPtrA(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    return reinterpret_cast<Windows*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
}

// Window procedures run inside the system's frames: nothing in them throws.
LRESULT CALLBACK applicationWindowProc(HWND window, UINT message, WPARAM wParam,
                                       LPARAM lParam) noexcept {
    Windows* windows = windowsOf(window, message, lParam);
    if (windows == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_CLOSE:
        // "Close" on the taskbar button closes the main window, which ends the program.
        if (windows->mainForm != nullptr) {
            ::SendMessageA(windows->mainForm, WM_CLOSE, 0, 0);
        } else {
            ::PostQuitMessage(0);
        }
        return 0;
    case WM_SYSCOMMAND:
        // The main window is out of sight while the application is minimized (it was never
        // shown when the program started minimized, or it went with the application): it
        // comes back with the application.
        if (isSystemCommand(wParam, SC_RESTORE) && windows->mainForm != nullptr) {
            const LRESULT result = ::DefWindowProcA(window, message, wParam, lParam);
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
    return ::DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK formWindowProc(HWND window, UINT message, WPARAM wParam,
                                LPARAM lParam) noexcept {
    Windows* windows = windowsOf(window, message, lParam);
    if (windows == nullptr) return ::DefWindowProcA(window, message, wParam, lParam);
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
    return ::DefWindowProcA(window, message, wParam, lParam);
}

void registerWindowClass(HINSTANCE instance, const char* name, WNDPROC procedure,
                         HBRUSH background) {
    WNDCLASSA windowClass{};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = ::LoadIconA(instance, kIconName);
    windowClass.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = name;
    // A failure shows when the window is created: that returns no window.
    ::RegisterClassA(&windowClass);
}

}  // namespace

Win32Os::Win32Os(int showCommand, std::size_t listBoxCapacity)
    : showCommand_(showCommand), listBoxCapacity_(listBoxCapacity),
      windows_(std::make_unique<Windows>()) {
    windows_->instance = ::GetModuleHandleA(nullptr);
    registerWindowClass(windows_->instance, kApplicationClass, applicationWindowProc, nullptr);
    // A system colour index plus one stands for that colour's brush.
    registerWindowClass(windows_->instance, kFormClass, formWindowProc,
                        reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1)));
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
    std::string path(MAX_PATH + 1, '\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::vector<std::string> Win32Os::arguments() { return splitCommandLine(::GetCommandLineA()); }

int Win32Os::startupShowCommand() { return showCommand_; }

std::uint32_t Win32Os::timeOfDayMilliseconds() {
    SYSTEMTIME now{};
    ::GetSystemTime(&now);
    return ((std::uint32_t{now.wHour} * 60 + now.wMinute) * 60 + now.wSecond) * 1000 +
           now.wMilliseconds;
}

std::string Win32Os::loadResource(std::string_view name) {
    // Resources stay mapped with the program's image: there is nothing to release.
    const std::string resourceName(name);
    HRSRC info = ::FindResourceA(nullptr, resourceName.c_str(), RT_RCDATA);
    if (info == nullptr) return {};
    HGLOBAL loaded = ::LoadResource(nullptr, info);
    if (loaded == nullptr) return {};
    const void* data = ::LockResource(loaded);
    if (data == nullptr) return {};
    return std::string(static_cast<const char*>(data), ::SizeofResource(nullptr, info));
}

// --- files -------------------------------------------------------------------------------

bool Win32Os::setCurrentDirectory(const std::string& path) {
    return ::SetCurrentDirectoryA(path.c_str()) != FALSE;
}

std::string Win32Os::currentDirectory() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD length =
            ::GetCurrentDirectoryA(static_cast<DWORD>(path.size()), path.data());
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(length);  // too small: length is the size needed, terminator included
    }
}

std::vector<FoundEntry> Win32Os::findFiles(const std::string& pattern) {
    std::vector<FoundEntry> found;
    WIN32_FIND_DATAA data{};
    FindHandle find(::FindFirstFileA(pattern.c_str(), &data));
    if (!find) return found;
    do {
        found.push_back({data.cFileName, static_cast<std::uint32_t>(data.dwFileAttributes)});
    } while (::FindNextFileA(find.get(), &data) != FALSE);
    return found;
}

bool Win32Os::copyFile(const std::string& source, const std::string& destination) {
    if (::CopyFileA(source.c_str(), destination.c_str(), FALSE) == FALSE) return false;
    // The copy takes the source's attributes, read-only included. A read-only bitmap in the
    // splash folder would leave the splash read-only, every later copy over it would be
    // refused, and the rotation would stop for good without a word. The destination is ours
    // to replace, so it stays writable.
    const DWORD attributes = ::GetFileAttributesA(destination.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        DWORD writable = attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
        if (writable == 0) writable = FILE_ATTRIBUTE_NORMAL;  // "no attributes" spelled right
        ::SetFileAttributesA(destination.c_str(), writable);
    }
    return true;
}

// --- shell -------------------------------------------------------------------------------

bool Win32Os::shellOpen(WindowHandle owner, const std::string& file,
                        const std::string& directory) {
    HINSTANCE result = ::ShellExecuteA(toHwnd(owner), "open", file.c_str(), nullptr,
                                       directory.c_str(), SW_SHOWNORMAL);
    // The result is an instance handle only in name: above 32 means success, else an error.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

// --- windows -----------------------------------------------------------------------------

WindowHandle Win32Os::createApplicationWindow() {
    // A captioned popup of no size: never seen itself, but as an unowned top-level window it
    // carries the taskbar button (with the title as its text) and owns the forms.
    HWND window = ::CreateWindowExA(
        0, kApplicationClass, "",
        WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0,
        nullptr, nullptr, windows_->instance, windows_.get());
    windows_->application = window;
    return toHandle(window);
}

void Win32Os::setWindowCaption(WindowHandle window, std::string_view caption) {
    ::SetWindowTextA(toHwnd(window), std::string(caption).c_str());
}

WindowHandle Win32Os::createFormWindow(WindowHandle owner, std::string_view caption,
                                       const Bounds& bounds) {
    HWND window = ::CreateWindowExA(0, kFormClass, std::string(caption).c_str(),
                                    WS_OVERLAPPEDWINDOW, bounds.left, bounds.top, bounds.width,
                                    bounds.height, toHwnd(owner), nullptr, windows_->instance,
                                    windows_.get());
    if (window != nullptr && windows_->mainForm == nullptr) windows_->mainForm = window;
    return toHandle(window);
}

WindowHandle Win32Os::createListBox(WindowHandle parent, const Bounds& bounds, int itemHeight) {
    HWND window = ::CreateWindowExA(
        WS_EX_CLIENTEDGE, "LISTBOX", "",
        WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | LBS_SORT | LBS_HASSTRINGS |
            LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
        bounds.left, bounds.top, bounds.width, bounds.height, toHwnd(parent), nullptr,
        windows_->instance, nullptr);
    if (window == nullptr) return 0;
    if (!windows_->font) {
        windows_->font.reset(::CreateFontA(kFontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                                           DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                           DEFAULT_PITCH | FF_DONTCARE, kFontName));
    }
    if (windows_->font) {
        ::SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(windows_->font.get()), FALSE);
    }
    // After the font, which sets the item height to its own.
    ::SendMessageA(window, LB_SETITEMHEIGHT, 0, static_cast<LPARAM>(itemHeight));
    return toHandle(window);
}

bool Win32Os::listBoxAdd(WindowHandle listBox, std::string_view line) {
    HWND list = toHwnd(listBox);
    if (listBoxCapacity_ != 0) {
        const LRESULT count = ::SendMessageA(list, LB_GETCOUNT, 0, 0);
        if (count >= 0 && static_cast<std::size_t>(count) >= listBoxCapacity_) return false;
    }
    const std::string text(line);
    const LRESULT added =
        ::SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return added != LB_ERR && added != LB_ERRSPACE;
}

void Win32Os::listBoxClear(WindowHandle listBox) {
    ::SendMessageA(toHwnd(listBox), LB_RESETCONTENT, 0, 0);
}

int Win32Os::listBoxCount(WindowHandle listBox) {
    const LRESULT count = ::SendMessageA(toHwnd(listBox), LB_GETCOUNT, 0, 0);
    return count < 0 ? 0 : static_cast<int>(count);
}

std::string Win32Os::listBoxLine(WindowHandle listBox, int index) {
    if (index < 0) return {};
    HWND list = toHwnd(listBox);
    const auto row = static_cast<WPARAM>(index);
    const LRESULT length = ::SendMessageA(list, LB_GETTEXTLEN, row, 0);
    if (length < 0) return {};
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    const LRESULT copied =
        ::SendMessageA(list, LB_GETTEXT, row, reinterpret_cast<LPARAM>(text.data()));
    if (copied < 0) return {};
    text.resize(static_cast<std::size_t>(copied));
    return text;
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

void Win32Os::messageBox(WindowHandle owner, std::string_view text, std::string_view caption,
                         unsigned flags) {
    ::MessageBoxA(toHwnd(owner), std::string(text).c_str(), std::string(caption).c_str(), flags);
}

void Win32Os::postQuit(int exitCode) { ::PostQuitMessage(exitCode); }

void Win32Os::runMessageLoop() {
    MSG message{};
    // GetMessageA returns 0 for the quit message and -1 on an error; both end the loop.
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
}

}  // namespace vantrelle
