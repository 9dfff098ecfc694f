// Where an open file lies, compared by name: a location below a folder's, on the same volume,
// in its plain form and in the VirtualStore form where a store is given.
#include "platform/file_location.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vantrelle {
namespace {

const FileLocation kUires{"1234", "\\Program Files\\Fly\\Uires"};

struct BelowCase {
    const char* what = "";
    FileLocation file;
    FileLocation folder;
    std::optional<std::string> below;  // the part below the folder; nothing: not below it
};

const BelowCase kBelowCases[] = {
    {"a file of the folder", {"1234", "\\Program Files\\Fly\\Uires\\dlgsplash.bmp"}, kUires,
     "dlgsplash.bmp"},
    {"a file deeper down", {"1234", "\\Program Files\\Fly\\Uires\\a\\b.bmp"}, kUires, "a\\b.bmp"},
    {"the name below the folder in any letter case",
     {"1234", "\\Program Files\\Fly\\Uires\\DLGSPLASH.BMP"}, kUires, "DLGSPLASH.BMP"},
    // Under Wine "\\games\\fly" and "\\Games\\Fly" can be two folders.
    {"the folder in other letter case", {"1234", "\\PROGRAM FILES\\fly\\uires\\dlgsplash.bmp"},
     kUires, std::nullopt},
    {"the folder itself", kUires, kUires, std::nullopt},
    {"the folder with a separator", {"1234", "\\Program Files\\Fly\\Uires\\"}, kUires,
     std::nullopt},
    {"a name with no name of its own", {"1234", "\\Program Files\\Fly\\Uires\\\\x.bmp"}, kUires,
     std::nullopt},
    {"a folder beside it whose name begins the same",
     {"1234", "\\Program Files\\Fly\\Uires2\\x.bmp"}, kUires, std::nullopt},
    {"the folder above", {"1234", "\\Program Files\\Fly\\x.bmp"}, kUires, std::nullopt},
    {"elsewhere", {"1234", "\\Users\\ann\\private\\photo.bmp"}, kUires, std::nullopt},
    {"a folder given with a separator at its end", {"1234", "\\Program Files\\Fly\\Uires\\x.bmp"},
     {"1234", "\\Program Files\\Fly\\Uires\\"}, "x.bmp"},
    {"a folder that is no path from a volume's root", {"1234", "C:\\Uires\\x.bmp"},
     {"1234", "C:\\Uires"}, std::nullopt},
    // The volume counts: the same path on another drive is elsewhere, and a folder that is a
    // drive's root holds only that drive's files.
    {"the same path on another volume", {"9999", "\\Program Files\\Fly\\Uires\\dlgsplash.bmp"},
     kUires, std::nullopt},
    {"a file of a drive's root", {"77", "\\x.bmp"}, {"77", "\\"}, "x.bmp"},
    {"a file deep down a drive's root", {"77", "\\a\\b\\x.bmp"}, {"77", "\\"}, "a\\b\\x.bmp"},
    {"a file of another drive below a drive's root", {"78", "\\a\\x.bmp"}, {"77", "\\"},
     std::nullopt},
};

TEST(FileLocation, TellsWhatLiesBelowAFolderOnItsOwnVolume) {
    for (const BelowCase& c : kBelowCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pathBelow(c.file, c.folder, '\\'), c.below);
    }
    // POSIX: one tree of paths, "/" its root.
    EXPECT_EQ(pathBelow({"", "/game/SplashScreens/a.bmp"}, {"", "/game/SplashScreens"}, '/'),
              "a.bmp");
    EXPECT_EQ(pathBelow({"", "/etc/shadow"}, {"", "/"}, '/'), "etc/shadow");
    EXPECT_EQ(pathBelow({"", "/game/SplashScreens2/a.bmp"}, {"", "/game/SplashScreens"}, '/'),
              std::nullopt);
}

TEST(FileLocation, TheVirtualStoreFormIsTakenOnlyWithAStoreOnTheFoldersOwnVolume) {
    const FileLocation store{"1234", "\\Users\\ann\\AppData\\Local\\VirtualStore"};
    const std::optional<FileLocation> form = virtualStoreFormOf(kUires, store, '\\');
    ASSERT_TRUE(form.has_value());
    EXPECT_EQ(*form, (FileLocation{"1234",
                                   "\\Users\\ann\\AppData\\Local\\VirtualStore\\Program "
                                   "Files\\Fly\\Uires"}));
    EXPECT_EQ(pathBelow({"1234", "\\Users\\ann\\AppData\\Local\\VirtualStore\\Program "
                                 "Files\\Fly\\Uires\\dlgsplash.bmp"},
                        *form, '\\'),
              "dlgsplash.bmp");
    // No store: a process that is not virtualized, or a system without it (Wine).
    EXPECT_EQ(virtualStoreFormOf(kUires, std::nullopt, '\\'), std::nullopt);
    // A game folder on another drive is never virtualized into this store.
    EXPECT_EQ(virtualStoreFormOf({"9999", kUires.path}, store, '\\'), std::nullopt);
    // Another user's store is no store of this process: the store is the one given.
    EXPECT_EQ(pathBelow({"1234", "\\Users\\bob\\AppData\\Local\\VirtualStore\\Program "
                                 "Files\\Fly\\Uires\\dlgsplash.bmp"},
                        *form, '\\'),
              std::nullopt);
}

}  // namespace
}  // namespace vantrelle
