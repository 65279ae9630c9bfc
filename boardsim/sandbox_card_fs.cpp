/* The card's file system: a FUSE file system served by one process of the
 * board (comm "card") whose files are the board directory's card directory
 * itself. Every write is made to the host file before the writer's call
 * returns, so the host sees the card as it is written and a killed board
 * loses nothing that reached it. The server adds what a card has and a host
 * directory lacks: a size (statfs reports it; writes that would pass it fail
 * with ENOSPC, short where part fits, and so do new files, folders and
 * links); it makes no hard links and no device or fifo nodes, and no file
 * or folder writable by group or others. Symbolic links are kept as links,
 * never followed by the server. The board's flash parts, /home and
 * /mnt/cfg, and its run directory, /run/board, are served the same way from
 * the board directory's home, cfg and run (comm "home", "cfg", "run"), each
 * with its size; their files are made by the board's root, whose they are
 * on the host. The run directory also takes the UART relay's socket.
 *
 * Space is counted as the host's disk spends it: every entry (file, folder,
 * link) takes CARD_ENTRY bytes for its name and inode, and what it holds in
 * 4 KiB units: a regular file's size, a link's target, a folder's own
 * block. One thread serves every request, so the count needs no lock.
 * What the host changes in the tree meanwhile is counted too: the tree is
 * counted afresh when the board asks for the free space, and before a
 * change is refused for room.
 * Paths are resolved relative to the server's working directory, the
 * served directory; the kernel hands over paths component by component,
 * never through a link of the tree. */
#define FUSE_USE_VERSION 31

#include "boardsim/sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <ftw.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <linux/capability.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#define CARD_UNIT ((uint64_t)4096)
/* An entry's name and inode on the host: a directory entry of up to 255
 * bytes and an inode. */
#define CARD_ENTRY ((uint64_t)512)

static uint64_t g_capacity;   /* bytes */
static uint64_t g_used;       /* bytes */
static uid_t g_owner_uid;     /* what the card's files show (host ids) */
static gid_t g_owner_gid;
static bool g_sockets;        /* sockets may be made (CARD_FS_SOCKETS) */

/* Only permission bits, never write for group or others; set-id and
 * sticky bits are dropped. */
static mode_t perm(mode_t mode)
{
    return mode & 0755;
}

static void show_owner(struct stat *st)
{
    st->st_uid = g_owner_uid;
    st->st_gid = g_owner_gid;
}

static uint64_t units(off_t size)
{
    return size <= 0 ? 0 : ((uint64_t)size + CARD_UNIT - 1) / CARD_UNIT * CARD_UNIT;
}

/* What an entry counts for: its name and inode and what it holds; 0 for a
 * file with no name left (its space is free once unlinked). */
static uint64_t counted(const struct stat &st)
{
    if (S_ISREG(st.st_mode))
        return st.st_nlink > 0 ? CARD_ENTRY + units(st.st_size) : 0;
    if (S_ISDIR(st.st_mode))
        return CARD_ENTRY + CARD_UNIT;   /* what it grows by is its entries' */
    if (S_ISLNK(st.st_mode))
        return CARD_ENTRY + units(st.st_size);
    return CARD_ENTRY;
}

static int add_up(const char *, const struct stat *st, int type, struct FTW *ftw)
{
    if (ftw->level > 0 && type != FTW_NS)
        g_used += counted(*st);
    return 0;
}

/* Counts the whole tree afresh: 0, or -1 (the count kept as it was). */
static int count_tree(const char *top)
{
    uint64_t before = g_used;
    g_used = 0;
    if (nftw(top, add_up, 32, FTW_PHYS) != 0) {
        g_used = before;
        return -1;
    }
    return 0;
}

static int64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* The host changes the tree too (a user copies recordings off and deletes
 * them while the board runs): the count is taken afresh from the tree when
 * the board asks for the free space and before a change is refused for
 * room, at most once a second, as a walk of a full card takes a while. */
