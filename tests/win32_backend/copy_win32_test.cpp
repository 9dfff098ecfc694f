// The Windows backend's splash copy, Win32Os::copyFile called directly under Wine: each row of
// the table of copy cases (tests/support/copy_cases.h) is a test, set up in a folder of its own
// with Windows calls and the Unix shell, once with the calls of Windows Vista and once with the
// native calls Windows XP makes instead. The Unix tools also read what Windows calls under Wine
// cannot see (a file's group, its access list, the link at a name), so the check that nothing
// but the splash's content changed is whole. A row's situation can take more than one shape
// here (a FIFO or a device, a splash left as it is whatever stands in the rename's way): each
// shape is run in a folder of its own, one after the other. A shape may hold what the row needs
// while the copy runs (a Unix process, a drive letter), run the copy in a Wine process of its
// own (under a file-size limit, under a Wine server of its own), set test faults, and expect
// less than the row where Wine allows no more (saying why); one that Wine cannot show at all
// says so, and the row is skipped in part with that reason. Under the Windows plan (the test
// kit on Windows, test_plan.h) there is no Unix shell: the folders are set up, read and cleared
// with Windows calls alone (what the checks compare is then what Windows shows: attributes,
// owner, group and DACL, the file's identity, every other file's bytes), and a shape whose set-up
// needs a Unix tool is not run, saying which.
#include "platform/splash_copy.h"
#include "platform/win32/os_win32.h"
#include "tests/support/copy_cases.h"
#include "tests/support/wait_until.h"
#include "tests/support/win32/win32_test_files.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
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

// A path of this Wine prefix's drive C: as Unix names it ("C:\\users" is
// "<prefix>/drive_c/users"), through Wine's own conversion; empty where there is none.
std::string unixPathOfDriveC(const std::string& path) {
    using ToUnix = char* (*)(LPCWSTR);  // cdecl, as Wine exports it
    const auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    char* converted = toUnix == nullptr ? nullptr : toUnix(wide(path).c_str());
    if (converted == nullptr) return {};
    const std::string unix = converted;
    ::HeapFree(::GetProcessHeap(), 0, converted);
    // Through the prefix's dosdevices entry ("c:"), which no Windows path holds: resolved.
    return withoutLineEnds(runUnixShell("readlink -f '" + unix + "'"));
}

// Where a shape's folders lie: the test's work folder, or a folder on this Wine prefix's drive
// C:, the drive of the user's profile (named on Z: all the same, so that the Unix shell reaches
// it; Wine names a file by the drive its nearest drive root gives).
enum class Where { kWorkFolder, kProfileDrive };

std::string baseFolder(Where where) {
    std::string work = workRoot();
    if (where == Where::kWorkFolder) return work;
    // Named after the work folder, which is the test's own (the builds share the prefix).
    const std::string name = "vantrelle-" + work.substr(work.find_last_of('\\') + 1);
    if (testPlan() == TestPlan::kWine) return windowsPath(unixPathOfDriveC("C:\\") + "/" + name);
    // Without the Unix shell: a folder of the profile itself, which lies on its drive.
    wchar_t local[MAX_PATH] = {};
    if (::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                           static_cast<wchar_t*>(local)) != S_OK) {
        ADD_FAILURE() << "no local application data folder";
        return work;
    }
    return narrow(static_cast<const wchar_t*>(local)) + "\\" + name;
}

// One shape's folders: <base>/<name>/game with Uires\dlgsplash.bmp and SplashScreens\, and
// <base>/<name>/outside for what a row puts outside the game folder. The whole folder goes
// with it, through the Unix shell: Windows calls would delete what a link points to. (Under the
// Windows plan through Windows calls: no shape there makes a link.)
class CopyFolders {
public:
    CopyFolders(const std::string& name, Where where)
        : base_(baseFolder(where)), ownBase_(where != Where::kWorkFolder),
          root_(base_ + "\\" + name),
          unixRoot_(testPlan() == TestPlan::kWine ? unixPath(root_) : std::string()) {
        removeAll();  // left over from an earlier failed run
        makeFolder(base_);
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
    // Empty under the Windows plan.
    const std::string& unixRoot() const { return unixRoot_; }
    std::string uires() const { return at("game\\Uires"); }
    std::string splash() const { return at("game\\Uires\\dlgsplash.bmp"); }
    std::string pack() const { return at("game\\SplashScreens"); }
    std::string outside() const { return at("outside"); }

private:
    void removeAll() const {
        if (testPlan() == TestPlan::kWindows) {
            removeTree(root_);
            if (ownBase_) ::RemoveDirectoryW(wide(base_).c_str());  // once it is empty
            return;
        }
        const std::string mountPoint = unixRoot_ + "/game/Uires";
        runUnixShell("chattr -R -i -a '" + unixRoot_ + "' 2>/dev/null; if mountpoint -q '" +
                     mountPoint + "'; then umount '" + mountPoint + "'; fi; rm -rf '" +
                     unixRoot_ + "' '" + unixRoot_ + ".img'" +
                     (ownBase_ ? "; rmdir '" + unixPath(base_) + "' 2>/dev/null; true" : ""));
    }

    std::string base_;
    bool ownBase_;  // a folder of the copy tests' own, which goes once it is empty
    std::string root_;
    std::string unixRoot_;
    mutable bool mounted_ = false;  // for the clean-up: what is mounted is unmounted
};

// A Unix process a shape started, holding what the row needs while it lives (a file open, a
// mount namespace of its own); killed when the shape is done.
class UnixHolder {
public:
    // Runs script (a file of the Unix shell's) in the background, under the command before it
    // (unshare ...), and waits until it has written its process id, or "failed", to pidFile.
    UnixHolder(const std::string& before, std::string script, std::string pidFile)
        : script_(std::move(script)), pidFile_(std::move(pidFile)) {
        runUnixShell(before + " sh '" + unixPath(script_) + "' </dev/null >/dev/null 2>&1 &");
        EXPECT_TRUE(waitUntil([&] {
            return readFile(pidFile_).value_or("").find('\n') != std::string::npos;
        })) << "the holder " << script_ << " never started";
        pid_ = withoutLineEnds(readFile(pidFile_).value_or(""));
        if (pid_.empty() || pid_.find_first_not_of("0123456789") != std::string::npos) {
            pid_.clear();
        }
    }
    ~UnixHolder() {
        if (!pid_.empty()) runUnixShell("kill " + pid_);
        ::DeleteFileW(wide(script_).c_str());
        ::DeleteFileW(wide(pidFile_).c_str());
    }
    UnixHolder(const UnixHolder&) = delete;
    UnixHolder& operator=(const UnixHolder&) = delete;

