// Measures a program's peak resident memory: runs it, waits for it and writes the peak that
// the system reports for it (ru_maxrss, in kB) to a file.
//
//   vantrelle_peak_memory <result file> <program> [arguments...]
//
// A separate, statically linked program, because the peak the system reports for a child
// includes the memory of the process it was forked from, as it was when the child replaced
// itself with the program: spawned from the driver, every program would inherit the driver's
// peak. Forked from this small program it inherits a few hundred kB at most, below any
// program measured.
#include <cerrno>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vantrelle_peak_memory RESULT PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0) return 1;
    if (child == 0) {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    while (::wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) return 1;
    }
    std::FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr) return 1;
    // The C library declares ru_maxrss inside an anonymous union.
    std::fprintf(result, "%ld\n",
                 usage.ru_maxrss);  // NOLINT(cppcoreguidelines-pro-type-union-access)
    std::fclose(result);
    // The program's own exit status, so that a failed run still counts as failed.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
