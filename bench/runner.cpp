// Spawning, waiting and the target's record, for the benchmark's runs.
#include "bench/runner.h"
#include "tests/stub/target_record.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrelle::bench {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : static_cast<int>(left.count());
}

// A descriptor that becomes readable when the process ends, whoever its parent is. Called
// directly: this C library's header declares the wrapper without C linkage.
int openProcess(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Waits until the process has ended (it may be someone else's child), or the deadline.
bool waitForProcessEnd(int pid, Clock::time_point deadline) {
    FileDescriptor process(openProcess(pid));
    if (!process) return errno == ESRCH;  // already gone
    pollfd ready{process.get(), POLLIN, 0};
    for (;;) {
        const int got = ::poll(&ready, 1, millisecondsLeft(deadline));
        if (got > 0) return true;
        if (got == 0) return false;
        if (errno != EINTR) return false;
    }
}

// The value of key in the record text, or -1.
long long recordValue(const std::string& record, const std::string& key) {
    return testing::recordNumber(testing::parseTargetRecord(record), key).value_or(-1);
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Children of ours (we are their subreaper) whose command line names the target: how a
// target started through Wine is found, since its record holds a Windows process id.
std::vector<int> targetChildren() {
    std::vector<int> found;
    const std::string self = std::to_string(::getpid());
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = readFile(entry.path() / "stat");
        // The parent is the second field after the parenthesised command name.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        std::string parent;
        fields >> state >> parent;
        if (parent != self) continue;
        if (readFile(entry.path() / "cmdline").find("FS9.exe") == std::string::npos) continue;
        found.push_back(std::stoi(name));
    }
    return found;
}

// Orphans handed to us (the targets, Wine's helper processes) are reaped here, so that none
// stays a zombie.
void reapOrphans() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

}  // namespace


void settleDisk(const fs::path& directory) {
    // What earlier runs left in the page cache is written out first, so that no run pays for
    // the one before it: a user's previous splash was on disk long before the next start.
    FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::syncfs(folder.get());
}

long long clockNanoseconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

GameFolder::GameFolder(fs::path root, TargetKind kind)
    : root_(std::move(root)), kind_(kind), watch_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!watch_ ||
        ::inotify_add_watch(watch_.get(), root_.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
        throw std::runtime_error("cannot watch " + root_.string() + ": " + std::strerror(errno));
    }
}

fs::path GameFolder::record() const { return root_ / "FS9.exe.record"; }

Runner::Runner(const fs::path& log, std::chrono::seconds guard, fs::path peakTool)
    : log_(::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)),
      guard_(guard),
      peakTool_(std::move(peakTool)) {
    if (!log_) throw std::runtime_error("cannot open " + log.string());
}

Runner::Spawned Runner::spawn(const std::vector<std::string>& argv, const fs::path& directory) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, log_.get(), 1);
    ::posix_spawn_file_actions_adddup2(&actions, log_.get(), 2);
    ::posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
    // A group of its own, so that a hung run can be ended with everything it started.
    ::posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    Spawned spawned;
    const int error = ::posix_spawn(&spawned.pid, argv.front().c_str(), &actions, &attributes,
                                    arguments.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        spawned.pid = -1;
        spawned.failure = "cannot start " + argv.front() + ": " + std::strerror(error);
    }
    return spawned;
}

