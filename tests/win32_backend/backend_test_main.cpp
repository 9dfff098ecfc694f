// The Windows backend's test program: GoogleTest's run of its tests, or, started again by one
// of them with --copy-pausing-mid-write SOURCE DESTINATION [--as-on-windows-xp], one splash
// copy of the backend's that stops half-way (Win32TestFaults::pauseMidCopy), for the test to
// kill it there.
#include "platform/win32/os_win32.h"
#include "platform/win32/wide.h"
#include "runtime/command_line.h"
#include "tests/support/win32/result_printer.h"

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
    // The paths as wide text, whatever the code page would make of them.
    const std::vector<std::string> arguments =
        vantrelle::splitCommandLine(vantrelle::toUtf8(::GetCommandLineW()));
    if (arguments.size() >= 4 && arguments[1] == "--copy-pausing-mid-write") {
        vantrelle::Win32TestFaults faults;
        faults.pauseMidCopy = true;
        faults.fileInformationByHandleMissing =
            arguments.size() > 4 && arguments[4] == "--as-on-windows-xp";
        vantrelle::Win32Os os(SW_SHOWNORMAL, faults);
        return os.copyFile(arguments[2], arguments[3]) ? 0 : 1;
    }
    ::testing::InitGoogleTest(&argc, argv);
    vantrelle::testing::ResultPrinterWithoutDebugOutput::install();
    return RUN_ALL_TESTS();
}
