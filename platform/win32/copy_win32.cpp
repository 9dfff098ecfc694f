// Win32 side of the splash copy: Win32Os::copyFile. What to do is decided once for both systems
// (platform/copy_decision.h, whose rules platform/os.h sums up); this file only reads the facts
// the decision takes and carries out the step it returns, through the system's own calls.
//
// Why the program copies for itself. The system's copy truncates its destination before it
// writes, so a kill or a full disk would leave a partial or empty splash; and under Wine it
// writes into whatever a Unix link at its destination points to.
//
// Where a file really is. Every path is handed over in its literal form (\\?\), so no name is
// read as a device or trimmed. A file is judged by the path its handle names, from the root of
// its volume (FileNameInfo): under Wine a Unix link looks like a plain file to every Win32 call,
// but a handle opened through it names the file it leads to. The bitmap's handle must name a
// path inside the splash folder as that folder's own handle names it, the splash's handle the
// splash's name in Uires; both also in the VirtualStore form of the same path, which a
// handle names where Windows virtualizes the game's folder (platform/handle_path.h). On Windows
// a link at the splash's name is a reparse point, opened as itself.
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
// the file the link points to, wherever it is. Through a handle that names the pending file
// (checked right after its creation), Wine renames whatever entry holds the pending name, a link
// itself and never what it points to, and deletes only the file this run created (checked under
// Wine 8). The file is marked for deletion while it is written, so a run killed then leaves
// nothing behind; only a kill in the moment between the unmarking and the rename leaves it. A
// later run never removes such a leftover: by then it could be anything, and it stays until
// someone deletes it, which is safe.
//
// Access. The pending file gets what a new file in Uires gets: on Windows the DACL inherited
// from the folder, with this process's user as its owner; under Wine a Unix mode from the Wine
// server's umask. It takes the place of an old splash only where its owner is the old splash's
// and its DACL, as the system shows it, is byte for byte the old one's. Nothing is ever set:
// Wine maps a DACL to a Unix mode loosely (the DACL read from a 0600 file, set on another,
// makes it 0770), so comparing is the one form that cannot widen anything. Otherwise the bitmap
// is written into the splash itself, which keeps its owner and access as they are.
//
// The copy into the splash. The splash is opened again shared for reading only, which keeps any
// other writer out (another run among them) while it is written, and must be the file checked
// before (its volume's serial number and its file index). The part beyond the old splash's end
// is written first, the only part that takes new room on an ordinary file system: should the
// disk fill up all the same, that part is cut off again and the old splash is as it was. A run
// killed while it writes, or a file system that allocates anew on every write, can still leave
// a partly written splash.
#include "platform/copy_decision.h"
#include "platform/handle_path.h"
#include "platform/win32/handles.h"
#include "platform/win32/os_win32.h"
#include "platform/win32/wide.h"
#include "runtime/text.h"

