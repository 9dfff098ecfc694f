// The main of the Windows test programs that have no main of their own: GoogleTest's run, with
// its printer kept from the debugger's output (result_printer.h) and, where the environment
// asks, the line per case that the test kit's runner reads (case_report.h).
#include "tests/support/win32/case_report.h"
#include "tests/support/win32/result_printer.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    vantrelle::testing::ResultPrinterWithoutDebugOutput::install();
    vantrelle::testing::CaseReport::installWhereAsked();
    return RUN_ALL_TESTS();
}
