// POSIX side of the OS interface: the only place, with the other posix/ files, that includes
// the POSIX headers. Windows are records in memory; files and processes are real.
#include "platform/posix/os_posix.h"

#include "platform/embedded_resources.h"
#include "platform/posix/handles.h"
#include "runtime/text.h"
#include "runtime/wildcard.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <optional>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace vantrelle {
namespace {

constexpr std::uint32_t kMillisecondsPerDay = 86'400'000;

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Writes all of data; false on any error (a full disk included).
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies from the source's position to the end. The source may be non-blocking: a read that
// would wait fails the copy.
bool copyContents(int from, int to) {
    // The kernel copies without a trip through user space where it can.
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied == 0) return true;
        if (copied > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || !writeAll(to, buffer, static_cast<std::size_t>(got))) return false;
    }
}

// Whether the account uid may read the source by the source's own bits, as far as that can be
// told without looking up which groups the account is in (the account database may sit on a
// network, and a copy never waits): as the source's owner by the owner's read bit, as any
// other account only where the group's and the others' read bits both allow it, whichever
// class it falls in. Root reads every file.
bool mayReadByItsBits(uid_t uid, const struct stat& source) {
    if (uid == 0) return true;
    if (uid == source.st_uid) return (source.st_mode & S_IRUSR) != 0;
    return (source.st_mode & (S_IRGRP | S_IROTH)) == (S_IRGRP | S_IROTH);
}

// Permission bits of a replacement whose owner and group are those of made: the bits of the
// file it replaces, or for a new file what any new file gets (0666 less the umask); never
// setuid, setgid or sticky; no rights at all for a group other than the replaced file's (a
// run that may not keep the group hands its rights to nobody); and always readable and
// writable by its owner, whatever the umask, so that the next run can replace it again.
// A class may read it only where every account in that class could read the source by the
// source's own bits, so that a link to a private file does not become a splash other local
// users can read: the group where it is the source's group and the source lets its group
// read, or else where the source lets both its group and others read (a member of the new
// group may also be in the source's); others likewise.
mode_t replacementMode(const struct stat& source, const struct stat* replaced,
                       const struct stat& made) {
    mode_t mode = 0;
    if (replaced != nullptr) {
        mode = replaced->st_mode & 0777;
        if (made.st_gid != replaced->st_gid) mode &= ~static_cast<mode_t>(S_IRWXG);
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const bool sourcesGroup = made.st_gid == source.st_gid;
    const bool groupAndOthersRead = (source.st_mode & (S_IRGRP | S_IROTH)) == (S_IRGRP | S_IROTH);
    const bool groupMayRead = sourcesGroup ? (source.st_mode & S_IRGRP) != 0 : groupAndOthersRead;
    const bool othersMayRead = sourcesGroup ? (source.st_mode & S_IROTH) != 0 : groupAndOthersRead;
    if (!groupMayRead) mode &= ~static_cast<mode_t>(S_IRGRP);
    if (!othersMayRead) mode &= ~static_cast<mode_t>(S_IROTH);
    return mode | S_IRUSR | S_IWUSR;
}

// Makes the empty file fd what the replacement is to be, before a byte of the bitmap goes in:
// the replaced splash's owner and group wherever this process may give them (root may; an
// owner may give its file a group it is in), so that a run by another account never takes the
// splash from its owner, and then the bits replacementMode says. Where it may not give the
// owner (an ordinary account replacing another's splash that it may write), the new splash is
// this account's own, which read the source itself. False where the file must not be written:
// its owner, another account than this process's, could not read the source, so that handing
// it the bytes would give them away (root's run with a bitmap only root may read, or one whose
// readers the bits cannot tell apart: the old splash stays, whole); or the bits cannot be set
// (a file another account left, which this process does not own).
bool prepareReplacement(int fd, const struct stat& source, const struct stat* replaced) {
    if (replaced != nullptr && ::fchown(fd, replaced->st_uid, replaced->st_gid) != 0) {
        static_cast<void>(::fchown(fd, static_cast<uid_t>(-1), replaced->st_gid));
    }
    struct stat made {};
    if (::fstat(fd, &made) != 0) return false;
    if (made.st_uid != ::geteuid() && !mayReadByItsBits(made.st_uid, source)) return false;
    return ::fchmod(fd, replacementMode(source, replaced, made)) == 0;
}

// Copies the whole source, from its start, into to.
bool copyWhole(int from, int to) {
    return ::lseek(from, 0, SEEK_SET) == 0 && copyContents(from, to);
}

// The folder does not let this process make a file in it.
bool refusedByFolder(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// For its lifetime a write beyond the file-size limit fails with EFBIG instead of ending the
// process with SIGXFSZ, so that such a write is a failed copy like a full disk.
class FileSizeSignalIgnored {
public:
    FileSizeSignalIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGXFSZ, &ignore, &previous_);
    }
    ~FileSizeSignalIgnored() { ::sigaction(SIGXFSZ, &previous_, nullptr); }
    FileSizeSignalIgnored(const FileSizeSignalIgnored&) = delete;
    FileSizeSignalIgnored& operator=(const FileSizeSignalIgnored&) = delete;

private:
    struct sigaction previous_ {};
};

