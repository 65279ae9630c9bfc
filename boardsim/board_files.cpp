/* Opening files of the board directory from the host side without
 * following what board programs left there (board_files.h). */
#include "boardsim/board_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

// The name must be a single component, so `dir_fd` is the only directory searched and no path
// inside the board tree is walked. `O_NOFOLLOW` makes a link at the name fail with `ELOOP` rather
// than be opened through.
int board_open_at(int dir_fd, const char *name, int flags, mode_t mode, board_open_mode how)
{
    // A `'/'`, `"."` or `".."` would let the name reach outside `dir_fd`. An empty or null name
    // has nothing to open.
    if (!name || !*name || strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        errno = EINVAL;
        return -1;
    }
    if (how == BOARD_OPEN_REPLACE) {
        if (board_remove_at(dir_fd, name) != 0)
            return -1;
        // With `O_EXCL` after the removal, anything put at the name between removal and open makes
        // `openat` fail with `EEXIST` instead of being opened.
        flags |= O_CREAT | O_EXCL;
    }
    /* O_NONBLOCK: a fifo planted in place of a file must not hang us. */
    int fd = openat(dir_fd, name, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
    if (fd < 0)
        return -1;
    struct stat st;
    // A directory opened read-only, a fifo opened without blocking, or a device all get here. Each
    // is closed and refused with `EINVAL`, so only regular files are returned.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // `O_NONBLOCK` was forced only for the open. Unless the caller asked for it, it is cleared so
    // later reads and writes block as usual.
    if (!(flags & O_NONBLOCK))
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

int board_open_in(const char *dir, const char *name, int flags, mode_t mode, board_open_mode how)
{
    // `O_PATH` is enough because this descriptor only serves as the base for `openat`.
    // `O_NOFOLLOW` keeps `dir`'s own last component from being a link.
    int dir_fd = open(dir, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0)
        return -1;
    int fd = board_open_at(dir_fd, name, flags, mode, how);
    // The `errno` of the open is kept across `close`, so the caller sees why the open failed.
    int e = errno;
    close(dir_fd);
    errno = e;
    return fd;
}

/* The entries of the folder fd (closed here), without "." and "..". */
static int folder_entries(int fd, std::vector<std::string> *names)
{
    // If `fdopendir` fails, `fd` is closed here. On success `closedir` closes it. Either way the
    // caller must not close `fd`.
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        return -1;
    }
    // `readdir` returns null both at the end and on error, and only `errno` tells the two apart.
    errno = 0;
    while (struct dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names->emplace_back(e->d_name);
    int rc = errno == 0 ? 0 : -1;
    int e = errno;
    closedir(d);
    errno = e;
    return rc;
}

/* A name in dir_fd that nothing has: where a folder being removed is moved. */
static std::string removal_name(int dir_fd, unsigned *serial)
{
    for (;;) {
        // The pid and a rising serial keep two removing processes from choosing the same name. For
        // example, pid 4321 tries `.removing.4321.0`, then `.removing.4321.1`. The loop returns
        // only once a name gives `ENOENT`.
        std::string n = ".removing." + std::to_string(getpid()) + "." + std::to_string((*serial)++);
        struct stat st;
        if (fstatat(dir_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return n;
    }
}

// Nothing at the name counts as removed and returns 0. A non-folder, links included, is unlinked
// itself and never followed.
int board_remove_at(int dir_fd, const char *name)
{
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dir_fd, name, 0);
    /* Folders still to empty and remove, all directly in dir_fd. */
    std::vector<std::string> todo{name};
    unsigned serial = 0;
    while (!todo.empty()) {
        const std::string cur = todo.back();
        todo.pop_back();
        // If a board program put a link where this folder was, `O_NOFOLLOW` makes the open fail
        // and the removal ends with -1.
        int fd = openat(dir_fd, cur.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        std::vector<std::string> names;
        if (fd < 0 || folder_entries(fd, &names) != 0)
            return -1;
        if (!names.empty()) {
            // This second, path-only descriptor is the base for acting on the entries, because
            // `folder_entries` has already closed the listing descriptor.
            int sub = openat(dir_fd, cur.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0)
                return -1;
            for (const std::string &n : names) {
                struct stat e;
                int rc = fstatat(sub, n.c_str(), &e, AT_SYMLINK_NOFOLLOW);
                // A sub-folder is renamed up into `dir_fd` and queued instead of being walked
                // into. For example, removing `a` that holds `a/b/c` moves `b` to `.removing.P.0`;
                // emptying that later moves `c` to `.removing.P.1`.
                if (rc == 0 && S_ISDIR(e.st_mode)) {
                    std::string up = removal_name(dir_fd, &serial);
                    rc = renameat(sub, n.c_str(), dir_fd, up.c_str());
                    if (rc == 0)
                        todo.push_back(up);
                } else if (rc == 0) {
                    rc = unlinkat(sub, n.c_str(), 0);
                }
                // `ENOENT` means the entry vanished between listing and acting, which counts as
                // done.
                if (rc != 0 && errno != ENOENT) {
                    int err = errno;
                    close(sub);
                    errno = err;
                    return -1;
                }
            }
            close(sub);
        }
        // `cur` should be empty by now. If something was added to it meanwhile, this fails with
        // `ENOTEMPTY` and -1 is returned.
        if (unlinkat(dir_fd, cur.c_str(), AT_REMOVEDIR) != 0)
            return -1;
    }
    return 0;
}

// A plain rename already replaces a file at `to`. A folder at `to` gives `EISDIR`, `ENOTEMPTY` or
// `EEXIST`, and only then is `to` removed and the rename tried once more. Any other error is
// returned as it is.
int board_rename_over_at(int dir_fd, const char *from, const char *to)
{
    if (renameat(dir_fd, from, dir_fd, to) == 0)
        return 0;
    if (errno != EISDIR && errno != ENOTEMPTY && errno != EEXIST)
        return -1;
    if (board_remove_at(dir_fd, to) != 0)
        return -1;
    return renameat(dir_fd, from, dir_fd, to);
}

/* Deep enough for any board's tree; deeper levels are left as they are. */
#define OWN_TREE_DEPTH 64

// Reading runs on a fresh descriptor of `"."`, so `closedir` leaves `dir_fd` open, and `dir_fd`
// stays the base for `fstatat` and `fchownat`. A failure does not stop the walk; only the first
// `errno` is kept.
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
        // Entries that vanish are skipped. So is anything on another device, that is, a mount
        // point, together with everything under it.
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != dev)
            continue;
        // `AT_SYMLINK_NOFOLLOW` changes the owner of a link itself, never of what it points to.
        // Entries that already match are not touched.
        if ((st.st_uid != uid || st.st_gid != gid) && fchownat(dir_fd, e->d_name, uid, gid, AT_SYMLINK_NOFOLLOW) != 0) {
            rc = -1;
            first_errno = first_errno ? first_errno : errno;
        }
        // The top call has depth 0. At depth 64 the entries are still given away, but folders
        // among them are not entered.
        if (!S_ISDIR(st.st_mode) || depth >= OWN_TREE_DEPTH)
            continue;
        // If a link replaces the folder after the `fstatat`, `O_NOFOLLOW` keeps the walk from
        // entering it.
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

// The top directory's device decides which file system the whole walk stays on.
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
    // `errno` is 0 when every change succeeded.
    errno = first_errno;
    return rc;
}
