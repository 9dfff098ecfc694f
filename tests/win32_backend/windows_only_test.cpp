// The Windows rules the splash copy relies on that Wine cannot show (docs/windows-rules.md),
// each held on Windows itself by a case of its own. A case sets its situation up with the
// system's own tools (attrib, icacls, mklink, subst, fsutil) in a game folder of its own, calls
// the backend's copy (Win32Os::copyFile, in this process or in a process of its own: this
// program started again, backend_test_main.cpp) or its listing, and reads the outcome with
// Windows calls alone: on Windows there is no Unix shell. Under Wine's plan (test_plan.h) every
// case skips, saying why Wine cannot show its rule. Under the Windows plan a case skips where
// the machine cannot give it what it needs (a tool missing or refused, an administrator, a
// second volume, a token that may be virtualized), saying which: under Wine forced to the
// Windows plan, that check is where a case that Wine cannot satisfy stops, and one whose set-up
// Wine does give (attrib, a short name) runs. Each case undoes what its tools did (attrib -s -h
// -r, icacls /reset, subst /d) and removes its folders, a link or a junction as itself, never
// what it leads to. Every suite here is named ending in "OnWindows": the build registers each
// as a test of its own (CMakeLists.txt), apart from the backend's other cases.
#include "platform/splash_copy.h"
#include "platform/win32/handles.h"
#include "platform/win32/os_win32.h"
#include "tests/support/bitmap_content.h"
#include "tests/support/wait_until.h"
#include "tests/support/win32/test_plan.h"
#include "tests/support/win32/win32_test_files.h"
#include "tests/win32_backend/copy_child.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vantrelle::testing::windows_only {
namespace {

// An account every Windows has, LOCAL SERVICE: another account than this one for a DACL's
// entry or a file's owner, with no account made for a case.
constexpr const char* kAnotherAccount = "S-1-5-19";
constexpr std::size_t kMiB = std::size_t{1} << 20;

const DWORD kHangBoundMilliseconds = static_cast<DWORD>(kHangBound.count());

std::vector<std::string> onlyTheSplash() { return {"dlgsplash.bmp"}; }

std::string inQuotes(const std::string& path) { return "\"" + path + "\""; }

bool endsWithCaseless(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           std::equal(end.rbegin(), end.rend(), text.rbegin(), [](char a, char b) {
               return std::toupper(static_cast<unsigned char>(a)) ==
                      std::toupper(static_cast<unsigned char>(b));
           });
}

std::wstring systemFolder() {
    std::wstring folder(MAX_PATH, L'\0');
    folder.resize(::GetSystemDirectoryW(folder.data(), static_cast<UINT>(folder.size())));
    return folder;
}

// The system's temporary folder, without the separator it ends in.
std::string temporaryFolder() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    folder.resize(::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data()));
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return narrow(folder);
}

// A folder the shell knows (CSIDL_PROGRAM_FILES, CSIDL_LOCAL_APPDATA); empty where it has none.
std::string knownFolder(int which) {
    wchar_t folder[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, which, nullptr, SHGFP_TYPE_CURRENT,
                           static_cast<wchar_t*>(folder)) != S_OK) {
        return {};
    }
    return narrow(static_cast<const wchar_t*>(folder));
}

// This test program's own path.
std::wstring thisProgram() {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return self;
}

// --- the system's own tools ------------------------------------------------------------------

// What a tool of the system came to: its exit code and what it printed, standard error too.
struct ToolRun {
    std::string command;
    bool ended = false;
    DWORD exitCode = 0;
    std::string output;
};

// For a skip's reason: what was run and what came of it.
std::string told(const ToolRun& run) {
    std::string text = "`" + run.command + "` ";
    text += run.ended ? "ended with " + std::to_string(run.exitCode) : std::string("did not run");
    if (!run.output.empty()) text += ": " + run.output;
    return text;
}

// A console's bytes (the OEM code page) as UTF-8 on one line.
std::string consoleText(const std::string& bytes) {
    if (bytes.empty()) return {};
    const int size =
        ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                          size);
    std::string line;
    for (const char c : narrow(text)) {
        if (c == '\r') continue;
        if (c == '\n') {
            if (!line.empty() && line.back() != ' ') line += " / ";
            continue;
        }
        line += c;
    }
    while (line.ends_with(" / ")) line.resize(line.size() - 3);
    return line;
}

// Runs a program of the system's folder (attrib, icacls, subst, fsutil, cmd) to its end, with
// what it prints in a file of its own that goes with its handle.
ToolRun runTool(const std::string& tool, const std::string& arguments) {
    ToolRun run;
    run.command = tool + " " + arguments;
    const std::wstring program = systemFolder() + L"\\" + wide(tool) + L".exe";
    std::wstring line = L"\"" + program + L"\" " + wide(arguments);
    SECURITY_ATTRIBUTES inherited{};
    inherited.nLength = sizeof inherited;
    inherited.bInheritHandle = TRUE;
    static int runs = 0;
    const std::wstring printed = wide(temporaryFolder()) + L"\\vantrelle-tool-" +
                                 std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(++runs) + L".out";
    const FileHandle output(::CreateFileW(
        printed.c_str(), GENERIC_READ | GENERIC_WRITE,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherited, CREATE_ALWAYS,
        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
    const FileHandle input(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inherited, OPEN_EXISTING, 0, nullptr));
    if (!output || !input) {
        run.output = "no file for what it prints (error " + std::to_string(::GetLastError()) + ")";
        return run;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.get();
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &startup, &info)) {
        run.output = "not started (error " + std::to_string(::GetLastError()) + ")";
        return run;
    }
    const KernelHandle process(info.hProcess);
    const KernelHandle thread(info.hThread);
    if (::WaitForSingleObject(process.get(), kHangBoundMilliseconds) == WAIT_OBJECT_0) {
        run.ended = ::GetExitCodeProcess(process.get(), &run.exitCode) != FALSE;
    } else {
        ::TerminateProcess(process.get(), 1);
        ::WaitForSingleObject(process.get(), kHangBoundMilliseconds);
    }
    LARGE_INTEGER start{};
    std::string bytes;
    std::vector<char> buffer(std::size_t{1} << 14);
    DWORD got = 0;
    if (::SetFilePointerEx(output.get(), start, nullptr, FILE_BEGIN) != FALSE) {
        while (::ReadFile(output.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                          nullptr) != FALSE &&
               got > 0) {
            bytes.append(buffer.data(), got);
        }
    }
    run.output = consoleText(bytes);
    return run;
}

// --- files as Windows shows them ---------------------------------------------------------------

