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

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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

// --- what only this backend has ------------------------------------------------------------
// The situations every backend meets are the table's rows (above); here are this backend's
// bits, owners, leftovers, locks and faults of the system.

enum class Source { kBitmap, kEmpty, kReadOnly, kUnreadable, kMissing, kFifo, kFolder };
enum class Destination { kExisting, kAbsent, kReadOnly, kNoFolder, kFolder };

struct BasicCopy {
    const char* what;
    Source source;
    Destination destination;
    bool copies;
};

const BasicCopy kBasicCopies[] = {
    {"over a longer file", Source::kBitmap, Destination::kExisting, true},
    {"to a new file", Source::kBitmap, Destination::kAbsent, true},
    {"an empty file", Source::kEmpty, Destination::kExisting, true},
    {"read-only source", Source::kReadOnly, Destination::kExisting, true},
    {"unreadable source", Source::kUnreadable, Destination::kExisting, false},
    {"missing source", Source::kMissing, Destination::kExisting, false},
    {"FIFO source", Source::kFifo, Destination::kExisting, false},  // must not block either
    {"folder source", Source::kFolder, Destination::kExisting, false},
    {"no destination folder", Source::kBitmap, Destination::kNoFolder, false},
    {"read-only destination", Source::kBitmap, Destination::kReadOnly, false},
    {"destination is a folder", Source::kBitmap, Destination::kFolder, false},
};

TEST(PosixCopyFile, CopiesWholeOrLeavesEverythingAsItWas) {
    const std::string bitmap = bitmapContent("splash.bmp", 300'000);
    // Longer than the bitmap, so that a copy that does not truncate shows.
    const std::string previous = bitmapContent("dlgsplash.bmp", 400'000);

    for (const BasicCopy& c : kBasicCopies) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const fs::path source = temp.path() / "splash.bmp";
        const fs::path uires = temp.path() / "Uires";
        const fs::path destination = uires / "dlgsplash.bmp";

        std::string copied = bitmap;
        switch (c.source) {
            case Source::kBitmap: writeFile(source, bitmap); break;
            case Source::kEmpty: writeFile(source, ""); copied.clear(); break;
            case Source::kReadOnly: writeFile(source, bitmap, fs::perms(0444)); break;
            case Source::kUnreadable: writeFile(source, bitmap, fs::perms::none); break;
            case Source::kMissing: break;
            case Source::kFifo: ASSERT_EQ(::mkfifo(source.c_str(), 0644), 0); break;
            case Source::kFolder: fs::create_directory(source); break;
        }
        if (c.destination != Destination::kNoFolder) fs::create_directory(uires);
        switch (c.destination) {
            case Destination::kExisting: writeFile(destination, previous); break;
            case Destination::kReadOnly: writeFile(destination, previous, fs::perms(0444)); break;
            case Destination::kFolder: fs::create_directory(destination); break;
            case Destination::kAbsent:
            case Destination::kNoFolder: break;
        }
        const Names before = folderNames(temp.path());
        const Names uiresBefore = folderNames(uires);
        const std::optional<std::string> destinationBefore = readFile(destination);
        const unsigned modeBefore = modeOf(destination);

        PosixOs os({"vantrelle"});
        bool result = false;
        if (c.source == Source::kUnreadable && ::geteuid() == 0) {
            // Root reads any file: only an ordinary account sees the source as unreadable.
            const Account nobody = unprivilegedAccount();
            giveTo(temp.path(), nobody);
            const std::optional<bool> asNobody =
                runAs(nobody, [&] { return os.copyFile(source, destination); });
            ASSERT_TRUE(asNobody.has_value()) << "could not run as an ordinary account";
            result = *asNobody;
        } else {
            result = os.copyFile(source, destination);
        }

        EXPECT_EQ(result, c.copies);
        EXPECT_EQ(folderNames(temp.path()), before);
        if (c.copies) {
            EXPECT_EQ(readFile(destination), copied);
            EXPECT_NE(modeOf(destination) & S_IWUSR, 0U) << "the next run must replace it";
            Names withDestination = uiresBefore;
            if (c.destination == Destination::kAbsent) withDestination.push_back("dlgsplash.bmp");
            EXPECT_EQ(folderNames(uires), withDestination);
        } else {
            // Untouched, and no temporary file left beside it.
            EXPECT_EQ(readFile(destination), destinationBefore);
            EXPECT_EQ(modeOf(destination), modeBefore);
            EXPECT_EQ(folderNames(uires), uiresBefore);
        }
    }
}

// The replacement's permission bits are the old splash's, whatever the bitmap's: never
// setuid, setgid or sticky. A new splash gets what any new file in the folder gets, 0666 less
// the umask; one its owner may not write is left by the next run, as the system's copy
// refuses it.
struct ModeCase {
    const char* what = nullptr;
    unsigned sourceMode = 0;
    std::optional<unsigned> replacedMode;  // nullopt: no splash yet
    unsigned umask = 0;
    unsigned expected = 0;
};

const ModeCase kModeCases[] = {
    {"setuid source", 04755, 0644, 022, 0644},
    {"source only others may read", 0004, 0644, 022, 0644},
    {"private source", 0600, 0644, 022, 0644},
    {"source its group may read", 0640, 0666, 022, 0666},
    {"source the owner may only read", 0400, 0664, 022, 0664},
    {"replaced splash open to all", 0644, 0666, 077, 0666},
    {"replaced splash private", 0644, 0600, 0, 0600},
    {"replaced splash write-only", 0644, 0200, 022, 0200},
    {"replaced splash setgid and sticky", 0644, 03775, 022, 0775},
    {"new splash, umask 022", 04777, std::nullopt, 022, 0644},
    {"new splash, umask 077", 0644, std::nullopt, 077, 0600},
    // A splash the copy makes is never read-only, or the next run would leave it for good.
    {"new splash, umask 0277", 0644, std::nullopt, 0277, 0600},
    {"new splash, umask 0777", 0644, std::nullopt, 0777, 0200},
    {"new splash from a private source", 0600, std::nullopt, 022, 0644},
};

// Copies one row of kModeCases, checks the replacement's bits, and runs the copy once more.
void checkReplacementMode(const ModeCase& c) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const fs::path source = temp.path() / "splash.bmp";
    const fs::path destination = temp.path() / "dlgsplash.bmp";
    writeFile(source, bitmapContent("splash.bmp"));
    ASSERT_EQ(::chmod(source.c_str(), c.sourceMode), 0);
    if (c.replacedMode) {
        writeFile(destination, bitmapContent("old"));
        ASSERT_EQ(::chmod(destination.c_str(), *c.replacedMode), 0);
    }
    const mode_t previousMask = ::umask(c.umask);
    PosixOs os({"vantrelle"});
    const bool copied = os.copyFile(source, destination);
    writeFile(temp.path() / "next.bmp", bitmapContent("next.bmp"));
    const bool copiedAgain = copied && os.copyFile(temp.path() / "next.bmp", destination);
    ::umask(previousMask);
    ASSERT_TRUE(copied);
    EXPECT_EQ(modeOf(destination), c.expected) << std::oct << modeOf(destination);
    // A second run replaces a splash its owner may write, and leaves one it may not.
    const bool ownerMayWrite = (c.expected & S_IWUSR) != 0;
    EXPECT_EQ(copiedAgain, ownerMayWrite);
    fs::permissions(destination, fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(readFile(destination), bitmapContent(ownerMayWrite ? "next.bmp" : "splash.bmp"));
}

TEST(PosixCopyFile, TheReplacementHasTheOldSplashsPermissionBits) {
    for (const ModeCase& c : kModeCases) {
        if ((c.sourceMode & S_IRUSR) != 0) checkReplacementMode(c);
    }
}

// The rows whose source its owner may not read: only root reads such a file.
TEST(PosixCopyFile, TheReplacementOfASourceItsOwnerMayNotReadHasTheOldSplashsBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root reads a file its owner may not read";
    for (const ModeCase& c : kModeCases) {
        if ((c.sourceMode & S_IRUSR) == 0) checkReplacementMode(c);
    }
}

// Only the pack is read: the folder part of the bitmap's path as it resolves (SplashScreens
// itself may be a link), and anything in it at any depth. A link that leads out of it is not
// followed, whoever may read what it leads to: a private file, the launcher's own environment,
// the folder beside the pack.
TEST(PosixCopyFile, OnlyThePackIsRead) {
    struct Case {
        const char* what = nullptr;
        const char* bitmap = nullptr;  // in SplashScreens
        std::optional<std::string> copied;
    };
    TempFolder temp;
    const fs::path packs = temp.path() / "packs";
    const fs::path pack = temp.path() / "SplashScreens";
    fs::create_directories(packs / "real" / "deep" / "deeper");
    fs::create_directory(packs / "other");
    fs::create_directory(temp.path() / "private");
    fs::create_symlink("packs/real", pack);
    writeFile(packs / "real" / "deep" / "deeper" / "inside.bmp", bitmapContent("inside"));
    writeFile(packs / "other" / "beside.bmp", bitmapContent("beside"));
    writeFile(temp.path() / "private" / "secret", bitmapContent("secret"), fs::perms(0644));
    fs::permissions(temp.path() / "private", fs::perms(0700));
    writeFile(packs / "real" / "plain.bmp", bitmapContent("plain"));
    fs::create_symlink("deep/deeper/inside.bmp", packs / "real" / "in.bmp");
    fs::create_symlink("deep/../deep/deeper/inside.bmp", packs / "real" / "round.bmp");
    fs::create_symlink("../other/beside.bmp", packs / "real" / "beside.bmp");
    fs::create_symlink(temp.path() / "private" / "secret", packs / "real" / "secret.bmp");
    fs::create_symlink("/proc/self/environ", packs / "real" / "environ.bmp");
    fs::create_symlink(pack / "plain.bmp", packs / "real" / "absolute.bmp");
    const Case cases[] = {
        {"a plain bitmap, through a SplashScreens that is a link", "plain.bmp",
         bitmapContent("plain")},
        {"a link deeper into the pack", "in.bmp", bitmapContent("inside")},
        {"a link out of the pack and back in", "round.bmp", bitmapContent("inside")},
        {"an absolute link into the pack", "absolute.bmp", bitmapContent("plain")},
        {"a link to the folder beside the pack", "beside.bmp", std::nullopt},
        {"a link to a private file", "secret.bmp", std::nullopt},
        {"a link to the launcher's environment", "environ.bmp", std::nullopt},
    };
    const fs::path destination = temp.path() / "dlgsplash.bmp";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(destination, bitmapContent("old"), fs::perms(0644));
        PosixOs os({"vantrelle"});
        EXPECT_EQ(os.copyFile(pack / c.bitmap, destination), c.copied.has_value());
        EXPECT_EQ(bitmapName(readFile(destination).value_or("")),
                  bitmapName(c.copied.value_or(bitmapContent("old"))));
        EXPECT_EQ(modeOf(destination), 0644U);
    }
}

