// The class library on the fake OS: the application object's run step, a form built from its
// stored layout, and the file list box.
#include "classlib/forms.h"
#include "tests/unit/program_on_fake_os.h"

#include <gtest/gtest.h>

namespace vantrelle {
namespace {

using testing::Calls;
using testing::fakeFile;

// Through the program, whose main window the application object creates from TForm1's
// stored layout and whose run step it takes.
class FormTest : public testing::ProgramOnFakeOs {};
class ApplicationTest : public testing::ProgramOnFakeOs {};

TEST_F(FormTest, WindowClassCaptionAndFontComeFromTheStoredLayout) {
    const auto replace = [this](const std::string& from, const std::string& to) {
        const std::size_t at = os.layout.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        os.layout.replace(at, from.size(), to);
    };
    replace("Font.Name = \"MS Sans Serif\"", "Font.Name = \"Tahoma\"");
    replace("Font.Height = -11", "Font.Height = -13");
    replace("Caption = \"Form1\"", "Caption = \"Other\"");
    run();

    ASSERT_EQ(os.formWindows.size(), 1U);
    EXPECT_EQ(os.formWindows[0].className, "TForm1");
    EXPECT_EQ(os.formWindows[0].caption, "Other");
    EXPECT_TRUE(os.formWindows[0].isMainWindow);
    EXPECT_EQ(os.listFontName, "Tahoma");
    EXPECT_EQ(os.listFontHeight, -13);
}

TEST_F(ApplicationTest, RunStepFollowsTheStartupShowCommand) {
    struct Case {
        int startup;
        bool applicationMinimized;
        int mainWindow;  // -1: never shown
    };
    const Case kCases[] = {
        {kShowMinNoActive, true, -1},
        {kShowMaximized, false, kShowMaximized},
        {kShowNormal, false, kShowNormal},
        {10, false, kShowNormal},  // the default command
        {kShowHide, false, kShowNormal},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.startup);
        os.shown.clear();
        os.showCommand = c.startup;
        run();
        EXPECT_EQ(os.shown.count(os.applicationWindow) == 1, c.applicationMinimized);
        if (c.applicationMinimized) {
            EXPECT_EQ(os.shown[os.applicationWindow], kShowMinNoActive);
        }
        const bool mainShown = os.shown.size() > (c.applicationMinimized ? 1U : 0U);
        EXPECT_EQ(mainShown, c.mainWindow != -1);
        for (const auto& [window, command] : os.shown) {
            if (window != os.applicationWindow) {
                EXPECT_EQ(command, c.mainWindow);
            }
        }
    }
}

TEST(FileListBox, SearchesEachPatternOfTheMaskInTurn) {
    testing::FakeOs os;
    os.folders["S"] = {fakeFile("a.bmp"), fakeFile("b.dib"), fakeFile("c.txt"), fakeFile("noext"),
                       fakeFile("d.b")};
    TApplication application(os);
    TForm form(application, "TForm");
    TFileListBox list(os, "List", form);
    list.applyFilePath("S");
    // A form the application did not create as its first is not its main window.
    ASSERT_EQ(os.formWindows.size(), 1U);
    EXPECT_FALSE(os.formWindows[0].isMainWindow);
    os.calls.clear();
    list.setMask("*.bmp;*.DIB;;?");  // an empty pattern is no pattern
    list.applyFilePath("S");
    EXPECT_EQ(os.calls, (Calls{"enter S", "find *.bmp", "find *.DIB", "find ?"}));
    EXPECT_EQ(os.listLines, (std::vector<std::string>{"a.bmp", "b.dib"}));
    EXPECT_EQ(list.directory(), "S");

    list.setMask("*");
    list.applyFilePath("S");
    EXPECT_EQ(list.count(), 5);
    list.applyFilePath("missing");  // cannot be entered: empty, directory unchanged
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(os.currentDir, "S");
}

}  // namespace
}  // namespace vantrelle
