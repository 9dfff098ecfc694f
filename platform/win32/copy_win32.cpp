// Win32 side of the splash copy (Win32Os::copyFile): the system's steps the copy's one sequence
// (platform/splash_copy.h) stands over, each on a handle it is given. What is checked and in
// which order is the sequence's; what is done with what it finds is the decision's
// (platform/copy_decision.h). Here are only the mechanisms: opens beneath a folder's handle,
// the facts and the path a handle names, the pending file that goes with its handle, owners and
// DACLs compared, renames and deletions through a handle.
//
// Why the program copies for itself. The system's copy truncates its destination before it
// writes, so a kill or a full disk would leave a partial or empty splash; and under Wine it
// writes into whatever a Unix link at its destination points to.
//
// The calls. Every path is handed over in its literal form (\\?\), so that no name is read as
// a device or trimmed, and every name beneath a folder is opened relative to the folder's own
// handle (NtCreateFile with a root directory), so that a folder swapped after it was opened is
// not looked up again. Windows Vista's calls by handle (GetFileInformationByHandleEx,
// SetFileInformationByHandle) and on Windows XP the native calls they are made of
// (NtQueryInformationFile, NtSetInformationFile) are looked up when the program runs, so that
// it starts on every system; so are the native open and the volume's free room.
//
// What Windows cannot do here, which the sequence knows from these steps' answers: no lookup
// keeps beneath a folder (kBeneath refuses), no lookup sees a link on its way, and a file
// always has a name (no unnamed pending file). Under Wine a Unix link looks like a plain file
// to every call, and a handle opened through it names the file it leads to: that path, checked
// by the sequence against the handle, is how a link is told from the file. docs/windows-rules.md
// is the ledger of the system's rules this relies on and of what is left under Wine.
#include "platform/splash_copy.h"
#include "platform/win32/handles.h"
#include "platform/win32/os_win32.h"
#include "platform/win32/wide.h"
#include "runtime/text.h"

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vantrelle {
namespace {

// The native calls' answers the steps tell apart.
constexpr auto kStatusBufferOverflow = static_cast<NTSTATUS>(0x80000005L);
constexpr auto kStatusAccessDenied = static_cast<NTSTATUS>(0xC0000022L);
constexpr auto kStatusObjectNameNotFound = static_cast<NTSTATUS>(0xC0000034L);
constexpr auto kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035L);
constexpr auto kStatusObjectPathNotFound = static_cast<NTSTATUS>(0xC000003AL);
constexpr auto kStatusSharingViolation = static_cast<NTSTATUS>(0xC0000043L);
constexpr auto kStatusMediaWriteProtected = static_cast<NTSTATUS>(0xC00000A2L);
constexpr auto kStatusCannotDelete = static_cast<NTSTATUS>(0xC0000121L);
constexpr auto kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);
// NtQueryObject's class of an object's name (OBJECT_INFORMATION_CLASS), which Windows XP has.
constexpr int kObjectNameInformation = 1;

// A path of 32767 characters, the longest the system takes, fits in a name of this many bytes.
constexpr std::size_t kLongestNameBytes = std::size_t{1} << 17;

// The calls that open beneath a folder's handle, and that read and set what an open file is,
// through its handle: Windows Vista's where it has them (and where the test faults do not take
// them away), the native calls of Windows XP otherwise.
class CallsByHandle {
public:
    explicit CallsByHandle(bool vistaCallsMissing) {
        if (!vistaCallsMissing) {
            if (HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll")) {
                getByHandle_ = lookUp<GetByHandle>(kernel, "GetFileInformationByHandleEx");
                setByHandle_ = lookUp<SetByHandle>(kernel, "SetFileInformationByHandle");
            }
        }
        if (HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll")) {
            create_ = lookUp<Create>(ntdll, "NtCreateFile");
            query_ = lookUp<Query>(ntdll, "NtQueryInformationFile");
            set_ = lookUp<Set>(ntdll, "NtSetInformationFile");
            queryVolume_ = lookUp<QueryVolume>(ntdll, "NtQueryVolumeInformationFile");
            queryObject_ = lookUp<QueryObject>(ntdll, "NtQueryObject");
        }
    }

