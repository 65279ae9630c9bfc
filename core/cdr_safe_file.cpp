/* Writing, replacing and deleting under folder descriptors, never through
 * a link (see cdr_safe_file.h). Every writer of the card shares these
 * calls: the lists and SD information, the configuration copies, photos,
 * index pictures, segments and clips, trails, logs, event files and the
 * update archive. No state of its own; the temporary names carry the
 * process id and a counter, and O_EXCL makes any clash (or a link planted
 * at such a name) pick the next one. */
#include "core/cdr_safe_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

/* Folders deeper than this below a folder being cleared are left: a card
 * cannot make the recorder run out of descriptors or stack. */
#define CDR_SAFE_TREE_DEPTH 32

namespace {

// Owns one descriptor and closes it when the object goes out of scope. The close keeps errno, so a
// -1 returned after a failed call still carries that call's errno. release hands the descriptor
// out and leaves -1 behind, so the destructor then closes nothing.
struct Fd {
    int fd;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0) {
            int e = errno;
            close(fd);
            errno = e;
        }
    }
    // Copying is deleted so that one descriptor never has two owners that would both close it.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int release()
    {
        int f = fd;
        fd = -1;
        return f;
    }
};

// Shared by every temporary name made in the process. Being atomic, it gives two threads different
// values, so the fifth name made for leaf "a" in process 812 is ".a.812.4".
std::atomic<unsigned> g_tmp_counter{0};

// Refuses an empty component, "." and "..", so a leaf can never name the folder itself or its
// parent.
bool name_ok(const std::string &c)
{
    return !c.empty() && c != "." && c != "..";
}

}  // namespace

/* Walks the components of path [0, end) from the root, each opened
 * without following a link. */
static int walk_dirs(const std::string &path, size_t end)
{
    if (path.empty()) {
        errno = EINVAL;
        return -1;
    }
    /* a relative path starts at the working folder, which is the
     * recorder's own */
    bool absolute = path[0] == '/';
    // If the starting folder can't be opened, the loop doesn't run and release returns that -1
    // with open's errno.
    Fd cur(open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    size_t pos = absolute ? 1 : 0;
    // end limits the walk. For "/mnt/sd/a.mp4" with end 7, this opens "mnt" and then "sd" and
    // stops. Each step closes the previous folder only after the next one is open.
    while (cur.fd >= 0 && pos < end) {
        size_t slash = path.find('/', pos);
        // A slash past end is ignored, so the last component stops at end.
        if (slash == std::string::npos || slash > end)
            slash = end;
        std::string comp = path.substr(pos, slash - pos);
        pos = slash + 1;
        // Doubled slashes and "." steps are skipped rather than opened.
        if (comp.empty() || comp == ".")
            continue;
        // ".." is refused, so the walk only ever goes down from its start.
        if (comp == "..") {
            errno = EINVAL;
            return -1;
        }
        // O_NOFOLLOW with O_DIRECTORY makes a link or a file standing in for a folder fail.
        int next = openat(cur.fd, comp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // On this return, cur's destructor closes the folder reached so far and keeps openat's
        // errno.
        if (next < 0)
            return -1;
        close(cur.fd);
        cur.fd = next;
    }
    return cur.release();
}

int cdr_safe_dir_open(const char *path)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    std::string p(path);
    return walk_dirs(p, p.size());
}

int cdr_safe_parent_open(const char *path, char *leaf, size_t size)
{
    if (!path || !leaf || size == 0) {
        errno = EINVAL;
        return -1;
    }
    std::string p(path);
    // Trailing slashes are dropped, so "/mnt/sd/" gives leaf "sd".
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    size_t slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    // With no slash, as in "a.mp4", the whole path is the leaf. An end of 0 then makes walk_dirs
    // return the working folder itself; for "/a.mp4" it returns the root.
    if (slash == std::string::npos)
        slash = 0;
    if (!name_ok(name) || name.size() >= size) {
        // A valid name that is too long gets ENAMETOOLONG. An empty name, ".", or ".." gets
        // EINVAL; "/" alone ends here too.
        errno = name_ok(name) ? ENAMETOOLONG : EINVAL;
        return -1;
    }
    int fd = walk_dirs(p, slash);
    // leaf is written, with its NUL, only when the parent was opened.
    if (fd >= 0)
        memcpy(leaf, name.c_str(), name.size() + 1);
    return fd;
}

/* Moves a file standing where a folder must be to "<leaf>.old" (or
 * ".old1" to ".old9" when taken) in the same folder: the user's file is
 * kept. 0, or -1 when every name is taken or the rename fails. */
static int safe_set_aside(int dirfd, const char *leaf, const char *path)
{
    for (int n = 0; n < 10; n++) {
        char aside[300];
        if (n == 0)
            snprintf(aside, sizeof(aside), "%s.old", leaf);
        else
            snprintf(aside, sizeof(aside), "%s.old%d", leaf, n);
        struct stat st;
        // A name longer than 255 bytes, or one already taken by any entry (checked without
        // following a link), moves on to the next suffix.
        if (strlen(aside) > 255 || fstatat(dirfd, aside, &st, AT_SYMLINK_NOFOLLOW) == 0)
            continue;
        // A failed rename ends the search instead of trying the remaining names.
        if (renameat(dirfd, leaf, dirfd, aside) != 0)
            break;
        printf("[%s]-%d: %s is not a folder (a file): renamed %s, the folder made\n", "cdr_safe_dir_make",
               __LINE__, path, aside);
        return 0;
    }
    printf("[%s]-%d: %s is not a folder (a file) and cannot be set aside: no folder\n", "cdr_safe_dir_make",
           __LINE__, path);
    return -1;
}

int cdr_safe_dir_make(const char *path)
{
    char leaf[256];
    Fd dir(cdr_safe_parent_open(path, leaf, sizeof(leaf)));
    if (dir.fd < 0)
        return -1;
    struct stat st;
    // An existing folder is accepted as it is; a missing name falls through to be made.
    if (fstatat(dir.fd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode))
            return 0;
        if (S_ISLNK(st.st_mode)) {
            /* only the link goes; what it points at is never touched */
            printf("[%s]-%d: %s is not a folder (a link): removed, the folder made\n", "cdr_safe_dir_make",
                   __LINE__, path);
            if (unlinkat(dir.fd, leaf, 0) != 0)
                return -1;
        } else if (safe_set_aside(dir.fd, leaf, path) != 0) {
            return -1;
        }
    }
    /* what is there now must be a real folder */
    Fd check(cdr_safe_subdir_at(dir.fd, leaf, NULL));
    // The descriptor serves only as proof that a real folder now stands there; it is closed on
    // return.
    return check.fd >= 0 ? 0 : -1;
}

