/* The benchmark's stand-in for the game: ends at once, so that nothing it does weighs on the
 * programs that start it. */
#ifdef _WIN32
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    return 0;
}
#else
int main(void) { return 0; }
#endif