#include <aclapi.h>
#include <shlobj.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantrelle {
namespace {

// The calls that name, rename and delete an open file through its handle. Windows Vista has
// GetFileInformationByHandleEx and SetFileInformationByHandle; on Windows XP the native calls
// they are made of, NtQueryInformationFile and NtSetInformationFile, do the same. All are looked
// up when the program runs, so that it starts on every system. (The rename by name, MoveFileExW,
// cannot stand in for them: it opens the file again for deletion, which the pending file's
// handle does not share.)
class FileCallsByHandle {
public:
    explicit FileCallsByHandle(bool vistaCallsMissing) {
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

    // The path of the file the handle stands for, from the root of its volume ("\x\y"), as
    // the system knows it; nothing when it does not tell.
    std::optional<std::u16string> pathOf(HANDLE file) const {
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
            const auto* name = static_cast<const wchar_t*>(info->FileName);
            return std::u16string(name, name + info->FileNameLength / sizeof(wchar_t));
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

std::u16string toUnits(std::wstring_view text) { return {text.begin(), text.end()}; }

// What the copy needs to know of an open file.
struct FileFacts {
    // A file on a disk, not a pipe or a character device (GetFileType), which Wine shows as
    // files: a Unix FIFO, or a link to /dev/zero.
    bool onADisk = false;
    DWORD attributes = 0;
    DWORD volume = 0;
    std::uint64_t index = 0;  // the file's number on its volume
    DWORD names = 0;          // how many names (hard links) it has
    std::uint64_t size = 0;

    bool plainFileOnDisk() const {
        return onADisk && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    }
    bool sameFileAs(const FileFacts& other) const {
        return volume == other.volume && index == other.index;
    }
};

std::optional<FileFacts> factsOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(file, &info) == FALSE) return std::nullopt;
    FileFacts facts;
    facts.onADisk = ::GetFileType(file) == FILE_TYPE_DISK;
    facts.attributes = info.dwFileAttributes;
    facts.volume = info.dwVolumeSerialNumber;
    facts.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    facts.names = info.nNumberOfLinks;
    facts.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return facts;
}

// A file's owner and its DACL, as its security descriptor shows them.
class FileSecurity {
public:
    // Nothing when the system does not tell (the handle needs READ_CONTROL).
    static std::optional<FileSecurity> of(HANDLE file) {
        PSID owner = nullptr;
        PACL dacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        if (::GetSecurityInfo(file, SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
            return std::nullopt;
        }
        FileSecurity security;
        security.descriptor_.reset(descriptor);
        security.owner_ = owner;
        security.dacl_ = dacl;
        if (owner == nullptr) return std::nullopt;
        return security;
    }

    bool ownedBy(PSID user) const { return ::EqualSid(owner_, user) != FALSE; }
    bool sameOwnerAs(const FileSecurity& other) const { return ownedBy(other.owner_); }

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

// Whether this process's user, as its token names it, owns the file.
bool ownedByThisProcessUser(const FileSecurity& security) {
    HANDLE opened = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &opened) == FALSE) return false;
    const KernelHandle token(opened);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER)) return false;
    // TOKEN_USER points into the buffer it heads, which holds the SID after it.
    std::vector<TOKEN_USER> buffer(size / sizeof(TOKEN_USER) + 1);
    if (::GetTokenInformation(token.get(), TokenUser, buffer.data(),
                              static_cast<DWORD>(buffer.size() * sizeof(TOKEN_USER)),
                              &size) == FALSE) {
        return false;
    }
    return security.ownedBy(buffer.front().User.Sid);
}

// An open file with what the copy reads of it; the handle is empty when the file could not be
// opened so, with the system's error left for the caller.
struct OpenedFile {
    FileHandle handle;
    FileFacts facts;
    std::optional<FileSecurity> security;
};

OpenedFile openFile(const std::wstring& path, DWORD access, DWORD share, DWORD flags) {
    OpenedFile file;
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
    file.security = FileSecurity::of(file.handle.get());
    return file;
}

// The path a folder's handle names; nothing when it cannot be opened or does not tell.
std::optional<std::u16string> folderPathOf(const std::wstring& folder,
                                           const FileCallsByHandle& byHandle) {
    const FileHandle opened(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
    if (!opened) return std::nullopt;
    return byHandle.pathOf(opened.get());
}

// The user's VirtualStore folder as handles name it; empty where the system does not name the
// local application data folder.
std::u16string userVirtualStore() {
    wchar_t folder[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder) !=
        S_OK) {
        return {};
    }
    return virtualStoreOf(toUnits(static_cast<const wchar_t*>(folder)));
}

// Where the copy's files are: Uires and the splash in it, the splash folder, each also as
// handles name them.
class CopyPlace {
public:
    // The splash and Uires (with its separator) in their literal form, and as handles name
    // them Uires and the splash folder.
    CopyPlace(const FileCallsByHandle& byHandle, std::wstring splash, std::wstring uires,
              std::u16string uiresPath, std::u16string splashName, std::u16string packPath)
        : byHandle_(&byHandle), splash_(std::move(splash)), uires_(std::move(uires)),
          uiresPath_(std::move(uiresPath)), splashName_(std::move(splashName)),
          packPath_(std::move(packPath)) {}

    const FileCallsByHandle& byHandle() const { return *byHandle_; }
    const std::wstring& splash() const { return splash_; }
    const std::wstring& uires() const { return uires_; }

