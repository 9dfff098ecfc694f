// POSIX side of the splash copy (PosixOs::copyFile): the system's steps the copy's one sequence
// (platform/splash_copy.h) stands over, each on a descriptor it is given. What is checked and
// in which order is the sequence's; what is done with what it finds is the decision's
// (platform/copy_decision.h). Here are only the mechanisms: lookups beneath a folder, /proc's
// names of open files, the unnamed pending file, owners, access lists and extended attributes,
// renames and locks.
#include "platform/posix/file_helpers.h"
#include "platform/posix/handles.h"
#include "platform/posix/os_posix.h"
#include "platform/splash_copy.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>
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
// The extended attributes a replace carries over: the user's own namespace. The system's (an
// access list) are set on their own; trusted.* and security.* are the system's and its
// administrator's, which a new file gets as the system gives them.
constexpr std::string_view kUserAttributes = "user.";

std::string procPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// How many names (hard links) the file has, as the sequence counts them.
std::uint32_t namesOf(const struct stat& file) {
    return static_cast<std::uint32_t>(
        std::min<nlink_t>(file.st_nlink, std::numeric_limits<std::uint32_t>::max()));
}

// Bytes in a block count, without overflow.
std::uint64_t bytesOf(std::uint64_t blocks, std::uint64_t blockSize) {
    if (blockSize != 0 && blocks > std::numeric_limits<std::uint64_t>::max() / blockSize) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return blocks * blockSize;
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

// --- lookups ---------------------------------------------------------------------------------

// How often a lookup beneath a folder is tried again where the kernel could not tell whether
// a ".." on its way stayed beneath it (a rename anywhere on the system meanwhile).
constexpr int kBeneathAttempts = 16;

// openat2, where the kernel has it (Linux 5.6); ENOSYS elsewhere. EAGAIN where a lookup kept
// beneath its folder met renames elsewhere on every attempt.
int openTwo(int folder, const std::string& relative, int flags, std::uint64_t resolve) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags));
    how.resolve = resolve;
    for (int attempt = 1;; ++attempt) {
        const auto fd =
            static_cast<int>(::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how));
        if (fd >= 0 || errno != EAGAIN || attempt == kBeneathAttempts) return fd;
    }
}

// Without openat2: relative walked name by name, no name a link (a link at the last one
// opened as itself), no name "." or "..", so that nothing leads out of folder.
int openWithoutLinks(int folder, const std::string& relative, int flags) {
    FileDescriptor at;
    int current = folder;
    std::string_view rest = relative;
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        if (name.empty() || name == "." || name == "..") {
            errno = EXDEV;
            return -1;
        }
        if (slash == std::string_view::npos) {
            return ::openat(current, name.c_str(), flags | O_NOFOLLOW);
        }
        FileDescriptor next(
            ::openat(current, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return -1;
        at = std::move(next);
        current = at.get();
        rest = rest.substr(slash + 1);
    }
}

CopySystem::Refusal refusalOf(int error) {
    switch (error) {
        case ENOENT: return CopySystem::Refusal::kMissing;
        case EXDEV: return CopySystem::Refusal::kLeadsOut;
        // The kernel could not keep the lookup beneath the folder this time: where the file
        // lies is then checked the other way.
        case ENOSYS:
        case EAGAIN: return CopySystem::Refusal::kCannotHere;
        default: return CopySystem::Refusal::kOther;
    }
}

// --- access lists and extended attributes ----------------------------------------------------

// An attribute's value: nullopt inside where the file has none (or its file system keeps
// none); nullopt outside where it cannot be read.
using AttributeValue = std::optional<std::string>;

bool hasNoSuchAttribute(int error) {
    return error == ENODATA || error == EOPNOTSUPP;  // ENOTSUP is EOPNOTSUPP here
}

// Reads a value however long, as read(data, size) gives it (the getxattr family's way).
template <class Read>
std::optional<AttributeValue> readValue(const Read& read) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const ssize_t size = read(nullptr, 0);
        if (size < 0) {
            if (hasNoSuchAttribute(errno)) return AttributeValue();
            return std::nullopt;
        }
        std::string bytes(static_cast<std::size_t>(size), '\0');
        const ssize_t got = read(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return AttributeValue(std::move(bytes));
        }
        if (hasNoSuchAttribute(errno)) return AttributeValue();
        if (errno != ERANGE) return std::nullopt;  // ERANGE: it grew meanwhile
    }
    return std::nullopt;
}