    // Its Unix process id; empty where it could not start.
    const std::string& pid() const { return pid_; }

private:
    std::string script_;
    std::string pidFile_;
    std::string pid_;
};

// Starts a holder: the Unix shell's commands, joined by &&, and while they hold, the holder
// sleeps (its process id written for the test to kill it by).
std::unique_ptr<UnixHolder> startHolder(const CopyFolders& folders, const std::string& before,
                                        const std::string& lines) {
    const std::string script = folders.root() + "-holder.sh";
    const std::string pidFile = folders.root() + "-holder.pid";
    ::DeleteFileW(wide(pidFile).c_str());
    writeFile(script, lines + " && echo $$ >'" + unixPath(pidFile) + "' && exec sleep 600\n" +
                          "echo failed >'" + unixPath(pidFile) + "'\n");
    return std::make_unique<UnixHolder>(before, script, pidFile);
}

// The path of a folder from its volume's root, as its handle names it; empty where the system
// cannot tell (Windows XP has no GetFileInformationByHandleEx).
std::string pathFromTheVolumeRoot(const std::string& folder) {
    const auto information = kernel32Function<decltype(&::GetFileInformationByHandleEx)>(
        "GetFileInformationByHandleEx");
    if (information == nullptr) return {};
    const FileHandle opened(::CreateFileW(wide(folder).c_str(), FILE_READ_ATTRIBUTES,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                          nullptr));
    std::vector<unsigned char> buffer(std::size_t{1} << 16);
    if (!opened ||
        !information(opened.get(), FileNameInfo, buffer.data(), static_cast<DWORD>(buffer.size()))) {
        return {};
    }
    const auto* name = reinterpret_cast<const FILE_NAME_INFO*>(buffer.data());
    const auto* first = static_cast<const wchar_t*>(name->FileName);
    return narrow(std::wstring(first, name->FileNameLength / sizeof(wchar_t)));
}

// A drive letter of this Wine prefix for a folder while it lives (a dosdevices entry), the
// first of m: to y: that no one else holds (ln -T: another test's letter, a link to a folder,
// is a name taken, not a folder to make the link in).
class DriveLetter {
public:
    explicit DriveLetter(std::string folder) : folder_(std::move(folder)) {
        const char* prefix = std::getenv("WINEPREFIX");
        if (prefix == nullptr) return;
        devices_ = std::string(prefix) + "/dosdevices/";
        letter_ = withoutLineEnds(runUnixShell(
            "for l in m n o p q r s t u v w x y; do if ln -sT '" + unixPath(folder_) + "' '" +
            devices_ + "'$l: 2>/dev/null; then echo $l; break; fi; done"));
        // Wine reads its drives again once a second: until then the folder is not its drive's
        // root.
        named_ = !letter_.empty() &&
                 waitUntil([&] { return pathFromTheVolumeRoot(folder_) == "\\"; });
    }
    // Gone once Wine has read its drives again: it knows a drive's root by its inode, which a
    // folder made next may take over.
    ~DriveLetter() {
        if (letter_.empty()) return;
        runUnixShell("rm -f '" + devices_ + letter_ + ":'");
        EXPECT_TRUE(waitUntil([&] { return pathFromTheVolumeRoot(folder_) != "\\"; }))
            << "Wine still has " << letter_ << ":";
    }
    DriveLetter(const DriveLetter&) = delete;
    DriveLetter& operator=(const DriveLetter&) = delete;

    // The drive's root ("m:\\"), where Wine names the folder so; empty where it does not.
    std::string root() const {
        if (!named_) return {};
        const std::string root = letter_ + ":\\";
        return isDirectory(root) ? root : std::string();
    }

private:
    std::string folder_;
    std::string devices_;
    std::string letter_;
    bool named_ = false;
};

// A Wine prefix of its own whose Wine server runs under a umask of 0277, for a copy run in it,
// while it lives: the registry copied, drive C: shared with this run's prefix. Under Wine a new
// file's mode comes from the Wine server's umask, one for a whole session.
class StrictUmaskPrefix {
public:
    explicit StrictUmaskPrefix(const std::string& at) : unix_(unixPath(at)) {
        const char* prefix = std::getenv("WINEPREFIX");
        if (prefix == nullptr) return;
        const std::string from = prefix;
        ready_ = withoutLineEnds(runUnixShell(
                     "rm -rf '" + unix_ + "' && mkdir -p '" + unix_ + "/dosdevices' && cp '" +
                     from + "/.update-timestamp' '" + from + "/system.reg' '" + from +
                     "/user.reg' '" + from + "/userdef.reg' '" + unix_ + "/' && ln -s '" + from +
                     "/drive_c' '" + unix_ + "/drive_c' && ln -s ../drive_c '" + unix_ +
                     "/dosdevices/c:' && ln -s / '" + unix_ + "/dosdevices/z:' && echo ready")) ==
                 "ready";
    }
    // The server ends a few seconds after its last program; its prefix goes with it.
    ~StrictUmaskPrefix() {
        runUnixShell("WINEPREFIX='" + unix_ + "' wineserver -w; rm -rf '" + unix_ + "'");
    }
    StrictUmaskPrefix(const StrictUmaskPrefix&) = delete;
    StrictUmaskPrefix& operator=(const StrictUmaskPrefix&) = delete;