// What the system says of an entry, a link or a junction itself rather than what it leads to,
// or with followLinks what it leads to.
std::optional<BY_HANDLE_FILE_INFORMATION> informationOf(const std::string& path,
                                                        bool followLinks = false) {
    const FileHandle file(::CreateFileW(
        wide(path).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file || ::GetFileInformationByHandle(file.get(), &info) == FALSE) return std::nullopt;
    return info;
}

// Which file an entry is: its volume's serial number and its file index (0 where it is none).
std::uint64_t fileIndexOf(const std::string& path, bool followLinks = false) {
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = informationOf(path, followLinks);
    if (!info) return 0;
    return (std::uint64_t{info->nFileIndexHigh} << 32U) | info->nFileIndexLow;
}

DWORD volumeSerialOf(const std::string& path) {
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = informationOf(path, true);
    return info ? info->dwVolumeSerialNumber : 0;
}

DWORD namesOf(const std::string& path) {
    const std::optional<BY_HANDLE_FILE_INFORMATION> info = informationOf(path);
    return info ? info->nNumberOfLinks : 0;
}

bool isReparsePoint(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// The file system of the volume a path lies on ("NTFS"); empty where it cannot be told.
std::string fileSystemOf(const std::string& path) {
    std::wstring root(MAX_PATH + 1, L'\0');
    if (::GetVolumePathNameW(wide(path).c_str(), root.data(), static_cast<DWORD>(root.size())) ==
        FALSE) {
        return {};
    }
    wchar_t name[MAX_PATH + 1] = {};
    if (::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr,
                                static_cast<wchar_t*>(name), MAX_PATH + 1) == FALSE) {
        return {};
    }
    return narrow(static_cast<const wchar_t*>(name));
}

// A name's short (8.3) form as the system gives it; empty where it has none of its own.
std::string shortNameOf(const std::string& path) {
    std::wstring shortPath(32768, L'\0');
    shortPath.resize(::GetShortPathNameW(wide(path).c_str(), shortPath.data(),
                                         static_cast<DWORD>(shortPath.size())));
    const std::string name = narrow(shortPath.substr(shortPath.find_last_of(L'\\') + 1));
    const std::string longName = path.substr(path.find_last_of('\\') + 1);
    return endsWithCaseless(name, longName) && name.size() == longName.size() ? std::string()
                                                                              : name;
}

// Removes a file or a folder with everything in it: a link or a junction as itself, never what
// it leads to; attributes cleared first, so that a read-only file goes too.
void removeWithoutFollowingLinks(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    ::SetFileAttributesW(wide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        for (const std::string& name : entriesOf(path)) {
            std::string entry = path;
            entry += '\\';
            entry += name;
            removeWithoutFollowingLinks(entry);
        }
    }
    if (folder) {
        ::RemoveDirectoryW(wide(path).c_str());
    } else {
        ::DeleteFileW(wide(path).c_str());
    }
}

// Makes every folder of a path that is missing; what it made goes with it, everything in it.
class MadeFolders {
public:
    explicit MadeFolders(const std::string& path) {
        std::size_t at = path.find('\\', 3);  // past "C:\"
        for (;;) {
            const std::string folder = path.substr(0, at);
            if (!isDirectory(folder)) {
                if (::CreateDirectoryW(wide(folder).c_str(), nullptr) == FALSE) {
                    whyNot_ = "could not make " + folder + " (error " +
                              std::to_string(::GetLastError()) + ")";
                    return;
                }
                if (outermost_.empty()) outermost_ = folder;
            }
            if (at == std::string::npos) return;
            at = path.find('\\', at + 1);
        }
    }
    ~MadeFolders() {
        if (!outermost_.empty()) removeWithoutFollowingLinks(outermost_);
    }
    MadeFolders(const MadeFolders&) = delete;
    MadeFolders& operator=(const MadeFolders&) = delete;

    // Why not every folder is there; empty where it is.
    const std::string& whyNot() const { return whyNot_; }

private:
    std::string outermost_;
    std::string whyNot_;
};

// The folder of the run's Windows-only cases: the work folder the test run names
// (VANTRELLE_TEST_WORK), else one in the system's temporary folder.
std::string runFolder() {
    const char* work = std::getenv("VANTRELLE_TEST_WORK");
    if (work != nullptr && *work != '\0') return windowsPath(work);
    return temporaryFolder() + "\\vantrelle-windows-only";
}

// A case's game folder beneath root: game\Uires\dlgsplash.bmp holding the old splash,
// game\SplashScreens\only.bmp, and outside\ for what lies beyond the game folder. It goes with
// everything in it.
class GameFolders {
public:
    explicit GameFolders(std::string root) : root_(std::move(root)) {
        removeWithoutFollowingLinks(root_);  // left over from an earlier run that died
        for (const std::string& folder : {root_, at("game"), uires(), pack(), outside()}) {
            makeFolder(folder);
        }
        writeFile(splash(), originalSplash());
        writeFile(bitmap(), bitmapContent("only.bmp"));
    }
    // In the run's folder, named after the case.
    static std::string rootOfThisCase() {
        makeFolder(runFolder());
        return runFolder() + "\\" + currentTestName();
    }
    ~GameFolders() { removeWithoutFollowingLinks(root_); }
    GameFolders(const GameFolders&) = delete;
    GameFolders& operator=(const GameFolders&) = delete;

    std::string at(const std::string& relative) const { return root_ + "\\" + relative; }
    const std::string& root() const { return root_; }
    std::string uires() const { return at("game\\Uires"); }
    std::string splash() const { return at("game\\Uires\\dlgsplash.bmp"); }
    std::string pack() const { return at("game\\SplashScreens"); }
    std::string bitmap() const { return at("game\\SplashScreens\\only.bmp"); }
    std::string outside() const { return at("outside"); }

private:
    std::string root_;
};

// --- what the tools change, undone ---------------------------------------------------------

// attrib's bits on a file, cleared when it goes.
class AttributesCleared {
public:
    explicit AttributesCleared(std::string path) : path_(std::move(path)) {}
    ~AttributesCleared() { runTool("attrib", "-s -h -r " + inQuotes(path_)); }
    AttributesCleared(const AttributesCleared&) = delete;
    AttributesCleared& operator=(const AttributesCleared&) = delete;

private:
    std::string path_;
};

// A file's DACL back to what it inherits when it goes (its owner stays).
class AccessReset {
public:
    explicit AccessReset(std::string path) : path_(std::move(path)) {}
    ~AccessReset() { runTool("icacls", inQuotes(path_) + " /reset"); }
    AccessReset(const AccessReset&) = delete;
    AccessReset& operator=(const AccessReset&) = delete;

private:
    std::string path_;
};

// A drive letter for a folder (subst) while it lives, the first free one from Y: down.
class SubstDrive {
public:
    explicit SubstDrive(const std::string& folder) {
        const DWORD taken = ::GetLogicalDrives();
        char letter = 'Y';
        while (letter >= 'M' && (taken & (DWORD{1} << static_cast<unsigned>(letter - 'A'))) != 0) {
            --letter;
        }
        if (letter < 'M') {
            whyNot_ = "no drive letter from M: to Y: is free here";
            return;
        }
        const std::string drive = std::string(1, letter) + ":";
        const ToolRun run = runTool("subst", drive + " " + inQuotes(folder));
        // The drive's root must be the very folder.
        if (isDirectory(drive + "\\") && fileIndexOf(drive + "\\", true) == fileIndexOf(folder, true) &&
            volumeSerialOf(drive + "\\") == volumeSerialOf(folder)) {
            drive_ = drive;
        } else {
            whyNot_ = "subst made no drive of the folder here (" + told(run) + ")";
            if (run.ended && run.exitCode == 0) runTool("subst", drive + " /d");
        }
    }
    ~SubstDrive() {
        if (!drive_.empty()) runTool("subst", drive_ + " /d");
    }
    SubstDrive(const SubstDrive&) = delete;
    SubstDrive& operator=(const SubstDrive&) = delete;

    // The drive's root ("Y:\\"); empty where there is none, whyNot() says why.
    std::string root() const { return drive_.empty() ? std::string() : drive_ + "\\"; }
    const std::string& whyNot() const { return whyNot_; }

private:
    std::string drive_;
    std::string whyNot_;
};

// A link made with mklink (kind "" a file's symbolic link, "/J" a junction, "/H" a hard link);
// why it made none, empty where it made one.
std::string makeLink(const std::string& kind, const std::string& link, const std::string& target) {
    const ToolRun run = runTool(
        "cmd", "/d /c mklink " + (kind.empty() ? "" : kind + " ") + inQuotes(link) + " " +
                   inQuotes(target));
    const bool made = kind == "/H" ? namesOf(link) == 2 : isReparsePoint(link);
    if (made) return {};
    const std::string what = kind == "/H"   ? "hard link"
                             : kind == "/J" ? "junction"
                                            : "symbolic link (it takes an administrator or the "
                                              "developer mode)";
    return "mklink made no " + what + " here (" + told(run) + ")";
}

// --- accounts and tokens -------------------------------------------------------------------

std::string sidText(PSID sid) {
    LPWSTR text = nullptr;
    if (sid == nullptr || ::ConvertSidToStringSidW(sid, &text) == FALSE) return {};
    const LocalMemory owned(text);
    return narrow(text);
}

KernelHandle tokenOf(HANDLE process, DWORD access) {
    HANDLE token = nullptr;
    if (::OpenProcessToken(process, access, &token) == FALSE) return {};
    return KernelHandle(token);
}

// The user a token stands for ("S-1-5-21-..."); empty where it does not tell.
std::string userOf(HANDLE token) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size < sizeof(TOKEN_USER)) return {};
    std::vector<TOKEN_USER> buffer(size / sizeof(TOKEN_USER) + 1);
    if (::GetTokenInformation(token, TokenUser, buffer.data(),
                              static_cast<DWORD>(buffer.size() * sizeof(TOKEN_USER)),
                              &size) == FALSE) {
        return {};
    }
    return sidText(buffer.front().User.Sid);
}