// True while fd is open on the very file that path names, and only there.
bool isOnlyNameOf(int fd, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino &&
           S_ISREG(held.st_mode) && held.st_nlink == 1;
}

// Runs overlap: the file at the pending name is written only by the run that holds an
// exclusive lock on it, from before it has that name until it is renamed over the splash. A
// file there that nobody holds is a leftover of a killed run. Locks go with the process, so a
// kill never leaves one behind. Where the file system has no working locks (flock fails with
// ENOLCK, as on NFS without a lock manager), no run can tell a live run's file from a
// leftover, and the pending name is not used at all.
bool lockExclusively(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

// Removes a leftover at the pending name; false, with the name left alone, while a live run
// holds the file there. Anything at the name that is not a plain file (a link, say) is
// never a run's own file and is removed as well: unlink removes a link itself, never what it
// points at.
bool removeLeftover(const std::string& path) {
    const FileDescriptor held(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!held) return (errno == ELOOP || errno == ENXIO) && ::unlink(path.c_str()) == 0;
    struct stat info {};
    if (::fstat(held.get(), &info) != 0) return false;
    if (S_ISREG(info.st_mode) && !lockExclusively(held.get())) return false;
    struct stat named {};
    // Still the file that was locked; another run may have renamed it away and made a new one.
    if (::lstat(path.c_str(), &named) != 0) return errno == ENOENT;
    if (named.st_dev != info.st_dev || named.st_ino != info.st_ino) return false;
    return ::unlink(path.c_str()) == 0;
}

// Gives the unnamed file fd the name path, where nothing has that name yet: through /proc,
// else by the descriptor itself (which older kernels allow only with CAP_DAC_READ_SEARCH).
bool linkUnnamed(int fd, const std::string& path) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    return errno == ENOENT && ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
}

// Gives an unnamed file the pending name path. A leftover of a killed run at that name is
// replaced; a live run's file is not (errno EBUSY).
bool nameUnnamed(int fd, const std::string& path) {
    if (linkUnnamed(fd, path)) return true;
    if (errno != EEXIST) return false;
    if (!removeLeftover(path)) {
        errno = EBUSY;
        return false;
    }
    return linkUnnamed(fd, path);
}

// Sixteen hex digits no other run can foresee: from the kernel's random source, without
// waiting for it (only just after boot would it make a caller wait; the time and the process
// then stand in, and the exclusive link below still keeps every run to a name of its own).
std::string unforeseeableSuffix() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        bits = (static_cast<std::uint64_t>(now.tv_nsec) << 32U) ^
               static_cast<std::uint64_t>(now.tv_sec) ^ static_cast<std::uint64_t>(::getpid());
    }
    char digits[17] = {};
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(bits));
    return digits;
}