    // Whether an open file is the entry of this name in Uires itself. Under Wine a Unix link at
    // the name looks like the file it points to, but a handle opened through it names that
    // file (Wine resolves it when it opens the file): the link, wherever it points, is not
    // written through and not replaced. A link put at the name, or taken away, in the very
    // instant the Wine server opens the file could still deceive this; nothing a Windows
    // program sees closes that moment.
    bool isInUiresAs(HANDLE file, std::u16string_view name) const {
        const std::optional<std::u16string> below = belowFolder(file, uiresPath_);
        return below && sameNameIgnoringCase(*below, name);
    }
    bool isTheSplash(HANDLE file) const { return isInUiresAs(file, splashName_); }

    // Whether an open file lies in the splash folder, at any depth, its links followed.
    bool isInsideThePack(HANDLE file) const { return belowFolder(file, packPath_).has_value(); }

private:
    std::optional<std::u16string> belowFolder(HANDLE file, std::u16string_view folder) const {
        const std::optional<std::u16string> path = byHandle_->pathOf(file);
        if (!path) return std::nullopt;
        if (auto below = pathBelowFolder(*path, folder, {})) return below;
        // Only where the plain form fails is the user's VirtualStore asked for.
        if (!virtualStore_) virtualStore_ = userVirtualStore();
        return pathBelowFolder(*path, folder, *virtualStore_);
    }

    const FileCallsByHandle* byHandle_;
    std::wstring splash_;
    std::wstring uires_;
    std::u16string uiresPath_;
    std::u16string splashName_;
    std::u16string packPath_;
    mutable std::optional<std::u16string> virtualStore_;
};

BitmapFacts bitmapFactsOf(const OpenedFile& bitmap, const CopyPlace& place) {
    BitmapFacts facts;
    facts.plainFileOnDisk = bitmap.facts.plainFileOnDisk();
    facts.insideThePack = place.isInsideThePack(bitmap.handle.get());
    facts.names = bitmap.facts.names;
    // Asked only where it counts: for a file with another name, which may lie anywhere.
    facts.ownedByThisAccount =
        facts.names > 1 && bitmap.security && ownedByThisProcessUser(*bitmap.security);
    facts.size = bitmap.facts.size;
    return facts;
}

SplashFacts splashFactsOf(const OpenedFile& splash, const CopyPlace& place) {
    constexpr DWORD kRefused =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    SplashFacts facts;
    facts.exists = true;
    facts.plainFileOnDisk = splash.facts.plainFileOnDisk();
    // A reparse point on Windows; under Wine a handle that names another file.
    facts.isLink = (splash.facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
                   !place.isTheSplash(splash.handle.get());
    facts.names = splash.facts.names;
    // The system's copy refuses them: its documentation gives ERROR_ACCESS_DENIED for an
    // existing hidden or read-only destination, CreateFile's for CREATE_ALWAYS, how the copy
    // opens its destination, over an existing hidden or system file. Wine's copy refuses none
    // of them, and lets root write anything.
    facts.refusedAttributes = (splash.facts.attributes & kRefused) != 0;
    facts.writable = true;  // opened for writing
    facts.size = splash.facts.size;
    return facts;
}

// The bytes this process may still write to the folder's disk; nothing when the system does
// not tell.
std::optional<std::uint64_t> freeSpaceIn(const std::wstring& folder) {
    ULARGE_INTEGER available{};
    if (::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr) == FALSE) {
        return std::nullopt;
    }
    return available.QuadPart;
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

constexpr std::size_t kCopyBlock = std::size_t{256} * 1024;

// Copies count bytes from the current position of one file to that of the other; false when
// a read, a write or the bytes fall short.
bool copyBytes(HANDLE from, HANDLE to, std::uint64_t count) {
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(count, kCopyBlock)));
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

// The name of a new pending file for the splash, in its folder; nothing when the system's
// random generator fails. The generator is RtlGenRandom, which advapi32 exports as
// SystemFunction036 (Windows XP and later); its documentation says to load it at run time (it
// is one of the system's known DLLs, never searched for).
std::optional<std::string> pendingName(std::string_view splashName) {
    using GenerateRandom = BOOLEAN(WINAPI*)(PVOID, ULONG);
    const LibraryHandle advapi(::LoadLibraryW(L"advapi32.dll"));
    const auto generate = !advapi
                              ? nullptr
                              : reinterpret_cast<GenerateRandom>(reinterpret_cast<void*>(
                                    ::GetProcAddress(advapi.get(), "SystemFunction036")));
    unsigned char random[8] = {};
    if (generate == nullptr || generate(random, sizeof random) == FALSE) return std::nullopt;
    std::string name = "." + std::string(splashName) + ".";
    constexpr const char* kDigits = "0123456789abcdef";
    for (const unsigned char byte : random) {
        name += kDigits[byte >> 4];
        name += kDigits[byte & 0x0F];
    }
    return name + ".new";
}

