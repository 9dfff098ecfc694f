// Test helpers for the native tests: temporary folders, records, process watching.
#include "tests/support/posix/posix_test_support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <grp.h>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace vantrelle::testing {
namespace {


// The fields after the command name of /proc/<pid>/stat (the name may hold blanks and
// parentheses, so everything up to the last ')' is skipped).
std::vector<std::string> statFields(pid_t pid) {
    // A process that has gone leaves nothing to read, so the text is empty, no ')' is found and
    // the list stays empty. "42 (a) b) S 10 42 42" gives S, 10, 42, 42.
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const std::size_t end = text.rfind(')');
    std::vector<std::string> fields;
    if (end == std::string::npos) return fields;
    std::istringstream rest(text.substr(end + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

}  // namespace

TempFolder::TempFolder() {
    // An empty TMPDIR counts as unset; otherwise the pattern would point at the root folder.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/vantrelle-test-XXXXXX";
    // mkdtemp writes the name it chose over the six X's, so the pattern must be a writable buffer
    // and names the real folder afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    // Links are resolved here, so that the path compares equal to the ones the kernel reports, as
    // under /proc.
    path_ = fs::canonical(pattern);
}

TempFolder::~TempFolder() {
    // A destructor must not throw, so every step takes an error code and goes on as far as it can.
    std::error_code ignored;
    // Folders a test made unwritable or unreadable would stop the removal.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Links are left out because changing permissions follows them and could reach a folder
        // outside this one. The rights are added before the iterator advances, which is when it
        // descends into the folder.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

// The old folder is read before the change. If entering the new one throws, no guard exists and
// the process stays where it was. The current folder belongs to the whole process, not to one
// thread.
CurrentDirectoryGuard::CurrentDirectoryGuard(const fs::path& folder)
    : previous_(fs::current_path()) {
    fs::current_path(folder);
}

CurrentDirectoryGuard::~CurrentDirectoryGuard() {
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

// Creates or replaces a file. The mode is set in a step of its own, since one given at creation
// would be narrowed by the umask. The inner block closes the stream first.
void writeFile(const fs::path& path, const std::string& content, fs::perms mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    fs::permissions(path, mode);
}

// Nothing means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // Reads to the end instead of asking for the size, because files under /proc report a size of
    // 0.
    std::ostringstream text;
    text << in.rdbuf();  // an empty file sets failbit here, which is no error
    return std::move(text).str();
}

// Follows links. The mask drops the file type and keeps the set-id and sticky bits: 0100755
// becomes 0755. A failed stat gives 0, the same as a file with no permissions.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// The mode is set after the copy, so the result can be run whatever the mode of the source.
void installExecutable(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
}

// A missing or unreadable folder gives an empty list. The names are sorted because a folder is
// listed in no fixed order.
std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The record lies beside the program under its full name: "/t/FS9.exe" has "/t/FS9.exe.record".
// Nothing is returned where there is no such file to open.
std::optional<Record> readRecord(const fs::path& program) {
    const std::optional<std::string> text = readFile(program.string() + ".record");
    if (!text) return std::nullopt;
    return parseTargetRecord(*text);
}

std::vector<std::string> recordsUnder(const fs::path& folder) {
    std::vector<std::string> records;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // ".record" is 7 characters long, so a file of just that name belongs to no program and is
        // left out.
        if (name.size() > 7 && name.ends_with(".record")) {
            records.push_back(fs::relative(it->path(), folder).string());
        }
    }
    std::sort(records.begin(), records.end());
    return records;
}

// Makes this process the new parent of descendants whose own parent ends, in place of init.
// Without it, hasChildren and reapAllChildren would not see a process started by a child that has
// since ended.
void adoptOrphans() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        throw std::runtime_error("cannot become a child subreaper");
    }
}

// Counts running children as well as ended ones: with WNOHANG, waitid succeeds while there is a
// child to wait for, even if none has ended, and fails with ECHILD when there is none.
bool hasChildren() {
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be reaped later.
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// Returns how many children were reaped, or -1 if some were still running when waitUntil gave up.
// It takes every child, so a pid that waitForExit is still to wait for must not be outstanding.
int reapAllChildren() {
    int reaped = 0;
    const bool allGone = waitUntil([&reaped] {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                ++reaped;
                continue;
            }
            if (pid < 0 && errno == EINTR) continue;
            // A pid of 0 means children remain but none has ended, so waitUntil has to ask again.
            return pid < 0;  // ECHILD: nobody left
        }
    });
    return allGone ? reaped : -1;
}