// Opens the file at path for writing: made new where nothing has the name (private until it
// is made what the replacement is to be), and made says so; else the file there. A file there
// that this process may not write is no file it could take over: errno EBUSY.
FileDescriptor openPending(const std::string& path, bool& made) {
    constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    FileDescriptor fd(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
    made = static_cast<bool>(fd);
    if (made || errno != EEXIST) return fd;
    fd = FileDescriptor(::open(path.c_str(), kFlags));
    if (!fd && (errno == EACCES || errno == EPERM)) errno = EBUSY;
    return fd;
}

// The file at path, opened for writing, locked, emptied and with no other name: a leftover
// of a killed run is taken over, a new one made where there is none. Empty while a live run
// holds the file there, or the file there is not this process's to write, with errno EBUSY;
// where the folder takes no new file, with the folder's refusal (EACCES, EPERM, EROFS); where
// the file system has no working locks, with ENOLCK, and nothing made is left behind.
FileDescriptor lockNamed(const std::string& path) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        bool made = false;
        FileDescriptor fd = openPending(path, made);
        if (!fd) {
            // Renamed away meanwhile, or not a run's file at all (a link, a FIFO).
            if (errno == ENOENT ||
                ((errno == ELOOP || errno == ENXIO) && removeLeftover(path))) {
                continue;
            }
            return fd;
        }
        if (!lockExclusively(fd.get())) {
            if (errno == EWOULDBLOCK) {
                // Another run took the file over first, even one made just now: its to write.
                errno = EBUSY;
            } else if (made && isOnlyNameOf(fd.get(), path)) {
                // No working locks: the file just made is taken back. A file system gives
                // every run the same answer, so no run writes at this name to rely on it.
                const int error = errno;
                ::unlink(path.c_str());
                errno = error;
            }
            return FileDescriptor();
        }
        if (isOnlyNameOf(fd.get(), path)) {
            if (::ftruncate(fd.get(), 0) == 0) return fd;
            return FileDescriptor();
        }
        // Renamed away by the run that held it, a second name of some other file, or no plain
        // file at all (a FIFO some process reads): never written. A second name or a special
        // file is dropped, which leaves the file a second name names alone; this run's own
        // lock on it is let go first, or the removal would take it for a live run's.
        fd.reset();
        struct stat named {};
        if (::lstat(path.c_str(), &named) == 0 &&
            (!S_ISREG(named.st_mode) || named.st_nlink > 1)) {
            static_cast<void>(removeLeftover(path));
        }
    }
    errno = EBUSY;
    return FileDescriptor();
}

// What a copy replaces and with what: the source's status, the splash's (nullptr: there is
// none yet), the splash's path, and the pending name beside it in folder.
struct Replacing {
    const struct stat& source;
    const struct stat* replaced;
    const std::string& folder;
    const std::string& pending;
    const std::string& destination;
};

// The names a run without working locks publishes through: the pending name, a dot and
// sixteen hex digits.
bool isFreshName(std::string_view name, std::string_view pendingName) {
    constexpr std::size_t kDigits = 16;
    if (name.size() != pendingName.size() + 1 + kDigits || !name.starts_with(pendingName) ||
        name[pendingName.size()] != '.') {
        return false;
    }
    return std::all_of(name.end() - kDigits, name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// Removes what runs killed between naming a fresh file and renaming it left beside the splash.
void removeFreshNames(const Replacing& copy) {
    const std::string pendingName = copy.pending.substr(copy.pending.rfind('/') + 1);
    const DirectoryHandle dir(::opendir(copy.folder.c_str()));
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (isFreshName(entry->d_name, pendingName)) {
            static_cast<void>(::unlinkat(::dirfd(dir.get()), entry->d_name, 0));
        }
    }
}

// Publishes a complete unnamed file where the pending name cannot be used (no working locks):
// under a fresh name of this run's alone, made only where nothing has that name yet and not
// foreseeable by another run, renamed over the splash at once. Such a name only ever holds a
// whole copy, so what is renamed is whole whoever renames it. A run killed between the two
// steps (the rename frees the old splash's blocks, which takes a while for a large one) leaves
// its fresh name behind; the next run without locks removes every such name first. Removing
// a live run's makes that run's rename fail, which leaves the splash whole as well.
bool publishUnderFreshName(int fd, const Replacing& copy) {
    removeFreshNames(copy);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const std::string fresh = copy.pending + "." + unforeseeableSuffix();
        if (!linkUnnamed(fd, fresh)) {
            if (errno == EEXIST) continue;
            return false;
        }
        if (::rename(fresh.c_str(), copy.destination.c_str()) == 0) return true;
        if (isOnlyNameOf(fd, fresh)) ::unlink(fresh.c_str());
        return false;
    }
    return false;
}

