// End-to-end: windows the system refuses to create, in the test builds that ask it for a
// window class it does not have. Without the list box the error box says why, with the
// system's own message, and nothing starts; without the main window or the application window
// the program says so and then ends with exit code 1 instead of waiting for a close that
// cannot come. The boxes are read off the screen, which these tests hold alone (the screen
// role, tests/win32_program/roles.cmake).
#include "tests/win32_program/e2e_support.h"

#include <gtest/gtest.h>

#include <vector>

namespace e2e {
namespace {

// The system's own message for the failure these builds meet, exactly as the system gives it,
// in UTF-8: the same request is made here, since systems differ in the error they give
// (Windows: "cannot find window class", Wine: "class does not exist"). The class name is the
// one the backend asks for in these builds.
std::string rawMissingClassMessage() {
    HWND none = ::CreateWindowExW(0, L"VantrelleMissingClass", L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, ::GetModuleHandleW(nullptr), nullptr);
    const DWORD error = ::GetLastError();
    EXPECT_EQ(none, nullptr) << "the class exists after all";
    wchar_t buffer[1024] = {};
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                         error, 0, buffer, 1024, nullptr);
    std::string text(static_cast<std::size_t>(length) * 3, '\0');
    text.resize(static_cast<std::size_t>(
        ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(),
                              static_cast<int>(text.size()), nullptr, nullptr)));
    return text;
}

class WindowFailureTest : public ScreenCase {
protected:
    explicit WindowFailureTest(const char* variant) : game_(currentTestName(), variant) {
        game_.addStandardLayout();
    }

    // Starts the launcher and expects its error box with the system's message for a window
    // class it does not have, owned by the application window, or by no window when owned is
    // false; presses OK once the box is checked.
    void expectTheErrorBoxThenPressOk(bool owned = true) {
        run_.emplace(game_.launcher(), quoted(game_.launcher()));
        ASSERT_TRUE(run_->started()) << "CreateProcessW failed (error " << run_->error() << ")";
        HWND box = run_->waitForMessageBox(kTitle);
        ASSERT_NE(box, nullptr) << "no error box";
        const MessageBoxView view = readMessageBox(box);
        if (owned) {
            EXPECT_TRUE(view.owner != nullptr && className(view.owner) == "TApplication");
        } else {
            EXPECT_EQ(view.owner, nullptr) << "owned by a " << className(view.owner);
        }
        // The box shows the system's message as the system gives it, but for the line break
        // that ends every system message. (The message already ends with a full stop, so the
        // box adds none.)
        ASSERT_EQ(view.texts.size(), 1U);
        const std::string& shown = view.texts[0];
        const std::string raw = rawMissingClassMessage();
        EXPECT_TRUE(raw == shown + "\r\n" || raw == shown + "\n")
            << "shown: \"" << shown << "\", the system's: \"" << raw << "\"";
        ASSERT_TRUE(pressOk(box)) << "the box stayed";
    }

    GameFolder game_;
    std::optional<LauncherRun> run_;
};

class ListBoxFailureOnScreen : public WindowFailureTest {
protected:
    ListBoxFailureOnScreen() : WindowFailureTest("nolistbox") {}
};

class MainWindowFailureOnScreen : public WindowFailureTest {
protected:
    MainWindowFailureOnScreen() : WindowFailureTest("noform") {}
};

class ApplicationWindowFailureOnScreen : public WindowFailureTest {
protected:
    ApplicationWindowFailureOnScreen() : WindowFailureTest("noapplication") {}
};

TEST_F(ListBoxFailureOnScreen, ReportsTheSystemsMessageStartsNothingAndWaitsForAClose) {
    expectTheErrorBoxThenPressOk();
    // The main window exists and is shown, carrying the class name its layout gives it.
    HWND form = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        form = findTopLevel(run_->processId(), "TForm1", "Form1");
        return form != nullptr && ::IsWindowVisible(form);
    })) << "the main window is not shown";
    EXPECT_FALSE(run_->hasExited());
    ::PostMessageW(form, WM_CLOSE, 0, 0);
    expectTheEndHavingStartedNothing(*run_, game_, 0);
}

TEST_F(MainWindowFailureOnScreen, ReportsTheSystemsMessageThenEndsWithOne) {
    expectTheErrorBoxThenPressOk();
    expectTheEndHavingStartedNothing(*run_, game_, 1);
}

TEST_F(ApplicationWindowFailureOnScreen, ReportsTheSystemsMessageInAnUnownedBoxThenEndsWithOne) {
    expectTheErrorBoxThenPressOk(false);
    expectTheEndHavingStartedNothing(*run_, game_, 1);
}

}  // namespace
}  // namespace e2e
