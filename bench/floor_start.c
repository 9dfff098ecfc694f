/* The start floor on Linux: the least any launcher must do, start the target beside it the
 * way the launcher does (a session of its own, standard streams on /dev/null, no other
 * descriptor inherited) and end. Run with the game folder as its working folder. */
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

int main(void) {
    char target[] = "./FS9.exe";
    char* argv[] = {target, 0};
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDWR, 0);
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawn_file_actions_adddup2(&actions, 0, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    /* Whether it started shows in the target's record, as with the launcher. */
    return posix_spawn(&child, target, &actions, &attributes, argv, environ) == 0 ? 0 : 1;
}
