/* Opening files of the board directory from the host side. What lies in a
 * board's run, home, cfg, card and /dev was left there by board programs,
 * which are untrusted: a link there is never followed, a fifo never blocks
 * the opener, and anything but a regular file is refused (or, where the
 * host creates the file afresh, replaced). */
#ifndef BOARD_FILES_H
#define BOARD_FILES_H

#include <sys/types.h>

/* How board_open_in treats what it finds at name. */
enum board_open_mode {
    BOARD_OPEN_EXISTING,   /* open what is there (O_CREAT in flags may create it) */
    BOARD_OPEN_REPLACE,    /* remove what is there first, then create it new */
};

/* Opens name (one component, no '/') in the directory dir (whose own last
 * component is not followed either) with flags (O_NOFOLLOW and O_CLOEXEC
 * added). A link, fifo, socket, device or directory found is refused with
 * ELOOP or EINVAL (BOARD_OPEN_EXISTING) or removed first, a folder with all
 * it holds (BOARD_OPEN_REPLACE). The descriptor, or -1 with errno set. */
int board_open_in(const char *dir, const char *name, int flags, mode_t mode, board_open_mode how);

/* The same under an open directory descriptor. */
int board_open_at(int dir_fd, const char *name, int flags, mode_t mode, board_open_mode how);

/* Removes whatever is at name in dir_fd: a file, link, fifo or socket, or
 * a folder with everything in it, however deep, never following a link. A
 * folder's sub-folders are first moved up beside it (under names beginning
 * ".removing."), so the walk holds one folder open at a time. For the host's
 * own names in a board's run, which a board program may have taken first;
 * no board program may run in that folder meanwhile. 0 (also when nothing
 * is there) or -1 with errno set. */
int board_remove_at(int dir_fd, const char *name);

/* Renames from over to in dir_fd, removing first a folder a board program
 * left at to (board_remove_at). 0 or -1 with errno set. */
int board_rename_over_at(int dir_fd, const char *from, const char *to);

/* Gives the directory dir_fd and everything under it on the same file
 * system to uid:gid, without following links (a mount point of another
 * file system is left alone). Used before a board starts, on the parts of
 * its directory that its root owns. 0, or -1 with errno of the first
 * failure (the walk goes on). */
int board_own_tree(int dir_fd, uid_t uid, gid_t gid);

#endif
