// Win32 side of the OS interface: with entry_win32.cpp and handles.h, the only place that
// includes <windows.h>. Each verb is the system call of the same purpose, with nothing added
// except where a comment says why. Names stay UTF-8 inside the program; every call here is
// the wide-character one, and names cross over through wide.h alone.
#include "platform/win32/os_win32.h"

#include "platform/win32/handles.h"
#include "platform/win32/wide.h"
#include "runtime/command_line.h"
#include "runtime/text.h"

#include <aclapi.h>
#include <shellapi.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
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

// --- the splash copy ---------------------------------------------------------------------
//
// The system's copy truncates its destination before it writes, so a kill or a full disk would
// leave a partial or empty splash; and under Wine it writes into whatever a Unix link at its
// destination points to. The copy here is the program's own, made of the rules below.
//
// The pending file. The bitmap is written into a pending file beside the splash, which one
// rename then puts in the splash's place: a run ends with the old splash or the whole new one.
// The pending file is always a new file that this run created itself (CREATE_NEW, which refuses
// any existing name, a dangling link included) under a name nobody can make ready in advance:
// ".dlgsplash.bmp.<16 random hex digits>.new", from the system's random generator. Everything
// afterwards goes through the handle it was created with, which shares nothing: the bitmap is
// written through it, and it is renamed and deleted through it, never by name. Under Wine a
// Unix process can take the name away and put a link there while the file is open (share modes
// bind Windows programs only), and Wine's calls by name (DeleteFileW, MoveFileExW) then act on
// the file the link points to, wherever it is: a file outside the game folder would be written,
// moved or deleted. Through a handle that names the pending file (checked once it is created,
// see copyFile), Wine renames whatever entry holds the pending name, a link itself and never
// what it points to, and deletes only the file this run created (checked under Wine 8). The
// file is marked for deletion while it is being written, so a run killed then leaves nothing
// behind; only a kill in the moment between the unmarking and the rename leaves it. A later run
// never removes such a leftover, since by then it could be anything: it stays until someone
// deletes it, which is safe.
//
// What is left as it is. A splash the system's copy would refuse is not replaced: read-only,
// hidden or system (the copy's documentation: ERROR_ACCESS_DENIED for an existing hidden or
// read-only destination; CreateFile's: CREATE_ALWAYS fails so on an existing hidden or system
// file, and that is how the copy opens its destination), or one this process may not open for
// writing. Wine's copy refuses none of the attributes (root may write anything there), so only
// this check keeps the rule under Wine. Only a file on a disk is read or written, never a pipe
// or a device (a Unix FIFO, or a link to /dev/zero, looks like a file under Wine), so that
// nothing can block the copy or make an empty splash of it. A splash that is a link stays too:
// written through, it would change another file, wherever that is; replaced, the link its owner
// made would go. On Windows a link is a reparse point. Under Wine a Unix link looks like the
// file it points to to every Win32 call, but a handle opened through it knows the path of that
// file, not the splash's own (SplashPlace::isTheSplash).
//
// Access. The new splash keeps the access of the old one: no account may read it that could not
// read both the old splash and the bitmap, and its owner stays. The pending file gets the
// access a new file in Uires gets (on Windows inherited from the folder, with this process as
// its owner; under Wine a Unix mode from the Wine server's umask, 0644 most often). So it only
// takes the splash's place when its owner is the old splash's and it lets exactly the same
// trustees read as the old one, none the bitmap keeps out. Two other ways were measured under
// Wine 8 and fail there: a pending file created with a security descriptor made from the old
// splash's gets rights for the owner and the group alike (0750 from a 0600 splash at umask 022,
// 0700 at umask 077), and ReplaceFileW, documented to keep the replaced file's DACL, leaves the
// replacement's own mode (a 0600 splash became 0644), besides taking the pending file by its
// name. Under Wine a Windows program sees a Unix file's owner and "others" (Everyone) in its
// DACL, never the group: 0600 and 0640 read the same. This comparison therefore misses a
// pending file that differs from the old splash in its group bits alone (a 0600 splash replaced
// at umask 027 becomes 0640): that is the one widening this check cannot see.
//
// The copy into the splash. Where Uires takes no new file, the rename is refused (under Wine
// any other program holding the splash refuses it; on Windows one that did not share delete),
// or the pending file would change the splash's access, the bitmap is written into the splash
// itself, which keeps its owner, mode and access as they are. That gives up the
// whole-or-nothing replace, and is only done when it is safe otherwise:
//   - the pending file is gone first, so that its room is free again;
//   - the splash is the file checked before (the same file number), still the splash itself (no
//     link) and neither read-only, hidden nor system, and has one name only: a file with more
//     names (a hard link) would change under its other names too, wherever they are;
//   - its readers may all read the bitmap;
//   - the bitmap fits in the free space plus the old splash's size (GetDiskFreeSpaceExW, the
//     space this process may use). The part beyond the old splash's end is written first, the
//     only part that takes new room on an ordinary file system: should the disk fill up all the
//     same, that part is cut off again and the old splash is as it was. A run killed while it
//     writes, or a file system that allocates anew on every write, can still leave a partly
//     written splash.
// Otherwise the old splash stays as it is. A run that writes into the splash holds it shared
// for reading only, so two runs at once never write into it together.

