// The Windows backend's splash copy, Win32Os::copyFile called directly under Wine: each row of
// the table of copy cases (tests/support/copy_cases.h) is a test, set up in a folder of its own
// with Windows calls and the Unix shell, once with the calls of Windows Vista and once with the
// native calls Windows XP makes instead. The Unix tools also read what Windows calls under Wine
// cannot see (a file's group, its access list, the link at a name), so the check that nothing
// but the splash's content changed is whole. A row's situation can take more than one shape
// here (a FIFO or a device, a splash left as it is whatever stands in the rename's way): each
// shape is run in a folder of its own, one after the other.
#include "platform/win32/os_win32.h"
#include "tests/support/copy_cases.h"
#include "tests/support/wait_until.h"
#include "tests/support/win32/win32_test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace vantrelle::testing {
namespace {

constexpr DWORD kRefusedAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr const char* kNobody = "65534";  // an account that is not this one, for chown
constexpr std::size_t kMiB = std::size_t{1} << 20;

bool runsAsRoot() { return withoutLineEnds(runUnixShell("id -u")) == "0"; }

// One shape's folders: <work>/<name>/game with Uires\dlgsplash.bmp and SplashScreens\, and
// <work>/<name>/outside for what a row puts outside the game folder. The whole folder goes
// with it, through the Unix shell: Windows calls would delete what a link points to.
class CopyFolders {
public:
    explicit CopyFolders(const std::string& name)
        : root_(workRoot() + "\\" + name), unixRoot_(unixPath(root_)) {
        makeFolder(workRoot());
        removeAll();  // left over from an earlier failed run
        makeFolder(root_);
    }
    ~CopyFolders() {
        if (::testing::Test::HasFailure()) {
            std::cout << "[ kept     ] " << root_ << " for a look at what went wrong\n";
            if (!mounted_) return;
        }
        removeAll();
    }
    CopyFolders(const CopyFolders&) = delete;
    CopyFolders& operator=(const CopyFolders&) = delete;

    // Puts Uires on a small disk of its own: an ext4 image of 48 MiB, half of it kept back
    // for root (mkfs.ext4 -m 50), so that a copy the room check lets through would mostly fit
    // all the same: beside the free space the system tells (what this process may use), root
    // may write about 24 MiB more. The old splash goes with the mount; false where this run
    // may not mount a disk.
    bool mountSmallDiskOnUires() const {
        const std::string image = unixRoot_ + ".img";
        const std::string mountPoint = unixPath(uires());
        mounted_ = withoutLineEnds(runUnixShell(
                       "truncate -s 48M '" + image + "' && mkfs.ext4 -q -m 50 '" + image +
                       "' && mount -o loop '" + image + "' '" + mountPoint + "' && rmdir '" +
                       mountPoint + "/lost+found' && echo mounted")) == "mounted";
        return mounted_;
    }

    void layOut(bool oldSplash) const {
        makeFolder(at("game"));
        makeFolder(uires());
        makeFolder(pack());
        makeFolder(outside());
        if (oldSplash) writeFile(splash(), originalSplash());
        writeFile(pack() + "\\only.bmp", bitmapContent("only.bmp"));
    }

    std::string at(const std::string& relative) const { return root_ + "\\" + relative; }
    const std::string& root() const { return root_; }
    const std::string& unixRoot() const { return unixRoot_; }
    std::string uires() const { return at("game\\Uires"); }
    std::string splash() const { return at("game\\Uires\\dlgsplash.bmp"); }
    std::string pack() const { return at("game\\SplashScreens"); }
    std::string outside() const { return at("outside"); }

private:
    void removeAll() const {
        const std::string mountPoint = unixRoot_ + "/game/Uires";
        runUnixShell("chattr -R -i -a '" + unixRoot_ + "' 2>/dev/null; if mountpoint -q '" +
                     mountPoint + "'; then umount '" + mountPoint + "'; fi; rm -rf '" +
                     unixRoot_ + "' '" + unixRoot_ + ".img'");
    }

    std::string root_;
    std::string unixRoot_;
    mutable bool mounted_ = false;  // for the clean-up: what is mounted is unmounted
};

// What a shape puts in place for the copy, and what it expects of it.
struct Arranged {
    std::string source;       // the bitmap handed to the copy; empty: SplashScreens\only.bmp
    std::string newContent;   // what a copy writes; empty: the source's own bitmap
    std::string notRunHere;   // why this shape cannot be set up here; empty: it can
    int runs = 1;             // copies one after the other, each over the old splash
    // What stands in the way while the copy runs: a holder of the splash, a Uires that takes no
    // new file.
    FileHandle holder;
    std::optional<FolderTakingNoNewFile> noNewFile;
    // Files outside the row's folder (on another file system) that must stay as they are.
    std::string outsideTheRoot;

