// The class library on the fake OS: the application object's run step, a form built from its
// stored layout, and the file list box.
#include "classlib/forms.h"
#include "tests/portable/program_on_fake_os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// Beside a plain name, a name holding one character of each class: the fake holds the Windows
// backend's characters, so only the names Windows can hold as a file of the folder are listed.
TEST(FileListBox, ListsOnlyNamesTheSystemCanHoldAsAFileOfTheFolder) {
    struct NameCase {
        const char* what;
        std::string name;
        bool listed;
    };
    const NameCase kCases[] = {
        {"a backslash", "a\\b.bmp", false},
        {"a slash", "a/b.bmp", false},
        {"a colon", "a:b.bmp", false},
        {"a wildcard star", "a*b.bmp", false},
        {"a wildcard question mark", "a?b.bmp", false},
        {"a less-than sign", "a<b.bmp", false},
        {"a greater-than sign", "a>b.bmp", false},
        {"a double quote", "a\"b.bmp", false},
        {"a vertical bar", "a|b.bmp", false},
        {"the first control character", "a\x01" "b.bmp", false},
        {"a tab", "a\tb.bmp", false},
        {"a newline", "a\nb.bmp", false},
        {"a carriage return", "a\rb.bmp", false},
        {"the last control character", "a\x1f" "b.bmp", false},
        {"a blank", "a b.bmp", true},
        {"punctuation Windows allows", "a;b,c=d+e[f]#g%h&i'j~k@l!m^n`o{p}.bmp", true},
        {"the delete character", "a\x7f" "b.bmp", true},
        {"characters outside ASCII", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac.bmp", true},
    };
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(c.what);
        testing::FakeOs os;
        os.folders["S"] = {fakeFile(c.name.c_str()), fakeFile("plain.bmp")};
        TApplication application(os);
        TForm form(application, "TForm");
        TFileListBox list(os, "List", form);
        list.setMask("*");
        list.applyFilePath("S");
        std::vector<std::string> listed = os.listLines;
        std::sort(listed.begin(), listed.end());
        std::vector<std::string> expected{"plain.bmp"};
        if (c.listed) expected.push_back(c.name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listed, expected);
    }
}

}  // namespace
}  // namespace vantrelle
