// Files of the end-to-end tests: UTF-8 names, wide system calls so that any name works, and
// the bitmaps the tests put in splash folders.
#pragma once

#include "tests/support/bitmap_content.h"

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace e2e {

std::wstring wide(const std::string& utf8);
bool exists(const std::string& path);
bool isDirectory(const std::string& path);
// The file's attributes, INVALID_FILE_ATTRIBUTES when it is missing.
DWORD attributesOf(const std::string& path);
void setAttributes(const std::string& path, DWORD attributes);
void makeFolder(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::optional<std::string> readFile(const std::string& path);
void copyProgram(const std::string& from, const std::string& to);
// A path on Wine's Z: drive as Unix names it: "Z:\\x\\y" is "/x/y". Fails the test for any
// other path.
std::string unixPath(const std::string& path);
// A command line of the Unix shell (/bin/sh -c), started at once and running beside the test.
// Unix tools do what Windows calls cannot do here: set and read a file's Unix mode and owner,
// make links, and change files while the launcher holds them. The script may hold no double
// quote: it is handed over quoted, as one argument. Wine runs a Unix program that
// CreateProcessW is given, but a Unix process cannot be waited on: what it prints (standard
// error included) is renamed into place when it ends, and that file is what output() waits for.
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
// Writes bytes into folder (a path on Wine's Z: drive) under a Unix name taken exactly as it
// is, as Unix tools unpacking a splash pack make it: Wine lists such names unchanged, however
// Windows would read them (a backslash, a colon, a device's name, a trailing dot or blank).
// The file is written under a plain name and renamed by the Unix mv.
void writeUnixNamedFile(const std::string& folder, const std::string& unixName,
                        const std::string& bytes);
// Deletes a file or a folder with everything in it, clearing read-only bits on the way.
void removeTree(const std::string& path);

// The bitmaps every test level writes (tests/support/bitmap_content.h).
using vantrelle::testing::bitmapContent;
using vantrelle::testing::bitmapName;

inline constexpr const char* kOldSplash = "(the old splash)";

// What a file holds, short enough for a failure message: the name of the bitmap whose exact
// bytes it holds, kOldSplash for originalSplash(), or a description of anything else.
std::string contentOf(const std::string& path);

// Names of the entries of a folder, sorted.
std::vector<std::string> entriesOf(const std::string& folder);

}  // namespace e2e
