// The POSIX backend's splash copy against the table of copy cases that every backend meets
// (tests/support/copy_cases.h): each row a game folder of its own on real files, with
// PosixOs::copyFile called on it as the launcher calls it, and the outcome checked as the
// table's header says. A row that needs root, another account, an access list, chattr or a
// small disk says SKIPPED with the reason where this machine cannot set it up.
#include "platform/posix/handles.h"
#include "platform/posix/os_posix.h"
#include "platform/splash_copy.h"
#include "tests/support/copy_cases.h"
#include "tests/support/posix/posix_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <ostream>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <sched.h>

namespace vantrelle::testing {

// A row's name in the tests' output.
static void PrintTo(const CopyCase& row, std::ostream* out) { *out << row.label; }

}  // namespace vantrelle::testing

namespace vantrelle {
namespace {

using namespace vantrelle::testing;
using Names = std::vector<std::string>;

// An account of another user than the one that runs the copy, and a group nobody here is in.
constexpr Account kAnotherUser{4321, 5001};

// A file's bytes, said in a line: its size and the name it was made for.
std::string summary(const std::string& bytes) {
    const std::string name = bitmapName(bytes);
    return std::to_string(bytes.size()) + " bytes" + (name.empty() ? "" : " of " + name);
}

// What the copy may change of a file: all that the rows check.
struct FileState {
    mode_t type = 0;  // S_IFMT's bits; 0: nothing at the name
    ino_t inode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    mode_t bits = 0;      // permission, set-id and sticky bits
    std::string content;  // a plain file's bytes (a huge one's size), a link's target
    std::optional<std::string> accessList;
    std::vector<std::pair<std::string, std::string>> userAttributes;  // user.*, sorted
    bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& state, std::ostream* out) {
    *out << "type " << std::oct << state.type << std::dec << ", inode " << state.inode
         << ", owner " << state.owner << ':' << state.group << ", bits " << std::oct
         << state.bits << std::dec << ", " << summary(state.content)
         << (state.accessList ? ", an access list" : ", no access list") << ", "
         << state.userAttributes.size() << " user attributes";
}

// The entry's own attributes of the user's namespace (a link's, not its target's).
std::vector<std::pair<std::string, std::string>> userAttributesOf(const fs::path& path) {
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string names(4096, '\0');
    const ssize_t size = ::llistxattr(path.c_str(), names.data(), names.size());
    if (size <= 0) return attributes;
    names.resize(static_cast<std::size_t>(size));
    for (std::size_t at = 0; at < names.size();) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (!name.starts_with("user.")) continue;
        std::string value(4096, '\0');
        const ssize_t got = ::lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
        value.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        attributes.emplace_back(name, value);
    }
    std::sort(attributes.begin(), attributes.end());
    return attributes;
}

constexpr off_t kLargestRead = 64 << 20;

FileState stateOf(const fs::path& path) {
    FileState state;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return state;
    state.type = info.st_mode & S_IFMT;
    state.inode = info.st_ino;
    state.owner = info.st_uid;
    state.group = info.st_gid;
    state.bits = info.st_mode & 07777;
    // A FIFO is never opened: that could block.
    if (S_ISREG(info.st_mode)) {
        state.content = info.st_size <= kLargestRead
                            ? readFile(path).value_or("")
                            : "(" + std::to_string(info.st_size) + " bytes)";
    } else if (S_ISLNK(info.st_mode)) {
        state.content = fs::read_symlink(path).string();
    }
    state.accessList = accessListOf(path);
    state.userAttributes = userAttributesOf(path);
    return state;
}

// Every entry under folder, by its path inside it; links are not followed.
std::map<std::string, FileState> statesUnder(const fs::path& folder) {
    std::map<std::string, FileState> states;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        states[entry.path().lexically_relative(folder).string()] = stateOf(entry.path());
    }
    return states;
}

mode_t currentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A game folder for one row: SplashScreens/splash.bmp, the bitmap, and Uires/dlgsplash.bmp,
// the old splash (larger than the bitmap, so that a copy into it that does not truncate
// shows); beside it a folder outside the game, for the files links lead to.
struct GameFolder {
    // diskBytes: the size of a small disk of the game folder's own; 0: none.
    explicit GameFolder(std::size_t diskBytes) {
        // Other accounts reach the game folder.
        fs::permissions(temp.path(), fs::perms(0755));
        fs::create_directory(game);
        if (diskBytes != 0) disk.emplace(game, diskBytes);
        fs::create_directory(pack);
        fs::create_directory(uires);
        fs::create_directory(outside);
        writeFile(bitmap, bitmapBytes);
        writeFile(splash, oldBytes);
    }

