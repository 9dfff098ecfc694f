/* The benchmark's floor on Linux: the least any launcher must do, start the target beside it
 * and end. Plain C with posix_spawn and nothing of ours, so that every cost above it is the
 * launcher's own. Run with the game folder as its working folder. */
#include <spawn.h>

extern char** environ;

int main(void) {
    char target[] = "./FS9.exe";
    char* argv[] = {target, 0};
    pid_t child = 0;
    /* Whether it started shows in the target's record, as with the launcher. */
    (void)posix_spawn(&child, target, 0, 0, argv, environ);
    return 0;
}
