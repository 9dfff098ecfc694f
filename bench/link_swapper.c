/* The attacker of the race measurement (scripts/race): swaps two entries of a folder with each
 * other as fast as it can, each swap one atomic exchange, until it is killed. Started beside
 * runs of the launcher, it plays a process that can write into the splash folder or Uires and
 * puts a link at a name the launcher checks, then takes it away again.
 *
 *   link_swapper FOLDER NAME OTHER
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#include <sys/syscall.h>
#include <linux/fs.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: link_swapper FOLDER NAME OTHER\n");
        return 2;
    }
    int folder = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        perror(argv[1]);
        return 1;
    }
    for (;;) {
        if (syscall(SYS_renameat2, folder, argv[2], folder, argv[3], RENAME_EXCHANGE) != 0) {
            perror("renameat2");
            return 1;
        }
    }
}
