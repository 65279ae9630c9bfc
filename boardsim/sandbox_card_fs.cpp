/* The card's file system: a FUSE file system served by one process of the
 * board (comm "card") whose files are the board directory's card directory
 * itself. Every write is made to the host file before the writer's call
 * returns, so the host sees the card as it is written and a killed board
 * loses nothing that reached it. The server adds what a card has and a host
 * directory lacks: a size (statfs reports it; writes that would pass it fail
 * with ENOSPC, short where part fits, and so do new files, folders and
 * links); it makes no hard links and no device or fifo nodes, and no file
 * or folder writable by group or others. Symbolic links are kept as links,
 * never followed by the server. A folder is listed a request at a time
 * from where the last one ended; when the kernel asks for attributes with
 * the names, each entry carries its own, as a card's folder entries carry
 * their sizes, so reading a folder and then the sizes of its files costs a
 * request per page of entries, not one per file. The board's flash parts,
 * /home and /mnt/cfg, and its run directory, /run/board, are served the
 * same way from the board directory's home, cfg and run (comm "home",
 * "cfg", "run"), each with its size; their files are made by the board's
 * root, whose they are on the host. The run directory also takes the UART
 * relay's socket.
 *
 * Space is counted as the host's disk spends it: every inode (file,
 * folder, link) takes CARD_ENTRY bytes for its name and inode, and what it
 * holds in 4 KiB units: a regular file's size, a link's target, a folder's
 * own block. The server keeps what each inode counts for, so the board's
 * own changes are charged as they are made, exactly. What the host changes
 * in the tree meanwhile is found by a walk of the tree on a thread of its
 * own: asked for by a free-space query or a change refused for room, at
 * most one starting a second, and paced to a twenty-fifth of a core
 * whatever the tree holds; no request waits for it. Each inode the walk
 * sees is marked with the walk's generation; what a whole walk did not see
 * (and the board did not touch meanwhile) is gone and counts no more,
 * unless the board moved a folder during the walk, which could have
 * carried a subtree past it (then the next walk decides). One thread serves
 * every request.
 * Paths are resolved relative to the server's working directory, the
 * served directory; the kernel hands over paths component by component,
 * never through a link of the tree. */
#define FUSE_USE_VERSION 31

#include "boardsim/sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <fuse3/fuse_lowlevel.h>
#include <signal.h>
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
#include <condition_variable>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#define CARD_UNIT ((uint64_t)4096)
/* An entry's name and inode on the host: a directory entry of up to 255
 * bytes and an inode. */
#define CARD_ENTRY ((uint64_t)512)

static uint64_t g_capacity;   /* bytes */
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

/* What an inode counts for: its name and inode and what it holds; 0 for a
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

static int64_t now_ns(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* ---- The count ---- */

struct inode_key {
    dev_t dev;
    ino_t ino;
    bool operator==(const inode_key &o) const { return dev == o.dev && ino == o.ino; }
};
struct inode_hash {
    size_t operator()(const inode_key &k) const { return (size_t)(k.ino * 0x9e3779b97f4a7c15ull ^ k.dev); }
};
struct inode_count {
    uint64_t bytes;
    uint32_t gen;   /* the walk that saw it or during which the board touched it */
};

/* A walk starts at most this often, */
#define CARD_WALK_EVERY_NS 1000000000ll
/* takes at most one part in this many of a core, */
#define CARD_WALK_SHARE 25
/* and goes this deep (a deeper folder leaves the walk partial: nothing is
 * taken off the count after it). */
#define CARD_WALK_DEPTH 128

/* Everything below is shared by the request thread and the walk's thread
 * and guarded by g_count_lock. */
static std::mutex g_count_lock;
static std::condition_variable g_walk_wake;
static std::unordered_map<inode_key, inode_count, inode_hash> g_inodes;
static uint64_t g_used;                       /* bytes: the sum of what the live inodes count for */
static std::map<uint32_t, uint64_t> g_by_gen; /* the same, by generation */
static uint32_t g_gen = 1;                    /* the running walk's, or the last one's */
static uint32_t g_live_from = 1;              /* inodes of an older generation are gone */
static uint64_t g_board_changes;              /* changes the board made: a walk's look across one is taken again */
static bool g_walking, g_folder_moved, g_walk_wanted;
static int64_t g_walk_started_ns = -CARD_WALK_EVERY_NS;