// A bitmap with a second name may have that name anywhere, which no path shows: it is read
// only where this account owns it (a pack unpacked with hard links of its own belongs to
// whoever unpacked it).
TEST(PosixCopyFile, ABitmapWithASecondNameIsReadOnlyWhereThisAccountOwnsIt) {
    TempFolder temp;
    const fs::path pack = temp.path() / "SplashScreens";
    fs::create_directory(pack);
    writeFile(pack / "one.bmp", bitmapContent("one"));
    fs::create_hard_link(pack / "one.bmp", pack / "two.bmp");
    const fs::path destination = temp.path() / "dlgsplash.bmp";
    writeFile(destination, bitmapContent("old"));
    PosixOs os({"vantrelle"});
    EXPECT_TRUE(os.copyFile(pack / "two.bmp", destination));
    EXPECT_EQ(readFile(destination), bitmapContent("one"));

    if (::geteuid() != 0) GTEST_SKIP() << "a file of another account takes root to make";
    const Account nobody = unprivilegedAccount();
    ASSERT_EQ(::chown((pack / "one.bmp").c_str(), nobody.uid, nobody.gid), 0);
    writeFile(destination, bitmapContent("old"));
    EXPECT_FALSE(os.copyFile(pack / "two.bmp", destination));
    EXPECT_EQ(readFile(destination), bitmapContent("old"));
    // Its owner's own run reads it.
    giveTo(temp.path(), nobody);
    EXPECT_EQ(runAs(nobody, [&] { return os.copyFile(pack / "two.bmp", destination); }), true);
    EXPECT_EQ(readFile(destination), bitmapContent("one"));
}

