// The test builds of the launcher that platform/win32/CMakeLists.txt makes beside it, each
// with one thing changed to drive a path the product cannot be made to take on demand.
#pragma once

#include "tests/e2e/e2e_support.h"

#include <string>

namespace e2e {

// The manifest without the UTF-8 code page, as any system before it runs the program.
inline constexpr const char* kNoCodePageBuild = "Vantrelle_nocodepage.exe";
// The system cannot create the list box.
inline constexpr const char* kNoListBoxBuild = "Vantrelle_nolistbox.exe";
// The system cannot create a form's window, the main window included.
inline constexpr const char* kNoFormBuild = "Vantrelle_noform.exe";
// The system cannot create the application window.
inline constexpr const char* kNoApplicationBuild = "Vantrelle_noapplication.exe";

// The full Windows path of the test build of that file name (beside the launcher).
inline std::string testBuild(const char* fileName) {
    const std::string launcher = launcherProgram(Build::kNormal);
    return launcher.substr(0, launcher.find_last_of('\\') + 1) + fileName;
}

}  // namespace e2e
