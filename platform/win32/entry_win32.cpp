// Process entry of the Windows program: closes the current directory out of the DLL search,
// then runs the program on the Win32 backend.
#include "platform/entry.h"
#include "platform/win32/os_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// A test build's faults, as the inside of a designated initializer of Win32TestFaults (the
// root CMakeLists.txt lists the test builds); the program itself sets none.
#ifndef VANTRELLE_TEST_FAULTS
#define VANTRELLE_TEST_FAULTS
#endif

// The wide entry: the program reads its command line itself, as wide text.
int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPWSTR /*commandLine*/,
                    int nShowCmd) {
    // First of all, for the whole run: the current directory leaves the DLL search order.
    // The program spends its time in the splash folder, which holds downloaded files, and the
    // shell loads helper libraries while it launches the target from there.
    ::SetDllDirectoryW(L"");
    const vantrelle::Win32TestFaults faults{VANTRELLE_TEST_FAULTS};
    vantrelle::Win32Os os(nShowCmd, faults);
    return vantrelle::programMain(os);
}
