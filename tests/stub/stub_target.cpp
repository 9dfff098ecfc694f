// A stand-in for the target program, for the integration and end-to-end tests. When started
// it writes a record beside itself, "<its own path>.record", with how it was started:
//
//   path=<its own full path>
//   cwd=<its working directory>
//   commandline=<its raw command line (Windows) or its arguments joined by blanks>
//   argc=<number of arguments after its name>
//   arg1=... (one line each)
//   pid=<its process id>
//   monotonic_ns=<the monotonic clock when it started>
//   startup_flags=<dwFlags of its STARTUPINFO, in decimal> (Windows only)
//   show_window=<wShowWindow of its STARTUPINFO: how it was asked to show itself> (Windows only)
//
// The record is written under another name and renamed into place, so a test that sees the
// file sees all of it. While a file named "hold" exists beside it, it keeps running (for at
// most two minutes), so that a test can watch it outlive the launcher. tests/support/
// target_record.h is the one reader of the record.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <ctime>
#include <unistd.h>
#endif

namespace {

// Paths are read and written as wide text on Windows and recorded as UTF-8, so that a game
// folder named in any script records its real name.
std::filesystem::path ownPath() {
#ifdef _WIN32
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
#else
    return std::filesystem::read_symlink("/proc/self/exe").string();
#endif
}

std::string utf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}

long long monotonicNanoseconds() {
#ifdef _WIN32
    LARGE_INTEGER counter;
    LARGE_INTEGER frequency;
    QueryPerformanceCounter(&counter);
    QueryPerformanceFrequency(&frequency);
    return static_cast<long long>(static_cast<double>(counter.QuadPart) * 1e9 /
                                  static_cast<double>(frequency.QuadPart));
#else
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
#endif
}

long processId() {
#ifdef _WIN32
    return static_cast<long>(GetCurrentProcessId());
#else
    return static_cast<long>(getpid());
#endif
}

// Writes the record, then keeps running while "hold" exists.
int recordAndHold(int argc, char** argv) {
    const long long started = monotonicNanoseconds();
    const std::filesystem::path self = ownPath();

#ifdef _WIN32
    const std::string commandLine = utf8(std::filesystem::path(GetCommandLineW()));
#else
    std::string commandLine;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) commandLine += ' ';
        commandLine += argv[i];
    }
#endif

    std::filesystem::path record = self;
    record += ".record";
    std::filesystem::path partial = record;
    partial += ".tmp";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << "path=" << utf8(self) << "\n";
        out << "cwd=" << utf8(std::filesystem::current_path()) << "\n";
        out << "commandline=" << commandLine << "\n";
        out << "argc=" << (argc - 1) << "\n";
        for (int i = 1; i < argc; ++i) out << "arg" << i << "=" << argv[i] << "\n";
        out << "pid=" << processId() << "\n";
        out << "monotonic_ns=" << started << "\n";
#ifdef _WIN32
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        GetStartupInfoW(&startup);
        out << "startup_flags=" << startup.dwFlags << "\n";
        out << "show_window=" << startup.wShowWindow << "\n";
#endif
    }
    std::filesystem::rename(partial, record);

    const auto hold = self.parent_path() / "hold";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (std::filesystem::exists(hold) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return recordAndHold(argc, argv);
    } catch (const std::exception& error) {
        // A record that cannot be written shows as a target that never started.
        std::fprintf(stderr, "stub_target: %s\n", error.what());
        return 3;
    }
}