std::string thisUser() {
    return userOf(tokenOf(::GetCurrentProcess(), TOKEN_QUERY).get());
}

bool isElevated(HANDLE token) {
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    return ::GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) !=
               FALSE &&
           elevation.TokenIsElevated != 0;
}

// Whether a token may have file virtualization turned on: tried on a copy of it.
bool mayBeVirtualized(HANDLE token) {
    HANDLE copy = nullptr;
    if (::DuplicateTokenEx(token, TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, nullptr,
                           SecurityImpersonation, TokenPrimary, &copy) == FALSE) {
        return false;
    }
    const KernelHandle owned(copy);
    DWORD enabled = 1;
    DWORD size = 0;
    return ::SetTokenInformation(copy, TokenVirtualizationEnabled, &enabled, sizeof enabled) !=
               FALSE &&
           ::GetTokenInformation(copy, TokenVirtualizationEnabled, &enabled, sizeof enabled,
                                 &size) != FALSE &&
           enabled != 0;
}

// Turns this process's own file virtualization off while it lives, so that what the case sets
// up lands where it says (a 32-bit test program started by a user who is not elevated is
// virtualized like any program without a requested execution level).
class VirtualizationOff {
public:
    VirtualizationOff() : token_(tokenOf(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_DEFAULT)) {
        DWORD size = 0;
        if (!token_ || ::GetTokenInformation(token_.get(), TokenVirtualizationEnabled, &was_,
                                             sizeof was_, &size) == FALSE) {
            was_ = 0;
        }
        if (was_ != 0) set(0);
    }
    ~VirtualizationOff() {
        if (was_ != 0) set(was_);
    }
    VirtualizationOff(const VirtualizationOff&) = delete;
    VirtualizationOff& operator=(const VirtualizationOff&) = delete;

private:
    void set(DWORD enabled) {
        ::SetTokenInformation(token_.get(), TokenVirtualizationEnabled, &enabled, sizeof enabled);
    }

    KernelHandle token_;
    DWORD was_ = 0;
};

// The token a virtualized copy runs with: where this process is elevated, the desktop shell's
// (the same user's token before elevation, with User Account Control on), which the copy's
// process is started with; else none, and it inherits this process's own. whyNone says why
// neither may be virtualized.
struct CopyToken {
    KernelHandle shell;
    std::string whyNone;
};

CopyToken tokenForAVirtualizedCopy() {
    CopyToken copy;
    const KernelHandle own = tokenOf(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE);
    if (!own) {
        copy.whyNone = "this process's token cannot be read";
        return copy;
    }
    if (!isElevated(own.get())) {
        if (!mayBeVirtualized(own.get())) {
            copy.whyNone = "this account's token may not be virtualized here (User Account "
                           "Control off, or a system without file virtualization)";
        }
        return copy;
    }
    HWND shellWindow = ::GetShellWindow();
    DWORD shellProcess = 0;
    if (shellWindow == nullptr || ::GetWindowThreadProcessId(shellWindow, &shellProcess) == 0) {
        copy.whyNone = "this process is elevated, and no desktop shell runs here whose token "
                       "(the same user's, not elevated) a virtualized copy could have";
        return copy;
    }
    const KernelHandle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellProcess));
    const KernelHandle shellToken = tokenOf(process.get(), TOKEN_QUERY | TOKEN_DUPLICATE);
    HANDLE primary = nullptr;
    if (!process || !shellToken ||
        ::DuplicateTokenEx(shellToken.get(),
                           TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY |
                               TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                           nullptr, SecurityImpersonation, TokenPrimary, &primary) == FALSE) {
        copy.whyNone = "this process is elevated, and the desktop shell's token cannot be had "
                       "(error " + std::to_string(::GetLastError()) + ")";
        return copy;
    }
    copy.shell.reset(primary);
    if (userOf(primary) != userOf(own.get()) || isElevated(primary) || !mayBeVirtualized(primary)) {
        copy.shell.reset();
        copy.whyNone = "this process is elevated, and the desktop shell's token is another "
                       "user's, elevated too (User Account Control off) or may not be "
                       "virtualized";
    }
    return copy;
}

// A file's owner and its DACL as the system shows them (the DACL in SDDL's words).
struct Security {
    std::string owner;
    std::string dacl;
    bool operator==(const Security&) const = default;
};

void PrintTo(const Security& security, std::ostream* out) {
    *out << "owner " << security.owner << ", DACL " << security.dacl;
}

