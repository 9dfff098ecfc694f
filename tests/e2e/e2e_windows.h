// Windows of another process in the end-to-end tests: finding them, reading them, and waiting
// until their thread has taken its messages.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace e2e {

std::string windowText(HWND window);
std::string className(HWND window);
std::vector<HWND> topLevelWindows(DWORD processId);
HWND findTopLevel(DWORD processId, const std::string& cls, const std::string& title);
std::vector<HWND> childWindows(HWND parent);
// Sends WM_NULL and waits for the answer: once it comes, the window's thread has taken its
// messages, so everything it did before that is visible.
bool roundTrip(HWND window);

}  // namespace e2e