// The calls that name, rename and delete an open file through its handle. Windows Vista has
// GetFileInformationByHandleEx and SetFileInformationByHandle; on Windows XP the native calls
// they are made of, NtQueryInformationFile and NtSetInformationFile, do the same. All are looked
// up when the program runs, so that it starts on every system. (The rename by name, MoveFileExW,
// cannot stand in for them: it opens the file again for deletion, which the pending file's
// handle does not share.)
class HandleCalls {
public:
    explicit HandleCalls(bool vistaCallsMissing) {
        if (!vistaCallsMissing) {
            if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
                getByHandle_ = reinterpret_cast<GetByHandle>(reinterpret_cast<void*>(
                    ::GetProcAddress(kernel, "GetFileInformationByHandleEx")));
                setByHandle_ = reinterpret_cast<SetByHandle>(reinterpret_cast<void*>(
                    ::GetProcAddress(kernel, "SetFileInformationByHandle")));
            }
        }
        if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
            getNative_ = reinterpret_cast<GetNative>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationFile")));
            setNative_ = reinterpret_cast<SetNative>(
                reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtSetInformationFile")));
        }
    }

    // The path of the file the handle stands for, from the root of its volume ("\\x\\y"),
    // as the system knows it; nothing when it does not tell.
    std::optional<std::wstring> pathOf(HANDLE file) const {
        std::vector<unsigned char> buffer(offsetof(FILE_NAME_INFO, FileName) +
                                          (MAX_PATH + 1) * sizeof(wchar_t));
        for (;;) {
            const auto size = static_cast<DWORD>(buffer.size());
            bool got = false;
            bool tooSmall = false;
            if (getByHandle_ != nullptr) {
                got = getByHandle_(file, FileNameInfo, buffer.data(), size) != FALSE;
                tooSmall = !got && ::GetLastError() == ERROR_MORE_DATA;
            } else if (getNative_ != nullptr) {
                IO_STATUS_BLOCK status{};
                const NTSTATUS result =
                    getNative_(file, &status, buffer.data(), size, FileNameInformation);
                got = result >= 0;
                tooSmall = result == kBufferOverflow;
            }
            if (tooSmall && buffer.size() < kLongestName) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (!got) return std::nullopt;
            const auto* info = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
            return std::wstring(static_cast<const wchar_t*>(info->FileName),
                                info->FileNameLength / sizeof(wchar_t));
        }
    }

    // Gives the file the name target (a literal \\?\ path), replacing what is there.
    bool rename(HANDLE file, const std::wstring& target) const {
        // The native call takes the NT form of the path; SetFileInformationByHandle converts
        // the documented absolute path itself.
        std::wstring name = target;
        if (setByHandle_ == nullptr) {
            if (name.rfind(L"\\\\?\\", 0) != 0) return false;
            name[1] = L'?';  // "\\?\C:\x" is "\??\C:\x"
        }
        const std::size_t nameBytes = name.size() * sizeof(wchar_t);
        std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes +
                                          sizeof(wchar_t));
        // ReplaceIfExists is a BOOLEAN that newer headers share with a later Flags word: set
        // as the byte it is. RootDirectory stays null, for a full path.
        buffer[offsetof(FILE_RENAME_INFO, ReplaceIfExists)] = TRUE;
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        info->FileNameLength = static_cast<DWORD>(nameBytes);
        std::copy(name.begin(), name.end(), static_cast<wchar_t*>(info->FileName));
        return set(file, FileRenameInfo, FileRenameInformation, info, buffer.size());
    }

    // Marks the file to be deleted when its last handle closes, or takes the mark back.
    bool markForDeletion(HANDLE file, bool deleteIt) const {
        FILE_DISPOSITION_INFO info{};
        info.DeleteFile = deleteIt ? TRUE : FALSE;
        return set(file, FileDispositionInfo, FileDispositionInformation, &info, sizeof info);
    }