std::optional<Security> securityOf(const std::string& path) {
    const FileHandle file(::CreateFileW(
        wide(path).c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    if (!file || ::GetSecurityInfo(file.get(), SE_FILE_OBJECT,
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                   nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    const LocalMemory owned(descriptor);
    LPWSTR text = nullptr;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr) == FALSE) {
        return std::nullopt;
    }
    const LocalMemory ownedText(text);
    return Security{sidText(owner), narrow(text)};
}

// --- the copy --------------------------------------------------------------------------------

// One copy by the backend in this process, with the calls of Windows Vista or, asOnWindowsXp,
// the native calls Windows XP makes instead.
bool copyByTheBackend(const std::string& source, const std::string& splash,
                      bool asOnWindowsXp = false) {
    Win32TestFaults faults;
    faults.fileInformationByHandleMissing = asOnWindowsXp;
    Win32Os os(SW_SHOWNORMAL, faults);
    return os.copyFile(source, splash);
}

// One copy by the backend in a process of its own: this program started again
// (backend_test_main.cpp) with the words after the paths, under the token given (by
// CreateProcessWithTokenW, which Windows Vista brought: looked up when it runs) or this
// process's own. Killed if it is still running when it goes.
class CopyChild {
public:
    CopyChild(const std::string& source, const std::string& splash, const std::string& words,
              HANDLE token = nullptr) {
        const std::wstring self = thisProgram();
        std::wstring line = L"\"" + self + L"\" --copy \"" + wide(source) + L"\" \"" +
                            wide(splash) + L"\"" + (words.empty() ? L"" : L" " + wide(words));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        BOOL started = FALSE;
        if (token == nullptr) {
            started = ::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                       nullptr, nullptr, &startup, &info);
        } else {
            using StartWithToken = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID,
                                                 LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION);
            const auto startWithToken = reinterpret_cast<StartWithToken>(reinterpret_cast<void*>(
                ::GetProcAddress(::GetModuleHandleW(L"advapi32.dll"), "CreateProcessWithTokenW")));
            started = startWithToken != nullptr &&
                      startWithToken(token, 0, self.c_str(), line.data(), CREATE_NO_WINDOW,
                                     nullptr, nullptr, &startup, &info);
        }
        if (started == FALSE) {
            whyNot_ = "the copy's process did not start (error " +
                      std::to_string(::GetLastError()) + ")";
            return;
        }
        process_.reset(info.hProcess);
        thread_.reset(info.hThread);
        id_ = info.dwProcessId;
    }
    ~CopyChild() {
        if (process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            ::TerminateProcess(process_.get(), 9);
            ::WaitForSingleObject(process_.get(), kHangBoundMilliseconds);
        }
    }
    CopyChild(const CopyChild&) = delete;
    CopyChild& operator=(const CopyChild&) = delete;

    // Why it did not start; empty where it did.
    const std::string& whyNotStarted() const { return whyNot_; }
    HANDLE process() const { return process_.get(); }
    DWORD id() const { return id_; }

    // Its exit code once it has ended; nothing where it did not end within the bound.
    std::optional<DWORD> exitCode() {
        DWORD code = 0;
        if (!process_ || ::WaitForSingleObject(process_.get(), kHangBoundMilliseconds) !=
                             WAIT_OBJECT_0 ||
            ::GetExitCodeProcess(process_.get(), &code) == FALSE) {
            return std::nullopt;
        }
        return code;
    }

private:
    KernelHandle process_;
    KernelHandle thread_;
    DWORD id_ = 0;
    std::string whyNot_;
};

// GoogleTest names each case of a table by its row's label, and shows a row by it (each row's
// PrintTo).
template <class Row>
std::string labelOf(const ::testing::TestParamInfo<Row>& row) {
    return row.param.label;
}

// --- the attributes the system's copy refuses ------------------------------------------------

struct AttributeRow {
    const char* label;
    const char* set;  // attrib's words
    DWORD bits;
};

constexpr AttributeRow kAttributeRows[] = {
    {"System", "+s", FILE_ATTRIBUTE_SYSTEM},
    {"Hidden", "+h", FILE_ATTRIBUTE_HIDDEN},
    {"ReadOnly", "+r", FILE_ATTRIBUTE_READONLY},
    {"SystemAndHidden", "+s +h", FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_HIDDEN},
};

class RefusedAttributesOnWindows : public ::testing::TestWithParam<AttributeRow> {};
void PrintTo(const AttributeRow& row, std::ostream* out) { *out << row.label; }

// Sets up: the splash given the attributes by attrib. The system's copy refuses an existing
// destination that is read-only or hidden (CopyFile), or system (CreateFile's CREATE_ALWAYS,
// which it opens the destination with); the program, which never calls it, leaves such a splash
// as it is, its attributes too.
TEST_P(RefusedAttributesOnWindows, ASplashTheSystemsCopyRefusesStaysAsItIs) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(
        "the attributes as Windows keeps them on its own file system; Wine keeps them in a Unix "
        "extended attribute, which the copy rows ReadOnlySplash, HiddenSplash and SystemSplash "
        "set there");
    const AttributeRow& row = GetParam();
    const GameFolders folders(GameFolders::rootOfThisCase());
    const AttributesCleared cleared(folders.splash());
    const ToolRun run = runTool("attrib", std::string(row.set) + " " + inQuotes(folders.splash()));
    const DWORD before = attributesOf(folders.splash());
    if (before == INVALID_FILE_ATTRIBUTES || (before & row.bits) != row.bits) {
        GTEST_SKIP() << "attrib " << row.set << " did not give the splash its bits here ("
                     << told(run) << ")";
    }

    EXPECT_FALSE(copyByTheBackend(folders.bitmap(), folders.splash()));

    EXPECT_EQ(contentOf(folders.splash()), kOldSplash);
    EXPECT_EQ(attributesOf(folders.splash()), before);
    EXPECT_EQ(entriesOf(folders.uires()), onlyTheSplash());
}

INSTANTIATE_TEST_SUITE_P(Attrib, RefusedAttributesOnWindows, ::testing::ValuesIn(kAttributeRows),
                         labelOf<AttributeRow>);

// --- a splash this process may not write -----------------------------------------------------

// Sets up: the splash denied for writing to this process's own user (icacls /deny: write data,
// append, write attributes and extended attributes). A destination this process may not write
// is one the system's copy refuses; the program leaves it as it is, its DACL too.
TEST(SplashWriteAccessOnWindows, ASplashThisProcessMayNotWriteStaysAsItIs) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(
        "Wine makes a file's DACL from its Unix mode and keeps no entry that denies one user, and "
        "root there may write any file");
    const GameFolders folders(GameFolders::rootOfThisCase());
    const AccessReset reset(folders.splash());
    const ToolRun run = runTool("icacls", inQuotes(folders.splash()) + " /deny *" + thisUser() +
                                              ":(WD,AD,WA,WEA)");
    const FileHandle writer(::CreateFileW(wide(folders.splash()).c_str(), GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    if (writer) {
        GTEST_SKIP() << "icacls /deny left the splash writable to this process here (" << told(run)
                     << ")";
    }
    const std::optional<Security> before = securityOf(folders.splash());
    ASSERT_TRUE(before);

    EXPECT_FALSE(copyByTheBackend(folders.bitmap(), folders.splash()));

    EXPECT_EQ(contentOf(folders.splash()), kOldSplash);
    EXPECT_EQ(securityOf(folders.splash()), before);
    EXPECT_EQ(entriesOf(folders.uires()), onlyTheSplash());
}

// --- what a new file could not have ------------------------------------------------------------

struct SecurityRow {
    const char* label;
    const char* icacls;  // what icacls gives the splash
    bool ownerChanges;   // its owner, not its DACL
};

constexpr SecurityRow kSecurityRows[] = {
    {"GrantsAnotherAccount", "/grant *S-1-5-19:(R)", false},
    {"OwnedByAnotherAccount", "/setowner *S-1-5-19", true},
};

class SplashSecurityOnWindows : public ::testing::TestWithParam<SecurityRow> {};
void PrintTo(const SecurityRow& row, std::ostream* out) { *out << row.label; }

// Sets up: the splash given, by icacls, an entry of its own for another account (LOCAL SERVICE)
// or that account as its owner. A new file in Uires gets this process's user as its owner and
// the DACL Uires hands down, so it cannot take the splash's place: the bitmap is written into
// the splash itself, which keeps its owner and its DACL as they were.
TEST_P(SplashSecurityOnWindows, ASplashANewFileWouldNotMatchIsWrittenIntoAndKeepsItsSecurity) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(
        "Wine shows every other account as the one SID S-1-5-7 and makes a DACL from the Unix "
        "mode alone, so no file there has another account's entry or owner; and under Wine the "
        "splash is never written into");
    if (programSeesWine()) {
        GTEST_SKIP() << "the copy sees Wine (wine_get_version), under which it never writes into "
                        "the splash";
    }
    const SecurityRow& row = GetParam();
    const GameFolders folders(GameFolders::rootOfThisCase());
    const AccessReset reset(folders.splash());
    const std::optional<Security> inherited = securityOf(folders.splash());
    const ToolRun run = runTool("icacls", inQuotes(folders.splash()) + " " + row.icacls);
    const std::optional<Security> before = securityOf(folders.splash());
    ASSERT_TRUE(inherited && before);
    if (row.ownerChanges ? before->owner != kAnotherAccount : before->dacl == inherited->dacl) {
        GTEST_SKIP() << "icacls " << row.icacls << " did not change the splash here (" << told(run)
                     << ")";
    }
    const std::uint64_t file = fileIndexOf(folders.splash());

    EXPECT_TRUE(copyByTheBackend(folders.bitmap(), folders.splash()));

    EXPECT_EQ(contentOf(folders.splash()), "only.bmp");
    EXPECT_EQ(fileIndexOf(folders.splash()), file) << "written into: the same file as before";
    EXPECT_EQ(securityOf(folders.splash()), before);
    EXPECT_EQ(entriesOf(folders.uires()), onlyTheSplash());
}

