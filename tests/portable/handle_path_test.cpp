// Where an open file really is: the path its handle names against a folder's, in its plain form
// and in its VirtualStore form.
#include "platform/handle_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace vantrelle {
namespace {

// Checks two functions on plain UTF-16 text, without opening a file. One is given a file's path, a
// folder and a VirtualStore folder and returns the part of the path below the folder, in either
// form; the other derives that VirtualStore folder from the user's local application data folder.
// The constant below ties them together: the first test passes it in as the store, and the second
// expects it as the result.
constexpr const char16_t* kUiresPath = u"\\Program Files\\Fly\\Uires";
// The folder's whole path is appended to this one, so the user's copy of a file in Uires lies
// below kVirtualStore followed by kUiresPath.
constexpr const char16_t* kVirtualStore = u"\\Users\\ann\\AppData\\Local\\VirtualStore";

// One call of pathBelowFolder and its expected answer; the three paths are its arguments, in
// order.
struct BelowCase {
    const char* what = "";
    const char16_t* path = u"";
    const char16_t* folder = u"";
    // Without a store only the plain form can match: the VirtualStore path that yields
    // dlgsplash.bmp with kVirtualStore yields nothing in the row that gives none.
    const char16_t* store = u"";
    // The folder itself counts as nothing, not as an empty part. The view points into a string
    // literal, so it stays valid as long as the table.
    std::optional<std::u16string_view> below;  // the part below the folder; nothing: not inside
};

// Letter case is treated in two ways: the store's part of a path matches in any case, the game
// folder's part only exactly, in both forms. A match must also end at a separator, so Uires2 is
// not taken for Uires, while a separator at the end of a given folder or store makes no
// difference.
const BelowCase kBelowCases[] = {
    {"a file of the folder", u"\\Program Files\\Fly\\Uires\\dlgsplash.bmp", kUiresPath,
     kVirtualStore, u"dlgsplash.bmp"},
    {"a file deeper down", u"\\Program Files\\Fly\\Uires\\a\\b.bmp", kUiresPath,
     kVirtualStore, u"a\\b.bmp"},
    {"the name below the folder in any letter case", u"\\Program Files\\Fly\\Uires\\DLGSPLASH.BMP",
     kUiresPath, u"", u"DLGSPLASH.BMP"},
    // Under Wine "\\games\\fly" and "\\Games\\Fly" can be two folders.
    {"the folder in other letter case", u"\\PROGRAM FILES\\fly\\uires\\dlgsplash.bmp",
     kUiresPath, u"", std::nullopt},
    {"the folder in other letter case outside ASCII", u"\\Program Files\\Fly\\Ürïes\\x.bmp",
     u"\\Program Files\\Fly\\ürïes", u"", std::nullopt},
    {"the folder itself", u"\\Program Files\\Fly\\Uires", kUiresPath, kVirtualStore, std::nullopt},
    {"the folder with a separator", u"\\Program Files\\Fly\\Uires\\", kUiresPath, kVirtualStore,
     std::nullopt},
    {"a folder beside it whose name begins the same", u"\\Program Files\\Fly\\Uires2\\x.bmp",
     kUiresPath, kVirtualStore, std::nullopt},
    {"the folder above", u"\\Program Files\\Fly\\x.bmp", kUiresPath, kVirtualStore, std::nullopt},
    {"elsewhere", u"\\Users\\ann\\private\\photo.bmp", kUiresPath, kVirtualStore, std::nullopt},
    {"a folder given with a separator at its end", u"\\Program Files\\Fly\\Uires\\x.bmp",
     u"\\Program Files\\Fly\\Uires\\", u"", u"x.bmp"},
    {"the root of a volume", u"\\x.bmp", u"\\", u"", u"x.bmp"},
    {"a folder that is no path from a volume's root", u"C:\\Uires\\x.bmp", u"C:\\Uires", u"",
     std::nullopt},

    // File virtualization: the user's copy of a file under a protected folder.
    {"the VirtualStore copy of a file of the folder",
     u"\\Users\\ann\\AppData\\Local\\VirtualStore\\Program Files\\Fly\\Uires\\dlgsplash.bmp",
     kUiresPath, kVirtualStore, u"dlgsplash.bmp"},
    {"the VirtualStore copy, the user's folder in other letter case",
     u"\\users\\ANN\\appdata\\local\\virtualstore\\Program Files\\Fly\\Uires\\dlgsplash.bmp",
     kUiresPath, kVirtualStore, u"dlgsplash.bmp"},
    {"the VirtualStore copy, the game's folder in other letter case",
     u"\\Users\\ann\\AppData\\Local\\VirtualStore\\program files\\FLY\\uires\\dlgsplash.bmp",
     kUiresPath, kVirtualStore, std::nullopt},
    {"the VirtualStore copy of a file deeper down",
     u"\\Users\\ann\\AppData\\Local\\VirtualStore\\Program Files\\Fly\\Uires\\a\\b.bmp", kUiresPath,
     kVirtualStore, u"a\\b.bmp"},
    {"the VirtualStore copy where no VirtualStore is given",
     u"\\Users\\ann\\AppData\\Local\\VirtualStore\\Program Files\\Fly\\Uires\\dlgsplash.bmp",
     kUiresPath, u"", std::nullopt},
    {"another user's VirtualStore",
     u"\\Users\\bob\\AppData\\Local\\VirtualStore\\Program Files\\Fly\\Uires\\dlgsplash.bmp",
     kUiresPath, kVirtualStore, std::nullopt},
    {"the VirtualStore copy of another folder",
     u"\\Users\\ann\\AppData\\Local\\VirtualStore\\Program Files\\Other\\Uires\\dlgsplash.bmp",
     kUiresPath, kVirtualStore, std::nullopt},
    {"the VirtualStore copy of the folder itself",
     u"\\Users\\ann\\AppData\\Local\\VirtualStore\\Program Files\\Fly\\Uires", kUiresPath,
     kVirtualStore, std::nullopt},
    {"a file of the VirtualStore itself", u"\\Users\\ann\\AppData\\Local\\VirtualStore\\x.bmp",
     kUiresPath, kVirtualStore, std::nullopt},
    {"a VirtualStore given with a separator at its end",
     u"\\Users\\ann\\AppData\\Local\\VirtualStore\\Program Files\\Fly\\Uires\\dlgsplash.bmp",
     kUiresPath, u"\\Users\\ann\\AppData\\Local\\VirtualStore\\", u"dlgsplash.bmp"},
};

TEST(HandlePath, TellsWhatLiesBelowAFolderInThePlainAndTheVirtualStoreForm) {
    for (const BelowCase& c : kBelowCases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::u16string> below =
            pathBelowFolder(c.path, c.folder, c.store);
        // The result owns its text and the expectation is a view, so presence is compared first
        // and the text only where both have one.
        if (c.below) {
            // Has to be an ASSERT, since the next line dereferences the result; a failure here
            // ends the test and the remaining rows do not run.
            ASSERT_TRUE(below.has_value());
            EXPECT_EQ(*below, *c.below);
        } else {
            EXPECT_FALSE(below.has_value());
        }
    }
}

// The drive goes because the paths compared above start at the volume's root.
TEST(HandlePath, TheVirtualStoreIsTheLocalApplicationDataFolderWithoutItsDrive) {
    EXPECT_EQ(virtualStoreOf(u"C:\\Users\\ann\\AppData\\Local"), kVirtualStore);
    // The drive letter may be lower case, and the separator at the end must not be doubled before
    // VirtualStore is added.
    EXPECT_EQ(virtualStoreOf(u"d:\\Users\\ann\\AppData\\Local\\"), kVirtualStore);
    // Windows XP's folder, which has no virtualization but the same form.
    EXPECT_EQ(virtualStoreOf(u"C:\\Documents and Settings\\ann\\Local Settings\\Application Data"),
              u"\\Documents and Settings\\ann\\Local Settings\\Application Data\\VirtualStore");
    // A network share has no drive letter to drop, so no store comes of it; nor does one from the
    // inputs below: a drive without a path, or a digit in the letter's place.
    EXPECT_EQ(virtualStoreOf(u"\\\\server\\share\\ann"), u"");
    EXPECT_EQ(virtualStoreOf(u"C:"), u"");
    EXPECT_EQ(virtualStoreOf(u"1:\\x"), u"");
    EXPECT_EQ(virtualStoreOf(u""), u"");
}

}  // namespace
}  // namespace vantrelle
