// Files of the Windows test programs; see win32_test_files.h.
#include "tests/support/win32/win32_test_files.h"

#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <sstream>
#include <utility>

namespace vantrelle::testing {
namespace {

// Gives the tests UTF-8 file helpers over the wide Windows calls, and a way to run Unix scripts
// from a Windows program under Wine. Several helpers report a failed call through lastErrorText,
// which reads the thread's last error before it does anything else, so it has to be called right
// after the failure. A script's output travels through a file in the work folder: UnixShell starts
// the script, the shell renames the finished output into place, and output() polls for that name.
// writeUnixNamedFile and FolderTakingNoNewFile are built on this.
std::string lastErrorText(const char* what, const std::string& path) {
    const DWORD error = ::GetLastError();
    std::ostringstream text;
    text << what << " failed for " << path << " (error " << error << ")";
    return text.str();
}

// Starts a Unix program with this command line; Wine splits it by the Windows rules, so that
// quoted arguments with no backslash before a quote pass as written. The process is left to
// end on its own. Wine makes no Windows process for a Unix program: what it leaves in the
// process information is no handle of this program's, and closing it as one closes whatever
// handle has that value (this program's standard output, whose writes were then lost).
::testing::AssertionResult startUnixProgram(const wchar_t* program, const std::string& line) {
    // CreateProcessW may write into the command line it is given, so it gets a buffer of its own
    // that can be changed.
    std::wstring text = wide(line);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION unused{};
    if (!::CreateProcessW(program, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &unused)) {
        return ::testing::AssertionFailure() << lastErrorText("CreateProcessW", line);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace

std::wstring wide(const std::string& utf8) {
    // The conversion call treats a length of zero as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    // This first call only measures. The length is passed, so no terminator is counted: the two
    // bytes of "é" give a size of 1. Malformed UTF-8 measures 0 and comes back as an empty string.
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                          static_cast<int>(utf8.size()), result.data(), size);
    return result;
}

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                          size, nullptr, nullptr);
    return result;
}

std::string windowsPath(const std::string& path) {
    // Only a leading slash marks a Unix path, so a relative "a/b" keeps its slashes.
    if (path.empty() || path[0] != '/') return path;
    std::string result = "Z:" + path;
    std::replace(result.begin(), result.end(), '/', '\\');
    return result;
}

std::string unixPath(const std::string& path) {
    const bool onZ = path.size() > 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':';
    EXPECT_TRUE(onZ) << path << " is not on Wine's Z: drive";
    // The empty result is what UnixShell and writeUnixNamedFile check before they go on.
    if (!onZ) return {};
    std::string result = path.substr(2);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

std::string workRoot() {
    const char* value = std::getenv("VANTRELLE_TEST_WORK");
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << "VANTRELLE_TEST_WORK is not set: the test run names the work folder";
        return {};
    }
    // The run may name the folder either way: "/tmp/w" becomes "Z:\tmp\w", and a path with a drive
    // stays as it is.
    return windowsPath(value);
}

DWORD attributesOf(const std::string& path) { return ::GetFileAttributesW(wide(path).c_str()); }

std::string currentTestName() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test == nullptr ? "outside-a-test"
                                       : std::string(test->test_suite_name()) + "." + test->name();
    // Parameterized tests have slashes in their names: "Sizes/Copy.Works/3" becomes
    // "Sizes_Copy.Works_3". The cast matters because isalnum is undefined for negative values.
    for (char& c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.') c = '_';
    }
    return name;
}

bool exists(const std::string& path) { return attributesOf(path) != INVALID_FILE_ATTRIBUTES; }

