/* The windowed job floor on Windows: the job carried by windows, as the launcher's design has
 * it. A hidden top-level window holds a sorted list box child, which takes the names of
 * SplashScreens\*.bmp as they are found; the pick is read back from the box, copied over the
 * splash, and the shell opens the target. Run with the game folder as its working folder. */
#include <windows.h>
#include <shellapi.h>
#include <wchar.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)previous;
    (void)commandLine;
    (void)show;
    WNDCLASSW windowClass = {0};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"FloorForm";
    if (!RegisterClassW(&windowClass)) return 1;
    HWND form = CreateWindowExW(0, L"FloorForm", L"Floor", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                NULL, NULL, instance, NULL);
    HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"",
                                WS_CHILD | WS_VISIBLE | LBS_SORT | LBS_HASSTRINGS, 0, 0, 200, 200,
                                form, NULL, instance, NULL);
    if (!form || !list) return 1;

    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"SplashScreens\\*.bmp", &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (count > 0) {
        wchar_t source[MAX_PATH + 16] = L"SplashScreens\\";
        SendMessageW(list, LB_GETTEXT, (WPARAM)(GetTickCount() % (DWORD)count),
                     (LPARAM)(source + wcslen(source)));
        CopyFileW(source, L"Uires\\dlgsplash.bmp", FALSE);
    }
    ShellExecuteW(form, NULL, L"FS9.exe", NULL, NULL, SW_SHOWNORMAL);
    DestroyWindow(form);
    return 0;
}