    bool ready() const { return ready_; }
    // What starts a Wine program in it, before the loader.
    std::string before() const { return "umask 0277 && WINEPREFIX='" + unix_ + "'"; }

private:
    std::string unix_;
    bool ready_ = false;
};

// What a shape puts in place for the copy, and what it expects of it.
struct Arranged {
    std::string source;       // the bitmap handed to the copy; empty: SplashScreens\only.bmp
    std::string newContent;   // what a copy writes; empty: the source's own bitmap
    std::string notRunHere;   // why this shape cannot be set up here; empty: it can
    int runs = 1;             // copies one after the other, each over the old splash
    // What a shape expects where Wine allows no more than that, in place of the row's (the
    // shape's description says why).
    std::optional<SplashAfter> after;
    // The copy writes the bitmap into the splash itself (a new file could not have exactly what
    // the splash has): under Wine, where no Unix link shows, the splash is left as it is instead.
    bool intoTheSplash = false;
    // The test faults the copy runs with (beside the calls of Windows XP, which the run sets).
    Win32TestFaults faults;
    // Where the copy runs in a Wine process of its own, started from the Unix shell: what the
    // shell's line has before the Wine loader (a file-size limit, another Wine server).
    std::optional<std::string> inAChildAfter;
    // Names in Uires the copy removes (a killed run's leftover).
    std::vector<std::string> goneAfter;
    // What a shape holds while the copy runs: Unix holders, a drive letter, a Wine prefix.
    std::vector<std::unique_ptr<UnixHolder>> unixHolders;
    std::unique_ptr<DriveLetter> driveLetter;
    std::unique_ptr<StrictUmaskPrefix> strictUmask;
    // A line of the Unix shell that clears away what the shape put outside its folders.
    std::string cleanUp;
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
    Where where = Where::kWorkFolder;
};

// One arrangement, then the other where the first could be set up.
Arrange both(Arrange first, Arrange then) {
    return [first = std::move(first), then = std::move(then)](const CopyFolders& folders,
                                                              Arranged& arranged) {
        first(folders, arranged);
        if (arranged.notRunHere.empty()) then(folders, arranged);
    };
}

// Under the Windows plan, a shape whose set-up needs the Unix tool named is not run, saying
// which: true then, and the shape's arrangement goes no further.
bool lacksUnixTool(Arranged& arranged, std::string_view tool) {
    arranged.notRunHere = withoutUnixTools(tool);
    return !arranged.notRunHere.empty();
}

void asLaidOut(const CopyFolders& /*folders*/, Arranged& /*arranged*/) {}

void heldSplash(const CopyFolders& folders, Arranged& arranged) {
    arranged.holder = holdForReading(folders.splash());
}

void uiresTakingNoNewFile(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "chmod, chattr +i")) return;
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
    bool sparseOldSplash = false;  // the old splash nearly all holes, its first MiB written
};

// Uires on a small disk (CopyFolders::mountSmallDiskOnUires) as the row has it; the pack
// stays on the disk of the work folder.
Arrange onASmallDisk(SmallDisk disk) {
    return [disk](const CopyFolders& folders, Arranged& arranged) {
        if (lacksUnixTool(arranged, "mount, for a small disk of its own")) return;
        if (!folders.mountSmallDiskOnUires()) {
            arranged.notRunHere = "mounting a small disk needs root and a loop device";
            return;
        }
        if (disk.sparseOldSplash) {
            writeFile(folders.splash(), bitmapContent("old.bmp", kMiB));
            runUnixShell("truncate -s " + std::to_string(disk.oldSplash) + " '" +
                         unixPath(folders.splash()) + "'");
        } else {
            writeFile(folders.splash(), disk.oldSplash == 0
                                            ? originalSplash()
                                            : bitmapContent("old.bmp", disk.oldSplash));
        }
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

void linkAtTheSplash(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "ln -s")) return;
    const std::string kept = folders.outside() + "\\kept.bmp";
    writeFile(kept, originalSplash());
    runUnixShell("ln -sf '" + unixPath(kept) + "' '" + unixPath(folders.splash()) + "'");
}

void fifoAtTheSplash(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "mkfifo")) return;
    runUnixShell("rm '" + unixPath(folders.splash()) + "' && mkfifo '" +
                 unixPath(folders.splash()) + "'");
}

void secondNameOfTheSplash(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "ln")) return;
    runUnixShell("ln '" + unixPath(folders.splash()) + "' '" +
                 unixPath(folders.uires() + "\\original.bmp") + "'");
}

// A splash whose mode a new file in Uires does not get: its DACL differs from the new file's.
Arrange splashMode(const char* mode) {
    return [mode](const CopyFolders& folders, Arranged& arranged) {
        if (lacksUnixTool(arranged, "chmod")) return;
        runUnixShell("chmod " + std::string(mode) + " '" + unixPath(folders.splash()) + "'");
        arranged.intoTheSplash = true;
    };
}

// Only where a new file in Uires gets a mode that lets others read it (the umask of the Wine
// server): a splash whose group bits alone differ from a new file's looks the same under Wine.
void newFilesThatOthersMayRead(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "stat")) return;
    const std::string probe = folders.uires() + "\\probe.bmp";
    writeFile(probe, "a new file");
    const std::string mode = withoutLineEnds(runUnixShell("stat -c %a '" + unixPath(probe) + "'"));
    ::DeleteFileW(wide(probe).c_str());
    if (mode.empty() || ((mode.back() - '0') & 4) == 0) {
        arranged.notRunHere = "new files here are mode " + mode + ", which others may not read";
    }
}

void splashOfAnotherOwner(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "chown")) return;
    if (!runsAsRoot()) {
        arranged.notRunHere = kNeedsRoot;
        return;
    }
    runUnixShell("chown " + std::string(kNobody) + " '" + unixPath(folders.splash()) + "'");
    arranged.intoTheSplash = true;
}

// The bitmap SplashScreens\made.bmp, made by a Unix command ("{}" standing for its path).
Arrange bitmapMadeBy(const char* command) {
    return [command](const CopyFolders& folders, Arranged& arranged) {
        std::string line = command;
        if (lacksUnixTool(arranged, line.substr(0, line.find(" {}")))) return;
        arranged.source = folders.pack() + "\\made.bmp";
        line.replace(line.find("{}"), 2, "'" + unixPath(arranged.source) + "'");
        runUnixShell(line);
    };
}

