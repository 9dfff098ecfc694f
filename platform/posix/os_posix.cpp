// POSIX side of the OS interface: the only place, with the other posix/ files, that includes
// the POSIX headers. Windows are records in memory; files and processes are real.
#include "platform/posix/os_posix.h"

#include "platform/command_line.h"
#include "platform/embedded_resources.h"
#include "platform/text.h"
#include "platform/unique_handle.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <iostream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrelle {
namespace {

struct FdTraits {
    using Handle = int;
    static int invalid() { return -1; }
    static void close(int fd) { ::close(fd); }
};
using FileDescriptor = UniqueHandle<FdTraits>;

struct DirTraits {
    using Handle = DIR*;
    static DIR* invalid() { return nullptr; }
    static void close(DIR* dir) { ::closedir(dir); }
};
using DirHandle = UniqueHandle<DirTraits>;

constexpr std::uint32_t kMillisecondsPerDay = 86'400'000;

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Writes all of data; false on any error (a full disk included).
bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool copyContents(int from, int to) {
    // The kernel copies without a trip through user space where it can.
    for (;;) {
        const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
        if (copied == 0) return true;
        if (copied > 0) continue;
        if (errno == EINTR) continue;
        if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) break;
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(from, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || !writeAll(to, buffer, static_cast<std::size_t>(got))) return false;
    }
}

// The requests to close that the program answers when it has no window to be closed from.
sigset_t closeSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

// In the started program: everything of the launcher's own is gone before the target runs.
[[noreturn]] void execDetached(const std::string& program, const std::string& directory,
                               int reportFd) {
    // Signal dispositions the launcher inherited as ignored would pass on through exec, and
    // its blocked close signals would too: the target starts with the defaults.
    for (int number = 1; number < NSIG; ++number) ::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptors the launcher inherited without close-on-exec would otherwise reach the
    // target; the shell passes a started program none of its own. The report pipe is
    // close-on-exec already, so it still tells the launcher whether exec worked.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        const long highest = ::sysconf(_SC_OPEN_MAX);
        for (int fd = 3; fd < (highest > 0 ? highest : 1024); ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        if (devNull > 2) ::close(devNull);
    }
    int error = 0;
    if (::chdir(directory.c_str()) != 0) {
        error = errno;
    } else {
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        ::execv(program.c_str(), argv);
        error = errno;
    }
    static_cast<void>(::write(reportFd, &error, sizeof error));
    ::_exit(127);
}

}  // namespace

bool matchesWildcard(const std::string& pattern, const std::string& name) {
    // The system's patterns know "*" and "?" only: a bracket is an ordinary character, which
    // fnmatch is told by a set that holds just the bracket. Backslashes are ordinary too
    // (no escapes).
    std::string translated;
    for (const char c : pattern) {
        if (c == '[') {
            translated += "[[]";
        } else {
            translated += c;
        }
    }
    const auto matches = [&name](const std::string& p) {
        return ::fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD | FNM_NOESCAPE) == 0;
    };
    if (matches(translated)) return true;
    // A trailing ".*" also matches a name without an extension, so that the list box's
    // default mask "*.*" lists every file, as it does on the system.
    return translated.ends_with(".*") && name.find('.') == std::string::npos &&
           matches(translated.substr(0, translated.size() - 2));
}

bool listBoxLess(const std::string& a, const std::string& b) { return caselessLess(a, b); }

PosixOs::PosixOs(std::vector<std::string> arguments, std::size_t listBoxCapacity)
    : arguments_(std::move(arguments)), listBoxCapacity_(listBoxCapacity) {}