INSTANTIATE_TEST_SUITE_P(Icacls, SplashSecurityOnWindows, ::testing::ValuesIn(kSecurityRows),
                         labelOf<SecurityRow>);

// --- a bitmap with a second name -------------------------------------------------------------

struct SecondNameRow {
    const char* label;
    bool anotherOwner;  // the file's owner another account, not this process's user
};

constexpr SecondNameRow kSecondNameRows[] = {
    {"OwnedByThisAccount", false},
    {"OwnedByAnotherAccount", true},
};

class SecondNamesOnWindows : public ::testing::TestWithParam<SecondNameRow> {};
void PrintTo(const SecondNameRow& row, std::ostream* out) { *out << row.label; }

// Sets up: a file outside the game folder given an owner by icacls (this process's user, or
// another account), and a second name of it in the pack (mklink /H), the bitmap copied. The
// other name may lie anywhere, which no path check sees: the bitmap is read only where this
// process's user owns it.
TEST_P(SecondNamesOnWindows, ABitmapWithASecondNameIsReadOnlyWhereThisAccountOwnsIt) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(
        "Wine shows every other account's file with the one owner S-1-5-7 and sets no owner a "
        "Windows program asks for");
    const SecondNameRow& row = GetParam();
    const GameFolders folders(GameFolders::rootOfThisCase());
    const std::string kept = folders.outside() + "\\kept.bmp";
    writeFile(kept, bitmapContent("kept.bmp"));
    const std::string owner = row.anotherOwner ? kAnotherAccount : thisUser();
    const ToolRun run = runTool("icacls", inQuotes(kept) + " /setowner *" + owner);
    const std::optional<Security> security = securityOf(kept);
    if (!security || security->owner != owner) {
        GTEST_SKIP() << "icacls /setowner did not give the file that owner here (" << told(run)
                     << ")";
    }
    const std::string second = folders.pack() + "\\second.bmp";
    const std::string whyNoLink = makeLink("/H", second, kept);
    if (!whyNoLink.empty()) GTEST_SKIP() << whyNoLink;

    const bool read = !row.anotherOwner;
    EXPECT_EQ(copyByTheBackend(second, folders.splash()), read);

    EXPECT_EQ(contentOf(folders.splash()), read ? "kept.bmp" : kOldSplash);
    EXPECT_EQ(contentOf(kept), "kept.bmp");
    EXPECT_EQ(entriesOf(folders.uires()), onlyTheSplash());
}

INSTANTIATE_TEST_SUITE_P(Owners, SecondNamesOnWindows, ::testing::ValuesIn(kSecondNameRows),
                         labelOf<SecondNameRow>);

// --- a held splash ---------------------------------------------------------------------------

struct HolderRow {
    const char* label;
    DWORD share;         // what the holder shares
    bool sameFile;       // the rename is refused: written into the very splash
};

constexpr HolderRow kHolderRows[] = {
    {"NotSharingDeletion", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
    {"SharingDeletion", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, false},
};

class HeldSplashOnWindows : public ::testing::TestWithParam<HolderRow> {};
void PrintTo(const HolderRow& row, std::ostream* out) { *out << row.label; }

// Sets up: another program (a handle of this one) holds the splash open for reading, sharing
// reading and writing, and deletion or not. A rename over the splash is refused while a holder
// has not shared deletion: the bitmap is then written into the splash itself, which its holder
// may share. Where it shared deletion too the rename may go through. Either way the splash
// holds the bitmap, nothing else is left in Uires, and the holder reads on.
TEST_P(HeldSplashOnWindows, AHeldSplashGetsTheBitmapAndItsHolderReadsOn) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(
        "under Wine any holder refuses the rename over the splash, whatever it shares, and the "
        "splash is never written into instead");
    if (programSeesWine()) {
        GTEST_SKIP() << "the copy sees Wine (wine_get_version), under which it leaves a held "
                        "splash as it is";
    }
    const HolderRow& row = GetParam();
    const GameFolders folders(GameFolders::rootOfThisCase());
    const FileHandle holder(::CreateFileW(wide(folders.splash()).c_str(), GENERIC_READ, row.share,
                                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder) << "error " << ::GetLastError();
    const std::uint64_t file = fileIndexOf(folders.splash());

    EXPECT_TRUE(copyByTheBackend(folders.bitmap(), folders.splash()));

    EXPECT_EQ(contentOf(folders.splash()), "only.bmp");
    if (row.sameFile) {
        EXPECT_EQ(fileIndexOf(folders.splash()), file) << "written into: the same file as before";
    }
    EXPECT_EQ(entriesOf(folders.uires()), onlyTheSplash());
    char byte = 0;
    DWORD got = 0;
    EXPECT_TRUE(::ReadFile(holder.get(), &byte, 1, &got, nullptr) != FALSE && got == 1);
}

INSTANTIATE_TEST_SUITE_P(Holders, HeldSplashOnWindows, ::testing::ValuesIn(kHolderRows),
                         labelOf<HolderRow>);

// --- reparse points --------------------------------------------------------------------------

constexpr const char* kWineShowsNoLinks =
    "under Wine a Unix link looks like the file or folder it leads to, to every call, and "
    "Wine's mklink makes no link; only Windows shows a reparse point";

// Sets up: the splash a symbolic link (mklink) to a file outside the game folder. A link at the
// splash's name is a reparse point, opened as itself: the program leaves it as it is, a link
// that leads to the same file, which keeps its content.
TEST(ReparsePointsOnWindows, ALinkAtTheSplashStaysAsItIs) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(kWineShowsNoLinks);
    const GameFolders folders(GameFolders::rootOfThisCase());
    const std::string kept = folders.outside() + "\\kept.bmp";
    writeFile(kept, originalSplash());
    ::DeleteFileW(wide(folders.splash()).c_str());
    const std::string whyNoLink = makeLink("", folders.splash(), kept);
    if (!whyNoLink.empty()) GTEST_SKIP() << whyNoLink;

    EXPECT_FALSE(copyByTheBackend(folders.bitmap(), folders.splash()));

    EXPECT_TRUE(isReparsePoint(folders.splash())) << "the link is gone";
    EXPECT_EQ(fileIndexOf(folders.splash(), true), fileIndexOf(kept)) << "it leads elsewhere";
    EXPECT_EQ(contentOf(kept), kOldSplash);
    EXPECT_EQ(entriesOf(folders.uires()), onlyTheSplash());
}