    void takeNoNewFile(const std::string& uires) {
        noNewFile.emplace(uires);
        if (!noNewFile->holds()) notRunHere = kCannotRefuseNewFiles;
    }
};

// How a shape arranges the laid-out folders.
using Arrange = std::function<void(const CopyFolders&, Arranged&)>;

struct Shape {
    const char* what;
    Arrange arrange;
};

// One arrangement, then the other where the first could be set up.
Arrange both(Arrange first, Arrange then) {
    return [first = std::move(first), then = std::move(then)](const CopyFolders& folders,
                                                              Arranged& arranged) {
        first(folders, arranged);
        if (arranged.notRunHere.empty()) then(folders, arranged);
    };
}

void asLaidOut(const CopyFolders& /*folders*/, Arranged& /*arranged*/) {}

void heldSplash(const CopyFolders& folders, Arranged& arranged) {
    arranged.holder = holdForReading(folders.splash());
}

void uiresTakingNoNewFile(const CopyFolders& folders, Arranged& arranged) {
    arranged.takeNoNewFile(folders.uires());
}

// Leaves only free bytes on the disk of Uires (mounted small), with a file in Uires.
void leaveFree(const CopyFolders& folders, std::uint64_t free) {
    const std::wstring uires = wide(folders.uires() + "\\");
    ULARGE_INTEGER available{};
    ASSERT_TRUE(::GetDiskFreeSpaceExW(uires.c_str(), &available, nullptr, nullptr));
    ASSERT_GT(available.QuadPart, free) << "the disk is too small";
    writeFile(folders.uires() + "\\filler.bin",
              std::string(static_cast<std::size_t>(available.QuadPart - free), 'f'));
    ASSERT_TRUE(::GetDiskFreeSpaceExW(uires.c_str(), &available, nullptr, nullptr));
    ASSERT_LE(available.QuadPart, free) << "the disk is not full enough";
}

// What a row on a small disk has: an old splash, a bitmap in the pack, the free space left on
// the disk of Uires.
struct SmallDisk {
    std::size_t oldSplash = 0;  // bytes; 0: originalSplash()
    std::size_t bitmap = 0;
    bool sparse = false;        // the bitmap nearly all holes, its first MiB written
    std::uint64_t free = 0;
};

// Uires on a small disk (CopyFolders::mountSmallDiskOnUires) as the row has it; the pack
// stays on the disk of the work folder.
Arrange onASmallDisk(SmallDisk disk) {
    return [disk](const CopyFolders& folders, Arranged& arranged) {
        if (!folders.mountSmallDiskOnUires()) {
            arranged.notRunHere = "mounting a small disk needs root and a loop device";
            return;
        }
        writeFile(folders.splash(), disk.oldSplash == 0 ? originalSplash()
                                                        : bitmapContent("old.bmp", disk.oldSplash));
        arranged.source = folders.pack() + "\\large.bmp";
        if (disk.sparse) {
            writeFile(arranged.source, bitmapContent("large.bmp", kMiB));
            runUnixShell("truncate -s " + std::to_string(disk.bitmap) + " '" +
                         unixPath(arranged.source) + "'");
        } else {
            writeFile(arranged.source, bitmapContent("large.bmp", disk.bitmap));
        }
        leaveFree(folders, disk.free);
    };
}

const char* const kNeedsRoot = "giving a file to another account needs root";
const char* const kNoAccessLists =
    "Wine cannot show POSIX access lists nor a file's group: a Windows program sees a Unix "
    "file's owner and Everyone, so a new file that drops the splash's list, or takes the "
    "folder's default list, has the old splash's DACL all the same and replaces it "
    "(docs/windows-rules.md)";

Arrange splashAttributes(DWORD bits) {
    return [bits](const CopyFolders& folders, Arranged& /*arranged*/) {
        // The other bits first: Wine keeps them in an extended attribute of the Unix file,
        // which an owner who is not root may no longer write once the file is read-only.
        const DWORD others = bits & ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (others != 0) setAttributes(folders.splash(), others);
        setAttributes(folders.splash(), bits);
        // The system must keep the bits, or the row would test nothing.
        ASSERT_EQ(attributesOf(folders.splash()) & bits, bits);
    };
}

void linkAtTheSplash(const CopyFolders& folders, Arranged& /*arranged*/) {
    const std::string kept = folders.outside() + "\\kept.bmp";
    writeFile(kept, originalSplash());
    runUnixShell("ln -sf '" + unixPath(kept) + "' '" + unixPath(folders.splash()) + "'");
}

void fifoAtTheSplash(const CopyFolders& folders, Arranged& /*arranged*/) {
    runUnixShell("rm '" + unixPath(folders.splash()) + "' && mkfifo '" +
                 unixPath(folders.splash()) + "'");
}

void secondNameOfTheSplash(const CopyFolders& folders, Arranged& /*arranged*/) {
    runUnixShell("ln '" + unixPath(folders.splash()) + "' '" +
                 unixPath(folders.uires() + "\\original.bmp") + "'");
}

Arrange splashMode(const char* mode) {
    return [mode](const CopyFolders& folders, Arranged& /*arranged*/) {
        runUnixShell("chmod " + std::string(mode) + " '" + unixPath(folders.splash()) + "'");
    };
}

// Only where a new file in Uires gets a mode that lets others read it (the umask of the Wine
// server): a splash whose group bits alone differ from a new file's looks the same under Wine.
void newFilesThatOthersMayRead(const CopyFolders& folders, Arranged& arranged) {
    const std::string probe = folders.uires() + "\\probe.bmp";
    writeFile(probe, "a new file");
    const std::string mode = withoutLineEnds(runUnixShell("stat -c %a '" + unixPath(probe) + "'"));
    ::DeleteFileW(wide(probe).c_str());
    if (mode.empty() || ((mode.back() - '0') & 4) == 0) {
        arranged.notRunHere = "new files here are mode " + mode + ", which others may not read";
    }
}

void splashOfAnotherOwner(const CopyFolders& folders, Arranged& arranged) {
    if (!runsAsRoot()) {
        arranged.notRunHere = kNeedsRoot;
        return;
    }
    runUnixShell("chown " + std::string(kNobody) + " '" + unixPath(folders.splash()) + "'");
}

// The bitmap SplashScreens\made.bmp, made by a Unix command ("{}" standing for its path).
Arrange bitmapMadeBy(const char* command) {
    return [command](const CopyFolders& folders, Arranged& arranged) {
        arranged.source = folders.pack() + "\\made.bmp";
        std::string line = command;
        line.replace(line.find("{}"), 2, "'" + unixPath(arranged.source) + "'");
        runUnixShell(line);
    };
}

// The bitmap a link (made by ln -s with the target given) to a file of the name and content of
// bitmapName at place, a folder of the row's.
Arrange bitmapLinkedTo(const char* place, const char* bitmapName, const char* target,
                       bool read) {
    return [=](const CopyFolders& folders, Arranged& arranged) {
        const std::string folder = folders.at(place);
        makeFolder(folder);
        writeFile(folder + "\\" + bitmapName, bitmapContent(bitmapName));
        arranged.source = folders.pack() + "\\link.bmp";
        if (read) arranged.newContent = bitmapContent(bitmapName);
        runUnixShell("ln -s " + std::string(target) + " '" + unixPath(arranged.source) + "'");
    };
}

void packThatIsALink(const CopyFolders& folders, Arranged& arranged) {
    const std::string elsewhere = folders.outside() + "\\pack";
    makeFolder(elsewhere);
    writeFile(elsewhere + "\\only.bmp", bitmapContent("elsewhere.bmp"));
    arranged.newContent = bitmapContent("elsewhere.bmp");
    runUnixShell("rm -r '" + unixPath(folders.pack()) + "' && ln -s '" + unixPath(elsewhere) +
                 "' '" + unixPath(folders.pack()) + "'");
}

void secondNameOfOwnBitmap(const CopyFolders& folders, Arranged& arranged) {
    arranged.source = folders.pack() + "\\second.bmp";
    arranged.newContent = bitmapContent("only.bmp");
    runUnixShell("ln '" + unixPath(folders.pack() + "\\only.bmp") + "' '" +
                 unixPath(arranged.source) + "'");
}

void linkToAPrivateFolder(const CopyFolders& folders, Arranged& arranged) {
    const std::string folder = folders.outside() + "\\private";
    makeFolder(folder);
    writeFile(folder + "\\photo.bmp", bitmapContent("photo.bmp"));
    arranged.source = folders.pack() + "\\photo.bmp";
    runUnixShell("chmod 700 '" + unixPath(folder) + "' && chmod 644 '" +
                 unixPath(folder + "\\photo.bmp") + "' && ln -s '" +
                 unixPath(folder + "\\photo.bmp") + "' '" + unixPath(arranged.source) + "'");
}

void secondNameOfAnotherOwner(const CopyFolders& folders, Arranged& arranged) {
    if (!runsAsRoot()) {
        arranged.notRunHere = kNeedsRoot;
        return;
    }
    const std::string theirs = folders.outside() + "\\theirs.bmp";
    writeFile(theirs, bitmapContent("theirs.bmp"));
    arranged.source = folders.pack() + "\\theirs.bmp";
    runUnixShell("chown " + std::string(kNobody) + " '" + unixPath(theirs) + "' && ln '" +
                 unixPath(theirs) + "' '" + unixPath(arranged.source) + "'");
}

// Links out of the game folder at the pending names one could guess (one dangling, one to
// another file system: /dev/shm, a memory file system, where there is one), a killed run's
// read-only leftover and another account's file; three copies run over them.
void plantedAtEveryPendingName(const CopyFolders& folders, Arranged& arranged) {
    arranged.runs = 3;
    const std::string outside = unixPath(folders.outside());
    std::string script = "cd '" + unixPath(folders.uires()) + "'";
    const auto link = [&](const std::string& name, const std::string& target) {
        script += " && ln -s '" + target + "' '" + name + "'";
    };
    const auto file = [&](const std::string& name, const std::string& text) {
        script += " && printf '%s' '" + text + "' >'" + name + "'";
    };
    file(outside + "/notes.txt", "kept: notes");
    file(outside + "/zeros.txt", "kept: zeros");
    link(".dlgsplash.bmp.new", outside + "/notes.txt");  // older versions' fixed name
    link(".dlgsplash.bmp.0000000000000000.new", outside + "/zeros.txt");
    link(".dlgsplash.bmp.ffffffffffffffff.new", outside + "/absent.txt");
    link("dlgsplash.bmp.new", outside + "/notes.txt");
    link(".dlgsplash.bmp.tmp", outside + "/notes.txt");
    arranged.outsideTheRoot =
        "/dev/shm/vantrelle-copy-" + std::to_string(::GetCurrentProcessId());
    script += " && if mkdir -p '" + arranged.outsideTheRoot + "'; then printf 'kept: far' >'" +
              arranged.outsideTheRoot + "/far.txt' && ln -s '" + arranged.outsideTheRoot +
              "/far.txt' .dlgsplash.bmp.1234567890abcdef.new; fi";
    file(".dlgsplash.bmp.0123456789abcdef.new", "a leftover");
    script += " && chmod a-w .dlgsplash.bmp.0123456789abcdef.new";
    file(".dlgsplash.bmp.1111111111111111.new", "another account");
    if (runsAsRoot()) {
        script += " && chown " + std::string(kNobody) + " .dlgsplash.bmp.1111111111111111.new";
    }
    runUnixShell(script);
}

void largeBitmap(const CopyFolders& folders, Arranged& arranged) {
    arranged.source = folders.pack() + "\\large.bmp";
    writeFile(arranged.source, bitmapContent("large.bmp", 4 * kMiB));
}

void notRunUnderWine(Arranged& arranged, const char* why) { arranged.notRunHere = why; }

// The shapes of the rows about the splash itself.
std::vector<Shape> splashShapes(CopySituation situation) {
    using S = CopySituation;
    switch (situation) {
    case S::kPlainReplace:
    case S::kNoOldSplash:
        return {{"as laid out", asLaidOut}};
    case S::kReadOnlySplash:
        return {{"read-only", splashAttributes(FILE_ATTRIBUTE_READONLY)},
                {"read-only and hidden",
                 splashAttributes(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN)}};
    case S::kHiddenSplash:
        return {{"hidden", splashAttributes(FILE_ATTRIBUTE_HIDDEN)},
                {"hidden and system",
                 splashAttributes(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)}};
    case S::kSystemSplash:
        return {{"system", splashAttributes(FILE_ATTRIBUTE_SYSTEM)}};
    case S::kLinkAtTheSplash:
        // Under Wine the link looks like the file it points to; whatever stands in the
        // rename's way, neither the link nor that file changes.
        return {{"a link to a file outside", linkAtTheSplash},
                {"a link to a file outside, held by another program",
                 both(linkAtTheSplash, heldSplash)},
                {"a link to a file outside, in a Uires that takes no new file",
                 both(linkAtTheSplash, uiresTakingNoNewFile)}};
    case S::kSplashWithASecondName:
        return {{"hard-linked to a saved original beside it", secondNameOfTheSplash}};
    case S::kFifoAtTheSplash:
        return {{"a FIFO", fifoAtTheSplash},
                {"a FIFO, and Uires takes no new file",
                 both(fifoAtTheSplash, uiresTakingNoNewFile)}};
    case S::kHeldSplash:
        return {{"held for reading, sharing reading and writing", heldSplash},
                // The system's copy takes the source's attributes; a read-only splash would
                // stop the rotation for good.
                {"held, from a read-only bitmap",
                 both([](const CopyFolders& folders, Arranged& /*arranged*/) {
                     setAttributes(folders.pack() + "\\only.bmp", FILE_ATTRIBUTE_READONLY);
                 }, heldSplash)},
                // The pending file is gone before the splash is written into, its room free
                // again.
                {"held, on a disk with room for one copy but not two",
                 both(onASmallDisk({.oldSplash = kMiB, .bitmap = 5 * kMiB, .sparse = false,
                                    .free = 7 * kMiB}),
                      heldSplash)}};
    case S::kSplashOfAnotherOwner:
        return {{"another account's splash that this run may write", splashOfAnotherOwner}};
    case S::kAccessListOnTheSplash:
        // What Wine shows of access: a DACL made from the Unix mode.
        return {{"a DACL of its own: a private splash, mode 0600", splashMode("600")},
                {"setfacl -m u:nobody:---",
                 [](const CopyFolders& /*folders*/, Arranged& arranged) {
                     notRunUnderWine(arranged, kNoAccessLists);
                 }}};
    default:
        return {};
    }
}

// The shapes of the rows about the bitmap.
std::vector<Shape> bitmapShapes(CopySituation situation) {
    using S = CopySituation;
    switch (situation) {
    case S::kLinkInsideThePack:
        return {{"a relative link to another bitmap of the pack",
                 bitmapLinkedTo("game\\SplashScreens", "other.bmp", "other.bmp", true)},
                {"a link into a folder of the pack",
                 bitmapLinkedTo("game\\SplashScreens\\more", "deeper.bmp", "more/deeper.bmp",
                                true)},
                // The pack is the splash folder as it resolves.
                {"the splash folder itself a link to a folder elsewhere", packThatIsALink},
                {"a second name of a file this account owns", secondNameOfOwnBitmap}};
    case S::kLinkOutsideThePack:
        return {{"a link to a readable file in a private folder", linkToAPrivateFolder},
                {"a link that climbs out of the pack",
                 bitmapLinkedTo("outside", "up.bmp", "../../outside/up.bmp", false)},
                // A file of /proc says it is empty to Windows programs though it has content.
                {"a link to a file of /proc", bitmapMadeBy("ln -s /proc/version {}")}};
    case S::kSecondNameOfAnotherOwner:
        return {{"a hard link to another account's file", secondNameOfAnotherOwner}};
    case S::kFifoBitmap:
        return {{"a FIFO", bitmapMadeBy("mkfifo {}")},
                {"a link to a character device", bitmapMadeBy("ln -s /dev/zero {}")}};
    default:
        return {};
    }
}

// The shapes of the rows about Uires, its disk and the copy's own files.
std::vector<Shape> placeShapes(CopySituation situation) {
    using S = CopySituation;
    switch (situation) {
    case S::kUiresTakesNoNewFile:
        return {{"mode 0555, or the immutable attribute for root", uiresTakingNoNewFile},
                {"on a disk with room for the copy into the splash, none for a pending file",
                 both(onASmallDisk({.oldSplash = 2 * kMiB, .bitmap = 3 * kMiB, .sparse = false,
                                    .free = 3 * kMiB / 2}),
                      uiresTakingNoNewFile)}};
    case S::kAppendOnlyUires:
        return {{"chattr +a", [](const CopyFolders& /*folders*/, Arranged& arranged) {
                     notRunUnderWine(arranged,
                                     "Wine cannot show chattr flags: in an append-only Uires the "
                                     "pending file is made, and then neither renamed nor "
                                     "removed, which a Windows program under Wine cannot tell "
                                     "before it makes one (docs/windows-rules.md)");
                 }}};
    case S::kDefaultAccessListOnUires:
        // What Wine shows of a folder's default access: the mode its new files get.
        return {{"new files that others may read, a splash of mode 0640",
                 both(newFilesThatOthersMayRead, splashMode("640"))},
                {"setfacl -d -m u:nobody:r",
                 [](const CopyFolders& /*folders*/, Arranged& arranged) {
                     notRunUnderWine(arranged, kNoAccessLists);
                 }}};
    case S::kFullDisk:
        // Where the copy would fit on the disk for root, but not in the free space the system
        // tells.
        return {{"no room for the pending file",
                 onASmallDisk({.bitmap = 4 * kMiB, .sparse = false, .free = 2 * kMiB})},
                // The copy into the splash is asked for only once the rename is refused.
                {"a held splash, and no room for the pending file",
                 both(onASmallDisk({.oldSplash = 2 * kMiB, .bitmap = 3 * kMiB, .sparse = false,
                                    .free = 3 * kMiB / 2}),
                      heldSplash)},
                {"Uires takes no new file, and the bitmap does not fit in the free space and "
                 "the old splash's",
                 both(onASmallDisk({.bitmap = 4 * kMiB, .sparse = false, .free = 2 * kMiB}),
                      uiresTakingNoNewFile)}};
    case S::kSparseBitmap:
        // 12 MiB, nearly all holes: more than the 8 MiB the system tells are free, less than
        // the disk takes from root.
        return {{"through the pending file",
                 onASmallDisk({.bitmap = 12 * kMiB, .sparse = true, .free = 8 * kMiB})},
                {"into the splash, Uires taking no new file",
                 both(onASmallDisk({.bitmap = 12 * kMiB, .sparse = true, .free = 8 * kMiB}),
                      uiresTakingNoNewFile)}};
    case S::kPlantedPendingFile:
        return {{"files and links at every pending name it can guess, three runs",
                 plantedAtEveryPendingName}};
    case S::kKilledMidCopy:
        return {{"killed once half of the bitmap is written", largeBitmap}};
    default:
        return {};
    }
}

// The shapes each situation takes under Wine. Each starts from a laid-out game folder: the
// old splash in Uires (none for kNoOldSplash), SplashScreens\only.bmp.
std::vector<Shape> shapesOf(CopySituation situation) {
    std::vector<Shape> shapes = splashShapes(situation);
    if (shapes.empty()) shapes = bitmapShapes(situation);
    if (shapes.empty()) shapes = placeShapes(situation);
    return shapes;
}

// What the Unix tools see of a file's entry: its kind, mode, owner, group, names and, for a
// link, where it points, and its access list; and which file it is.
struct EntryState {
    std::string entry;
    std::string file;  // the inode
};

EntryState stateOf(const std::string& unixPath) {
    const std::string printed = runUnixShell(
        "stat -c '%F %a %u %g %N' '" + unixPath + "' && getfacl -cP '" + unixPath +
        "' 2>/dev/null; echo; stat -c %i '" + unixPath + "'");
    const std::size_t split = printed.rfind("\n\n");
    if (split == std::string::npos) return {printed, {}};
    return {printed.substr(0, split), withoutLineEnds(printed.substr(split + 2))};
}

// Everything in the row's folder but the splash, as the Unix tools see it: every entry's kind,
// mode, owner, group, file, and where a link points, every file's size and content; and what a
// shape keeps outside it.
std::string everythingButTheSplash(const CopyFolders& folders, const std::string& outsideTheRoot) {
    const std::string& root = folders.unixRoot();
    std::string script = "cd '" + root + "' && find . ! -path ./game/Uires/dlgsplash.bmp "
                         "-printf '%p %y %m %U %G %i %l\\n' | sort && find . -type f ! -path "
                         "./game/Uires/dlgsplash.bmp -exec md5sum {} + | sort";
    if (!outsideTheRoot.empty()) {
        script += " && ls -l '" + outsideTheRoot + "' && cat '" + outsideTheRoot + "/far.txt'";
    }
    return runUnixShell(script);
}

// Whether the splash's entry is a file whose bytes can be read without waiting (not a FIFO).
bool readable(const EntryState& splash) {
    return splash.entry.rfind("regular", 0) == 0 || splash.entry.rfind("symbolic link", 0) == 0;
}

// The name of one of the copy's pending files.
bool isPendingName(const std::string& name) {
    return name.size() == 35 && name.rfind(".dlgsplash.bmp.", 0) == 0 &&
           name.compare(31, 4, ".new") == 0;
}

// Runs one copy in a process of its own (this program, started again) and kills it once half
// of the pending file is written; the pending file must be there then.
::testing::AssertionResult killMidCopy(const std::string& source, const std::string& splash,
                                       const std::string& uires, bool asOnWindowsXp) {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::wstring line = L"\"" + self + L"\" --copy-pausing-mid-write \"" + wide(source) +
                        L"\" \"" + wide(splash) + L"\"" +
                        (asOnWindowsXp ? L" --as-on-windows-xp" : L"");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &info)) {
        return ::testing::AssertionFailure() << "CreateProcessW: error " << ::GetLastError();
    }
    const KernelHandle process(info.hProcess);
    const KernelHandle thread(info.hThread);
    const KernelHandle halfWritten(::CreateEventW(
        nullptr, TRUE, FALSE,
        (std::wstring(kHalfWrittenEventPrefix) + std::to_wstring(info.dwProcessId)).c_str()));
    const HANDLE waited[] = {halfWritten.get(), process.get()};
    const DWORD woken = ::WaitForMultipleObjects(
        2, static_cast<const HANDLE*>(waited), FALSE,
        static_cast<DWORD>(std::chrono::milliseconds(kHangBound).count()));
    const std::vector<std::string> atTheKill = entriesOf(uires);
    ::TerminateProcess(process.get(), 9);
    ::WaitForSingleObject(process.get(), static_cast<DWORD>(kHangBound.count()));
    if (woken != WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(process.get(), &code);
        return ::testing::AssertionFailure()
               << (woken == WAIT_OBJECT_0 + 1 ? "the copy ended before half was written"
                                              : "half of the copy was never written")
               << " (exit code " << code << ")";
    }
    if (std::none_of(atTheKill.begin(), atTheKill.end(), isPendingName)) {
        return ::testing::AssertionFailure()
               << "no pending file at the kill: " << ::testing::PrintToString(atTheKill);
    }
    return ::testing::AssertionSuccess();
}

