// The splash folders every level lays out, and what a run may copy from each: one table, and
// each level a driver of it (the unit tests on the fake OS, the integration tests with the
// native program, the end-to-end tests with the Windows program). Each level adds the rows
// only its system has: links and FIFOs on Linux; system and archive attributes and names
// that Windows reads as paths on Windows. Portable and header-only.
#pragma once

#include <vector>

namespace vantrelle::testing {

enum class SplashEntryKind {
    kBitmap,    // a plain file
    kHidden,    // a plain file the system calls hidden: its name begins with a dot, which is
                // all Linux asks, and on Windows it carries the hidden attribute as well
    kReadOnly,  // a plain file its owner may not write
    kFolder,    // a folder
};

struct SplashEntry {
    const char* name;
    SplashEntryKind kind = SplashEntryKind::kBitmap;
};

enum class SplashFolderState { kFolder, kMissing, kPlainFile };

struct SplashRow {
    const char* label;  // the test's name, where a level makes one test of each row
    std::vector<SplashEntry> entries;
    // The bitmaps one of which ends up as the splash; none: the old splash stays.
    std::vector<const char*> copied;
    int runs = 1;
    SplashFolderState folder = SplashFolderState::kFolder;
    bool uires = true;  // whether the game folder has its Uires folder
    // Run by the test build whose list box takes two names: beside two bitmaps, an entry
    // listed wrongly is a third name, which the listing reports as an error on every run
    // instead of only when the random pick happens to fall on it.
    bool listBoxOfTwo = false;
};

inline const std::vector<SplashRow>& sharedSplashRows() {
    using enum SplashEntryKind;
    static const std::vector<SplashRow> rows = {
        {"OneBitmapEveryRun", {{"only.bmp"}}, {"only.bmp"}, 3},
        {"UpperCaseExtension", {{"LOUD.BMP"}}, {"LOUD.BMP"}},
        {"OtherExtensionsOnly",
         {{"a.txt"}, {"b.bmp.txt"}, {"c.png"}, {"d.bm"}, {"bmp"}, {"cbmp"}},
         {}},
        {"HiddenBitmap", {{".hidden.bmp", kHidden}}, {}},
        {"ReadOnlyBitmap", {{"read-only.bmp", kReadOnly}}, {"read-only.bmp"}},
        {"FolderNamedLikeABitmap", {{"x.bmp", kFolder}}, {}},
        {.label = "SkippedEntriesBesideTwoBitmaps",
         .entries = {{"one.bmp"}, {"two.bmp"}, {"a.txt"}, {"c.png"}, {".hidden.bmp", kHidden},
                     {"x.bmp", kFolder}},
         .copied = {"one.bmp", "two.bmp"},
         .listBoxOfTwo = true},
        {"EmptySplashFolder", {}, {}},
        {"MissingSplashFolder", {}, {}, 1, SplashFolderState::kMissing},
        {"SplashFolderIsAFile", {}, {}, 1, SplashFolderState::kPlainFile},
        {"NoUiresFolder", {{"only.bmp"}}, {}, 1, SplashFolderState::kFolder, false},
        {"BlanksAndSeveralDots", {{"my splash v1.2.final.bmp"}}, {"my splash v1.2.final.bmp"}},
        {"TwoBitmapsOnlyThoseAppear", {{"one.bmp"}, {"two.bmp"}}, {"one.bmp", "two.bmp"}, 8},
    };
    return rows;
}

}  // namespace vantrelle::testing
