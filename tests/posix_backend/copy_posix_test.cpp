// The POSIX backend's splash copy, PosixOs::copyFile called on real files as the launcher calls
// it. First the table of copy cases that every backend meets (tests/support/copy_cases.h):
// each row one test, its situation set up in one or more shapes (a link deeper into the pack
// or through a pack that is a link, a run without /proc, without locks, without unnamed files,
// by another account...), each shape in a game folder of its own and with the row's outcome
// unless it says otherwise, checked as the table's header says. Then what only this backend
// has: its permission bits, owners, leftovers, overlapping runs, a source that would block.
// A shape this machine cannot set up (root, another account, an access list, chattr, a small
// disk) is named with the reason, and a row none of whose shapes could run says SKIPPED.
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
#include <utility>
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

// The name a pending file of a run killed before its rename keeps (any sixteen hex digits).
constexpr const char* kLeftoverName = ".dlgsplash.bmp.0123456789abcdef.new";
// The one name runs once took for their pending file.
constexpr const char* kFixedPendingName = ".dlgsplash.bmp.new";

bool isRoot() { return ::geteuid() == 0; }

// A file system without working locks, as NFS is without a lock manager: flock fails with
// ENOLCK. For a child process only, as withoutUnnamedFiles is.
bool withoutLocks() { return failSystemCall(SYS_flock, 0, 0, ENOLCK); }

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

// A game folder for one shape: SplashScreens/splash.bmp, the bitmap, and Uires/dlgsplash.bmp,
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

// One shape laid out: its game folder, how the copy is run, and what it must leave where that
// is not the row's outcome.
struct LaidOut {
    LaidOut() = default;
    ~LaidOut() {
        std::for_each(undo.rbegin(), undo.rend(),
                      [](const std::function<void()>& step) { step(); });
    }
    LaidOut(const LaidOut&) = delete;
    LaidOut& operator=(const LaidOut&) = delete;

    std::unique_ptr<GameFolder> folder;
    fs::path source;                    // the bitmap's path as copyFile gets it
    std::optional<Account> runBy;       // another account than this process's runs the copy
    bool noWrites = false;              // the disk takes not a byte
    std::vector<FileDescriptor> held;   // what other programs hold open
    // What must go before the folder can (a flag, a mount, a process), last made first undone.
    std::vector<std::function<void()>> undo;
    PosixTestFaults faults;             // what the copy's test faults make of it
    std::optional<mode_t> umask;        // the run's own umask
    // What the run's own process makes of the system before the copy (a limit, a fault, a
    // mount namespace), in order and before it becomes runBy; false where it could not.
    std::vector<std::function<bool()>> inTheRun;
    bool killedMidWrite = false;        // the run is killed while it writes
    bool killLeavesThePendingFile = false;  // ...and its pending file stays under its name
    // The shape's own outcome, where it is not the row's.
    std::optional<SplashAfter> after;
    std::optional<SplashFile> file;
};

// How a shape arranges its laid-out game folder: the reason where it cannot here, else empty.
using Arrange = std::function<std::string(LaidOut&)>;

struct Shape {
    std::string what;
    Arrange arrange;
    bool onASmallDisk = false;  // the game folder a small disk of its own
};

// One arrangement, then the other where the first could be made.
Arrange both(Arrange first, Arrange then) {
    return [first = std::move(first), then = std::move(then)](LaidOut& row) {
        std::string reason = first(row);
        return reason.empty() ? then(row) : reason;
    };
}

// The shape's own outcome.
Arrange expecting(SplashAfter after, Arrange arrange) {
    return [after, arrange = std::move(arrange)](LaidOut& row) {
        row.after = after;
        return arrange(row);
    };
}

std::string asLaidOut(LaidOut& /*row*/) { return {}; }

Arrange notOnThisSystem(const char* why) {
    return [why](LaidOut& /*row*/) { return std::string(why); };
}

// --- the splash ---

std::string noOldSplash(const LaidOut& row) {
    fs::remove(row.folder->splash);
    return {};
}

std::string readOnlySplash(const LaidOut& row) {
    fs::permissions(row.folder->splash, fs::perms(0444));
    return {};
}

// The copy runs as an ordinary account, to which the whole folder belongs.
std::string runByAnOrdinaryAccount(LaidOut& row) {
    if (!isRoot()) return "running as another account takes root";
    row.runBy = unprivilegedAccount();
    giveTo(row.folder->temp.path(), *row.runBy);
    return {};
}

// Run by an ordinary account whose folder it is, the splash root's, of the given mode.
Arrange rootsSplashOfMode(mode_t mode) {
    return both(runByAnOrdinaryAccount, [mode](const LaidOut& row) {
        const fs::path& splash = row.folder->splash;
        if (::chown(splash.c_str(), 0, 0) != 0 || ::chmod(splash.c_str(), mode) != 0) {
            return std::string("cannot hand the splash back to root");
        }
        return std::string();
    });
}

