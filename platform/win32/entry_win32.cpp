// Process entry of the Windows program: closes the current directory out of the DLL search,
// then runs the program on the Win32 backend.
#include "platform/entry.h"
#include "platform/win32/os_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Test builds set these to drive the error paths; the product sets none.
#ifndef VANTRELLE_LISTBOX_CAPACITY
#define VANTRELLE_LISTBOX_CAPACITY 0  // no limit
#endif
#ifndef VANTRELLE_LISTBOX_CLASS_MISSING
#define VANTRELLE_LISTBOX_CLASS_MISSING 0
#endif
#ifndef VANTRELLE_FORM_CLASS_MISSING
#define VANTRELLE_FORM_CLASS_MISSING 0
#endif
#ifndef VANTRELLE_APPLICATION_CLASS_MISSING
#define VANTRELLE_APPLICATION_CLASS_MISSING 0
#endif

// The wide entry: the program reads its command line itself, as wide text.
int WINAPI wWinMain(HINSTANCE /*instance*/, HINSTANCE /*previous*/, LPWSTR /*commandLine*/,
                    int nShowCmd) {
    // First of all, for the whole run: the current directory leaves the DLL search order.
    // The program spends its time in the splash folder, which holds downloaded files, and the
    // shell loads helper libraries while it launches the target from there.
    ::SetDllDirectoryW(L"");
    vantrelle::Win32TestFaults faults;
    faults.listBoxCapacity = VANTRELLE_LISTBOX_CAPACITY;
    faults.listBoxClassMissing = VANTRELLE_LISTBOX_CLASS_MISSING != 0;
    faults.formClassMissing = VANTRELLE_FORM_CLASS_MISSING != 0;
    faults.applicationClassMissing = VANTRELLE_APPLICATION_CLASS_MISSING != 0;
    vantrelle::Win32Os os(nShowCmd, faults);
    return vantrelle::programMain(os);
}