// Sets up: the splash folder a junction (mklink /J) to a folder outside the game folder, which
// holds the bitmap. The pack is the splash folder as it resolves: its bitmap is read.
TEST(ReparsePointsOnWindows, AJunctionAsThePackIsThePackItLeadsTo) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(kWineShowsNoLinks);
    const GameFolders folders(GameFolders::rootOfThisCase());
    const std::string elsewhere = folders.outside() + "\\pack";
    makeFolder(elsewhere);
    writeFile(elsewhere + "\\only.bmp", bitmapContent("elsewhere.bmp"));
    removeWithoutFollowingLinks(folders.pack());
    const std::string whyNoLink = makeLink("/J", folders.pack(), elsewhere);
    if (!whyNoLink.empty()) GTEST_SKIP() << whyNoLink;

    EXPECT_TRUE(copyByTheBackend(folders.bitmap(), folders.splash()));

    EXPECT_EQ(contentOf(folders.splash()), "elsewhere.bmp");
    EXPECT_EQ(contentOf(elsewhere + "\\only.bmp"), "elsewhere.bmp");
    EXPECT_EQ(entriesOf(folders.uires()), onlyTheSplash());
}

struct PackLinkRow {
    const char* label;
    const char* target;  // what mklink is given: relative to the link, or below the case's root
    bool belowTheRoot;
    bool read;
};

constexpr PackLinkRow kPackLinkRows[] = {
    {"ToAnotherBitmapOfThePack", "other.bmp", false, true},
    {"OutOfThePack", "outside\\away.bmp", true, false},
    {"ClimbingOutOfThePack", "..\\..\\outside\\away.bmp", false, false},
};

class PackLinksOnWindows : public ::testing::TestWithParam<PackLinkRow> {};
void PrintTo(const PackLinkRow& row, std::ostream* out) { *out << row.label; }

// Sets up: the bitmap SplashScreens\link.bmp a symbolic link (mklink) to another bitmap of the
// pack, to a file outside the game folder by its full path, or to it by a path that climbs out.
// A link is followed where it leads, and the file read only where it lies inside the pack.
TEST_P(PackLinksOnWindows, ALinkInThePackIsReadOnlyWhereItLeadsInsideThePack) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(kWineShowsNoLinks);
    const PackLinkRow& row = GetParam();
    const GameFolders folders(GameFolders::rootOfThisCase());
    writeFile(folders.pack() + "\\other.bmp", bitmapContent("other.bmp"));
    writeFile(folders.outside() + "\\away.bmp", bitmapContent("away.bmp"));
    const std::string link = folders.pack() + "\\link.bmp";
    const std::string whyNoLink =
        makeLink("", link, row.belowTheRoot ? folders.at(row.target) : std::string(row.target));
    if (!whyNoLink.empty()) GTEST_SKIP() << whyNoLink;

    EXPECT_EQ(copyByTheBackend(link, folders.splash()), row.read);

    EXPECT_EQ(contentOf(folders.splash()), row.read ? "other.bmp" : kOldSplash);
    EXPECT_EQ(contentOf(folders.outside() + "\\away.bmp"), "away.bmp");
    EXPECT_EQ(entriesOf(folders.uires()), onlyTheSplash());
}

INSTANTIATE_TEST_SUITE_P(Mklink, PackLinksOnWindows, ::testing::ValuesIn(kPackLinkRows),
                         labelOf<PackLinkRow>);

// --- a pack at a drive's root ------------------------------------------------------------------

// The root of a fixed volume other than the one path lies on; empty where there is none.
std::string anotherFixedVolume(const std::string& path) {
    const DWORD serial = volumeSerialOf(path);
    std::wstring roots(1024, L'\0');
    roots.resize(::GetLogicalDriveStringsW(static_cast<DWORD>(roots.size()), roots.data()));
    for (std::size_t at = 0; at < roots.size() && roots[at] != L'\0';
         at = roots.find(L'\0', at) + 1) {
        const std::wstring root = roots.substr(at, roots.find(L'\0', at) - at);
        DWORD rootSerial = 0;
        if (::GetDriveTypeW(root.c_str()) == DRIVE_FIXED &&
            ::GetVolumeInformationW(root.c_str(), nullptr, 0, &rootSerial, nullptr, nullptr,
                                    nullptr, 0) != FALSE &&
            rootSerial != serial) {
            return narrow(root);
        }
    }
    return {};
}

enum class AtTheRoot { kPlainBitmap, kLinkElsewhereOnItsVolume, kLinkToTheSamePathElsewhere };

struct DriveRootRow {
    const char* label;
    AtTheRoot bitmap;
};

constexpr DriveRootRow kDriveRootRows[] = {
    {"PlainBitmap", AtTheRoot::kPlainBitmap},
    {"LinkElsewhereOnItsVolume", AtTheRoot::kLinkElsewhereOnItsVolume},
    {"LinkToTheSamePathOnAnotherVolume", AtTheRoot::kLinkToTheSamePathElsewhere},
};

class DriveRootOnWindows : public ::testing::TestWithParam<DriveRootRow> {};
void PrintTo(const DriveRootRow& row, std::ostream* out) { *out << row.label; }

// Sets up: a folder given a drive letter by subst, the pack at that drive's root (the bitmap
// "Y:\<name>"), and there a plain bitmap, a symbolic link (mklink) to a file elsewhere on the
// folder's volume, or one to a file on another fixed volume at the same path from its root as
// the folder's. A handle names its path from its volume's root, and the volume by its serial
// number: the subst drive's root names its folder on the volume beneath, and only a file there
// is read; the same path on another volume is another place.
TEST_P(DriveRootOnWindows, ABitmapAtASubstDrivesRootIsReadOnlyWhereItLiesThere) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(
        "Wine's subst makes no drive, and Wine makes a drive letter's Unix folder the root of a "
        "volume of its own; the copy rows PackAtADriveRoot and LinkInsideThePack hold that");
    const DriveRootRow& row = GetParam();
    const GameFolders folders(GameFolders::rootOfThisCase());
    const std::string drive = folders.at("drive");
    makeFolder(drive);
    const SubstDrive subst(drive);
    if (subst.root().empty()) GTEST_SKIP() << subst.whyNot();
    std::optional<MadeFolders> onTheOtherVolume;
    std::string source = subst.root() + "away.bmp";
    switch (row.bitmap) {
        case AtTheRoot::kPlainBitmap:
            source = subst.root() + "only.bmp";
            writeFile(drive + "\\only.bmp", bitmapContent("at the root.bmp"));
            break;
        case AtTheRoot::kLinkElsewhereOnItsVolume: {
            writeFile(folders.outside() + "\\away.bmp", bitmapContent("away.bmp"));
            const std::string whyNoLink =
                makeLink("", drive + "\\away.bmp", folders.outside() + "\\away.bmp");
            if (!whyNoLink.empty()) GTEST_SKIP() << whyNoLink;
            break;
        }
        case AtTheRoot::kLinkToTheSamePathElsewhere: {
            const std::string volume = anotherFixedVolume(drive);
            if (volume.empty()) GTEST_SKIP() << "no second fixed volume here";
            const std::string same = volume + drive.substr(3);  // past "C:\"
            onTheOtherVolume.emplace(same);
            if (!onTheOtherVolume->whyNot().empty()) GTEST_SKIP() << onTheOtherVolume->whyNot();
            writeFile(same + "\\away.bmp", bitmapContent("away.bmp"));
            const std::string whyNoLink = makeLink("", drive + "\\away.bmp", same + "\\away.bmp");
            if (!whyNoLink.empty()) GTEST_SKIP() << whyNoLink;
            break;
        }
    }

    const bool read = row.bitmap == AtTheRoot::kPlainBitmap;
    EXPECT_EQ(copyByTheBackend(source, folders.splash()), read);

    EXPECT_EQ(contentOf(folders.splash()), read ? "at the root.bmp" : kOldSplash);
    EXPECT_EQ(entriesOf(folders.uires()), onlyTheSplash());
}