private:
    using GetByHandle = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    using SetByHandle = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    using GetNative = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                        FILE_INFORMATION_CLASS);
    using SetNative = GetNative;

    static constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005L);
    static constexpr std::size_t kLongestName = 1U << 17;  // a path of 32767 characters fits

    // FILE_NAME_INFO, FILE_RENAME_INFO and FILE_DISPOSITION_INFO have the layout of the native
    // calls' FILE_NAME_INFORMATION, FILE_RENAME_INFORMATION and FILE_DISPOSITION_INFORMATION.
    bool set(HANDLE file, FILE_INFO_BY_HANDLE_CLASS vistaClass, FILE_INFORMATION_CLASS nativeClass,
             void* info, std::size_t size) const {
        if (setByHandle_ != nullptr) {
            return setByHandle_(file, vistaClass, info, static_cast<DWORD>(size)) != FALSE;
        }
        if (setNative_ == nullptr) return false;
        IO_STATUS_BLOCK status{};
        return setNative_(file, &status, info, static_cast<ULONG>(size), nativeClass) >= 0;
    }

    GetByHandle getByHandle_ = nullptr;
    SetByHandle setByHandle_ = nullptr;
    GetNative getNative_ = nullptr;
    SetNative setNative_ = nullptr;
};

// What the program needs to know of an open file.
struct FileFacts {
    // A file on a disk, not a pipe or a character device (GetFileType), which Wine shows as
    // files: a Unix FIFO, or a link to /dev/zero, named like a bitmap or the splash.
    bool onDisk = false;
    DWORD attributes = 0;
    DWORD volume = 0;
    std::uint64_t number = 0;  // the file's number on its volume
    DWORD names = 0;           // how many names (hard links) it has
    std::uint64_t size = 0;
};

std::optional<FileFacts> factsOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info) == FALSE) return std::nullopt;
    FileFacts facts;
    facts.onDisk = ::GetFileType(file) == FILE_TYPE_DISK;
    facts.attributes = info.dwFileAttributes;
    facts.volume = info.dwVolumeSerialNumber;
    facts.number = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    facts.names = info.nNumberOfLinks;
    facts.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return facts;
}

// A splash the system's copy would refuse, or that is no plain file (see above).
bool keptAsItIs(const FileFacts& splash) {
    constexpr DWORD kRefused = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY |
                               FILE_ATTRIBUTE_REPARSE_POINT;
    return !splash.onDisk || (splash.attributes & kRefused) != 0;
}