int cdr_safe_subdir_at(int dirfd, const char *leaf, int *made)
{
    if (!leaf || !name_ok(leaf) || strchr(leaf, '/')) {
        errno = EINVAL;
        return -1;
    }
    // EEXIST is accepted here, and the openat below decides whether what exists is a real folder.
    int m = mkdirat(dirfd, leaf, 0755) == 0;
    if (!m && errno != EEXIST)
        return -1;
    if (made)
        *made = m;
    // Even after EEXIST, a link or file at the name makes this open fail.
    return openat(dirfd, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int cdr_safe_create_at(int dirfd, const char *leaf, int flags, mode_t mode)
{
    if (!leaf || !name_ok(leaf) || strchr(leaf, '/')) {
        errno = EINVAL;
        return -1;
    }
    struct stat st;
    // An existing file or link is unlinked so that O_EXCL can create the file afresh. A folder is
    // left, and the open below then fails with EEXIST.
    if (fstatat(dirfd, leaf, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode) &&
        unlinkat(dirfd, leaf, 0) != 0)
        return -1;
    // If anything reappears at the name between the unlink and this open, O_EXCL|O_NOFOLLOW makes
    // the open fail rather than write through it.
    return openat(dirfd, leaf, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

int cdr_safe_create(const char *path, int flags, mode_t mode)
{
    char leaf[256];
    Fd dir(cdr_safe_parent_open(path, leaf, sizeof(leaf)));
    if (dir.fd < 0)
        return -1;
    return cdr_safe_create_at(dir.fd, leaf, flags, mode);
}

int cdr_safe_open(const char *path, int flags, mode_t mode)
{
    char leaf[256];
    Fd dir(cdr_safe_parent_open(path, leaf, sizeof(leaf)));
    if (dir.fd < 0)
        return -1;
    // O_NOFOLLOW guards the last component; the folders on the way were already walked without
    // following links.
    return openat(dir.fd, leaf, flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

FILE *cdr_safe_fopen_read(const char *path)
{
    /* O_NONBLOCK: a fifo planted at the name must not hang the reader */
    Fd fd(cdr_safe_open(path, O_RDONLY | O_NONBLOCK, 0));
    struct stat st;
    if (fd.fd < 0 || fstat(fd.fd, &st) != 0)
        return NULL;
    // A fifo, device or folder at the name is refused with EINVAL.
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return NULL;
    }
    // On success the stream owns the descriptor, and release keeps Fd from closing it.
    FILE *fp = fdopen(fd.fd, "rb");
    if (fp)
        fd.release();
    return fp;
}

int cdr_safe_tmp_create_at(int dirfd, const char *leaf, mode_t mode, char *tmp, size_t size)
{
    // Requiring a size of at least 32 leaves room for the dot, the pid and the counter beside a
    // cut leaf.
    if (!leaf || !name_ok(leaf) || strchr(leaf, '/') || !tmp || size < 32) {
        errno = EINVAL;
        return -1;
    }
    for (int tries = 0; tries < 100; tries++) {
        // The leaf is cut to size - 24 bytes. For example, "mp4_list.xml" in process 812 with
        // counter 3 becomes ".mp4_list.xml.812.3".
        snprintf(tmp, size, ".%.*s.%d.%u", (int)(size - 24), leaf, (int)getpid(), g_tmp_counter++);
        int fd = openat(dirfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        // Only a name clash tries again; any other error returns at once. After 100 clashes the
        // call fails with errno EEXIST.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

FILE *cdr_safe_out_open(cdr_safe_out_t *out, const char *path, mode_t mode)
{
    if (!out) {
        errno = EINVAL;
        return NULL;
    }
    // fp is cleared first so that a caller's later discard finds no stream after a failed open.
    out->fp = NULL;
    out->dirfd = cdr_safe_parent_open(path, out->leaf, sizeof(out->leaf));
    if (out->dirfd < 0)
        return NULL;
    int fd = cdr_safe_tmp_create_at(out->dirfd, out->leaf, mode, out->tmp, sizeof(out->tmp));
    if (fd >= 0) {
        out->fp = fdopen(fd, "wb");
        if (out->fp)
            return out->fp;
        // When fdopen fails, the temporary file is closed and removed, so nothing stays behind.
        close(fd);
        unlinkat(out->dirfd, out->tmp, 0);
    }
    int e = errno;
    close(out->dirfd);
    out->dirfd = -1;
    errno = e;
    return NULL;
}

int cdr_safe_out_commit(cdr_safe_out_t *out)
{
    if (!out || !out->fp || out->dirfd < 0) {
        errno = EINVAL;
        return -1;
    }
    // fsync runs before the rename so the new bytes are on the card before the name points at
    // them.
    bool ok = fflush(out->fp) == 0 && ferror(out->fp) == 0 && fsync(fileno(out->fp)) == 0;
    int e = errno;
    // fclose always runs. Its error counts only when everything before it succeeded, so errno
    // keeps the first failure.
    if (fclose(out->fp) != 0 && ok) {
        ok = false;
        e = errno;
    }
    out->fp = NULL;
    // Both names are in the same folder, so the rename swaps the target whole; a link at leaf is
    // replaced, not followed.
    if (ok && renameat(out->dirfd, out->tmp, out->dirfd, out->leaf) != 0) {
        ok = false;
        e = errno;
    }
    if (!ok)
        unlinkat(out->dirfd, out->tmp, 0);
    close(out->dirfd);
    out->dirfd = -1;
    errno = e;
    return ok ? 0 : -1;
}

void cdr_safe_out_discard(cdr_safe_out_t *out)
{
    if (!out)
        return;
    // After a failed cdr_safe_out_open, fp is NULL and dirfd is -1, so this call does nothing.
    if (out->fp)
        fclose(out->fp);
    out->fp = NULL;
    if (out->dirfd >= 0) {
        unlinkat(out->dirfd, out->tmp, 0);
        close(out->dirfd);
    }
    out->dirfd = -1;
}

int cdr_safe_write_file(const char *path, const void *data, size_t len, mode_t mode)
{
    cdr_safe_out_t out;
    FILE *fp = cdr_safe_out_open(&out, path, mode);
    if (!fp)
        return -1;
    // A len of 0 commits an empty file.
    if (len > 0 && fwrite(data, 1, len, fp) != len) {
        cdr_safe_out_discard(&out);
        return -1;
    }
    return cdr_safe_out_commit(&out);
}

int cdr_safe_copy_file(const char *from, const char *to)
{
    FILE *in = cdr_safe_fopen_read(from);
    if (!in)
        return -1;
    cdr_safe_out_t out;
    FILE *fp = cdr_safe_out_open(&out, to, 0644);
    if (!fp) {
        fclose(in);
        return -1;
    }
    char buf[16384];
    size_t n;
    bool ok = true;
    // Copies in 16 KiB blocks and stops at the first short write; a read error is checked after
    // the loop.
    while (ok && (n = fread(buf, 1, sizeof(buf), in)) > 0)
        ok = fwrite(buf, 1, n, fp) == n;
    ok = ok && !ferror(in);
    fclose(in);
    if (!ok) {
        cdr_safe_out_discard(&out);
        return -1;
    }
    return cdr_safe_out_commit(&out);
}

int cdr_safe_unlink(const char *path)
{
    char leaf[256];
    Fd dir(cdr_safe_parent_open(path, leaf, sizeof(leaf)));
    if (dir.fd < 0)
        return -1;
    // A flag of 0 makes unlinkat fail on a folder, so folders are never removed here.
    return unlinkat(dir.fd, leaf, 0);
}

int cdr_safe_rename(const char *from, const char *to)
{
    char from_leaf[256], to_leaf[256];
    Fd from_dir(cdr_safe_parent_open(from, from_leaf, sizeof(from_leaf)));
    if (from_dir.fd < 0)
        return -1;
    // If the second open fails, from_dir's destructor closes the first folder.
    Fd to_dir(cdr_safe_parent_open(to, to_leaf, sizeof(to_leaf)));
    if (to_dir.fd < 0)
        return -1;
    return renameat(from_dir.fd, from_leaf, to_dir.fd, to_leaf);
}

/* Removes everything inside the open folder dirfd (taken over and
 * closed), depth levels deep at most; the number of entries removed. */
static int clear_at(int dirfd, const char *suffix, int depth)
{
    // fdopendir takes over dirfd, and closedir closes it at the end; only when fdopendir fails is
    // dirfd closed here.
    DIR *d = fdopendir(dirfd);
    if (!d) {
        close(dirfd);
        return -1;
    }
    size_t slen = strlen(suffix);
    int removed = 0;
    struct dirent *de;
    while ((de = readdir(d)) != NULL) {
        const char *name = de->d_name;
        size_t len = strlen(name);
        // A suffix of "" matches every name. A suffix of ".tmp" removes "a.tmp" but not
        // "a.tmp.old".
        if (!name_ok(name) || len < slen || strcmp(name + len - slen, suffix) != 0)
            continue;
        struct stat st;
        // lstat-style checks mean a link is unlinked rather than entered.
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // At depth 0, folders are skipped and left in place.
            if (depth <= 0)
                continue;
            int sub = openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // A subfolder is emptied of everything, whatever the suffix; clear_at closes sub.
            if (sub < 0 || clear_at(sub, "", depth - 1) < 0)
                continue;
            // rmdir fails when something deeper than the limit remains, so that folder stays and
            // is not counted.
            if (unlinkat(dirfd, name, AT_REMOVEDIR) == 0)
                removed++;
        } else if (unlinkat(dirfd, name, 0) == 0) {
            removed++;
        }
    }
    closedir(d);
    return removed;
}

int cdr_safe_clear_dir(const char *path, const char *suffix)
{
    int fd = cdr_safe_dir_open(path);
    if (fd < 0)
        return -1;
    // A NULL suffix is taken as "", which clears everything.
    return clear_at(fd, suffix ? suffix : "", CDR_SAFE_TREE_DEPTH);
}

int cdr_safe_remove_tree(const char *path)
{
    char leaf[256];
    Fd dir(cdr_safe_parent_open(path, leaf, sizeof(leaf)));
    if (dir.fd < 0)
        return -1;
    struct stat st;
    if (fstatat(dir.fd, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISDIR(st.st_mode))
        return unlinkat(dir.fd, leaf, 0);
    int sub = openat(dir.fd, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0 || clear_at(sub, "", CDR_SAFE_TREE_DEPTH) < 0)
        return -1;
    // The folder goes only after it has been emptied; anything left inside makes this fail.
    return unlinkat(dir.fd, leaf, AT_REMOVEDIR);
}
