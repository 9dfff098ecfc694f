// The Windows backend's test program: GoogleTest's run of its tests, or, started again by one
// of them with --copy SOURCE DESTINATION [--as-on-windows-xp] [--pausing-mid-write]
// [--virtualized], one splash copy of the backend's in a process of its own (its exit codes:
// copy_child.h), for a test to kill it half-way (Win32TestFaults::pauseMidCopy) or to run it
// under what only a process of its own can have (a file-size limit, another Wine server, file
// virtualization, another token).
#include "platform/win32/handles.h"
#include "platform/win32/os_win32.h"
#include "platform/win32/wide.h"
#include "runtime/command_line.h"
#include "tests/support/win32/case_report.h"
#include "tests/support/win32/result_printer.h"
#include "tests/win32_backend/copy_child.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace {

// Turns file virtualization on in this process's token, as Windows does for a program without
// a requested execution level started by a user who is not elevated; true where the token then
// reads so (it does not where the token may not be virtualized: an elevated one, User Account
// Control off, Windows XP, Wine).
bool virtualizeThisProcess() {
    HANDLE opened = nullptr;
    if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY | TOKEN_ADJUST_DEFAULT, &opened) ==
        FALSE) {
        return false;
    }
    const vantrelle::KernelHandle token(opened);
    DWORD enabled = 1;
    DWORD size = 0;
    return ::SetTokenInformation(token.get(), TokenVirtualizationEnabled, &enabled,
                                 sizeof enabled) != FALSE &&
           ::GetTokenInformation(token.get(), TokenVirtualizationEnabled, &enabled,
                                 sizeof enabled, &size) != FALSE &&
           enabled != 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The paths as wide text, whatever the code page would make of them.
    const std::vector<std::string> arguments =
        vantrelle::splitCommandLine(vantrelle::toUtf8(::GetCommandLineW()));
    if (arguments.size() >= 4 && arguments[1] == "--copy") {
        vantrelle::Win32TestFaults faults;
        bool virtualized = false;
        for (std::size_t at = 4; at < arguments.size(); ++at) {
            if (arguments[at] == "--as-on-windows-xp") faults.fileInformationByHandleMissing = true;
            if (arguments[at] == "--pausing-mid-write") faults.pauseMidCopy = true;
            if (arguments[at] == vantrelle::testing::kVirtualizedWord) virtualized = true;
        }
        if (virtualized && !virtualizeThisProcess()) {
            return static_cast<int>(vantrelle::testing::kCopyExitNotVirtualized);
        }
        vantrelle::Win32Os os(SW_SHOWNORMAL, faults);
        return static_cast<int>(os.copyFile(arguments[2], arguments[3])
                                    ? vantrelle::testing::kCopyExitCopied
                                    : vantrelle::testing::kCopyExitNotCopied);
    }
    ::testing::InitGoogleTest(&argc, argv);
    vantrelle::testing::ResultPrinterWithoutDebugOutput::install();
    vantrelle::testing::CaseReport::installWhereAsked();
    return RUN_ALL_TESTS();
}