// Who may read an open file, as its security descriptor shows: its owner and its DACL.
class FileAccess {
public:
    // Nothing when the system does not tell (the handle needs READ_CONTROL).
    static std::optional<FileAccess> of(HANDLE file) {
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (::GetSecurityInfo(file, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        FileAccess access;
        access.descriptor_.reset(descriptor);
        access.owner_ = owner;
        access.dacl_ = dacl;
        if (owner == nullptr) return std::nullopt;
        return access;
    }

    bool sameOwnerAs(const FileAccess& other) const {
        return ::EqualSid(owner_, other.owner_) != FALSE;
    }

    // Whether every trustee that may read this file may read the other as well. Where the
    // other file's DACL denies anything, or holds an entry of a kind not read here, it cannot
    // tell whom that keeps out, and the answer is no, unless the two DACLs are the same.
    bool readersWithin(const FileAccess& other) const {
        if (other.dacl_ == nullptr) return true;  // no DACL: everyone may do everything
        if (dacl_ == nullptr) return false;
        if (sameDacl(other) && sameOwnerAs(other)) return true;
        const std::vector<const ACE_HEADER*> bounds = other.entries();
        if (!std::all_of(bounds.begin(), bounds.end(), [](const ACE_HEADER* entry) {
                return entry->AceType == ACCESS_ALLOWED_ACE_TYPE;
            })) {
            return false;
        }
        // The owner may always give itself the right to read.
        if (!other.letsRead(owner_)) return false;
        const std::vector<const ACE_HEADER*> mine = entries();
        return std::all_of(mine.begin(), mine.end(), [&other](const ACE_HEADER* entry) {
            // A denial takes away only.
            if (entry->AceType == ACCESS_DENIED_ACE_TYPE) return true;
            if (entry->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
            const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(entry);
            return (allowed->Mask & kReadingRights) == 0 || other.letsRead(sidOf(allowed));
        });
    }

    bool sameReadersAs(const FileAccess& other) const {
        return readersWithin(other) && other.readersWithin(*this);
    }

private:
    // Reading the data, or changing the access or the owner, with which a trustee may give
    // itself the right to read.
    static constexpr ACCESS_MASK kReadingRights =
        FILE_READ_DATA | GENERIC_READ | GENERIC_ALL | WRITE_DAC | WRITE_OWNER;

    static PSID sidOf(const ACCESS_ALLOWED_ACE* entry) {
        return const_cast<DWORD*>(&entry->SidStart);
    }

    // The entries that apply to the file itself (not those it only hands on to children).
    std::vector<const ACE_HEADER*> entries() const {
        std::vector<const ACE_HEADER*> found;
        for (DWORD i = 0; i < dacl_->AceCount; ++i) {
            void* entry = nullptr;
            if (::GetAce(dacl_, i, &entry) == FALSE) continue;
            const auto* header = static_cast<const ACE_HEADER*>(entry);
            if ((header->AceFlags & INHERIT_ONLY_ACE) == 0) found.push_back(header);
        }
        return found;
    }

    // Whether this file lets the trustee read it, itself or as one of everyone.
    bool letsRead(PSID trustee) const {
        if (dacl_ == nullptr || ::EqualSid(owner_, trustee) != FALSE) return true;
        SID everyone = {SID_REVISION, 1, SECURITY_WORLD_SID_AUTHORITY, {SECURITY_WORLD_RID}};
        for (const ACE_HEADER* entry : entries()) {
            if (entry->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
            const auto* allowed = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(entry);
            if ((allowed->Mask & kReadingRights) == 0) continue;
            PSID sid = sidOf(allowed);
            if (::EqualSid(sid, trustee) != FALSE || ::EqualSid(sid, &everyone) != FALSE) {
                return true;
            }
        }
        return false;
    }

    bool sameDacl(const FileAccess& other) const {
        if (dacl_ == nullptr || other.dacl_ == nullptr) return dacl_ == other.dacl_;
        const auto* mine = reinterpret_cast<const unsigned char*>(dacl_);
        const auto* theirs = reinterpret_cast<const unsigned char*>(other.dacl_);
        return dacl_->AclSize == other.dacl_->AclSize &&
               std::equal(mine, mine + dacl_->AclSize, theirs);
    }

    LocalMemory descriptor_;  // owns what owner_ and dacl_ point into
    PSID owner_ = nullptr;
    PACL dacl_ = nullptr;
};

// An open file with the facts and the access read from it.
struct CheckedFile {
    FileHandle handle;
    FileFacts facts;
    std::optional<FileAccess> access;
};

// Opens a file and reads what the copy needs to know of it; the handle is empty when the file
// cannot be opened so, with the system's error left for the caller.
CheckedFile openChecked(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
    CheckedFile file;
    file.handle.reset(::CreateFileW(path.c_str(), access | READ_CONTROL | FILE_READ_ATTRIBUTES,
                                    share, nullptr, OPEN_EXISTING, flags, nullptr));
    if (!file.handle) return file;
    const std::optional<FileFacts> facts = factsOf(file.handle.get());
    if (!facts) {
        file.handle.reset();
        ::SetLastError(ERROR_ACCESS_DENIED);
        return file;
    }
    file.facts = *facts;
    file.access = FileAccess::of(file.handle.get());
    return file;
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

// The name of a new pending file for the destination, in its folder; nothing when the
// system's random generator fails. The generator is RtlGenRandom, which advapi32 exports as
// SystemFunction036 (Windows XP and later); its documentation says to load it at run time (it
// is one of the system's known DLLs, never searched for).
std::optional<std::string> pendingName(const std::string& destination, std::string_view folder) {
    using GenerateRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
    const LibraryHandle advapi(::LoadLibraryW(L"advapi32.dll"));
    const auto generate = !advapi
                              ? nullptr
                              : reinterpret_cast<GenerateRandom>(reinterpret_cast<void*>(
                                    ::GetProcAddress(advapi.get(), "SystemFunction036")));
    unsigned char random[8] = {};
    if (generate == nullptr || generate(random, sizeof random) == FALSE) return std::nullopt;
    std::string name = std::string(folder) + "." + destination.substr(folder.size()) + ".";
    constexpr const char* kDigits = "0123456789abcdef";
    for (const unsigned char byte : random) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0x0F];
    }
    return name + ".new";
}

std::wstring_view lastComponent(std::wstring_view path) {
    const std::size_t separator = path.find_last_of(L'\\');
    return separator == std::wstring_view::npos ? path : path.substr(separator + 1);
}

bool equalIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) {
    const auto lower = [](wchar_t c) { return c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&](wchar_t x, wchar_t y) { return lower(x) == lower(y); });
}

// Where the splash is, and how to tell it from a link at its name.
struct SplashPlace {
    const HandleCalls& calls;
    std::wstring path;        // literal
    std::wstring folder;      // literal, with its separator
    std::wstring folderPath;  // the folder as the system knows it (HandleCalls::pathOf)
    std::wstring name;        // the splash's name in the folder