    struct Opened {
        FileHandle handle;
        NTSTATUS status = kStatusObjectNameNotFound;
    };
    // relative (names joined by backslashes) beneath the folder's handle. Every handle is
    // synchronous, as CreateFileW's are, so that ReadFile and WriteFile work on it.
    Opened openBeneath(HANDLE folder, const std::wstring& relative, ACCESS_MASK access,
                       ULONG share, ULONG disposition, ULONG options) const {
        Opened opened;
        const std::size_t bytes = relative.size() * sizeof(wchar_t);
        if (create_ == nullptr || relative.empty() || bytes > 0xFFFE) return opened;
        UNICODE_STRING name{};
        name.Buffer = const_cast<PWSTR>(relative.c_str());  // the call only reads it
        name.Length = static_cast<USHORT>(bytes);
        name.MaximumLength = static_cast<USHORT>(bytes);
        OBJECT_ATTRIBUTES attributes{};
        attributes.Length = sizeof attributes;
        attributes.RootDirectory = folder;
        attributes.ObjectName = &name;
        attributes.Attributes = OBJ_CASE_INSENSITIVE;  // as CreateFileW opens
        IO_STATUS_BLOCK status{};
        HANDLE file = nullptr;
        opened.status = create_(&file, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES, &attributes,
                                &status, nullptr, FILE_ATTRIBUTE_NORMAL, share, disposition,
                                options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
        if (opened.status >= 0) opened.handle.reset(file);
        return opened;
    }

    // Reads the information of one class into buffer; the native status (a buffer too small:
    // kStatusBufferOverflow).
    NTSTATUS query(HANDLE file, FILE_INFO_BY_HANDLE_CLASS vistaClass,
                   FILE_INFORMATION_CLASS nativeClass, void* buffer, std::size_t size) const {
        if (getByHandle_ != nullptr) {
            if (getByHandle_(file, vistaClass, buffer, static_cast<DWORD>(size)) != FALSE) return 0;
            return ::GetLastError() == ERROR_MORE_DATA ? kStatusBufferOverflow
                                                       : kStatusAccessDenied;
        }
        if (query_ == nullptr) return kStatusAccessDenied;
        IO_STATUS_BLOCK status{};
        return query_(file, &status, buffer, static_cast<ULONG>(size), nativeClass);
    }

    // Reads information of a class the Vista calls do not have.
    NTSTATUS queryNative(HANDLE file, FILE_INFORMATION_CLASS nativeClass, void* buffer,
                         std::size_t size) const {
        if (query_ == nullptr) return kStatusAccessDenied;
        IO_STATUS_BLOCK status{};
        return query_(file, &status, buffer, static_cast<ULONG>(size), nativeClass);
    }

    // Sets the information of one class; the Vista structures have the layout of the native
    // ones (FILE_BASIC_INFO of FILE_BASIC_INFORMATION, FILE_DISPOSITION_INFO of
    // FILE_DISPOSITION_INFORMATION).
    bool set(HANDLE file, FILE_INFO_BY_HANDLE_CLASS vistaClass, FILE_INFORMATION_CLASS nativeClass,
             void* info, std::size_t size) const {
        if (setByHandle_ != nullptr) {
            return setByHandle_(file, vistaClass, info, static_cast<DWORD>(size)) != FALSE;
        }
        return setNative(file, nativeClass, info, size) >= 0;
    }

    NTSTATUS setNative(HANDLE file, FILE_INFORMATION_CLASS nativeClass, void* info,
                       std::size_t size) const {
        if (set_ == nullptr) return kStatusAccessDenied;
        IO_STATUS_BLOCK status{};
        return set_(file, &status, info, static_cast<ULONG>(size), nativeClass);
    }

    // The name the object manager knows the handle by ("\??\Z:\x\y" under Wine,
    // "\Device\HarddiskVolume2\x\y" on Windows); nothing where it does not tell.
    std::optional<std::wstring> objectNameOf(HANDLE file) const {
        if (queryObject_ == nullptr) return std::nullopt;
        std::vector<unsigned char> buffer(sizeof(UNICODE_STRING) + (MAX_PATH + 1) * sizeof(wchar_t));
        for (;;) {
            ULONG needed = 0;
            const NTSTATUS status = queryObject_(file, kObjectNameInformation, buffer.data(),
                                                 static_cast<ULONG>(buffer.size()), &needed);
            if ((status == kStatusInfoLengthMismatch || status == kStatusBufferOverflow) &&
                buffer.size() < kLongestNameBytes) {
                buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed));
                continue;
            }
            if (status < 0) return std::nullopt;
            const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
            if (name->Buffer == nullptr) return std::wstring();
            return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
        }
    }

    NTSTATUS queryVolume(HANDLE file, FS_INFORMATION_CLASS infoClass, void* buffer,
                         std::size_t size) const {
        if (queryVolume_ == nullptr) return kStatusAccessDenied;
        IO_STATUS_BLOCK status{};
        return queryVolume_(file, &status, buffer, static_cast<ULONG>(size), infoClass);
    }

    // Marks the file to be deleted when its last handle closes, or takes the mark back; the
    // native status (a read-only file: kStatusCannotDelete).
    NTSTATUS markForDeletion(HANDLE file, bool deleteIt) const {
        FILE_DISPOSITION_INFO info{};
        info.DeleteFile = deleteIt ? TRUE : FALSE;
        if (setByHandle_ != nullptr) {
            if (setByHandle_(file, FileDispositionInfo, &info, sizeof info) != FALSE) return 0;
            return ::GetLastError() == ERROR_ACCESS_DENIED ? kStatusCannotDelete
                                                           : kStatusAccessDenied;
        }
        return setNative(file, FileDispositionInformation, &info, sizeof info);
    }

private:
    using GetByHandle = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    using SetByHandle = BOOL(WINAPI*)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    using Create = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PIO_STATUS_BLOCK,
                                    PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
    using Query = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                   FILE_INFORMATION_CLASS);
    using Set = Query;
    using QueryVolume = NTSTATUS(NTAPI*)(HANDLE, PIO_STATUS_BLOCK, PVOID, ULONG,
                                         FS_INFORMATION_CLASS);
    using QueryObject = NTSTATUS(NTAPI*)(HANDLE, int, PVOID, ULONG, PULONG);

    template <class Function>
    static Function lookUp(HMODULE module, const char* name) {
        return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    }

    GetByHandle getByHandle_ = nullptr;
    SetByHandle setByHandle_ = nullptr;
    Create create_ = nullptr;
    Query query_ = nullptr;
    Set set_ = nullptr;
    QueryVolume queryVolume_ = nullptr;
    QueryObject queryObject_ = nullptr;
};

// A file's owner and its DACL, as its security descriptor shows them (the handle needs
// READ_CONTROL).
class FileSecurity {
public:
    static std::optional<FileSecurity> of(HANDLE file) {
        FileSecurity security;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (::GetSecurityInfo(file, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                              &security.owner_, nullptr, &security.dacl_, nullptr,
                              &descriptor) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        security.descriptor_.reset(descriptor);
        if (security.owner_ == nullptr) return std::nullopt;
        return security;
    }

    PSID owner() const { return owner_; }
    PACL dacl() const { return dacl_; }

    // Byte for byte the same DACL, or none on both: then the same trustees may do the same,
    // whatever entries of whatever kind it holds.
    bool sameDaclAs(const FileSecurity& other) const {
        if (dacl_ == nullptr || other.dacl_ == nullptr) return dacl_ == other.dacl_;
        const auto* mine = reinterpret_cast<const unsigned char*>(dacl_);
        const auto* theirs = reinterpret_cast<const unsigned char*>(other.dacl_);
        return dacl_->AclSize == other.dacl_->AclSize &&
               std::equal(mine, mine + dacl_->AclSize, theirs);
    }

private:
    LocalMemory descriptor_;  // owns what owner_ and dacl_ point into
    PSID owner_ = nullptr;
    PACL dacl_ = nullptr;
};

// A SID in its string form ("S-1-5-21-..."); empty where the system does not give one.
std::string sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (::ConvertSidToStringSidW(sid, &text) == FALSE) return {};
    const LocalMemory owned(text);
    return toUtf8(text);
}

// What the test faults make a new file's owner read as: no account's SID, so never the
// splash's (S-1-0-0, the null SID).
constexpr const char* kAnotherOwner = "S-1-0-0";

