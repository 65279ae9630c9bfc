/* sync on the board: the board's own file systems are flushed (syncfs on
 * each), never every file system of the host machine as sync(2) would. The
 * card's file system (and that of /home and /mnt/cfg) passes its writes
 * straight to the board directory's files, which the flush of /run/board's
 * (the board directory's file system) reaches. */
#include "boardsim/board_paths.h"
#include "boardsim/board_state.h"

#include <fcntl.h>
#include <unistd.h>

void board_sync_filesystems(void)
{
    static const char *const dirs[] = {BOARD_CARD_MOUNT, "/home", "/mnt/cfg", BOARD_RUN_DIR};
    for (const char *d : dirs) {
        int fd = open(d, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            continue;
        syncfs(fd);
        close(fd);
    }
}