// A file's attributes of the user's namespace, name and value, sorted by name; nullopt where
// they cannot be read.
using Attributes = std::vector<std::pair<std::string, std::string>>;

// Where the attribute calls reach a file: an O_PATH descriptor takes none of its own, so its
// /proc name stands for the file; without /proc, the same lookup again, opened for reading
// and found to be the same file. A descriptor open for reading or writing takes them itself.
class AttributeSource {
public:
    AttributeSource(int fd, int folder, const std::string& relative) : fd_(fd) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_PATH) == 0) return;  // the descriptor itself
        const std::string path = procPathOf(fd);
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0) {
            path_ = path;
            return;
        }
        fd_ = -1;
        if (folder < 0 || ::fstat(fd, &info) != 0) return;
        reopened_.reset(::openat(folder, relative.c_str(), kReadFlags | O_NOFOLLOW));
        struct stat again {};
        if (reopened_ && ::fstat(reopened_.get(), &again) == 0 && again.st_dev == info.st_dev &&
            again.st_ino == info.st_ino) {
            fd_ = reopened_.get();
        }
    }

    bool reachable() const { return !path_.empty() || fd_ >= 0; }
    ssize_t get(const char* name, char* data, std::size_t size) const {
        return path_.empty() ? ::fgetxattr(fd_, name, data, size)
                             : ::getxattr(path_.c_str(), name, data, size);
    }
    ssize_t list(char* data, std::size_t size) const {
        return path_.empty() ? ::flistxattr(fd_, data, size)
                             : ::listxattr(path_.c_str(), data, size);
    }

private:
    int fd_;
    std::string path_;
    FileDescriptor reopened_;
};

std::optional<AttributeValue> accessListOf(const AttributeSource& file) {
    if (!file.reachable()) return std::nullopt;
    return readValue([&file](char* data, std::size_t size) {
        return file.get(kAccessListAttribute, data, size);
    });
}

std::optional<Attributes> userAttributesOf(const AttributeSource& file) {
    if (!file.reachable()) return std::nullopt;
    const std::optional<AttributeValue> names =
        readValue([&file](char* data, std::size_t size) { return file.list(data, size); });
    if (!names) return std::nullopt;
    Attributes attributes;
    if (!*names) return attributes;
    for (std::string_view list = **names; !list.empty();) {
        const std::string name(list.substr(0, list.find('\0')));
        list.remove_prefix(std::min(list.size(), name.size() + 1));
        if (!name.starts_with(kUserAttributes)) continue;
        const std::optional<AttributeValue> value =
            readValue([&file, &name](char* data, std::size_t size) {
                return file.get(name.c_str(), data, size);
            });
        if (!value || !*value) return std::nullopt;
        attributes.emplace_back(name, **value);
    }
    std::sort(attributes.begin(), attributes.end());
    return attributes;
}

// Gives the file fd (open for writing) exactly the access list list, or none.
bool setAccessList(int fd, const AttributeValue& list) {
    if (list) {
        return ::fsetxattr(fd, kAccessListAttribute, list->data(), list->size(), 0) == 0;
    }
    return ::fremovexattr(fd, kAccessListAttribute) == 0 || hasNoSuchAttribute(errno);
}

// --- the steps -------------------------------------------------------------------------------

// A descriptor and what the steps need to know of it again.
class PosixFile : public CopySystem::File {
public:
    explicit PosixFile(int fd) : fd_(fd) {}
    // A pending file that was not renamed over the splash takes its name with it, while that
    // name is still this file's: on every way out of the copy but the rename.
    ~PosixFile() override { removeName(); }
    PosixFile(const PosixFile&) = delete;
    PosixFile& operator=(const PosixFile&) = delete;

    int fd() const { return fd_.get(); }
    int release() { return fd_.release(); }

    // How it was looked up, to look it up the same way again where /proc cannot reopen it.
    void lookedUpAs(int folder, std::string relative, CopySystem::Links links) {
        folder_ = folder;
        relative_ = std::move(relative);
        links_ = links;
    }
    int folder() const { return folder_; }
    const std::string& relative() const { return relative_; }
    CopySystem::Links links() const { return links_; }

    // A pending file's name in its folder, which it takes with it.
    void ownName(int folder, std::string name) {
        folder_ = folder;
        ownedName_ = std::move(name);
    }
    const std::string& ownedName() const { return ownedName_; }
    void nameGone() { ownedName_.clear(); }