// The bitmap a link (made by ln -s with the target given) to a file of the name and content of
// bitmapName at place, a folder of the row's.
Arrange bitmapLinkedTo(const char* place, const char* bitmapName, const char* target,
                       bool read) {
    return [=](const CopyFolders& folders, Arranged& arranged) {
        if (lacksUnixTool(arranged, "ln -s")) return;
        const std::string folder = folders.at(place);
        makeFolder(folder);
        writeFile(folder + "\\" + bitmapName, bitmapContent(bitmapName));
        arranged.source = folders.pack() + "\\link.bmp";
        if (read) arranged.newContent = bitmapContent(bitmapName);
        runUnixShell("ln -s " + std::string(target) + " '" + unixPath(arranged.source) + "'");
    };
}

void packThatIsALink(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "ln -s")) return;
    const std::string elsewhere = folders.outside() + "\\pack";
    makeFolder(elsewhere);
    writeFile(elsewhere + "\\only.bmp", bitmapContent("elsewhere.bmp"));
    arranged.newContent = bitmapContent("elsewhere.bmp");
    runUnixShell("rm -r '" + unixPath(folders.pack()) + "' && ln -s '" + unixPath(elsewhere) +
                 "' '" + unixPath(folders.pack()) + "'");
}

void secondNameOfOwnBitmap(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "ln")) return;
    arranged.source = folders.pack() + "\\second.bmp";
    arranged.newContent = bitmapContent("only.bmp");
    runUnixShell("ln '" + unixPath(folders.pack() + "\\only.bmp") + "' '" +
                 unixPath(arranged.source) + "'");
}

void linkToAPrivateFolder(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "ln -s, chmod")) return;
    const std::string folder = folders.outside() + "\\private";
    makeFolder(folder);
    writeFile(folder + "\\photo.bmp", bitmapContent("photo.bmp"));
    arranged.source = folders.pack() + "\\photo.bmp";
    runUnixShell("chmod 700 '" + unixPath(folder) + "' && chmod 644 '" +
                 unixPath(folder + "\\photo.bmp") + "' && ln -s '" +
                 unixPath(folder + "\\photo.bmp") + "' '" + unixPath(arranged.source) + "'");
}

void secondNameOfAnotherOwner(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "ln, chown")) return;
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
    if (lacksUnixTool(arranged, "ln -s, chmod, chown")) return;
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

// A shape that Wine cannot show, set up by a Unix tool that the Windows plan lacks as well.
void notRunUnderWine(Arranged& arranged, std::string_view tool, const char* why) {
    if (!lacksUnixTool(arranged, tool)) arranged.notRunHere = why;
}

// A private file outside the game folder (mode 0600 in a folder of mode 0700), and another
// account's where this run is root; its Unix path.
std::string privateFile(const CopyFolders& folders, const char* name) {
    const std::string folder = folders.outside() + "\\private";
    makeFolder(folder);
    const std::string file = folder + "\\" + name;
    writeFile(file, bitmapContent(name));
    runUnixShell("chmod 600 '" + unixPath(file) + "' && chmod 700 '" + unixPath(folder) + "'" +
                 (runsAsRoot() ? " && chown " + std::string(kNobody) + " '" + unixPath(file) + "'"
                               : std::string()));
    return unixPath(file);
}

// The bitmap SplashScreens\a.bmp, a link to target (a Unix path).
void bitmapLinkTo(const CopyFolders& folders, Arranged& arranged, const std::string& target) {
    arranged.source = folders.pack() + "\\a.bmp";
    runUnixShell("ln -s '" + target + "' '" + unixPath(arranged.source) + "'");
}

// The bitmap a link through /proc/<pid>/root into the mount namespace of a holder of its own,
// where the pack's folder sub has a private folder bound over it: the link names a path inside
// the pack, and leads to a private file. decoy: this namespace's sub holds a file of that name.
Arrange linkIntoAnotherNamespace(bool decoy) {
    return [decoy](const CopyFolders& folders, Arranged& arranged) {
        if (lacksUnixTool(arranged, "unshare, mount --bind")) return;
        if (!runsAsRoot()) {
            arranged.notRunHere = "a mount namespace of its own takes root here";
            return;
        }
        const std::string shadow = privateFile(folders, "shadow");
        const std::string sub = folders.pack() + "\\sub";
        makeFolder(sub);
        if (decoy) writeFile(sub + "\\shadow", bitmapContent("decoy.bmp"));
        const std::string private_ = shadow.substr(0, shadow.rfind('/'));
        arranged.unixHolders.push_back(
            startHolder(folders, "unshare -m --propagation private",
                        "mount --bind '" + private_ + "' '" + unixPath(sub) + "'"));
        const std::string& pid = arranged.unixHolders.back()->pid();
        const std::string through = "/proc/" + pid + "/root" + unixPath(sub) + "/shadow";
        if (pid.empty() ||
            runUnixShell("head -c 8 '" + through + "'") != bitmapContent("shadow").substr(0, 8)) {
            arranged.notRunHere = "no mount namespace of its own could be made here";
            return;
        }
        bitmapLinkTo(folders, arranged, through);
    };
}

// The bitmap a link to /proc/<pid>/fd/3 of a holder of its own that opened a file by a name in
// the pack and removed the name since: the file's only name left lies outside. decoy: the pack
// holds a file by the name /proc gives the held one ("sub/f (deleted)").
Arrange linkToARemovedName(bool decoy) {
    return [decoy](const CopyFolders& folders, Arranged& arranged) {
        if (lacksUnixTool(arranged, "ln, and /proc for a removed name")) return;
        const std::string kept = privateFile(folders, "kept.bmp");
        const std::string sub = folders.pack() + "\\sub";
        makeFolder(sub);
        const std::string named = unixPath(sub) + "/f";
        runUnixShell("ln '" + kept + "' '" + named + "'");
        arranged.unixHolders.push_back(
            startHolder(folders, "", "exec 3<'" + named + "' && rm '" + named + "'"));
        if (decoy) writeFile(sub + "\\f (deleted)", bitmapContent("decoy.bmp"));
        const std::string& pid = arranged.unixHolders.back()->pid();
        const std::string through = "/proc/" + pid + "/fd/3";
        if (pid.empty() || withoutLineEnds(runUnixShell("readlink '" + through + "'")) !=
                               named + " (deleted)") {
            arranged.notRunHere = "no file held by a removed name here";
            return;
        }
        bitmapLinkTo(folders, arranged, through);
    };
}