bool isDirectory(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void setAttributes(const std::string& path, DWORD attributes) {
    if (!::SetFileAttributesW(wide(path).c_str(), attributes)) {
        ADD_FAILURE() << lastErrorText("SetFileAttributesW", path);
    }
}

void makeFolder(const std::string& path) {
    // A folder that is already there counts as made, so UnixShell can ask for the work folder
    // before each script. Parents are not created, so nested folders are made from the top down.
    if (!::CreateDirectoryW(wide(path).c_str(), nullptr) && !isDirectory(path)) {
        ADD_FAILURE() << lastErrorText("CreateDirectoryW", path);
    }
}

void writeFile(const std::string& path, const std::string& bytes) {
    // Replaces an existing file's content. Share mode 0 keeps other programs from opening the file
    // until the handle closes.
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
    // Shares everything, so that a program that has the file open for writing or deletion does not
    // make this open fail by that alone. A file that cannot be opened gives nullopt, while an
    // empty one gives an empty string.
    FileHandle file(::CreateFileW(wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return std::nullopt;
    std::string bytes;
    std::vector<char> buffer(std::size_t{1} << 16);
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with zero bytes, which is why got is tested as
    // well.
    while (::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                      nullptr) &&
           got > 0) {
        bytes.append(buffer.data(), got);
    }
    return bytes;
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    FindHandle search(::FindFirstFileW(wide(folder + "\\*").c_str(), &found));
    // A missing folder gives the same empty list as one with no entries.
    if (!search) return names;
    // FindFirstFileW has already filled in the first entry, so it is used before the next is asked
    // for.
    do {
        const std::wstring name = static_cast<const wchar_t*>(found.cFileName);
        if (name != L"." && name != L"..") names.push_back(narrow(name));
    } while (::FindNextFileW(search.get(), &found));
    std::sort(names.begin(), names.end());
    return names;
}

void removeTree(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    ::SetFileAttributesW(wide(path).c_str(),
                         FILE_ATTRIBUTE_NORMAL | (attributes & FILE_ATTRIBUTE_DIRECTORY));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        // RemoveDirectoryW takes only an empty folder, so the children go first. entriesOf has
        // collected the names and closed its search by now, so the deletions do not disturb the
        // listing.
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

UnixShell::UnixShell(const std::string& script) : script_(script) {
    if (testPlan() == TestPlan::kWindows) {
        ADD_FAILURE() << "the Unix shell, under the Windows plan: a case that needs it skips "
                         "there, saying so (VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_UNIX_TOOLS), for: "
                      << script;
        // output_ is still empty here, so output() returns at once instead of waiting for a file
        // that will never come.
        return;
    }
    EXPECT_EQ(script.find('"'), std::string::npos) << script;
    // One output file per script, in the work folder.
    static int started = 0;
    // The process id keeps test programs that share a work folder apart, and the counter keeps one
    // program's scripts apart, as in "unix-shell-412-3.out".
    output_ = workRoot() + "\\unix-shell-" + std::to_string(::GetCurrentProcessId()) + "-" +
              std::to_string(++started) + ".out";
    const std::string unixOutput = unixPath(output_);
    if (unixOutput.empty()) return;
    // The shell's redirection creates the file but not its folder.
    makeFolder(workRoot());
    // The parentheses run the script in a subshell, so that an exit inside it still leads on to
    // the mv, and the redirection covers all its commands. Output grows under the ".part" name, so
    // output() cannot pick up half of it.
    EXPECT_TRUE(startUnixProgram(L"Z:\\bin\\sh", "/bin/sh -c \"(" + script + ") >'" +
                                                       unixOutput + ".part' 2>&1; mv '" +
                                                       unixOutput + ".part' '" + unixOutput +
                                                       "'\""));
}

std::string UnixShell::output() {
    if (output_.empty()) return {};  // never started
    // Good for one call per script: the file is deleted below, so a second call would wait for it
    // until the bound passes.
    EXPECT_TRUE(waitUntil([&] { return exists(output_); })) << "no end of: " << script_;
    std::string printed = readFile(output_).value_or("");
    ::DeleteFileW(wide(output_).c_str());
    return printed;
}

std::string runUnixShell(const std::string& script) { return UnixShell(script).output(); }

std::string withoutLineEnds(std::string text) {
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

namespace {

// Text as printf's octal escapes (letters and digits as they are), so that it reaches a Unix
// program byte for byte through a script that holds no quote of its own.
std::string printfEscaped(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0) {
            escaped += c;
            continue;
        }
        escaped += '\\';
        // Three digits each time, so that a digit after the escape is not read as part of it: "/"
        // is 47, octal 057, and "/7" becomes "\0577".
        for (const int shift : {6, 3, 0}) escaped += static_cast<char>('0' + ((byte >> shift) & 7));
    }
    return escaped;
}

}  // namespace

void writeUnixNamedFile(const std::string& folder, const std::string& unixName,
                        const std::string& bytes) {
    const std::string unixFolder = unixPath(folder);
    // ASSERT returns from this function only, so the calling test runs on unless it checks for the
    // failure.
    ASSERT_FALSE(unixFolder.empty());
    // Staged in the target folder itself, so that the mv is a rename within one folder and not a
    // copy.
    const std::string staging = folder + "\\unix-name.tmp";
    writeFile(staging, bytes);
    // Both paths come out of printf into variables of the shell, each ended by a "/" that is
    // then cut, so that a trailing newline stays; with no field splitting and no globbing, an
    // unquoted variable is one argument exactly as it stands, a quote or a newline in it alike.
    const std::string printed = runUnixShell(
        "set -f; IFS=; from=$(printf '" + printfEscaped(unixFolder + "/unix-name.tmp") +
        "/'); to=$(printf '" + printfEscaped(unixFolder + "/" + unixName) +
        "/'); mv -- ${from%/} ${to%/}");
    // mv is silent when it succeeds, and the shell's output includes standard error, so anything
    // printed here is its complaint.
    EXPECT_EQ(printed, "") << "mv for " << unixName;
    ASSERT_FALSE(exists(staging)) << "mv left " << staging << " for " << unixName;
}

FileHandle holdForReading(const std::string& path) {
    FileHandle held(::CreateFileW(wide(path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(held) << "holding " << path << ": error " << ::GetLastError();
    return held;
}

FolderTakingNoNewFile::FolderTakingNoNewFile(std::string folder) : folder_(std::move(folder)) {
    const std::string unix = unixPath(folder_);
    runUnixShell("chmod 555 '" + unix + "'");
    // The mode's effect is tried out rather than worked out from the user, and chattr comes in
    // only where a new file still got through. The output of both is ignored, since the last probe
    // decides holds_.
    if (takesNewFiles()) runUnixShell("chattr +i '" + unix + "'");
    holds_ = !takesNewFiles();
}

FolderTakingNoNewFile::~FolderTakingNoNewFile() {
    const std::string unix = unixPath(folder_);
    // The immutable attribute has to go first, because it blocks the chmod too. The folder ends
    // with mode 755, whatever it had before.
    runUnixShell("chattr -i '" + unix + "' 2>/dev/null; chmod 755 '" + unix + "'");
}

bool FolderTakingNoNewFile::takesNewFiles() const {
    const std::string probe = folder_ + "\\probe";
    // CREATE_NEW also fails where the name is taken, so the folder must hold no entry called
    // "probe", or it would seem to refuse new files.
    FileHandle file(::CreateFileW(wide(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    // The handle shares nothing, so the file could not be deleted while it is open.
    file.reset();
    ::DeleteFileW(wide(probe).c_str());
    return true;
}

std::string contentOf(const std::string& path,
                      std::initializer_list<std::string_view> bitmaps) {
    const std::optional<std::string> bytes = readFile(path);
    if (!bytes) return "(no file)";
    if (*bytes == originalSplash()) return kOldSplash;
    std::string name = bitmapName(*bytes);
    if (!name.empty()) {
        // The name found in the bytes is not enough: the whole content must equal a given bitmap
        // or bitmapContent of that name, or the file is described as a damaged copy with its size.
        const bool given = std::find(bitmaps.begin(), bitmaps.end(), *bytes) != bitmaps.end();
        if (given || *bytes == bitmapContent(name)) return name;
        return "(" + std::to_string(bytes->size()) + " bytes, a damaged copy of " + name + ")";
    }
    return "(" + std::to_string(bytes->size()) + " other bytes)";
}

}  // namespace vantrelle::testing
