/* The board's root file system, built by the board's init in its own mount
 * namespace and then made its root:
 *
 *   /usr, /etc     the host's, read-only, with the board's generated files
 *                  (build/board/usr, build/board/etc) laid over them
 *   /bin, /sbin, /lib*   as on the host (merged-usr links stay links)
 *   /home          the board directory's home (seeded at its creation),
 *                  served with a size of BOARD_HOME_BYTES
 *   /mnt/cfg       the board directory's cfg, of BOARD_CFG_BYTES
 *   /mnt/mmc       empty: the init binds the card here when the stand-in
 *                  mount asks (board_card_mount.h)
 *   /app           tmpfs with copies of the built programs and /app/wifi
 *   /dev           tmpfs with a few of the host's harmless nodes, a devpts
 *                  of its own, ttyAMA2 (added by the UART relay) and the
 *                  card nodes while a card is inserted
 *   /proc, /sys    the board's own; /sys and the kernel knobs of /proc
 *                  read-only
 *   /tmp, /run, /var, /root   tmpfs (/tmp of BOARD_TMP_SIZE); /run/board is the board directory's run,
 *                  served with a size of BOARD_RUN_BYTES (its state file
 *                  a bounded copy, sandbox_state.cpp; its UART socket the
 *                  host's, sandbox_uart.cpp); /run/.card/store the card's
 *                  storage (mounted by sandbox_card; /run/.card is the
 *                  init's alone)
 *   the checkout and the build directory, read-only at their own paths,
 *                  without the board directories kept in them
 *
 * Every tmpfs is bounded, and it and what is put in it belong to the
 * board's root. Nothing of the host is writable from inside except the
 * board directory. */
#include "boardsim/board_files.h"
#include "boardsim/board_paths.h"
#include "boardsim/board_state.h"
#include "boardsim/sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

static int fail(std::string *err, const std::string &what)
{
    *err = what + ": " + strerror(errno);
    return -1;
}

static int do_mount(const std::string &src, const std::string &dst, const char *type, unsigned long flags,
                    const std::string &data, std::string *err)
{
    if (mount(src.empty() ? nullptr : src.c_str(), dst.c_str(), type, flags,
              data.empty() ? nullptr : data.c_str()) != 0)
        return fail(err, "mount " + (src.empty() ? std::string(type ? type : "") : src) + " on " + dst);
    return 0;
}

/* A read-only bind; the remount keeps the source's own lock-down flags,
 * which a mount in a user namespace may not drop. */
static int bind_ro(const std::string &src, const std::string &dst, std::string *err)
{
    if (do_mount(src, dst, nullptr, MS_BIND, "", err) != 0)
        return -1;
    struct statvfs sv;
    unsigned long keep = 0;
    if (statvfs(src.c_str(), &sv) == 0) {
        if (sv.f_flag & ST_NOSUID) keep |= MS_NOSUID;
        if (sv.f_flag & ST_NODEV) keep |= MS_NODEV;
        if (sv.f_flag & ST_NOEXEC) keep |= MS_NOEXEC;
        if (sv.f_flag & ST_NOATIME) keep |= MS_NOATIME;
        if (sv.f_flag & ST_NODIRATIME) keep |= MS_NODIRATIME;
        if (sv.f_flag & ST_RELATIME) keep |= MS_RELATIME;
    }
    return do_mount("", dst, nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY | keep, "", err);
}

static int make_dir(const std::string &path, mode_t mode, std::string *err)
{
    if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
        return fail(err, "mkdir " + path);
    chmod(path.c_str(), mode);
    return 0;
}

static int make_dirs(const std::string &path, std::string *err)
{
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        *err = "mkdir " + path + ": " + ec.message();
        return -1;
    }
    return 0;
}

static int make_file(const std::string &path, std::string *err)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return fail(err, "create " + path);
    close(fd);
    return 0;
}

static int make_link(const std::string &target, const std::string &path, std::string *err)
{
    if (symlink(target.c_str(), path.c_str()) != 0 && errno != EEXIST)
        return fail(err, "symlink " + path);
    return 0;
}

