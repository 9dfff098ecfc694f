// Game folders of the end-to-end tests: where the programs under test are, and a fresh folder
// per test holding a copy of the launcher, the stand-in targets and the bitmaps.
#pragma once

#include "tests/support/game_folder_names.h"
#include "tests/support/win32/win32_test_files.h"

#include <string>

namespace e2e {

using vantrelle::testing::kFirstEdition;
using vantrelle::testing::kSecondEdition;
using vantrelle::testing::originalSplash;

// The launcher, or one of its test builds by name: "capacity2" is Vantrelle_capacity2.exe
// beside the launcher. The test builds, each with one thing changed to drive a path the
// product cannot be made to take on demand, are listed in the root CMakeLists.txt.
inline constexpr const char* kLauncherItself = "";

// Full Windows paths of the built programs, from the environment the test run sets:
// VANTRELLE_E2E_LAUNCHER (the launcher; its test variants lie beside it as
// <name>_<variant>.exe) and VANTRELLE_E2E_STUB. The folder the tests work in is workRoot()
// (tests/support/win32/win32_test_files.h).
std::string launcherProgram(const std::string& variant = kLauncherItself);
std::string stubProgram();

// Whether this user is refused when overwriting a read-only file (Wine lets root do it, so the
// tests of read-only files only mean something for an unprivileged user).
bool readOnlyFilesAreProtected();

// A name for the running test's folders (tests/support/win32/win32_test_files.h).
using vantrelle::testing::currentTestName;

// A fresh folder of its own under the work root, holding a copy of the launcher and whatever a
// test puts in. Removed at the end, or kept for a look when the test failed.
class GameFolder {
public:
    // variant: the test build of the launcher the folder holds, by name; the launcher itself
    // if empty.
    explicit GameFolder(const std::string& name = currentTestName(),
                        const std::string& variant = kLauncherItself);
    ~GameFolder();
    GameFolder(const GameFolder&) = delete;
    GameFolder& operator=(const GameFolder&) = delete;

    // The folder with its trailing backslash, as the launcher builds ProgramFolder.
    const std::string& folder() const { return folder_; }
    std::string at(const std::string& relative) const { return folder_ + relative; }
    std::string launcher() const { return at("Vantrelle.exe"); }

    // Copies the stand-in target under this name (relative to the folder).
    void addTarget(const std::string& relative) const;
    // Writes bitmapContent(its name) under this path (relative to the folder).
    void addBitmap(const std::string& relative) const;
    // The splash's folders: Uires\dlgsplash.bmp holding originalSplash(), and an empty
    // SplashScreens\ for the test's bitmaps.
    void addSplashFolders() const;
    // The usual layout: FS9.exe and FS2002.exe, the splash's folders, and one bitmap in
    // SplashScreens\ (only.bmp).
    void addStandardLayout() const;

    // Another folder beside the game folder (created), for a working directory or a PATH entry.
    std::string sibling(const std::string& name) const;

    std::string splash() const { return at("Uires\\dlgsplash.bmp"); }
    std::string record(const std::string& target) const { return at(target + ".record"); }

private:
    std::string root_;
    std::string folder_;
};

}  // namespace e2e