// Returns the raw wait status, to be read with WIFEXITED and its like. A child that does not end
// in time is killed and reaped, so that no zombie stays behind, and gives nothing. The pid must be
// a child of this process that has not been reaped.
std::optional<int> waitForExit(pid_t pid) {
    int status = 0;
    const bool ended = waitUntil([pid, &status] {
        pid_t got = 0;
        do {
            got = ::waitpid(pid, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        return got != 0;
    });
    if (ended) return status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

char processState(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    // The state letter, such as 'Z' for a process that has ended but is not yet reaped; '\0' once
    // it is gone. A field read with >> has at least one character.
    return fields.empty() ? '\0' : fields[0][0];
}

ProcessIds processIds(pid_t pid) {
    // state ppid pgrp session ...
    const std::vector<std::string> fields = statFields(pid);
    if (fields.size() < 4) return {};
    // Fields 1 and 3 are the parent and the session: "S 10 42 42" gives 10 and 42.
    return {static_cast<pid_t>(std::stol(fields[1])), static_cast<pid_t>(std::stol(fields[3]))};
}

// Maps each descriptor number to what its link names, which for a pipe or socket is a text like
// "pipe:[123]" and no path. Asked about the calling process, it also lists the descriptor that
// reads the folder.
std::map<int, std::string> openDescriptors(pid_t pid) {
    std::map<int, std::string> descriptors;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        descriptors[std::stoi(entry.path().filename().string())] =
            fs::read_symlink(entry.path(), error).string();
    }
    return descriptors;
}

std::ostream& operator<<(std::ostream& out, const Account& account) {
    return out << account.uid << ':' << account.gid;
}

Account unprivilegedAccount() {
    // getpwnam returns storage that a later call may overwrite, so both ids are copied out at
    // once.
    if (const passwd* nobody = ::getpwnam("nobody")) return {nobody->pw_uid, nobody->pw_gid};
    return {65534, 65534};
}

// The ids are given up in a child, because a process that has dropped root cannot take it back.
// The caller keeps its own rights.
std::optional<bool> runAs(const Account& account, const std::function<bool()>& step) {
    return runInChild([&] {
        // The user id goes last: once it is changed, the process may no longer change its groups.
        // The exit code 2 lies above runInChild's 0 and 1, so a failed switch gives nothing and
        // not false.
        if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 ||
            ::setuid(account.uid) != 0) {
            ::_exit(2);
        }
        return step();
    });
}

// Runs the step in a forked copy, so changes it makes to the process, such as filters or ids, end
// with it. Changes to memory are lost too; only the answer comes back, as exit code 0 or 1.
std::optional<bool> runInChild(const std::function<bool()>& step) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    // _exit skips the exit handlers and the flushing of stdio buffers, which the child holds as
    // copies of the parent's.
    if (child == 0) ::_exit(step() ? 0 : 1);
    const std::optional<int> status = waitForExit(child);
    // A failed wait, a death by signal or a code above 1 is no answer of the step.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) > 1) return std::nullopt;
    return WEXITSTATUS(*status) == 0;
}