struct CopyRun {
    CopyCase row;
    bool asOnWindowsXp;
};

// GoogleTest shows a run by its row.
void PrintTo(const CopyRun& run, std::ostream* out) {
    *out << run.row.label << (run.asOnWindowsXp ? ", as on Windows XP" : "");
}

// GoogleTest names each test by its row.
std::string nameOf(const ::testing::TestParamInfo<CopyRun>& info) {
    return std::string(info.param.row.label) + (info.param.asOnWindowsXp ? "AsOnWindowsXp" : "");
}

std::vector<CopyRun> copyRuns() {
    std::vector<CopyRun> runs;
    for (const bool xp : {false, true}) {
        for (const CopyCase& row : kCopyCases) runs.push_back({row, xp});
    }
    return runs;
}

// One copy of a row over the folders as arranged, and the checks of its outcome.
void copyAndCheck(const CopyCase& row, bool asOnWindowsXp, const CopyFolders& folders,
                  const Arranged& arranged) {
    const bool expectNew = row.after == SplashAfter::kNewContent;
    const std::string source =
        arranged.source.empty() ? folders.pack() + "\\only.bmp" : arranged.source;
    // Read only where a copy is expected: a FIFO or a device would not end.
    std::string newContent = arranged.newContent;
    if (expectNew && newContent.empty()) newContent = readFile(source).value_or("(no source)");
    const std::string splashUnix = unixPath(folders.splash());
    const EntryState before = stateOf(splashUnix);
    const std::optional<std::string> contentBefore =
        readable(before) ? readFile(folders.splash()) : std::nullopt;
    const DWORD attributesBefore = attributesOf(folders.splash());
    const std::string othersBefore = everythingButTheSplash(folders, arranged.outsideTheRoot);

    if (row.situation == CopySituation::kKilledMidCopy) {
        ASSERT_TRUE(killMidCopy(source, folders.splash(), folders.uires(), asOnWindowsXp));
        // A killed run's pending file goes when the system closes the run's handles: the wait
        // is for that, not a moment's state taken for the end.
        EXPECT_TRUE(waitUntil([&] {
            return entriesOf(folders.uires()) == std::vector<std::string>{"dlgsplash.bmp"};
        })) << "Uires holds " << ::testing::PrintToString(entriesOf(folders.uires()));
    } else {
        Win32TestFaults faults;
        faults.fileInformationByHandleMissing = asOnWindowsXp;
        Win32Os os(SW_SHOWNORMAL, faults);
        EXPECT_EQ(os.copyFile(source, folders.splash()), expectNew);
    }

    const EntryState after = stateOf(splashUnix);
    if (expectNew) {
        EXPECT_EQ(readFile(folders.splash()), newContent) << contentOf(folders.splash());
        EXPECT_EQ(attributesOf(folders.splash()) & kRefusedAttributes, 0U);
    } else {
        if (contentBefore) {
            EXPECT_EQ(readFile(folders.splash()), contentBefore) << contentOf(folders.splash());
        }
        EXPECT_EQ(attributesOf(folders.splash()), attributesBefore);
    }
    if (row.situation != CopySituation::kNoOldSplash) {
        // The same owner, group, mode, access list, names and kind: only the content may have
        // changed.
        EXPECT_EQ(after.entry, before.entry);
    } else {
        // What a new file in Uires gets.
        const std::string probe = folders.uires() + "\\probe.bmp";
        writeFile(probe, "a new file");
        const EntryState fresh = stateOf(unixPath(probe));
        ::DeleteFileW(wide(probe).c_str());
        const auto withoutName = [](const std::string& entry) {
            return entry.substr(0, entry.find(" '"));
        };
        EXPECT_EQ(withoutName(after.entry), withoutName(fresh.entry));
    }
    if (row.file == SplashFile::kSameFile) {
        EXPECT_EQ(after.file, before.file) << "written into: the same file as before";
    }
    if (row.file == SplashFile::kNewFile) {
        EXPECT_NE(after.file, before.file) << "renamed into place: a new file";
    }
    // Nothing else changed, inside the game folder and out: in Uires nothing but the splash is
    // left, nothing planted was written, moved or removed.
    EXPECT_EQ(everythingButTheSplash(folders, arranged.outsideTheRoot), othersBefore);
    // A holder reads on, whatever happened to the name.
    if (arranged.holder) {
        char byte = 0;
        DWORD got = 0;
        EXPECT_TRUE(::ReadFile(arranged.holder.get(), &byte, 1, &got, nullptr) && got == 1);
    }
}

