// POSIX side of the splash copy (PosixOs::copyFile): reads off the real files the facts that
// the portable decision (platform/copy_decision.h) takes, and carries out the step it returns.
// The rules are the decision's alone; here are only the mechanisms: where a file really is,
// the pending file's life, owners and access lists, renames and locks.
#include "platform/copy_decision.h"
#include "platform/posix/handles.h"
#include "platform/posix/os_posix.h"
#include "platform/posix/file_helpers.h"
#include "runtime/text.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vantrelle {
namespace {

// Every open for reading is non-blocking: a FIFO put in place of a file cannot hang the
// open, and a file whose reads would wait (a kernel log, a file of a user-space file system,
// one under another process's lease) fails the copy at once instead of holding up the launch.
// What it does not cover: a read from a disk that is slow or a network file system that does
// not answer still waits, as every read of a plain file does.
constexpr int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
// Where the kernel keeps a file's POSIX access list, in the form the system's own tools copy.
constexpr const char* kAccessListAttribute = "system.posix_acl_access";

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Where the file fd is open on really is, every link on the way followed, as /proc names it.
// nullopt without /proc, or where the kernel gives no path (a file outside this process's
// root).
std::optional<std::string> realPathOf(int fd) {
    std::optional<std::string> path = readLinkWhole(procPathOf(fd));
    if (!path || !path->starts_with('/')) return std::nullopt;
    return path;
}

// Whether the path file names something inside folder, at any depth (both as realPathOf
// gives them).
bool liesInside(std::string_view file, std::string_view folder) {
    if (folder == "/") return file.size() > 1;
    return file.size() > folder.size() + 1 && file.starts_with(folder) &&
           file[folder.size()] == '/';
}

// Opens name in folder only where it resolves inside folder: its links may lead anywhere
// within it, never out (errno EXDEV). ENOSYS where the kernel has no openat2.
int openBeneath(int folder, const std::string& name, int flags) {
    open_how how{};
    how.flags = static_cast<unsigned>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return static_cast<int>(::syscall(SYS_openat2, folder, name.c_str(), &how, sizeof how));
}

// The name name in folder and name the same file: the file stat describes is still there.
bool stillNamedThere(int folder, const std::string& name, const struct stat& file) {
    struct stat named {};
    return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           sameFile(named, file);
}

// How many names (hard links) the file has, as the decision counts them.
std::uint32_t namesOf(const struct stat& file) {
    return static_cast<std::uint32_t>(
        std::min<nlink_t>(file.st_nlink, std::numeric_limits<std::uint32_t>::max()));
}

// Bytes in a free block count, without overflow.
std::uint64_t bytesOf(std::uint64_t blocks, std::uint64_t blockSize) {
    if (blockSize != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / blockSize) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return blocks * blockSize;
}

// A file's POSIX access list as its raw attribute: nullopt inside where it has none (or
// its file system keeps none); nullopt outside where it cannot be read.
using AccessList = std::optional<std::string>;

bool hasNoAccessList(int error) {
    return error == ENODATA || error == EOPNOTSUPP;  // ENOTSUP is EOPNOTSUPP here
}

template <class Read>
std::optional<AccessList> readAccessList(const Read& read) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) {
            if (hasNoAccessList(errno)) return AccessList();
            return std::nullopt;
        }
        std::string bytes(static_cast<std::size_t>(size), '\0');
        const ssize_t got = read(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return AccessList(std::move(bytes));
        }
        if (hasNoAccessList(errno)) return AccessList();
        if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew meanwhile
    }
    return std::nullopt;
}

// followLinks: for /proc's link to an open file, which stands for the file itself.
std::optional<AccessList> accessListOfPath(const std::string& path, bool followLinks) {
    return readAccessList([&path, followLinks](char* data, std::size_t size) {
        return followLinks ? ::getxattr(path.c_str(), kAccessListAttribute, data, size)
                           : ::lgetxattr(path.c_str(), kAccessListAttribute, data, size);
    });
}