// Makes one system call fail with the given error whenever the chosen argument has all the bits of
// flags set; with flags 0, every such call fails. The filter cannot be removed and passes on to
// children, so this belongs in a child process, as runInChild starts.
bool failSystemCall(long number, unsigned argument, std::uint32_t flags, int error) {
#if defined(__x86_64__)
    // A system call has at most six arguments, numbered from 0. In seccomp_data they start at byte
    // 16 and take 8 bytes each, so argument 2 is loaded from byte 32.
    if (argument >= 6) return false;
    // The argument's low 32 bits: x86-64 is little-endian.
    const auto argumentOffset =
        static_cast<std::uint32_t>(offsetof(seccomp_data, args) + argument * sizeof(std::uint64_t));
    // Jump counts are relative to the next instruction. Call numbers differ between architectures,
    // so another architecture is allowed through first. A different call number skips 4
    // instructions to the final allow; a matching one has its argument masked and compared, and a
    // missing bit skips 1, past the error.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentOffset),
        BPF_STMT(BPF_ALU | BPF_AND | BPF_K, flags),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, flags, 0, 1),
        BPF_STMT(BPF_RET | BPF_K,
                 SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // Without root, the kernel accepts a filter only from a process that has given up gaining
    // privileges through exec.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
#else
    static_cast<void>(number);
    static_cast<void>(argument);
    static_cast<void>(flags);
    static_cast<void>(error);
    return false;
#endif
}

// lchown changes a link itself and not what it points to. The folder is handed over separately
// because the iterator yields only what lies inside it.
void giveTo(const fs::path& folder, const Account& account) {
    if (::lchown(folder.c_str(), account.uid, account.gid) != 0) {
        throw std::runtime_error("cannot hand over " + folder.string());
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (::lchown(entry.path().c_str(), account.uid, account.gid) != 0) {
            throw std::runtime_error("cannot hand over " + entry.path().string());
        }
    }
}

bool withoutUnnamedFiles() {
    // O_TMPFILE contains the O_DIRECTORY bit. The bit left over is set only when an unnamed file
    // is asked for, so opening an ordinary folder still works.
    constexpr std::uint32_t kUnnamed = O_TMPFILE & ~O_DIRECTORY;
    // The flags are argument 2 of openat and argument 1 of open. Both filters stay in force
    // together, and the error is the one a file system without unnamed files gives.
    return failSystemCall(SYS_openat, 2, kUnnamed, EOPNOTSUPP) &&
           failSystemCall(SYS_open, 1, kUnnamed, EOPNOTSUPP);
}

// Opening the /proc link of a regular file opens it afresh: reading starts at byte 0, leaves the
// offset of fd alone and works even if the file's name has been removed.
std::optional<std::string> readHeld(int fd) {
    return readFile("/proc/self/fd/" + std::to_string(fd));
}

// The list as raw bytes, for comparing. Nothing is returned where the file has no list or the file
// system keeps none.
std::optional<std::string> accessListOf(const fs::path& path) {
    constexpr const char* kAttribute = "system.posix_acl_access";
    // A size of 0 asks only for the length needed.
    const ssize_t size = ::lgetxattr(path.c_str(), kAttribute, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    const ssize_t got = ::lgetxattr(path.c_str(), kAttribute, bytes.data(), bytes.size());
    if (got < 0) return std::nullopt;
    // The list may have shrunk between the two calls. Had it grown, the second call would have
    // failed.
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

// Runs a program found through PATH and tells whether it exited with 0; a signal or a hang counts
// as failure. The first element names the program, so argv must not be empty.
bool runTool(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const std::string& argument : argv) pointers.push_back(const_cast<char*>(argument.c_str()));
    // The pointers borrow the strings of argv, and the null marks their end for posix_spawnp.
    pointers.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, pointers[0], nullptr, nullptr, pointers.data(), environ) != 0) {
        return false;
    }
    const std::optional<int> status = waitForExit(child);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

bool privateMounts() {
    // Done once per process and the outcome kept. Marking every mount private stops later ones
    // from spreading back to the namespace this process came from. It needs privileges; without
    // them the answer stays false.
    static const bool made = ::unshare(CLONE_NEWNS) == 0 &&
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

// Lays a tmpfs of limited size over the folder, hiding what it held until the unmount. 65536 bytes
// give "size=65536,mode=0755". If the mount fails, the folder stays as it was and mounted_ is
// false.
SmallDisk::SmallDisk(const fs::path& folder, std::size_t bytes) : folder_(folder) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    mounted_ = privateMounts() &&
               ::mount("vantrelle-small-disk", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // Detaching works even while a file on the disk is open; the disk itself goes with its last
    // user.
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
}

// Free blocks times block size: 16 blocks of 4096 bytes are 65536. A failed query gives 0, as a
// full disk does.
std::uint64_t SmallDisk::freeBytes() const {
    struct statfs space {};
    if (::statfs(folder_.c_str(), &space) != 0) return 0;
    return static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_bsize);
}