    // Where the attribute calls reach it, found once.
    const AttributeSource& attributes() const {
        if (!attributes_) attributes_.emplace(fd_.get(), folder_, relative_);
        return *attributes_;
    }

private:
    void removeName() {
        if (ownedName_.empty() || !fd_) return;
        const int error = errno;
        struct stat mine {};
        struct stat named {};
        if (::fstat(fd_.get(), &mine) == 0 &&
            ::fstatat(folder_, ownedName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino) {
            ::unlinkat(folder_, ownedName_.c_str(), 0);
        }
        errno = error;
    }

    FileDescriptor fd_;
    int folder_ = -1;
    std::string relative_;
    CopySystem::Links links_ = CopySystem::Links::kNone;
    std::string ownedName_;
    mutable std::optional<AttributeSource> attributes_;
};

// Every file the steps are handed is one they made: the copy's sequence only hands back what
// it was given.
template <class File>
auto& posix(File& file) {
    using Posix = std::conditional_t<std::is_const_v<File>, const PosixFile, PosixFile>;
    return static_cast<Posix&>(file);  // NOLINT(cppcoreguidelines-pro-type-static-cast-downcast)
}
int fdOf(const CopySystem::File& file) { return posix(file).fd(); }

CopySystem::Handle wrap(int fd) {
    if (fd < 0) return nullptr;
    return std::make_unique<PosixFile>(fd);
}

class PosixCopySystem : public CopySystem {
public:
    explicit PosixCopySystem(const PosixTestFaults& faults) : faults_(faults) {}

    std::string_view folderDelimiters() const override { return "/"; }
    char separator() const override { return '/'; }
    bool sameName(std::string_view a, std::string_view b) const override { return a == b; }
    // openat2 refuses every link on the way, and without it the lookup walks name by name.
    bool seesLinks() const override { return true; }