bool Runner::waitForExit(int pid, std::string& failure) {
    const bool ended = waitForProcessEnd(pid, Clock::now() + guard_);
    if (!ended) {
        ::kill(-pid, SIGKILL);
        failure = "still running after " + std::to_string(guard_.count()) + " s";
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (ended && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        failure = "exit status " + std::to_string(status);
    }
    return failure.empty();
}

bool Runner::waitForRecord(const GameFolder& folder, std::string& text) {
    const auto deadline = Clock::now() + guard_;
    const fs::path record = folder.record();
    char events[4096];
    for (;;) {
        // Renamed into place whole, so once it is there it is complete.
        if (fs::exists(record)) {
            text = readFile(record);
            return true;
        }
        const int left = millisecondsLeft(deadline);
        if (left == 0) return false;
        pollfd ready{folder.watch(), POLLIN, 0};
        if (::poll(&ready, 1, left) > 0) {
            while (::read(folder.watch(), events, sizeof events) > 0) {
            }
        }
    }
}

void Runner::waitForTargetEnd(const GameFolder& folder, const std::string& record) {
    const auto deadline = Clock::now() + guard_;
    if (folder.kind() == TargetKind::kNative) {
        const long long pid = recordValue(record, "pid");
        if (pid > 0) waitForProcessEnd(static_cast<int>(pid), deadline);
    } else {
        for (const int pid : targetChildren())
            waitForProcessEnd(pid, deadline);
    }
    reapOrphans();
}

RunResult Runner::timeTargetStart(const Program& program, const GameFolder& folder,
                                  clockid_t clock) {
    RunResult result;
    fs::remove(folder.record());
    settleDisk(folder.root());
    const long long start = clockNanoseconds(clock);
    const Spawned spawned = spawn(program.argv, folder.root());
    if (spawned.pid < 0) {
        result.failure = spawned.failure;
        return result;
    }
    std::string record;
    const bool recorded = waitForRecord(folder, record);
    if (!recorded) ::kill(-spawned.pid, SIGKILL);
    const bool exited = waitForExit(spawned.pid, result.failure);
    if (!recorded) {
        result.failure = "the target did not start within " + std::to_string(guard_.count()) + " s";
        return result;
    }
    waitForTargetEnd(folder, record);
    fs::remove(folder.record());
    const long long started = recordValue(record, "monotonic_ns");
    if (!exited) return result;
    if (started < 0) {
        result.failure = "the record has no timestamp";
        return result;
    }
    result.nanoseconds = static_cast<double>(started - start);
    result.ok = true;
    return result;
}

long Runner::peakKilobytes(const Program& program, const GameFolder& folder) {
    const fs::path result = folder.root() / "peak-memory.txt";
    Program measured = program;
    measured.argv.insert(measured.argv.begin(), {peakTool_.string(), result.string()});
    fs::remove(result);
    if (!timeTargetStart(measured, folder, CLOCK_MONOTONIC).ok) return -1;
    std::ifstream in(result);
    long kilobytes = -1;
    in >> kilobytes;
    fs::remove(result);
    return kilobytes;
}

RunResult Runner::timeToExit(const std::vector<std::string>& argv, const fs::path& directory) {
    RunResult result;
    settleDisk(directory);
    const long long start = clockNanoseconds(CLOCK_MONOTONIC);
    const Spawned spawned = spawn(argv, directory);
    if (spawned.pid < 0) {
        result.failure = spawned.failure;
        return result;
    }
    result.ok = waitForExit(spawned.pid, result.failure);
    result.nanoseconds = static_cast<double>(clockNanoseconds(CLOCK_MONOTONIC) - start);
    return result;
}

Runner::ClockProbe Runner::probeTargetClock(const Program& target, const GameFolder& folder) {
    ClockProbe probe;
    fs::remove(folder.record());
    probe.monotonicBefore = clockNanoseconds(CLOCK_MONOTONIC);
    probe.rawBefore = clockNanoseconds(CLOCK_MONOTONIC_RAW);
    const Spawned spawned = spawn(target.argv, folder.root());
    if (spawned.pid < 0) return probe;
    std::string record;
    const bool recorded = waitForRecord(folder, record);
    // Read at once: the target wrote its timestamp before its record appeared.
    probe.rawAfter = clockNanoseconds(CLOCK_MONOTONIC_RAW);
    probe.monotonicAfter = clockNanoseconds(CLOCK_MONOTONIC);
    std::string failure;
    if (!recorded) ::kill(-spawned.pid, SIGKILL);
    waitForExit(spawned.pid, failure);
    reapOrphans();
    fs::remove(folder.record());
    probe.recorded = recorded ? recordValue(record, "monotonic_ns") : -1;
    probe.ok = recorded && probe.recorded >= 0;
    return probe;
}

}  // namespace vantrelle::bench