// The process's token, for what it says of this process.
KernelHandle processToken() {
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) return {};
    return KernelHandle(token);
}

// This process's user as its token names it; nothing where the token does not tell.
std::optional<std::string> thisProcessUser() {
    const KernelHandle token = processToken();
    if (!token) return std::nullopt;
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER)) return std::nullopt;
    // TOKEN_USER points into the buffer it heads, which holds the SID after it.
    std::vector<TOKEN_USER> buffer(size / sizeof(TOKEN_USER) + 1);
    if (::GetTokenInformation(token.get(), TokenUser, buffer.data(),
                              static_cast<DWORD>(buffer.size() * sizeof(TOKEN_USER)),
                              &size) == FALSE) {
        return std::nullopt;
    }
    std::string user = sidText(buffer.front().User.Sid);
    if (user.empty()) return std::nullopt;
    return user;
}

// Whether Windows virtualizes this process's writes under protected folders: its token says so
// (Windows Vista and later). Windows XP has no such information class, and under Wine the token
// reads 0: then never.
bool thisProcessIsVirtualized() {
    const KernelHandle token = processToken();
    DWORD enabled = 0;
    DWORD size = 0;
    return token &&
           ::GetTokenInformation(token.get(), TokenVirtualizationEnabled, &enabled,
                                 sizeof enabled, &size) != FALSE &&
           size == sizeof enabled && enabled != 0;
}

// The text of a volume's serial number, the volume part of a FileLocation.
std::string volumeText(DWORD serial) {
    constexpr const char* kDigits = "0123456789abcdef";
    std::string text(8, '0');
    for (std::size_t at = text.size(); at-- > 0; serial >>= 4U) text[at] = kDigits[serial & 0xFU];
    return text;
}

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Test builds that ask for it (Win32TestFaults::pauseMidCopy): says that half of the pending
// file is written and waits until the test says go on, so that a kill lands mid-copy.
void pauseForTheTest() {
    // The process id in decimal digits (the standard library's conversions to wide text would
    // bring in functions of the C run-time that Windows XP's lacks).
    std::wstring process;
    for (DWORD id = ::GetCurrentProcessId(); process.empty() || id != 0; id /= 10) {
        process.insert(process.begin(), static_cast<wchar_t>(L'0' + id % 10));
    }
    const KernelHandle halfWritten(::CreateEventW(
        nullptr, TRUE, FALSE, (std::wstring(kHalfWrittenEventPrefix) + process).c_str()));
    const KernelHandle goOn(::CreateEventW(
        nullptr, TRUE, FALSE, (std::wstring(kGoOnEventPrefix) + process).c_str()));
    if (!halfWritten || !goOn) return;
    ::SetEvent(halfWritten.get());
    constexpr DWORD kLongestPause = 120'000;  // a test that has gone away does not hold it
    ::WaitForSingleObject(goOn.get(), kLongestPause);
}

// Gives the file's owner the right to write and delete it, through its DACL; false where that
// cannot be set. Only ever for a new file of this run's that is to go at once (see makeFile).
bool letItsOwnerDelete(HANDLE file) {
    const std::optional<FileSecurity> security = FileSecurity::of(file);
    if (!security) return false;
    EXPLICIT_ACCESSW grant{};
    grant.grfAccessPermissions = FILE_GENERIC_WRITE | DELETE;
    grant.grfAccessMode = GRANT_ACCESS;
    grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    grant.Trustee.ptstrName = static_cast<LPWSTR>(security->owner());
    PACL granted = nullptr;
    if (::SetEntriesInAclW(1, &grant, security->dacl(), &granted) != ERROR_SUCCESS) return false;
    const LocalMemory owned(granted);
    return ::SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                             granted, nullptr) == ERROR_SUCCESS;
}

// The path a handle names, with the last name it was opened at where the system names it so
// but for the dots and blanks that name ends in: Wine drops them from the last name of the
// path it gives ("a.bmp " is named "...\\a.bmp"), though it lists and opens the name whole.
// The copy's sequence opens the path again and compares the file, so a name put back here
// holds only where it is the very file.
std::wstring withItsOwnLastName(std::wstring path, const std::wstring& openedAs) {
    const std::size_t kept = openedAs.find_last_not_of(L". ");
    if (kept == std::wstring::npos || kept + 1 == openedAs.size()) return path;
    const std::wstring dropped = L"\\" + openedAs.substr(0, kept + 1);
    if (path.size() >= dropped.size() &&
        path.compare(path.size() - dropped.size(), dropped.size(), dropped) == 0) {
        path += openedAs.substr(kept + 1);
    }
    return path;
}

// Whether the folder's security descriptor grants this process the right to add a file to it,
// as the system's own access check finds: nothing where that cannot be told (the handle
// needs READ_CONTROL). Under Wine the descriptor is made from the folder's Unix mode.
std::optional<bool> mayAddAFile(HANDLE folder) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PSID group = nullptr;
    PACL dacl = nullptr;
    if (::GetSecurityInfo(folder, SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION |
                              DACL_SECURITY_INFORMATION,
                          &owner, &group, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const LocalMemory owned(descriptor);
    HANDLE token = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_DUPLICATE | TOKEN_QUERY, &token) ==
        FALSE) {
        return std::nullopt;
    }
    const KernelHandle process(token);
    HANDLE duplicate = nullptr;  // the access check asks an impersonation token
    if (::DuplicateToken(process.get(), SecurityImpersonation, &duplicate) == FALSE) {
        return std::nullopt;
    }
    const KernelHandle impersonation(duplicate);
    GENERIC_MAPPING mapping{FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                            FILE_ALL_ACCESS};
    DWORD wanted = FILE_ADD_FILE;
    ::MapGenericMask(&wanted, &mapping);
    PRIVILEGE_SET privileges{};
    DWORD privilegesSize = sizeof privileges;
    DWORD granted = 0;
    BOOL allowed = FALSE;
    if (::AccessCheck(descriptor, impersonation.get(), wanted, &mapping, &privileges,
                      &privilegesSize, &granted, &allowed) == FALSE) {
        return std::nullopt;
    }
    return allowed != FALSE;
}

// --- the steps -------------------------------------------------------------------------------

