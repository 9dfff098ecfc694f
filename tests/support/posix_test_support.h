// Test helpers shared by the POSIX backend tests and the integration tests of the native
// program: temporary folders, files, the stand-in target's records, and watching the
// processes a launch leaves behind. Linux only; nothing here is used by the program itself.
#pragma once

#include "tests/support/bitmap_content.h"
#include "tests/support/target_record.h"
#include "tests/support/wait_until.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantrelle::testing {

namespace fs = std::filesystem;

// A fresh folder under the system's temporary folder, removed with everything in it. Its
// path is canonical, so it compares equal to the paths the kernel reports (/proc/self/exe,
// getcwd).
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Enters a folder for the lifetime of the guard and returns to the previous one after.
class CurrentDirectoryGuard {
public:
    explicit CurrentDirectoryGuard(const fs::path& folder);
    ~CurrentDirectoryGuard();
    CurrentDirectoryGuard(const CurrentDirectoryGuard&) = delete;
    CurrentDirectoryGuard& operator=(const CurrentDirectoryGuard&) = delete;

private:
    fs::path previous_;
};

void writeFile(const fs::path& path, const std::string& content, fs::perms mode = fs::perms(0644));
// The file's bytes; nullopt when it cannot be read.
std::optional<std::string> readFile(const fs::path& path);
// Permission bits as stat reports them (links followed).
unsigned modeOf(const fs::path& path);

// Copies an executable (the stand-in target, the launcher) to path, executable by its owner.
void installExecutable(const fs::path& from, const fs::path& to);

// Names in a folder, sorted; empty when the folder does not exist.
std::vector<std::string> folderNames(const fs::path& folder);

// The stand-in target's record, see tests/stub/stub_target.cpp.
using Record = TargetRecord;
// The record the stand-in at program wrote, if it has written one.
std::optional<Record> readRecord(const fs::path& program);
// Every record file anywhere under folder, as paths relative to it.
std::vector<std::string> recordsUnder(const fs::path& folder);


// Makes this process the one that inherits every orphan among its descendants, so that a
// target whose starter has ended comes back to the test: the test can then wait for it to end
// and tell for certain whether anything was started at all.
void adoptOrphans();
// True while this process has a child, running or ended but not yet reaped.
bool hasChildren();
// Waits (kHangBound at most) until every child of this process has ended and reaps them.
// Returns how many there were; -1 when some were still running at the bound.
int reapAllChildren();

// Waits for pid to end (kHangBound at most); kills it on the bound. The wait status, or
// nullopt after a kill.
std::optional<int> waitForExit(pid_t pid);

// Process state letter from /proc/<pid>/stat ('R', 'S', 'Z', ...); 0 when there is none.
char processState(pid_t pid);
// Session id and parent of a running process, from /proc/<pid>/stat.
struct ProcessIds {
    pid_t parent = 0;
    pid_t session = 0;
};
ProcessIds processIds(pid_t pid);
// What each open descriptor of pid points at: descriptor number -> link text.
std::map<int, std::string> openDescriptors(pid_t pid);

// The uid and gid of an unprivileged account, for running a step without root's powers.
struct Account {
    uid_t uid;
    gid_t gid;
    bool operator==(const Account&) const = default;
};
// "uid:gid", for the tests' messages.
std::ostream& operator<<(std::ostream& out, const Account& account);
Account unprivilegedAccount();
// Runs step in a child process as account and returns its result; nullopt when the child
// could not become that account or died.
std::optional<bool> runAs(const Account& account, const std::function<bool()>& step);
// Runs step in a child process and returns its result; nullopt when the child died.
std::optional<bool> runInChild(const std::function<bool()>& step);
// Makes every later call of the system call number in this process fail with error, where
// the call's argument at index argument has all of flags set (flags 0: every call). For the
// faults a test cannot make the kernel show otherwise: a file system without unnamed files,
// a folder that refuses a name. False where the filter cannot be installed (another
// architecture than x86-64, or no seccomp); then nothing changes.
bool failSystemCall(long number, unsigned argument, std::uint32_t flags, int error);
// Hands folder and everything in it to account.
void giveTo(const fs::path& folder, const Account& account);

}  // namespace vantrelle::testing