std::string PosixOs::moduleFileName() {
    // Read the link whole, growing the buffer until the path fits.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return arguments_.empty() ? std::string() : arguments_.front();
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string PosixOs::commandLine() { return joinCommandLine(arguments_); }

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

std::vector<FoundEntry> PosixOs::findFiles(const std::string& pattern) {
    std::vector<FoundEntry> found;
    DirHandle dir(::opendir("."));
    if (!dir) return found;
    const int dirFd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || !matchesWildcard(pattern, name)) continue;
        // Links are followed: a link to a regular file is that file. Anything that is not
        // a plain file or a folder (a FIFO, a socket, a device, a dangling or looping link)
        // is not reported, so that nothing listed can block or fail the copy.
        struct stat info {};
        if (::fstatat(dirFd, name.c_str(), &info, 0) != 0) continue;
        std::uint32_t attributes = 0;
        if (S_ISDIR(info.st_mode)) {
            attributes |= kAttrDirectory;
        } else if (S_ISREG(info.st_mode)) {
            attributes |= kAttrArchive;
            if ((info.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
        } else {
            continue;
        }
        if (name.front() == '.') attributes |= kAttrHidden;
        found.push_back({name, attributes});
    }
    return found;
}

bool PosixOs::copyFile(const std::string& source, const std::string& destination) {
    // Non-blocking, so a FIFO put in place of the file cannot hang the open.
    FileDescriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!from) return false;
    struct stat sourceInfo {};
    if (::fstat(from.get(), &sourceInfo) != 0 || !S_ISREG(sourceInfo.st_mode)) return false;
    ::fcntl(from.get(), F_SETFL, 0);

    struct stat destinationInfo {};
    if (::stat(destination.c_str(), &destinationInfo) == 0) {
        if (!S_ISREG(destinationInfo.st_mode)) return false;
        if ((destinationInfo.st_mode & S_IWUSR) == 0) return false;  // read-only: refused
    }

    // Write beside the destination and rename over it, so that a crash or a full disk never
    // leaves a truncated splash: the target finds either the old file or the whole new one.
    const std::string folder = folderPart(destination, "/");
    const std::string name = destination.substr(folder.size());
    std::string temporary = folder + "." + name + ".XXXXXX";
    FileDescriptor to(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!to) return false;  // no such folder, or not ours to write
    // The copy stays writable, so that the next run can replace it again.
    const bool copied = copyContents(from.get(), to.get()) &&
                        ::fchmod(to.get(), (sourceInfo.st_mode & 07777) | S_IWUSR) == 0 &&
                        ::close(to.release()) == 0 &&
                        ::rename(temporary.c_str(), destination.c_str()) == 0;
    if (!copied) ::unlink(temporary.c_str());
    return copied;
}

bool PosixOs::shellOpen(WindowHandle /*owner*/, const std::string& file,
                        const std::string& directory) {
    // The shell's resolution: the name as given, else with ".exe" appended.
    std::string program = file;
    if (!isExecutableFile(program)) {
        program += ".exe";
        if (!isExecutableFile(program)) return false;
    }

    // Started twice removed, so that the target is nobody's child here and the launcher, which
    // never waits for it, leaves no zombie behind. A close-on-exec pipe reports whether exec
    // succeeded.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    FileDescriptor reportRead(report[0]);
    FileDescriptor reportWrite(report[1]);
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) execDetached(program, directory, reportWrite.get());
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    reportWrite.reset();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(reportRead.get(), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    return got == 0;  // closed by a successful exec, without a word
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
    std::vector<std::string>& lines = window(listBox).lines;
    if (listBoxCapacity_ != 0 && lines.size() >= listBoxCapacity_) return false;
    std::string text(line);
    lines.insert(std::upper_bound(lines.begin(), lines.end(), text, listBoxLess), std::move(text));
    return true;
}

void PosixOs::listBoxClear(WindowHandle listBox) { window(listBox).lines.clear(); }

int PosixOs::listBoxCount(WindowHandle listBox) {
    return static_cast<int>(window(listBox).lines.size());
}

std::string PosixOs::listBoxLine(WindowHandle listBox, int index) {
    const std::vector<std::string>& lines = window(listBox).lines;
    if (index < 0 || static_cast<std::size_t>(index) >= lines.size()) return {};
    return lines[static_cast<std::size_t>(index)];
}

void PosixOs::showWindow(WindowHandle window, int showCommand) {
    this->window(window).showCommand = showCommand;
}

void PosixOs::destroyWindow(WindowHandle window) { windows_.erase(window); }

void PosixOs::messageBox(WindowHandle /*owner*/, std::string_view text, std::string_view caption,
                         unsigned /*flags*/) {
    std::cerr << caption << ": " << text << std::endl;
}

void PosixOs::postQuit(int /*exitCode*/) { quitPosted_ = true; }

void PosixOs::runMessageLoop() {
    if (quitPosted_) return;
    // Nothing to dispatch without a display: wait until the program is asked to close.
    const sigset_t signals = closeSignals();
    int signal = 0;
    ::sigwait(&signals, &signal);
}

void blockCloseSignals() {
    const sigset_t signals = closeSignals();
    ::sigprocmask(SIG_BLOCK, &signals, nullptr);
}

}  // namespace vantrelle