std::string linkAtTheSplash(const LaidOut& row) {
    const GameFolder& f = *row.folder;
    writeFile(f.outside / "elsewhere.bmp", f.oldBytes);
    fs::remove(f.splash);
    fs::create_symlink(f.outside / "elsewhere.bmp", f.splash);
    return {};
}

std::string splashWithASecondName(const LaidOut& row) {
    fs::create_hard_link(row.folder->splash, row.folder->outside / "saved original.bmp");
    return {};
}

std::string fifoAtTheSplash(const LaidOut& row) {
    const GameFolder& f = *row.folder;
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
    row.undo.emplace_back([splash] { ::umount2(splash.c_str(), MNT_DETACH); });
    row.held.emplace_back(::open(splash.c_str(), O_RDONLY | O_CLOEXEC));
    return {};
}

// Another run writing into the splash: it holds the splash's lock (the test's own, so that it
// is held for certain while the copy runs).
std::string anotherRunWritesIntoTheSplash(LaidOut& row) {
    FileDescriptor lock(::open(row.folder->splash.c_str(), O_RDONLY | O_CLOEXEC));
    if (!lock || ::flock(lock.get(), LOCK_EX) != 0) return "cannot lock the splash here";
    row.held.push_back(std::move(lock));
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

// An access list on the splash, and a default one on Uires, are both given exactly to a new
// file: the replace keeps them whole or nothing, so the splash is a new file, renamed into
// place.
std::string accessListOnTheSplash(LaidOut& row) {
    row.file = SplashFile::kNewFile;
    const std::string nobody = std::to_string(unprivilegedAccount().uid);
    return setfacl({"-m", "u:" + nobody + ":---", row.folder->splash.string()});
}

std::string defaultAccessListOnUires(LaidOut& row) {
    row.file = SplashFile::kNewFile;
    const std::string nobody = std::to_string(unprivilegedAccount().uid);
    return setfacl({"-d", "-m", "u:" + nobody + ":r", row.folder->uires.string()});
}

std::string newSplashUnderAStrictUmask(LaidOut& row) {
    fs::remove(row.folder->splash);
    row.umask = 0277;
    return {};
}

std::string userAttributesOnTheSplash(const LaidOut& row) {
    for (const char* name : {"user.origin", "user.xdg.comment"}) {
        const std::string value = std::string("kept: ") + name;
        if (::setxattr(row.folder->splash.c_str(), name, value.data(), value.size(), 0) != 0) {
            return "this file system keeps no user attributes";
        }
    }
    return {};
}

// --- the bitmap ---

// The bitmap is a link at name in the pack, to target.
Arrange bitmapLinkedAs(const char* name, std::string target) {
    return [name, target = std::move(target)](LaidOut& row) {
        const fs::path link = row.folder->pack / name;
        fs::create_symlink(target, link);
        row.source = link;
        return std::string();
    };
}

std::string linkInsideThePack(LaidOut& row) {
    const GameFolder& f = *row.folder;
    fs::rename(f.bitmap, f.pack / "real.bmp");
    return bitmapLinkedAs("link.bmp", "real.bmp")(row);
}

// The bitmap moved deeper into the pack: SplashScreens/deep/deeper/inside.bmp.
std::string bitmapDeeperInThePack(const LaidOut& row) {
    const GameFolder& f = *row.folder;
    fs::create_directories(f.pack / "deep" / "deeper");
    fs::rename(f.bitmap, f.pack / "deep" / "deeper" / "inside.bmp");
    return {};
}

// SplashScreens a link to the folder that holds the bitmaps, packs/real, which has a folder
// beside it, packs/other: the pack is the folder as it resolves.
std::string packThatIsALink(const LaidOut& row) {
    const GameFolder& f = *row.folder;
    fs::create_directories(f.game / "packs" / "other");
    fs::rename(f.pack, f.game / "packs" / "real");
    fs::create_symlink("packs/real", f.pack);
    return {};
}

// A link from the pack's real folder to a readable file in the folder beside it.
std::string linkBesideThePack(LaidOut& row) {
    writeFile(row.folder->game / "packs" / "other" / "beside.bmp", bitmapContent("beside"));
    return bitmapLinkedAs("beside.bmp", "../other/beside.bmp")(row);
}

std::string linkOutsideThePack(LaidOut& row) {
    const GameFolder& f = *row.folder;
    // A photo anyone may read, in a folder only its owner may enter.
    fs::create_directory(f.outside / "private");
    writeFile(f.outside / "private" / "photo.bmp", bitmapContent("photo.bmp"), fs::perms(0644));
    fs::permissions(f.outside / "private", fs::perms(0700));
    return bitmapLinkedAs("photo.bmp", (f.outside / "private" / "photo.bmp").string())(row);
}

// A second name in the pack of the bitmap, which this account owns.
std::string secondNameOfTheBitmap(LaidOut& row) {
    const GameFolder& f = *row.folder;
    fs::create_hard_link(f.bitmap, f.pack / "two.bmp");
    row.source = f.pack / "two.bmp";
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

std::string fifoBitmap(const LaidOut& row) {
    const GameFolder& f = *row.folder;
    fs::remove(f.bitmap);
    return ::mkfifo(f.bitmap.c_str(), 0644) == 0 ? "" : "no FIFO here";
}

std::string privateBitmap(const LaidOut& row) {
    fs::permissions(row.folder->bitmap, fs::perms(0600));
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
    row.undo.emplace_back([holder] {
        ::kill(holder, SIGKILL);
        waitForExit(holder);
    });
    if (answer != 'y') return "the holder could not bind a folder in its own mount namespace";
    const fs::path through = "/proc/" + std::to_string(holder) + "/root" +
                             (f.pack / "sub" / "shadow").string();
    return bitmapLinkedAs("a.bmp", through.string())(row);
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
    std::string reason = bitmapLinkedAs("a.bmp", "/proc/self/fd/0")(row);
    row.held.emplace_back(::open(inThePack.c_str(), O_RDONLY | O_CLOEXEC));
    fs::remove(inThePack);
    const int held = row.held.back().get();
    row.inTheRun.emplace_back([held] { return held >= 0 && ::dup2(held, 0) == 0; });
    return reason;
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
    row.undo.emplace_back([packPath] { runTool({"rm", "-rf", packPath.string()}); });
    return {};
}

// --- Uires, its disk and the copy's own files ---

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
    row.undo.emplace_back([uires] { setFolderFlag(uires, FS_APPEND_FL, false); });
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

constexpr std::size_t kSmallDisk = 4U << 20U;

// The small disk filled but for a third of the bitmap: a copy that tries writes some of it.
std::string fillTheDisk(const LaidOut& row) {
    const GameFolder& f = *row.folder;
    const std::uint64_t room = f.bitmapBytes.size() / 3;
    writeFile(f.game / "filler", std::string(f.disk->freeBytes() - room, 'f'));
    return {};
}

std::string fullDisk(LaidOut& row) {
    row.noWrites = true;
    return fillTheDisk(row);
}

// Where Uires takes no new file, the room that counts is the free space and the old splash's:
// a bitmap that fits only there is written into the splash, though no pending file would
// have had room.
std::string roomOnlyInTheOldSplash(LaidOut& row) {
    static_cast<void>(fillTheDisk(row));
    const GameFolder& f = *row.folder;
    EXPECT_LT(f.disk->freeBytes(), f.bitmapBytes.size()) << "a pending file would fit";
    return uiresTakesNoNewFile(row);
}

std::string sparseBitmap(LaidOut& row) {
    const GameFolder& f = *row.folder;
    // 2 GiB, nearly all holes: it takes a few blocks of the small disk.
    const FileDescriptor fd(::open(f.bitmap.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (!fd || ::ftruncate(fd.get(), off_t{2} << 30) != 0) return "no sparse files here";
    row.noWrites = true;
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

// Another account's files at every name a pending file once had or that can be guessed,
// held open by it: a plain file, a link to a file elsewhere, a FIFO.
std::string plantedPendingFiles(LaidOut& row) {
    if (!isRoot()) return "another account's files take root to plant";
    const GameFolder& f = *row.folder;
    const Account planter = unprivilegedAccount();
    writeFile(f.outside / "target.bmp", bitmapContent("target"), fs::perms(0666));
    for (const char* name : {kFixedPendingName, ".dlgsplash.bmp.0000000000000000.new",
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

// What an earlier run of this account left beside the splash: a file at the fixed name runs
// once took, a link there, or a killed run's pending file.
std::string fileAtTheFixedPendingName(const LaidOut& row) {
    writeFile(row.folder->uires / kFixedPendingName, bitmapContent("half"));
    return {};
}

std::string linkAtTheFixedPendingName(const LaidOut& row) {
    const GameFolder& f = *row.folder;
    writeFile(f.outside / "elsewhere", bitmapContent("elsewhere"));
    fs::create_symlink(f.outside / "elsewhere", f.uires / kFixedPendingName);
    return {};
}

std::string killedRunsPendingFile(const LaidOut& row) {
    writeFile(row.folder->uires / kLeftoverName, bitmapContent("killed"));
    return {};
}

std::string accessSetsTakeNoEffect(LaidOut& row) {
    row.faults.accessSetsTakeNoEffect = true;
    return {};
}

// --- the system the run meets ---

// Makes what make does of the system in the run's process; the reason where a child process
// here cannot make it.
Arrange inTheRunsProcess(std::function<bool()> make, const char* cannot) {
    return [make = std::move(make), cannot](LaidOut& row) {
        if (runInChild(make) != true) return std::string(cannot);
        row.inTheRun.push_back(make);
        return std::string();
    };
}

std::string noUnnamedFiles(LaidOut& row) {
    return inTheRunsProcess(withoutUnnamedFiles, "no seccomp filter here")(row);
}

std::string noLocks(LaidOut& row) {
    return inTheRunsProcess(withoutLocks, "no seccomp filter here")(row);
}

// The finished unnamed file cannot be given a name (second names refused: a file system or a
// security policy without them): link and linkat fail with EPERM.
std::string secondNamesRefused(LaidOut& row) {
    return inTheRunsProcess(
        [] {
            return failSystemCall(SYS_linkat, 0, 0, EPERM) && failSystemCall(SYS_link, 0, 0, EPERM);
        },
        "no seccomp filter here")(row);
}

// Without /proc no path tells where a file really is: a mount namespace of the run's own in
// which /proc is an empty folder. Run by an ordinary account, which cannot mount it again.
// Comes after what the situation puts in place, which the account then owns.
std::string withoutProc(LaidOut& row) {
    const std::string reason = inTheRunsProcess(
        [] {
            return ::unshare(CLONE_NEWNS) == 0 &&
                   ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                   ::mount("none", "/proc", "tmpfs", 0, nullptr) == 0;
        },
        "a mount namespace without /proc takes root to make")(row);
    return reason.empty() ? runByAnOrdinaryAccount(row) : reason;
}

std::string withoutOpenat2(LaidOut& row) {
    return inTheRunsProcess([] { return failSystemCall(SYS_openat2, 0, 0, ENOSYS); },
                            "no seccomp filter here")(row);
}

// The run's own file-size limit (ulimit -f), below the bitmap's 300,000 bytes or above.
constexpr rlim_t kBelowTheBitmap = 100'000;
constexpr rlim_t kAboveTheBitmap = 1'000'000;

Arrange fileSizeLimitOf(rlim_t limit) {
    return inTheRunsProcess(
        [limit] {
            const rlimit limits{limit, limit};
            return ::setrlimit(RLIMIT_FSIZE, &limits) == 0;
        },
        "cannot set a file-size limit here");
}

std::string killedMidWrite(LaidOut& row) {
    row.killedMidWrite = true;
    return {};
}

// --- the shapes ---

// The shapes of the rows about the splash itself.
std::vector<Shape> splashShapes(CopySituation situation) {
    using S = CopySituation;
    switch (situation) {
        case S::kPlainReplace: {
            std::vector<Shape> shapes = {
                {"as laid out", asLaidOut},
                {"without /proc, run by an ordinary account", withoutProc},
                {"without /proc or openat2, run by an ordinary account",
                 both(withoutOpenat2, withoutProc)},
                // The copy is made again into a file made under a name of its own from the start;
                // what is at the name runs once took over stays as it is.
                {"second names refused", secondNamesRefused},
                {"second names refused, a file at the fixed pending name",
                 both(secondNamesRefused, fileAtTheFixedPendingName)},
                {"second names refused, a link at the fixed pending name",
                 both(secondNamesRefused, linkAtTheFixedPendingName)}};
            // Without locks the replace needs none, since every run writes a file of its own; but
            // no run can tell a live run's pending file from a killed run's, so leftovers stay.
            for (const bool unnamed : {true, false}) {
                const std::string system =
                    unnamed ? "without locks" : "without locks or unnamed files";
                const Arrange restricted =
                    unnamed ? Arrange(noLocks) : both(noLocks, noUnnamedFiles);
                shapes.push_back({system, restricted});
                shapes.push_back({system + ", a file at the fixed pending name",
                                  both(restricted, fileAtTheFixedPendingName)});
                shapes.push_back({system + ", a killed run's pending file beside it",
                                  both(restricted, killedRunsPendingFile)});
            }
            return shapes;
        }
        case S::kNoOldSplash: return {{"no file at the splash's name", noOldSplash}};
        case S::kReadOnlySplash:
            return {{"mode 0444", readOnlySplash},
                    // Whatever its owner's write bit says: the system's copy would refuse it too.
                    {"root's, mode 0644, run by an ordinary account that may not write it",
                     rootsSplashOfMode(0644)}};
        case S::kHiddenSplash:
        case S::kSystemSplash:
            return {{"a hidden or system file",
                     notOnThisSystem("Windows only: Linux has no hidden or system attribute (a "
                                     "dot-name splash is copied like any other)")}};
        case S::kLinkAtTheSplash:
            return {{"a link to a file outside", linkAtTheSplash},
                    {"a link to a file outside, in a Uires that takes no new file",
                     both(linkAtTheSplash, uiresTakesNoNewFile)}};
        case S::kSplashWithASecondName:
            return {{"hard-linked to a saved original outside", splashWithASecondName},
                    // Written into, a file with two names changes under both.
                    {"hard-linked to a saved original outside, in a Uires that takes no new file",
                     expecting(SplashAfter::kOldContent,
                               both(splashWithASecondName, uiresTakesNoNewFile))}};
        case S::kFifoAtTheSplash: return {{"a FIFO", fifoAtTheSplash}};
        case S::kHeldSplash: return {{"a mount point, held open", heldSplash}};
        case S::kSplashOfAnotherOwner:
            // Its owner cannot be given to a new file: the bitmap is written into it.
            return {{"another account's, mode 0666, in a Uires all may write",
                     [](LaidOut& row) {
                         row.file = SplashFile::kSameFile;
                         return splashOfAnotherOwner(row);
                     }},
                    {"root's, mode 0666, run by an ordinary account whose folder it is",
                     [](LaidOut& row) {
                         row.file = SplashFile::kSameFile;
                         return rootsSplashOfMode(0666)(row);
                     }}};
        case S::kAccessListOnTheSplash:
            return {{"setfacl -m u:nobody:---", accessListOnTheSplash}};
        case S::kNewSplashUnderAStrictUmask: return {{"umask 0277", newSplashUnderAStrictUmask}};
        case S::kUserAttributesOnTheSplash:
            return {{"setfattr -n user.origin, user.xdg.comment", userAttributesOnTheSplash}};
        case S::kSparseOldSplash:
            return {{"Uires takes no new file, the disk has room for a third of the bitmap",
                     sparseOldSplash, true}};
        case S::kNewFileOfAnotherOwner:
            return {{"a new file that reads as another's",
                     notOnThisSystem("POSIX gives the new file the splash's owner and reads it "
                                     "back: a splash this run cannot give its owner is the row "
                                     "SplashOfAnotherOwner")}};
        default: return {};
    }
}

// The shapes of the rows about the bitmap.
std::vector<Shape> bitmapShapes(CopySituation situation) {
    using S = CopySituation;
    const Arrange deeper =
        both(bitmapDeeperInThePack, bitmapLinkedAs("in.bmp", "deep/deeper/inside.bmp"));
    switch (situation) {
        case S::kLinkInsideThePack:
            return {
                {"a relative link to another bitmap of the pack", linkInsideThePack},
                {"SplashScreens a link to the folder of the bitmaps", packThatIsALink},
                {"a link deeper into the pack, SplashScreens a link",
                 both(packThatIsALink, deeper)},
                {"a link up through .. and down again, SplashScreens a link",
                 both(packThatIsALink,
                      both(bitmapDeeperInThePack,
                           bitmapLinkedAs("round.bmp", "deep/../deep/deeper/inside.bmp")))},
                {"an absolute link through SplashScreens, a link",
                 both(packThatIsALink,
                      [](LaidOut& row) {
                          return bitmapLinkedAs("absolute.bmp", row.folder->bitmap.string())(row);
                      })},
                // A pack unpacked with hard links of its own belongs to whoever unpacked it.
                {"a second name of a file this account owns", secondNameOfTheBitmap},
                {"a second name of a file an ordinary account owns, run by it",
                 both(secondNameOfTheBitmap, runByAnOrdinaryAccount)},
                // Then the bitmap is looked up beneath the pack (openat2).
                {"without /proc, run by an ordinary account", both(deeper, withoutProc)},
                // Then only a name that is no link is read.
                {"without /proc or openat2, run by an ordinary account",
                 expecting(SplashAfter::kOldContent,
                           both(linkInsideThePack, both(withoutOpenat2, withoutProc)))}};
        case S::kLinkOutsideThePack:
            // Whoever may read what it leads to.
            return {{"a link to a readable file in a private folder", linkOutsideThePack},
                    {"a link to the folder beside the pack's own, SplashScreens a link",
                     both(packThatIsALink, linkBesideThePack)},
                    {"a link to the launcher's environment",
                     bitmapLinkedAs("environ.bmp", "/proc/self/environ")},
                    {"without /proc, run by an ordinary account",
                     both(linkOutsideThePack, withoutProc)},
                    {"without /proc or openat2, run by an ordinary account",
                     both(linkOutsideThePack, both(withoutOpenat2, withoutProc))}};
        case S::kSecondNameOfAnotherOwner:
            return {{"a hard link to another account's file", secondNameOfAnotherOwner}};
        case S::kFifoBitmap: return {{"a FIFO", fifoBitmap}};
        case S::kSparseBitmap:
            return {{"2 GiB, nearly all holes, on a small disk", sparseBitmap, true}};
        case S::kLinkIntoAnotherNamespace:
            return {{"a link through /proc into a holder's mount namespace",
                     linkIntoAnotherNamespace}};
        case S::kLinkToARemovedName:
            return {{"a link to /proc/self/fd/0, open on a removed name in the pack",
                     linkToARemovedName}};
        case S::kDeepInsideThePack:
            return {{"a link into folders deeper than the path limit", deepInsideThePack}};
        case S::kPackAtADriveRoot:
        case S::kLinkIntoTheVirtualStore:
            return {{"a drive's root or the VirtualStore",
                     notOnThisSystem("Windows only: Linux names every file in one tree of paths, "
                                     "and has no file virtualization")}};
        default: return {};
    }
}

// The shapes of the rows about Uires, its disk and the copy's own files.
std::vector<Shape> placeShapes(CopySituation situation) {
    using S = CopySituation;
    switch (situation) {
        case S::kUiresTakesNoNewFile:
            return {{"mode 0555, run by an ordinary account", uiresTakesNoNewFile},
                    {"mode 0555, a bitmap only its owner may read",
                     both(privateBitmap, uiresTakesNoNewFile)},
                    {"mode 0555, on a disk with room for the copy into the splash, none for a "
                     "pending file",
                     roomOnlyInTheOldSplash, true},
                    // With no splash to write into, nothing happens.
                    {"mode 0555, no old splash",
                     expecting(SplashAfter::kOldContent, both(noOldSplash, uiresTakesNoNewFile))},
                    // Never where that would mix with another run's bytes.
                    {"mode 0555, another run writing into the splash",
                     expecting(SplashAfter::kOldContent,
                               both(anotherRunWritesIntoTheSplash, uiresTakesNoNewFile))},
                    // No run could keep another out of the splash while it writes into it.
                    {"mode 0555, without locks",
                     expecting(SplashAfter::kOldContent, both(noLocks, uiresTakesNoNewFile))}};
        case S::kAppendOnlyUires: return {{"chattr +a", appendOnlyUires}};
        case S::kUnlistableAppendOnlyUires:
            return {{"chattr +a, mode 0300, run by an ordinary account",
                     unlistableAppendOnlyUires}};
        case S::kDefaultAccessListOnUires:
            return {{"setfacl -d -m u:nobody:r", defaultAccessListOnUires}};
        case S::kFullDisk: return {{"room for a third of the bitmap", fullDisk, true}};
        case S::kPlantedPendingFile:
            return {{"another account's files at every pending name it can guess",
                     plantedPendingFiles},
                    {"another account's files at every pending name it can guess, no unnamed "
                     "files",
                     both(noUnnamedFiles, plantedPendingFiles)}};
        case S::kKilledMidCopy:
            return {{"its pending file unnamed", killedMidWrite},
                    {"no unnamed files: its pending file stays under its name for the next run",
                     both(noUnnamedFiles, [](LaidOut& row) {
                         row.killLeavesThePendingFile = true;
                         return killedMidWrite(row);
                     })}};
        case S::kFileSizeLimit:
            // A write beyond the limit is never made, and no copy ends the process.
            return {{"below the bitmap's size", fileSizeLimitOf(kBelowTheBitmap)},
                    {"above the bitmap's size: copied as ever",
                     expecting(SplashAfter::kNewContent, fileSizeLimitOf(kAboveTheBitmap))},
                    {"below the bitmap's size, into the splash (Uires takes no new file)",
                     both(fileSizeLimitOf(kBelowTheBitmap), uiresTakesNoNewFile)},
                    {"above the bitmap's size, into the splash: copied as ever",
                     expecting(SplashAfter::kNewContent,
                               both(fileSizeLimitOf(kAboveTheBitmap), [](LaidOut& row) {
                                   row.file = SplashFile::kSameFile;
                                   return uiresTakesNoNewFile(row);
                               }))}};
        case S::kPlantedAtTheForeseenName:
            return {{"another account's file at the name the fault hook foresees",
                     plantedAtTheForeseenName}};
        case S::kAccessSetsTakeNoEffect:
            return {{"the calls that set the pending file's access do nothing",
                     accessSetsTakeNoEffect}};
        default: return {};
    }
}

std::vector<Shape> shapesOf(CopySituation situation) {
    std::vector<Shape> shapes = splashShapes(situation);
    if (shapes.empty()) shapes = bitmapShapes(situation);
    if (shapes.empty()) shapes = placeShapes(situation);
    return shapes;
}

// --- running a shape and checking it ---

// What the copy must not change, read before it runs.
struct Before {
    explicit Before(const GameFolder& f)
        : splash(stateOf(f.splash)), game(statesUnder(f.game)), outside(statesUnder(f.outside)) {
        game.erase((f.splash.lexically_relative(f.game)).string());
        // The old splash held open: a copy into it shows here, a rename over it does not.
        if (S_ISREG(splash.type)) {
            oldSplash = FileDescriptor(::open(f.splash.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        }
    }
    FileState splash;
    std::map<std::string, FileState> game;  // but the splash
    std::map<std::string, FileState> outside;
    FileDescriptor oldSplash;
};

// Applies what the shape makes of the run's process; false where something could not be made.
bool restrictTheRun(const LaidOut& row) {
    if (row.umask) ::umask(*row.umask);
    return std::all_of(row.inTheRun.begin(), row.inTheRun.end(),
                       [](const std::function<bool()>& make) { return make(); });
}

// Runs the copy as the shape says: in the test's process where it asks nothing of the run's
// own, else in a child process, so that whatever the run's process has of its own the test's
// keeps as it is. nullopt where that process could not be made what the shape asks.
std::optional<bool> runTheCopy(const LaidOut& row) {
    PosixOs os({"vantrelle"}, row.faults);
    const auto copy = [&] { return os.copyFile(row.source, row.folder->splash); };
    if (!row.umask && row.inTheRun.empty()) {
        if (row.runBy) return runAs(*row.runBy, copy);
        // The copy sets the process's action for SIGXFSZ while it writes: it gives it back.
        struct sigaction before {};
        ::sigaction(SIGXFSZ, nullptr, &before);
        const bool copied = copy();
        struct sigaction after {};
        ::sigaction(SIGXFSZ, nullptr, &after);
        EXPECT_EQ(after.sa_handler, before.sa_handler) << "the copy kept its action for SIGXFSZ";
        return copied;
    }
    return runInChild([&] {
        if (!restrictTheRun(row)) ::_exit(3);
        if (!row.runBy) return copy();
        const std::optional<bool> copied = runAs(*row.runBy, copy);
        if (!copied) ::_exit(3);
        return *copied;
    });
}

// The splash after a copy that wrote the bitmap: its content and nothing else changed, or for
// a splash there was not, what a new file in Uires gets.
void checkNewContent(SplashFile file, const LaidOut& laidOut, const Before& before) {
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
    if (file == SplashFile::kSameFile) {
        EXPECT_EQ(after.inode, before.splash.inode) << "the splash was replaced";
    }
    if (file == SplashFile::kNewFile) {
        EXPECT_NE(after.inode, before.splash.inode) << "the splash was written into";
        EXPECT_TRUE(readHeld(before.oldSplash.get()) == f.oldBytes)
            << "the old splash was written into before it was replaced";
    }
}

// Everything but the splash as it was: the pack, whatever else is in Uires (nothing, or what
// was put there), everything outside the game folder.
void checkNothingElseChanged(const GameFolder& f, const Before& before) {
    std::map<std::string, FileState> game = statesUnder(f.game);
    game.erase((f.splash.lexically_relative(f.game)).string());
    EXPECT_EQ(game, before.game) << "something in the game folder beside the splash changed";
    EXPECT_EQ(statesUnder(f.outside), before.outside) << "something outside the game changed";
}

// A run killed while it writes: the old splash whole, and nothing beside it where its pending
// file was unnamed and went with it, else that file under its own name. The next run removes
// what it left and replaces the splash.
void checkKilledMidWrite(const CopyCase& row, const LaidOut& laidOut, const Before& before,
                         std::string& notRunHere) {
    const GameFolder& f = *laidOut.folder;
    PosixOs os({"vantrelle"}, laidOut.faults);
    const std::optional<KilledMidWrite> killed =
        killMidWrite([&] { return restrictTheRun(laidOut); },
                     [&] { return os.copyFile(laidOut.source, f.splash); });
    if (!killed) {
        notRunHere = "no seccomp user notification here";
        return;
    }
    EXPECT_TRUE(killed->file.starts_with(f.uires.string() + "/")) << "written: " << killed->file;
    EXPECT_GT(killed->written, 0U);
    EXPECT_LT(killed->written, f.bitmapBytes.size()) << "the kill came after the writing";
    EXPECT_EQ(stateOf(f.splash), before.splash) << "the splash changed";
    if (laidOut.killLeavesThePendingFile) {
        Names left = folderNames(f.uires);
        std::erase(left, f.splash.filename().string());
        ASSERT_EQ(left.size(), 1U) << "the killed run left no pending file, or more than one";
        EXPECT_EQ(f.uires / left[0], fs::path(killed->file));
        EXPECT_TRUE(left[0].starts_with(".dlgsplash.bmp.") && left[0].ends_with(".new"))
            << left[0];
    } else {
        checkNothingElseChanged(f, before);
    }

    const std::optional<bool> next = runTheCopy(laidOut);
    ASSERT_TRUE(next.has_value()) << "the next run's process could not be run as the row needs";
    EXPECT_TRUE(*next) << "the next run did not replace the splash";
    checkNewContent(row.file, laidOut, before);
    checkNothingElseChanged(f, before);
}

// Lays one shape of the row out in a game folder of its own, runs the copy and checks what it
// left; notRunHere gets the reason where the shape cannot be set up here.
void checkShape(const CopyCase& row, const Shape& shape, std::string& notRunHere) {
    LaidOut laidOut;
    laidOut.folder = std::make_unique<GameFolder>(shape.onASmallDisk ? kSmallDisk : 0);
    const GameFolder& f = *laidOut.folder;
    if (f.disk && !f.disk->mounted()) {
        notRunHere = "a small disk takes root (a tmpfs in a mount namespace of its own)";
        return;
    }
    laidOut.source = f.bitmap;
    notRunHere = shape.arrange(laidOut);
    if (!notRunHere.empty()) return;
    const Before before(f);
    if (laidOut.killedMidWrite) {
        checkKilledMidWrite(row, laidOut, before, notRunHere);
        return;
    }
    std::optional<WriteWatch> watch;
    if (laidOut.noWrites) {
        watch.emplace(f.game);
        if (!watch->watching()) {
            notRunHere = "watching a disk's writes takes root (fanotify)";
            return;
        }
    }

    const SplashAfter after = laidOut.after.value_or(row.after);
    const std::optional<bool> copied = runTheCopy(laidOut);
    ASSERT_TRUE(copied.has_value()) << "the copy's process could not be run as the row needs";
    EXPECT_EQ(*copied, after == SplashAfter::kNewContent);
    if (after == SplashAfter::kNewContent) {
        checkNewContent(laidOut.file.value_or(row.file), laidOut, before);
    } else {
        EXPECT_EQ(stateOf(f.splash), before.splash) << "the splash changed";
    }
    checkNothingElseChanged(f, before);
    if (watch) {
        EXPECT_FALSE(watch->sawWrites()) << "the copy wrote to a disk without room for it";
    }
}

class PosixCopyRow : public ::testing::TestWithParam<CopyCase> {};

TEST_P(PosixCopyRow, HasTheOutcomeOfTheTable) {
    const CopyCase& row = GetParam();
    const std::vector<Shape> shapes = shapesOf(row.situation);
    // A row its situation gives no shape would set nothing up, and pass having tested nothing.
    ASSERT_FALSE(shapes.empty()) << row.label << ": no shape sets this situation up here";
    std::vector<std::string> notRun;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        std::string notRunHere;
        checkShape(row, shape, notRunHere);
        if (!notRunHere.empty()) notRun.push_back(shape.what + ": " + notRunHere);
    }
    // A row that could be set up here only in part is skipped, with why, once the rest has run
    // (and has not failed, which a skip does not hide).
    if (!notRun.empty() && !HasFailure()) {
        std::string why;
        for (const std::string& reason : notRun) why += (why.empty() ? "" : "; ") + reason;
        GTEST_SKIP() << (notRun.size() < shapes.size() ? "run in part, the rest passed; not run: "
                                                       : "not run: ")
                     << why;
    }
}

INSTANTIATE_TEST_SUITE_P(Copy, PosixCopyRow, ::testing::ValuesIn(kCopyCases),
                         [](const auto& row) { return std::string(row.param.label); });

// --- what only this backend has ------------------------------------------------------------

// What the copy makes of sources and destinations that are no row's situation: an empty or a
// read-only bitmap is copied; one that cannot be read or is no file, and a destination that
// cannot be written or is no file, leave everything as it was.
enum class Source { kBitmap, kEmpty, kReadOnly, kUnreadable, kMissing, kFolder };
enum class Destination { kExisting, kNoFolder, kFolder };

struct BasicCopy {
    const char* what;
    Source source;
    Destination destination;
    bool copies;
};

const BasicCopy kBasicCopies[] = {
    {"an empty file", Source::kEmpty, Destination::kExisting, true},
    {"read-only source", Source::kReadOnly, Destination::kExisting, true},
    {"unreadable source", Source::kUnreadable, Destination::kExisting, false},
    {"missing source", Source::kMissing, Destination::kExisting, false},
    {"folder source", Source::kFolder, Destination::kExisting, false},
    {"no destination folder", Source::kBitmap, Destination::kNoFolder, false},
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
            case Source::kFolder: fs::create_directory(source); break;
        }
        if (c.destination != Destination::kNoFolder) fs::create_directory(uires);
        switch (c.destination) {
            case Destination::kExisting: writeFile(destination, previous); break;
            case Destination::kFolder: fs::create_directory(destination); break;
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
        } else {
            // Untouched.
            EXPECT_EQ(readFile(destination), destinationBefore);
            EXPECT_EQ(modeOf(destination), modeBefore);
        }
        // No temporary file left beside it.
        EXPECT_EQ(folderNames(uires), uiresBefore);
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


Account ownerOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {info.st_uid, info.st_gid};
}

ino_t inodeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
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