Account ownerOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {info.st_uid, info.st_gid};
}

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A splash this process may not write stays as it is, whatever its owner's write bit says:
// the system's copy would refuse it too. One it may write but whose owner it cannot keep is
// written into: it stays root's.
TEST(PosixCopyFile, ASplashThisProcessMayNotWriteStaysAsItIs) {
    if (::geteuid() != 0) GTEST_SKIP() << "making another account's splash takes root";
    struct Case {
        const char* what;
        unsigned mode;
        bool copies;
    };
    for (const Case c : {Case{"another account's splash", 0644, false},
                         Case{"another account's splash all may write", 0666, true}}) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const fs::path source = temp.path() / "splash.bmp";
        const fs::path destination = temp.path() / "dlgsplash.bmp";
        writeFile(source, bitmapContent("splash.bmp"));
        writeFile(destination, bitmapContent("old"));
        const Account nobody = unprivilegedAccount();
        giveTo(temp.path(), nobody);
        ASSERT_EQ(::chown(destination.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(destination.c_str(), c.mode), 0);
        const ino_t inode = inodeOf(destination);

        PosixOs os({"vantrelle"});
        const std::optional<bool> copied =
            runAs(nobody, [&] { return os.copyFile(source, destination); });
        ASSERT_TRUE(copied.has_value());
        EXPECT_EQ(*copied, c.copies);
        EXPECT_EQ(readFile(destination),
                  bitmapContent(c.copies ? "splash.bmp" : "old"));
        EXPECT_EQ(ownerOf(destination), (Account{0, 0}));
        EXPECT_EQ(modeOf(destination), c.mode);
        EXPECT_EQ(inodeOf(destination), inode);
        EXPECT_EQ(folderNames(temp.path()), (Names{"dlgsplash.bmp", "splash.bmp"}));
    }
}

// Who owns the replacement: the splash's owner and group, wherever the run may give them
// away, so that a run by another account (root, say) never takes the splash from its owner;
// where they cannot be kept, the bitmap is written into the splash itself, which keeps them.
// The bitmap's own owner and bits make no difference. A new splash is what a new file in the
// folder is (a setgid folder gives it its group). Each row also checks that the splash's
// owner (or, for a new splash, the run's account) can replace it again afterwards.
struct OwnerCase {
    const char* what = nullptr;
    Account runBy{};
    std::optional<Account> splashOwner = std::nullopt;  // no splash yet
    unsigned splashMode = 0644;
    Account sourceOwner{};
    unsigned sourceMode = 0644;
    std::optional<gid_t> setgidFolder = std::nullopt;  // Uires gives new files this group
    bool copies = true;
    bool writtenIntoTheSplash = false;  // the same file as before, else a new one
    Account expectedOwner{};
    unsigned expectedMode = 0;
};

constexpr Account kRoot{0, 0};
// The folder's owner, and an account of another user; groups no account here is in.
constexpr Account kOwner{4321, 5001};
constexpr Account kOther{1234, 5003};
constexpr gid_t kSetgidGroup = 5002;

const OwnerCase kOwnerCases[] = {
    {.what = "root's run keeps the owner's splash",
     .runBy = kRoot, .splashOwner = kOwner, .sourceOwner = kOwner,
     .expectedOwner = kOwner, .expectedMode = 0644},
    {.what = "root's run, a bitmap every account may read",
     .runBy = kRoot, .splashOwner = kOwner, .sourceOwner = kRoot,
     .expectedOwner = kOwner, .expectedMode = 0644},
    {.what = "root's run, a bitmap private to the splash's owner",
     .runBy = kRoot, .splashOwner = kOwner, .splashMode = 0664, .sourceOwner = kOwner,
     .sourceMode = 0600, .expectedOwner = kOwner, .expectedMode = 0664},
    {.what = "root's run, a bitmap only root may read",
     .runBy = kRoot, .splashOwner = kOwner, .sourceOwner = kRoot, .sourceMode = 0600,
     .expectedOwner = kOwner, .expectedMode = 0644},
    {.what = "root's run, a bitmap only its owner and group may read",
     .runBy = kRoot, .splashOwner = kOwner, .sourceOwner = {kOther.uid, kOwner.gid},
     .sourceMode = 0640, .expectedOwner = kOwner, .expectedMode = 0644},
    {.what = "root's run, a bitmap its group may not read but others may",
     .runBy = kRoot, .splashOwner = kOwner, .sourceOwner = kOther, .sourceMode = 0604,
     .expectedOwner = kOwner, .expectedMode = 0644},
    {.what = "the owner's run over a splash of a group it is not in",
     .runBy = kOwner, .splashOwner = Account{kOwner.uid, kOther.gid}, .splashMode = 0664,
     .sourceOwner = kOwner, .writtenIntoTheSplash = true,
     .expectedOwner = {kOwner.uid, kOther.gid}, .expectedMode = 0664},
    {.what = "the owner's run, a setgid folder",
     .runBy = kOwner, .splashOwner = kOwner, .splashMode = 0660, .sourceOwner = kOwner,
     .sourceMode = 0640, .setgidFolder = kSetgidGroup, .expectedOwner = kOwner,
     .expectedMode = 0660},
    {.what = "the owner's run, a setgid folder, no splash yet",
     .runBy = kOwner, .sourceOwner = kOwner, .sourceMode = 0640, .setgidFolder = kSetgidGroup,
     .expectedOwner = {kOwner.uid, kSetgidGroup}, .expectedMode = 0664},
    {.what = "root's run, a setgid folder, no splash yet",
     .runBy = kRoot, .sourceOwner = kOwner, .sourceMode = 0644, .setgidFolder = kSetgidGroup,
     .expectedOwner = {kRoot.uid, kSetgidGroup}, .expectedMode = 0664},
    {.what = "another account's run over a splash every account may write",
     .runBy = kOther, .splashOwner = kOwner, .splashMode = 0666, .sourceOwner = kOther,
     .writtenIntoTheSplash = true, .expectedOwner = kOwner, .expectedMode = 0666},
    {.what = "another account's run over a splash it may not write",
     .runBy = kOther, .splashOwner = kOwner, .splashMode = 0644, .sourceOwner = kOther,
     .copies = false},
};

// The account of that user, with its own group.
Account accountOf(uid_t uid) {
    for (const Account& account : {kRoot, kOwner, kOther}) {
        if (account.uid == uid) return account;
    }
    return {uid, uid};
}

// The owner's own run replaces its splash again: it is still theirs to rotate.
void checkTheOwnerReplacesItAgain(const fs::path& folder, const fs::path& destination,
                                  const Account& owner) {
    writeFile(folder / "next.bmp", bitmapContent("next.bmp"));
    PosixOs os({"vantrelle"});
    const std::optional<bool> copiedNext =
        runAs(owner, [&] { return os.copyFile(folder / "next.bmp", destination); });
    ASSERT_TRUE(copiedNext.has_value());
    EXPECT_TRUE(*copiedNext) << "its owner can no longer replace it";
    EXPECT_EQ(readFile(destination), bitmapContent("next.bmp"));
    EXPECT_EQ(folderNames(destination.parent_path()), Names{"dlgsplash.bmp"});
}

