// End-to-end: names are exactly the names on disk. Bitmaps whose names an ANSI code page
// would map onto "..\", a drive or a network path copy the file of that very name from the
// splash folder, and a game folder and bitmaps named in other scripts launch and copy; all of
// it with the manifest's UTF-8 code page and without it (as on a system before that setting).
#include "tests/win32_program/e2e_support.h"

#include <gtest/gtest.h>

namespace e2e {
namespace {

// The fullwidth forms of printable ASCII (U+FF01 .. U+FF5E, the blank U+3000), as UTF-8: text
// that reads like the ASCII but holds none of its separators.
std::string fullwidth(const std::string& ascii) {
    std::string text;
    for (const char c : ascii) {
        const unsigned point =
            c == ' ' ? 0x3000U : 0xFF00U + static_cast<unsigned char>(c) - 0x20U;
        text += static_cast<char>(0xE0U | (point >> 12));
        text += static_cast<char>(0x80U | ((point >> 6) & 0x3FU));
        text += static_cast<char>(0x80U | (point & 0x3FU));
    }
    return text;
}

enum class CodePage { kUtf8, kNone };

class UnicodeNamesTest : public ::testing::TestWithParam<CodePage> {
protected:
    // A game folder with both editions, an empty splash folder and the old splash, holding
    // the build under test.
    static void prepare(const GameFolder& game) {
        if (GetParam() == CodePage::kNone) {
            copyProgram(launcherProgram("nocodepage"), game.launcher());
        }
        game.addTarget(kFirstEdition);
        game.addTarget(kSecondEdition);
        game.addSplashFolders();
    }

    // Runs the launcher with the splash folder holding only that bitmap, and expects the copy
    // of exactly it and the first edition started from the game folder.
    static void expectCopiedAndLaunched(const GameFolder& game, const std::string& bitmap) {
        SCOPED_TRACE(bitmap);
        for (const std::string& entry : entriesOf(game.at("SplashScreens"))) {
            ::DeleteFileW(wide(game.at("SplashScreens\\" + entry)).c_str());
        }
        ::DeleteFileW(wide(game.record(kFirstEdition)).c_str());
        game.addBitmap("SplashScreens\\" + bitmap);

        LauncherRun run(game.launcher(), quoted(game.launcher()));
        ASSERT_TRUE(exitsNormally(run));
        EXPECT_EQ(contentOf(game.splash()), bitmap);
        std::optional<Record> record = waitForRecord(game.record(kFirstEdition));
        ASSERT_TRUE(record) << "FS9.exe did not start";
        EXPECT_TRUE(samePath((*record)["path"], game.at(kFirstEdition))) << (*record)["path"];
        EXPECT_TRUE(samePath((*record)["cwd"], game.folder())) << (*record)["cwd"];
    }
};

TEST_P(UnicodeNamesTest, LookalikesOfPathsCopyTheFileOfThatNameFromTheSplashFolder) {
    // A short folder name: one bitmap's name below spells this folder's whole path.
    GameFolder game(GetParam() == CodePage::kUtf8 ? "lookalikes-utf8" : "lookalikes-plain");
    prepare(game);
    // The folder above the game folder, two above the splash folder: a bitmap of its own
    // there shows if a name ever reaches it.
    const std::string above = game.folder().substr(0, game.folder().size() - 6);
    const std::string secret = above + "\\secret.bmp";
    writeFile(secret, bitmapContent("secret.bmp"));

    // "Ｚ：＼" and the rest of the secret's path with fullwidth reverse solidi. (Each name
    // keeps its ASCII ".bmp", which the splash folder's mask asks for.)
    std::string absolute = fullwidth(secret.substr(0, 3));
    for (const char c : secret.substr(3)) {
        absolute += c == '\\' ? fullwidth("\\") : std::string(1, c);
    }
    ASSERT_LT(absolute.size(), 250U) << "the work folder's path is too long for a name";
    const std::string kNames[] = {
        fullwidth("..\\..\\") + "secret.bmp",
        absolute,
        fullwidth("\\\\host\\share\\") + "x.bmp",
    };
    for (const std::string& name : kNames) expectCopiedAndLaunched(game, name);
    EXPECT_EQ(contentOf(secret), "secret.bmp");
}

TEST_P(UnicodeNamesTest, AGameFolderAndBitmapsNamedInOtherScriptsLaunchAndCopy) {
    GameFolder game(currentTestName() + " Игра ゲーム " + fullwidth("Game"));
    prepare(game);
    const std::string kNames[] = {
        "Заставка.bmp",
        "スプラッシュ画面.bmp",
        fullwidth("Splash") + ".bmp",
    };
    for (const std::string& name : kNames) expectCopiedAndLaunched(game, name);

    // The switch still selects the second edition there; its fullwidth lookalike does not.
    struct Case {
        std::string arguments;
        const char* target;
    };
    const Case kCases[] = {{" -FS2002", kSecondEdition},
                           {" " + fullwidth("-FS2002"), kFirstEdition}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.arguments);
        ::DeleteFileW(wide(game.record(kFirstEdition)).c_str());
        ::DeleteFileW(wide(game.record(kSecondEdition)).c_str());
        LauncherRun run(game.launcher(), quoted(game.launcher()) + c.arguments);
        ASSERT_TRUE(exitsNormally(run));
        std::optional<Record> record = waitForRecord(game.record(c.target));
        ASSERT_TRUE(record) << c.target << " did not start";
        EXPECT_TRUE(samePath((*record)["path"], game.at(c.target))) << (*record)["path"];
        EXPECT_EQ(run.processesStarted(), 1U);
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, UnicodeNamesTest,
                         ::testing::Values(CodePage::kUtf8, CodePage::kNone),
                         [](const ::testing::TestParamInfo<CodePage>& param) {
                             return param.param == CodePage::kUtf8 ? "Utf8CodePage"
                                                                  : "NoCodePage";
                         });

}  // namespace
}  // namespace e2e