static bool live(const inode_count &c)
{
    return c.gen >= g_live_from;
}

/* What the inode counts for now (lock held). */
static uint64_t known_locked(const inode_key &k)
{
    auto it = g_inodes.find(k);
    return it == g_inodes.end() || !live(it->second) ? 0 : it->second.bytes;
}

/* The inode counts for bytes from now on, seen in the current generation
 * (lock held); 0 forgets it. */
static void set_locked(const inode_key &k, uint64_t bytes)
{
    auto it = g_inodes.find(k);
    if (it != g_inodes.end() && live(it->second)) {
        g_used -= it->second.bytes;
        g_by_gen[it->second.gen] -= it->second.bytes;
    }
    if (bytes == 0) {
        if (it != g_inodes.end())
            g_inodes.erase(it);
        return;
    }
    if (it == g_inodes.end())
        it = g_inodes.emplace(k, inode_count{0, 0}).first;
    it->second = {bytes, g_gen};
    g_used += bytes;
    g_by_gen[g_gen] += bytes;
}

static inode_key key_of(const struct stat &st)
{
    return {st.st_dev, st.st_ino};
}

/* Asks for a walk (lock held); the walk's thread starts it when its time
 * comes. */
static void want_walk_locked(void)
{
    g_walk_wanted = true;
    g_walk_wake.notify_one();
}

/* The board's side: what an inode counts for now, and its new state after
 * a change the board made (an unlinked file's count is given back). */
static uint64_t known(const struct stat &st)
{
    std::lock_guard<std::mutex> l(g_count_lock);
    return known_locked(key_of(st));
}

static void note(const struct stat &st)
{
    std::lock_guard<std::mutex> l(g_count_lock);
    set_locked(key_of(st), counted(st));
    g_board_changes++;
}

