/* The plain job floor on Windows: the launcher's whole job with no window and nothing of ours.
 * Lists SplashScreens\*.bmp, sorts the names caselessly, picks one, copies it over the splash
 * and asks the shell to open the target. Run with the game folder as its working folder. */
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>

static int caselessOrder(const void* a, const void* b) {
    return _wcsicmp(*(wchar_t* const*)a, *(wchar_t* const*)b);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    size_t count = 0;
    size_t capacity = 0;
    wchar_t** names = NULL;
    wchar_t** grown = NULL;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"SplashScreens\\*.bmp", &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            if (count == capacity) {
                capacity = capacity ? capacity * 2 : 64;
                grown = realloc(names, capacity * sizeof *names);
                if (!grown) return 1;
                names = grown;
            }
            names[count++] = _wcsdup(found.cFileName);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    if (count > 0) {
        qsort(names, count, sizeof *names, caselessOrder);
        wchar_t source[MAX_PATH + 16] = L"SplashScreens\\";
        wcsncat(source, names[GetTickCount() % count], MAX_PATH);
        CopyFileW(source, L"Uires\\dlgsplash.bmp", FALSE);
    }
    ShellExecuteW(NULL, NULL, L"FS9.exe", NULL, NULL, SW_SHOWNORMAL);
    return 0;
}