TEST(PosixCopyFile, TheReplacementKeepsTheSplashsOwnerWhateverTheBitmapsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "making other accounts' files takes root";
    for (const OwnerCase& c : kOwnerCases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        fs::permissions(temp.path(), fs::perms(0755));
        const fs::path source = temp.path() / "splash.bmp";
        const fs::path uires = temp.path() / "Uires";
        const fs::path destination = uires / "dlgsplash.bmp";
        writeFile(source, bitmapContent("splash.bmp"));
        ASSERT_EQ(::chown(source.c_str(), c.sourceOwner.uid, c.sourceOwner.gid), 0);
        ASSERT_EQ(::chmod(source.c_str(), c.sourceMode), 0);
        fs::create_directory(uires);
        // The folder is the owner's; an account it is not may write in it only where the
        // splash is open to every account.
        ASSERT_EQ(::chown(uires.c_str(), kOwner.uid, c.setgidFolder.value_or(kOwner.gid)), 0);
        const unsigned folderMode = c.splashMode == 0666 ? 0777 : 0775;
        ASSERT_EQ(::chmod(uires.c_str(), folderMode | (c.setgidFolder ? S_ISGID : 0)), 0);
        if (c.splashOwner) {
            writeFile(destination, bitmapContent("old"));
            ASSERT_EQ(::chown(destination.c_str(), c.splashOwner->uid, c.splashOwner->gid), 0);
            ASSERT_EQ(::chmod(destination.c_str(), c.splashMode), 0);
        }
        const std::optional<std::string> splashBefore = readFile(destination);
        const Account ownerBefore = ownerOf(destination);
        const unsigned modeBefore = modeOf(destination);
        const ino_t inodeBefore = inodeOf(destination);

        PosixOs os({"vantrelle"});
        const auto copyWithUmask = [&] {
            ::umask(002);
            return os.copyFile(source, destination);
        };
        const std::optional<bool> copied = runAs(c.runBy, copyWithUmask);
        ASSERT_TRUE(copied.has_value()) << "could not run as " << c.runBy;
        EXPECT_EQ(*copied, c.copies);
        EXPECT_EQ(folderNames(uires),
                  c.copies || c.splashOwner ? Names{"dlgsplash.bmp"} : Names{});
        if (!c.copies) {
            EXPECT_EQ(readFile(destination), splashBefore);
            EXPECT_EQ(ownerOf(destination), ownerBefore);
            EXPECT_EQ(modeOf(destination), modeBefore);
            continue;
        }
        EXPECT_EQ(readFile(destination), bitmapContent("splash.bmp"));
        EXPECT_EQ(ownerOf(destination), c.expectedOwner);
        EXPECT_EQ(modeOf(destination), c.expectedMode) << std::oct << modeOf(destination);
        if (c.splashOwner) {
            EXPECT_EQ(inodeOf(destination) == inodeBefore, c.writtenIntoTheSplash);
        }
        checkTheOwnerReplacesItAgain(temp.path(), destination,
                                     accountOf(c.splashOwner ? c.splashOwner->uid
                                                             : c.expectedOwner.uid));
    }
}

// Runs step in a child process as an ordinary account, with everything in folder handed to it
// and uires made to take no new file (mode 0555, which only an ordinary account is held to).
std::optional<bool> runWhereUiresTakesNoNewFile(const fs::path& folder, const fs::path& uires,
                                                const std::function<bool()>& step) {
    const Account nobody = unprivilegedAccount();
    giveTo(folder, nobody);
    fs::permissions(uires, fs::perms(0555));
    return runAs(nobody, step);
}

// A write beyond the file-size limit (ulimit -f) is never made, and no copy ends the process:
// the old splash stays whole. A bitmap within the limit is copied as ever, into a new file or
// into the splash itself.
struct FileSizeLimitCase {
    const char* what;
    bool inPlace;  // into the splash, for a folder that takes no new file
    rlim_t limit;
    bool copies;
};

// A splash of 400,000 bytes in Uires and a bitmap of 300,000 beside the folder: what the
// copies below start from.
struct LargerSplash {
    LargerSplash() {
        writeFile(source, bitmap);
        fs::create_directory(uires);
        writeFile(destination, old);
    }

