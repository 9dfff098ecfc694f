// Test helpers for the native tests: temporary folders, records, process watching.
#include "tests/support/posix_test_support.h"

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
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantrelle::testing {
namespace {


// The fields after the command name of /proc/<pid>/stat (the name may hold blanks and
// parentheses, so everything up to the last ')' is skipped).
std::vector<std::string> statFields(pid_t pid) {
    // An unreadable stat file, as when the process is gone, becomes empty text and so an empty
    // list. "42 (a b) S 1 42 42" gives "S", "1", "42", "42", with the state at index 0.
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
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/vantrelle-test-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern must be a writable buffer and holds the real
    // folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = fs::canonical(pattern);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // Folders a test made unwritable or unreadable would stop the removal.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so without the symlink check a link to a folder elsewhere
        // would have its target's permissions changed. The iterator opens a folder only when it is
        // incremented, so permissions added here still let it descend.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(path_, ignored);
}

CurrentDirectoryGuard::CurrentDirectoryGuard(const fs::path& folder)
    : previous_(fs::current_path()) {
    fs::current_path(folder);
}

CurrentDirectoryGuard::~CurrentDirectoryGuard() {
    std::error_code ignored;
    // The overload with an error code keeps the destructor from throwing when the previous folder
    // has since been removed.
    fs::current_path(previous_, ignored);
}

void writeFile(const fs::path& path, const std::string& content, fs::perms mode) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        if (!out) throw std::runtime_error("cannot write " + path.string());
    }
    // Set after the stream has closed, so that a mode without write permission does not hinder the
    // writing, and set explicitly because the umask limits the mode a new file gets.
    fs::permissions(path, mode);
}

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();  // an empty file sets failbit here, which is no error
    return std::move(text).str();
}

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    // Drops the file type bits and keeps setuid, setgid and sticky: 0100644 becomes 0644. The 0
    // returned when stat fails looks the same as a file with no permissions.
    return info.st_mode & 07777;
}

void installExecutable(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms(0755));
}

std::vector<std::string> folderNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; sorting lets a test compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
}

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
        // ".record" has 7 characters, so a file named just that, with no program name before it,
        // is not counted.
        if (name.size() > 7 && name.ends_with(".record")) {
            records.push_back(fs::relative(it->path(), folder).string());
        }
    }
    std::sort(records.begin(), records.end());
    return records;
}

void adoptOrphans() {
    // Must be in force before a target's starter ends, because an orphan is handed to its new
    // parent at that moment.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        throw std::runtime_error("cannot become a child subreaper");
    }
}

bool hasChildren() {
    siginfo_t info{};
    // WNOWAIT leaves an ended child to be reaped later.
    return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

int reapAllChildren() {
    int reaped = 0;
    // Each poll reaps every child that has already ended, then sleeps if others still run. At the
    // bound the count is dropped for -1, though the children counted so far stay reaped.
    const bool allGone = waitUntil([&reaped] {
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid > 0) {
                ++reaped;
                continue;
            }
            if (pid < 0 && errno == EINTR) continue;
            return pid < 0;  // ECHILD: nobody left
        }
    });
    return allGone ? reaped : -1;
}

std::optional<int> waitForExit(pid_t pid) {
    int status = 0;
    const bool ended = waitUntil([pid, &status] {
        pid_t got = 0;
        do {
            got = ::waitpid(pid, &status, WNOHANG);
        } while (got < 0 && errno == EINTR);
        // 0 means that the child is still running, so polling goes on.
        return got != 0;
    });
    if (ended) return status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
}

char processState(pid_t pid) {
    const std::vector<std::string> fields = statFields(pid);
    // Extraction with >> never yields an empty field, so the first character exists. A child that
    // has ended but is not yet reaped still reads as 'Z'.
    return fields.empty() ? '\0' : fields[0][0];
}

ProcessIds processIds(pid_t pid) {
    // state ppid pgrp session ...
    const std::vector<std::string> fields = statFields(pid);
    if (fields.size() < 4) return {};
    // Index 2, the process group, is passed over: "S 1 42 40" gives parent 1 and session 40.
    return {static_cast<pid_t>(std::stol(fields[1])), static_cast<pid_t>(std::stol(fields[3]))};
}

std::map<int, std::string> openDescriptors(pid_t pid) {
    std::map<int, std::string> descriptors;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        // The link text is read without being resolved, since pipes and sockets have texts such as
        // "pipe:[123]" that name no file. A descriptor closed in the meantime maps to an empty
        // string.
        descriptors[std::stoi(entry.path().filename().string())] =
            fs::read_symlink(entry.path(), error).string();
    }
    return descriptors;
}

std::ostream& operator<<(std::ostream& out, const Account& account) {
    return out << account.uid << ':' << account.gid;
}

Account unprivilegedAccount() {
    if (const passwd* nobody = ::getpwnam("nobody")) return {nobody->pw_uid, nobody->pw_gid};
    return {65534, 65534};
}

std::optional<bool> runAs(const Account& account, const std::function<bool()>& step) {
    return runInChild([&] {
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups or gid. Exit code 2 lets runInChild tell this failure from a step that returned
        // false.
        if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 ||
            ::setuid(account.uid) != 0) {
            ::_exit(2);
        }
        return step();
    });
}

std::optional<bool> runInChild(const std::function<bool()>& step) {
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    // _exit skips the exit handlers and stream flushing inherited from the parent, which would
    // otherwise run twice. Only the exit code comes back; whatever step changes in memory is lost
    // with the child.
    if (child == 0) ::_exit(step() ? 0 : 1);
    const std::optional<int> status = waitForExit(child);
    // Exit code 0 becomes true and 1 false; 2 or more, death by a signal, or a kill at the bound
    // gives nullopt.
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) > 1) return std::nullopt;
    return WEXITSTATUS(*status) == 0;
}

// An installed filter cannot be removed and passes to later children, even across exec. Call this
// inside runInChild when the test process itself must keep the system call working.
bool failSystemCall(long number, unsigned argument, std::uint32_t flags, int error) {
#if defined(__x86_64__)
    // seccomp_data holds six argument slots of 8 bytes each, starting at offset 16, so argument 2
    // is read at offset 32.
    if (argument >= 6) return false;
    // The argument's low 32 bits: x86-64 is little-endian.
    const auto argumentOffset =
        static_cast<std::uint32_t>(offsetof(seccomp_data, args) + argument * sizeof(std::uint64_t));
    // Jump counts are relative to the next instruction, so they must be adjusted when one is added
    // or removed. A foreign architecture is allowed at once, because its call numbers mean other
    // calls. A different call number skips 4 instructions to the final allow; missing flags skip 1
    // to the same place. With flags 0 the masked value is 0 and equals flags, so every call with
    // that number fails.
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
    // Without root's powers the kernel accepts a filter only after no_new_privs is set, so this
    // step comes first.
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

void giveTo(const fs::path& folder, const Account& account) {
    // lchown changes a link itself and not what it points at, and the iterator below does not
    // enter linked folders, so nothing outside folder changes owner. Handing files to another uid
    // takes root's powers.
    if (::lchown(folder.c_str(), account.uid, account.gid) != 0) {
        throw std::runtime_error("cannot hand over " + folder.string());
    }
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (::lchown(entry.path().c_str(), account.uid, account.gid) != 0) {
            throw std::runtime_error("cannot hand over " + entry.path().string());
        }
    }
}

}  // namespace vantrelle::testing