INSTANTIATE_TEST_SUITE_P(Subst, DriveRootOnWindows, ::testing::ValuesIn(kDriveRootRows),
                         labelOf<DriveRootRow>);

// --- short names -----------------------------------------------------------------------------

// Sets up: the pack holds only.bmp, a.bmpx with a short name that ends in .BMP (the volume's
// own 8.3 name, else one given by fsutil file setshortname) and a.txtx. The system's search
// matches a pattern against a file's short name as well as its long one: the listing of *.bmp
// the program asks the system for also finds a.bmpx, by its long name.
TEST(ShortNamesOnWindows, TheSearchForBitmapsAlsoFindsAFileByItsShortName) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(
        "Wine gives every long name a hashed short name of its own, while NTFS makes 8.3 names "
        "only where the volume has them on (fsutil 8dot3name)");
    const GameFolders folders(GameFolders::rootOfThisCase());
    const std::string longer = folders.pack() + "\\a.bmpx";
    writeFile(longer, bitmapContent("a.bmpx"));
    writeFile(folders.pack() + "\\a.txtx", bitmapContent("a.txtx"));
    const std::string madeShortName = shortNameOf(longer);
    if (!endsWithCaseless(madeShortName, ".BMP")) {
        const ToolRun set = runTool("fsutil", "file setshortname " + inQuotes(longer) + " A1.BMP");
        const std::string givenShortName = shortNameOf(longer);
        if (!endsWithCaseless(givenShortName, ".BMP")) {
            const ToolRun query =
                runTool("fsutil", "8dot3name query " + folders.root().substr(0, 2));
            GTEST_SKIP() << "a.bmpx has no short name that *.bmp matches here (" << told(query)
                         << "; " << told(set) << ")";
        }
    }
    ASSERT_FALSE(endsWithCaseless(shortNameOf(folders.pack() + "\\a.txtx"), ".BMP"));

    std::vector<std::string> listed;
    Win32Os os(SW_SHOWNORMAL);
    os.findFiles(folders.pack() + "\\*.bmp",
                 [&](const FoundEntry& entry) { listed.emplace_back(entry.name); });
    std::sort(listed.begin(), listed.end());

    EXPECT_EQ(listed, (std::vector<std::string>{"a.bmpx", "only.bmp"}))
        << "a.bmpx's short name: " << shortNameOf(longer);
}

// --- the pending file on NTFS ----------------------------------------------------------------

class PendingFileOnWindows : public ::testing::TestWithParam<bool> {};

constexpr const char* kWineHasNoNtfs =
    "under Wine the pending file lies on a Unix file system, where the Wine server unlinks it; "
    "the copy rows KilledMidCopy and PlainReplace hold that";

// Where the case's folder lies on NTFS: why not, empty where it does.
std::string whyNotOnNtfs(const std::string& folder) {
    const std::string system = fileSystemOf(folder);
    return system == "NTFS" ? std::string()
                            : folder + " lies on " + (system.empty() ? "an unknown file system"
                                                                     : system) + ", not NTFS";
}

// Sets up: a bitmap of 4 MiB, and the copy in a process of its own that pauses once half of its
// pending file is written (Win32TestFaults::pauseMidCopy), killed there. The pending file is
// marked for deletion from its making, through its handle: NTFS deletes it when the killed
// process's handles close, and nothing but the old splash is left.
TEST_P(PendingFileOnWindows, AKilledRunLeavesNoPendingFileOnNtfs) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(kWineHasNoNtfs);
    const GameFolders folders(GameFolders::rootOfThisCase());
    const std::string whyNot = whyNotOnNtfs(folders.root());
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    const std::string large = folders.pack() + "\\large.bmp";
    writeFile(large, bitmapContent("large.bmp", 4 * kMiB));

    CopyChild child(large, folders.splash(),
                    std::string("--pausing-mid-write") + (GetParam() ? " --as-on-windows-xp" : ""));
    ASSERT_TRUE(child.whyNotStarted().empty()) << child.whyNotStarted();
    const KernelHandle halfWritten(::CreateEventW(
        nullptr, TRUE, FALSE,
        (std::wstring(kHalfWrittenEventPrefix) + std::to_wstring(child.id())).c_str()));
    const HANDLE waited[] = {halfWritten.get(), child.process()};
    const DWORD woken = ::WaitForMultipleObjects(2, static_cast<const HANDLE*>(waited), FALSE,
                                                 kHangBoundMilliseconds);
    ASSERT_EQ(woken, WAIT_OBJECT_0) << "half of the copy was never written";
    const std::vector<std::string> atTheKill = entriesOf(folders.uires());
    ::TerminateProcess(child.process(), 9);
    ASSERT_TRUE(child.exitCode());
    ASSERT_TRUE(std::any_of(atTheKill.begin(), atTheKill.end(), [](const std::string& name) {
        return isPendingNameFor(name, "dlgsplash.bmp");
    })) << "no pending file at the kill: " << ::testing::PrintToString(atTheKill);

    EXPECT_TRUE(waitUntil([&] { return entriesOf(folders.uires()) == onlyTheSplash(); }))
        << "Uires holds " << ::testing::PrintToString(entriesOf(folders.uires()));
    EXPECT_EQ(contentOf(folders.splash()), kOldSplash);
}

// Sets up: a plain game folder on NTFS. The pending file is renamed over the splash through its
// own handle, to a name beneath Uires's handle: the splash is then a new file, the bitmap's
// bytes, and nothing else is left in Uires.
TEST_P(PendingFileOnWindows, TheNewSplashIsRenamedIntoPlaceThroughItsHandleOnNtfs) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(kWineHasNoNtfs);
    const GameFolders folders(GameFolders::rootOfThisCase());
    const std::string whyNot = whyNotOnNtfs(folders.root());
    if (!whyNot.empty()) GTEST_SKIP() << whyNot;
    const std::uint64_t file = fileIndexOf(folders.splash());

    EXPECT_TRUE(copyByTheBackend(folders.bitmap(), folders.splash(), GetParam()));

    EXPECT_EQ(contentOf(folders.splash()), "only.bmp");
    EXPECT_NE(fileIndexOf(folders.splash()), file) << "renamed into place: a new file";
    EXPECT_EQ(entriesOf(folders.uires()), onlyTheSplash());
}

INSTANTIATE_TEST_SUITE_P(Calls, PendingFileOnWindows, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& calls) {
                             return std::string(calls.param ? "AsOnWindowsXp" : "AsOnWindowsVista");
                         });

// --- file virtualization ---------------------------------------------------------------------

constexpr const char* kWineHasNoVirtualization =
    "Wine has no User Account Control and no VirtualStore: every token there reads "
    "TokenVirtualizationEnabled 0";
constexpr const char* kOnly32BitIsVirtualized =
    "Windows virtualizes 32-bit programs only: the 32-bit build runs this case";

// The VirtualStore form of a path on the profile's drive: the user's local application
// data folder's VirtualStore, then the path without its drive.
std::string inTheVirtualStore(const std::string& path) {
    return knownFolder(CSIDL_LOCAL_APPDATA) + "\\VirtualStore" + path.substr(2);
}

struct VirtualizedRow {
    const char* label;
    bool bitmapCopy;  // the bitmap has a VirtualStore copy too
};