// An open file or folder and what the steps need to know of it again.
class Win32File : public CopySystem::File {
public:
    Win32File(FileHandle handle, bool readable, bool writable)
        : Win32File(std::make_shared<FileHandle>(std::move(handle)), readable, writable) {}
    Win32File(const Win32File&) = delete;
    Win32File& operator=(const Win32File&) = delete;
    // A pending file goes with its handle unless it was renamed over the splash: it has been
    // marked for deletion since it was made, and the mark is set again here in case a failed
    // rename could not set it back.
    ~Win32File() override {
        if (pendingOf_ != nullptr && !renamed_ && *handle_) {
            pendingOf_->markForDeletion(handle_->get(), true);
        }
    }

    // The very file this one is, through the same handle, for reading alone.
    static std::unique_ptr<Win32File> forReading(const Win32File& file) {
        if (!file.readable_) return nullptr;
        return std::unique_ptr<Win32File>(new Win32File(file.handle_, true, false));
    }

    HANDLE get() const { return handle_->get(); }
    bool writable() const { return writable_; }

    // The last name of the path it was opened at beneath a folder (see locate).
    void openedAs(const std::wstring& relative) {
        openedAs_ = relative.substr(relative.find_last_of(L'\\') + 1);
    }
    const std::wstring& openedAs() const { return openedAs_; }

    // The folder handle and the relative name it was looked up by, where it was (the folder
    // outlives every file looked up in it).
    void lookedUpBeneath(HANDLE folder, std::wstring relative) {
        folder_ = folder;
        relative_ = std::move(relative);
    }
    HANDLE folder() const { return folder_; }
    const std::wstring& relative() const { return relative_; }

    // A folder's literal path, with the separator it ends in: where it is listed.
    void isFolderAt(std::wstring literalPath) { folderPath_ = std::move(literalPath); }
    const std::wstring& folderPath() const { return folderPath_; }

    // A pending file, marked for deletion through these calls.
    void isPending(const CallsByHandle& calls) { pendingOf_ = &calls; }
    bool pending() const { return pendingOf_ != nullptr; }
    void wasRenamed() { renamed_ = true; }

    // Closes it, true where the system says everything reached the file.
    bool close() { return ::CloseHandle(handle_->release()) != FALSE; }

    // Its volume's serial number and whether it is a file on a disk, once asked: neither
    // changes for a handle.
    const std::optional<DWORD>& volume() const { return volume_; }
    void rememberVolume(DWORD volume) const { volume_ = volume; }
    const std::optional<bool>& onADisk() const { return onADisk_; }
    void rememberOnADisk(bool onADisk) const { onADisk_ = onADisk; }

private:
    Win32File(std::shared_ptr<FileHandle> handle, bool readable, bool writable)
        : handle_(std::move(handle)), readable_(readable), writable_(writable) {}

    std::shared_ptr<FileHandle> handle_;
    bool readable_ = false;
    bool writable_ = false;
    std::wstring openedAs_;
    std::wstring folderPath_;
    const CallsByHandle* pendingOf_ = nullptr;
    bool renamed_ = false;
    mutable std::optional<DWORD> volume_;
    mutable std::optional<bool> onADisk_;
    HANDLE folder_ = nullptr;
    std::wstring relative_;
};

// Every file the steps are handed is one they made: the copy's sequence only hands back what
// it was given.
template <class File>
auto& win32(File& file) {
    using Windows = std::conditional_t<std::is_const_v<File>, const Win32File, Win32File>;
    return static_cast<Windows&>(file);  // NOLINT(cppcoreguidelines-pro-type-static-cast-downcast)
}
HANDLE handleOf(const CopySystem::File& file) { return win32(file).get(); }

CopySystem::Refusal refusalOf(NTSTATUS status) {
    return status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound
               ? CopySystem::Refusal::kMissing
               : CopySystem::Refusal::kOther;
}

// The folder does not let this process make a file in it.
bool refusedByFolder(NTSTATUS status) {
    return status == kStatusAccessDenied || status == kStatusMediaWriteProtected;
}

// Attributes the system's copy refuses at its destination: its documentation gives
// ERROR_ACCESS_DENIED for an existing hidden or read-only destination, CreateFile's for
// CREATE_ALWAYS, how the copy opens its destination, over an existing hidden or system file.
// Wine's copy refuses none of them, and lets root write anything.
constexpr DWORD kRefusedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The largest read or write one call makes.
constexpr std::size_t kLargestIo = std::size_t{1} << 20;

