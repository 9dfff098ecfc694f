// The main of the Windows test programs that have no main of their own: GoogleTest's run, with
// its printer kept from the debugger's output (result_printer.h) and, where the environment
// asks, the line per case that the test kit's runner reads (case_report.h). Started with
// --shards=N first, the program runs its tests as N GoogleTest shards side by side instead,
// each this program again, as a test run's scheduler would: the test kit's runner, which has
// nothing but cmd.exe, can start programs only one after the other.
#include "tests/support/command_line_join.h"
#include "tests/support/win32/case_report.h"
#include "tests/support/win32/result_printer.h"
#include "tests/support/win32/win32_test_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using vantrelle::FileHandle;
using vantrelle::KernelHandle;
using vantrelle::testing::narrow;
using vantrelle::testing::wide;

std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

void setEnvironment(const char* name, const std::string& value) {
    ::SetEnvironmentVariableW(wide(name).c_str(), value.empty() ? nullptr : wide(value).c_str());
}

// Adds a file's bytes to the end of another (a missing file adds nothing).
void append(const std::string& from, std::FILE* to) {
    const std::optional<std::string> bytes = vantrelle::testing::readFile(from);
    if (bytes) std::fwrite(bytes->data(), 1, bytes->size(), to);
    std::fflush(to);
}

// The shards, each with a work folder of its own below the run's (VANTRELLE_TEST_WORK, which
// must be set), its output in <that folder>.log and its cases' lines in a report of its own,
// which is added to the run's (VANTRELLE_TEST_REPORT, where set) once all have ended; their
// output is then printed one after the other. The exit code is the first failed shard's, else
// 0; 1 where a shard could not start.
int runShardsSideBySide(int shards, const std::vector<std::string>& arguments) {
    const std::string work = environmentText("VANTRELLE_TEST_WORK");
    const std::string report = environmentText("VANTRELLE_TEST_REPORT");
    if (work.empty() || shards < 2 || shards > MAXIMUM_WAIT_OBJECTS) {
        std::fprintf(stderr, "--shards=N needs VANTRELLE_TEST_WORK and 2 to %d shards\n",
                     MAXIMUM_WAIT_OBJECTS);
        return 1;
    }
    std::wstring self(32768, L'\0');
    self.resize(::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size())));
    std::vector<std::string> line = {narrow(self)};
    line.insert(line.end(), arguments.begin(), arguments.end());
    const std::wstring commandLine = wide(vantrelle::joinCommandLine(line));

    struct Shard {
        std::string work;
        std::string report;
        KernelHandle process;
    };
    std::vector<Shard> started;
    for (int index = 0; index < shards; ++index) {
        Shard shard{work + "\\shard" + std::to_string(index),
                    report.empty() ? std::string() : report + ".shard" + std::to_string(index),
                    KernelHandle()};
        vantrelle::testing::makeFolder(shard.work);
        setEnvironment("GTEST_TOTAL_SHARDS", std::to_string(shards));
        setEnvironment("GTEST_SHARD_INDEX", std::to_string(index));
        setEnvironment("VANTRELLE_TEST_WORK", shard.work);
        setEnvironment("VANTRELLE_TEST_REPORT", shard.report);
        SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
        const FileHandle log(::CreateFileW(wide(shard.work + ".log").c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = log.get();
        startup.hStdError = log.get();
        std::wstring text = commandLine;
        PROCESS_INFORMATION info{};
        if (!log || !::CreateProcessW(self.c_str(), text.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &info)) {
            const std::string error = "shard " + std::to_string(index) +
                                      " could not start (error " +
                                      std::to_string(::GetLastError()) + ")\n";
            std::fputs(error.c_str(), stderr);
            return 1;
        }
        shard.process.reset(info.hProcess);
        ::CloseHandle(info.hThread);
        started.push_back(std::move(shard));
    }
    std::vector<HANDLE> processes;
    processes.reserve(started.size());
    for (const Shard& shard : started) processes.push_back(shard.process.get());
    ::WaitForMultipleObjects(static_cast<DWORD>(processes.size()), processes.data(), TRUE,
                             INFINITE);

    std::FILE* const runReport = report.empty() ? nullptr : std::fopen(report.c_str(), "ab");
    int status = 0;
    for (std::size_t index = 0; index < started.size(); ++index) {
        DWORD code = 1;
        ::GetExitCodeProcess(started[index].process.get(), &code);
        const std::string head = "== shard " + std::to_string(index) + " of " +
                                 std::to_string(shards) + ", exit code " +
                                 std::to_string(code) + ":\n";
        std::fputs(head.c_str(), stdout);
        append(started[index].work + ".log", stdout);
        if (runReport != nullptr) append(started[index].report, runReport);
        if (status == 0 && code != 0) status = static_cast<int>(code);
    }
    if (runReport != nullptr) std::fclose(runReport);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    constexpr std::string_view kShards = "--shards=";
    if (argc > 1 && std::string_view(argv[1]).substr(0, kShards.size()) == kShards) {
        return runShardsSideBySide(std::atoi(argv[1] + kShards.size()),
                                   std::vector<std::string>(argv + 2, argv + argc));
    }
    ::testing::InitGoogleTest(&argc, argv);
    vantrelle::testing::ResultPrinterWithoutDebugOutput::install();
    vantrelle::testing::CaseReport::installWhereAsked();
    return RUN_ALL_TESTS();
}
