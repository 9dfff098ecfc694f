// End-to-end: the replace changes the splash's content and nothing else, and only the pack is
// read. Under Wine a new file gets its Unix mode from the Wine server's umask (0644 most often),
// not from the file it replaces: where the pending file's owner or access (its DACL, which
// Wine makes from the mode) is not the old splash's, no new file takes its place. On Windows
// the bitmap is then written into the splash itself, which keeps its mode and owner; under Wine,
// where no Unix link at the splash's name shows, the splash is left as it is. A bitmap that is a
// link out of the splash folder is not read at all; the bitmap's own mode does not matter.
// Modes and owners are set and read with the Unix tools, which see what Windows calls under
// Wine do not (the group's bits above all).
#include "tests/win32_program/e2e_support.h"

#include <gtest/gtest.h>

#include <iostream>

namespace e2e {
namespace {

struct AccessCase {
    const char* what = "";
    const char* splashMode = "";  // the old splash's Unix mode
    bool anotherAccount = false;  // the old splash belongs to another account (nobody)
    const char* bitmapMode = "";  // the mode of the bitmap, or of the file its link points to
    bool bitmapViaLink = false;   // the listed bitmap is a link to a file outside the game folder
    const char* expected = "";    // the splash afterwards: "only.bmp" (new) or the old one
    // A new file cannot have what the splash has: the bitmap goes into the splash itself, which
    // under Wine is left as it is instead.
    bool intoTheSplash = false;
};

constexpr const char* kNew = "only.bmp";
constexpr const char* kNobody = "65534";

const AccessCase kAccessCases[] = {
    // A link out of the pack is not read, wherever it leads.
    {"a private splash, from a link to a private file", "600", false, "600", true, kOldSplash},
    {"a private splash, from a bitmap everyone may read", "600", false, "644", false, kNew, true},
    {"a splash the group may read, from a bitmap everyone may read", "640", false, "644", false,
     kNew, true},
    {"a splash everyone may read, from a bitmap everyone may read", "644", false, "644", false,
     kNew},
    // The copy reads only the pack: what the bitmap's own mode lets others read is the pack's
    // to say.
    {"a splash everyone may read, from a private bitmap", "644", false, "600", false, kNew},
    {"a splash everyone may read, from a link to a private file", "644", false, "600", true,
     kOldSplash},
    {"another account's splash keeps its owner", "644", true, "644", false, kNew, true},
    {"another account's private splash keeps its owner and its mode", "600", true, "644", false,
     kNew, true},
};

// The Unix mode and owner of a file: "<octal mode> <uid>".
std::string modeAndOwner(const std::string& path) {
    return withoutLineEnds(runUnixShell("stat -c '%a %u' '" + unixPath(path) + "'"));
}

TEST(SplashAccess, TheSplashKeepsItsOwnerAndModeAndOnlyThePackIsRead) {
    VANTRELLE_SKIP_UNLESS_THE_PLAN_HAS_UNIX_TOOLS("chmod, chown, stat, ln -s");
    const std::string runner = withoutLineEnds(runUnixShell("id -u"));
    int row = 0;
    for (const AccessCase& c : kAccessCases) {
        SCOPED_TRACE(c.what);
        if (c.anotherAccount && runner != "0") {
            std::cout << "[ not run  ] " << c.what << ": giving a file away needs root\n";
            continue;
        }
        GameFolder game(currentTestName() + "_" + std::to_string(++row));
        game.addTarget(kFirstEdition);
        game.addSplashFolders();
        const std::string listed = game.at("SplashScreens\\only.bmp");
        std::string bitmap = listed;
        if (c.bitmapViaLink) {
            bitmap = game.sibling("private") + "\\only.bmp";
            runUnixShell("ln -s '" + unixPath(bitmap) + "' '" + unixPath(listed) + "'");
        }
        writeFile(bitmap, bitmapContent("only.bmp"));
        runUnixShell("chmod " + std::string(c.bitmapMode) + " '" + unixPath(bitmap) + "'");
        const std::string owner = c.anotherAccount ? kNobody : runner;
        runUnixShell("chmod " + std::string(c.splashMode) + " '" + unixPath(game.splash()) +
                     "'" + (c.anotherAccount ? " && chown " + owner + " '" +
                                                   unixPath(game.splash()) + "'"
                                             : std::string()));
        const std::string before = std::string(c.splashMode) + " " + owner;
        ASSERT_EQ(modeAndOwner(game.splash()), before) << "the splash was not set up";
        ASSERT_EQ(contentOf(listed), "only.bmp") << "the bitmap was not set up";

        ASSERT_NO_FATAL_FAILURE(runAndExpectTheTarget(game));
        EXPECT_EQ(contentOf(game.splash()),
                  c.intoTheSplash && programSeesWine() ? kOldSplash : c.expected);
        EXPECT_EQ(modeAndOwner(game.splash()), before);
        EXPECT_EQ(modeAndOwner(bitmap), std::string(c.bitmapMode) + " " + runner);
        EXPECT_EQ(entriesOf(game.at("Uires")), std::vector<std::string>{"dlgsplash.bmp"});
    }
}

}  // namespace
}  // namespace e2e