// The splash folder a link to a folder whose own path passes the system's path limit
// (MAX_PATH, 260 characters), the bitmap in it.
void packDeeperThanThePathLimit(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "ln -s, mkdir -p")) return;
    std::string deep = folders.outside() + "\\deep";
    while (deep.size() <= std::size_t{2} * MAX_PATH) deep += "\\a-folder-name-of-thirty-letters";
    runUnixShell("mkdir -p '" + unixPath(deep) + "'");
    const std::string staged = folders.outside() + "\\deep.bmp";
    writeFile(staged, bitmapContent("deep.bmp"));
    runUnixShell("mv '" + unixPath(staged) + "' '" + unixPath(deep) + "/deep.bmp' && rm -r '" +
                 unixPath(folders.pack()) + "' && ln -s '" + unixPath(deep) + "' '" +
                 unixPath(folders.pack()) + "'");
    arranged.source = folders.pack() + "\\deep.bmp";
    arranged.newContent = bitmapContent("deep.bmp");
}

// The splash folder a link to a folder that is a drive's root (under Wine a drive letter's
// folder, a dosdevices entry): then the path of every file on that drive starts at the root,
// "\". The bitmap there a plain one, or a link to a private file on another drive (Z:), where
// a link in the drive's folder leads from the same path on this drive to the same file: then
// only the drive tells the two apart.
Arrange packAtADriveRoot(bool linkToAnotherDrive) {
    return [linkToAnotherDrive](const CopyFolders& folders, Arranged& arranged) {
        if (lacksUnixTool(arranged, "ln -s, and a drive letter in Wine's dosdevices")) return;
        const std::string root = folders.at("drive");
        makeFolder(root);
        arranged.driveLetter = std::make_unique<DriveLetter>(root);
        if (arranged.driveLetter->root().empty()) {
            arranged.notRunHere = "no drive letter could be given to a folder here";
            return;
        }
        runUnixShell("rm -r '" + unixPath(folders.pack()) + "' && ln -s '" + unixPath(root) +
                     "' '" + unixPath(folders.pack()) + "'");
        if (linkToAnotherDrive) {
            const std::string photo = privateFile(folders, "photo.bmp");
            const std::string top = photo.substr(0, photo.find('/', 1));  // "/work"
            runUnixShell("ln -s '" + top + "' '" + unixPath(root) + top + "'");
            bitmapLinkTo(folders, arranged, photo);
        } else {
            writeFile(root + "\\only.bmp", bitmapContent("at the root.bmp"));
            arranged.newContent = bitmapContent("at the root.bmp");
        }
    };
}

// The splash a link to its VirtualStore form: the user's local application data folder's
// VirtualStore, then Uires's path without its drive, holding a file of the splash's content,
// as Windows would send a virtualized process's write of the splash there.
void linkIntoTheVirtualStore(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "ln -s")) return;
    wchar_t local[MAX_PATH] = {};
    const std::string uires = pathFromTheVolumeRoot(folders.uires());
    const std::string store =
        ::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT,
                           static_cast<wchar_t*>(local)) == S_OK
            ? unixPathOfDriveC(narrow(static_cast<const wchar_t*>(local)))
            : std::string();
    if (uires.empty() || store.empty()) {
        arranged.notRunHere = "no local application data folder on drive C: here";
        return;
    }
    std::string copy = store + "/VirtualStore" + uires;
    std::replace(copy.begin(), copy.end(), '\\', '/');
    runUnixShell("mkdir -p '" + copy + "' && cp '" + unixPath(folders.splash()) + "' '" + copy +
                 "/dlgsplash.bmp' && ln -sf '" + copy + "/dlgsplash.bmp' '" +
                 unixPath(folders.splash()) + "'");
    // The row's own folder in the store goes with the shape, and the folders above it as they
    // empty, the VirtualStore folder too, up to the local application data folder. (These paths
    // hold no blank.)
    const std::string row = copy.substr(0, copy.size() - std::string("/game/Uires").size());
    arranged.cleanUp = "rm -rf '" + row + "'; d=$(dirname " + row + "); while [ $d != " + store +
                       " ] && rmdir $d 2>/dev/null; do d=$(dirname $d); done";
}

// The copy runs in a Wine process of its own under a file-size limit (ulimit -f).
Arrange underAFileSizeLimit(std::uint64_t bytes) {
    return [bytes](const CopyFolders& /*folders*/, Arranged& arranged) {
        if (lacksUnixTool(arranged, "prlimit")) return;
        arranged.inAChildAfter = "prlimit --fsize=" + std::to_string(bytes);
    };
}

// The copy runs in a Wine process of its own whose Wine server has a umask of 0277.
void underAStrictUmask(const CopyFolders& folders, Arranged& arranged) {
    if (lacksUnixTool(arranged, "umask, for a Wine server of its own")) return;
    arranged.strictUmask = std::make_unique<StrictUmaskPrefix>(folders.root() + "-prefix");
    if (!arranged.strictUmask->ready()) {
        arranged.notRunHere = "no Wine prefix of its own could be made here";
        return;
    }
    arranged.inAChildAfter = arranged.strictUmask->before();
    arranged.after = SplashAfter::kOldContent;
}

// The pending names are foreseen (Win32TestFaults::pendingNameBits), and something planted at
// the one name: a link to a file outside, or another account's file (as root).
constexpr std::uint64_t kForeseenBits = 0x5eed5eed5eed5eedULL;
Arrange plantedAtTheForeseenName(bool anotherAccount) {
    return [anotherAccount](const CopyFolders& folders, Arranged& arranged) {
        if (lacksUnixTool(arranged, anotherAccount ? "chown" : "ln -s")) return;
        arranged.faults.pendingNameBits = kForeseenBits;
        const std::string planted =
            unixPath(folders.uires()) + "/" + pendingNameFor("dlgsplash.bmp", kForeseenBits);
        if (anotherAccount) {
            if (!runsAsRoot()) {
                arranged.notRunHere = kNeedsRoot;
                return;
            }
            runUnixShell("printf 'theirs' >'" + planted + "' && chown " + std::string(kNobody) +
                         " '" + planted + "'");
        } else {
            const std::string notes = folders.outside() + "\\notes.txt";
            writeFile(notes, "kept: notes");
            runUnixShell("ln -s '" + unixPath(notes) + "' '" + planted + "'");
        }
    };
}