// Whether the program runs under Wine, which says so by an export of its ntdll that Windows'
// own lacks.
bool runsUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Win32CopySystem : public CopySystem {
public:
    explicit Win32CopySystem(const Win32TestFaults& faults)
        : faults_(faults), calls_(faults.fileInformationByHandleMissing),
          runsUnderWine_(runsUnderWine()) {}

    std::string_view folderDelimiters() const override { return "\\:"; }
    char separator() const override { return '\\'; }
    // Windows ignores letter case in names: ASCII's is enough for the copy's own names.
    bool sameName(std::string_view a, std::string_view b) const override {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return lowerAscii(x) == lowerAscii(y);
               });
    }
    // Windows opens a reparse point at the last name as itself (FILE_OPEN_REPARSE_POINT), so a
    // lookup of one name with no link followed is that name's entry. Under Wine no lookup sees a
    // Unix link at all: every one follows it.
    bool seesLinks() const override { return !runsUnderWine_; }

    // READ_CONTROL too where it is granted, for the folder's access check (placeFacts).
    Handle openFolder(const std::string& path) override {
        std::wstring literal = toWide(literalWindowsPath(path.empty() ? "." : path));
        if (literal.back() != L'\\' && literal.back() != L':') literal += L'\\';
        const auto open = [&literal](DWORD access) {
            return FileHandle(::CreateFileW(literal.c_str(), access,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                            nullptr));
        };
        FileHandle folder = open(FILE_READ_ATTRIBUTES | READ_CONTROL);
        if (!folder && ::GetLastError() == ERROR_ACCESS_DENIED) folder = open(FILE_READ_ATTRIBUTES);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!folder || ::GetFileInformationByHandle(folder.get(), &info) == FALSE ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return nullptr;
        }
        auto opened = std::make_unique<Win32File>(std::move(folder), false, false);
        opened->isFolderAt(std::move(literal));
        return opened;
    }

    Opened lookAt(const File& folder, const std::string& relative, Links links) override {
        HANDLE at = handleOf(folder);
        const std::wstring name = toWide(relative);
        constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        switch (links) {
            case Links::kBeneath: return {nullptr, Refusal::kCannotHere};
            case Links::kAnywhere: {
                // The file that will be read, its links followed: shared for reading, so that
                // no other Windows program writes it meanwhile.
                CallsByHandle::Opened opened =
                    calls_.openBeneath(at, name, GENERIC_READ | READ_CONTROL,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN,
                                       FILE_SEQUENTIAL_ONLY);
                if (!opened.handle) return {nullptr, refusalOf(opened.status)};
                auto file = std::make_unique<Win32File>(std::move(opened.handle), true, false);
                file->openedAs(name);
                return {std::move(file), Refusal::kNone};
            }
            case Links::kNone: {
                // A reparse point at the last name opened as itself, to be looked at: no access
                // that a share mode counts, so that it neither refuses nor is refused by another
                // holder, this process's own later opens for writing among them.
                CallsByHandle::Opened opened = calls_.openBeneath(
                    at, name, READ_CONTROL, kShareAll, FILE_OPEN, FILE_OPEN_REPARSE_POINT);
                if (!opened.handle) return {nullptr, refusalOf(opened.status)};
                auto file = std::make_unique<Win32File>(std::move(opened.handle), false, false);
                file->openedAs(name);
                file->lookedUpBeneath(at, name);
                return {std::move(file), Refusal::kNone};
            }
        }
        return {nullptr, Refusal::kOther};
    }

    std::optional<OpenFileFacts> factsOf(const File& file) override {
        HANDLE handle = handleOf(file);
        const std::optional<HandleInfo> info = infoOf(file);
        if (!info) return std::nullopt;
        OpenFileFacts facts;
        // A file on a disk, not a pipe or a character device, which Wine shows as files: a
        // Unix FIFO, or a link to /dev/zero.
        if ((info->attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            facts.kind = FileKind::kLink;
        } else if ((info->attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            facts.kind = FileKind::kFolder;
        } else if (onADisk(file)) {
            facts.kind = FileKind::kPlainFile;
        }
        facts.identity = {info->volume, info->index};
        facts.names = info->names;
        facts.size = info->size;
        facts.allocated = info->allocated;
        // A file system that keeps no owners (FAT) gives a file none: then it is told apart
        // from every other file's owner, and is not this account's.
        const std::optional<FileSecurity> security = FileSecurity::of(handle);
        facts.owner = security ? sidText(security->owner()) : std::string();
        if (facts.owner.empty()) {
            facts.owner = "(no owner: " + volumeText(info->volume) + " " +
                          std::to_string(facts.identity.index) + ")";
        } else {
            if (!user_) user_ = thisProcessUser();
            facts.ownedByThisAccount = *user_ && facts.owner == **user_;
        }
        facts.refusedAttributes = (info->attributes & kRefusedAttributes) != 0;
        return facts;
    }

    // The system's copy would open the file for writing: tried, beneath the folder it was
    // looked up in, sharing everything so that a reader of it does not count against it, and
    // closed again. It says whether this process may write the file only where it opened the
    // same one.
    bool mayWrite(const File& file) override {
        const Win32File& looked = win32(file);
        if (looked.folder() == nullptr) return false;
        constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
        CallsByHandle::Opened forWriting =
            calls_.openBeneath(looked.folder(), looked.relative(), GENERIC_WRITE, kShareAll,
                               FILE_OPEN, FILE_OPEN_REPARSE_POINT);
        if (!forWriting.handle) return false;
        const Win32File probe(std::move(forWriting.handle), false, false);
        const std::optional<HandleInfo> mine = infoOf(looked);
        const std::optional<HandleInfo> theirs = infoOf(probe);
        return mine && theirs && mine->volume == theirs->volume && mine->index == theirs->index;
    }

    // The handle's volume by its serial number, and the path it names from that volume's root.
    std::optional<FileLocation> locate(const File& file) override {
        HANDLE handle = handleOf(file);
        const std::optional<DWORD> volume = volumeOf(file);
        if (!volume) return std::nullopt;
        std::vector<unsigned char> buffer(offsetof(FILE_NAME_INFO, FileName) +
                                          (MAX_PATH + 1) * sizeof(wchar_t));
        for (;;) {
            const NTSTATUS status =
                calls_.query(handle, FileNameInfo, FileNameInformation, buffer.data(),
                             buffer.size());
            if (status == kStatusBufferOverflow && buffer.size() < kLongestNameBytes) {
                buffer.resize(buffer.size() * 2);
                continue;
            }
            if (status < 0) return std::nullopt;
            const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
            const std::size_t units =
                std::min<std::size_t>(name->FileNameLength / sizeof(wchar_t),
                                      (buffer.size() - offsetof(FILE_NAME_INFO, FileName)) /
                                          sizeof(wchar_t));
            const auto* first = static_cast<const wchar_t*>(name->FileName);
            return FileLocation{
                volumeText(*volume),
                toUtf8(withItsOwnLastName(std::wstring(first, units), win32(file).openedAs()))};
        }
    }

    // Only where this process is virtualized: the user's own local application data folder's
    // VirtualStore, as its handle names it.
    std::optional<FileLocation> virtualStore() override {
        if (!thisProcessIsVirtualized()) return std::nullopt;
        wchar_t folder[MAX_PATH] = {};
        if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                               static_cast<wchar_t*>(folder)) != S_OK) {
            return std::nullopt;
        }
        const Handle store =
            openFolder(toUtf8(static_cast<const wchar_t*>(folder)) + "\\VirtualStore");
        if (!store) return std::nullopt;
        return locate(*store);
    }

    // The handle it was looked at with, which was opened for reading.
    Handle openForReading(const File& looked) override {
        return Win32File::forReading(win32(looked));
    }

    // Shared for reading only: no other Windows program, another run included, writes into it
    // meanwhile.
    Handle openForWriting(const File& folder, const std::string& name) override {
        CallsByHandle::Opened opened =
            calls_.openBeneath(handleOf(folder), toWide(name), GENERIC_WRITE | READ_CONTROL,
                               FILE_SHARE_READ, FILE_OPEN,
                               FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE);
        if (!opened.handle) return nullptr;
        return std::make_unique<Win32File>(std::move(opened.handle), false, true);
    }

    // The bytes the volume lets this process write (its caller's free room), and whether the
    // folder takes a new file: not on a read-only volume, nor where its DACL grants this process
    // no right to add one. A file-size limit is nothing a Windows program can read: under Wine a
    // Unix one (ulimit -f) applies all the same, and the sequence's full size set before a byte
    // is written is what meets it. Whether the folder lets a name go (a Unix append-only
    // folder) is found out by trying.
    PlaceFacts placeFacts(const File& folder) override {
        PlaceFacts place;
        HANDLE handle = handleOf(folder);
        std::vector<unsigned char> volume(sizeof(FILE_FS_ATTRIBUTE_INFORMATION) + MAX_PATH);
        if (calls_.queryVolume(handle, FileFsAttributeInformation, volume.data(), volume.size()) >=
                0 &&
            (reinterpret_cast<const FILE_FS_ATTRIBUTE_INFORMATION*>(volume.data())
                 ->FileSystemAttributes &
             FILE_READ_ONLY_VOLUME) != 0) {
            place.folderTakesNewFiles = false;
        }
        if (mayAddAFile(handle) == false) place.folderTakesNewFiles = false;
        FILE_FS_FULL_SIZE_INFORMATION size{};
        if (calls_.queryVolume(handle, FileFsFullSizeInformation, &size, sizeof size) >= 0) {
            const auto units = static_cast<std::uint64_t>(
                std::max<LONGLONG>(0, size.CallerAvailableAllocationUnits.QuadPart));
            const std::uint64_t unit =
                std::uint64_t{size.SectorsPerAllocationUnit} * size.BytesPerSector;
            place.freeSpace = unit != 0 && units > std::numeric_limits<std::uint64_t>::max() / unit
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : units * unit;
        }
        return place;
    }

    // By the folder's literal path: the names are only candidates, each opened beneath the
    // folder's handle and checked before anything is done with it.
    void listNames(const File& folder,
                   const std::function<void(std::string_view name)>& visit) override {
        WIN32_FIND_DATAW found{};
        const FindHandle search(
            ::FindFirstFileW((win32(folder).folderPath() + L"*").c_str(), &found));
        if (!search) return;
        do {
            visit(toUtf8(static_cast<const wchar_t*>(found.cFileName)));
        } while (::FindNextFileW(search.get(), &found) != FALSE);
    }

    // RtlGenRandom, which advapi32 exports as SystemFunction036 (Windows XP and later); its
    // documentation says to load it at run time (it is one of the system's known DLLs, never
    // searched for).
    std::optional<std::uint64_t> unforeseeableBits() override {
        if (faults_.pendingNameBits) return faults_.pendingNameBits;
        using GenerateRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
        const LibraryHandle advapi(::LoadLibraryW(L"advapi32.dll"));
        const auto generate = !advapi
                                  ? nullptr
                                  : reinterpret_cast<GenerateRandom>(reinterpret_cast<void*>(
                                        ::GetProcAddress(advapi.get(), "SystemFunction036")));
        std::uint64_t bits = 0;
        if (generate == nullptr || generate(&bits, sizeof bits) == FALSE) return std::nullopt;
        return bits;
    }

    // CREATE_NEW refuses any existing name, a dangling link included, and the file shares
    // nothing: another run's claim of it as a leftover is a sharing violation. It is marked for
    // deletion at once, so that it goes with its handle however the run ends. It gets what any
    // new file in the folder gets (on Windows the DACL inherited from the folder, with this
    // process's user as its owner; under Wine a Unix mode from the Wine server's umask):
    // private or not, nothing is set, since the sequence compares it with the splash before a
    // byte goes in. DELETE and WRITE_DAC are asked for at the making, so that what is refused
    // there is refused before the file exists.
    MadeFile makeFile(const File& folder, const std::string& name, bool /*isPrivate*/) override {
        MadeFile made;
        if (name.empty()) {
            made.made = Made::kNoUnnamedFiles;
            return made;
        }
        CallsByHandle::Opened opened = calls_.openBeneath(
            handleOf(folder), toWide(name), GENERIC_WRITE | READ_CONTROL | DELETE | WRITE_DAC, 0,
            FILE_CREATE, FILE_NON_DIRECTORY_FILE);
        if (!opened.handle) {
            made.made = opened.status == kStatusObjectNameCollision ? Made::kNameTaken
                        : refusedByFolder(opened.status)             ? Made::kFolderRefuses
                                                                     : Made::kFailed;
            return made;
        }
        HANDLE handle = opened.handle.get();
        const NTSTATUS marked = calls_.markForDeletion(handle, true);
        if (marked < 0) {
            // A new file that came out read-only: under Wine, where a new file's mode comes
            // from the Wine server's umask (0277 makes it 0400), which clearing the attribute
            // cannot get past, and Wine deletes no read-only file. Its owner is let write it
            // only so that it goes at once, and the folder counts as one that takes no new file:
            // no new file made here could become the splash without leaving the rotation at a
            // read-only splash for good.
            const bool gone = marked == kStatusCannotDelete && letItsOwnerDelete(handle) &&
                              calls_.markForDeletion(handle, true) >= 0;
            made.made = gone ? Made::kFolderRefuses : Made::kFailed;
            return made;
        }
        auto file = std::make_unique<Win32File>(std::move(opened.handle), false, true);
        file->isPending(calls_);
        made.file = std::move(file);
        made.made = Made::kMade;
        return made;
    }

    // Windows makes no file without a name.
    Named giveName(File& /*made*/, const File& /*folder*/, const std::string& /*name*/) override {
        return Named::kFailed;
    }

    // Nothing is set: Wine maps a DACL to a Unix mode loosely (the DACL read from a 0600 file,
    // set on another, makes it 0770), so comparing is the one form that cannot widen anything.
    bool giveWhatItHas(File& /*made*/, const File& /*splash*/) override { return true; }

    // The same owner SID and, as the system shows it, byte for byte the same DACL. A Windows
    // program sees no extended attribute of the kinds the replace would have to keep.
    ReplaceFacts compareWith(const File& made, const File& splash) override {
        const std::optional<FileSecurity> mine = FileSecurity::of(handleOf(made));
        const std::optional<FileSecurity> theirs = FileSecurity::of(handleOf(splash));
        if (!mine || !theirs) return {.ownerKept = false, .accessExact = false};
        const std::string myOwner =
            faults_.newFileOfAnotherOwner ? std::string(kAnotherOwner) : sidText(mine->owner());
        const std::string theirOwner = sidText(theirs->owner());
        return {.ownerKept = !myOwner.empty() && myOwner == theirOwner,
                .accessExact = mine->sameDaclAs(*theirs)};
    }

    // Clears the read-only attribute through the handle, and reads back whether it went: under
    // Wine clearing it "succeeds" and leaves a file the umask made read-only as it was.
    bool letItsOwnerWrite(File& made) override {
        HANDLE handle = handleOf(made);
        FILE_BASIC_INFO basic{};
        if (calls_.query(handle, FileBasicInfo, FileBasicInformation, &basic, sizeof basic) < 0) {
            return false;
        }
        if ((basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0) return true;
        FILE_BASIC_INFO cleared{};  // times of 0 stay as they are
        cleared.FileAttributes = (basic.FileAttributes & ~DWORD{FILE_ATTRIBUTE_READONLY}) |
                                 FILE_ATTRIBUTE_NORMAL;
        if (!calls_.set(handle, FileBasicInfo, FileBasicInformation, &cleared, sizeof cleared) ||
            calls_.query(handle, FileBasicInfo, FileBasicInformation, &basic, sizeof basic) < 0) {
            return false;
        }
        return (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
    }

    // Through the handle, to the name beneath the folder's handle: the native call on every
    // system, since Windows Vista's takes the folder's handle too but Wine's refuses it (error
    // 87), and a full path would look the folder up again. Unmarked for deletion first, marked
    // again where the rename fails. Under Wine a rename through the handle renames whatever
    // entry holds the name the handle was opened at, a link itself and never what it points to
    // (the sequence has checked that the handle names its pending name in Uires).
    Renamed renameOver(File& made, const File& folder, const std::string& name) override {
        Win32File& file = win32(made);
        if (calls_.markForDeletion(file.get(), false) < 0) return Renamed::kFailed;
        const std::wstring target = toWide(name);
        const std::size_t nameBytes = target.size() * sizeof(wchar_t);
        std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes +
                                          sizeof(wchar_t));
        // ReplaceIfExists is a BOOLEAN that newer headers share with a later Flags word: set as
        // the byte it is.
        buffer[offsetof(FILE_RENAME_INFO, ReplaceIfExists)] = TRUE;
        auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
        info->RootDirectory = handleOf(folder);
        info->FileNameLength = static_cast<DWORD>(nameBytes);
        std::copy(target.begin(), target.end(), static_cast<wchar_t*>(info->FileName));
        const NTSTATUS status =
            calls_.setNative(file.get(), FileRenameInformation, info, buffer.size());
        if (status >= 0) {
            file.wasRenamed();
            return Renamed::kRenamed;
        }
        calls_.markForDeletion(file.get(), true);
        // Refused: under Wine by any other program holding the splash, on Windows by one that
        // did not share deletion.
        return status == kStatusAccessDenied || status == kStatusSharingViolation
                   ? Renamed::kRefused
                   : Renamed::kFailed;
    }

    bool copyBytes(const File& from, std::uint64_t fromOffset, File& to, std::uint64_t toOffset,
                   std::uint64_t count) override {
        HANDLE source = handleOf(from);
        HANDLE target = handleOf(to);
        if (faults_.pauseMidCopy && win32(to).pending()) {
            const std::uint64_t half = count / 2;
            if (!copyRange(source, fromOffset, target, toOffset, half)) return false;
            pauseForTheTest();
            return copyRange(source, fromOffset + half, target, toOffset + half, count - half);
        }
        return copyRange(source, fromOffset, target, toOffset, count);
    }

    // A file that grows gets its last byte written first, by this process: under Wine the Wine
    // server sets a file's end, a process of its own, which a Unix file-size limit of this one
    // (ulimit -f) does not bind, while a write at or past the limit ends this process (SIGXFSZ)
    // before it changes the file. Then its end is set, where it is cut.
    bool setSize(File& file, std::uint64_t size) override {
        HANDLE handle = handleOf(file);
        const std::optional<HandleInfo> info = infoOf(file);
        if (!info) return false;
        if (size > info->size) {
            const char zero = 0;
            DWORD wrote = 0;
            if (!seek(handle, size - 1) ||
                ::WriteFile(handle, &zero, 1, &wrote, nullptr) == FALSE || wrote != 1) {
                return false;
            }
        }
        return seek(handle, size) && ::SetEndOfFile(handle) != FALSE;
    }

    bool readBytes(const File& from, std::uint64_t offset, char* into,
                   std::size_t count) override {
        HANDLE handle = handleOf(from);
        if (!seek(handle, offset)) return false;
        while (count > 0) {
            const auto wanted = static_cast<DWORD>(std::min<std::size_t>(count, kLargestIo));
            DWORD got = 0;
            if (::ReadFile(handle, into, wanted, &got, nullptr) == FALSE || got == 0) return false;
            into += got;
            count -= got;
        }
        return true;
    }

    bool writeBytes(File& to, std::uint64_t offset, const char* data,
                    std::size_t count) override {
        HANDLE handle = handleOf(to);
        if (!seek(handle, offset)) return false;
        while (count > 0) {
            const auto wanted = static_cast<DWORD>(std::min<std::size_t>(count, kLargestIo));
            DWORD wrote = 0;
            if (::WriteFile(handle, data, wanted, &wrote, nullptr) == FALSE || wrote == 0) {
                return false;
            }
            data += wrote;
            count -= wrote;
        }
        return true;
    }

    // openForWriting's share mode already keeps every other writer out.
    Locked lock(File& /*file*/) override { return Locked::kLocked; }

    bool close(Handle written) override { return win32(*written).close(); }

    // Opened for deletion, sharing nothing, a reparse point as itself: a live run holds its
    // pending file sharing nothing, so that a sharing violation means held.
    Claimed claim(const File& folder, const std::string& name) override {
        Claimed claimed;
        CallsByHandle::Opened opened =
            calls_.openBeneath(handleOf(folder), toWide(name), DELETE | READ_CONTROL, 0,
                               FILE_OPEN, FILE_OPEN_REPARSE_POINT | FILE_NON_DIRECTORY_FILE);
        if (opened.handle) {
            claimed.file = std::make_unique<Win32File>(std::move(opened.handle), false, false);
        }
        return claimed;
    }

    // Deleted through the claimed handle, which the sequence found to be the entry name. Under
    // Wine the Wine server, once the handle closes, unlinks the name it was opened at only while
    // that name is still the same file (the same device and inode). A read-only leftover stays:
    // the system deletes no read-only file.
    void remove(Handle claimed, const File& /*folder*/, const std::string& /*name*/) override {
        calls_.markForDeletion(handleOf(*claimed), true);
    }

private:
    // What GetFileInformationByHandle tells of a file, read with the calls it is made of, so
    // that its volume's serial number is asked once per handle: under Wine that question goes
    // to the mount manager, a process of its own, and cost more than all the rest of a copy.
    struct HandleInfo {
        DWORD volume = 0;
        std::uint64_t index = 0;
        DWORD names = 0;
        std::uint64_t size = 0;
        std::uint64_t allocated = 0;  // where it cannot be told: none, it gives back no room
        DWORD attributes = 0;
    };

    std::optional<DWORD> volumeOf(const File& file) const {
        const Win32File& opened = win32(file);
        if (opened.volume()) return opened.volume();
        // Under Wine a handle's serial number is its drive letter's, and the object manager
        // names the handle by that letter ("\??\Z:\..."): the serial number is asked once per
        // letter. Any other name (Windows' own devices, shares) is asked of the handle itself.
        std::wstring drive;
        if (const std::optional<std::wstring> name = calls_.objectNameOf(opened.get());
            name && name->size() >= 6 && name->compare(0, 4, L"\\??\\") == 0 && (*name)[5] == L':') {
            drive = name->substr(0, 6);
            if (const auto known = driveSerials_.find(drive); known != driveSerials_.end()) {
                opened.rememberVolume(known->second);
                return known->second;
            }
        }
        // The serial number's fixed part is filled also where the volume's label does not fit.
        // Where the system tells none (Wine, for a drive letter whose folder is no device's),
        // the serial number is 0, as GetFileInformationByHandle reads it there.
        std::vector<unsigned char> buffer(sizeof(FILE_FS_VOLUME_INFORMATION) +
                                          MAX_PATH * sizeof(WCHAR));
        const NTSTATUS status =
            calls_.queryVolume(opened.get(), FileFsVolumeInformation, buffer.data(), buffer.size());
        DWORD serial = 0;
        if (status >= 0 || status == kStatusBufferOverflow) {
            std::memcpy(&serial,
                        buffer.data() + offsetof(FILE_FS_VOLUME_INFORMATION, VolumeSerialNumber),
                        sizeof serial);
        }
        opened.rememberVolume(serial);
        if (!drive.empty()) driveSerials_.emplace(std::move(drive), serial);
        return serial;
    }

    // A file on a disk, not a pipe or a character device (GetFileType, which under Wine asks
    // the mount manager too).
    static bool onADisk(const File& file) {
        const Win32File& opened = win32(file);
        if (!opened.onADisk()) opened.rememberOnADisk(::GetFileType(opened.get()) == FILE_TYPE_DISK);
        return *opened.onADisk();
    }

    std::optional<HandleInfo> infoOf(const File& file) const {
        HANDLE handle = handleOf(file);
        FILE_BASIC_INFO basic{};
        FILE_STANDARD_INFO standard{};
        FILE_INTERNAL_INFORMATION internal{};
        const std::optional<DWORD> volume = volumeOf(file);
        if (!volume || calls_.query(handle, FileBasicInfo, FileBasicInformation, &basic,
                                    sizeof basic) < 0 ||
            calls_.query(handle, FileStandardInfo, FileStandardInformation, &standard,
                         sizeof standard) < 0 ||
            calls_.queryNative(handle, FileInternalInformation, &internal, sizeof internal) < 0) {
            return std::nullopt;
        }
        HandleInfo info;
        info.volume = *volume;
        info.index = static_cast<std::uint64_t>(internal.IndexNumber.QuadPart);
        info.names = standard.NumberOfLinks;
        info.size = static_cast<std::uint64_t>(std::max<LONGLONG>(0, standard.EndOfFile.QuadPart));
        info.allocated =
            static_cast<std::uint64_t>(std::max<LONGLONG>(0, standard.AllocationSize.QuadPart));
        info.attributes = basic.FileAttributes;
        return info;
    }

    // count bytes from fromOffset of one file to toOffset of the other; false when a read, a
    // write or the bytes fall short.
    static bool copyRange(HANDLE from, std::uint64_t fromOffset, HANDLE to,
                          std::uint64_t toOffset, std::uint64_t count) {
        constexpr std::size_t kBlock = std::size_t{256} * 1024;
        std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, kBlock)));
        if (!seek(from, fromOffset) || !seek(to, toOffset)) return false;
        while (count > 0) {
            const auto wanted = static_cast<DWORD>(std::min<std::uint64_t>(count, buffer.size()));
            DWORD got = 0;
            if (::ReadFile(from, buffer.data(), wanted, &got, nullptr) == FALSE || got == 0) {
                return false;
            }
            for (DWORD written = 0; written < got;) {
                DWORD wrote = 0;
                if (::WriteFile(to, buffer.data() + written, got - written, &wrote, nullptr) ==
                        FALSE ||
                    wrote == 0) {
                    return false;
                }
                written += wrote;
            }
            count -= got;
        }
        return true;
    }

    static bool seek(HANDLE file, std::uint64_t offset) {
        LARGE_INTEGER position{};
        position.QuadPart = static_cast<LONGLONG>(offset);
        return ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) != FALSE;
    }

    Win32TestFaults faults_;
    CallsByHandle calls_;
    bool runsUnderWine_;
    mutable std::map<std::wstring, DWORD> driveSerials_;  // "\??\Z:" and its serial number
    std::optional<std::optional<std::string>> user_;  // this process's user, once asked
};

}  // namespace

bool Win32Os::copyFile(const std::string& source, const std::string& destination) {
    Win32CopySystem system(faults_);
    return copySplash(system, source, destination);
}

}  // namespace vantrelle
