/* The recorder's sync() on the host board: in place of the C library's
 * (which flushes every file system of the host machine), the board's own
 * file systems are flushed. Programs linked with the host platform get this
 * definition. */
#include "boardsim/board_state.h"

#include <unistd.h>

extern "C" void sync(void)
{
    board_sync_filesystems();
}