#define CARD_RECOUNT_MS 1000
static int64_t g_counted_at;

static void recount_tree(void)
{
    int64_t now = now_ms();
    if (now - g_counted_at < CARD_RECOUNT_MS)
        return;
    g_counted_at = now;
    count_tree(".");
}

/* What an entry would count for after a change, others staying: whether it
 * fits. */
static bool fits_now(uint64_t before, uint64_t after)
{
    return after <= before || g_used - std::min(g_used, before) + after <= g_capacity;
}

/* The same, counting the tree afresh before a no. */
static bool fits(uint64_t before, uint64_t after)
{
    if (fits_now(before, after))
        return true;
    recount_tree();
    return fits_now(before, after);
}

/* Room for a new entry of cost bytes: 0, or -ENOSPC. */
static int take(uint64_t cost)
{
    if (!fits(0, cost))
        return -ENOSPC;
    g_used += cost;
    return 0;
}

static void recount(uint64_t before, uint64_t after)
{
    g_used = g_used - std::min(g_used, before) + after;
}

/* "/VIDEO/x" -> "VIDEO/x"; "/" -> "." */
static std::string rel(const char *path)
{
    while (*path == '/')
        path++;
    return *path ? std::string(path) : std::string(".");
}

static int err(int r)
{
    return r < 0 ? -errno : r;
}

static int fs_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    int r = fi ? err(fstat((int)fi->fh, st)) : err(fstatat(AT_FDCWD, rel(path).c_str(), st, AT_SYMLINK_NOFOLLOW));
    if (r == 0)
        show_owner(st);
    return r;
}

static int fs_readlink(const char *path, char *buf, size_t size)
{
    ssize_t n = readlink(rel(path).c_str(), buf, size - 1);
    if (n < 0)
        return -errno;
    buf[n] = 0;
    return 0;
}

static int fs_refuse(void)
{
    return -EPERM;   /* no hard links or special files: the board makes none */
}

/* Makes a new entry of cost bytes with make (0 or -1 with errno); the
 * count is taken back when it fails. */
template <typename F> static int make_entry(uint64_t cost, F make)
{
    int r = take(cost);
    if (r != 0)
        return r;
    if (make() != 0) {
        r = -errno;
        recount(cost, 0);
    }
    return r;
}

static int fs_mknod(const char *path, mode_t mode, dev_t)
{
    if (!S_ISREG(mode) && !(g_sockets && S_ISSOCK(mode)))
        return fs_refuse();
    return make_entry(CARD_ENTRY, [&] { return mknodat(AT_FDCWD, rel(path).c_str(), (mode & S_IFMT) | perm(mode), 0); });
}

static int fs_mkdir(const char *path, mode_t mode)
{
    return make_entry(CARD_ENTRY + CARD_UNIT, [&] { return mkdir(rel(path).c_str(), perm(mode)); });
}

/* What removing the entry at p gives back: a file's space only with its
 * last name. */