    Handle openFolder(const std::string& path) override {
        return wrap(::open(path.empty() ? "." : path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }

    Opened lookAt(const File& folder, const std::string& relative, Links links) override {
        const int at = fdOf(folder);
        int fd = -1;
        switch (links) {
            case Links::kBeneath:
                fd = openTwo(at, relative, O_PATH | O_CLOEXEC,
                             RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS);
                break;
            case Links::kAnywhere:
                fd = openTwo(at, relative, O_PATH | O_CLOEXEC, RESOLVE_NO_MAGICLINKS);
                if (fd < 0 && errno == ENOSYS) fd = ::openat(at, relative.c_str(), O_PATH | O_CLOEXEC);
                break;
            case Links::kNone:
                fd = openTwo(at, relative, O_PATH | O_NOFOLLOW | O_CLOEXEC,
                             RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
                if (fd < 0 && errno == ENOSYS) fd = openWithoutLinks(at, relative, O_PATH | O_CLOEXEC);
                break;
        }
        if (fd < 0) return {nullptr, refusalOf(errno)};
        auto file = std::make_unique<PosixFile>(fd);
        file->lookedUpAs(at, relative, links);
        return {std::move(file), Refusal::kNone};
    }

    std::optional<OpenFileFacts> factsOf(const File& file) override {
        struct stat info {};
        if (::fstat(fdOf(file), &info) != 0) return std::nullopt;
        OpenFileFacts facts;
        if (S_ISREG(info.st_mode)) {
            facts.kind = FileKind::kPlainFile;
        } else if (S_ISDIR(info.st_mode)) {
            facts.kind = FileKind::kFolder;
        } else if (S_ISLNK(info.st_mode)) {
            facts.kind = FileKind::kLink;
        }
        facts.identity = {static_cast<std::uint64_t>(info.st_dev),
                          static_cast<std::uint64_t>(info.st_ino)};
        facts.names = namesOf(info);
        facts.size = static_cast<std::uint64_t>(info.st_size);
        facts.allocated = bytesOf(static_cast<std::uint64_t>(info.st_blocks), 512);
        facts.ownedByThisAccount = info.st_uid == ::geteuid();
        facts.owner = std::to_string(info.st_uid);
        // The owner's write bit counts even for root, whom the access check lets write
        // anything: the system's copy refuses a read-only splash.
        facts.refusedAttributes = S_ISREG(info.st_mode) && (info.st_mode & S_IWUSR) == 0;
        return facts;
    }

    // Asked of the file itself.
    bool mayWrite(const File& file) override {
        const int fd = fdOf(file);
#ifdef SYS_faccessat2
        if (::syscall(SYS_faccessat2, fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOSYS && errno != EINVAL) return false;
#endif
        return ::faccessat(AT_FDCWD, procPathOf(fd).c_str(), W_OK, AT_EACCESS) == 0;
    }

    std::optional<FileLocation> locate(const File& file) override {
        std::optional<std::string> path = readLinkWhole(procPathOf(fdOf(file)));
        if (!path || !path->starts_with('/')) return std::nullopt;
        return FileLocation{{}, std::move(*path)};
    }

    std::optional<FileLocation> virtualStore() override { return std::nullopt; }

    Handle openForReading(const File& looked) override {
        const PosixFile& file = posix(looked);
        int fd = ::open(procPathOf(file.fd()).c_str(), kReadFlags);
        if (fd < 0 && errno == ENOENT && file.folder() >= 0) {
            // No /proc: the same lookup again, now for reading; the sequence checks it is the
            // same file.
            const Links links = file.links();
            if (links == Links::kNone) {
                fd = openTwo(file.folder(), file.relative(), kReadFlags | O_NOFOLLOW,
                             RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS);
                if (fd < 0 && errno == ENOSYS) {
                    fd = openWithoutLinks(file.folder(), file.relative(), kReadFlags);
                }
            } else {
                const std::uint64_t resolve =
                    links == Links::kBeneath ? RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS
                                             : RESOLVE_NO_MAGICLINKS;
                fd = openTwo(file.folder(), file.relative(), kReadFlags, resolve);
                if (fd < 0 && errno == ENOSYS) {
                    fd = ::openat(file.folder(), file.relative().c_str(), kReadFlags);
                }
            }
        }
        return wrap(fd);
    }

    Handle openForWriting(const File& folder, const std::string& name) override {
        return wrap(::openat(fdOf(folder), name.c_str(),
                             O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    }

    PlaceFacts placeFacts(const File& folder) override {
        PlaceFacts place;
        const int fd = fdOf(folder);
        struct statfs space {};
        if (::fstatfs(fd, &space) == 0) {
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
        // mount): the splash itself is then the only place the bitmap can go.
        if (::faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0 && refusedByFolder(errno)) {
            place.folderTakesNewFiles = false;
        }
        // An append-only or immutable folder lets no name go, and an immutable one takes no new
        // name either: told by the folder's own attributes, which need no right to list it.
        struct statx attributes {};
        if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &attributes) == 0) {
            const std::uint64_t known = attributes.stx_attributes_mask;
            const std::uint64_t set = attributes.stx_attributes & known;
            if ((set & (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0) place.namesCanGo = false;
            if ((set & STATX_ATTR_IMMUTABLE) != 0) place.folderTakesNewFiles = false;
        }
        return place;
    }

    void listNames(const File& folder,
                   const std::function<void(std::string_view name)>& visit) override {
        const int listing = ::openat(fdOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (listing < 0) return;
        const DirectoryHandle dir(::fdopendir(listing));
        if (!dir) {
            ::close(listing);
            return;
        }
        while (const dirent* entry = ::readdir(dir.get())) visit(entry->d_name);
    }

    // From the kernel's random source, without waiting for it (only just after boot would it
    // make a caller wait; the time and the process then stand in, and the exclusive making
    // keeps every run to a name of its own even so).
    std::optional<std::uint64_t> unforeseeableBits() override {
        if (faults_.pendingNameBits) return faults_.pendingNameBits;
        std::uint64_t bits = 0;
        if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            bits = (static_cast<std::uint64_t>(now.tv_nsec) << 32U) ^
                   static_cast<std::uint64_t>(now.tv_sec) ^ static_cast<std::uint64_t>(::getpid());
        }
        return bits;
    }

    // The file is locked from before it has a name until it is gone (a lock goes with its
    // process), so that another run tells it from a killed run's leftover.
    MadeFile makeFile(const File& folder, const std::string& name, bool isPrivate) override {
        const int at = fdOf(folder);
        // A new splash gets what any new file in the folder gets: 0666 less the umask, and the
        // folder's default access list. A replacement is private until it has the old one's.
        const mode_t mode = isPrivate ? 0600 : 0666;
        MadeFile made;
        int fd = -1;
        if (name.empty()) {
            fd = ::openat(at, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
            if (fd < 0) {
                made.made = refusedByFolder(errno) ? Made::kFolderRefuses : Made::kNoUnnamedFiles;
                return made;
            }
        } else {
            fd = ::openat(at, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY |
                              O_CLOEXEC,
                          mode);
            if (fd < 0) {
                made.made = errno == EEXIST         ? Made::kNameTaken
                            : refusedByFolder(errno) ? Made::kFolderRefuses
                                                     : Made::kFailed;
                return made;
            }
        }
        auto file = std::make_unique<PosixFile>(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // No working locks (NFS without a lock manager): the file is still this run's own.
            if (errno == ENOLCK) {
                made.locksWork = false;
            } else {
                // Between the making and the lock another run took it for a leftover (holding
                // its lock, or having removed it already): it is that run's to remove, and
                // this run makes another.
                made.made = errno == EWOULDBLOCK ? Made::kNameTaken : Made::kFailed;
                return made;
            }
        }
        if (!name.empty()) {
            // Another run may have removed it as a leftover before the lock: then it has no
            // name any more, and this run makes another.
            struct stat mine {};
            struct stat named {};
            if (::fstat(fd, &mine) != 0 ||
                ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                mine.st_dev != named.st_dev || mine.st_ino != named.st_ino) {
                made.made = Made::kNameTaken;
                return made;
            }
            file->ownName(at, name);
        }
        made.file = std::move(file);
        made.made = Made::kMade;
        return made;
    }

    // By the descriptor itself (which older kernels allow only with CAP_DAC_READ_SEARCH), else
    // through /proc.
    Named giveName(File& made, const File& folder, const std::string& name) override {
        const int fd = fdOf(made);
        const int at = fdOf(folder);
        if (::linkat(fd, "", at, name.c_str(), AT_EMPTY_PATH) == 0 ||
            (errno != EEXIST && ::linkat(AT_FDCWD, procPathOf(fd).c_str(), at, name.c_str(),
                                         AT_SYMLINK_FOLLOW) == 0)) {
            posix(made).ownName(at, name);
            return Named::kNamed;
        }
        return errno == EEXIST ? Named::kNameTaken : Named::kFailed;
    }

    // The owner and group first (a change of owner clears set-id bits), then the access list
    // (or none, so that the folder's default list does not stay on it), the bits (never a
    // set-id or sticky bit) and the user's extended attributes, all before a byte goes in.
    bool giveWhatItHas(File& made, const File& splash) override {
        struct stat info {};
        const int fd = fdOf(made);
        if (::fstat(fdOf(splash), &info) != 0 || ::fchown(fd, info.st_uid, info.st_gid) != 0) {
            return false;
        }
        const AttributeSource& old = posix(splash).attributes();
        const std::optional<AttributeValue> list = accessListOf(old);
        const std::optional<Attributes> attributes = userAttributesOf(old);
        if (!list || !attributes) return false;
        if (faults_.accessSetsTakeNoEffect) return true;
        bool given = setAccessList(fd, *list) && ::fchmod(fd, info.st_mode & 0777) == 0;
        for (const auto& [name, value] : *attributes) {
            given = given && ::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) == 0;
        }
        return given;
    }

    ReplaceFacts compareWith(const File& made, const File& splash) override {
        ReplaceFacts facts;
        struct stat mine {};
        struct stat old {};
        if (::fstat(fdOf(made), &mine) != 0 || ::fstat(fdOf(splash), &old) != 0) {
            return {.ownerKept = false, .accessExact = false, .attributesKept = false};
        }
        facts.ownerKept = mine.st_uid == old.st_uid && mine.st_gid == old.st_gid;
        const AttributeSource& theirs = posix(splash).attributes();
        const AttributeSource& mineToo = posix(made).attributes();
        const std::optional<AttributeValue> list = accessListOf(theirs);
        facts.accessExact = (mine.st_mode & 07777) == (old.st_mode & 0777) && list &&
                            accessListOf(mineToo) == list;
        const std::optional<Attributes> attributes = userAttributesOf(theirs);
        facts.attributesKept = attributes && userAttributesOf(mineToo) == attributes;
        return facts;
    }

    bool letItsOwnerWrite(File& made) override {
        struct stat info {};
        const int fd = fdOf(made);
        if (::fstat(fd, &info) != 0) return false;
        if ((info.st_mode & S_IWUSR) != 0) return true;
        return ::fchmod(fd, (info.st_mode & 07777) | S_IWUSR) == 0;
    }

    Renamed renameOver(File& made, const File& folder, const std::string& name) override {
        PosixFile& file = posix(made);
        if (::renameat(file.folder(), file.ownedName().c_str(), fdOf(folder), name.c_str()) == 0) {
            file.nameGone();
            return Renamed::kRenamed;
        }
        return refusedRename(errno) ? Renamed::kRefused : Renamed::kFailed;
    }

    // The kernel copies without a trip through user space where it can.
    bool copyBytes(const File& from, std::uint64_t fromOffset, File& to, std::uint64_t toOffset,
                   std::uint64_t count) override {
        const int source = fdOf(from);
        const int target = fdOf(to);
        auto readAt = static_cast<off_t>(fromOffset);
        auto writeAt = static_cast<off_t>(toOffset);
        bool inKernel = true;
        char buffer[1 << 16];
        while (count > 0) {
            const std::size_t chunk =
                static_cast<std::size_t>(std::min<std::uint64_t>(count, 1U << 30));
            ssize_t copied = 0;
            if (inKernel) {
                copied = ::copy_file_range(source, &readAt, target, &writeAt, chunk, 0);
                if (copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                                   errno == EOPNOTSUPP)) {
                    inKernel = false;
                    continue;
                }
            } else {
                copied = ::pread(source, buffer, std::min(chunk, sizeof buffer), readAt);
                if (copied > 0 && !writeAllAt(target, buffer, static_cast<std::size_t>(copied),
                                              writeAt)) {
                    return false;
                }
                if (copied > 0) {
                    readAt += copied;
                    writeAt += copied;
                }
            }
            if (copied < 0 && errno == EINTR) continue;
            if (copied <= 0) return false;
            count -= static_cast<std::uint64_t>(copied);
        }
        return true;
    }

    bool readBytes(const File& from, std::uint64_t offset, char* into,
                   std::size_t count) override {
        auto at = static_cast<off_t>(offset);
        while (count > 0) {
            const ssize_t got = ::pread(fdOf(from), into, count, at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            into += got;
            at += got;
            count -= static_cast<std::size_t>(got);
        }
        return true;
    }

    bool writeBytes(File& to, std::uint64_t offset, const char* data,
                    std::size_t count) override {
        return writeAllAt(fdOf(to), data, count, static_cast<off_t>(offset));
    }

    bool setSize(File& file, std::uint64_t size) override {
        return ::ftruncate(fdOf(file), static_cast<off_t>(size)) == 0;
    }

    Locked lock(File& file) override {
        if (::flock(fdOf(file), LOCK_EX | LOCK_NB) == 0) return Locked::kLocked;
        return errno == ENOLCK ? Locked::kNoWorkingLocks : Locked::kHeld;
    }

    bool close(Handle written) override {
        return ::close(posix(*written).release()) == 0;
    }

    // Opened for reading, no link followed, and locked: a live run holds its file's lock.
    Claimed claim(const File& folder, const std::string& name) override {
        Claimed claimed;
        const int fd = ::openat(fdOf(folder), name.c_str(), kReadFlags | O_NOFOLLOW);
        if (fd < 0) return claimed;
        auto file = std::make_unique<PosixFile>(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno == ENOLCK) claimed.locksWork = false;
            return claimed;
        }
        claimed.file = std::move(file);
        return claimed;
    }

    // Unlinking a name never writes a file; it goes only while the name is still the claimed
    // file's.
    void remove(Handle claimed, const File& folder, const std::string& name) override {
        struct stat held {};
        struct stat named {};
        if (::fstat(fdOf(*claimed), &held) == 0 &&
            ::fstatat(fdOf(folder), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            ::unlinkat(fdOf(folder), name.c_str(), 0);
        }
    }

private:
    static bool writeAllAt(int fd, const char* data, std::size_t size, off_t at) {
        while (size > 0) {
            const ssize_t written = ::pwrite(fd, data, size, at);
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) return false;
            data += written;
            at += written;
            size -= static_cast<std::size_t>(written);
        }
        return true;
    }

    PosixTestFaults faults_;
};

}  // namespace

bool PosixOs::copyFile(const std::string& source, const std::string& destination) {
    const FileSizeSignalIgnored oversizedWritesFail;
    PosixCopySystem system(faults_);
    return copySplash(system, source, destination);
}

}  // namespace vantrelle
