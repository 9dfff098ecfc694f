// The Windows backend's test program: GoogleTest's run of its tests, or, started again by one
// of them with --copy SOURCE DESTINATION [--as-on-windows-xp] [--pausing-mid-write], one
// splash copy of the backend's in a process of its own (exit code 0: copied), for a test to
// kill it half-way (Win32TestFaults::pauseMidCopy) or to run it under what only a process of
// its own can have (a file-size limit, another Wine server).
#include "platform/win32/os_win32.h"
#include "platform/win32/wide.h"
#include "runtime/command_line.h"
#include "tests/support/win32/case_report.h"
#include "tests/support/win32/result_printer.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The paths as wide text, whatever the code page would make of them.
    const std::vector<std::string> arguments =
        vantrelle::splitCommandLine(vantrelle::toUtf8(::GetCommandLineW()));
    if (arguments.size() >= 4 && arguments[1] == "--copy") {
        vantrelle::Win32TestFaults faults;
        for (std::size_t at = 4; at < arguments.size(); ++at) {
            if (arguments[at] == "--as-on-windows-xp") faults.fileInformationByHandleMissing = true;
            if (arguments[at] == "--pausing-mid-write") faults.pauseMidCopy = true;
        }
        vantrelle::Win32Os os(SW_SHOWNORMAL, faults);
        return os.copyFile(arguments[2], arguments[3]) ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    vantrelle::testing::ResultPrinterWithoutDebugOutput::install();
    vantrelle::testing::CaseReport::installWhereAsked();
    return RUN_ALL_TESTS();
}