    TempFolder temp;
    const fs::path source = temp.path() / "splash.bmp";
    const fs::path uires = temp.path() / "Uires";
    const fs::path destination = uires / "dlgsplash.bmp";
    const std::string bitmap = bitmapContent("splash.bmp", 300'000);
    const std::string old = bitmapContent("old", 400'000);
};

// Copies a bitmap over a larger splash with the case's file-size limit, in a child process.
void checkCopyUnderFileSizeLimit(const FileSizeLimitCase& c) {
    SCOPED_TRACE(c.what);
    const LargerSplash splash;
    PosixOs os({"vantrelle"});
    const auto limitedCopy = [&] {
        const rlimit limit{c.limit, c.limit};
        return ::setrlimit(RLIMIT_FSIZE, &limit) == 0 &&
               os.copyFile(splash.source, splash.destination);
    };
    const std::optional<bool> copied =
        c.inPlace ? runWhereUiresTakesNoNewFile(splash.temp.path(), splash.uires, limitedCopy)
                  : runInChild(limitedCopy);
    ASSERT_TRUE(copied.has_value()) << "the copy ended its process";
    EXPECT_EQ(*copied, c.copies);
    EXPECT_EQ(readFile(splash.destination), c.copies ? splash.bitmap : splash.old);
    EXPECT_EQ(folderNames(splash.uires), Names{"dlgsplash.bmp"});
}

TEST(PosixCopyFile, AFileSizeLimitIsAFailedCopyThatLeavesTheSplashWhole) {
    checkCopyUnderFileSizeLimit({"beside the splash", false, 100'000, false});
    checkCopyUnderFileSizeLimit({"within the limit, beside", false, 1'000'000, true});
    // The signal's action is the process's own again after the copy.
    const LargerSplash splash;
    PosixOs os({"vantrelle"});
    ASSERT_TRUE(os.copyFile(splash.source, splash.destination));
    struct sigaction action {};
    ASSERT_EQ(::sigaction(SIGXFSZ, nullptr, &action), 0);
    EXPECT_EQ(action.sa_handler, SIG_DFL);
}

TEST(PosixCopyFile, AFileSizeLimitIsAFailedCopyIntoTheSplashThatLeavesItWhole) {
    // Root writes into any folder: only another account is held to one that takes no new file.
    if (::geteuid() != 0) GTEST_SKIP() << "running as another account takes root";
    checkCopyUnderFileSizeLimit({"into the splash", true, 100'000, false});
    checkCopyUnderFileSizeLimit({"within the limit, into", true, 1'000'000, true});
}

// The name a pending file of a run killed before its rename keeps (any sixteen hex digits).
constexpr const char* kLeftoverName = ".dlgsplash.bmp.0123456789abcdef.new";

// What an earlier run or another account left beside the splash: a plain file of this
// account under a pending name that no live run holds is a killed run's leftover, and is
// removed; so is one of the splash's owner. Everything else stays as it is, and what it names
// unchanged: a live run's file (it holds the file's lock), a link, a second name of another
// file, a FIFO, the fixed name that runs once took over, another account's file. The copy
// goes on in every case, with unnamed files and without.
enum class Left {
    kLeftover, kLiveRun, kLink, kSecondName, kFifo, kFixedName, kAnotherAccount, kTheSplashsOwner
};

struct LeftCase {
    const char* what;
    Left left;
    bool removed;
};

// Puts what the case says beside a splash in folder; false where that takes root.
bool leaveBeside(const fs::path& folder, const fs::path& left, Left kind) {
    if (kind == Left::kLink) {
        fs::create_symlink("elsewhere", left);
    } else if (kind == Left::kSecondName) {
        fs::create_hard_link(folder / "elsewhere", left);
    } else if (kind == Left::kFifo) {
        return ::mkfifo(left.c_str(), 0600) == 0;
    } else {
        writeFile(left, bitmapContent("half"), fs::perms(0600));
    }
    const Account nobody = unprivilegedAccount();
    if (kind == Left::kAnotherAccount || kind == Left::kTheSplashsOwner) {
        if (::chown(left.c_str(), nobody.uid, nobody.gid) != 0) return false;
    }
    return kind != Left::kTheSplashsOwner ||
           ::chown((folder / "dlgsplash.bmp").c_str(), nobody.uid, nobody.gid) == 0;
}

void checkLeftBeside(const LeftCase& c, bool unnamedFiles) {
    SCOPED_TRACE(std::string(c.what) + (unnamedFiles ? "" : ", no unnamed files"));
    TempFolder temp;
    const fs::path source = temp.path() / "splash.bmp";
    const fs::path destination = temp.path() / "dlgsplash.bmp";
    const fs::path left =
        temp.path() / (c.left == Left::kFixedName ? ".dlgsplash.bmp.new" : kLeftoverName);
    writeFile(source, bitmapContent("splash.bmp"));
    writeFile(destination, bitmapContent("old"));
    writeFile(temp.path() / "elsewhere", bitmapContent("elsewhere"));
    ASSERT_TRUE(leaveBeside(temp.path(), left, c.left));
    // The lock a live run holds while it writes; the test's own, so that it is held for
    // certain while the copy runs. For the FIFO, this open is the process that reads it.
    const FileDescriptor live(::open(left.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (c.left == Left::kLiveRun) {
        ASSERT_TRUE(live);
        ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
    }
    const Names before = folderNames(temp.path());

    PosixOs os({"vantrelle"});
    const std::optional<bool> copied = runInChild([&] {
        if (!unnamedFiles && !withoutUnnamedFiles()) ::_exit(3);
        return os.copyFile(source, destination);
    });
    if (!copied && !unnamedFiles) GTEST_SKIP() << "no seccomp filter here";
    ASSERT_TRUE(copied.has_value());
    EXPECT_TRUE(*copied);
    EXPECT_EQ(readFile(destination), bitmapContent("splash.bmp"));
    EXPECT_EQ(readFile(temp.path() / "elsewhere"), bitmapContent("elsewhere"));
    Names after = before;
    if (c.removed) std::erase(after, left.filename().string());
    EXPECT_EQ(folderNames(temp.path()), after);
    if (!c.removed && c.left != Left::kFifo && c.left != Left::kLink) {
        EXPECT_EQ(bitmapName(readFile(left).value_or("")),
                  c.left == Left::kSecondName ? "elsewhere" : "half");
    }
}

TEST(PosixCopyFile, RemovesWhatAKilledRunLeftAndNothingElse) {
    for (const bool unnamedFiles : {true, false}) {
        for (const LeftCase& c :
             {LeftCase{"a killed run's leftover", Left::kLeftover, true},
              LeftCase{"a live run's file", Left::kLiveRun, false},
              LeftCase{"a link", Left::kLink, false},
              LeftCase{"a second name", Left::kSecondName, false},
              LeftCase{"a FIFO", Left::kFifo, false},
              LeftCase{"the fixed name runs once took over", Left::kFixedName, false},
              LeftCase{"another account's file", Left::kAnotherAccount, false},
              LeftCase{"a file of the splash's owner", Left::kTheSplashsOwner, true}}) {
            const bool ofAnotherAccount =
                c.left == Left::kAnotherAccount || c.left == Left::kTheSplashsOwner;
            if (ofAnotherAccount && ::geteuid() != 0) continue;  // takes root to make
            checkLeftBeside(c, unnamedFiles);
        }
    }
}

// A run killed while it writes, where the file system makes no unnamed files, leaves its
// pending file under its own name: the old splash is whole, and the next run removes the
// leftover and replaces the splash.
TEST(PosixCopyFile, AKilledRunsPendingFileIsRemovedByTheNextRun) {
    const LargerSplash splash;
    PosixOs os({"vantrelle"});
    const std::optional<KilledMidWrite> killed =
        killMidWrite(withoutUnnamedFiles, [&] { return os.copyFile(splash.source, splash.destination); });
    if (!killed) GTEST_SKIP() << "no seccomp user notification here";
    ASSERT_FALSE(killed->file.empty()) << "the run ended before it wrote twice";
    EXPECT_GT(killed->written, 0U);
    const Names left = folderNames(splash.uires);
    ASSERT_EQ(left.size(), 2U);
    EXPECT_EQ(left[1], "dlgsplash.bmp");
    EXPECT_EQ(splash.uires / left[0], fs::path(killed->file));
    EXPECT_TRUE(left[0].starts_with(".dlgsplash.bmp.") && left[0].ends_with(".new")) << left[0];
    EXPECT_EQ(readFile(splash.destination), splash.old);

    EXPECT_EQ(runInChild([&] {
                  return withoutUnnamedFiles() && os.copyFile(splash.source, splash.destination);
              }),
              true);
    EXPECT_EQ(readFile(splash.destination), splash.bitmap);
    EXPECT_EQ(folderNames(splash.uires), Names{"dlgsplash.bmp"});
}

// Two runs of the copy in child processes, the second started while the first writes, with a
// bitmap large enough that they overlap, on a file system that lacks what restrict takes away.
class OverlappingRuns {
public:
    using Restriction = std::function<bool()>;

    OverlappingRuns() {
        writeFile(first_, firstBitmap_);
        writeFile(second_, secondBitmap_);
    }

    // One round over the old splash, the second run killed once it writes or left to finish.
    // Checks that the splash is the old one or a whole new one, and that at most the killed
    // run's pending file is left. False where the restriction cannot be made here.
    bool round(const Restriction& restrict, bool killSecond) {
        writeFile(destination_, old_);
        const pid_t firstRun = start(restrict, first_);
        // The first run is writing once its file shows.
        waitUntil([&] { return !writing(firstRun).empty() || processState(firstRun) == 'Z'; });
        const std::string firstFile = writing(firstRun);
        const pid_t secondRun = start(restrict, second_);
        if (killSecond) {
            // Killed once it writes a file of its own, or left alone once it has ended,
            // refused.
            waitUntil([&] {
                const std::string now = writing(secondRun);
                return (!now.empty() && now != firstFile) || processState(secondRun) == 'Z';
            });
            ::kill(secondRun, SIGKILL);
        }
        const std::optional<int> firstStatus = waitForExit(firstRun);
        const std::optional<int> secondStatus = waitForExit(secondRun);
        EXPECT_TRUE(firstStatus && WIFEXITED(*firstStatus));
        if (firstStatus && WIFEXITED(*firstStatus) && WEXITSTATUS(*firstStatus) == 3) return false;
        EXPECT_TRUE(secondStatus.has_value());
        const std::string splash = readFile(destination_).value_or("");
        EXPECT_TRUE(splash == old_ || splash == firstBitmap_ || splash == secondBitmap_)
            << "a splash of " << splash.size() << " bytes, mixed or cut";
        // At most the killed run's pending file stays, for a later run to remove.
        Names left = folderNames(temp_.path());
        const auto pending = std::find_if(left.begin(), left.end(), [](const std::string& name) {
            return name.starts_with(".dlgsplash.bmp.");
        });
        if (killSecond && pending != left.end()) {
            fs::remove(temp_.path() / *pending);
            left.erase(pending);
        }
        EXPECT_EQ(left, (Names{"dlgsplash.bmp", "first.bmp", "second.bmp"}));
        return true;
    }

private:
    pid_t start(const Restriction& restrict, const fs::path& source) {
        const pid_t child = ::fork();
        if (child < 0) throw std::runtime_error("fork failed");
        if (child == 0) {
            if (!restrict()) ::_exit(3);
            ::_exit(os_.copyFile(source, destination_) ? 0 : 1);
        }
        return child;
    }

    // What a run is writing: an unnamed file of the folder it holds open, or one under a
    // pending name.
    std::string writing(pid_t run) const {
        const std::string folder = temp_.path().string();
        for (const auto& [fd, target] : openDescriptors(run)) {
            if (target.starts_with(folder + "/#") || target.starts_with(folder + "/.dlgsplash.bmp.")) {
                return target;
            }
        }
        return {};
    }

    static constexpr std::size_t kSize = 64U << 20U;
    TempFolder temp_;
    const fs::path first_ = temp_.path() / "first.bmp";
    const fs::path second_ = temp_.path() / "second.bmp";
    const fs::path destination_ = temp_.path() / "dlgsplash.bmp";
    const std::string firstBitmap_ = bitmapContent("first", kSize);
    const std::string secondBitmap_ = bitmapContent("second", kSize);
    const std::string old_ = bitmapContent("old");
    PosixOs os_{{"vantrelle"}};
};

bool withoutLocks() { return failSystemCall(SYS_flock, 0, 0, ENOLCK); }

// Overlapping runs: the splash is only ever the old one or a whole new one, whether the second
// run is killed on the way or not: each run writes a file of its own and renames it into
// place, unnamed or under a name nobody can foresee, with working locks or without.
TEST(PosixCopyFile, OverlappingRunsNeverPublishAPartialSplash) {
    struct Filesystem {
        const char* what;
        OverlappingRuns::Restriction restrict;
    };
    OverlappingRuns runs;
    for (const Filesystem& system :
         {Filesystem{"no unnamed files", withoutUnnamedFiles}, Filesystem{"no locks", withoutLocks},
          Filesystem{"no unnamed files, no locks",
                     [] { return withoutUnnamedFiles() && withoutLocks(); }}}) {
        for (const bool killSecond : {true, false}) {
            for (int round = 0; round < 3; ++round) {
                SCOPED_TRACE(std::string(system.what) + ", " +
                             (killSecond ? "second run killed" : "both finish") + ", round " +
                             std::to_string(round));
                if (!runs.round(system.restrict, killSecond)) {
                    GTEST_SKIP() << "no seccomp filter here";
                }
            }
        }
    }
}

// When the finished unnamed file cannot be given a name (second names refused: a file system
// or a security policy without them), the copy is made again into a file made under a name of
// its own from the start, and the splash is still replaced whole, never written into. What
// is at the name runs once took over, a file or a link, stays as it is. The refusal is
// injected: link and linkat fail with EPERM.
TEST(PosixCopyFile, RefusedSecondNamesStillReplaceTheSplashWhole) {
    enum class Pending { kNone, kFile, kLink };
    struct Case {
        const char* what;
        Pending pending;
    };
    const std::string bitmap = bitmapContent("splash.bmp", 300'000);
    const std::string old = bitmapContent("old", 400'000);
    for (const Case c : {Case{"nothing beside the splash", Pending::kNone},
                         Case{"a file at the fixed pending name", Pending::kFile},
                         Case{"a link at the fixed pending name", Pending::kLink}}) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const fs::path source = temp.path() / "splash.bmp";
        const fs::path destination = temp.path() / "dlgsplash.bmp";
        const fs::path pending = temp.path() / ".dlgsplash.bmp.new";
        writeFile(source, bitmap);
        writeFile(destination, old);
        writeFile(temp.path() / "elsewhere", bitmapContent("elsewhere"));
        if (c.pending == Pending::kFile) writeFile(pending, bitmapContent("half"));
        if (c.pending == Pending::kLink) fs::create_symlink("elsewhere", pending);
        const Names before = folderNames(temp.path());
        // The old splash, held open: a copy into it shows here, a rename over it does not.
        const FileDescriptor oldSplash(::open(destination.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(oldSplash);

        PosixOs os({"vantrelle"});
        const std::optional<bool> copied = runInChild([&] {
            if (!failSystemCall(SYS_linkat, 0, 0, EPERM) ||
                !failSystemCall(SYS_link, 0, 0, EPERM)) {
                ::_exit(3);
            }
            return os.copyFile(source, destination);
        });
        if (!copied) GTEST_SKIP() << "no seccomp filter here";
        EXPECT_TRUE(*copied);
        EXPECT_EQ(readFile(destination), bitmap);
        EXPECT_EQ(readHeld(oldSplash.get()), old) << "the old splash was written into";
        EXPECT_EQ(readFile(temp.path() / "elsewhere"), bitmapContent("elsewhere"));
        if (c.pending == Pending::kFile) {
            EXPECT_EQ(readFile(pending), bitmapContent("half"));
        }
        EXPECT_EQ(folderNames(temp.path()), before);
    }
}

// A file system without working locks (flock fails with ENOLCK, as NFS does without a lock
// manager): the replace needs none, since every run writes a file of its own, unnamed or under
// a name nobody foresees. But no run can tell a live run's pending file from a killed run's,
// so leftovers stay; and no run could keep another out of the splash while it writes into it,
// so a folder that takes no new file leaves the splash as it is. The lack of locks is injected.
enum class LeftBeside { kNothing, kAtTheFixedName, kAtAPendingName };

struct WithoutLocksCase {
    const char* what;
    bool unnamedFiles;
    LeftBeside left;  // what an earlier run left beside the splash
    bool folderTakesNoNewFile;
    bool copies;
};

// Copies a bitmap over the splash with flock failing, in a child process.
void checkCopyWithoutLocks(const WithoutLocksCase& c) {
    SCOPED_TRACE(c.what);
    const LargerSplash splash;
    if (c.left == LeftBeside::kAtTheFixedName) {
        writeFile(splash.uires / ".dlgsplash.bmp.new", bitmapContent("half"));
    }
    if (c.left == LeftBeside::kAtAPendingName) {
        writeFile(splash.uires / kLeftoverName, bitmapContent("killed"));
    }
    const Names after = folderNames(splash.uires);
    const FileDescriptor oldSplash(::open(splash.destination.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(oldSplash);

    PosixOs os({"vantrelle"});
    const auto copyWithoutLocks = [&] {
        if (!withoutLocks() || (!c.unnamedFiles && !withoutUnnamedFiles())) ::_exit(3);
        return os.copyFile(splash.source, splash.destination);
    };
    const std::optional<bool> copied =
        c.folderTakesNoNewFile
            ? runWhereUiresTakesNoNewFile(splash.temp.path(), splash.uires, copyWithoutLocks)
            : runInChild(copyWithoutLocks);
    if (!copied) GTEST_SKIP() << "no seccomp filter here";
    EXPECT_EQ(*copied, c.copies);
    EXPECT_EQ(readFile(splash.destination), c.copies ? splash.bitmap : splash.old);
    EXPECT_EQ(readHeld(oldSplash.get()), splash.old) << "the old splash was written into";
    EXPECT_EQ(folderNames(splash.uires), after);
}

TEST(PosixCopyFile, WithoutLocksTheSplashIsReplacedWholeOrLeftAsItIs) {
    using enum LeftBeside;
    for (const WithoutLocksCase& c :
         {WithoutLocksCase{"unnamed files", true, kNothing, false, true},
          WithoutLocksCase{"unnamed files, a file at the fixed name", true, kAtTheFixedName,
                           false, true},
          WithoutLocksCase{"unnamed files, a killed run's pending file", true, kAtAPendingName,
                           false, true},
          WithoutLocksCase{"no unnamed files", false, kNothing, false, true},
          WithoutLocksCase{"no unnamed files, a file at the fixed name", false, kAtTheFixedName,
                           false, true},
          WithoutLocksCase{"no unnamed files, a killed run's pending file", false,
                           kAtAPendingName, false, true}}) {
        checkCopyWithoutLocks(c);
    }
}

TEST(PosixCopyFile, WithoutLocksAFolderThatTakesNoNewFileLeavesTheSplash) {
    // Root writes anywhere: only another account is held to such a folder.
    if (::geteuid() != 0) GTEST_SKIP() << "running as another account takes root";
    checkCopyWithoutLocks(
        {"a folder that takes no new file", true, LeftBeside::kNothing, true, false});
}

// A folder that takes no new file: the splash is copied into where it is writable, as the
// system's copy does, and keeps its owner, group and bits; with no splash to write into,
// nothing happens. Never where writing into the splash would change another file, or mix with
// another run's bytes: a splash that is a link to a file elsewhere, a splash with a second
// name (the user's saved original, linked to it), a splash another run is writing into (it
// holds the splash's lock) all stay as they are.
TEST(PosixCopyFile, AFolderThatTakesNoNewFileIsCopiedIntoInPlace) {
    enum class Splash { kWritable, kMissing, kLinkElsewhere, kSecondName, kAnotherRunWrites };
    struct Case {
        const char* what;
        Splash splash;
        unsigned sourceMode;
        bool copies;
    };
    for (const Case c :
         {Case{"writable splash", Splash::kWritable, 0644, true},
          Case{"a private bitmap", Splash::kWritable, 0600, true},
          Case{"no splash", Splash::kMissing, 0644, false},
          Case{"splash links elsewhere", Splash::kLinkElsewhere, 0644, false},
          Case{"splash with a second name", Splash::kSecondName, 0644, false},
          Case{"splash another run writes into", Splash::kAnotherRunWrites, 0644, false}}) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const fs::path source = temp.path() / "splash.bmp";
        const fs::path uires = temp.path() / "Uires";
        const fs::path destination = uires / "dlgsplash.bmp";
        const fs::path elsewhere = temp.path() / "elsewhere.bmp";
        writeFile(source, bitmapContent("splash.bmp", 50'000), fs::perms(c.sourceMode));
        fs::create_directory(uires);
        // Longer than the source, so that a copy that does not truncate shows.
        const std::string old = bitmapContent("old", 90'000);
        switch (c.splash) {
            case Splash::kMissing: break;
            case Splash::kLinkElsewhere:
                writeFile(elsewhere, old, fs::perms(0640));
                fs::create_symlink("../elsewhere.bmp", destination);
                break;
            case Splash::kSecondName:
                writeFile(destination, old, fs::perms(0640));
                fs::create_hard_link(destination, elsewhere);
                break;
            case Splash::kWritable:
            case Splash::kAnotherRunWrites: writeFile(destination, old, fs::perms(0640)); break;
        }
        fs::permissions(uires, fs::perms(0555));
        const Names namesBefore = folderNames(temp.path());
        // The lock a run holds on the splash while it writes into it; the test's own, so that
        // it is held for certain while the copy runs.
        const FileDescriptor otherRun(::open(destination.c_str(), O_RDONLY | O_CLOEXEC));
        if (c.splash == Splash::kAnotherRunWrites) {
            ASSERT_TRUE(otherRun);
            ASSERT_EQ(::flock(otherRun.get(), LOCK_EX), 0);
        }

        PosixOs os({"vantrelle"});
        std::optional<bool> copied;
        if (::geteuid() == 0) {
            // Root writes into any folder: only an ordinary account sees it read-only.
            const Account nobody = unprivilegedAccount();
            giveTo(temp.path(), nobody);
            copied = runAs(nobody, [&] { return os.copyFile(source, destination); });
        } else {
            copied = os.copyFile(source, destination);
        }
        const Account ownerBefore = ownerOf(temp.path());
        ASSERT_TRUE(copied.has_value());
        EXPECT_EQ(*copied, c.copies);
        EXPECT_EQ(folderNames(uires),
                  c.splash == Splash::kMissing ? Names{} : Names{"dlgsplash.bmp"});
        EXPECT_EQ(folderNames(temp.path()), namesBefore);
        if (c.splash != Splash::kMissing) {
            EXPECT_EQ(readFile(destination), c.copies ? bitmapContent("splash.bmp", 50'000) : old);
            EXPECT_EQ(modeOf(destination), 0640U) << std::oct << modeOf(destination);
            EXPECT_EQ(ownerOf(destination), ownerBefore);
        }
        if (fs::exists(elsewhere)) {
            EXPECT_EQ(readFile(elsewhere), old);
        }
    }
}

// Without /proc no path tells where a file really is: the bitmap is then looked up beneath the
// pack (openat2), so a link within it is still read and one leading out is not; without
// openat2 as well, only a name that is no link is read. The unnamed file is named by its
// descriptor where the kernel lets an ordinary account do that (recent kernels do, for a file
// it opened itself), else the copy is made again under a name from the start; the result is
// the same. Run as an ordinary account in a mount namespace where /proc is an empty folder.
TEST(PosixCopyFile, WithoutProcOnlyThePackIsReadAndTheSplashIsReplacedWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a mount namespace here takes root";
    struct Case {
        const char* what;
        const char* bitmap;
        bool withoutOpenat2;
        bool copies;
    };
    TempFolder temp;
    const fs::path pack = temp.path() / "SplashScreens";
    const fs::path destination = temp.path() / "Uires" / "dlgsplash.bmp";
    fs::create_directory(pack);
    fs::create_directory(temp.path() / "Uires");
    writeFile(pack / "splash.bmp", bitmapContent("splash.bmp"));
    writeFile(temp.path() / "outside.bmp", bitmapContent("outside"));
    fs::create_symlink("splash.bmp", pack / "inside.bmp");
    fs::create_symlink("../outside.bmp", pack / "outside.bmp");
    const Account nobody = unprivilegedAccount();
    for (const Case c : {Case{"a plain bitmap", "splash.bmp", false, true},
                         Case{"a link inside the pack", "inside.bmp", false, true},
                         Case{"a link out of the pack", "outside.bmp", false, false},
                         Case{"a plain bitmap, no openat2", "splash.bmp", true, true},
                         Case{"a link inside the pack, no openat2", "inside.bmp", true, false},
                         Case{"a link out of the pack, no openat2", "outside.bmp", true, false}}) {
        SCOPED_TRACE(c.what);
        writeFile(destination, bitmapContent("old"), fs::perms(0640));
        giveTo(temp.path(), nobody);

        PosixOs os({"vantrelle"});
        const std::optional<bool> copied = runInChild([&] {
            if (::unshare(CLONE_NEWNS) != 0 ||
                ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount("none", "/proc", "tmpfs", 0, nullptr) != 0 ||
                (c.withoutOpenat2 && !failSystemCall(SYS_openat2, 0, 0, ENOSYS))) {
                ::_exit(3);
            }
            return runAs(nobody, [&] { return os.copyFile(pack / c.bitmap, destination); })
                .value_or(false);
        });
        ASSERT_TRUE(copied.has_value()) << "no mount namespace here";
        EXPECT_EQ(*copied, c.copies);
        EXPECT_EQ(bitmapName(readFile(destination).value_or("")), c.copies ? "splash.bmp" : "old");
        EXPECT_EQ(modeOf(destination), 0640U);
        EXPECT_EQ(folderNames(temp.path() / "Uires"), Names{"dlgsplash.bmp"});
    }
}

// A source whose open would wait: a file under a write lease of another process makes every
// other open wait until the lease is given up (tens of seconds). The copy fails at once, and
// leaves the splash as it was.
TEST(PosixCopyFile, ASourceThatWouldBlockIsAFailedCopyAtOnce) {
    TempFolder temp;
    const fs::path source = temp.path() / "splash.bmp";
    const fs::path destination = temp.path() / "dlgsplash.bmp";
    writeFile(source, bitmapContent("splash.bmp"));
    writeFile(destination, bitmapContent("old"));
    // The lease's holder is told of the other open with SIGIO, which would end this process.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGIO, &ignore, &previous), 0);
    {
        const FileDescriptor leased(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(leased);
        if (::fcntl(leased.get(), F_SETLEASE, F_WRLCK) != 0) {
            ::sigaction(SIGIO, &previous, nullptr);
            GTEST_SKIP() << "no leases on this file system: " << std::strerror(errno);
        }
        PosixOs os({"vantrelle"});
        // In a process of its own: the lease holder's own opens do not wait.
        const auto started = std::chrono::steady_clock::now();
        const std::optional<bool> copied =
            runInChild([&] { return os.copyFile(source, destination); });
        ASSERT_TRUE(copied.has_value());
        EXPECT_FALSE(*copied);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
    ::sigaction(SIGIO, &previous, nullptr);
    EXPECT_EQ(readFile(destination), bitmapContent("old"));
    EXPECT_EQ(folderNames(temp.path()), (Names{"dlgsplash.bmp", "splash.bmp"}));
}

}  // namespace
}  // namespace vantrelle