// Renames this run's file at the pending name over the splash; where that fails, removes it.
bool publishPending(int fd, const Replacing& copy) {
    if (::rename(copy.pending.c_str(), copy.destination.c_str()) == 0) return true;
    // Still this run's own file, held under its lock.
    if (isOnlyNameOf(fd, copy.pending)) ::unlink(copy.pending.c_str());
    return false;
}

enum class Written { kReplaced, kFailed, kFolderRefused };

Written replacedIf(bool published) { return published ? Written::kReplaced : Written::kFailed; }

// The new file made unnamed and named only once complete, so that a run killed on the way
// leaves nothing: named at the pending name under its lock, or, where the file system has no
// working locks, under a fresh name of its own. nullopt where the file system makes no
// unnamed files, or the unnamed file cannot be given the pending name (no /proc and no
// privilege, or second names refused): the caller then writes under the pending name.
// folderTakesNewFiles tells whether the folder took the unnamed file at all.
std::optional<Written> replaceThroughUnnamed(int from, const Replacing& copy,
                                             bool& folderTakesNewFiles) {
    const FileDescriptor unnamed(
        ::open(copy.folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    folderTakesNewFiles = static_cast<bool>(unnamed);
    if (!unnamed) {
        if (refusedByFolder(errno)) return Written::kFolderRefused;
        return std::nullopt;
    }
    if (!prepareReplacement(unnamed.get(), copy.source, copy.replaced)) return Written::kFailed;
    const bool locked = lockExclusively(unnamed.get());
    if (!copyWhole(from, unnamed.get())) return Written::kFailed;
    if (!locked) return replacedIf(publishUnderFreshName(unnamed.get(), copy));
    if (nameUnnamed(unnamed.get(), copy.pending)) {
        return replacedIf(publishPending(unnamed.get(), copy));
    }
    if (errno == EBUSY) return Written::kFailed;
    return std::nullopt;
}

// The new file written under the pending name from the start, locked throughout. Without
// working locks as well, no run could tell its file from another's half-written one, so there
// is no copy (the old splash stays).
Written replaceThroughNamed(int from, const Replacing& copy, bool folderTakesNewFiles) {
    const FileDescriptor named = lockNamed(copy.pending);
    if (!named) {
        return !folderTakesNewFiles && refusedByFolder(errno) ? Written::kFolderRefused
                                                              : Written::kFailed;
    }
    // A leftover taken over still has its earlier owner and bits: they are set before the
    // bitmap's bytes go in, and a file this process may not set them on is never written.
    if (prepareReplacement(named.get(), copy.source, copy.replaced) &&
        copyWhole(from, named.get())) {
        return replacedIf(publishPending(named.get(), copy));
    }
    if (isOnlyNameOf(named.get(), copy.pending)) ::unlink(copy.pending.c_str());
    return Written::kFailed;
}

// Writes the source whole into a new file beside the splash, made what the replacement is to
// be before the first byte goes in, and renames it over the splash: through an unnamed file
// where the file system makes one and it can be named, else under the pending name.
// kFolderRefused only where the folder takes no new file at all, not even an unnamed one:
// only there may the caller copy into the splash itself.
Written replaceThroughPending(int from, const Replacing& copy) {
    bool folderTakesNewFiles = false;
    if (const std::optional<Written> written =
            replaceThroughUnnamed(from, copy, folderTakesNewFiles)) {
        return *written;
    }
    return replaceThroughNamed(from, copy, folderTakesNewFiles);
}

// Whether size bytes fit in the file fd: within the file-size limit, and in the room its file
// system has left beside what the file already takes up. A copy into the file itself checks
// this before it writes a byte, since a failure half-way would leave it part new, part old.
bool fitsInPlace(int fd, off_t size) {
    rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<rlim_t>(size) > limit.rlim_cur) {
        return false;
    }
    struct stat info {};
    struct statfs space {};
    if (::fstat(fd, &info) != 0 || ::fstatfs(fd, &space) != 0) return true;
    // Root may use the blocks the file system keeps back from ordinary accounts.
    const auto freeBlocks = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
    const auto room = static_cast<unsigned long long>(freeBlocks) *
                          static_cast<unsigned long long>(space.f_bsize) +
                      static_cast<unsigned long long>(info.st_blocks) * 512ULL;
    return static_cast<unsigned long long>(size) <= room;
}

// Copies the whole source into the existing file itself, truncated to the new length at the
// end: what the system's copy does, for a folder that takes no new file. Only where that
// changes nothing but the splash: a splash that is a link is not followed, and a splash with
// a second name (a saved original linked to it, say) is not written, since either would
// change a file elsewhere, where the rename above only ever replaces the name in the folder.
// The splash keeps its owner and group; its bits lose what replacementMode takes away, so
// that the copy gives away no read right the rename would not, and a splash whose owner (not
// this process's account) could not read the source is not written. Runs that overlap take
// turns through the splash's own lock: a splash another run is writing into is left to it, so
// that two bitmaps never mix. Without working locks the copy goes on unguarded, as the
// system's copy would.
bool copyInPlace(int from, const struct stat& source, const std::string& destination) {
    FileDescriptor to(
        ::open(destination.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!to || ::fstat(to.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
        return false;
    }
    if (info.st_uid != ::geteuid() && !mayReadByItsBits(info.st_uid, source)) return false;
    if (!lockExclusively(to.get()) && errno != ENOLCK) return false;
    if (!fitsInPlace(to.get(), source.st_size)) return false;
    const mode_t mode = replacementMode(source, &info, info);
    if ((info.st_mode & 0777) != mode && ::fchmod(to.get(), mode) != 0) return false;
    if (!copyWhole(from, to.get())) return false;
    const off_t end = ::lseek(to.get(), 0, SEEK_CUR);
    return end >= 0 && ::ftruncate(to.get(), end) == 0 && ::close(to.release()) == 0;
}

// What a program started by the shell gets from the launcher: default signal dispositions and
// an empty signal mask (dispositions inherited as ignored, and a blocked mask, would otherwise
// pass on through exec), a session of its own, the standard streams on /dev/null and no other
// descriptor, and its working folder.
class DetachedStart {
public:
    explicit DetachedStart(const std::string& directory) {
        ::posix_spawnattr_init(&attributes_);
        ::posix_spawn_file_actions_init(&actions_);
        sigset_t every;
        sigfillset(&every);
        sigset_t none;
        sigemptyset(&none);
        ok_ = ::posix_spawnattr_setsigdefault(&attributes_, &every) == 0 &&
              ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
              ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF |
                                                           POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSID) == 0 &&
              ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDWR, 0) == 0 &&
              ::posix_spawn_file_actions_adddup2(&actions_, 0, 1) == 0 &&
              ::posix_spawn_file_actions_adddup2(&actions_, 0, 2) == 0 &&
              ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
              ::posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str()) == 0;
    }
    ~DetachedStart() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    DetachedStart(const DetachedStart&) = delete;
    DetachedStart& operator=(const DetachedStart&) = delete;

    // False when nothing was started: the exec or a step before it failed.
    bool start(const std::string& program) {
        if (!ok_) return false;
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t child = 0;
        return ::posix_spawn(&child, program.c_str(), &actions_, &attributes_, argv, environ) ==
               0;
    }

private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace

PosixOs::PosixOs(std::vector<std::string> arguments, std::size_t listBoxCapacity)
    : arguments_(std::move(arguments)), listBoxCapacity_(listBoxCapacity) {}

std::string PosixOs::moduleFileName() {
    // Read the link whole, growing the buffer until the path fits. Nothing else names the
    // program's folder reliably: argv[0] is whatever the caller chose, and relative to a
    // working folder the job leaves. Without it the job cannot run at all.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) {
            throw PlatformError(
                std::string("Unable to find the program's own path in /proc/self/exe: ") +
                std::strerror(errno));
        }
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            break;
        }
        path.resize(path.size() * 2);
    }
    // Outside this process's root the kernel names the file relative, "(unreachable)/...".
    if (!path.starts_with('/')) {
        throw PlatformError("Unable to find the program's own path: " + path);
    }
    return path;
}

