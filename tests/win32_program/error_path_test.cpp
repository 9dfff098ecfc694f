// End-to-end: the error box when the list box refuses a name (the test build whose list box
// takes two names, given three bitmaps), and the main window that stays open after it, for the
// show commands the launcher can be started with. The boxes are read off the screen, which
// these tests hold alone (the screen role, tests/win32_program/roles.cmake).
#include "tests/win32_program/e2e_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace e2e {
namespace {

constexpr const char* kError = "Unable to insert a line.";

class ErrorPathOnScreen : public ScreenCase {
protected:
    ErrorPathOnScreen() : game_(currentTestName(), "capacity2") {
        game_.addStandardLayout();
        game_.addBitmap("SplashScreens\\two.bmp");
        game_.addBitmap("SplashScreens\\three.bmp");
    }

    // Starts the launcher and returns its error box once it is on the screen.
    HWND startAndWaitForTheBox(std::optional<WORD> showCommand) {
        LaunchOptions options;
        options.showCommand = showCommand;
        run_.emplace(game_.launcher(), quoted(game_.launcher()), options);
        EXPECT_TRUE(run_->started()) << "CreateProcessW failed (error " << run_->error() << ")";
        HWND box = run_->waitForMessageBox(kTitle);
        EXPECT_NE(box, nullptr) << (run_->hasExited() ? "the launcher ended without an error box"
                                                      : "no error box within the bound");
        return box;
    }

    HWND application() const { return findTopLevel(run_->processId(), "TApplication", kTitle); }

    HWND mainWindow() const {
        for (HWND window : topLevelWindows(run_->processId())) {
            if (windowText(window) == "Form1") return window;
        }
        return nullptr;
    }

    // The box the launcher reports the refused line with: its owner, text, button and icon.
    void expectTheErrorBox(HWND box) const {
        ASSERT_NE(application(), nullptr) << "no application window";
        EXPECT_EQ(::GetWindow(application(), GW_OWNER), nullptr);
        const MessageBoxView view = readMessageBox(box);
        EXPECT_EQ(view.owner, application()) << "the box belongs to the application window";
        EXPECT_EQ(view.texts, std::vector<std::string>{kError});
        ASSERT_EQ(view.buttons.size(), 1U) << "an OK box has one button";
        EXPECT_EQ(::GetDlgCtrlID(view.buttons[0]), IDOK);
        EXPECT_EQ(windowText(view.buttons[0]), "OK");

        // The stop icon, compared on the screen; the box may still be painting at first.
        HWND icon = view.icon;
        ASSERT_NE(icon, nullptr) << "the box has no icon control";
        EXPECT_TRUE(waitUntil([&] { return iconDifference(icon, IDI_HAND) == 0; }))
            << "pixels differing from the stop icon: " << iconDifference(icon, IDI_HAND)
            << ", information: " << iconDifference(icon, IDI_ASTERISK)
            << ", warning: " << iconDifference(icon, IDI_EXCLAMATION)
            << ", question: " << iconDifference(icon, IDI_QUESTION) << " (-1: off the screen)";
    }

    // Presses OK and waits until the launcher has gone back to its own message loop.
    void pressOkAndWaitForTheLoop(HWND box) const {
        ASSERT_TRUE(pressOk(box)) << "the box stayed";
        // The box is gone, so the next message the launcher takes is in its main loop, after
        // the main window has been shown (or not) for the show command.
        ASSERT_TRUE(roundTrip(application())) << "the launcher stopped taking messages";
    }

    // The main window: owned by the application window, with the real list box inside.
    HWND expectTheMainWindow() const {
        HWND form = mainWindow();
        EXPECT_NE(form, nullptr) << "no window \"Form1\"";
        if (form == nullptr) return nullptr;
        EXPECT_EQ(::GetWindow(form, GW_OWNER), application());
        HWND list = nullptr;
        for (HWND child : childWindows(form)) {
            if (className(child) == "ListBox") list = child;
        }
        EXPECT_NE(list, nullptr) << "no list box in the main window";
        if (list != nullptr) {
            EXPECT_NE(static_cast<DWORD>(::GetWindowLongA(list, GWL_STYLE)) & LBS_SORT, 0U)
                << "the list box does not sort";
        }
        return form;
    }

    // Closes a window and expects the launcher to end normally, having started nothing; the
    // listing failed before the pick, so the old splash stays.
    void closeAndExpectANormalEnd(HWND window) {
        ::PostMessageA(window, WM_CLOSE, 0, 0);
        expectTheEndHavingStartedNothing(*run_, game_, 0);
    }

    GameFolder game_;
    std::optional<LauncherRun> run_;
};

TEST_F(ErrorPathOnScreen, ReportsTheRefusedLineThenShowsTheMainWindow) {
    HWND box = startAndWaitForTheBox(std::nullopt);
    ASSERT_NE(box, nullptr);
    expectTheErrorBox(box);
    pressOkAndWaitForTheLoop(box);

    HWND form = expectTheMainWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(waitUntil([&] { return ::IsWindowVisible(form) != FALSE; }));
    EXPECT_FALSE(::IsIconic(form));
    EXPECT_FALSE(::IsZoomed(form));
    // Where the stored layout places it, as the system shows it (no window manager here moves
    // it): left 483, top 407, 247 wide and 245 high.
    RECT place{};
    ASSERT_TRUE(::GetWindowRect(form, &place));
    EXPECT_EQ((std::vector<LONG>{place.left, place.top, place.right - place.left,
                                 place.bottom - place.top}),
              (std::vector<LONG>{483, 407, 247, 245}));
    EXPECT_EQ(run_->processesStarted(), 0U);
    closeAndExpectANormalEnd(form);
}

TEST_F(ErrorPathOnScreen, StartedMinimizedOnlyTheApplicationWindowIsMinimized) {
    HWND box = startAndWaitForTheBox(WORD{SW_SHOWMINNOACTIVE});
    ASSERT_NE(box, nullptr);
    expectTheErrorBox(box);
    HWND form = mainWindow();
    EXPECT_FALSE(form != nullptr && ::IsWindowVisible(form)) << "main window shown with the box";
    pressOkAndWaitForTheLoop(box);

    form = expectTheMainWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(waitUntil([&] { return ::IsIconic(application()) != FALSE; }))
        << "the application window is not minimized";
    EXPECT_FALSE(::IsWindowVisible(form)) << "the main window was shown";
    // Once more after another round of the launcher's message loop: nothing shows it later.
    ASSERT_TRUE(roundTrip(application()));
    EXPECT_FALSE(::IsWindowVisible(form)) << "the main window was shown";
    closeAndExpectANormalEnd(application());
}

TEST_F(ErrorPathOnScreen, StartedMaximizedTheMainWindowIsMaximized) {
    HWND box = startAndWaitForTheBox(WORD{SW_SHOWMAXIMIZED});
    ASSERT_NE(box, nullptr);
    expectTheErrorBox(box);
    pressOkAndWaitForTheLoop(box);

    HWND form = expectTheMainWindow();
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(waitUntil([&] { return ::IsWindowVisible(form) && ::IsZoomed(form); }))
        << "visible " << ::IsWindowVisible(form) << ", maximized " << ::IsZoomed(form);
    closeAndExpectANormalEnd(form);
}

}  // namespace
}  // namespace e2e
