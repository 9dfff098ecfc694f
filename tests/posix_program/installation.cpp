// Program folders and launches for the integration tests.
#include "tests/posix_program/installation.h"

#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace vantrelle::testing {

// Builds a program folder under a temporary root and runs a launcher in it as a child process. The
// constructor installs the chosen launcher build, and the splash folders are added only on
// request. start() forks and returns the pid without waiting, so its caller must reap that child;
// run() builds on it by waiting, reaping what is left and collecting the error text.
fs::path launcherProgram(const std::string& variant) {
    if (variant.empty()) return kLauncher;
    return std::string(kLauncher) + "_" + variant;
}

Installation::Installation(const fs::path& launcher, const std::string& folderName)
    : folder_(temp_.path() / folderName), elsewhere_(temp_.path() / "elsewhere") {
    fs::create_directories(folder_);
    fs::create_directories(elsewhere_);
    installExecutable(launcher, this->launcher());
}

void Installation::addSplashFolders() const {
    fs::create_directory(splashFolder());
    fs::create_directory(uires());
    writeFile(splash(), originalSplash());
}

pid_t Installation::start(const LaunchOptions& options) const {
    // Everything the child needs is made before the fork: after it, only system calls.
    const std::string program = options.program.value_or(launcher()).string();
    std::vector<std::string> arguments = {options.argv0.value_or(program)};
    arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    // These pointers lead into the strings of arguments, so that vector must stay unchanged until
    // execve has run.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // The inherited PATH is dropped only when a replacement follows, so the child never sees
        // two entries.
        if (options.pathFront && std::string_view(*variable).starts_with("PATH=")) continue;
        environment.emplace_back(*variable);
    }
    // With pathFront "/t/bin" and PATH "/usr/bin", the child gets "PATH=/t/bin:/usr/bin".
    if (options.pathFront) {
        const char* path = std::getenv("PATH");
        environment.push_back("PATH=" + options.pathFront->string() + ":" +
                              (path != nullptr ? path : "/usr/bin:/bin"));
    }
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);

    const std::string workingFolder = options.workingFolder.value_or(elsewhere_).string();
    const std::string errors = errorsFile().string();
    int pipeEnds[2] = {-1, -1};
    if (options.errorsToClosedPipe) {
        // Close-on-exec shuts the original write end at execve, while the copy dup2 puts on
        // descriptor 2 lacks the flag and stays open.
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ::close(pipeEnds[0]);  // nobody will ever read
    }

    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        const int in = ::open("/dev/null", O_RDWR);
        const int err = options.errorsToClosedPipe
                            ? pipeEnds[1]
                            : ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(in, 1) < 0 || ::dup2(err, 2) < 0 ||
            ::chdir(workingFolder.c_str()) != 0) {
            ::_exit(126);
        }
        // A number up to 2 is itself a standard stream by now, and closing it would undo the
        // redirection.
        if (in > 2) ::close(in);
        if (err > 2) ::close(err);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    if (options.errorsToClosedPipe) ::close(pipeEnds[1]);
    return child;
}

Outcome Installation::run(const LaunchOptions& options) const {
    Outcome outcome;
    // The launcher is reaped first, so the orphan count leaves it out.
    outcome.status = waitForExit(start(options));
    outcome.orphans = reapAllChildren();
    // With errorsToClosedPipe no file is created, so the placeholder appears here instead of an
    // empty string.
    outcome.errors = readFile(errorsFile()).value_or("<no error file>");
    return outcome;
}

long blockedSystemCall(pid_t pid) {
    // "<number> <arguments...>" while blocked, "running" otherwise.
    std::istringstream text(readFile("/proc/" + std::to_string(pid) + "/syscall").value_or(""));
    long number = -1;
    // Both "running" and the empty text of an unreadable file fail to parse as a number, giving
    // -1.
    if (!(text >> number)) return -1;
    return number;
}

}  // namespace vantrelle::testing