    TempFolder temp;
    const fs::path game = temp.path() / "game";
    const fs::path pack = game / "SplashScreens";
    const fs::path uires = game / "Uires";
    const fs::path splash = uires / "dlgsplash.bmp";
    const fs::path bitmap = pack / "splash.bmp";
    const fs::path outside = temp.path() / "outside";
    const std::string bitmapBytes = bitmapContent("splash.bmp", 300'000);
    const std::string oldBytes = bitmapContent("old", 400'000);
    std::optional<SmallDisk> disk;
};

// One row laid out: its game folder, how the copy is run, and what it must leave.
struct LaidOut {
    LaidOut() = default;
    ~LaidOut() {
        if (undo) undo();
    }
    LaidOut(const LaidOut&) = delete;
    LaidOut& operator=(const LaidOut&) = delete;

    std::unique_ptr<GameFolder> folder;
    fs::path source;                    // the bitmap's path as copyFile gets it
    std::optional<Account> runBy;       // another account than this process's runs the copy
    bool unnamedFiles = true;           // false: the file system makes no unnamed files
    bool noWrites = false;              // the disk takes not a byte
    std::vector<FileDescriptor> held;   // what other programs hold open
    std::function<void()> undo;         // what must go before the folder can (a flag, a mount)
    PosixTestFaults faults;             // what the copy's test faults make of it
    std::optional<mode_t> umask;        // the run's own umask
    std::optional<rlim_t> fileSizeLimit;  // the run's own file-size limit
    std::function<bool()> beforeTheRun;   // a step of the run's own process before the copy
};

bool isRoot() { return ::geteuid() == 0; }

// The situations' set-ups, each on a fresh game folder: the reason where one cannot be made
// here.

std::string noOldSplash(const GameFolder& f) {
    fs::remove(f.splash);
    return {};
}

std::string readOnlySplash(const GameFolder& f) {
    fs::permissions(f.splash, fs::perms(0444));
    return {};
}

std::string linkAtTheSplash(const GameFolder& f) {
    writeFile(f.outside / "elsewhere.bmp", f.oldBytes);
    fs::remove(f.splash);
    fs::create_symlink(f.outside / "elsewhere.bmp", f.splash);
    return {};
}

std::string splashWithASecondName(const GameFolder& f) {
    fs::create_hard_link(f.splash, f.outside / "saved original.bmp");
    return {};
}

std::string linkInsideThePack(LaidOut& row) {
    const GameFolder& f = *row.folder;
    fs::rename(f.bitmap, f.pack / "real.bmp");
    fs::create_symlink("real.bmp", f.pack / "link.bmp");
    row.source = f.pack / "link.bmp";
    return {};
}

std::string linkOutsideThePack(LaidOut& row) {
    const GameFolder& f = *row.folder;
    // A photo anyone may read, in a folder only its owner may enter.
    fs::create_directory(f.outside / "private");
    writeFile(f.outside / "private" / "photo.bmp", bitmapContent("photo.bmp"), fs::perms(0644));
    fs::permissions(f.outside / "private", fs::perms(0700));
    fs::create_symlink(f.outside / "private" / "photo.bmp", f.pack / "photo.bmp");
    row.source = f.pack / "photo.bmp";
    return {};
}

std::string secondNameOfAnotherOwner(LaidOut& row) {
    if (!isRoot()) return "another account's file takes root to make";
    const GameFolder& f = *row.folder;
    const fs::path theirs = f.outside / "theirs.bmp";
    writeFile(theirs, bitmapContent("theirs.bmp"));
    const Account nobody = unprivilegedAccount();
    if (::chown(theirs.c_str(), nobody.uid, nobody.gid) != 0) return "cannot hand a file over";
    fs::create_hard_link(theirs, f.pack / "theirs.bmp");
    row.source = f.pack / "theirs.bmp";
    return {};
}

std::string fifoBitmap(const GameFolder& f) {
    fs::remove(f.bitmap);
    return ::mkfifo(f.bitmap.c_str(), 0644) == 0 ? "" : "no FIFO here";
}

std::string fifoAtTheSplash(const GameFolder& f) {
    fs::remove(f.splash);
    return ::mkfifo(f.splash.c_str(), 0644) == 0 ? "" : "no FIFO here";
}

// Linux lets a file held open be renamed over; what refuses the rename is a splash that is a
// mount point (here the splash bound onto itself, which changes nothing else of it).
std::string heldSplash(LaidOut& row) {
    if (!isRoot() || !privateMounts()) return "binding the splash onto itself takes root";
    const fs::path splash = row.folder->splash;
    if (::mount(splash.c_str(), splash.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return "the splash cannot be bound onto itself here";
    }
    row.undo = [splash] { ::umount2(splash.c_str(), MNT_DETACH); };
    row.held.emplace_back(::open(splash.c_str(), O_RDONLY | O_CLOEXEC));
    return {};
}

std::string uiresTakesNoNewFile(LaidOut& row) {
    // Root writes into any folder: only an ordinary account is held to one it may not write.
    if (isRoot()) {
        row.runBy = unprivilegedAccount();
        giveTo(row.folder->temp.path(), *row.runBy);
    }
    fs::permissions(row.folder->uires, fs::perms(0555));
    return {};
}

// Sets or clears a flag of the folder's own (chattr); false where it cannot.
bool setFolderFlag(const fs::path& folder, int flag, bool on) {
    const FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int flags = 0;
    if (!fd || ::ioctl(fd.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? (flags | flag) : (flags & ~flag);
    return ::ioctl(fd.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

std::string appendOnlyUires(LaidOut& row) {
    const fs::path uires = row.folder->uires;
    if (!setFolderFlag(uires, FS_APPEND_FL, true)) {
        return "chattr +a takes root and a file system with the flag";
    }
    row.undo = [uires] { setFolderFlag(uires, FS_APPEND_FL, false); };
    return {};
}

std::string splashOfAnotherOwner(LaidOut& row) {
    if (!isRoot()) return "another account's splash takes root to make";
    const GameFolder& f = *row.folder;
    if (::chown(f.splash.c_str(), kAnotherUser.uid, kAnotherUser.gid) != 0) {
        return "cannot hand the splash over";
    }
    fs::permissions(f.splash, fs::perms(0666));
    fs::permissions(f.uires, fs::perms(0777));
    row.runBy = unprivilegedAccount();
    return {};
}

std::string setfacl(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"setfacl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runTool(argv) ? "" : "setfacl cannot set an access list here";
}

std::string accessListOnTheSplash(const GameFolder& f) {
    const std::string nobody = std::to_string(unprivilegedAccount().uid);
    return setfacl({"-m", "u:" + nobody + ":---", f.splash.string()});
}

std::string defaultAccessListOnUires(const GameFolder& f) {
    const std::string nobody = std::to_string(unprivilegedAccount().uid);
    return setfacl({"-d", "-m", "u:" + nobody + ":r", f.uires.string()});
}

constexpr std::size_t kSmallDisk = 4U << 20U;

std::string fullDisk(LaidOut& row) {
    const GameFolder& f = *row.folder;
    // Room for a third of the bitmap: a copy that tries writes some of it.
    const std::uint64_t room = f.bitmapBytes.size() / 3;
    writeFile(f.game / "filler", std::string(f.disk->freeBytes() - room, 'f'));
    row.noWrites = true;
    return {};
}

std::string sparseBitmap(LaidOut& row) {
    const GameFolder& f = *row.folder;
    // 2 GiB, nearly all holes: it takes a few blocks of the small disk.
    const FileDescriptor fd(::open(f.bitmap.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd || ::ftruncate(fd.get(), off_t{2} << 30) != 0) return "no sparse files here";
    row.noWrites = true;
    return {};
}

// Another account's files at every name a pending file once had or that can be guessed,
// held open by it: a plain file, a link to a file elsewhere, a FIFO.
std::string plantedPendingFiles(LaidOut& row) {
    if (!isRoot()) return "another account's files take root to plant";
    const GameFolder& f = *row.folder;
    const Account planter = unprivilegedAccount();
    writeFile(f.outside / "target.bmp", bitmapContent("target"), fs::perms(0666));
    for (const char* name : {".dlgsplash.bmp.new", ".dlgsplash.bmp.0000000000000000.new",
                             ".dlgsplash.bmp.ffffffffffffffff.new"}) {
        writeFile(f.uires / name, bitmapContent(name), fs::perms(0666));
    }
    fs::create_symlink(f.outside / "target.bmp", f.uires / ".dlgsplash.bmp.0123456789abcdef.new");
    if (::mkfifo((f.uires / ".dlgsplash.bmp.fedcba9876543210.new").c_str(), 0666) != 0) {
        return "no FIFO here";
    }
    for (const auto& entry : fs::directory_iterator(f.uires)) {
        if (entry.path() == f.splash) continue;
        if (::lchown(entry.path().c_str(), planter.uid, planter.gid) != 0) {
            return "cannot hand a file over";
        }
        if (!entry.is_symlink()) {
            row.held.emplace_back(
                ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
        }
    }
    return {};
}

// A process of another mount namespace that binds a private folder over the pack's "sub", and
// a link in the pack through /proc to its file there; in this namespace "sub" holds a decoy of
// the same name, which a check by name alone would take for the file.
std::string linkIntoAnotherNamespace(LaidOut& row) {
    if (!isRoot() || !privateMounts()) return "another mount namespace takes root to make";
    const GameFolder& f = *row.folder;
    const fs::path secret = f.outside / "secret";
    fs::create_directory(secret);
    writeFile(secret / "shadow", bitmapContent("shadow"), fs::perms(0600));
    fs::create_directory(f.pack / "sub");
    writeFile(f.pack / "sub" / "shadow", bitmapContent("decoy"));
    int ready[2] = {-1, -1};
    if (::pipe(ready) != 0) return "no pipe";
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(ready[0]);
        const bool bound = ::unshare(CLONE_NEWNS) == 0 &&
                           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                           ::mount(secret.c_str(), (f.pack / "sub").c_str(), nullptr, MS_BIND,
                                   nullptr) == 0;
        const char answer = bound ? 'y' : 'n';
        static_cast<void>(::write(ready[1], &answer, 1));
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 'n';
    static_cast<void>(::read(ready[0], &answer, 1));
    ::close(ready[0]);
    row.undo = [holder] {
        ::kill(holder, SIGKILL);
        waitForExit(holder);
    };
    if (answer != 'y') return "the holder could not bind a folder in its own mount namespace";
    const fs::path through = "/proc/" + std::to_string(holder) + "/root" +
                             (f.pack / "sub" / "shadow").string();
    fs::create_symlink(through, f.pack / "a.bmp");
    row.source = f.pack / "a.bmp";
    return {};
}

// Another account's file with a name outside and one in the pack, which the run's own process
// holds open as its standard input and then removes; the bitmap a link to /proc/self/fd/0,
// which /proc names "<pack>/sub/f (deleted)".
std::string linkToARemovedName(LaidOut& row) {
    if (!isRoot()) return "another account's file takes root to make";
    const GameFolder& f = *row.folder;
    const fs::path theirs = f.outside / "theirs.bmp";
    writeFile(theirs, bitmapContent("theirs.bmp"), fs::perms(0644));
    const Account nobody = unprivilegedAccount();
    if (::chown(theirs.c_str(), nobody.uid, nobody.gid) != 0) return "cannot hand a file over";
    fs::create_directory(f.pack / "sub");
    const fs::path inThePack = f.pack / "sub" / "f";
    fs::create_hard_link(theirs, inThePack);
    fs::create_symlink("/proc/self/fd/0", f.pack / "a.bmp");
    row.source = f.pack / "a.bmp";
    row.held.emplace_back(::open(inThePack.c_str(), O_RDONLY | O_CLOEXEC));
    fs::remove(inThePack);
    const int held = row.held.back().get();
    row.beforeTheRun = [held] { return held >= 0 && ::dup2(held, 0) == 0; };
    return {};
}

// Makes the folders of relative beneath folder, name by name through descriptors; the last
// one's descriptor.
FileDescriptor makeFoldersBeneath(int folder, const std::vector<std::string>& names) {
    FileDescriptor at(::dup(folder));
    for (const std::string& name : names) {
        if (::mkdirat(at.get(), name.c_str(), 0755) != 0 && errno != EEXIST) return {};
        FileDescriptor next(::openat(at.get(), name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next) return {};
        at = std::move(next);
    }
    return at;
}

// The bitmap deeper inside the pack than the system's path limit: a relative link into a chain
// of folders, each link shorter than the limit.
std::string deepInsideThePack(LaidOut& row) {
    const GameFolder& f = *row.folder;
    const FileDescriptor pack(::open(f.pack.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> first;
    std::vector<std::string> second;
    for (int level = 0; level < 12; ++level) {
        first.push_back(std::string(200, 'a') + std::to_string(level));
        second.push_back(std::string(200, 'b') + std::to_string(level));
    }
    const FileDescriptor middle = makeFoldersBeneath(pack.get(), first);
    if (!middle) return "cannot make deep folders here";
    const FileDescriptor end = makeFoldersBeneath(middle.get(), second);
    if (!end) return "cannot make deep folders here";
    std::string toMiddle;
    for (const std::string& name : first) toMiddle += name + "/";
    std::string toEnd;
    for (const std::string& name : second) toEnd += name + "/";
    // pack/a... /more -> b.../ : the real path is over 4,800 bytes long.
    if (::symlinkat(toEnd.c_str(), middle.get(), "more") != 0) return "no links here";
    const std::string bitmap = f.bitmapBytes;
    const FileDescriptor file(::openat(end.get(), "deep.bmp", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!file || ::write(file.get(), bitmap.data(), bitmap.size()) !=
                     static_cast<ssize_t>(bitmap.size())) {
        return "cannot write a deep file here";
    }
    fs::remove(f.bitmap);
    fs::create_symlink(toMiddle + "more/deep.bmp", f.pack / "splash.bmp");
    // The folders are too deep for the test's own clean-up by path.
    const fs::path packPath = f.pack;
    row.undo = [packPath] { runTool({"rm", "-rf", packPath.string()}); };
    return {};
}

std::string fileSizeLimit(LaidOut& row) {
    row.fileSizeLimit = row.folder->bitmapBytes.size() / 2;
    return {};
}

std::string unlistableAppendOnlyUires(LaidOut& row) {
    // Root lists any folder: only an ordinary account is held to one it may not list.
    if (isRoot()) {
        row.runBy = unprivilegedAccount();
        giveTo(row.folder->temp.path(), *row.runBy);
    }
    // An append-only folder's bits can no longer change: they come first.
    fs::permissions(row.folder->uires, fs::perms(0300));
    return appendOnlyUires(row);
}

std::string newSplashUnderAStrictUmask(LaidOut& row) {
    fs::remove(row.folder->splash);
    row.umask = 0277;
    return {};
}

std::string userAttributesOnTheSplash(const GameFolder& f) {
    for (const char* name : {"user.origin", "user.xdg.comment"}) {
        const std::string value = std::string("kept: ") + name;
        if (::setxattr(f.splash.c_str(), name, value.data(), value.size(), 0) != 0) {
            return "this file system keeps no user attributes";
        }
    }
    return {};
}

// Copied into the splash (Uires takes no new file), which is large but nearly all holes: the
// room it gives back is its blocks, which do not make room for the bitmap.
std::string sparseOldSplash(LaidOut& row) {
    const GameFolder& f = *row.folder;
    std::string reason = uiresTakesNoNewFile(row);
    if (!reason.empty()) return reason;
    const FileDescriptor fd(::open(f.splash.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd || ::write(fd.get(), "BM", 2) != 2 ||
        ::ftruncate(fd.get(), static_cast<off_t>(4 * f.bitmapBytes.size())) != 0) {
        return "no sparse files here";
    }
    // Room for a third of the bitmap, less than it and the splash's few blocks.
    const std::uint64_t room = f.bitmapBytes.size() / 3;
    writeFile(f.game / "filler", std::string(f.disk->freeBytes() - room, 'f'));
    row.noWrites = true;
    return {};
}

// Another account's file at the one name the copy's pending file can take: the fault hook
// fixes its digits.
std::string plantedAtTheForeseenName(LaidOut& row) {
    if (!isRoot()) return "another account's file takes root to plant";
    constexpr std::uint64_t kForeseen = 0x0123456789abcdef;
    row.faults.pendingNameBits = kForeseen;
    const GameFolder& f = *row.folder;
    const fs::path planted = f.uires / pendingNameFor("dlgsplash.bmp", kForeseen);
    writeFile(planted, bitmapContent("planted"), fs::perms(0666));
    const Account planter = unprivilegedAccount();
    if (::chown(planted.c_str(), planter.uid, planter.gid) != 0) return "cannot hand a file over";
    return {};
}

std::string accessSetsTakeNoEffect(LaidOut& row) {
    row.faults.accessSetsTakeNoEffect = true;
    return {};
}

std::string setUp(CopySituation situation, LaidOut& row) {
    using enum CopySituation;
    const GameFolder& f = *row.folder;
    switch (situation) {
        case kPlainReplace:
        case kKilledMidCopy: return {};
        case kNoOldSplash: return noOldSplash(f);
        case kReadOnlySplash: return readOnlySplash(f);
        case kHiddenSplash:
        case kSystemSplash:
            return "Windows only: Linux has no hidden or system attribute (a dot-name splash is "
                   "copied like any other)";
        case kLinkAtTheSplash: return linkAtTheSplash(f);
        case kSplashWithASecondName: return splashWithASecondName(f);
        case kLinkInsideThePack: return linkInsideThePack(row);
        case kLinkOutsideThePack: return linkOutsideThePack(row);
        case kSecondNameOfAnotherOwner: return secondNameOfAnotherOwner(row);
        case kFifoBitmap: return fifoBitmap(f);
        case kFifoAtTheSplash: return fifoAtTheSplash(f);
        case kHeldSplash: return heldSplash(row);
        case kUiresTakesNoNewFile: return uiresTakesNoNewFile(row);
        case kAppendOnlyUires: return appendOnlyUires(row);
        case kSplashOfAnotherOwner: return splashOfAnotherOwner(row);
        case kAccessListOnTheSplash: return accessListOnTheSplash(f);
        case kDefaultAccessListOnUires: return defaultAccessListOnUires(f);
        case kFullDisk: return fullDisk(row);
        case kSparseBitmap: return sparseBitmap(row);
        case kPlantedPendingFile: return plantedPendingFiles(row);
        case kLinkIntoAnotherNamespace: return linkIntoAnotherNamespace(row);
        case kLinkToARemovedName: return linkToARemovedName(row);
        case kDeepInsideThePack: return deepInsideThePack(row);
        case kFileSizeLimit: return fileSizeLimit(row);
        case kUnlistableAppendOnlyUires: return unlistableAppendOnlyUires(row);
        case kNewSplashUnderAStrictUmask: return newSplashUnderAStrictUmask(row);
        case kUserAttributesOnTheSplash: return userAttributesOnTheSplash(f);
        case kPackAtADriveRoot:
        case kLinkIntoTheVirtualStore:
            return "Windows only: Linux names every file in one tree of paths, and has no file "
                   "virtualization";
        case kSparseOldSplash: return sparseOldSplash(row);
        case kPlantedAtTheForeseenName: return plantedAtTheForeseenName(row);
        case kAccessSetsTakeNoEffect: return accessSetsTakeNoEffect(row);
        case kNewFileOfAnotherOwner:
            return "POSIX gives the new file the splash's owner and reads it back: a splash this "
                   "run cannot give its owner is the row SplashOfAnotherOwner";
    }
    return {};
}

bool needsASmallDisk(CopySituation situation) {
    return situation == CopySituation::kFullDisk || situation == CopySituation::kSparseBitmap ||
           situation == CopySituation::kSparseOldSplash;
}

// Which file holds the splash's name afterwards, where the POSIX backend is stricter than the
// table: an access list on the splash and a default list on Uires are both given exactly to a
// new file, so the replace keeps them whole or nothing.
SplashFile expectedFile(const testing::CopyCase& row) {
    if (row.situation == CopySituation::kAccessListOnTheSplash ||
        row.situation == CopySituation::kDefaultAccessListOnUires) {
        return SplashFile::kNewFile;
    }
    return row.file;
}

// Lays the row out on a fresh game folder; the reason where it cannot be here.
std::string layOut(CopySituation situation, LaidOut& row) {
    row.folder = std::make_unique<GameFolder>(needsASmallDisk(situation) ? kSmallDisk : 0);
    if (row.folder->disk && !row.folder->disk->mounted()) {
        return "a small disk takes root (a tmpfs in a mount namespace of its own)";
    }
    row.source = row.folder->bitmap;
    return setUp(situation, row);
}

// What the copy must not change, read before it runs.
struct Before {
    explicit Before(const GameFolder& f)
        : splash(stateOf(f.splash)),
          pack(statesUnder(f.pack)),
          uires(statesUnder(f.uires)),
          outside(statesUnder(f.outside)) {
        uires.erase(f.splash.filename().string());
    }
    FileState splash;
    std::map<std::string, FileState> pack;
    std::map<std::string, FileState> uires;  // but the splash
    std::map<std::string, FileState> outside;
};

std::optional<bool> runTheCopy(const LaidOut& row) {
    PosixOs os({"vantrelle"}, row.faults);
    const fs::path& splash = row.folder->splash;
    if (row.runBy) {
        return runAs(*row.runBy, [&] { return os.copyFile(row.source, splash); });
    }
    if (!row.unnamedFiles || row.umask || row.fileSizeLimit || row.beforeTheRun) {
        // Whatever the run's process has of its own, the test's process keeps as it is.
        return runInChild([&] {
            if (!row.unnamedFiles && !withoutUnnamedFiles()) ::_exit(3);
            if (row.umask) ::umask(*row.umask);
            const rlimit limit{row.fileSizeLimit.value_or(RLIM_INFINITY),
                               row.fileSizeLimit.value_or(RLIM_INFINITY)};
            if (row.fileSizeLimit && ::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
            if (row.beforeTheRun && !row.beforeTheRun()) ::_exit(3);
            return os.copyFile(row.source, splash);
        });
    }
    return os.copyFile(row.source, splash);
}

// The splash after a copy that wrote the bitmap: its content and nothing else changed, or for
// a splash there was not, what a new file in Uires gets.
void checkNewContent(const testing::CopyCase& row, const LaidOut& laidOut, const Before& before) {
    const GameFolder& f = *laidOut.folder;
    const FileState after = stateOf(f.splash);
    EXPECT_TRUE(after.content == f.bitmapBytes) << "the splash holds " << summary(after.content);
    if (before.splash.type == 0) {
        EXPECT_EQ(after.owner, laidOut.runBy ? laidOut.runBy->uid : ::geteuid());
        EXPECT_EQ(after.group, laidOut.runBy ? laidOut.runBy->gid : ::getegid());
        // What any new file there gets, but never read-only: the next run would leave it.
        const mode_t umask = laidOut.umask.value_or(currentUmask());
        EXPECT_EQ(after.bits, (0666 & ~umask) | S_IWUSR) << std::oct << after.bits;
        EXPECT_FALSE(after.accessList.has_value());
        return;
    }
    EXPECT_EQ(after.type, before.splash.type);
    EXPECT_EQ(after.owner, before.splash.owner);
    EXPECT_EQ(after.group, before.splash.group);
    EXPECT_EQ(after.bits, before.splash.bits) << std::oct << after.bits;
    EXPECT_EQ(after.accessList, before.splash.accessList) << "the access list changed";
    EXPECT_EQ(after.userAttributes, before.splash.userAttributes);
    if (expectedFile(row) == SplashFile::kSameFile) {
        EXPECT_EQ(after.inode, before.splash.inode) << "the splash was replaced";
    }
    if (expectedFile(row) == SplashFile::kNewFile) {
        EXPECT_NE(after.inode, before.splash.inode) << "the splash was written into";
    }
}

// Everything but the splash as it was: the pack, whatever else is in Uires (nothing, or what
// was planted there), everything outside the game folder.
void checkNothingElseChanged(const GameFolder& f, const Before& before) {
    EXPECT_EQ(statesUnder(f.pack), before.pack);
    std::map<std::string, FileState> uires = statesUnder(f.uires);
    uires.erase(f.splash.filename().string());
    EXPECT_EQ(uires, before.uires) << "something beside the splash in Uires changed";
    EXPECT_EQ(statesUnder(f.outside), before.outside);
}

void checkRow(const testing::CopyCase& row, bool unnamedFiles) {
    LaidOut laidOut;
    if (const std::string reason = layOut(row.situation, laidOut); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    laidOut.unnamedFiles = unnamedFiles;
    const GameFolder& f = *laidOut.folder;
    const Before before(f);
    std::optional<WriteWatch> watch;
    if (laidOut.noWrites) {
        watch.emplace(f.game);
        if (!watch->watching()) GTEST_SKIP() << "watching a disk's writes takes root (fanotify)";
    }

    const std::optional<bool> copied = runTheCopy(laidOut);
    ASSERT_TRUE(copied.has_value()) << "the copy's process could not be run as the row needs";
    EXPECT_EQ(*copied, row.after == SplashAfter::kNewContent);
    if (row.after == SplashAfter::kNewContent) {
        checkNewContent(row, laidOut, before);
    } else {
        EXPECT_EQ(stateOf(f.splash), before.splash) << "the splash changed";
    }
    checkNothingElseChanged(f, before);
    if (watch) {
        EXPECT_FALSE(watch->sawWrites()) << "the copy wrote to a disk without room for it";
    }
}

// A run killed while it writes: the old splash whole, and nothing beside it (the run's
// pending file was unnamed, and went with it).
void checkKilledMidCopy() {
    LaidOut laidOut;
    static_cast<void>(layOut(CopySituation::kKilledMidCopy, laidOut));
    const GameFolder& f = *laidOut.folder;
    const Before before(f);
    PosixOs os({"vantrelle"});
    const std::optional<KilledMidWrite> killed =
        killMidWrite([] { return true; }, [&] { return os.copyFile(f.bitmap, f.splash); });
    if (!killed) GTEST_SKIP() << "no seccomp user notification here";
    EXPECT_TRUE(killed->file.starts_with(f.uires.string() + "/")) << "written: " << killed->file;
    EXPECT_GT(killed->written, 0U);
    EXPECT_LT(killed->written, f.bitmapBytes.size()) << "the kill came after the writing";
    EXPECT_EQ(stateOf(f.splash), before.splash) << "the splash changed";
    checkNothingElseChanged(f, before);
}

// Where Uires takes no new file, the room that counts is the free space and the old splash's:
// a bitmap that fits only there is written into the splash, though no pending file would
// have had room.
TEST(PosixCopyFile, AUiresThatTakesNoNewFileIsWrittenIntoWhereOnlyTheOldSplashsRoomFitsIt) {
    LaidOut laidOut;
    laidOut.folder = std::make_unique<GameFolder>(kSmallDisk);
    if (!laidOut.folder->disk->mounted()) {
        GTEST_SKIP() << "a small disk takes root (a tmpfs in a mount namespace of its own)";
    }
    laidOut.source = laidOut.folder->bitmap;
    static_cast<void>(fullDisk(laidOut));
    static_cast<void>(uiresTakesNoNewFile(laidOut));
    const GameFolder& f = *laidOut.folder;
    ASSERT_LT(f.disk->freeBytes(), f.bitmapBytes.size()) << "a pending file would fit";
    const Before before(f);

    const std::optional<bool> copied = runTheCopy(laidOut);
    ASSERT_TRUE(copied.has_value());
    EXPECT_TRUE(*copied);
    const testing::CopyCase intoTheSplash{"", CopySituation::kUiresTakesNoNewFile,
                                          SplashAfter::kNewContent, SplashFile::kSameFile};
    checkNewContent(intoTheSplash, laidOut, before);
    checkNothingElseChanged(f, before);
}

class PosixCopyRow : public ::testing::TestWithParam<testing::CopyCase> {};

TEST_P(PosixCopyRow, HasTheOutcomeOfTheTable) {
    const testing::CopyCase& row = GetParam();
    switch (row.situation) {
        case CopySituation::kKilledMidCopy: checkKilledMidCopy(); break;
        case CopySituation::kPlantedPendingFile:
            // Where unnamed files are made, and where a file system makes none, the pending
            // file always under a name of its own.
            for (const bool unnamedFiles : {true, false}) {
                SCOPED_TRACE(unnamedFiles ? "unnamed files" : "no unnamed files");
                checkRow(row, unnamedFiles);
            }
            break;
        default: checkRow(row, true); break;
    }
}

INSTANTIATE_TEST_SUITE_P(Copy, PosixCopyRow, ::testing::ValuesIn(testing::kCopyCases),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
}  // namespace vantrelle