/* The same for the entry at path p, after the change. */
static void note_at(const std::string &p)
{
    struct stat st;
    if (fstatat(AT_FDCWD, p.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        note(st);
}

/* Whether a change that makes an inode count for after instead of before
 * fits on the card; a no asks for a walk, as the host may have made room. */
static bool fits(uint64_t before, uint64_t after)
{
    std::lock_guard<std::mutex> l(g_count_lock);
    if (after <= before || g_used - std::min(g_used, before) + after <= g_capacity)
        return true;
    want_walk_locked();
    return false;
}

/* The room left for an inode that counts for before, its own count given
 * back; ask: a walk is asked for (the caller found it short). */
static uint64_t room_for(uint64_t before, bool ask)
{
    std::lock_guard<std::mutex> l(g_count_lock);
    if (ask)
        want_walk_locked();
    return g_capacity - std::min(g_capacity, g_used - std::min(g_used, before) + CARD_ENTRY);
}

/* The walk's side. */

/* Holds the walk's thread to its share of a core: after each few entries
 * it sleeps as long as it must. */
struct walk_pace {
    bool paced;
    int64_t wall0, cpu0;
    unsigned n = 0;
    void step(void)
    {
        if (!paced || ++n % 32 != 0)
            return;
        int64_t cpu = now_ns(CLOCK_THREAD_CPUTIME_ID) - cpu0;
        int64_t wall = now_ns(CLOCK_MONOTONIC) - wall0;
        int64_t owed = cpu * CARD_WALK_SHARE - wall;
        if (owed > 0) {
            struct timespec ts = {(time_t)(owed / 1000000000), (long)(owed % 1000000000)};
            while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
            }
        }
    }
};

/* Counts the entry name of the folder dir as the walk sees it: false when
 * it is not there (st holds it otherwise). The look is taken outside the
 * lock and again inside it when the board changed anything meanwhile, so a
 * count the board has just made is never replaced by an older look. */
static bool walk_entry(int dir, const char *name, struct stat *st)
{
    uint64_t seen;
    {
        std::lock_guard<std::mutex> l(g_count_lock);
        seen = g_board_changes;
    }
    if (fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    std::lock_guard<std::mutex> l(g_count_lock);
    if (g_board_changes != seen && fstatat(dir, name, st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    set_locked(key_of(*st), counted(*st));
    return true;
}

/* Walks the served tree, marking every inode with the current generation:
 * true when it saw the whole tree. */
static bool walk_tree(walk_pace &pace)
{
    std::vector<DIR *> open_dirs;
    int top = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = top < 0 ? nullptr : fdopendir(top);
    if (!d) {
        if (top >= 0)
            close(top);
        return false;
    }
    open_dirs.push_back(d);
    bool whole = true;
    while (!open_dirs.empty()) {
        DIR *cur = open_dirs.back();
        errno = 0;
        struct dirent *e = readdir(cur);
        if (!e) {
            if (errno != 0)
                whole = false;
            closedir(cur);
            open_dirs.pop_back();
            continue;
        }
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
            continue;
        pace.step();
        struct stat st;
        if (!walk_entry(dirfd(cur), e->d_name, &st)) {
            if (errno != ENOENT)   /* gone meanwhile: nothing to count */
                whole = false;
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            continue;
        if (open_dirs.size() >= CARD_WALK_DEPTH) {
            whole = false;
            continue;
        }
        int fd = openat(dirfd(cur), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR *sub = fd < 0 ? nullptr : fdopendir(fd);
        if (!sub) {
            if (fd >= 0)
                close(fd);
            else if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP)
                whole = false;
            continue;
        }
        open_dirs.push_back(sub);
    }
    return whole;
}

/* Takes out of the map the inodes a walk found gone, a slice of buckets at
 * a time, so the lock is never held long. */
static void drop_gone(walk_pace &pace)
{
    std::vector<inode_key> gone;
    for (size_t b = 0;;) {
        {
            std::lock_guard<std::mutex> l(g_count_lock);
            size_t buckets = g_inodes.bucket_count();
            if (b >= buckets)
                return;
            gone.clear();
            for (size_t end = std::min(b + 256, buckets); b < end; b++)
                for (auto it = g_inodes.begin(b); it != g_inodes.end(b); ++it)
                    if (!live(it->second))
                        gone.push_back(it->first);
            for (const inode_key &k : gone)
                g_inodes.erase(k);
        }
        pace.step();
    }
}

/* One walk of the tree; paced, or at full speed (the first count, before
 * the server answers anything). */
static void count_tree(bool paced)
{
    walk_pace pace{paced, now_ns(CLOCK_MONOTONIC), now_ns(CLOCK_THREAD_CPUTIME_ID)};
    {
        std::lock_guard<std::mutex> l(g_count_lock);
        g_gen++;
        g_walking = true;
        g_folder_moved = false;
    }
    bool whole = walk_tree(pace);
    uint64_t gone = 0;
    {
        std::lock_guard<std::mutex> l(g_count_lock);
        g_walking = false;
        if (!whole || g_folder_moved)
            return;
        for (auto it = g_by_gen.begin(); it != g_by_gen.end() && it->first < g_gen;) {
            gone += it->second;
            g_used -= it->second;
            it = g_by_gen.erase(it);
        }
        g_live_from = g_gen;
    }
    if (gone > 0)
        drop_gone(pace);
}

/* The walk's thread: a walk when one is asked for, at most one starting a
 * second. */
[[noreturn]] static void walk_loop(void)
{
    std::unique_lock<std::mutex> l(g_count_lock);
    for (;;) {
        g_walk_wake.wait(l, [] { return g_walk_wanted; });
        int64_t due = g_walk_started_ns + CARD_WALK_EVERY_NS;
        int64_t now = now_ns(CLOCK_MONOTONIC);
        if (now < due) {
            l.unlock();
            struct timespec ts = {(time_t)((due - now) / 1000000000), (long)((due - now) % 1000000000)};
            while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
            }
            l.lock();
        }
        g_walk_wanted = false;
        g_walk_started_ns = now_ns(CLOCK_MONOTONIC);
        l.unlock();
        count_tree(true);
        l.lock();
    }
}

/* The board moved a folder: a walk running now may miss what it holds. */
static void note_folder_moved(void)
{
    std::lock_guard<std::mutex> l(g_count_lock);
    if (g_walking)
        g_folder_moved = true;
}

static void forget(const struct stat &st)
{
    std::lock_guard<std::mutex> l(g_count_lock);
    set_locked(key_of(st), 0);
    g_board_changes++;
}

/* ---- The requests ---- */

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

/* Makes a new entry at p of cost bytes with make (0 or -1 with errno),
 * when it fits; the new entry is counted as it is. */
template <typename F> static int make_entry(const std::string &p, uint64_t cost, F make)
{
    if (!fits(0, cost))
        return -ENOSPC;
    if (make() != 0)
        return -errno;
    note_at(p);
    return 0;
}

static int fs_mknod(const char *path, mode_t mode, dev_t)
{
    if (!S_ISREG(mode) && !(g_sockets && S_ISSOCK(mode)))
        return fs_refuse();
    std::string p = rel(path);
    return make_entry(p, CARD_ENTRY, [&] { return mknodat(AT_FDCWD, p.c_str(), (mode & S_IFMT) | perm(mode), 0); });
}

static int fs_mkdir(const char *path, mode_t mode)
{
    std::string p = rel(path);
    return make_entry(p, CARD_ENTRY + CARD_UNIT, [&] { return mkdir(p.c_str(), perm(mode)); });
}

/* A name of the inode st is gone: with its last one (a folder has one),
 * the inode counts no more. */
static void name_gone(const struct stat &st)
{
    if (S_ISDIR(st.st_mode) || st.st_nlink <= 1)
        forget(st);
}

/* Removes the entry at path with rm (unlink or rmdir): its inode counts
 * no more once its last name is gone. */
static int remove_entry(const char *path, int (*rm)(const char *))
{
    std::string p = rel(path);
    struct stat st;
    bool had = fstatat(AT_FDCWD, p.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (rm(p.c_str()) != 0)
        return -errno;
    if (had)
        name_gone(st);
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
    std::string p = rel(path);
    return make_entry(p, CARD_ENTRY + units((off_t)strlen(target)), [&] { return symlink(target, p.c_str()); });
}

static int fs_link(const char *, const char *)
{
    return fs_refuse();
}

static int fs_rename(const char *from, const char *to, unsigned int flags)
{
    std::string f = rel(from), t = rel(to);
    struct stat src, dst;
    bool had_src = fstatat(AT_FDCWD, f.c_str(), &src, AT_SYMLINK_NOFOLLOW) == 0;
    bool replaces = !(flags & RENAME_EXCHANGE) && fstatat(AT_FDCWD, t.c_str(), &dst, AT_SYMLINK_NOFOLLOW) == 0 &&
                    !(had_src && src.st_ino == dst.st_ino && src.st_dev == dst.st_dev);
    if (renameat2(AT_FDCWD, f.c_str(), AT_FDCWD, t.c_str(), flags) != 0)
        return -errno;
    if (replaces)
        name_gone(dst);
    if ((had_src && S_ISDIR(src.st_mode)) || ((flags & RENAME_EXCHANGE) && fstatat(AT_FDCWD, f.c_str(), &dst,
                                                                                    AT_SYMLINK_NOFOLLOW) == 0 &&
                                              S_ISDIR(dst.st_mode)))
        note_folder_moved();
    /* Seen where they are now by a walk running meanwhile. */
    note_at(t);
    if (flags & RENAME_EXCHANGE)
        note_at(f);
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
    if (st.st_nlink > 0 && !fits(known(st), CARD_ENTRY + units(size)))
        return -ENOSPC;
    if (ftruncate(fd, size) != 0)
        return -errno;
    if (fstat(fd, &st) == 0)
        note(st);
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
    int fd = open(rel(path).c_str(), (fi->flags & ~O_CREAT) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    fi->fh = (uint64_t)fd;
    struct stat st;
    if ((fi->flags & O_TRUNC) && fstat(fd, &st) == 0)
        note(st);
    return 0;
}

static int fs_create(const char *path, mode_t mode, struct fuse_file_info *fi)
{
    std::string p = rel(path);
    struct stat st;
    bool is_new = fstatat(AT_FDCWD, p.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
    if (is_new && !fits(0, CARD_ENTRY))
        return -ENOSPC;
    int fd = open(p.c_str(), fi->flags | O_CREAT | O_NOFOLLOW | O_CLOEXEC, perm(mode));
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int e = fd < 0 ? errno : EPERM;
        if (fd >= 0)
            close(fd);
        return -e;
    }
    note(st);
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
    uint64_t end = (uint64_t)off + size;
    if (st.st_nlink > 0 && end > (uint64_t)st.st_size) {
        /* The furthest end the card's room allows this file; what lies
         * past it is not written (a short write, or ENOSPC). */
        uint64_t before = known(st);
        uint64_t room = room_for(before, false);
        if (units((off_t)end) > room)
            room = room_for(before, true);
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
        note(st);
    return (int)n;
}

static int fs_statfs(const char *, struct statvfs *sv)
{
    uint64_t used;
    {
        std::lock_guard<std::mutex> l(g_count_lock);
        used = g_used;
        want_walk_locked();
    }
    memset(sv, 0, sizeof(*sv));
    sv->f_bsize = sv->f_frsize = CARD_UNIT;
    sv->f_blocks = g_capacity / CARD_UNIT;
    sv->f_bfree = sv->f_bavail = (g_capacity - std::min(g_capacity, used)) / CARD_UNIT;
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

/* An open folder: its stream and where the next request starts. A listing
 * is served a request at a time from where the last one ended, with each
 * entry's offset in the folder. */
struct card_dir {
    DIR *d;
    off_t next;            /* the offset the stream stands at */
    struct dirent *held;   /* read but not taken by the last request */
};

static int fs_opendir(const char *path, struct fuse_file_info *fi)
{
    int fd = open(rel(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR *d = fd < 0 ? nullptr : fdopendir(fd);
    if (!d) {
        int e = errno;
        if (fd >= 0)
            close(fd);
        return -e;
    }
    card_dir *cd = new (std::nothrow) card_dir{d, 0, nullptr};
    if (!cd) {
        closedir(d);
        return -ENOMEM;
    }
    fi->fh = (uint64_t)(uintptr_t)cd;
    return 0;
}

static int fs_releasedir(const char *, struct fuse_file_info *fi)
{
    card_dir *cd = (card_dir *)(uintptr_t)fi->fh;
    closedir(cd->d);
    delete cd;
    return 0;
}

/* What a listing with attributes hands over per request at most: what the
 * kernel asks for from a program reading a folder through the C library
 * (32 KiB), or, the least it asks for, a page. The library counts a lookup
 * for an entry with attributes before it finds whether the entry fits, so
 * one that did not (a program reading with a smaller buffer) keeps a node
 * of the library's for good; after CARD_DIRPLUS_MISSES of them, a page is
 * handed over per request from then on, where every entry fits. */
#define CARD_DIRPLUS_BYTES ((size_t)32768)
#define CARD_DIRPLUS_PAGE ((size_t)4096)
#define CARD_DIRPLUS_MISSES 256
static unsigned g_dirplus_misses;   /* the request thread's */

/* Hands the folder's entries from off on to fill until it is full. When
 * the kernel asks for the entries' attributes with their names, each is
 * taken as a lookup takes it (never through a link) and handed along, as
 * a card's folder entries carry their sizes: reading a folder and then
 * the sizes of its files costs one request per page of entries, not one
 * per file. */
static int fs_readdir(const char *, void *buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info *fi,
                      enum fuse_readdir_flags flags)
{
    card_dir *cd = (card_dir *)(uintptr_t)fi->fh;
    if (off != cd->next) {
        seekdir(cd->d, off);
        cd->next = off;
        cd->held = nullptr;
    }
    const bool plus = flags & FUSE_READDIR_PLUS;
    const size_t most = g_dirplus_misses < CARD_DIRPLUS_MISSES ? CARD_DIRPLUS_BYTES : CARD_DIRPLUS_PAGE;
    size_t taken = 0;
    for (;;) {
        if (!cd->held) {
            errno = 0;
            cd->held = readdir(cd->d);
            if (!cd->held)
                return errno ? -errno : 0;
        }
        struct dirent *e = cd->held;
        if (plus) {
            /* The entry's room in the reply, with or without attributes. */
            size_t room = fuse_add_direntry_plus(nullptr, nullptr, 0, e->d_name, nullptr, 0);
            if (taken > 0 && taken + room > most)
                return 0;   /* this entry starts the next request */
            taken += room;
        }
        struct stat st;
        memset(&st, 0, sizeof(st));
        enum fuse_fill_dir_flags with = (enum fuse_fill_dir_flags)0;
        bool dots = strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0;
        if (plus && !dots && fstatat(dirfd(cd->d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            show_owner(&st);
            with = FUSE_FILL_DIR_PLUS;
        } else {
            memset(&st, 0, sizeof(st));
            st.st_ino = e->d_ino;
            st.st_mode = (mode_t)DTTOIF(e->d_type);
        }
        if (fill(buf, e->d_name, &st, e->d_off, with) != 0) {
            if (with == FUSE_FILL_DIR_PLUS)
                g_dirplus_misses++;
            return 0;   /* full: this entry starts the next request */
        }
        cd->next = e->d_off;
        cd->held = nullptr;
    }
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
    o.opendir = fs_opendir;
    o.readdir = fs_readdir;
    o.releasedir = fs_releasedir;
    o.init = fs_init;
    o.access = fs_access;
    o.create = fs_create;
    o.utimens = fs_utimens;
    o.fallocate = fs_fallocate;
    return o;
}();


/* Locks the server into the served directory, its working directory, with
 * CAP_DAC_OVERRIDE and CAP_FOWNER only (no chroot again, no mounts, no
 * open by handle, no tracing, no signal from a board program); as_owner:
 * the files it makes are the board root's (only its file system ids
 * change: board programs still cannot trace it). 0 or -1. */
static int confine(bool as_owner)
{
    if (chroot(".") != 0 || chdir("/") != 0)
        return -1;
    /* A server started by the init once the board runs would have the
     * board root's id as its saved one, as the init has. */
    uid_t uid = getuid();
    if (setresuid((uid_t)-1, (uid_t)-1, uid) != 0)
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

/* Closes every descriptor above 2 but a and b (a < b). */
static void close_all_but(int a, int b)
{
    if (a > 3)
        syscall(SYS_close_range, 3u, (unsigned)a - 1, 0u);
    if (b > a + 1)
        syscall(SYS_close_range, (unsigned)a + 1, (unsigned)b - 1, 0u);
    syscall(SYS_close_range, (unsigned)b + 1, ~0u, 0u);
}

/* Serves the mounted connection fuse_fd until the board ends, or the card
 * is pulled. The tree is counted first, at full speed; report_fd (or -1)
 * is told what it holds (8 bytes) before any request is answered. */
[[noreturn]] static void serve(const char *name, int fuse_fd, int report_fd, bool as_owner)
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    close_all_but(std::min(fuse_fd, report_fd < 0 ? fuse_fd : report_fd),
                  std::max(fuse_fd, report_fd));
    prctl(PR_SET_NAME, name);
    if (confine(as_owner) != 0) {
        fprintf(stderr, "boardsim: %s: cannot confine its server: %s\n", name, strerror(errno));
        _exit(1);
    }
    count_tree(false);
    if (report_fd >= 0) {
        uint64_t used = g_used;
        if (write(report_fd, &used, sizeof(used)) != (ssize_t)sizeof(used)) {
            /* the init stopped waiting; it goes on without the figure */
        }
        close(report_fd);
    }
    /* Started after confine: a thread takes its creator's capabilities and
     * file system ids. */
    std::thread(walk_loop).detach();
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

/* Mounts the file system of the connection fuse_fd on target and starts
 * its server over tree_fd; the caller keeps neither. used: waits for the
 * server's first count of the tree and gives it. The server's pidfd; -2
 * when the file system could not be mounted, -1 on any other failure
 * (message in err). */
static int mount_and_serve(const char *name, int fuse_fd, int tree_fd, int flags, const std::string &target,
                           uint64_t *used, std::string *err_text)
{
    g_sockets = flags & CARD_FS_SOCKETS;
    std::string opts = "fd=" + std::to_string(fuse_fd) + ",rootmode=40755,user_id=" + std::to_string(geteuid()) +
                       ",group_id=" + std::to_string(getegid()) + ",allow_other";
    if (mount(name, target.c_str(), "fuse", MS_NOSUID | MS_NODEV, opts.c_str()) != 0) {
        *err_text = "mount fuse on " + target + ": " + strerror(errno);
        close(fuse_fd);
        return -2;
    }
    int report[2] = {-1, -1};
    pid_t pid = used && pipe2(report, O_CLOEXEC) != 0 ? -1 : fork();
    if (pid == 0) {
        if (fchdir(tree_fd) != 0)
            _exit(1);
        if (report[0] >= 0)
            close(report[0]);
        serve(name, fuse_fd, report[1], flags & CARD_FS_AS_OWNER);
    }
    /* Only the server holds the connection: should it end, the tree's
     * users get errors instead of waiting for ever. */
    int e = errno;
    close(fuse_fd);
    if (report[1] >= 0)
        close(report[1]);
    int pidfd = pid < 0 ? -1 : (int)syscall(SYS_pidfd_open, pid, 0);
    if (pidfd >= 0 && used) {
        ssize_t n;
        while ((n = read(report[0], used, sizeof(*used))) < 0 && errno == EINTR) {
        }
        if (n != (ssize_t)sizeof(*used)) {
            e = EIO;
            syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            close(pidfd);
            pidfd = -1;
        }
    } else if (pid < 0) {
        e = errno;
    }
    if (report[0] >= 0)
        close(report[0]);
    if (pidfd < 0) {
        *err_text = "cannot start serving " + std::string(name) + ": " + strerror(e);
        if (pid > 0)
            kill(pid, SIGKILL);
        umount2(target.c_str(), MNT_DETACH);
        return -1;
    }
    return pidfd;
}

int sandbox_card_fs_start(const char *name, const std::string &tree, uint64_t bytes, const board_dirs &d,
                          int flags, const std::string &mountpoint, std::string *err_text, int *pidfd)
{
    int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *err_text = std::string("/dev/fuse: ") + strerror(errno);
        return 1;
    }
    g_capacity = bytes / CARD_UNIT * CARD_UNIT;
    g_owner_uid = d.owner_uid;
    g_owner_gid = d.owner_gid;
    /* Opened here: the board's root may replace the host's before the
     * server runs. */
    int tree_fd = open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tree_fd < 0) {
        *err_text = "cannot read " + tree + ": " + strerror(errno);
        close(fd);
        return -1;
    }
    uint64_t used = 0;
    int server = mount_and_serve(name, fd, tree_fd, flags, mountpoint, &used, err_text);
    close(tree_fd);
    if (server < 0)
        return server == -2 ? 1 : -1;
    if (used > g_capacity) {
        *err_text = "the contents of " + tree + " are larger than its " + std::to_string(g_capacity >> 20) + " MiB";
        syscall(SYS_pidfd_send_signal, server, SIGKILL, nullptr, 0);
        close(server);
        return -1;
    }
    if (pidfd)
        *pidfd = server;
    else
        close(server);
    return 0;
}

int sandbox_card_fs_renew(const char *name, int fuse_fd, int tree_fd, uint64_t bytes, uid_t owner_uid,
                          gid_t owner_gid, int flags, const std::string &mountpoint, std::string *err_text)
{
    g_capacity = bytes / CARD_UNIT * CARD_UNIT;
    g_owner_uid = owner_uid;
    g_owner_gid = owner_gid;
    return mount_and_serve(name, fuse_fd, tree_fd, flags, mountpoint, nullptr, err_text);
}
