// A game folder as every test level lays one out: the names the launcher looks for beside
// itself, and the splash that Uires holds before a run. Portable and header-only: the
// Windows test programs include it too.
#pragma once

#include "tests/support/bitmap_content.h"

#include <string>

namespace vantrelle::testing {

inline constexpr const char* kSplashFolderName = "SplashScreens";  // the folder listed
inline constexpr const char* kUiresName = "Uires";                 // the folder of the splash
inline constexpr const char* kSplashFileName = "dlgsplash.bmp";    // the file copied over
inline constexpr const char* kFirstEdition = "FS9.exe";            // started without the switch
// Started with the switch. The launcher names it "FS2002", which the system's start
// completes to this file on Windows; on Linux a file of that very name is started.
inline constexpr const char* kSecondEdition = "FS2002.exe";

// The game's own splash, in Uires before a run: a bitmap of its own name, longer than one
// read buffer, so that it is told apart from every bitmap of the splash folder and from a
// partly written copy.
inline const std::string& originalSplash() {
    static const std::string content = bitmapContent("original dlgsplash.bmp", 90'000);
    return content;
}

}  // namespace vantrelle::testing
