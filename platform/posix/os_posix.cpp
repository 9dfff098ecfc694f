// POSIX side of the OS interface: the only place, with the other posix/ files, that includes
// the POSIX headers. Windows are records in memory; files and processes are real.
#include "platform/posix/os_posix.h"

#include "platform/embedded_resources.h"
#include "platform/posix/handles.h"
#include "platform/posix/file_helpers.h"
#include "runtime/text.h"
#include "runtime/wildcard.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <limits>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantrelle {
namespace {

constexpr std::uint32_t kMillisecondsPerDay = 86'400'000;

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// What a program started by the shell gets from the launcher: default signal dispositions and
// an empty signal mask (dispositions inherited as ignored, and a blocked mask, would otherwise
// pass on through exec), a session of its own, the standard streams on /dev/null and no other
// descriptor, and its working folder.
class DetachedStart {
public:
    explicit DetachedStart(const std::string& directory) {
        ::posix_spawnattr_init(&attributes_);
        ::posix_spawn_file_actions_init(&actions_);
        sigset_t every;
        sigfillset(&every);
        sigset_t none;
        sigemptyset(&none);
        ok_ = ::posix_spawnattr_setsigdefault(&attributes_, &every) == 0 &&
              ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
              ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF |
                                                           POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSID) == 0 &&
              ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDWR, 0) == 0 &&
              ::posix_spawn_file_actions_adddup2(&actions_, 0, 1) == 0 &&
              ::posix_spawn_file_actions_adddup2(&actions_, 0, 2) == 0 &&
              ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3) == 0 &&
              ::posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str()) == 0;
    }
    ~DetachedStart() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    DetachedStart(const DetachedStart&) = delete;
    DetachedStart& operator=(const DetachedStart&) = delete;

    // False when nothing was started: the exec or a step before it failed.
    bool start(const std::string& program) {
        if (!ok_) return false;
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t child = 0;
        return ::posix_spawn(&child, program.c_str(), &actions_, &attributes_, argv, environ) ==
               0;
    }

private:
    posix_spawnattr_t attributes_{};
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace

PosixOs::PosixOs(std::vector<std::string> arguments, const PosixTestFaults& faults)
    : arguments_(std::move(arguments)), faults_(faults) {}

std::string PosixOs::moduleFileName() {
    // Read the link whole, growing the buffer until the path fits. Nothing else names the
    // program's folder reliably: argv[0] is whatever the caller chose, and relative to a
    // working folder the job leaves. Without it the job cannot run at all.
    const std::optional<std::string> link = readLinkWhole("/proc/self/exe");
    if (!link) {
        throw PlatformError(
            std::string("Unable to find the program's own path in /proc/self/exe: ") +
            std::strerror(errno));
    }
    const std::string& path = *link;
    // Outside this process's root the kernel names the file relative, "(unreachable)/...".
    if (!path.starts_with('/')) {
        throw PlatformError("Unable to find the program's own path: " + path);
    }
    return path;
}

std::vector<std::string> PosixOs::arguments() { return arguments_; }

int PosixOs::startupShowCommand() { return kShowNormal; }

std::uint32_t PosixOs::timeOfDayMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                              static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
    return static_cast<std::uint32_t>(milliseconds % kMillisecondsPerDay);
}

std::string PosixOs::loadResource(std::string_view name) {
    return std::string(embeddedResource(name));
}

bool PosixOs::setCurrentDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

std::string PosixOs::currentDirectory() {
    std::string path(256, '\0');
    for (;;) {
        if (::getcwd(path.data(), path.size()) != nullptr) {
            path.resize(std::char_traits<char>::length(path.c_str()));
            return path;
        }
        if (errno != ERANGE) return {};
        path.resize(path.size() * 2);
    }
}

void PosixOs::findFiles(const std::string& pattern, const FoundEntryVisitor& visit) {
    DirectoryHandle dir(::opendir("."));
    if (!dir) return;
    const int dirFd = ::dirfd(dir.get());
    const WildcardPattern wildcard(pattern);
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name(static_cast<const char*>(entry->d_name));
        if (name == "." || name == ".." || !wildcard.matches(name)) continue;
        // The type comes with the entry; only a link, or a file system that leaves the type
        // unknown, costs a stat. Links are followed: a link to a regular file is that file.
        // Anything that is not a plain file or a folder (a FIFO, a socket, a device, a
        // dangling or looping link) is not reported, so that nothing listed can block or fail
        // the copy.
        unsigned char type = entry->d_type;
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(dirFd, entry->d_name, &info, 0) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        std::uint32_t attributes = 0;
        if (type == DT_DIR) {
            attributes = kAttrDirectory;
        } else if (type == DT_REG) {
            // No read-only attribute: it would take a stat of every file, and nothing here
            // treats a read-only bitmap differently (the copy only reads it).
            attributes = kAttrArchive;
        } else {
            continue;
        }
        if (name[0] == '.') attributes |= kAttrHidden;
        visit({name, attributes});
    }
}

