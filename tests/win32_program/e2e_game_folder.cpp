// Game folders of the end-to-end tests; see e2e_game_folder.h.
#include "tests/win32_program/e2e_game_folder.h"

#include "tests/win32_program/e2e_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

namespace e2e {

namespace {

// A path the test run gives in the environment, as Windows names it.
std::string pathFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        ADD_FAILURE() << name << " is not set: the test run names the programs under test";
        return {};
    }
    return windowsPath(value);
}

}  // namespace

std::string launcherProgram(const std::string& variant) {
    std::string launcher = pathFromEnvironment("VANTRELLE_E2E_LAUNCHER");
    if (variant.empty()) return launcher;
    // A test variant lies beside the launcher: Vantrelle.exe, Vantrelle_capacity2.exe.
    const std::size_t extension = launcher.rfind(".exe");
    return launcher.substr(0, extension) + "_" + variant + ".exe";
}

std::string stubProgram() { return pathFromEnvironment("VANTRELLE_E2E_STUB"); }

bool readOnlyFilesAreProtected() {
    const std::string source = workRoot() + "\\probe-source";
    const std::string destination = workRoot() + "\\probe-read-only";
    makeFolder(workRoot());
    removeTree(source);
    removeTree(destination);
    writeFile(source, "new");
    writeFile(destination, "old");
    setAttributes(destination, FILE_ATTRIBUTE_READONLY);
    const bool overwritten = ::CopyFileW(wide(source).c_str(), wide(destination).c_str(), FALSE);
    removeTree(source);
    removeTree(destination);
    return !overwritten;
}

GameFolder::GameFolder(const std::string& name, const std::string& variant)
    : root_(workRoot() + "\\" + name) {
    makeFolder(workRoot());
    removeTree(root_);  // left over from an earlier failed run
    makeFolder(root_);
    folder_ = root_ + "\\game\\";
    makeFolder(at(""));
    copyProgram(launcherProgram(variant), launcher());
}

GameFolder::~GameFolder() {
    // A stub told to hold on stops when its hold file goes; the job of the run that started
    // it ends it anyway.
    ::DeleteFileW(wide(at("hold")).c_str());
    if (::testing::Test::HasFailure()) {
        std::cout << "[ kept     ] " << root_ << " for a look at what went wrong\n";
        return;
    }
    removeTree(root_);
}

void GameFolder::addTarget(const std::string& relative) const {
    copyProgram(stubProgram(), at(relative));
}

void GameFolder::addBitmap(const std::string& relative) const {
    const std::size_t slash = relative.find_last_of('\\');
    writeFile(at(relative),
              bitmapContent(slash == std::string::npos ? relative : relative.substr(slash + 1)));
}

void GameFolder::addSplashFolders() const {
    makeFolder(at("Uires"));
    writeFile(splash(), originalSplash());
    makeFolder(at("SplashScreens"));
}

void GameFolder::addStandardLayout() const {
    addTarget(kFirstEdition);
    addTarget(kSecondEdition);
    addSplashFolders();
    addBitmap("SplashScreens\\only.bmp");
}

std::string GameFolder::sibling(const std::string& name) const {
    std::string path = root_ + "\\" + name;
    makeFolder(path);
    return path;
}

}  // namespace e2e
