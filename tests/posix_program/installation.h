// A program folder in a temporary folder, set up the way users install the program (the
// launcher beside stand-ins for the target, a splash folder, Uires), and running the real
// native launcher in it as a separate process.
#pragma once

#include "tests/support/game_folder_names.h"
#include "tests/support/posix/posix_test_support.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vantrelle::testing {

constexpr const char* kLauncher = VANTRELLE_PROGRAM;
constexpr const char* kStub = VANTRELLE_STUB_TARGET;

// The launcher, or one of its test builds by name: "capacity2" is vantrelle_capacity2 beside
// the launcher. The test builds, each with one thing changed to drive a path the product
// cannot be made to take on demand, are listed in the root CMakeLists.txt.
inline constexpr const char* kLauncherItself = "";
fs::path launcherProgram(const std::string& variant = kLauncherItself);

struct LaunchOptions {
    std::vector<std::string> arguments = {};  // after the program's name
    std::optional<fs::path> program = {};     // what to execute; the installed launcher if unset
    std::optional<std::string> argv0 = {};    // the name it is given; the path executed if unset
    std::optional<fs::path> pathFront = {};   // a folder put first on PATH
    std::optional<fs::path> workingFolder = {};  // Installation::elsewhere() if unset
    bool errorsToClosedPipe = false;  // standard error a pipe nobody reads, not errorsFile()
};

struct Outcome {
    std::optional<int> status;  // wait status; nullopt when it hung and was killed
    std::string errors;         // everything it wrote to standard error
    int orphans = 0;            // processes it left, all ended now; -1: some still run
};

class Installation {
public:
    // The program folder is root/<folderName>; folderName may hold slashes to nest it.
    explicit Installation(const fs::path& launcher = kLauncher,
                          const std::string& folderName = "Sim Folder");

    const fs::path& root() const { return temp_.path(); }
    // The program folder (the launcher's own).
    const fs::path& folder() const { return folder_; }
    // A working folder outside the program folder.
    const fs::path& elsewhere() const { return elsewhere_; }
    fs::path splashFolder() const { return folder_ / kSplashFolderName; }
    fs::path uires() const { return folder_ / kUiresName; }
    fs::path splash() const { return uires() / kSplashFileName; }
    fs::path launcher() const { return folder_ / "Vantrelle"; }

    // Installs the stand-in target as folder()/name (or any other path).
    void addTarget(const std::string& name) const { addTargetAt(folder_ / name); }
    static void addTargetAt(const fs::path& path) { installExecutable(kStub, path); }
    // The splash folder, Uires and the original splash.
    void addSplashFolders() const;

    // Starts the launcher; standard error goes to a file errorsFile() names.
    pid_t start(const LaunchOptions& options = {}) const;
    fs::path errorsFile() const { return root() / "errors.txt"; }
    // Starts the launcher, waits for it and for whatever it left running to end.
    Outcome run(const LaunchOptions& options = {}) const;

private:
    TempFolder temp_;
    fs::path folder_;
    fs::path elsewhere_;
};

// The system call pid is blocked in, from /proc/<pid>/syscall; -1 when it runs or is gone.
long blockedSystemCall(pid_t pid);

}  // namespace vantrelle::testing
