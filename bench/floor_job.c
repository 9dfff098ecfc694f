/* The job floor on Linux: the launcher's whole job with nothing checked and nothing of ours.
 * Lists SplashScreens/ *.bmp by the type the directory reports, sorts the names caselessly,
 * picks one, copies it into an unnamed file in Uires that is then linked and renamed over the
 * splash, and starts the target as the launcher does. Run with the game folder as its working
 * folder. */
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int caselessOrder(const void* a, const void* b) {
    return strcasecmp(*(char* const*)a, *(char* const*)b);
}

static int isBitmap(const char* name) {
    const size_t length = strlen(name);
    return length >= 4 && strcasecmp(name + length - 4, ".bmp") == 0;
}

static void copyPick(int folder, const char* name) {
    const int from = openat(folder, name, O_RDONLY);
    const int to = open("Uires", O_TMPFILE | O_WRONLY, 0644);
    struct stat info;
    if (from < 0 || to < 0 || fstat(from, &info) != 0) return;
    for (off_t left = info.st_size; left > 0;) {
        const ssize_t copied = copy_file_range(from, 0, to, 0, (size_t)left, 0);
        if (copied <= 0) return;
        left -= copied;
    }
    char path[64];
    /* Bounded by the buffer's size. */
    /* NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.DeprecatedOrUnsafeBufferHandling) */
    snprintf(path, sizeof path, "/proc/self/fd/%d", to);
    unlink("Uires/dlgsplash.bmp.new");
    if (linkat(AT_FDCWD, path, AT_FDCWD, "Uires/dlgsplash.bmp.new", AT_SYMLINK_FOLLOW) == 0)
        rename("Uires/dlgsplash.bmp.new", "Uires/dlgsplash.bmp");
}

static int startTarget(void) {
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
    return posix_spawn(&child, target, &actions, &attributes, argv, environ) == 0 ? 0 : 1;
}

int main(void) {
    DIR* folder = opendir("SplashScreens");
    if (!folder) return 1;
    size_t count = 0;
    size_t capacity = 0;
    char** names = 0;
    char** grown = 0;
    const struct dirent* entry = 0;
    while ((entry = readdir(folder)) != 0) {
        if (entry->d_type != DT_REG || !isBitmap(entry->d_name)) continue;
        if (count == capacity) {
            capacity = capacity ? capacity * 2 : 64;
            grown = realloc(names, capacity * sizeof *names);
            if (!grown) return 1;
            names = grown;
        }
        names[count++] = strdup(entry->d_name);
    }
    if (count > 0) {
        qsort(names, count, sizeof *names, caselessOrder);
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        copyPick(dirfd(folder), names[(size_t)now.tv_nsec % count]);
    }
    return startTarget();
}
