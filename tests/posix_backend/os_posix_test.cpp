// The POSIX backend's own verbs: the list box's order and capacity, and folders (entering
// them, the program's own path, listing with attributes), on real files in temporary folders.
// The splash copy is copy_posix_test.cpp's.
#include "platform/posix/handles.h"
#include "platform/posix/os_posix.h"
#include "runtime/text.h"
#include "tests/support/posix/posix_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <vector>

namespace vantrelle {
namespace {

using namespace vantrelle::testing;
using Names = std::vector<std::string>;

// --- list box ------------------------------------------------------------------------------

// Letter case ignored; a name before every longer name it begins; names equal but for letter
// case in byte order (upper case first).
const Names kSortedNames = {
    "",      "1.bmp", "A.bmp", "a.BMP",  "a.bmp", "a.bmpx", "a_b.bmp",
    "ab.bmp", "B.bmp", "b.bmp", "Zeta.bmp", "zeta.bmp", "\xe9t\xe9.bmp",
};

TEST(PosixListBox, SortsLettersCaseIgnoredWithADefinedTieOrder) {
    Names shuffled = kSortedNames;
    std::reverse(shuffled.begin(), shuffled.end());
    std::rotate(shuffled.begin(), shuffled.begin() + 5, shuffled.end());

    Names sorted = shuffled;
    std::sort(sorted.begin(), sorted.end(), caselessLess);
    EXPECT_EQ(sorted, kSortedNames);

    PosixOs os({"vantrelle"});
    const WindowHandle list =
        os.createListBox(os.createApplicationWindow(), {0, 0, 10, 10}, 13, {"Sans", -11});
    for (const std::string& name : shuffled) EXPECT_TRUE(os.listBoxAdd(list, name));
    Names lines;
    for (int i = 0; i < os.listBoxCount(list); ++i) lines.push_back(os.listBoxLine(list, i));
    EXPECT_EQ(lines, kSortedNames);
}

TEST(PosixListBox, RefusesALineBeyondItsCapacity) {
    PosixOs os({"vantrelle"}, {.listBoxCapacity = 2});
    const WindowHandle list =
        os.createListBox(os.createApplicationWindow(), {0, 0, 10, 10}, 13, {"Sans", -11});
    EXPECT_TRUE(os.listBoxAdd(list, "b.bmp"));
    EXPECT_TRUE(os.listBoxAdd(list, "a.bmp"));
    EXPECT_FALSE(os.listBoxAdd(list, "c.bmp"));
    EXPECT_FALSE(os.listBoxAdd(list, "0.bmp"));  // refused wherever it would sort
    ASSERT_EQ(os.listBoxCount(list), 2);
    EXPECT_EQ(os.listBoxLine(list, 0), "a.bmp");
    EXPECT_EQ(os.listBoxLine(list, 1), "b.bmp");

    // Emptied, it takes two lines again.
    os.listBoxClear(list);
    EXPECT_TRUE(os.listBoxAdd(list, "c.bmp"));
    EXPECT_TRUE(os.listBoxAdd(list, "d.bmp"));
    EXPECT_FALSE(os.listBoxAdd(list, "e.bmp"));
}

// --- folders ------------------------------------------------------------------------------

TEST(PosixFolders, EntersFoldersOfAnyLengthAndStaysPutOtherwise) {
    TempFolder temp;
    // Longer than the first buffer the backend tries.
    fs::path deep = temp.path();
    for (int i = 0; i < 6; ++i) deep /= std::string(60, static_cast<char>('a' + i));
    fs::create_directories(deep);
    writeFile(temp.path() / "plain", "x");

    PosixOs os({"vantrelle"});
    CurrentDirectoryGuard guard(temp.path());
    ASSERT_TRUE(os.setCurrentDirectory(deep.string()));
    EXPECT_EQ(os.currentDirectory(), deep.string());

    EXPECT_FALSE(os.setCurrentDirectory((temp.path() / "missing").string()));
    EXPECT_FALSE(os.setCurrentDirectory((temp.path() / "plain").string()));
    EXPECT_EQ(os.currentDirectory(), deep.string());
}

TEST(PosixFolders, ModuleFileNameIsTheRealPathOfTheRunningProgram) {
    PosixOs os({"/somewhere/else/vantrelle"});
    EXPECT_EQ(os.moduleFileName(), fs::read_symlink("/proc/self/exe").string());
}

// One real folder with every kind of entry the splash folder may hold.
TEST(PosixFolders, FindFilesReportsPlainFilesAndFoldersWithTheirAttributes) {
    TempFolder temp;
    const fs::path dir = temp.path() / "SplashScreens";
    fs::create_directory(dir);
    writeFile(dir / "plain.bmp", "p");
    writeFile(dir / "UPPER.BMP", "u");
    writeFile(dir / "ro.bmp", "r", fs::perms(0444));
    writeFile(dir / "other.txt", "t");
    writeFile(dir / ".hidden.bmp", "h");
    writeFile(dir / "..\\x.bmp", "b");
    writeFile(dir / "a\\..\\..\\x.bmp", "b");
    writeFile(temp.path() / "outside.dat", "o");
    fs::create_directory(dir / "x.bmp");
    fs::create_directory(dir / ".d.bmp");
    ASSERT_EQ(::mkfifo((dir / "f.bmp").c_str(), 0644), 0);
    fs::create_symlink("missing.bmp", dir / "dangling.bmp");
    fs::create_symlink("loop.bmp", dir / "loop.bmp");
    fs::create_symlink("../outside.dat", dir / "link.bmp");
    fs::create_symlink("x.bmp", dir / "folderlink.bmp");
    fs::create_symlink("/dev/null", dir / "device.bmp");
    {
        // Closed on every way out, the failed assertions' early returns included.
        const FileDescriptor sock(::socket(AF_UNIX, SOCK_STREAM, 0));
        ASSERT_TRUE(sock);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (dir / "s.bmp").string();
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::copy(path.begin(), path.end(), address.sun_path);
        ASSERT_EQ(::bind(sock.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address),
                  0);
    }

    PosixOs os({"vantrelle"});
    CurrentDirectoryGuard guard(dir);
    std::map<std::string, std::uint32_t> found;
    os.findFiles("*.bmp", [&found](const FoundEntry& entry) {
        EXPECT_TRUE(found.emplace(entry.name, entry.attributes).second) << entry.name;
    });
    // Not reported at all: names that do not match, and whatever is neither a file nor a
    // folder, because copying it could block (FIFO) or fail (socket, device, broken links).
    const std::map<std::string, std::uint32_t> expected = {
        {"plain.bmp", kAttrArchive},
        {"UPPER.BMP", kAttrArchive},
        {"ro.bmp", kAttrArchive},     // read-only is not reported: nothing needs it
        {".hidden.bmp", kAttrArchive | kAttrHidden},
        {"..\\x.bmp", kAttrArchive | kAttrHidden},  // one name, and it begins with a dot
        {"a\\..\\..\\x.bmp", kAttrArchive},        // one name, inside the folder
        {"x.bmp", kAttrDirectory},
        {".d.bmp", kAttrDirectory | kAttrHidden},
        {"link.bmp", kAttrArchive},   // a link stands for what it points at
        {"folderlink.bmp", kAttrDirectory},
    };
    EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace vantrelle