    // Whether an open file is the folder's entry of the splash's name itself. Under Wine a
    // Unix link at the name looks like the file it points to, but a handle opened through it
    // knows that file's own path (Wine resolves it when it opens the file), which is not the
    // splash's: the link, wherever it points, is not written through and not replaced. On
    // Windows such a link is a reparse point (keptAsItIs). A link put at the name, or taken
    // away, in the very instant the Wine server opens the file could still deceive this;
    // nothing a Windows program sees closes that moment.
    bool isTheSplash(HANDLE file) const {
        const std::optional<std::wstring> opened = calls.pathOf(file);
        if (!opened) return false;
        const std::wstring_view full = *opened;
        const std::wstring_view leaf = lastComponent(full);
        return full.size() == folderPath.size() + 1 + leaf.size() &&
               full.substr(0, folderPath.size()) == folderPath &&
               full[folderPath.size()] == L'\\' && equalIgnoringAsciiCase(leaf, name);
    }
};

// The bitmap written into the splash itself, under the conditions above. The source's
// position is anywhere; checked holds what was found of the splash before.
bool copyInPlace(const CheckedFile& source, const SplashPlace& place, const FileFacts& checked) {
    // Shared for reading only: no other program, another run included, writes into it
    // meanwhile.
    const CheckedFile splash = openChecked(place.path, GENERIC_WRITE, FILE_SHARE_READ,
                                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!splash.handle) return false;
    const FileFacts& facts = splash.facts;
    if (facts.volume != checked.volume || facts.number != checked.number) return false;
    if (keptAsItIs(facts) || facts.names != 1 || !place.isTheSplash(splash.handle.get())) {
        return false;
    }
    if (!splash.access || !source.access || !splash.access->readersWithin(*source.access)) {
        return false;
    }
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExW(place.folder.c_str(), &available, nullptr, nullptr) == FALSE) {
        return false;
    }
    const std::uint64_t size = source.facts.size;
    const std::uint64_t oldSize = facts.size;
    if (size > available.QuadPart + oldSize) return false;

    std::vector<char> buffer(kCopyBlock);
    HANDLE from = source.handle.get();
    HANDLE to = splash.handle.get();
    if (size > oldSize) {
        if (!seek(from, oldSize) || !seek(to, oldSize) ||
            !copyBytes(from, to, size - oldSize, buffer)) {
            cutAt(to, oldSize);
            return false;
        }
    }
    if (!seek(from, 0) || !seek(to, 0) || !copyBytes(from, to, std::min(size, oldSize), buffer)) {
        return false;
    }
    return size >= oldSize || cutAt(to, size);
}

}  // namespace