WriteWatch::WriteWatch(const fs::path& folder)
    : fd_(::fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE)) {
    // The mark covers the whole mount that holds the folder, so writes elsewhere on it are seen
    // too. If marking fails, fd_ becomes -1, as when fanotify itself is refused.
    if (fd_ >= 0 &&
        ::fanotify_mark(fd_, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_MODIFY, AT_FDCWD, folder.c_str()) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

WriteWatch::~WriteWatch() {
    if (fd_ >= 0) ::close(fd_);
}

// Empties the queue, so a later call tells only of writes since this one. The descriptor does not
// block: an empty queue fails the read and ends the loop. With no watch the read fails as well,
// and the answer is false.
bool WriteWatch::sawWrites() const {
    bool saw = false;
    fanotify_event_metadata buffer[64];
    for (;;) {
        const ssize_t length = ::read(fd_, buffer, sizeof buffer);
        if (length < 0 && errno == EINTR) continue;
        if (length <= 0) return saw;
        const auto* bytes = reinterpret_cast<const char*>(buffer);
        const auto end = static_cast<std::size_t>(length);
        // Events lie end to end and may be longer than the structure, so the step is the length
        // each one states.
        for (std::size_t at = 0; at + sizeof(fanotify_event_metadata) <= end;) {
            fanotify_event_metadata event{};
            std::memcpy(&event, bytes + at, sizeof event);
            // A length shorter than the structure, above all 0, would keep the loop from moving on
            // properly.
            if (event.event_len < sizeof event) break;
            // Each event may bring an open descriptor of the file concerned, which the reader has
            // to close.
            if (event.fd >= 0) ::close(event.fd);
            if ((event.mask & FAN_MODIFY) != 0) saw = true;
            at += event.event_len;
        }
    }
}

namespace {

// A message of one byte with room for one descriptor (SCM_RIGHTS): how the child hands its
// seccomp listener to the parent.
struct DescriptorMessage {
    DescriptorMessage() {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    ~DescriptorMessage() = default;
    // The message points into the object itself.
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
    DescriptorMessage(DescriptorMessage&&) = delete;
    DescriptorMessage& operator=(DescriptorMessage&&) = delete;

    char byte = 0;
    // A stream socket passes descriptors only along with real data, hence the one byte.
    iovec data{&byte, 1};
    // CMSG_SPACE counts the padding after the descriptor, CMSG_LEN does not: 24 and 20 bytes on a
    // 64-bit system. The alignment lets the buffer be read as a cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
};

// The child's half of killMidWrite: the filter installed, its listener handed to the parent.
[[noreturn]] void pausedChild(int socket, const std::function<bool()>& setUp,
                              const std::function<bool()>& copy) {
#if defined(__x86_64__)
    // copy_file_range is reported as not implemented, so that the copy has to fall back on another
    // way. write jumps over the pwrite64 test to the notification; pwrite64 falls into it;
    // anything else is allowed.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_copy_file_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwrite64, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // setUp runs before the filter is in place, so its writes are neither held nor counted.
    if (!setUp() || ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) ::_exit(3);
    // Only the seccomp call itself can return a listener; prctl has no way to ask for one.
    const int listener = static_cast<int>(
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &filter));
    if (listener < 0) ::_exit(3);
    DescriptorMessage sent;
    cmsghdr* header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof listener);
    // sendmsg is not among the calls held. A write here would wait for an answer from a parent
    // that has no listener yet.
    if (::sendmsg(socket, &sent.message, 0) != 1) ::_exit(3);
    ::close(listener);
    ::close(socket);
    ::_exit(copy() ? 0 : 1);
#else
    static_cast<void>(socket);
    static_cast<void>(setUp);
    static_cast<void>(copy);
    ::_exit(3);
#endif
}

// The listener the child sent; -1 where it sent none.
int receiveListener(int socket) {
    DescriptorMessage received;
    // If the child exits early, its end of the socket closes and this returns 0. That relies on
    // the parent having closed its own copy of that end first.
    if (::recvmsg(socket, &received.message, MSG_CMSG_CLOEXEC) != 1) return -1;
    const cmsghdr* header = CMSG_FIRSTHDR(&received.message);
    if (header == nullptr || header->cmsg_type != SCM_RIGHTS) return -1;
    int listener = -1;
    std::memcpy(&listener, CMSG_DATA(header), sizeof listener);
    return listener;
}

// Lets the child's first write into a file go on and holds it at its second: what the file it
// writes holds then. An empty file where the child ended first. Writes into anything but a
// file go on uncounted: the sanitizers' run-time tests whether memory can be read by writing
// it into a pipe of its own.
KilledMidWrite pauseAtTheSecondWrite(int listener, pid_t child, const seccomp_notif_sizes& sizes) {
    KilledMidWrite killed;
    // The kernel's structures may be larger than this build's headers know.
    std::vector<char> request(std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<char> response(
        std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    for (int writes = 0; writes < 2;) {
        pollfd ready{listener, POLLIN, 0};
        // Receiving a notification could block without limit, so poll bounds the wait. A timeout,
        // or waking with nothing to read, ends the loop.
        if (::poll(&ready, 1, static_cast<int>(kHangBound.count())) != 1 ||
            (ready.revents & POLLIN) == 0) {
            break;
        }
        // The kernel refuses a request buffer that is not all zero.
        std::fill(request.begin(), request.end(), '\0');
        auto* notification = reinterpret_cast<seccomp_notif*>(request.data());
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, notification) != 0) break;
        // The first argument of either call is the descriptor in the child, so descriptor 5 of
        // process 42 is looked up as "/proc/42/fd/5".
        const std::string descriptor = "/proc/" + std::to_string(child) + "/fd/" +
                                       std::to_string(notification->data.args[0]);
        struct stat info {};
        const bool intoAFile = ::stat(descriptor.c_str(), &info) == 0 && S_ISREG(info.st_mode);
        // The count rises only for regular files. The first such write is answered below; the
        // second leaves the loop unanswered, which is what holds the child.
        if (intoAFile && ++writes == 2) {
            // The child waits inside its write: the file holds what the first one wrote.
            std::error_code error;
            killed.file = fs::read_symlink(descriptor, error).string();
            // A write at an offset (pwrite) says how much came before it: the file may have
            // been given its full size first.
            killed.written = notification->data.nr == SYS_pwrite64
                                 ? static_cast<std::uint64_t>(notification->data.args[3])
                                 : static_cast<std::uint64_t>(info.st_size);
            break;
        }
        std::fill(response.begin(), response.end(), '\0');
        auto* answer = reinterpret_cast<seccomp_notif_resp*>(response.data());
        answer->id = notification->id;
        // Lets the kernel carry out the call as if it had not been held. The error and value must
        // then be 0, as the fill above leaves them.
        answer->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, answer) != 0) break;
    }
    return killed;
}

}  // namespace

// Kills a child in the middle of a copy and tells which file it was writing and how far it had
// come. Nothing is returned where no listener could be had; an empty file name means there was no
// second write to stop at.
std::optional<KilledMidWrite> killMidWrite(const std::function<bool()>& setUp,
                                           const std::function<bool()>& copy) {
    int sockets[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::close(sockets[0]);
        pausedChild(sockets[1], setUp, copy);
    }
    ::close(sockets[1]);
    const int listener = receiveListener(sockets[0]);
    ::close(sockets[0]);
    seccomp_notif_sizes sizes{};
    std::optional<KilledMidWrite> killed;
    if (listener >= 0 && ::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) == 0) {
        killed = pauseAtTheSecondWrite(listener, child, sizes);
    }
    ::kill(child, SIGKILL);
    // Closed only after the kill: closing the listener ends the held write with an error, and a
    // living child would go on with its copy.
    if (listener >= 0) ::close(listener);
    int status = 0;
    // The kill cannot be caught, so this wait ends; it leaves no zombie and makes sure that the
    // child has stopped before the caller looks at the files.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return killed;
}

}  // namespace vantrelle::testing