std::vector<std::string> PosixOs::arguments() { return arguments_; }

int PosixOs::startupShowCommand() { return kShowNormal; }

std::uint32_t PosixOs::timeOfDayMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
    return static_cast<std::uint32_t>(milliseconds % kMillisecondsPerDay);
}

std::string PosixOs::loadResource(std::string_view name) {
    return std::string(embeddedResource(name));
}

bool PosixOs::setCurrentDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

std::string PosixOs::currentDirectory() {
    std::string path(256, '\0');
    for (;;) {
        if (::getcwd(path.data(), path.size()) != nullptr) {
            path.resize(std::char_traits<char>::length(path.c_str()));
            return path;
        }
        if (errno != ERANGE) return {};
        path.resize(path.size() * 2);
    }
}

void PosixOs::findFiles(const std::string& pattern, const FoundEntryVisitor& visit) {
    DirectoryHandle dir(::opendir("."));
    if (!dir) return;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
            !matchesWildcard(pattern, name)) {
            continue;
        }
        // The type comes with the entry; only a link, or a file system that leaves the type
        // unknown, costs a stat. Links are followed: a link to a regular file is that file.
        // Anything that is not a plain file or a folder (a FIFO, a socket, a device, a
        // dangling or looping link) is not reported, so that nothing listed can block or fail
        // the copy.
        unsigned char type = entry->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(dirFd, name, &info, 0) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        std::uint32_t attributes = 0;
        if (type == DT_DIR) {
            attributes = kAttrDirectory;
        } else if (type == DT_REG) {
            // No read-only attribute: it would take a stat of every file, and nothing here
            // treats a read-only bitmap differently (the copy only reads it).
            attributes = kAttrArchive;
        } else {
            continue;
        }
        if (name[0] == '.') attributes |= kAttrHidden;
        visit({name, attributes});
    }
}