class Win32CopyCases : public ::testing::TestWithParam<CopyRun> {};

TEST_P(Win32CopyCases, EachRowHasItsOutcome) {
    const CopyCase& row = GetParam().row;
    std::vector<std::string> notRun;
    int folder = 0;
    const std::vector<Shape> shapes = shapesOf(row.situation);
    // A row its situation gives no shape would set nothing up, and pass having tested nothing.
    ASSERT_FALSE(shapes.empty()) << row.label << ": no shape sets this situation up here";
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        CopyFolders folders(currentTestName() + "_" + std::to_string(++folder));
        Arranged arranged;
        folders.layOut(row.situation != CopySituation::kNoOldSplash);
        shape.arrange(folders, arranged);
        ASSERT_FALSE(HasFatalFailure());
        if (!arranged.notRunHere.empty()) {
            notRun.push_back(std::string(shape.what) + ": " + arranged.notRunHere);
            continue;
        }
        for (int copy = 1; copy <= arranged.runs; ++copy) {
            SCOPED_TRACE("copy " + std::to_string(copy));
            if (copy > 1) writeFile(folders.splash(), originalSplash());
            copyAndCheck(row, GetParam().asOnWindowsXp, folders, arranged);
        }
        if (!arranged.outsideTheRoot.empty()) {
            runUnixShell("rm -rf '" + arranged.outsideTheRoot + "'");
        }
        if (HasFailure()) return;
    }
    // A row that could be set up here only in part is skipped, with why, once the rest has run
    // (and has not failed, which a skip does not hide).
    if (!notRun.empty()) {
        std::string why;
        for (const std::string& reason : notRun) why += (why.empty() ? "" : "; ") + reason;
        GTEST_SKIP() << (notRun.size() < shapes.size() ? "run in part, the rest passed; not run: "
                                                       : "not run: ")
                     << why;
    }
}

INSTANTIATE_TEST_SUITE_P(CopyCases, Win32CopyCases, ::testing::ValuesIn(copyRuns()), nameOf);

}  // namespace
}  // namespace vantrelle::testing
