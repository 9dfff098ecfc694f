// The stored layout: its values as the main window gets them, and clear errors for layouts
// the class library cannot build.
#include "launcher/FrmMain.h"
#include "platform/embedded_resources.h"
#include "tests/support/fake_os.h"

#include <gtest/gtest.h>

namespace vantrelle {
namespace {

class LayoutTest : public ::testing::Test {
protected:
    testing::FakeOs os;
    TApplication application{os};

    // Builds TForm1 from layout text, without its creation handler doing any work.
    TForm1& build(std::string text) {
        os.layout = std::move(text);
        os.commandText = "x";
        application.createForm(form);
        return *form;
    }
    TForm1* form = nullptr;
};

// What a run takes from the stored layout: a main window that is not shown, whose creation
// runs the job, and one file list box whose mask picks the splash screens. Position, colours
// and font only matter to the window left open on an error, which the end-to-end tests see.
TEST_F(LayoutTest, MainWindowTakesWhatARunUses) {
    TForm1& f = build(std::string(embeddedResource("TFORM1")));
    EXPECT_FALSE(f.visible());
    ASSERT_EQ(f.controls().size(), 1U);
    ASSERT_NE(f.FileListBox1, nullptr);
    EXPECT_EQ(f.FileListBox1->mask(), "*.bmp");
    // OnCreate is bound to FormCreate: the job ran once, inside the creation.
    EXPECT_EQ(os.launches.size(), 1U);
}

TEST(Layout, ParsesValuesOfEveryKind) {
    const LayoutObject root = parseLayout(
        "# comment\n"
        "A: TA {\n"
        "  N = -42   # trailing comment\n"
        "  S = \"two words\"\n"
        "  I = clBtnFace\n"
        "  E = []\n"
        "  Set = [fsBold, fsItalic]\n"
        "  B: TB {\n"
        "  }\n"
        "}\n");
    EXPECT_EQ(root.name, "A");
    ASSERT_EQ(root.properties.size(), 5U);
    EXPECT_EQ(layoutInteger(root.properties[0]), -42);
    EXPECT_EQ(layoutString(root.properties[1]), "two words");
    EXPECT_EQ(layoutIdentifier(root.properties[2]), "clBtnFace");
    EXPECT_TRUE(layoutSet(root.properties[3]).empty());
    EXPECT_EQ(layoutSet(root.properties[4]), (LayoutSet{"fsBold", "fsItalic"}));
    ASSERT_EQ(root.children.size(), 1U);
    EXPECT_EQ(root.children[0].className, "TB");
}

TEST_F(LayoutTest, RejectsWhatItCannotBuild) {
    struct Case {
        const char* text;
        const char* error;  // part of the message
    };
    const Case kCases[] = {
        {"", "no stored layout TFORM1"},
        {"# only a comment\n", "line 2: expected an object name"},
        {"Form1: TForm1 {\n  Left = 1\n", "missing '}'"},
        {"Form1: TForm1 {\n}\n}", "text after the end"},
        {"Form1: TForm1 {\n  Left = \"a\n}", "line 2: string not closed"},
        {"Form1: TForm1 {\n  Left = 99999999999999999999\n}", "number too large"},
        {"Form1: TForm1 {\n  Left = 1 2\n}", "unexpected text after the value of Left"},
        {"Form1: TForm2 {\n}", "layout is for TForm2, not TForm1"},
        {"Form1: TForm1 {\n  Bogus = 1\n}", "line 2: TForm1 has no property Bogus"},
        {"Form1: TForm1 {\n  Left = \"1\"\n}", "Left needs an integer"},
        {"Form1: TForm1 {\n  OnCreate = FormDestroy\n}", "TForm1 has no handler FormDestroy"},
        {"Form1: TForm1 {\n  OnCreate = 3\n}", "OnCreate needs a name"},
        {"Form1: TForm1 {\n  OldCreateOrder = Maybe\n}", "True or False"},
        {"Form1: TForm1 {\n  L: TFileListBox {\n  }\n}", "no control L of class TFileListBox"},
        {"Form1: TForm1 {\n  FileListBox1: TListBox {\n  }\n}", "no control FileListBox1"},
        {"Form1: TForm1 {\n  FileListBox1: TFileListBox {\n    Caption = \"x\"\n  }\n}",
         "line 3: TFileListBox has no property Caption"},
        // The creation handler uses the list box: a layout without it cannot be built.
        {"Form1: TForm1 {\n  OnCreate = FormCreate\n}", "needs control FileListBox1"},
        {"Form1: TForm1 {\n  FileListBox1: TFileListBox {\n  }\n"
         "  FileListBox1: TFileListBox {\n  }\n}",
         "line 4: control FileListBox1 appears twice"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        try {
            os.layout = c.text;
            TForm1 f(application);
            f.create();
            ADD_FAILURE() << "no error";
        } catch (const LayoutError& error) {
            EXPECT_NE(std::string(error.what()).find(c.error), std::string::npos) << error.what();
        }
    }
    // Nothing of the job ran for a layout that failed.
    EXPECT_TRUE(os.launches.empty());
}

}  // namespace
}  // namespace vantrelle
