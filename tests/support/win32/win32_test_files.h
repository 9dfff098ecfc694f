// Files of the Windows test programs (the end-to-end driver, the Windows backend's tests):
// UTF-8 names, wide system calls so that any name works, the work folder the test run names,
// and the Unix shell, which does under Wine what Windows calls cannot. Test code only.
#pragma once

#include "platform/win32/handles.h"
#include "tests/support/bitmap_content.h"
#include "tests/support/game_folder_names.h"
#include "tests/support/win32/test_plan.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrelle::testing {

std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& text);

// A Linux path as Wine shows it ("/x/y" is "Z:\x\y"); a Windows path stays as it is.
std::string windowsPath(const std::string& path);
// A path on Wine's Z: drive as Unix names it: "Z:\x\y" is "/x/y". Fails the test for any
// other path.
std::string unixPath(const std::string& path);
// The folder the running test program works in, as Windows names it, from the environment the
// test run sets (VANTRELLE_TEST_WORK: a folder of this test's own).
std::string workRoot();
// A name for the running test's folders: suite and test name, usable as a file name.
std::string currentTestName();

bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// The file's attributes, INVALID_FILE_ATTRIBUTES when it is missing.
DWORD attributesOf(const std::string& path);
void setAttributes(const std::string& path, DWORD attributes);
void makeFolder(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::optional<std::string> readFile(const std::string& path);
// Deletes a file or a folder with everything in it, clearing read-only bits on the way.
// Through Windows calls: a folder that may hold a Unix link is removed by the Unix shell (rm),
// since Wine would delete what the link points to and leave the link.
void removeTree(const std::string& path);
// Names of the entries of a folder, sorted.
std::vector<std::string> entriesOf(const std::string& folder);

// A command line of the Unix shell (/bin/sh -c), started at once and running beside the test.
// Unix tools do what Windows calls cannot do here: set and read a file's Unix mode and owner,
// make links, and change files while a Windows program holds them. The script may hold no
// double quote: it is handed over quoted, as one argument. Wine runs a Unix program that
// CreateProcessW is given, but a Unix process cannot be waited on: what it prints (standard
// error included) is renamed into place in the work folder when it ends, and that file is what
// output() waits for. Under the Windows plan (test_plan.h) it is refused, and the case fails: a
// case that needs it skips there, saying so.
class UnixShell {
public:
    explicit UnixShell(const std::string& script);
    // What the script printed, once it has ended.
    std::string output();

private:
    std::string script_;
    std::string output_;
};
// Runs a script of the Unix shell to its end and returns what it printed.
std::string runUnixShell(const std::string& script);

// A function of kernel32 where this Windows has it, null where it does not: a test program
// that named a call of Windows Vista directly would not even start on Windows XP, for whom the
// test kit runs it too. Function is the call's pointer type, decltype(&::TheCall).
template <class Function>
Function kernel32Function(const char* name) {
    return reinterpret_cast<Function>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), name)));
}

// Text without the line ends it finishes with, as a one-line answer of a Unix tool is read.
std::string withoutLineEnds(std::string text);
// Writes bytes into folder (a path on Wine's Z: drive) under a Unix name taken exactly as it
// is, as Unix tools unpacking a splash pack make it: Wine lists such names unchanged, however
// Windows would read them (a backslash, a colon, a device's name, a trailing dot or blank).
// The file is written under a plain name and renamed by the Unix mv.
void writeUnixNamedFile(const std::string& folder, const std::string& unixName,
                        const std::string& bytes);

// Another program reading a file, sharing it for reading and writing but not for deletion.
// Under Wine any holder refuses a rename over the file; on Windows one that did not share
// deletion does.
FileHandle holdForReading(const std::string& path);

// Makes a folder take no new file while it lives. Mode 0555 stops an unprivileged user; root
// passes over modes, and the immutable attribute (chattr +i, where the file system has it)
// stops root. A file already in the folder stays writable either way.
class FolderTakingNoNewFile {
public:
    explicit FolderTakingNoNewFile(std::string folder);
    ~FolderTakingNoNewFile();
    FolderTakingNoNewFile(const FolderTakingNoNewFile&) = delete;
    FolderTakingNoNewFile& operator=(const FolderTakingNoNewFile&) = delete;

    // False where neither way kept new files out here.
    bool holds() const { return holds_; }

private:
    bool takesNewFiles() const;

    std::string folder_;
    bool holds_ = false;
};
inline constexpr const char* kCannotRefuseNewFiles =
    "neither mode 0555 nor the immutable attribute keeps new files out of the folder here";

inline constexpr const char* kOldSplash = "(the old splash)";

// What a file holds, short enough for a failure message: the name of the bitmap whose exact
// bytes it holds (bitmapContent of that name, or one of the bitmaps given, which a test made
// of another size), kOldSplash for originalSplash(), or a description of anything else.
std::string contentOf(const std::string& path,
                      std::initializer_list<std::string_view> bitmaps = {});

}  // namespace vantrelle::testing
