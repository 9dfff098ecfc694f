// Test helpers shared by the POSIX backend tests and the integration tests of the native
// program: temporary folders, files, the stand-in target's records, and watching the
// processes a launch leaves behind. Linux only; nothing here is used by the program itself.
#pragma once

#include "tests/support/bitmap_content.h"
#include "tests/support/target_record.h"
#include "tests/support/wait_until.h"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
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

// A file system that makes no unnamed files (vfat, exfat, CIFS), shown by failing open with
// O_TMPFILE as such a file system does. For a child process only: it cannot be undone.
bool withoutUnnamedFiles();

// The bytes of the file fd is open on, read through a descriptor of its own: a file with no
// name left (a splash renamed over) included.
std::optional<std::string> readHeld(int fd);

// A file's POSIX access list as its raw attribute, the way the kernel hands it out: nullopt
// where it has none (or its file system keeps none). Links are not followed.
std::optional<std::string> accessListOf(const fs::path& path);

// Runs a program (found on PATH) with these arguments and waits for it; true where it ran
// and exited 0. For the system's tools the tests set files up with: setfacl.
bool runTool(const std::vector<std::string>& argv);

// Gives this process mounts of its own (a mount namespace, nothing shared with the rest of
// the system), so that what a test mounts is seen by it and its children alone and goes with
// it. Once per process; false where it takes a privilege this process lacks.
bool privateMounts();

// A small disk of its own at folder (an empty folder): a tmpfs of that many bytes, mounted
// for the guard's lifetime in this process's private mounts.
class SmallDisk {
public:
    SmallDisk(const fs::path& folder, std::size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // False where the disk could not be mounted (see privateMounts).
    bool mounted() const { return mounted_; }
    // Bytes an ordinary file may still take on it.
    std::uint64_t freeBytes() const;

private:
    fs::path folder_;
    bool mounted_ = false;
};

// Sees whether anything writes to a file on the mount that holds folder, from the moment it
// is made (fanotify, which takes root). No event is missed: the kernel queues one at every
// write.
class WriteWatch {
public:
    explicit WriteWatch(const fs::path& folder);
    ~WriteWatch();
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;

    bool watching() const { return fd_ >= 0; }
    // Whether a write was made since the watch began, or since the last call.
    bool sawWrites() const;

private:
    int fd_ = -1;
};

// How a copy killed while it wrote went: which file it was writing into (as /proc names the
// child's descriptor) and how many bytes that file held when the kill came.
struct KilledMidWrite {
    std::string file;
    std::uint64_t written = 0;
};

// Runs copy in a child process and kills it in the middle of its writing, every time: the
// kernel's own copy is refused it (copy_file_range fails with ENOSYS, so the copy writes in
// pieces), each write it makes waits for this process to let it go on (a seccomp user
// notification), and it is killed while it waits at its second write into a file, with one
// piece written.
// setUp runs in the child first (a fault to inject, say); false from it ends the child.
// nullopt where that cannot be set up here (no seccomp filter, another architecture); an
// empty file where the child ended, or failed, before its second write.
std::optional<KilledMidWrite> killMidWrite(const std::function<bool()>& setUp,
                                           const std::function<bool()>& copy);

}  // namespace vantrelle::testing