static uint64_t freed(const std::string &p)
{
    struct stat st;
    if (fstatat(AT_FDCWD, p.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return 0;
    return S_ISDIR(st.st_mode) || st.st_nlink == 1 ? counted(st) : 0;
}

/* Removes the entry at path with rm (unlink or rmdir), giving back its
 * space. */
static int remove_entry(const char *path, int (*rm)(const char *))
{
    std::string p = rel(path);
    uint64_t before = freed(p);
    if (rm(p.c_str()) != 0)
        return -errno;
    recount(before, 0);
    return 0;
}

static int fs_unlink(const char *path)
{
    return remove_entry(path, unlink);
}

static int fs_rmdir(const char *path)
{
    return remove_entry(path, rmdir);
}

static int fs_symlink(const char *target, const char *path)
{
    return make_entry(CARD_ENTRY + units((off_t)strlen(target)),
                      [&] { return symlink(target, rel(path).c_str()); });
}

static int fs_link(const char *, const char *)
{
    return fs_refuse();
}

static int fs_rename(const char *from, const char *to, unsigned int flags)
{
    std::string f = rel(from), t = rel(to);
    struct stat src, dst;
    uint64_t replaced = 0;
    if (!(flags & RENAME_EXCHANGE) && fstatat(AT_FDCWD, t.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0 &&
        !(fstatat(AT_FDCWD, f.c_str(), &src, AT_SYMLINK_NOFOLLOW) == 0 && src.st_ino == dst.st_ino))
        replaced = freed(t);
    if (renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), flags) != 0)
        return -errno;
    recount(replaced, 0);
    return 0;
}

static int fs_chmod(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    if (fi)
        return err(fchmod((int)fi->fh, perm(mode)));
    /* fchmodat would follow a link: the file is opened without following
     * (the card has no fifos or devices to block on). */
    int fd = open(rel(path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    int r = err(fchmod(fd, perm(mode)));
    close(fd);
    return r;
}

static int fs_chown(const char *path, uid_t uid, gid_t gid, struct fuse_file_info *fi)
{
    struct stat st_unused;
    (void)uid;
    (void)gid;
    return fs_getattr(path, &st_unused, fi) == 0 ? 0 : -ENOENT;
}

/* Sets a regular file's size, within the card's room. */
static int resize(int fd, off_t size)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -errno;
    uint64_t before = counted(st);
    if (st.st_nlink > 0 && !fits(before, CARD_ENTRY + units(size)))
        return -ENOSPC;
    if (ftruncate(fd, size) != 0)
        return -errno;
    if (fstat(fd, &st) == 0)
        recount(before, counted(st));
    return 0;
}

static int fs_truncate(const char *path, off_t size, struct fuse_file_info *fi)
{
    if (fi)
        return resize((int)fi->fh, size);
    int fd = open(rel(path).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    int r = resize(fd, size);
    close(fd);
    return r;
}

static int fs_utimens(const char *path, const struct timespec tv[2], struct fuse_file_info *fi)
{
    if (fi)
        return err(futimens((int)fi->fh, tv));
    return err(utimensat(AT_FDCWD, rel(path).c_str(), tv, AT_SYMLINK_NOFOLLOW));
}

static int fs_open(const char *path, struct fuse_file_info *fi)
{
    std::string p = rel(path);
    struct stat st;
    uint64_t before = 0;
    if ((fi->flags & O_TRUNC) && fstatat(AT_FDCWD, p.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        before = counted(st);
    int fd = open(p.c_str(), (fi->flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    if ((fi->flags & O_TRUNC) && fstat(fd, &st) == 0)
        recount(before, counted(st));
    return 0;
}

static int fs_create(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    std::string p = rel(path);
    struct stat st;
    bool is_new = fstatat(AT_FDCWD, p.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
    uint64_t before = is_new ? CARD_ENTRY : counted(st);
    if (is_new && take(CARD_ENTRY) != 0)
        return -ENOSPC;
    int fd = open(p.c_str(), fi->flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, perm(mode));
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = fd < 0 ? errno : EPERM;
        if (fd >= 0)
            close(fd);
        if (is_new)
            recount(CARD_ENTRY, 0);
        return -e;
    }
    recount(before, counted(st));
    fi->fh = (uint64_t)fd;
    return 0;
}

static int fs_read(const char *, char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    return err((int)pread((int)fi->fh, buf, size, off));
}

static int fs_write(const char *, const char *buf, size_t size, off_t off, struct fuse_file_info *fi)
{
    int fd = (int)fi->fh;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -errno;
    if (fi->flags & O_APPEND)
        off = st.st_size;
    uint64_t before = counted(st);
    uint64_t end = (uint64_t)off + size;
    if (st.st_nlink > 0 && end > (uint64_t)st.st_size) {
        /* The furthest end the card's room allows this file; what lies
         * past it is not written (a short write, or ENOSPC). */
        auto room_now = [&] { return g_capacity - std::min(g_capacity, g_used - std::min(g_used, before) + CARD_ENTRY); };
        uint64_t room = room_now();
        if (units((off_t)end) > room) {
            recount_tree();
            room = room_now();
        }
        uint64_t limit = std::max<uint64_t>(room / CARD_UNIT * CARD_UNIT, (uint64_t)st.st_size);
        if (units((off_t)end) > room) {
            if ((uint64_t)off >= limit)
                return -ENOSPC;
            size = (size_t)(std::min(end, limit) - (uint64_t)off);
        }
    }
    ssize_t n = pwrite(fd, buf, size, off);
    if (n < 0)
        return -errno;
    if (fstat(fd, &st) == 0)
        recount(before, counted(st));
    return (int)n;
}

static int fs_statfs(const char *, struct statvfs *sv)
{
    recount_tree();
    memset(sv, 0, sizeof(*sv));
    sv->f_bsize = sv->f_frsize = CARD_UNIT;
    sv->f_blocks = g_capacity / CARD_UNIT;
    sv->f_bfree = sv->f_bavail = (g_capacity - std::min(g_capacity, g_used)) / CARD_UNIT;
    sv->f_files = 1u << 20;
    sv->f_ffree = sv->f_favail = 1u << 20;
    sv->f_namemax = 255;
    return 0;
}

static int fs_flush(const char *, struct fuse_file_info *)
{
    return 0;   /* every write is already in the host file */
}

static int fs_release(const char *, struct fuse_file_info *fi)
{
    close((int)fi->fh);
    return 0;
}

static int fs_fsync(const char *, int datasync, struct fuse_file_info *fi)
{
    return err(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int fs_readdir(const char *path, void *buf, fuse_fill_dir_t fill, off_t, struct fuse_file_info *,
                      enum fuse_readdir_flags)
{
    DIR *d = opendir(rel(path).c_str());
    if (!d)
        return -errno;
    while (struct dirent *e = readdir(d)) {
        struct stat st;
        memset(&st, 0, sizeof(st));
        st.st_ino = e->d_ino;
        st.st_mode = (mode_t)DTTOIF(e->d_type);
        if (fill(buf, e->d_name, &st, 0, (enum fuse_fill_dir_flags)0) != 0)
            break;
    }
    closedir(d);
    return 0;
}

static int fs_access(const char *path, int mask)
{
    return err(faccessat(AT_FDCWD, rel(path).c_str(), mask, AT_SYMLINK_NOFOLLOW));
}

static int fs_fallocate(const char *, int mode, off_t off, off_t len, struct fuse_file_info *fi)
{
    if (mode != 0)
        return -EOPNOTSUPP;
    struct stat st;
    if (fstat((int)fi->fh, &st) != 0)
        return -errno;
    if (off + len <= st.st_size)
        return 0;
    return resize((int)fi->fh, off + len);
}

static void *fs_init(struct fuse_conn_info *conn, struct fuse_config *cfg)
{
    /* Writes go through to the host file before they return. */
    conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
    cfg->use_ino = 1;
    cfg->nullpath_ok = 0;
    return nullptr;
}

static const struct fuse_operations g_card_ops = [] {
    struct fuse_operations o;
    memset(&o, 0, sizeof(o));
    o.getattr = fs_getattr;
    o.readlink = fs_readlink;
    o.mknod = fs_mknod;
    o.mkdir = fs_mkdir;
    o.unlink = fs_unlink;
    o.rmdir = fs_rmdir;
    o.symlink = fs_symlink;
    o.rename = fs_rename;
    o.link = fs_link;
    o.chmod = fs_chmod;
    o.chown = fs_chown;
    o.truncate = fs_truncate;
    o.open = fs_open;
    o.read = fs_read;
    o.write = fs_write;
    o.statfs = fs_statfs;
    o.flush = fs_flush;
    o.release = fs_release;
    o.fsync = fs_fsync;
    o.readdir = fs_readdir;
    o.init = fs_init;
    o.access = fs_access;
    o.create = fs_create;
    o.utimens = fs_utimens;
    o.fallocate = fs_fallocate;
    return o;
}();

/* Locks the server into the served directory, its working directory, with
 * CAP_DAC_OVERRIDE and CAP_FOWNER only (no chroot again, no mounts, no
 * open by handle, no tracing); as_owner: the files it makes are the
 * board root's (only its file system ids change: board programs still
 * cannot trace it). 0 or -1. */
static int confine(bool as_owner)
{
    if (chroot(".") != 0 || chdir("/") != 0)
        return -1;
    if (as_owner) {
        setfsgid(g_owner_gid);
        setfsuid(g_owner_uid);
        if ((gid_t)setfsgid((gid_t)-1) != g_owner_gid || (uid_t)setfsuid((uid_t)-1) != g_owner_uid) {
            errno = EPERM;
            return -1;
        }
    }
    __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2];
    memset(data, 0, sizeof(data));
    data[0].effective = data[0].permitted = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_FOWNER);
    if (syscall(SYS_capset, &hdr, data) != 0)
        return -1;
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
}

/* Serves the mounted connection fd until the board ends. */
[[noreturn]] static void serve(const char *name, int fuse_fd, bool as_owner)
{
    prctl(PR_SET_NAME, name);
    if (confine(as_owner) != 0) {
        fprintf(stderr, "boardsim: %s: cannot confine its server: %s\n", name, strerror(errno));
        _exit(1);
    }
    std::string prog = name;
    char *argv[] = {&prog[0], nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(1, argv);
    struct fuse *f = fuse_new(&args, &g_card_ops, sizeof(g_card_ops), nullptr);
    std::string mountpoint = "/dev/fd/" + std::to_string(fuse_fd);
    if (!f || fuse_mount(f, mountpoint.c_str()) != 0) {
        fprintf(stderr, "boardsim: the file system of %s cannot be served\n", name);
        _exit(1);
    }
    fuse_loop(f);
    _exit(0);
}

int sandbox_card_fs_start(const char *name, const std::string &tree, uint64_t bytes, const board_dirs &d,
                          int flags, const std::string &mountpoint, std::string *err_text)
{
    bool as_owner = flags & CARD_FS_AS_OWNER;
    g_sockets = flags & CARD_FS_SOCKETS;
    int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *err_text = std::string("/dev/fuse: ") + strerror(errno);
        return 1;
    }
    g_capacity = bytes / CARD_UNIT * CARD_UNIT;
    g_owner_uid = d.owner_uid;
    g_owner_gid = d.owner_gid;
    g_used = 0;
    g_counted_at = now_ms();
    if (count_tree(tree.c_str()) != 0) {
        *err_text = "cannot read " + tree + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    if (g_used > g_capacity) {
        *err_text = "the contents of " + tree + " are larger than its " + std::to_string(g_capacity >> 20) + " MiB";
        close(fd);
        return -1;
    }
    std::string opts = "fd=" + std::to_string(fd) + ",rootmode=40755,user_id=" + std::to_string(geteuid()) +
                       ",group_id=" + std::to_string(getegid()) + ",allow_other";
    if (mount(name, mountpoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
        *err_text = "mount fuse on " + mountpoint + ": " + strerror(errno);
        close(fd);
        return 1;
    }
    /* Opened here: the board's root may replace the host's before the
     * server runs. */
    int tree_fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    pid_t pid = tree_fd < 0 ? -1 : fork();
    if (pid < 0) {
        *err_text = "cannot start serving " + tree + ": " + strerror(errno);
        umount2(mountpoint.c_str(), MNT_DETACH);
        if (tree_fd >= 0)
            close(tree_fd);
        close(fd);
        return -1;
    }
    if (pid == 0) {
        if (fchdir(tree_fd) != 0)
            _exit(1);
        close(tree_fd);
        serve(name, fd, as_owner);
    }
    /* Only the server holds the connection: should it die, the tree's
     * users get errors instead of waiting for ever. */
    close(tree_fd);
    close(fd);
    return 0;
}
