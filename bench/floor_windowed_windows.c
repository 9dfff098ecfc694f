/* The windowed job floor on Windows: the job carried by the same windows as the launcher's,
 * with nothing of ours. A hidden application window owns the form; the form holds a sorted list
 * box child with the stored layout's places, styles and font; both window classes show the
 * launcher's icon, which the build links in with the launcher's other resources. The names of SplashScreens\*.bmp
 * go into the box in one update, as the launcher adds them (sorted first with qsort, drawing
 * held back and the box's storage given up front, so that each lands at the end); the pick is
 * read back from the box, copied over the splash, and the shell opens the target. Then the form
 * is shown and the message loop runs until the quit message posted before it, as the launcher's
 * run step does. Run with the game folder as its working folder. */
#include <windows.h>
#include <shellapi.h>
#include <stdlib.h>
#include <wchar.h>

static int caselessOrder(const void* a, const void* b) {
    return _wcsicmp(*(wchar_t* const*)a, *(wchar_t* const*)b);
}

static ATOM registerClass(HINSTANCE instance, const wchar_t* name, HBRUSH background) {
    WNDCLASSW windowClass = {0};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, L"MAINICON");
    windowClass.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    windowClass.hbrBackground = background;
    windowClass.lpszClassName = name;
    return RegisterClassW(&windowClass);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)previous;
    (void)commandLine;
    (void)show;
    if (!registerClass(instance, L"FloorApplication", NULL) ||
        !registerClass(instance, L"FloorForm", (HBRUSH)(INT_PTR)(COLOR_BTNFACE + 1))) {
        return 1;
    }
    HWND application = CreateWindowExW(
        0, L"FloorApplication", L"Vantrelle v1.0",
        WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0, NULL,
        NULL, instance, NULL);
    HWND form = CreateWindowExW(0, L"FloorForm", L"Form1", WS_OVERLAPPEDWINDOW, 483, 407, 247,
                                245, application, NULL, instance, NULL);
    HWND list = CreateWindowExW(WS_EX_CLIENTEDGE, L"LISTBOX", L"",
                                WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_TABSTOP | LBS_SORT |
                                    LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY,
                                16, 8, 217, 193, form, NULL, instance, NULL);
    if (!application || !form || !list) return 1;
    HFONT font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    SendMessageW(list, WM_SETFONT, (WPARAM)font, FALSE);
    SendMessageW(list, LB_SETITEMHEIGHT, 0, 13);

    size_t count = 0;
    size_t capacity = 0;
    size_t characters = 0;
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
            characters += wcslen(found.cFileName) + 1;
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    qsort(names, count, sizeof *names, caselessOrder);
    SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    SendMessageW(list, LB_INITSTORAGE, (WPARAM)count, (LPARAM)(characters * sizeof(wchar_t)));
    for (size_t i = 0; i < count; ++i) SendMessageW(list, LB_ADDSTRING, 0, (LPARAM)names[i]);
    SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(list, NULL, TRUE);

    const LRESULT listed = SendMessageW(list, LB_GETCOUNT, 0, 0);
    if (listed > 0) {
        wchar_t source[MAX_PATH + 16] = L"SplashScreens\\";
        SendMessageW(list, LB_GETTEXT, (WPARAM)(GetTickCount() % (DWORD)listed),
                     (LPARAM)(source + wcslen(source)));
        CopyFileW(source, L"Uires\\dlgsplash.bmp", FALSE);
    }
    ShellExecuteW(application, NULL, L"FS9.exe", NULL, NULL, SW_SHOWNORMAL);
    PostQuitMessage(0);

    ShowWindow(application, SW_SHOWNOACTIVATE);
    ShowWindow(form, SW_SHOWNORMAL);
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DestroyWindow(application);
    DeleteObject(font);
    return 0;
}