// A killed run's leftover at a pending name: a file of this account's that no run holds, which
// the next run removes. (Only a kill between the unmarking of its deletion and the rename
// leaves one: until then it goes with its handle.)
void leftoverOfAKilledRun(const CopyFolders& folders, Arranged& arranged) {
    const std::string name = pendingNameFor("dlgsplash.bmp", 0xdeadULL);
    writeFile(folders.uires() + "\\" + name, "a killed run's leftover");
    arranged.goneAfter.push_back(name);
}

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
        // A POSIX access list (setfacl -m) no Windows program under Wine sees
        // (docs/windows-rules.md, "POSIX access lists").
        return {{"a DACL of its own: a private splash, mode 0600", splashMode("600")}};
    case S::kNewSplashUnderAStrictUmask:
        // Under Wine a new file's mode is the Wine server's umask's (0400 here), which clearing
        // its read-only attribute cannot widen, and Wine deletes no read-only file: the copy
        // lets its new file go at once and makes no splash, and nothing is left in Uires.
        return {{"a Wine server of its own under umask 0277: no splash is made, nothing is left",
                 underAStrictUmask}};
    case S::kUserAttributesOnTheSplash:
        return {{"setfattr -n user.*", [](const CopyFolders& /*folders*/, Arranged& arranged) {
                     notRunUnderWine(arranged, "setfattr",
                                     "a Windows program sees no user.* extended attribute (Wine "
                                     "keeps its DOS attributes in one and shows no other): under "
                                     "Wine the replace drops them (docs/windows-rules.md)");
                 }}};
    case S::kLinkIntoTheVirtualStore:
        // Wine virtualizes nothing, so the VirtualStore form is never taken: not for a game
        // folder on another drive than the store, nor for one on the store's own drive.
        return {{"the game folder on another drive than the user's profile (Z:)",
                 linkIntoTheVirtualStore},
                {"the game folder on the drive of the user's profile (C:)", linkIntoTheVirtualStore,
                 Where::kProfileDrive}};
    case S::kAccessSetsTakeNoEffect:
        return {{"the calls that give the new file access do nothing",
                 [](const CopyFolders& /*folders*/, Arranged& arranged) {
                     // Nor on Windows: the reason is the backend's own.
                     arranged.notRunHere =
                         "the Windows backend sets no access on its new file (what it set "
                         "would come out wider under Wine), so no such call can say it worked "
                         "and do nothing: comparing what it has is the one check, held by "
                         "AccessListOnTheSplash and NewFileOfAnotherOwner";
                 }}};
    case S::kNewFileOfAnotherOwner:
        return {{"the new file's owner reads as another SID, its DACL the splash's",
                 [](const CopyFolders& /*folders*/, Arranged& arranged) {
                     arranged.faults.newFileOfAnotherOwner = true;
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
                {"a second name of a file this account owns", secondNameOfOwnBitmap},
                {"the splash folder a link to a drive letter's folder, a plain bitmap at its root",
                 packAtADriveRoot(false)}};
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
    case S::kLinkIntoAnotherNamespace:
        // The Wine server names a file opened through /proc/<pid>/root by its path in its own
        // namespace: the pack's folder, where the file is not.
        return {{"no file of that name in this namespace", linkIntoAnotherNamespace(false)},
                {"a decoy of that name in this namespace", linkIntoAnotherNamespace(true)}};
    case S::kLinkToARemovedName:
        return {{"no file by the name /proc gives", linkToARemovedName(false)},
                {"a decoy by the name /proc gives, \"sub/f (deleted)\"", linkToARemovedName(true)}};
    case S::kDeepInsideThePack:
        // A folder past Linux's own limit, 4096 bytes, no Windows program under Wine opens
        // (docs/windows-rules.md, "Paths longer than Linux's").
        return {{"the splash folder a link to a folder whose path passes 260 characters",
                 packDeeperThanThePathLimit}};
    case S::kPackAtADriveRoot:
        return {{"a bitmap there a link to a private file on another drive",
                 packAtADriveRoot(true)}};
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
                     notRunUnderWine(arranged, "chattr +a",
                                     "Wine cannot show chattr flags: in an append-only Uires the "
                                     "pending file is made, and then neither renamed nor "
                                     "removed, which a Windows program under Wine cannot tell "
                                     "before it makes one (docs/windows-rules.md)");
                 }}};
    case S::kDefaultAccessListOnUires:
        // What Wine shows of a folder's default access: the mode its new files get.
        // A default access list (setfacl -d) no Windows program under Wine sees
        // (docs/windows-rules.md, "POSIX access lists").
        return {{"new files that others may read, a splash of mode 0640",
                 both(newFilesThatOthersMayRead, splashMode("640"))}};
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
                 plantedAtEveryPendingName},
                {"a killed run's leftover of this account's, which the copy removes",
                 leftoverOfAKilledRun}};
    case S::kKilledMidCopy:
        return {{"killed once half of the bitmap is written", largeBitmap}};
    case S::kFileSizeLimit:
        // Under Wine the limit is nothing a Windows program can read, and a write past it ends
        // the process (SIGXFSZ): the full size is set first, before a byte is written, and the
        // pending file goes with the process.
        return {{"through the pending file, a limit of 1 MiB below a bitmap of 4 MiB",
                 both(largeBitmap, underAFileSizeLimit(kMiB))},
                {"into the splash, Uires taking no new file",
                 both(both(largeBitmap, uiresTakingNoNewFile), underAFileSizeLimit(kMiB))}};
    case S::kUnlistableAppendOnlyUires:
        return {{"chattr +a, mode 0300", [](const CopyFolders& /*folders*/, Arranged& arranged) {
                     notRunUnderWine(arranged, "chattr +a",
                                     "Wine cannot show chattr flags: in an append-only Uires the "
                                     "pending file is made, and then neither renamed nor "
                                     "removed, which a Windows program under Wine cannot tell "
                                     "before it makes one (docs/windows-rules.md)");
                 }}};
    case S::kSparseOldSplash:
        // 12 MiB nearly all holes, 1 MiB of it written: writing 6 MiB into it takes 5 MiB of new
        // room, more than the 4 MiB free, though less than its size and the free room together.
        return {{"into the splash, Uires taking no new file",
                 both(onASmallDisk({.oldSplash = 12 * kMiB, .bitmap = 6 * kMiB, .sparse = false,
                                    .free = 4 * kMiB, .sparseOldSplash = true}),
                      uiresTakingNoNewFile)}};
    case S::kPlantedAtTheForeseenName:
        return {{"a link to a file outside", plantedAtTheForeseenName(false)},
                {"another account's file", plantedAtTheForeseenName(true)}};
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
// link, where it points, and its access list; and which file it is. Under the Windows plan what
// Windows shows: its kind, owner, group and DACL, its name; its volume and file index.
struct EntryState {
    std::string entry;
    std::string file;  // the inode; the volume's serial number and the file index
};

