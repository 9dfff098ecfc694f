// Windows of another process in the end-to-end tests: finding them, reading them, and waiting
// until their thread has taken its messages.
#pragma once

#include "tests/win32_program/e2e_handles.h"

#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

std::string windowText(HWND window);
std::string className(HWND window);
std::vector<HWND> topLevelWindows(DWORD processId);
HWND findTopLevel(DWORD processId, const std::string& cls, const std::string& title);
std::vector<HWND> childWindows(HWND parent);
// A message box as its user sees it: whom it belongs to, its message, its buttons, its icon.
struct MessageBoxView {
    HWND owner = nullptr;
    std::vector<std::string> texts;  // the static controls that hold text: the message
    std::vector<HWND> buttons;       // the buttons on the screen
    HWND icon = nullptr;             // the static control that shows the icon
};
MessageBoxView readMessageBox(HWND box);
// Presses OK on a message box and waits until it is gone; false when it stayed.
bool pressOk(HWND box);

// Sends WM_NULL and waits for the answer: once it comes, the window's thread has taken its
// messages, so everything it did before that is visible.
bool roundTrip(HWND window);

}  // namespace e2e
