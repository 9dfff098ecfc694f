// The POSIX backend's splash copy against the table of copy cases that every backend meets
// (tests/support/copy_cases.h): each row a game folder of its own on real files, with
// PosixOs::copyFile called on it as the launcher calls it, and the outcome checked as the
// table's header says. A row that needs root, another account, an access list, chattr or a
// small disk says SKIPPED with the reason where this machine cannot set it up.
#include "platform/posix/handles.h"
#include "platform/posix/os_posix.h"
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
#include <sys/stat.h>
#include <unistd.h>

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
    bool operator==(const FileState&) const = default;
};

void PrintTo(const FileState& state, std::ostream* out) {
    *out << "type " << std::oct << state.type << std::dec << ", inode " << state.inode
         << ", owner " << state.owner << ':' << state.group << ", bits " << std::oct
         << state.bits << std::dec << ", " << summary(state.content)
         << (state.accessList ? ", an access list" : ", no access list");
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
        case kLinkIntoAnotherNamespace:
        case kLinkToARemovedName:
        case kDeepInsideThePack:
        case kFileSizeLimit:
        case kUnlistableAppendOnlyUires:
        case kNewSplashUnderAStrictUmask:
        case kUserAttributesOnTheSplash:
        case kPackAtADriveRoot:
        case kLinkIntoTheVirtualStore:
        case kSparseOldSplash:
        case kPlantedAtTheForeseenName:
        case kAccessSetsTakeNoEffect:
        case kNewFileOfAnotherOwner:
            return "this row has no POSIX set-up in this tree yet";
    }
    return {};
}

bool needsASmallDisk(CopySituation situation) {
    return situation == CopySituation::kFullDisk || situation == CopySituation::kSparseBitmap;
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
    PosixOs os({"vantrelle"});
    const fs::path& splash = row.folder->splash;
    if (row.runBy) {
        return runAs(*row.runBy, [&] { return os.copyFile(row.source, splash); });
    }
    if (!row.unnamedFiles) {
        return runInChild([&] {
            if (!withoutUnnamedFiles()) ::_exit(3);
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
        EXPECT_EQ(after.bits, 0666 & ~currentUmask()) << std::oct << after.bits;
        EXPECT_FALSE(after.accessList.has_value());
        return;
    }
    EXPECT_EQ(after.type, before.splash.type);
    EXPECT_EQ(after.owner, before.splash.owner);
    EXPECT_EQ(after.group, before.splash.group);
    EXPECT_EQ(after.bits, before.splash.bits) << std::oct << after.bits;
    EXPECT_EQ(after.accessList, before.splash.accessList) << "the access list changed";
    if (row.file == SplashFile::kSameFile) {
        EXPECT_EQ(after.inode, before.splash.inode) << "the splash was replaced";
    }
    if (row.file == SplashFile::kNewFile) {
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
