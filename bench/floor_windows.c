/* The benchmark's floor on Windows: the least any launcher must do, ask the shell to open the
 * target beside it and end. Plain C with one shell call and nothing of ours, so that every
 * cost above it is the launcher's own. Run with the game folder as its working folder. */
#include <windows.h>
#include <shellapi.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    /* Whether it started shows in the target's record, as with the launcher. */
    ShellExecuteA(NULL, NULL, "FS9.exe", NULL, NULL, SW_SHOWNORMAL);
    return 0;
}