std::optional<AccessList> accessListOf(int fd) {
    return readAccessList([fd](char* data, std::size_t size) {
        return ::fgetxattr(fd, kAccessListAttribute, data, size);
    });
}

// Gives the file fd exactly the access list list, or none.
bool setAccessList(int fd, const AccessList& list) {
    if (list) {
        return ::fsetxattr(fd, kAccessListAttribute, list->data(), list->size(), 0) == 0;
    }
    return ::fremovexattr(fd, kAccessListAttribute) == 0 || hasNoAccessList(errno);
}

// Copies exactly size bytes of the bitmap from its start into to, from to's position: the
// size the room was checked for. A bitmap that shrank or grew meanwhile is not that bitmap
// any more, and fails the copy. A read that would wait fails it as well.
bool copyBitmap(int from, int to, std::uint64_t size) {
    if (::lseek(from, 0, SEEK_SET) != 0) return false;
    std::uint64_t left = size;
    // The kernel copies without a trip through user space where it can.
    bool inKernel = true;
    char buffer[1 << 16];
    while (left > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1U << 30));
        ssize_t copied = 0;
        if (inKernel) {
            copied = ::copy_file_range(from, nullptr, to, nullptr, chunk, 0);
            if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                               errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else {
            copied = ::read(from, buffer, std::min(chunk, sizeof buffer));
            if (copied > 0 && !writeAll(to, buffer, static_cast<std::size_t>(copied))) {
                return false;
            }
        }
        if (copied < 0 && errno == EINTR) continue;
        if (copied <= 0) return false;
        left -= static_cast<std::uint64_t>(copied);
    }
    char beyond = 0;
    return ::pread(from, &beyond, 1, static_cast<off_t>(size)) == 0;
}