bool PosixOs::shellOpen(WindowHandle /*owner*/, const std::string& file,
                        const std::string& directory) {
    // The shell's resolution: the name as given, else with ".exe" appended. The path is taken
    // byte for byte: nothing in it is expanded (a folder named "%OS%" is that folder).
    std::string program = file;
    if (!isExecutableFile(program)) {
        program += ".exe";
        if (!isExecutableFile(program)) return false;
    }
    // The launcher never waits for the target and ends right after this: the target is then
    // adopted and reaped by init, so no zombie stays.
    DetachedStart start(directory);
    return start.start(program);
}

WindowHandle PosixOs::addWindow(std::string_view caption) {
    const WindowHandle handle = nextWindow_++;
    windows_[handle].caption = caption;
    return handle;
}

PosixOs::Window& PosixOs::window(WindowHandle handle) { return windows_.at(handle); }

WindowHandle PosixOs::createApplicationWindow() { return addWindow(""); }

void PosixOs::setWindowCaption(WindowHandle window, std::string_view caption) {
    this->window(window).caption = caption;
}

WindowHandle PosixOs::createFormWindow(WindowHandle /*owner*/, const FormWindowRequest& form) {
    return addWindow(form.caption);
}

WindowHandle PosixOs::createListBox(WindowHandle /*parent*/, const Bounds& /*bounds*/,
                                    int /*itemHeight*/, const FontRequest& /*font*/) {
    return addWindow("");
}

std::string PosixOs::systemErrorText() { return std::strerror(errno); }

bool PosixOs::listBoxAdd(WindowHandle listBox, std::string_view line) {
    Lines& lines = window(listBox).lines;
    if (faults_.listBoxCapacity != 0 && lines.sorted.size() >= faults_.listBoxCapacity) {
        return false;
    }
    if (lines.text.size() + line.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    const Lines::Span span{static_cast<std::uint32_t>(lines.text.size()),
                           static_cast<std::uint32_t>(line.size())};
    lines.text += line;
    // The class library hands the names over already in order: each then belongs at the end,
    // which one comparison shows, instead of a search through the whole list.
    const auto before = [&lines](std::string_view text, const Lines::Span& other) {
        return caselessLess(text, lines.line(other));
    };
    if (lines.sorted.empty() || !before(line, lines.sorted.back())) {
        lines.sorted.push_back(span);
    } else {
        lines.sorted.insert(
            std::upper_bound(lines.sorted.begin(), lines.sorted.end(), line, before), span);
    }
    return true;
}

void PosixOs::listBoxBeginUpdate(WindowHandle listBox, std::size_t lines,
                                 std::size_t textBytes) {
    Lines& stored = window(listBox).lines;
    stored.text.reserve(stored.text.size() + textBytes);
    stored.sorted.reserve(stored.sorted.size() + lines);
}

void PosixOs::listBoxEndUpdate(WindowHandle /*listBox*/) {}  // nothing is drawn

void PosixOs::listBoxClear(WindowHandle listBox) { window(listBox).lines = Lines{}; }

int PosixOs::listBoxCount(WindowHandle listBox) {
    return static_cast<int>(window(listBox).lines.sorted.size());
}

std::string PosixOs::listBoxLine(WindowHandle listBox, int index) {
    const Lines& lines = window(listBox).lines;
    if (index < 0 || static_cast<std::size_t>(index) >= lines.sorted.size()) return {};
    return std::string(lines.line(lines.sorted[static_cast<std::size_t>(index)]));
}

void PosixOs::showWindow(WindowHandle window, int showCommand) {
    this->window(window).showCommand = showCommand;
}

void PosixOs::destroyWindow(WindowHandle window) { windows_.erase(window); }

void PosixOs::messageBox(WindowHandle /*owner*/, std::string_view text, std::string_view caption,
                         unsigned /*flags*/) {
    std::string line(caption);
    line.append(": ").append(text).append("\n");
    // Standard error may be a pipe nobody reads any more: the write then fails instead of
    // ending the program, which must still go on to wait until it is closed.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous {};
    ::sigaction(SIGPIPE, &ignore, &previous);
    static_cast<void>(writeAll(STDERR_FILENO, line.data(), line.size()));
    ::sigaction(SIGPIPE, &previous, nullptr);
}

void PosixOs::postQuit(int /*exitCode*/) { quitPosted_ = true; }

void PosixOs::runMessageLoop() {
    if (quitPosted_) return;
    // Nothing to dispatch without a display: wait until the program is asked to close. Until
    // here the close signals kept their default action, so a run stuck anywhere before could
    // still be ended; from here on they are this wait's to take.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signal = 0;
    ::sigwait(&signals, &signal);
}

}  // namespace vantrelle
