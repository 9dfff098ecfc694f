// Process entry of the Windows program: closes the current directory out of the DLL search,
// then runs the program on the Win32 backend.
#include "platform/entry.h"
#include "platform/win32/os_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#ifndef VANTRELLE_LISTBOX_CAPACITY
#define VANTRELLE_LISTBOX_CAPACITY 0  // no limit; test builds set a small one
#endif

int WINAPI WinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPSTR /*commandLine*/,
                   int nShowCmd) {
    // First of all, for the whole run: the current directory leaves the DLL search order.
    // The program spends its time in the splash folder, which holds downloaded files, and the
    // shell loads helper libraries while it launches the target from there.
    ::SetDllDirectoryA("");
    vantrelle::Win32Os os(nShowCmd, VANTRELLE_LISTBOX_CAPACITY);
    return vantrelle::programMain(os);
}