// The folder does not let this process make a file in it.
bool refusedByFolder(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// A rename the system refuses: a name that may not go (an append-only or immutable folder,
// a sticky folder's name of another account), or one in use as a mount point.
bool refusedRename(int error) { return error == EPERM || error == EACCES || error == EBUSY; }

// For its lifetime a write beyond the file-size limit fails with EFBIG instead of ending the
// process with SIGXFSZ, so that such a write is a failed copy like a full disk. The decision
// keeps a bitmap beyond the limit from being written at all; this holds should the limit
// change meanwhile.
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

// --- the bitmap ------------------------------------------------------------------------------

// The bitmap picked from the pack, the folder part of its path as that resolves. Looked at
// without a byte of it read; opened for reading only once the decision copies it, and then
// only the very file that was looked at.
//
// Where the file really is comes from /proc: the file opened by its name, links followed,
// names a path, and so does the pack. Without /proc, openat2 keeps the lookup beneath the
// pack instead (a link may lead anywhere within it); without openat2 as well, only a name in
// the pack that is no link is read.
class Bitmap {
public:
    // False where the source cannot even be looked at (a missing file, a missing folder).
    bool find(const std::string& source) {
        const std::string folder = folderPart(source, "/");
        name_ = source.substr(folder.size());
        pack_.reset(::open(folder.empty() ? "." : folder.c_str(),
                           O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!pack_) return false;
        if (const std::optional<std::string> pack = realPathOf(pack_.get())) {
            lookup_ = Lookup::kThroughProc;
            found_.reset(::openat(pack_.get(), name_.c_str(), O_PATH | O_CLOEXEC));
            if (!found_) return false;
            const std::optional<std::string> file = realPathOf(found_.get());
            facts_.insideThePack = file && liesInside(*file, *pack);
        } else {
            lookup_ = Lookup::kBeneath;
            found_.reset(openBeneath(pack_.get(), name_, O_PATH | O_CLOEXEC));
            if (!found_ && errno == ENOSYS) {
                lookup_ = Lookup::kNoLinks;
                found_.reset(::openat(pack_.get(), name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            }
            if (!found_) {
                // A link leading out of the pack: a bitmap that is not read.
                facts_.insideThePack = false;
                return errno == EXDEV;
            }
            // A link itself, opened without following it, is no plain file: not read.
            facts_.insideThePack = true;
        }
        if (::fstat(found_.get(), &info_) != 0) return false;
        facts_.plainFileOnDisk = S_ISREG(info_.st_mode);
        facts_.names = namesOf(info_);
        facts_.ownedByThisAccount = info_.st_uid == ::geteuid();
        facts_.size = static_cast<std::uint64_t>(info_.st_size);
        return true;
    }

    const BitmapFacts& facts() const { return facts_; }

    // The file that was looked at, opened for reading; -1 where it cannot be.
    int openForReading() {
        if (reading_) return reading_.get();
        switch (lookup_) {
            case Lookup::kThroughProc:
                reading_.reset(::open(procPathOf(found_.get()).c_str(), kReadFlags));
                break;
            case Lookup::kBeneath: reading_.reset(openBeneath(pack_.get(), name_, kReadFlags)); break;
            case Lookup::kNoLinks:
                reading_.reset(::openat(pack_.get(), name_.c_str(), kReadFlags | O_NOFOLLOW));
                break;
        }
        struct stat opened {};
        if (!reading_ || ::fstat(reading_.get(), &opened) != 0 || !sameFile(opened, info_) ||
            !S_ISREG(opened.st_mode)) {
            reading_.reset();
        }
        return reading_.get();
    }

private:
    enum class Lookup { kThroughProc, kBeneath, kNoLinks };
    FileDescriptor pack_;
    std::string name_;
    Lookup lookup_ = Lookup::kThroughProc;
    FileDescriptor found_;  // O_PATH: looked at, not opened for reading
    struct stat info_ {};
    BitmapFacts facts_;
    FileDescriptor reading_;
};

// --- the splash and its folder ---------------------------------------------------------------

// The splash's folder (Uires), held open so that every step acts on the same folder, and
// the splash as it was before the copy.
class Splash {
public:
    bool find(const std::string& destination) {
        const std::string folder = folderPart(destination, "/");
        path_ = destination;
        name_ = destination.substr(folder.size());
        const char* folderPath = folder.empty() ? "." : folder.c_str();
        folder_.reset(::open(folderPath, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        // A folder this process may enter but not list still takes the copy.
        if (!folder_) folder_.reset(::open(folderPath, O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder_) return false;
        if (::fstatat(folder_.get(), name_.c_str(), &info_, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT;  // no splash yet: facts_ says so as it stands
        }
        facts_.exists = true;
        facts_.plainFileOnDisk = S_ISREG(info_.st_mode);
        facts_.isLink = S_ISLNK(info_.st_mode);
        facts_.names = namesOf(info_);
        // The owner's write bit counts even for root, whom the access check lets write
        // anything: the system's copy refuses a read-only splash.
        facts_.refusedAttributes = facts_.plainFileOnDisk && (info_.st_mode & S_IWUSR) == 0;
        facts_.writable = ::faccessat(folder_.get(), name_.c_str(), W_OK, AT_EACCESS) == 0;
        // The room the old splash gives back when it is written into: the blocks it takes.
        facts_.size = static_cast<std::uint64_t>(info_.st_blocks) * 512U;
        return true;
    }

    // The folder and the disk it is on. Writes beyond the free space, or the file-size limit,
    // would fail half-way; the decision knows them first. An append-only or immutable folder
    // lets no name go, so no rename over the splash can succeed there, and an immutable one
    // takes no new name either: known before anything is made.
    void readPlace(PlaceFacts& place, ReplaceFacts& replace) const {
        struct statfs space {};
        if (::fstatfs(folder_.get(), &space) == 0) {
            // Root may use the blocks the file system keeps back from ordinary accounts.
            const auto blocks = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
            const auto unit = space.f_frsize != 0 ? space.f_frsize : space.f_bsize;
            place.freeSpace =
                bytesOf(static_cast<std::uint64_t>(blocks), static_cast<std::uint64_t>(unit));
        }
        rlimit limit {};
        if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            place.largestFile = static_cast<std::uint64_t>(limit.rlim_cur);
        }
        // A folder this process may not add a file to (its bits or access list, a read-only
        // mount): the splash itself is then the only place the bitmap can go, and the room
        // that counts is the free space and the old splash's, whether or not a pending file
        // would have had room.
        if (::faccessat(folder_.get(), ".", W_OK | X_OK, AT_EACCESS) != 0 &&
            refusedByFolder(errno)) {
            place.folderTakesNewFiles = false;
        }
        int flags = 0;
        if (::ioctl(folder_.get(), FS_IOC_GETFLAGS, &flags) == 0) {
            if ((flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0) replace.renameRefused = true;
            if ((flags & FS_IMMUTABLE_FL) != 0) place.folderTakesNewFiles = false;
        }
    }

    const SplashFacts& facts() const { return facts_; }
    const struct stat& before() const { return info_; }
    int folderFd() const { return folder_.get(); }
    const std::string& name() const { return name_; }

    // The old splash's access list, read from the very file that was looked at where /proc
    // names it.
    std::optional<AccessList> accessList() const {
        const FileDescriptor held(
            ::openat(folder_.get(), name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        if (!held || ::fstat(held.get(), &info) != 0 || !sameFile(info, info_)) {
            return std::nullopt;
        }
        if (std::optional<AccessList> list = accessListOfPath(procPathOf(held.get()), true)) {
            return list;
        }
        if (errno != ENOENT) return std::nullopt;
        return accessListOfPath(path_, false);  // no /proc
    }

private:
    FileDescriptor folder_;
    std::string path_;
    std::string name_;
    struct stat info_ {};
    SplashFacts facts_;
};

// --- the pending file ------------------------------------------------------------------------

// Sixteen hex digits no other run can foresee: from the kernel's random source, without
// waiting for it (only just after boot would it make a caller wait; the time and the process
// then stand in, and the exclusive making keeps every run to a name of its own even so).
std::string unforeseeableDigits() {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
        timespec now{};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        bits = (static_cast<std::uint64_t>(now.tv_nsec) << 32U) ^
               static_cast<std::uint64_t>(now.tv_sec) ^ static_cast<std::uint64_t>(::getpid());
    }
    char digits[17] = {};
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(bits));
    return digits;
}

constexpr std::size_t kNameDigits = 16;
constexpr std::string_view kPendingEnd = ".new";

// The names pending files take beside the splash: a dot, the splash's name, a dot, sixteen
// hex digits and ".new".
std::string pendingName(std::string_view splashName) {
    return "." + std::string(splashName) + "." + unforeseeableDigits() + std::string(kPendingEnd);
}

bool isPendingName(std::string_view name, std::string_view splashName) {
    const std::size_t head = 1 + splashName.size() + 1;
    if (name.size() != head + kNameDigits + kPendingEnd.size() || name[0] != '.' ||
        name.substr(1, splashName.size()) != splashName || name[head - 1] != '.' ||
        !name.ends_with(kPendingEnd)) {
        return false;
    }
    const std::string_view digits = name.substr(head, kNameDigits);
    return std::all_of(digits.begin(), digits.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

// How often a fresh name is drawn where one is taken already.
constexpr int kNameAttempts = 8;

// This run's own new file in the splash's folder, always made by it and never anything
// that was there: unnamed where the file system makes such files, so that it goes with the
// process until it is complete; else made exclusively under a name no other run can foresee.
// Locked from before it has a name until it is gone, so that another run can tell it from a
// killed run's leftover. Whatever name it has is removed on every way out but the rename
// over the splash.
class PendingFile {
public:
    enum class Kind { kUnnamed, kNamed };

    PendingFile(int folder, std::string_view splashName) : folder_(folder), splashName_(splashName) {}
    ~PendingFile() { removeName(); }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Makes the file, with permission bits mode less the umask (and any default access list
    // of the folder, as for every new file there). locksWork says whether it could be locked.
    // False with errno where no file was made.
    bool make(Kind kind, mode_t mode, bool& locksWork) {
        if (kind == Kind::kUnnamed) {
            fd_.reset(::openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
            return fd_ && lock(locksWork);
        }
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::string fresh = pendingName(splashName_);
            fd_.reset(::openat(folder_, fresh.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                                   O_CLOEXEC,
                               mode));
            if (!fd_) {
                if (errno == EEXIST) continue;
                return false;
            }
            name_ = std::move(fresh);
            // Between the making and the lock another run may have taken it for a leftover
            // (holding its lock, or already having removed it): then it is that run's to
            // remove, and this run makes another.
            if (!lock(locksWork)) {
                if (errno != EWOULDBLOCK) return false;
                name_.clear();
                continue;
            }
            struct stat info {};
            if (::fstat(fd_.get(), &info) == 0 && stillNamedThere(folder_, name_, info)) {
                return true;
            }
            name_.clear();
        }
        errno = EEXIST;
        return false;
    }

    int fd() const { return fd_.get(); }

    // Gives the complete unnamed file a fresh name: through /proc, else by the descriptor
    // itself (which older kernels allow only with CAP_DAC_READ_SEARCH). False with errno
    // where it cannot have one.
    bool giveAName() {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::string fresh = pendingName(splashName_);
            if (::linkat(AT_FDCWD, procPathOf(fd_.get()).c_str(), folder_, fresh.c_str(),
                         AT_SYMLINK_FOLLOW) == 0 ||
                (errno == ENOENT &&
                 ::linkat(fd_.get(), "", folder_, fresh.c_str(), AT_EMPTY_PATH) == 0)) {
                name_ = std::move(fresh);
                return true;
            }
            if (errno != EEXIST) return false;
        }
        return false;
    }

    // Renames the file over the splash. False with errno where the system refuses; the
    // file's name then goes with it.
    bool renameOverTheSplash() {
        if (::renameat(folder_, name_.c_str(), folder_, splashName_.c_str()) != 0) return false;
        name_.clear();
        return true;
    }

private:
    bool lock(bool& locksWork) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) return true;
        // No working locks (NFS without a lock manager): the file is still this run's own.
        if (errno != ENOLCK) return false;
        locksWork = false;
        return true;
    }

    // Removes this run's name of the file, checked to name this run's file still.
    void removeName() {
        if (name_.empty() || !fd_) return;
        const int error = errno;
        struct stat info {};
        if (::fstat(fd_.get(), &info) == 0 && stillNamedThere(folder_, name_, info)) {
            ::unlinkat(folder_, name_.c_str(), 0);
        }
        errno = error;
    }

    int folder_;
    std::string splashName_;
    FileDescriptor fd_;
    std::string name_;
};

enum class Leftover { kRemovedOrKept, kNoWorkingLocks };

// Removes what a run killed before its rename left under a pending name, where that can be
// told: a plain file with one name, of this account or of the splash's owner, that nobody
// holds locked (a live run holds its file's lock from before the file has a name; locks go
// with the process). Anything else stays as it is. Unlinking a name never writes a file.
Leftover removeIfLeftover(int folder, const char* name, std::optional<uid_t> splashOwner) {
    struct stat named {};
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
        named.st_nlink != 1 || (named.st_uid != ::geteuid() && named.st_uid != splashOwner)) {
        return Leftover::kRemovedOrKept;
    }
    const FileDescriptor held(::openat(folder, name, kReadFlags | O_NOFOLLOW));
    struct stat info {};
    if (!held || ::fstat(held.get(), &info) != 0 || !sameFile(info, named)) {
        return Leftover::kRemovedOrKept;
    }
    if (::flock(held.get(), LOCK_EX | LOCK_NB) != 0) {
        return errno == ENOLCK ? Leftover::kNoWorkingLocks : Leftover::kRemovedOrKept;
    }
    if (stillNamedThere(folder, name, info)) ::unlinkat(folder, name, 0);
    return Leftover::kRemovedOrKept;
}

void removeLeftovers(const Splash& splash) {
    const int listing = ::openat(splash.folderFd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    const DirectoryHandle dir(::fdopendir(listing));
    if (!dir) {
        ::close(listing);
        return;
    }
    const std::optional<uid_t> splashOwner =
        splash.facts().exists ? std::optional<uid_t>(splash.before().st_uid) : std::nullopt;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (isPendingName(entry->d_name, splash.name()) &&
            removeIfLeftover(::dirfd(dir.get()), entry->d_name, splashOwner) ==
                Leftover::kNoWorkingLocks) {
            return;  // no run can tell a live run's file from a leftover: they all stay
        }
    }
}

// --- the copy --------------------------------------------------------------------------------

// What a step came to: done, failed (the splash as it was), or a fact found against it, so
// that the decision is asked again.
enum class Carried { kDone, kFailed, kFactsChanged };

class SplashCopy {
public:
    // False where the copy cannot even begin: nothing to read, or no folder for the splash.
    bool readFacts(const std::string& source, const std::string& destination) {
        if (!bitmap_.find(source) || !splash_.find(destination)) return false;
        facts_.bitmap = bitmap_.facts();
        facts_.splash = splash_.facts();
        splash_.readPlace(facts_.place, facts_.replace);
        return true;
    }

    bool carryOut() {
        // Each fact a step finds against it is one of a few, found once: the decision is
        // asked a few times at most.
        for (int asked = 0; asked < 8; ++asked) {
            Carried carried = Carried::kFailed;
            switch (decideCopy(facts_)) {
                case CopyStep::kLeaveTheSplash:
                case CopyStep::kFail: return false;
                case CopyStep::kReplaceThroughPendingFile: carried = replaceThroughPendingFile(); break;
                case CopyStep::kCopyIntoTheSplash: carried = copyIntoTheSplash(); break;
            }
            if (carried != Carried::kFactsChanged) return carried == Carried::kDone;
        }
        return false;
    }

private:
    // The new splash is written into this run's own new file beside the old one, given the
    // old one's owner, group, permission bits and access list before a byte goes in, and
    // renamed over it. A run killed at any point leaves the old splash or the complete new
    // one: the rename swaps the name in one step, and until then the new file has no name (it
    // goes with the process), or, where it must have one, one that the next run removes.
    // After a power loss the file system's promise for a rename over an existing file holds:
    // no flush is made here, and ext4 (data=ordered, auto_da_alloc) writes the new file's
    // data before it commits the rename; a file system without that promise may show an
    // empty new splash.
    Carried replaceThroughPendingFile() {
        const int from = bitmap_.openForReading();
        if (from < 0) return Carried::kFailed;
        removeLeftovers(splash_);
        if (const std::optional<Carried> carried = replaceThrough(PendingFile::Kind::kUnnamed, from)) {
            return *carried;
        }
        // No unnamed files here (vfat, exfat, CIFS), or an unnamed file cannot be named
        // (second names refused, or no /proc and no privilege): the copy is made again under a
        // name from the start.
        return replaceThrough(PendingFile::Kind::kNamed, from).value_or(Carried::kFailed);
    }

    // One replace through a pending file of that kind; nullopt where an unnamed file cannot
    // be made or named for a reason a named one need not share.
    std::optional<Carried> replaceThrough(PendingFile::Kind kind, int from) {
        const bool unnamed = kind == PendingFile::Kind::kUnnamed;
        PendingFile pending(splash_.folderFd(), splash_.name());
        // A new splash gets what any new file in the folder gets: 0666 less the umask, and the
        // folder's default access list. A replacement is private until it has the old
        // splash's access.
        const mode_t mode = facts_.splash.exists ? 0600 : 0666;
        if (!pending.make(kind, mode, facts_.place.workingLocks)) {
            if (refusedByFolder(errno)) {
                facts_.place.folderTakesNewFiles = false;
                return Carried::kFactsChanged;
            }
            return unnamed ? std::nullopt : std::optional(Carried::kFailed);
        }
        if (facts_.splash.exists) {
            facts_.replace = madeWhatTheSplashIs(pending.fd());
            if (!facts_.replace.ownerKept || !facts_.replace.accessExact) {
                return Carried::kFactsChanged;
            }
        }
        if (!copyBitmap(from, pending.fd(), facts_.bitmap.size)) return Carried::kFailed;
        if (unnamed && !pending.giveAName()) return std::nullopt;
        if (pending.renameOverTheSplash()) return Carried::kDone;
        if (!refusedRename(errno)) return Carried::kFailed;
        facts_.replace.renameRefused = true;
        return Carried::kFactsChanged;
    }

    // Gives the empty file fd exactly the old splash's owner, group, permission bits (never
    // a set-id or sticky bit) and access list (or none, so that the folder's default list
    // does not stay on it), and reads them back: what cannot be given or seen exactly is
    // said, and the decision then writes into the splash itself, which keeps all of it.
    ReplaceFacts madeWhatTheSplashIs(int fd) const {
        ReplaceFacts made = facts_.replace;
        const struct stat& old = splash_.before();
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            made.ownerKept = false;
            return made;
        }
        const std::optional<AccessList> list = splash_.accessList();
        const mode_t bits = old.st_mode & 0777;
        struct stat info {};
        made.accessExact = list && setAccessList(fd, *list) && ::fchmod(fd, bits) == 0 &&
                           ::fstat(fd, &info) == 0 && info.st_uid == old.st_uid &&
                           info.st_gid == old.st_gid && (info.st_mode & 07777) == bits &&
                           accessListOf(fd) == list;
        return made;
    }

    // Writes the bitmap into the splash itself, which keeps its owner, group, bits and
    // access list, and truncates it to the bitmap's size: only into the very file the facts
    // were read from, a plain file with one name, under its lock, so that two runs never mix
    // their bytes. The room was checked before, since a failure half-way would leave it part
    // new, part old.
    Carried copyIntoTheSplash() {
        const int from = bitmap_.openForReading();
        if (from < 0) return Carried::kFailed;
        FileDescriptor to(::openat(splash_.folderFd(), splash_.name().c_str(),
                                   O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat info {};
        if (!to || ::fstat(to.get(), &info) != 0 || !sameFile(info, splash_.before()) ||
            !S_ISREG(info.st_mode) || info.st_nlink != 1) {
            return Carried::kFailed;
        }
        if (::flock(to.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != ENOLCK) return Carried::kFailed;  // another run writes into it
            facts_.place.workingLocks = false;
            return Carried::kFactsChanged;
        }
        if (!copyBitmap(from, to.get(), facts_.bitmap.size) ||
            ::ftruncate(to.get(), static_cast<off_t>(facts_.bitmap.size)) != 0) {
            return Carried::kFailed;
        }
        return ::close(to.release()) == 0 ? Carried::kDone : Carried::kFailed;
    }

    Bitmap bitmap_;
    Splash splash_;
    CopyFacts facts_;
};

}  // namespace

bool PosixOs::copyFile(const std::string& source, const std::string& destination) {
    const FileSizeSignalIgnored oversizedWritesFail;
    SplashCopy copy;
    return copy.readFacts(source, destination) && copy.carryOut();
}

}  // namespace vantrelle