bool PosixOs::copyFile(const std::string& source, const std::string& destination) {
    // Non-blocking for the whole copy: a FIFO put in place of the file cannot hang the open,
    // and a file whose reads would wait (a kernel log, a file served by a user-space file
    // system) fails the copy instead of holding up the launch.
    const FileDescriptor from(
        ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat sourceInfo {};
    if (!from || ::fstat(from.get(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode)) {
        return false;
    }

    struct stat replaced {};
    const bool exists = ::stat(destination.c_str(), &replaced) == 0;
    if (!exists && errno != ENOENT) return false;
    // A splash the system's copy would refuse stays as it is: read-only, or one this process
    // may not write (another account's, say). The owner's write bit counts even for root,
    // whom the access check lets write anything.
    if (exists && (!S_ISREG(replaced.st_mode) || (replaced.st_mode & S_IWUSR) == 0 ||
                   ::faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) != 0)) {
        return false;
    }

    // The new splash is written beside the old one and renamed over it. A process killed at
    // any point leaves the old splash or the complete new one: the rename swaps the name in
    // one step, and until then the new file has no name (it goes with the process) or, where
    // it must have one, the name below, which the next run takes over (without working locks,
    // a fresh name of its own, which the next such run removes). After a power loss the file
    // system's promise for a rename over an existing file holds: no flush is made here, and
    // ext4 (data=ordered, auto_da_alloc) writes the new file's data before it commits the
    // rename, so there too the old or the complete new splash; a file system without that
    // promise may show an empty new file. The new file keeps the old splash's owner and group
    // where this process may give them, and no account may read it that could not read the
    // bitmap (prepareReplacement).
    const FileSizeSignalIgnored oversizedWritesFail;
    const std::string folder = folderPart(destination, "/");
    const std::string pending = folder + "." + destination.substr(folder.size()) + ".new";
    const std::string folderOrHere = folder.empty() ? "." : folder;
    switch (replaceThroughPending(from.get(), {sourceInfo, exists ? &replaced : nullptr,
                                               folderOrHere, pending, destination})) {
        case Written::kReplaced:
            return true;
        case Written::kFailed:
            return false;
        case Written::kFolderRefused:
            break;
    }
    // The folder takes no new file at all, not even an unnamed one, but the splash itself may
    // be writable: copied into, as the system's copy does. That gives up the guarantee above,
    // the only way to copy at all. A folder that takes new files never gets here, even where
    // the pending name cannot be used: the copy then fails and the old splash stays whole.
    return exists && copyInPlace(from.get(), sourceInfo, destination);
}

bool PosixOs::shellOpen(WindowHandle /*owner*/, const std::string& file,
                        const std::string& directory) {
    // The shell's resolution: the name as given, else with ".exe" appended. The path is taken
    // byte for byte: nothing in it is expanded (a folder named "%OS%" is that folder).
    std::string program = file;
    if (!isExecutableFile(program)) {
        program += ".exe";
        if (!isExecutableFile(program)) return false;
    }
    // The launcher never waits for the target and ends right after this: the target is then
    // adopted and reaped by init, so no zombie stays.
    DetachedStart start(directory);
    return start.start(program);
}

WindowHandle PosixOs::addWindow(std::string_view caption) {
    const WindowHandle handle = nextWindow_++;
    windows_[handle].caption = caption;
    return handle;
}

PosixOs::Window& PosixOs::window(WindowHandle handle) { return windows_.at(handle); }

WindowHandle PosixOs::createApplicationWindow() { return addWindow(""); }

void PosixOs::setWindowCaption(WindowHandle window, std::string_view caption) {
    this->window(window).caption = caption;
}

WindowHandle PosixOs::createFormWindow(WindowHandle /*owner*/, const FormWindowRequest& form) {
    return addWindow(form.caption);
}

WindowHandle PosixOs::createListBox(WindowHandle /*parent*/, const Bounds& /*bounds*/,
                                    int /*itemHeight*/, const FontRequest& /*font*/) {
    return addWindow("");
}

std::string PosixOs::systemErrorText() { return std::strerror(errno); }

bool PosixOs::listBoxAdd(WindowHandle listBox, std::string_view line) {
    Lines& lines = window(listBox).lines;
    if (listBoxCapacity_ != 0 && lines.sorted.size() >= listBoxCapacity_) return false;
    if (lines.text.size() + line.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    const Lines::Span span{static_cast<std::uint32_t>(lines.text.size()),
                           static_cast<std::uint32_t>(line.size())};
    lines.text += line;
    // The class library hands the names over already in order: each then belongs at the end,
    // which one comparison shows, instead of a search through the whole list.
    const auto before = [&lines](std::string_view text, const Lines::Span& other) {
        return caselessLess(text, lines.line(other));
    };
    if (lines.sorted.empty() || !before(line, lines.sorted.back())) {
        lines.sorted.push_back(span);
    } else {
        lines.sorted.insert(
            std::upper_bound(lines.sorted.begin(), lines.sorted.end(), line, before), span);
    }
    return true;
}

void PosixOs::listBoxBeginUpdate(WindowHandle listBox, std::size_t lines,
                                 std::size_t textBytes) {
    Lines& stored = window(listBox).lines;
    stored.text.reserve(stored.text.size() + textBytes);
    stored.sorted.reserve(stored.sorted.size() + lines);
}

void PosixOs::listBoxEndUpdate(WindowHandle /*listBox*/) {}  // nothing is drawn

void PosixOs::listBoxClear(WindowHandle listBox) { window(listBox).lines = Lines{}; }

int PosixOs::listBoxCount(WindowHandle listBox) {
    return static_cast<int>(window(listBox).lines.sorted.size());
}

std::string PosixOs::listBoxLine(WindowHandle listBox, int index) {
    const Lines& lines = window(listBox).lines;
    if (index < 0 || static_cast<std::size_t>(index) >= lines.sorted.size()) return {};
    return std::string(lines.line(lines.sorted[static_cast<std::size_t>(index)]));
}

void PosixOs::showWindow(WindowHandle window, int showCommand) {
    this->window(window).showCommand = showCommand;
}

void PosixOs::destroyWindow(WindowHandle window) { windows_.erase(window); }

void PosixOs::messageBox(WindowHandle /*owner*/, std::string_view text, std::string_view caption,
                         unsigned /*flags*/) {
    std::string line(caption);
    line.append(": ").append(text).append("\n");
    // Standard error may be a pipe nobody reads any more: the write then fails instead of
    // ending the program, which must still go on to wait until it is closed.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    static_cast<void>(writeAll(STDERR_FILENO, line.data(), line.size()));
    ::sigaction(SIGPIPE, &previous, nullptr);
}

void PosixOs::postQuit(int /*exitCode*/) { quitPosted_ = true; }

void PosixOs::runMessageLoop() {
    if (quitPosted_) return;
    // Nothing to dispatch without a display: wait until the program is asked to close. Until
    // here the close signals kept their default action, so a run stuck anywhere before could
    // still be ended; from here on they are this wait's to take.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signal = 0;
    ::sigwait(&signals, &signal);
}

}  // namespace vantrelle