// The owner, group and DACL of a file or folder, as SDDL text.
std::string securityOf(const std::string& path) {
    constexpr SECURITY_INFORMATION kParts =
        OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    PSECURITY_DESCRIPTOR got = nullptr;
    std::wstring name = wide(path);
    if (::GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, kParts, nullptr, nullptr, nullptr,
                                nullptr, &got) != ERROR_SUCCESS) {
        return "(no security descriptor)";
    }
    const LocalMemory descriptor(got);
    LPWSTR text = nullptr;
    if (!::ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor.get(), SDDL_REVISION_1,
                                                                kParts, &text, nullptr)) {
        return "(no SDDL)";
    }
    const LocalMemory held(text);
    return narrow(text);
}

// A Windows path's entry as Windows shows it, in the form stateOf gives: "<kind> <security>
// '<path>'", and the file it is.
EntryState windowsStateOf(const std::string& path) {
    const DWORD attributes = attributesOf(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return {"(no entry)", {}};
    const char* kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? "reparse point"
                       : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "directory"
                                                                      : "regular file";
    const FileHandle opened(::CreateFileW(
        wide(path).c_str(), FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION information{};
    if (!opened || !::GetFileInformationByHandle(opened.get(), &information)) {
        return {std::string(kind) + " (no file information) '" + path + "'", {}};
    }
    const std::uint64_t index =
        (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
    return {std::string(kind) + ", names " + std::to_string(information.nNumberOfLinks) + ", " +
                securityOf(path) + " '" + path + "'",
            std::to_string(information.dwVolumeSerialNumber) + ":" + std::to_string(index)};
}

EntryState stateOf(const std::string& path) {
    if (testPlan() == TestPlan::kWindows) return windowsStateOf(path);
    const std::string unix = unixPath(path);
    const std::string printed = runUnixShell("stat -c '%F %a %u %g %N' '" + unix +
                                             "' && getfacl -cP '" + unix +
                                             "' 2>/dev/null; echo; stat -c %i '" + unix + "'");
    const std::size_t split = printed.rfind("\n\n");
    if (split == std::string::npos) return {printed, {}};
    return {printed.substr(0, split), withoutLineEnds(printed.substr(split + 2))};
}

// A hash of bytes (64-bit FNV-1a), to tell a file's content in a line.
std::uint64_t hashOf(const std::string& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : bytes) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return hash;
}

// Every entry below folder but those left out, as Windows shows it, a line each: its path from
// the row's root, attributes, entry (windowsStateOf), and a file's size and content's hash.
void describeTree(const std::string& folder, const std::string& relative,
                  const std::vector<std::string>& leftOut, std::string& lines) {
    for (const std::string& name : entriesOf(folder)) {
        std::string path = folder;
        path += '\\';
        path += name;
        std::string shown = relative;
        shown += '\\';
        shown += name;
        if (std::find(leftOut.begin(), leftOut.end(), shown) != leftOut.end()) continue;
        const EntryState state = windowsStateOf(path);
        lines += shown + " " + std::to_string(attributesOf(path)) + " " +
                 state.entry.substr(0, state.entry.find(" '")) + " " + state.file;
        if (isDirectory(path)) {
            lines += "\n";
            describeTree(path, shown, leftOut, lines);
            continue;
        }
        const std::string bytes = readFile(path).value_or("(unreadable)");
        lines += " " + std::to_string(bytes.size()) + " " + std::to_string(hashOf(bytes)) + "\n";
    }
}

// Everything in the row's folder but the splash and what the copy removes (names in Uires), as
// the Unix tools see it: every entry's kind, mode, owner, group, file, and where a link points,
// every file's size and content; and what a shape keeps outside it. Under the Windows plan as
// Windows shows it: every entry's attributes, owner, group, DACL and file, every file's size and
// content.
std::string everythingButTheSplash(const CopyFolders& folders, const Arranged& arranged) {
    if (testPlan() == TestPlan::kWindows) {
        std::vector<std::string> leftOut = {".\\game\\Uires\\dlgsplash.bmp"};
        for (const std::string& name : arranged.goneAfter) {
            leftOut.push_back(".\\game\\Uires\\" + name);
        }
        std::string lines;
        describeTree(folders.root(), ".", leftOut, lines);
        return lines;
    }
    const std::string& root = folders.unixRoot();
    const std::string& outsideTheRoot = arranged.outsideTheRoot;
    std::string but = "! -path ./game/Uires/dlgsplash.bmp";
    for (const std::string& name : arranged.goneAfter) but += " ! -path './game/Uires/" + name + "'";
    std::string script = "cd '" + root + "' && find . " + but +
                         " -printf '%p %y %m %U %G %i %l\\n' | sort && find . -type f " + but +
                         " -exec md5sum {} + | sort";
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
bool isPendingName(const std::string& name) { return isPendingNameFor(name, "dlgsplash.bmp"); }

// This test program's own path.
std::wstring thisProgram() {
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    return self;
}

// Runs one copy in a process of its own (this program, started again) and kills it once half
// of the pending file is written; the pending file must be there then.
::testing::AssertionResult killMidCopy(const std::string& source, const std::string& splash,
                                       const std::string& uires, bool asOnWindowsXp) {
    const std::wstring self = thisProgram();
    std::wstring line = L"\"" + self + L"\" --copy \"" + wide(source) + L"\" \"" +
                        wide(splash) + L"\" --pausing-mid-write" +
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

// Runs one copy in a Wine process of its own (this program, started again by the Wine loader
// from the Unix shell, after the shell's own words before it); its exit status as the shell
// tells it: 0 copied, 1 not, 153 ended by SIGXFSZ.
int copyInAChild(const std::string& before, const std::string& source, const std::string& splash,
                 bool asOnWindowsXp) {
    const char* loader = std::getenv("WINELOADER");
    const std::string printed = runUnixShell(
        before + " '" + std::string(loader == nullptr ? "/usr/lib/wine/wine64" : loader) +
        "' '" + unixPath(narrow(thisProgram())) + "' --copy '" + source + "' '" + splash + "'" +
        (asOnWindowsXp ? " --as-on-windows-xp" : "") + "; echo status $?");
    const std::size_t at = printed.rfind("status ");
    return at == std::string::npos ? -1 : std::atoi(printed.c_str() + at + 7);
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

// Whether a row starts with no splash at all.
bool withoutASplash(CopySituation situation) {
    return situation == CopySituation::kNoOldSplash ||
           situation == CopySituation::kNewSplashUnderAStrictUmask;
}

// One copy of a row over the folders as arranged, and the checks of its outcome.
void copyAndCheck(const CopyCase& row, bool asOnWindowsXp, const CopyFolders& folders,
                  const Arranged& arranged) {
    // Under Wine the splash is never written into: no Unix link at its name shows to a Windows
    // program, and one put in for every open would have the bitmap written through it.
    const bool leftUnderWine =
        programSeesWine() && (arranged.intoTheSplash || row.file == SplashFile::kSameFile);
    const SplashAfter expected =
        leftUnderWine ? SplashAfter::kOldContent : arranged.after.value_or(row.after);
    const bool expectNew = expected == SplashAfter::kNewContent;
    const SplashFile file = arranged.after || leftUnderWine ? SplashFile::kEither : row.file;
    const std::string source =
        arranged.source.empty() ? folders.pack() + "\\only.bmp" : arranged.source;
    // Read only where a copy is expected: a FIFO or a device would not end.
    std::string newContent = arranged.newContent;
    if (expectNew && newContent.empty()) newContent = readFile(source).value_or("(no source)");
    const EntryState before = stateOf(folders.splash());
    const std::optional<std::string> contentBefore =
        readable(before) ? readFile(folders.splash()) : std::nullopt;
    const DWORD attributesBefore = attributesOf(folders.splash());
    const std::string othersBefore = everythingButTheSplash(folders, arranged);

    if (row.situation == CopySituation::kKilledMidCopy) {
        ASSERT_TRUE(killMidCopy(source, folders.splash(), folders.uires(), asOnWindowsXp));
        // A killed run's pending file goes when the system closes the run's handles: the wait
        // is for that, not a moment's state taken for the end.
        EXPECT_TRUE(waitUntil([&] {
            return entriesOf(folders.uires()) == std::vector<std::string>{"dlgsplash.bmp"};
        })) << "Uires holds " << ::testing::PrintToString(entriesOf(folders.uires()));
    } else if (arranged.inAChildAfter) {
        const int status =
            copyInAChild(*arranged.inAChildAfter, source, folders.splash(), asOnWindowsXp);
        EXPECT_EQ(status == 0, expectNew) << "the copy's exit status: " << status;
        // A process that died leaves its pending file to go when the system closes its handles.
        EXPECT_TRUE(waitUntil([&] {
            const std::vector<std::string> entries = entriesOf(folders.uires());
            return std::none_of(entries.begin(), entries.end(), isPendingName);
        })) << "Uires holds " << ::testing::PrintToString(entriesOf(folders.uires()));
    } else {
        Win32TestFaults faults = arranged.faults;
        faults.fileInformationByHandleMissing = asOnWindowsXp;
        Win32Os os(SW_SHOWNORMAL, faults);
        EXPECT_EQ(os.copyFile(source, folders.splash()), expectNew);
    }

    const EntryState after = stateOf(folders.splash());
    if (expectNew) {
        EXPECT_EQ(readFile(folders.splash()), newContent) << contentOf(folders.splash());
        EXPECT_EQ(attributesOf(folders.splash()) & kRefusedAttributes, 0U);
    } else {
        if (contentBefore) {
            EXPECT_EQ(readFile(folders.splash()), contentBefore) << contentOf(folders.splash());
        }
        EXPECT_EQ(attributesOf(folders.splash()), attributesBefore);
    }
    if (!withoutASplash(row.situation) || !expectNew) {
        // The same owner, group, mode, access list, names and kind: only the content may have
        // changed (or, where there was no splash and none is made, still none).
        EXPECT_EQ(after.entry, before.entry);
    } else {
        // What a new file in Uires gets.
        const std::string probe = folders.uires() + "\\probe.bmp";
        writeFile(probe, "a new file");
        const EntryState fresh = stateOf(probe);
        ::DeleteFileW(wide(probe).c_str());
        const auto withoutName = [](const std::string& entry) {
            return entry.substr(0, entry.find(" '"));
        };
        EXPECT_EQ(withoutName(after.entry), withoutName(fresh.entry));
    }
    if (file == SplashFile::kSameFile) {
        EXPECT_EQ(after.file, before.file) << "written into: the same file as before";
    }
    if (file == SplashFile::kNewFile) {
        EXPECT_NE(after.file, before.file) << "renamed into place: a new file";
    }
    // Nothing else changed, inside the game folder and out: in Uires nothing but the splash is
    // left, nothing planted was written, moved or removed, but what the copy removes.
    EXPECT_EQ(everythingButTheSplash(folders, arranged), othersBefore);
    for (const std::string& name : arranged.goneAfter) {
        EXPECT_FALSE(exists(folders.uires() + "\\" + name)) << name << " was not removed";
    }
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
        CopyFolders folders(currentTestName() + "_" + std::to_string(++folder), shape.where);
        Arranged arranged;
        folders.layOut(!withoutASplash(row.situation));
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
        if (!arranged.cleanUp.empty()) runUnixShell(arranged.cleanUp);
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