constexpr VirtualizedRow kVirtualizedRows[] = {
    {"TheSplashsCopy", false},
    {"TheSplashsAndTheBitmapsCopies", true},
};

class VirtualizationOnWindows : public ::testing::TestWithParam<VirtualizedRow> {};
void PrintTo(const VirtualizedRow& row, std::ostream* out) { *out << row.label; }

// Sets up: a game folder under Program Files (made by this process, which takes an
// administrator), the user's VirtualStore copy of its splash, and of its bitmap for one row
// (what the user's earlier virtualized writes left there), and the copy in a process of its own
// that is not elevated and has virtualization on (the desktop shell's token where this process
// is elevated). A virtualized process's opens of those files are the VirtualStore copies: the
// copy's VirtualStore form of a path inside a folder counts as inside it, so the splash's copy
// gets the bitmap as the process sees it, and the files under Program Files stay as they are.
TEST_P(VirtualizationOnWindows, AVirtualizedCopyTakesTheVirtualStoreCopies) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(kWineHasNoVirtualization);
    if (sizeof(void*) != 4) GTEST_SKIP() << kOnly32BitIsVirtualized;
    const CopyToken token = tokenForAVirtualizedCopy();
    if (!token.whyNone.empty()) GTEST_SKIP() << token.whyNone;
    const std::string programFiles = knownFolder(CSIDL_PROGRAM_FILES);
    if (programFiles.empty() || volumeSerialOf(programFiles) !=
                                    volumeSerialOf(knownFolder(CSIDL_LOCAL_APPDATA))) {
        GTEST_SKIP() << "Program Files does not lie on the volume of the user's profile here";
    }
    const VirtualizationOff ownWritesAsTheySay;
    const std::string root = programFiles + "\\vantrelle-test-" +
                             std::to_string(::GetCurrentProcessId()) + "-" + GetParam().label;
    if (::CreateDirectoryW(wide(root).c_str(), nullptr) == FALSE) {
        GTEST_SKIP() << "making a folder under " << programFiles << " takes an administrator "
                     << "(error " << ::GetLastError() << ")";
    }
    const GameFolders folders(root);
    if (!token.shell) {
        GTEST_SKIP() << "this account may write under " << programFiles
                     << " without being elevated, so nothing of it is virtualized";
    }
    const MadeFolders storeUires(inTheVirtualStore(folders.uires()));
    const MadeFolders storePack(inTheVirtualStore(folders.pack()));
    ASSERT_TRUE(storeUires.whyNot().empty() && storePack.whyNot().empty())
        << storeUires.whyNot() << storePack.whyNot();
    writeFile(inTheVirtualStore(folders.splash()), bitmapContent("the user's splash.bmp"));
    if (GetParam().bitmapCopy) {
        writeFile(inTheVirtualStore(folders.bitmap()), bitmapContent("the user's only.bmp"));
    }

    CopyChild child(folders.bitmap(), folders.splash(), kVirtualizedWord, token.shell.get());
    ASSERT_TRUE(child.whyNotStarted().empty()) << child.whyNotStarted();
    const std::optional<DWORD> exitCode = child.exitCode();
    ASSERT_TRUE(exitCode) << "the copy did not end";
    if (*exitCode == kCopyExitNotVirtualized) {
        GTEST_SKIP() << "the copy's process could not turn virtualization on here";
    }

    EXPECT_EQ(*exitCode, kCopyExitCopied);
    EXPECT_EQ(contentOf(inTheVirtualStore(folders.splash())),
              GetParam().bitmapCopy ? "the user's only.bmp" : "only.bmp");
    EXPECT_EQ(contentOf(folders.splash()), kOldSplash);
    EXPECT_EQ(contentOf(folders.bitmap()), "only.bmp");
    EXPECT_EQ(entriesOf(folders.uires()), onlyTheSplash());
    EXPECT_EQ(entriesOf(inTheVirtualStore(folders.uires())), onlyTheSplash());
}

INSTANTIATE_TEST_SUITE_P(VirtualStore, VirtualizationOnWindows,
                         ::testing::ValuesIn(kVirtualizedRows),
                         labelOf<VirtualizedRow>);

// Sets up: a game folder on a fixed volume other than the user's profile's, a file at the
// VirtualStore form of its pack's bitmap (the store, then the pack's path without its drive),
// the bitmap a symbolic link (mklink) to that file, and the copy in a process of its own that
// is not elevated and has virtualization on, which first copies the pack's own bitmap. Windows
// virtualizes nothing on another volume, so the VirtualStore form of a folder there is not that
// folder: the file is outside the pack and not read.
TEST(VirtualStoreOnWindows, AVirtualStoreFormOnAnotherVolumeIsNotRead) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_WINDOWS(kWineHasNoVirtualization);
    if (sizeof(void*) != 4) GTEST_SKIP() << kOnly32BitIsVirtualized;
    const CopyToken token = tokenForAVirtualizedCopy();
    if (!token.whyNone.empty()) GTEST_SKIP() << token.whyNone;
    const std::string local = knownFolder(CSIDL_LOCAL_APPDATA);
    const std::string volume = anotherFixedVolume(local);
    if (volume.empty()) GTEST_SKIP() << "no fixed volume here but the profile's";
    const std::string root =
        volume + "vantrelle-test-" + std::to_string(::GetCurrentProcessId());
    if (::CreateDirectoryW(wide(root).c_str(), nullptr) == FALSE) {
        GTEST_SKIP() << "no folder can be made at " << volume << " (error " << ::GetLastError()
                     << ")";
    }
    const GameFolders folders(root);
    const std::string away = inTheVirtualStore(folders.pack()) + "\\away.bmp";
    const MadeFolders store(inTheVirtualStore(folders.pack()));
    ASSERT_TRUE(store.whyNot().empty()) << store.whyNot();
    writeFile(away, bitmapContent("away.bmp"));
    const std::string link = folders.pack() + "\\away.bmp";
    const std::string whyNoLink = makeLink("", link, away);
    if (!whyNoLink.empty()) GTEST_SKIP() << whyNoLink;

    // First the pack's own bitmap, so that the link's refusal is not a process that could
    // read or write nothing there.
    CopyChild own(folders.bitmap(), folders.splash(), kVirtualizedWord, token.shell.get());
    ASSERT_TRUE(own.whyNotStarted().empty()) << own.whyNotStarted();
    const std::optional<DWORD> ownExitCode = own.exitCode();
    ASSERT_TRUE(ownExitCode) << "the copy did not end";
    if (*ownExitCode == kCopyExitNotVirtualized) {
        GTEST_SKIP() << "the copy's process could not turn virtualization on here";
    }
    ASSERT_EQ(*ownExitCode, kCopyExitCopied) << "the pack's own bitmap was not copied";
    ASSERT_EQ(contentOf(folders.splash()), "only.bmp");

    CopyChild linked(link, folders.splash(), kVirtualizedWord, token.shell.get());
    ASSERT_TRUE(linked.whyNotStarted().empty()) << linked.whyNotStarted();
    const std::optional<DWORD> exitCode = linked.exitCode();
    ASSERT_TRUE(exitCode) << "the copy did not end";

    EXPECT_EQ(*exitCode, kCopyExitNotCopied);
    EXPECT_EQ(contentOf(folders.splash()), "only.bmp");
    EXPECT_EQ(contentOf(away), "away.bmp");
    EXPECT_EQ(entriesOf(folders.uires()), onlyTheSplash());
}

}  // namespace
}  // namespace vantrelle::testing::windows_only