static bool is_dir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* The host's tree with the board's files on top, read-only. */
static int layered(const std::string &host, const std::string &board, const std::string &dst, std::string *err,
                   const std::string &top = "")
{
    std::string lower;
    for (const std::string &layer : {top, board}) {
        if (layer.empty() || !is_dir(layer))
            continue;
        if (layer.find_first_of(":,\\") != std::string::npos) {
            *err = "the path " + layer + " holds ':', ',' or '\\', which an overlay cannot take";
            return -1;
        }
        lower += layer + ":";
    }
    if (lower.empty())
        return bind_ro(host, dst, err);
    return do_mount("overlay", dst, "overlay", MS_RDONLY | MS_NOSUID | MS_NODEV, "lowerdir=" + lower + host, err);
}

static int copy_file(const std::string &src, const std::string &dst, std::string *err)
{
    std::error_code ec;
    fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
    if (!ec)
        fs::permissions(dst, fs::status(src).permissions(), ec);
    if (ec) {
        *err = "copy " + src + " to " + dst + ": " + ec.message();
        return -1;
    }
    return 0;
}

static int build_host_links(const std::string &R, std::string *err)
{
    static const char *const names[] = {"bin", "sbin", "lib", "lib32", "lib64", "libx32"};
    for (const char *n : names) {
        std::string host = std::string("/") + n;
        struct stat st;
        if (lstat(host.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            ssize_t len = readlink(host.c_str(), target, sizeof(target) - 1);
            if (len < 0)
                return fail(err, "readlink " + host);
            target[len] = 0;
            if (make_link(target, R + host, err) != 0)
                return -1;
        } else if (S_ISDIR(st.st_mode)) {
            if (make_dir(R + host, 0755, err) != 0 || bind_ro(host, R + host, err) != 0)
                return -1;
        }
    }
    return 0;
}

static int build_app(const std::string &R, const board_sources &s, std::string *err)
{
    if (do_mount("tmpfs", R + "/app", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=256m", err) != 0 ||
        make_dir(R + "/app/wifi", 0755, err) != 0)
        return -1;
    static const char *const programs[] = {"tavrec", "tavclock", "tavguard"};
    for (const char *p : programs) {
        std::string src = s.build_dir + "/bin/" + p;
        if (access(src.c_str(), X_OK) == 0 && copy_file(src, R + "/app/" + p, err) != 0)
            return -1;
    }
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(s.files_dir + "/app/wifi", ec))
        if (e.is_regular_file() && copy_file(e.path(), R + "/app/wifi/" + e.path().filename().string(), err) != 0)
            return -1;
    return 0;
}

static int build_dev(const std::string &R, std::string *err)
{
    std::string dev = R + "/dev";
    if (do_mount("tmpfs", dev, "tmpfs", MS_NOSUID | MS_NOEXEC, "mode=0755,size=1m", err) != 0)
        return -1;
    static const char *const nodes[] = {"null", "zero", "full", "random", "urandom", "tty"};
    for (const char *n : nodes) {
        std::string host = std::string("/dev/") + n;
        if (access(host.c_str(), F_OK) != 0)
            continue;
        if (make_file(dev + "/" + n, err) != 0 || do_mount(host, dev + "/" + n, nullptr, MS_BIND, "", err) != 0)
            return -1;
    }
    if (make_dir(dev + "/pts", 0755, err) != 0)
        return -1;
    if (mount("devpts", (dev + "/pts").c_str(), "devpts", MS_NOSUID | MS_NOEXEC,
              "newinstance,ptmxmode=0666,mode=0620,gid=5") != 0 &&
        do_mount("devpts", dev + "/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620",
                 err) != 0)
        return -1;
    if (make_link("pts/ptmx", dev + "/ptmx", err) != 0 || make_dir(dev + "/shm", 01777, err) != 0 ||
        do_mount("tmpfs", dev + "/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=64m", err) != 0 ||
        make_link("/proc/self/fd", dev + "/fd", err) != 0 || make_link("/proc/self/fd/0", dev + "/stdin", err) != 0 ||
        make_link("/proc/self/fd/1", dev + "/stdout", err) != 0 ||
        make_link("/proc/self/fd/2", dev + "/stderr", err) != 0)
        return -1;
    return 0;
}

static int build_proc_sys(const std::string &R, std::string *err)
{
    if (do_mount("proc", R + "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, "", err) != 0)
        return -1;
    /* The kernel's knobs stay out of reach (sysrq-trigger would reach the
     * host machine itself). */
    static const char *const knobs[] = {"sys", "sysrq-trigger", "irq", "bus", "fs"};
    for (const char *k : knobs) {
        std::string p = R + "/proc/" + k;
        if (access(p.c_str(), F_OK) == 0 && bind_ro(p, p, err) != 0)
            return -1;
    }
    return do_mount("sysfs", R + "/sys", "sysfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, "", err);
}

/* A flash partition of the board: the board directory's tree, served with
 * the partition's size by the card's file system, so that what is written
 * is on the host at once. Where FUSE cannot be used, the tree is bound as
 * it is, without a size. */
static int flash_part(const char *name, const std::string &tree, uint64_t bytes, const board_dirs &d,
                      const std::string &at, std::string *err, int flags = CARD_FS_AS_OWNER)
{
    std::string why;
    int r = sandbox_card_fs_start(name, tree, bytes, d, flags, at, &why);
    if (r <= 0) {
        if (r < 0)
            *err = why;
        return r;
    }
    fprintf(stderr, "boardsim: %s cannot be served with its size (%s): it is used without a bound\n",
            tree.c_str(), why.c_str());
    return do_mount(tree, at, nullptr, MS_BIND, "", err);
}

/* /run/board: the board directory's run, served like a flash part with
 * BOARD_RUN_BYTES, and the state file in it a copy of its own, shared by
 * mapping (sandbox_state.cpp). */
static int build_run(const std::string &R, const board_dirs &d, std::string *err)
{
    if (do_mount("tmpfs", R + "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64m", err) != 0 ||
        make_dir(R + "/run/board", 0755, err) != 0 || make_dir(R + "/run/lock", 0755, err) != 0 ||
        flash_part("run", d.run, BOARD_RUN_BYTES, d, R + BOARD_RUN_DIR, err, CARD_FS_AS_OWNER | CARD_FS_SOCKETS) != 0 ||
        sandbox_state_start(R, d, err) != 0)
        return -1;
    /* The card's storage is mounted here by sandbox_card_start. */
    return make_dir(R + BOARD_CARD_HOLD, 0700, err) != 0 ? -1 : make_dir(R + BOARD_CARD_STORE, 0755, err);
}

static int build_var(const std::string &R, std::string *err)
{
    if (do_mount("tmpfs", R + "/var", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64m", err) != 0 ||
        make_dir(R + "/var/tmp", 01777, err) != 0 || make_dir(R + "/var/log", 0755, err) != 0 ||
        make_dir(R + "/var/lib", 0755, err) != 0 || make_link("../run", R + "/var/run", err) != 0 ||
        make_link("../run/lock", R + "/var/lock", err) != 0)
        return -1;
    return 0;
}

/* A board directory: its launcher's lock, or the state a board left. */
static bool is_board_dir(const std::string &path)
{
    struct stat st;
    return (lstat((path + "/.owner").c_str(), &st) == 0 && S_ISREG(st.st_mode)) ||
           (lstat((path + "/run/" BOARD_STATE_NAME).c_str(), &st) == 0 && S_ISREG(st.st_mode));
}

/* How deep below the project's top folder board directories are looked for
 * (git's folder and links are passed by). */
#define PROJECT_DEPTH_MAX 24

/* Lays an empty read-only folder over every board directory below host
 * (bound at dst), so that no board reads another's card or home. */
static int hide_boards(const std::string &host, const std::string &dst, int depth, std::string *err)
{
    DIR *d = opendir(host.c_str());
    if (!d)
        return 0;
    int rc = 0;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == ".." || name == ".git")
            continue;
        std::string path = host + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        if (is_board_dir(path))
            rc = do_mount("tmpfs", dst + "/" + name, "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC,
                          "mode=0755,size=4k", err);
        else if (depth < PROJECT_DEPTH_MAX)
            rc = hide_boards(path, dst + "/" + name, depth + 1, err);
        if (rc != 0)
            break;
    }
    closedir(d);
    return rc;
}

/* The project (the checkout, or a build directory outside it), read-only
 * at its own path without the board directories kept in it: each entry of
 * its top folder is bound on a read-only folder of the board's, all but the
 * board directories, so that one made there later (scripts/run's board2/)
 * is not seen either; those further down are covered when the board
 * starts. */
static int bind_project(const std::string &host, const std::string &dst, std::string *err)
{
    struct stat top;
    if (stat(host.c_str(), &top) != 0)
        return fail(err, "stat " + host);
    char mode[32];
    snprintf(mode, sizeof(mode), "mode=%04o,size=1m", (unsigned)(top.st_mode & 0755));
    if (do_mount("tmpfs", dst, "tmpfs", MS_NOSUID | MS_NODEV, mode, err) != 0)
        return -1;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(host, ec)) {
        std::string name = e.path().filename().string();
        std::string from = host + "/" + name, to = dst + "/" + name;
        struct stat st;
        if (lstat(from.c_str(), &st) != 0)
            continue;
        if (S_ISLNK(st.st_mode)) {
            std::error_code lec;
            fs::path target = fs::read_symlink(from, lec);
            if (!lec && make_link(target.string(), to, err) != 0)
                return -1;
        } else if (S_ISDIR(st.st_mode) && !is_board_dir(from)) {
            if (make_dir(to, 0755, err) != 0 || bind_ro(from, to, err) != 0 || hide_boards(from, to, 1, err) != 0)
                return -1;
        } else if (S_ISREG(st.st_mode)) {
            if (make_file(to, err) != 0 || bind_ro(from, to, err) != 0)
                return -1;
        }
    }
    if (ec) {
        *err = "cannot read " + host + ": " + ec.message();
        return -1;
    }
    return do_mount("", dst, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY | MS_NOSUID | MS_NODEV, "", err);
}

/* The board's own file systems and what boardsim put in them belong to the
 * board's root, as a board's root file system belongs to its root. */
static int own_tmpfs(const board_dirs &d, std::string *err)
{
    static const char *const mounts[] = {"", "/app", "/dev", "/dev/shm", "/tmp", "/run", "/var", "/root"};
    for (const char *m : mounts) {
        std::string p = d.root + m;
        int fd = open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || board_own_tree(fd, d.owner_uid, d.owner_gid) != 0) {
            if (fd >= 0)
                close(fd);
            return fail(err, "hand " + p + " to the board's root");
        }
        close(fd);
    }
    return 0;
}

int sandbox_build_root(const board_options &o, const board_dirs &d, const board_sources &s, std::string *err)
{
    const std::string &R = d.root;
    if (do_mount("tmpfs", R, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=16m", err) != 0)
        return -1;
    static const char *const dirs[] = {"/usr", "/etc", "/home", "/mnt", "/mnt/cfg", "/mnt/mmc", "/app", "/dev",
                                       "/proc", "/sys", "/tmp", "/run", "/var", "/root", "/.oldroot"};
    for (const char *p : dirs)
        if (make_dir(R + p, strcmp(p, "/tmp") == 0 ? 01777 : strcmp(p, "/root") == 0 ? 0700 : 0755, err) != 0)
            return -1;

    if (build_host_links(R, err) != 0 || layered("/usr", s.files_dir + "/usr", R + "/usr", err, o.usr_layer) != 0 ||
        layered("/etc", s.files_dir + "/etc", R + "/etc", err) != 0 ||
        flash_part("home", d.home, BOARD_HOME_BYTES, d, R + "/home", err) != 0 ||
        flash_part("cfg", d.cfg, BOARD_CFG_BYTES, d, R + "/mnt/cfg", err) != 0 || build_app(R, s, err) != 0 ||
        build_dev(R, err) != 0 || build_proc_sys(R, err) != 0 ||
        do_mount("tmpfs", R + "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=" BOARD_TMP_SIZE, err) != 0 ||
        build_run(R, d, err) != 0 || build_var(R, err) != 0 ||
        do_mount("tmpfs", R + "/root", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0700,size=64m", err) != 0)
        return -1;

    /* Test programs run from the build directory, inside the board. */
    std::string src = fs::weakly_canonical(s.source_dir).string();
    std::string build = fs::weakly_canonical(s.build_dir).string();
    if (make_dirs(R + src, err) != 0 || bind_project(src, R + src, err) != 0)
        return -1;
    if (build.compare(0, src.size() + 1, src + "/") != 0 &&
        (make_dirs(R + build, err) != 0 || bind_project(build, R + build, err) != 0))
        return -1;
    return own_tmpfs(d, err);
}

int sandbox_enter_root(const board_dirs &d, std::string *err)
{
    if (chdir(d.root.c_str()) != 0)
        return fail(err, "chdir " + d.root);
    if (syscall(SYS_pivot_root, ".", ".oldroot") != 0)
        return fail(err, "pivot_root " + d.root);
    if (chdir("/") != 0)
        return fail(err, "chdir /");
    /* After this the host's file system is out of reach. */
    if (umount2("/.oldroot", MNT_DETACH) != 0)
        return fail(err, "umount the host's root");
    rmdir("/.oldroot");
    return 0;
}
