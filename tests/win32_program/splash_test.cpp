// End-to-end: the splash rotation over real folders: which entries of SplashScreens are listed,
// that the pick is copied whole over Uires\dlgsplash.bmp, and what happens to read-only files
// for an account whom Wine does not let overwrite them. (A splash the system's copy would
// refuse, read-only, hidden or system, is a row of the table of copy cases as well, for the
// Windows backend's copy: tests/win32_backend/.)
#include "tests/win32_program/e2e_support.h"
#include "tests/support/splash_cases.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace e2e {
namespace {

// A bitmap written through Windows, a folder, or a bitmap made from Linux under a Unix name
// exactly as given (Wine lists it unchanged; "{game}" in it stands for the game folder).
enum class Kind { kBitmap, kFolder, kUnixName };

struct Entry {
    const char* name;
    DWORD attributes = 0;  // set after writing; 0 leaves the file as written
    Kind kind = Kind::kBitmap;
};

using SplashFolder = vantrelle::testing::SplashFolderState;

struct SplashCase {
    const char* what;
    std::vector<Entry> entries;
    // The names one of which ends up in Uires\dlgsplash.bmp; none: the old splash stays.
    std::vector<const char*> copied;
    // The launcher or a test build of it, by name. The "capacity2" build's list box takes two
    // names and reports a third: beside two bitmaps, an entry that must be skipped would show
    // up as the error box.
    const char* variant = kLauncherItself;
    SplashFolder folder = SplashFolder::kFolder;
    bool uires = true;
    int runs = 1;
    // Whether Uires\dlgsplash.bmp exists before the run (when Uires does).
    bool oldSplash = true;
};

constexpr DWORD kHidden = FILE_ATTRIBUTE_HIDDEN;
constexpr DWORD kSystem = FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD kReadOnly = FILE_ATTRIBUTE_READONLY;
constexpr DWORD kArchive = FILE_ATTRIBUTE_ARCHIVE;

// One name outside any ANSI code page: it reaches the launcher only through the UTF-8 code
// page its manifest asks for.
constexpr const char* kUnicodeName = "Ünïcødé € Ω.bmp";

// The rows only Windows has; splashCases() adds the ones every level drives.
const SplashCase kWindowsSplashCases[] = {
    {"other extensions beside two bitmaps",
     {{"one.bmp"}, {"two.bmp"}, {"a.txt"}, {"b.bmp.txt"}, {"c.png"}, {"d.bm"}},
     {"one.bmp", "two.bmp"}, "capacity2"},
    {"a system bitmap is skipped", {{"system.bmp", kSystem}}, {}},
    {"hidden and system bitmaps beside two bitmaps",
     {{"one.bmp"}, {"two.bmp"}, {"hidden.bmp", kHidden}, {"system.bmp", kSystem},
      {"both.bmp", kHidden | kSystem}},
     {"one.bmp", "two.bmp"}, "capacity2"},
    {"a folder named like a bitmap beside two bitmaps",
     {{"one.bmp"}, {"two.bmp"}, {"x.bmp", 0, Kind::kFolder}}, {"one.bmp", "two.bmp"},
     "capacity2"},
    // Wine hands the source's read-only bit on when the copy creates the splash.
    {"a read-only bitmap copied where there was no splash yet", {{"read-only.bmp", kReadOnly}},
     {"read-only.bmp"}, kLauncherItself, SplashFolder::kFolder, true, 1, false},
    {"an archived bitmap is listed and copied", {{"archived.bmp", kArchive}}, {"archived.bmp"}},
    {"a name outside the ANSI code page", {{kUnicodeName}}, {kUnicodeName}},
    // Made from Linux, as Unix tools unpacking a splash pack make them. A name holding a
    // backslash or ":" is not a file of the folder: Windows would read it as a path, here to
    // a decoy. With the test build's two lines, a third name listed would show as the error
    // box.
    {"a name that climbs out of the folder",
     {{R"(x\..\..\outside.bmp)", 0, Kind::kUnixName}, {R"(..\outside.bmp)"}}, {}},
    {"an absolute name", {{"{game}private.bmp", 0, Kind::kUnixName}, {R"(..\private.bmp)"}}, {}},
    {"a drive-relative name", {{"z:inside.bmp", 0, Kind::kUnixName}, {"inside.bmp", kHidden}},
     {}},
    {"such names beside two bitmaps",
     {{R"(x\..\..\outside.bmp)", 0, Kind::kUnixName},
      {"{game}private.bmp", 0, Kind::kUnixName},
      {R"(..\outside.bmp)"},
      {R"(..\private.bmp)"},
      {"one.bmp"},
      {"two.bmp"}},
     {"one.bmp", "two.bmp"},
     "capacity2"},
    // Nor is a name holding a character no Windows name holds: Windows never lists one, and
    // Wine lists it but refuses to open it (error 123), so that it could never be copied.
    {"names Windows cannot hold beside two bitmaps",
     {{"star*.bmp", 0, Kind::kUnixName},
      {"question?.bmp", 0, Kind::kUnixName},
      {"less<.bmp", 0, Kind::kUnixName},
      {"greater>.bmp", 0, Kind::kUnixName},
      {"bar|.bmp", 0, Kind::kUnixName},
      {"quote\".bmp", 0, Kind::kUnixName},
      {"tab\t.bmp", 0, Kind::kUnixName},
      {"newline\n.bmp", 0, Kind::kUnixName},
      {"control\x01.bmp", 0, Kind::kUnixName},
      {"one.bmp"},
      {"two.bmp"}},
     {"one.bmp", "two.bmp"},
     "capacity2"},
    // Any other listed name is the file itself, byte for byte, however Windows would read
    // the name: as a device, or trimmed of a trailing dot or blank (a hidden file under the
    // trimmed name stands ready to be read in its place).
    {"a serial port's name", {{"COM1.bmp", 0, Kind::kUnixName}}, {"COM1.bmp"}},
    {"the null device's name", {{"NUL.bmp", 0, Kind::kUnixName}}, {"NUL.bmp"}},
    {"the console's name and a blank", {{"CON .bmp", 0, Kind::kUnixName}}, {"CON .bmp"}},
    {"a trailing blank", {{"blank.bmp ", 0, Kind::kUnixName}, {"blank.bmp", kHidden}},
     {"blank.bmp "}},
    {"a trailing dot", {{"dot.bmp.", 0, Kind::kUnixName}, {"dot.bmp", kHidden}}, {"dot.bmp."}},
};

// The shared rows as Windows lays them out: a hidden entry carries the hidden attribute as
// well as its leading dot, a read-only one the read-only attribute.
SplashCase fromSharedRow(const vantrelle::testing::SplashRow& row) {
    using vantrelle::testing::SplashEntryKind;
    SplashCase c{row.label, {}, row.copied, row.listBoxOfTwo ? "capacity2" : kLauncherItself,
                 row.folder, row.uires, row.runs};
    for (const vantrelle::testing::SplashEntry& entry : row.entries) {
        DWORD attributes = 0;
        if (entry.kind == SplashEntryKind::kHidden) attributes = kHidden;
        if (entry.kind == SplashEntryKind::kReadOnly) attributes = kReadOnly;
        const Kind kind = entry.kind == SplashEntryKind::kFolder ? Kind::kFolder : Kind::kBitmap;
        c.entries.push_back({entry.name, attributes, kind});
    }
    return c;
}

// GoogleTest shows a row by what it tests.
void PrintTo(const SplashCase& c, std::ostream* out) {
    *out << c.what;
}

std::vector<SplashCase> splashCases() {
    std::vector<SplashCase> cases;
    for (const auto& row : vantrelle::testing::sharedSplashRows()) {
        cases.push_back(fromSharedRow(row));
    }
    cases.insert(cases.end(), std::begin(kWindowsSplashCases), std::end(kWindowsSplashCases));
    return cases;
}

// Lays out the case's splash folder (and Uires, when the case has one) in a game folder that
// holds the first edition.
void layOut(const GameFolder& game, const SplashCase& c) {
    game.addTarget(kFirstEdition);
    if (c.uires) makeFolder(game.at("Uires"));
    if (c.folder == SplashFolder::kMissing) return;
    if (c.folder == SplashFolder::kPlainFile) {
        writeFile(game.at("SplashScreens"), bitmapContent("SplashScreens"));
        return;
    }
    makeFolder(game.at("SplashScreens"));
    for (const Entry& entry : c.entries) {
        const std::string path = game.at("SplashScreens\\") + entry.name;
        if (entry.kind == Kind::kUnixName) {
            std::string name = entry.name;
            if (name.rfind("{game}", 0) == 0) name = game.folder() + name.substr(6);
            ASSERT_NO_FATAL_FAILURE(
                writeUnixNamedFile(game.at("SplashScreens"), name, bitmapContent(entry.name)));
            continue;
        }
        if (entry.kind == Kind::kFolder) {
            makeFolder(path);
        } else {
            writeFile(path, bitmapContent(entry.name));
        }
        if (entry.attributes != 0) {
            setAttributes(path, entry.attributes);
            // The system must keep the bit, or the row would test nothing.
            ASSERT_EQ(attributesOf(path) & entry.attributes, entry.attributes) << path;
        }
    }
}

// Runs the launcher over one case's folders, as often as the case says.
void expectTheRotation(const SplashCase& c, const std::string& folderName) {
    GameFolder game(folderName, c.variant);
    ASSERT_NO_FATAL_FAILURE(layOut(game, c));

    for (int run = 1; run <= c.runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        if (c.uires && c.oldSplash) {
            writeFile(game.splash(), originalSplash());
        } else {
            removeTree(game.splash());
        }
        removeTree(game.record(kFirstEdition));
        const std::vector<std::string> before = entriesOf(game.folder());

        // Whatever happened to the splash, the target starts.
        DWORD started = 0;
        ASSERT_NO_FATAL_FAILURE(runAndExpectTheTarget(game, &started));
        EXPECT_EQ(started, 1U);

        const std::string got = contentOf(game.splash());
        if (!c.uires) {
            std::vector<std::string> after = entriesOf(game.folder());
            after.erase(std::remove(after.begin(), after.end(), "FS9.exe.record"), after.end());
            EXPECT_EQ(after, before) << "the launcher created something";
        } else if (c.copied.empty()) {
            EXPECT_EQ(got, kOldSplash);
        } else {
            EXPECT_TRUE(std::any_of(c.copied.begin(), c.copied.end(),
                                    [&](const char* name) { return got == name; }))
                << "dlgsplash.bmp holds " << got;
            // A read-only source must not leave a read-only splash behind, nor one hidden or
            // system, which the next run would leave as it is.
            EXPECT_EQ(attributesOf(game.splash()) & (kReadOnly | kHidden | kSystem), 0U);
        }
        // Copied, not moved: the splash folder keeps what it had.
        for (const Entry& entry : c.entries) {
            if (entry.kind != Kind::kBitmap) continue;
            EXPECT_EQ(contentOf(game.at("SplashScreens\\") + entry.name), entry.name);
        }
    }
}

// Each row is a test of its own, so that the rows, each a few launcher runs that mostly wait,
// run beside each other in the shards of the suite.
class SplashRotationOverRealFolders : public ::testing::TestWithParam<SplashCase> {};

TEST_P(SplashRotationOverRealFolders, ListsPicksAndCopies) {
    SCOPED_TRACE(GetParam().what);
    const std::vector<Entry>& entries = GetParam().entries;
    if (std::any_of(entries.begin(), entries.end(),
                    [](const Entry& entry) { return entry.kind == Kind::kUnixName; })) {
        VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_UNIX_TOOLS("mv, for a name no Windows call makes");
    }
    expectTheRotation(GetParam(), currentTestName());
}

INSTANTIATE_TEST_SUITE_P(SplashRotation, SplashRotationOverRealFolders,
                         ::testing::ValuesIn(splashCases()));

// Read-only files as Windows treats them. Wine lets root overwrite a read-only file, so these
// mean something only for an account it refuses: the unprivileged role runs them as one.
class ReadOnlySplashUnprivileged : public UnprivilegedCase {};

// A splash the system's copy would refuse stays as it is, attributes and all. The Windows
// backend's copy meets these rows of the table of copy cases as root (tests/win32_backend/);
// here the launcher runs over a read-only splash as an account Wine itself refuses to
// overwrite it for.
struct RefusedSplash {
    const char* label;
    DWORD attributes;
};

const RefusedSplash kRefusedSplashes[] = {
    {"ReadOnly", kReadOnly},
    {"ReadOnlyAndHidden", kReadOnly | kHidden},
};

class ASplashTheSystemsCopyWouldRefuseUnprivileged
    : public CaseOfTheRole<Role::kUnprivileged, ::testing::TestWithParam<RefusedSplash>> {};

TEST_P(ASplashTheSystemsCopyWouldRefuseUnprivileged, StaysAsItIs) {
    const RefusedSplash& c = GetParam();
    GameFolder game(currentTestName());
    game.addStandardLayout();
    // The other bits first: Wine keeps them in an extended attribute of the Unix file, which an
    // owner who is not root may no longer write once the file is read-only.
    if ((c.attributes & ~kReadOnly) != 0) setAttributes(game.splash(), c.attributes & ~kReadOnly);
    setAttributes(game.splash(), c.attributes);
    // The system must keep the bits, or the row would test nothing.
    ASSERT_EQ(attributesOf(game.splash()) & c.attributes, c.attributes);

    ASSERT_NO_FATAL_FAILURE(runAndExpectTheTarget(game));
    EXPECT_EQ(contentOf(game.splash()), kOldSplash);
    EXPECT_EQ(attributesOf(game.splash()) & (kReadOnly | kHidden | kSystem), c.attributes);
    EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
}

// GoogleTest shows a row by its label.
void PrintTo(const RefusedSplash& c, std::ostream* out) { *out << c.label; }

std::string labelOf(const ::testing::TestParamInfo<RefusedSplash>& row) {
    return row.param.label;
}

INSTANTIATE_TEST_SUITE_P(Attributes, ASplashTheSystemsCopyWouldRefuseUnprivileged,
                         ::testing::ValuesIn(kRefusedSplashes), labelOf);

// The copy takes the source's attributes. Wine passes them on only when it creates the
// destination, Windows over an existing one too: both starts are run.
TEST_F(ReadOnlySplashUnprivileged, ReadOnlySourceLeavesTheDestinationWritable) {
    for (const bool oldSplash : {false, true}) {
        SCOPED_TRACE(oldSplash ? "over an old splash" : "where there was no splash yet");
        GameFolder game(currentTestName() + (oldSplash ? "_over_old" : "_new"));
        game.addTarget(kFirstEdition);
        makeFolder(game.at("Uires"));
        if (oldSplash) writeFile(game.splash(), originalSplash());
        makeFolder(game.at("SplashScreens"));
        game.addBitmap("SplashScreens\\first.bmp");
        setAttributes(game.at("SplashScreens\\first.bmp"), FILE_ATTRIBUTE_READONLY);

        runAndExpectTheTarget(game);
        ASSERT_EQ(contentOf(game.splash()), "first.bmp");
        EXPECT_EQ(attributesOf(game.splash()) & (kReadOnly | kHidden | kSystem), 0U);

        // Next time another bitmap is picked, and it must be able to replace the first.
        removeTree(game.at("SplashScreens\\first.bmp"));
        game.addBitmap("SplashScreens\\second.bmp");
        runAndExpectTheTarget(game);
        EXPECT_EQ(contentOf(game.splash()), "second.bmp");
    }
}

}  // namespace
}  // namespace e2e