bool Win32Os::copyFile(const std::string& source, const std::string& destination) {
    const HandleCalls calls(faults_.fileInformationByHandleMissing);
    // Every path in its literal form: the listed file is read under its own name, however
    // the system would otherwise resolve it (a device's name, trailing dots or blanks).
    const std::string folder = folderPart(destination, folderDelimiters());
    SplashPlace place{calls, toWide(literalWindowsPath(destination)),
                      toWide(literalWindowsPath(folder)), {},
                      toWide(destination.substr(folder.size()))};
    {
        const FileHandle uires(::CreateFileW(
            place.folder.c_str(), FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        const std::optional<std::wstring> folderPath =
            uires ? calls.pathOf(uires.get()) : std::nullopt;
        if (!folderPath) return false;
        place.folderPath = *folderPath;
    }

    // The bitmap is read shared for reading only, so that nobody changes it meanwhile.
    CheckedFile bitmap = openChecked(toWide(literalWindowsPath(source)), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_DELETE,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (!bitmap.handle || !bitmap.facts.onDisk || !bitmap.access) return false;

    // The old splash, opened for writing as the system's copy would open it, sharing
    // everything so that a reader of the splash does not count against it. It is closed again
    // before the rename, which a holder would refuse under Wine.
    std::optional<CheckedFile> old;
    {
        CheckedFile splash = openChecked(place.path, GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
        if (splash.handle) {
            if (keptAsItIs(splash.facts) || !place.isTheSplash(splash.handle.get()) ||
                !splash.access) {
                return false;
            }
            splash.handle.reset();
            old = std::move(splash);
        } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
            return false;  // one this process may not write
        }
    }
    const auto intoTheSplash = [&] { return old && copyInPlace(bitmap, place, old->facts); };

    const std::optional<std::string> pendingPath = pendingName(destination, folder);
    if (!pendingPath) return false;
    FileHandle pending(::CreateFileW(toWide(literalWindowsPath(*pendingPath)).c_str(),
                                     GENERIC_WRITE | READ_CONTROL | DELETE, 0, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pending) {
        // A folder that takes no new file may still let the splash be written. Any other
        // failure (a full disk) leaves the old splash as it is.
        return ::GetLastError() == ERROR_ACCESS_DENIED && intoTheSplash();
    }
    // The Wine server knows an open file by the Unix path it resolves right after creating
    // it, and renames that path. A link put at the name in that instant (seen under Wine 8,
    // one run in twenty, with a Unix process waiting for the name to appear) makes it the
    // path of what the link points to, and the rename would move that file into Uires. Such a
    // handle names another file: it is closed untouched (Wine deletes through a handle only
    // the file it opened), and the old splash stays.
    const std::optional<std::wstring> pendingOpened = calls.pathOf(pending.get());
    if (!pendingOpened ||
        lastComponent(*pendingOpened) != toWide(pendingPath->substr(folder.size()))) {
        return false;
    }
    // Gone with its handle, however the run ends, until it is unmarked to be renamed.
    calls.markForDeletion(pending.get(), true);
    // Deleted through the handle: the mark, or closing it after setting the mark.
    const auto discard = [&] {
        calls.markForDeletion(pending.get(), true);
        pending.reset();
    };

    const std::optional<FileAccess> access = FileAccess::of(pending.get());
    const bool keepsTheAccess =
        access && access->readersWithin(*bitmap.access) &&
        (!old || (access->sameOwnerAs(*old->access) && access->sameReadersAs(*old->access)));
    if (!keepsTheAccess) {
        discard();
        return intoTheSplash();
    }

    std::vector<char> buffer(kCopyBlock);
    if (!copyBytes(bitmap.handle.get(), pending.get(), bitmap.facts.size, buffer)) {
        discard();
        return false;
    }
    if (!calls.markForDeletion(pending.get(), false)) {
        discard();
        return false;
    }
    if (calls.rename(pending.get(), place.path)) return true;
    // Refused: by a program holding the splash, on some systems and file systems where the
    // copy is allowed (a game under "Program Files" whose files are virtualized, say).
    discard();
    return intoTheSplash();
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