// This run's own new file beside the splash, written and renamed over it through its handle.
// Until it takes the splash's place it is marked for deletion, and it goes with its handle.
class PendingFile {
public:
    enum class Made {
        kMade,
        kFolderTakesNoNewFile,  // refused: the copy into the splash may still be done
        kNot,                   // any other failure, or a handle that names another file
    };

    explicit PendingFile(const CopyPlace& place) : place_(place) {}
    ~PendingFile() { discard(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    Made make(std::string_view splashName) {
        const std::optional<std::string> name = pendingName(splashName);
        if (!name) return Made::kNot;
        handle_.reset(::CreateFileW((place_.uires() + toWide(*name)).c_str(),
                                    GENERIC_WRITE | READ_CONTROL | DELETE, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!handle_) {
            // Refused also where this process could not delete the new file again (DELETE is
            // asked for at its creation).
            return ::GetLastError() == ERROR_ACCESS_DENIED ? Made::kFolderTakesNoNewFile
                                                           : Made::kNot;
        }
        // The Wine server knows an open file by the Unix path it resolves right after creating
        // it, and renames that path. A link put at the name in that instant (seen under Wine 8,
        // one run in twenty, with a Unix process waiting for the name to appear) makes it the
        // path of what the link points to, and the rename would move that file into Uires. Such
        // a handle names another file: it is closed untouched (Wine deletes through a handle
        // only the file it opened), and the splash stays as it is.
        if (!place_.isInUiresAs(handle_.get(), toUnits(toWide(*name)))) {
            handle_.reset();
            return Made::kNot;
        }
        // Gone with its handle, however the run ends, until it is unmarked to be renamed.
        if (!place_.byHandle().markForDeletion(handle_.get(), true)) {
            handle_.reset();
            return Made::kNot;
        }
        return Made::kMade;
    }

    std::optional<FileSecurity> security() const { return FileSecurity::of(handle_.get()); }

    // Writes size bytes of the bitmap from its current position.
    bool write(HANDLE bitmap, std::uint64_t size, bool pauseMidCopy) {
        const std::uint64_t firstHalf = pauseMidCopy ? size / 2 : size;
        if (!copyBytes(bitmap, handle_.get(), firstHalf)) return false;
        if (pauseMidCopy) {
            pauseForTheTest();
            return copyBytes(bitmap, handle_.get(), size - firstHalf);
        }
        return true;
    }

    // Puts it in the splash's place; false when the rename is refused, and it is discarded.
    bool renameOverTheSplash() {
        if (!place_.byHandle().markForDeletion(handle_.get(), false)) return false;
        if (place_.byHandle().rename(handle_.get(), place_.splash())) {
            handle_.reset();
            return true;
        }
        discard();
        return false;
    }

    // Deleted through the handle: the mark, or closing it after setting the mark again.
    void discard() {
        if (!handle_) return;
        place_.byHandle().markForDeletion(handle_.get(), true);
        handle_.reset();
    }

private:
    const CopyPlace& place_;
    FileHandle handle_;
};

// The bitmap written into the splash itself, where the decision takes that step on the facts
// read afresh from the splash opened anew. The bitmap's position is anywhere; old holds what was
// found of the splash before.
bool copyIntoTheSplash(const OpenedFile& bitmap, const CopyPlace& place, const FileFacts& old,
                       CopyFacts facts) {
    // Shared for reading only: no other program, another run included, writes into it
    // meanwhile.
    const OpenedFile splash = openFile(place.splash(), GENERIC_WRITE, FILE_SHARE_READ,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
    if (!splash.handle || !splash.facts.sameFileAs(old)) return false;
    facts.splash = splashFactsOf(splash, place);
    facts.place.freeSpace = freeSpaceIn(place.uires());
    if (decideCopy(facts) != CopyStep::kCopyIntoTheSplash) return false;

    const std::uint64_t size = bitmap.facts.size;
    const std::uint64_t oldSize = splash.facts.size;
    HANDLE from = bitmap.handle.get();
    HANDLE to = splash.handle.get();
    if (size > oldSize) {
        if (!seek(from, oldSize) || !seek(to, oldSize) || !copyBytes(from, to, size - oldSize)) {
            cutAt(to, oldSize);
            return false;
        }
    }
    if (!seek(from, 0) || !seek(to, 0) || !copyBytes(from, to, std::min(size, oldSize))) {
        return false;
    }
    return size >= oldSize || cutAt(to, size);
}

}  // namespace

bool Win32Os::copyFile(const std::string& source, const std::string& destination) {
    const FileCallsByHandle byHandle(faults_.fileInformationByHandleMissing);
    // The folders as their handles name them: Uires, and the splash folder as it resolves.
    const std::string uires = folderPart(destination, folderDelimiters());
    const std::string pack = folderPart(source, folderDelimiters());
    const std::wstring uiresLiteral = toWide(literalWindowsPath(uires));
    const std::optional<std::u16string> uiresPath = folderPathOf(uiresLiteral, byHandle);
    const std::optional<std::u16string> packPath =
        folderPathOf(toWide(literalWindowsPath(pack)), byHandle);
    if (!uiresPath || !packPath) return false;
    const std::string splashName = destination.substr(uires.size());
    const CopyPlace place(byHandle, toWide(literalWindowsPath(destination)), uiresLiteral,
                          *uiresPath, toUnits(toWide(splashName)), *packPath);

    // The bitmap is read shared for reading only, so that nobody changes it meanwhile, its
    // links followed: where they lead is what the pack check asks.
    const OpenedFile bitmap = openFile(toWide(literalWindowsPath(source)), GENERIC_READ,
                                       FILE_SHARE_READ | FILE_SHARE_DELETE,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
    if (!bitmap.handle) return false;

    CopyFacts facts;
    facts.bitmap = bitmapFactsOf(bitmap, place);
    // The old splash, opened for writing as the system's copy would open it, sharing
    // everything so that a reader of the splash does not count against it. It is closed again
    // before the rename, which a holder would refuse under Wine.
    std::optional<FileFacts> oldFacts;
    std::optional<FileSecurity> oldSecurity;
    {
        OpenedFile old = openFile(place.splash(), GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
        if (old.handle) {
            facts.splash = splashFactsOf(old, place);
            oldFacts = old.facts;
            oldSecurity = std::move(old.security);
        } else if (::GetLastError() != ERROR_FILE_NOT_FOUND) {
            facts.splash.exists = true;  // one this process may not write
        }
    }
    facts.place.freeSpace = freeSpaceIn(place.uires());

    // What the pending file tells (whether Uires takes it, and with what owner and access) can
    // only turn one way of copying into another: a splash the rules leave as it is is not worth
    // a new file.
    if (decideCopy(facts) == CopyStep::kLeaveTheSplash) return false;
    PendingFile pending(place);
    switch (pending.make(splashName)) {
    case PendingFile::Made::kMade:
        break;
    case PendingFile::Made::kFolderTakesNoNewFile:
        facts.place.folderTakesNewFiles = false;
        break;
    case PendingFile::Made::kNot:
        return false;
    }
    if (facts.place.folderTakesNewFiles && oldFacts) {
        // The new file must be exactly what the old splash is; one that does not exist yet
        // gets what a new file in Uires gets.
        const std::optional<FileSecurity> security = pending.security();
        facts.replace.ownerKept = security && oldSecurity && security->sameOwnerAs(*oldSecurity);
        facts.replace.accessExact = security && oldSecurity && security->sameDaclAs(*oldSecurity);
    }
    CopyStep step = decideCopy(facts);
    if (step == CopyStep::kReplaceThroughPendingFile) {
        if (!pending.write(bitmap.handle.get(), bitmap.facts.size, faults_.pauseMidCopy)) {
            return false;
        }
        if (pending.renameOverTheSplash()) return true;
        // Refused: under Wine by any other program holding the splash, on Windows by one that
        // did not share deletion.
        facts.replace.renameRefused = true;
        step = decideCopy(facts);
    }
    // Its room free again first: the pending file is gone before the splash is written into.
    pending.discard();
    if (step == CopyStep::kCopyIntoTheSplash && oldFacts) {
        return copyIntoTheSplash(bitmap, place, *oldFacts, facts);
    }
    return false;
}

}  // namespace vantrelle
