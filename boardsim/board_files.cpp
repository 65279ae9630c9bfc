/* Opening files of the board directory from the host side without
 * following what board programs left there (board_files.h). */
#include "boardsim/board_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int board_open_at(int dir_fd, const char *name, int flags, mode_t mode, board_open_mode how)
{
    if (!name || !*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        errno = EINVAL;
        return -1;
    }
    if (how == BOARD_OPEN_REPLACE) {
        if (unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT)
            return -1;
        flags |= O_CREAT | O_EXCL;
    }
    /* O_NONBLOCK: a fifo planted in place of a file must not hang us. */
    int fd = openat(dir_fd, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    if (!(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int board_open_in(const char *dir, const char *name, int flags, mode_t mode, board_open_mode how)
{
    int dir_fd = open(dir, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0)
        return -1;
    int fd = board_open_at(dir_fd, name, flags, mode, how);
    int e = errno;
    close(dir_fd);
    errno = e;
    return fd;
}

/* Deep enough for any board's tree; deeper levels are left as they are. */
#define OWN_TREE_DEPTH 64

static int own_entries(int dir_fd, dev_t dev, uid_t uid, gid_t gid, int depth)
{
    int dup_fd = openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = dup_fd < 0 ? nullptr : fdopendir(dup_fd);
    if (!d) {
        if (dup_fd >= 0)
            close(dup_fd);
        return -1;
    }
    int rc = 0, first_errno = 0;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st;
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != dev)
            continue;
        if ((st.st_uid != uid || st.st_gid != gid) && fchownat(dir_fd, e->d_name, uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
            rc = -1;
            first_errno = first_errno ? first_errno : errno;
        }
        if (!S_ISDIR(st.st_mode) || depth >= OWN_TREE_DEPTH)
            continue;
        int sub = openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0 || own_entries(sub, dev, uid, gid, depth + 1) != 0) {
            rc = -1;
            first_errno = first_errno ? first_errno : errno;
        }
        if (sub >= 0)
            close(sub);
    }
    closedir(d);
    errno = first_errno;
    return rc;
}

int board_own_tree(int dir_fd, uid_t uid, gid_t gid)
{
    struct stat st;
    if (fstat(dir_fd, &st) != 0)
        return -1;
    int rc = 0, first_errno = 0;
    if ((st.st_uid != uid || st.st_gid != gid) && fchown(dir_fd, uid, gid) != 0) {
        rc = -1;
        first_errno = errno;
    }
    if (own_entries(dir_fd, st.st_dev, uid, gid, 0) != 0) {
        rc = -1;
        first_errno = first_errno ? first_errno : errno;
    }
    errno = first_errno;
    return rc;
}
