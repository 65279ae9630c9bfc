/* The board's own user namespace. Every program of the board (the command,
 * what `boardsim exec` runs, the stand-in tools) is root in it and has no
 * powers over the host: a program cannot remount a read-only bind of the
 * host writable, unmount what covers the kernel's knobs, mount a cgroup,
 * proc, devtmpfs or any other file system that shows the host, or make
 * device nodes.
 *
 * Its ids map onto an unprivileged range of host ids, as rootless
 * containers do with subordinate ids: board id N is host id BASE + N, for
 * 65536 ids, BASE taken from the launcher's line in /etc/subuid and
 * /etc/subgid (root's, when it runs as root) or else BOARD_HOST_ID_BASE,
 * the last block of the range systemd keeps for containers. Board root
 * then owns nothing on the host and reads only what any user may; the
 * files it writes in the board directory belong to BASE, so a set-user-id
 * file it could leave there gives nobody anything. A launcher without root
 * has one id of its own only: its board's root is that user.
 *
 * The namespace owns the board's network (its programs configure their own
 * interfaces and take ports such as 554) and the mount namespace the
 * programs live in. That mount namespace is made by a process already in
 * the board's user namespace, as a copy of the finished board root: the
 * kernel then locks every mount of the copy, with its read-only, nosuid and
 * nodev flags, against the board's programs. The programs make no mounts
 * of their own (their call filter refuses it): the card's bind at /mnt/mmc
 * is made for them by the init.
 *
 * The board's init and the file servers (card, /home, /mnt/cfg,
 * /run/board) stay outside, in the launcher's user namespace: they hold the
 * board directory open on the host, and a process of a less privileged
 * user namespace cannot trace them, read their memory or reach their files
 * and directories through /proc. */
#include "boardsim/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <pwd.h>
#include <functional>

/* Runs step in a child process (no exec) that then waits until the caller
 * has done what it needs with it (done); its errno when the step failed,
 * 0 otherwise. */
static int with_helper(const std::function<int(void)> &step, const std::function<int(pid_t)> &done,
                       std::string *err, const std::string &what)
{
    int up[2], down[2];
    if (pipe2(up, O_CLOEXEC) != 0) {
        *err = what + ": pipe: " + strerror(errno);
        return -1;
    }
    if (pipe2(down, O_CLOEXEC) != 0) {
        *err = what + ": pipe: " + strerror(errno);
        close(up[0]);
        close(up[1]);
        return -1;
    }
    pid_t pid = fork();
    if (pid < 0) {
        *err = what + ": fork: " + strerror(errno);
        for (int fd : {up[0], up[1], down[0], down[1]})
            close(fd);
        return -1;
    }
    if (pid == 0) {
        close(up[0]);
        close(down[1]);
        int e = step() == 0 ? 0 : errno;
        if (write(up[1], &e, sizeof(e)) != (ssize_t)sizeof(e))
            _exit(1);
        char c;
        while (read(down[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(up[1]);
    close(down[0]);
    int e = -1;
    ssize_t n;
    while ((n = read(up[0], &e, sizeof(e))) < 0 && errno == EINTR) {
    }
    int rc = 0;
    if (n != (ssize_t)sizeof(e)) {
        *err = what + ": the helper process died";
        rc = -1;
    } else if (e != 0) {
        *err = what + ": " + strerror(e);
        rc = -1;
    } else if (done(pid) != 0) {
        rc = -1;
    }
    close(up[0]);
    close(down[1]);   /* the helper ends */
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return rc;
}

/* The default start of the board's host ids (no /etc/subuid line). */
#define BOARD_HOST_ID_BASE 1878982656u
#define BOARD_ID_COUNT     65536u

/* The ids of the caller's own user namespace: (first, count) pairs. */
static std::vector<std::pair<unsigned long, unsigned long>> own_ids(const char *map_file)
{
    std::ifstream in(map_file);
    std::vector<std::pair<unsigned long, unsigned long>> ids;
    unsigned long first, lower, count;
    while (in >> first >> lower >> count)
        ids.emplace_back(first, count);
    return ids;
}

/* The launcher's subordinate range in /etc/subuid or /etc/subgid: its
 * start and length (at most BOARD_ID_COUNT), or false. */
static bool subordinate(const char *file, unsigned long *start, unsigned long *count)
{
    struct passwd *pw = getpwuid(geteuid());
    std::string name = pw ? pw->pw_name : "", id = std::to_string(geteuid());
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string who, a, b;
        if (!std::getline(f, who, ':') || !std::getline(f, a, ':') || !std::getline(f, b))
            continue;
        if (who != name && who != id)
            continue;
        char *e1 = nullptr, *e2 = nullptr;
        unsigned long s = strtoul(a.c_str(), &e1, 10), c = strtoul(b.c_str(), &e2, 10);
        if (*e1 || *e2 || c == 0 || s == 0)
            continue;
        *start = s;
        *count = c < BOARD_ID_COUNT ? c : BOARD_ID_COUNT;
        return true;
    }
    return false;
}

/* One map line: the board's ids onto the range, when the launcher's own
 * namespace has it whole; else its own ids onto themselves (one id for a
 * launcher without root). root: the host id of the board's root. */
static std::string board_map(const char *own_map, const char *sub_file, unsigned long *root)
{
    unsigned long start = BOARD_HOST_ID_BASE, count = BOARD_ID_COUNT;
    subordinate(sub_file, &start, &count);
    auto ids = own_ids(own_map);
    for (const auto &r : ids) {
        if (r.first <= start && start + count <= r.first + r.second) {
            *root = start;
            return "0 " + std::to_string(start) + " " + std::to_string(count) + "\n";
        }
    }
    std::string map;
    for (const auto &r : ids)
        map += std::to_string(r.first) + " " + std::to_string(r.first) + " " + std::to_string(r.second) + "\n";
    *root = 0;
    return map;
}

void sandbox_board_idmap(board_idmap *m)
{
    unsigned long uid, gid;
    m->uid_map = board_map("/proc/self/uid_map", "/etc/subuid", &uid);
    m->gid_map = board_map("/proc/self/gid_map", "/etc/subgid", &gid);
    m->root_uid = (uid_t)uid;
    m->root_gid = (gid_t)gid;
}

static int write_map(pid_t pid, const char *name, const std::string &map, std::string *err)
{
    std::string path = "/proc/" + std::to_string(pid) + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    bool ok = fd >= 0 && !map.empty() && write(fd, map.data(), map.size()) == (ssize_t)map.size();
    if (!ok)
        *err = "cannot map the ids of the board's user namespace (" + path + "): " + strerror(errno);
    if (fd >= 0)
        close(fd);
    return ok ? 0 : -1;
}

static int open_ns(pid_t pid, const char *name, int *fd, std::string *err)
{
    std::string path = "/proc/" + std::to_string(pid) + "/ns/" + name;
    *fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (*fd < 0) {
        *err = "cannot open " + path + ": " + strerror(errno);
        return -1;
    }
    return 0;
}

int sandbox_userns_create(board_userns *u, const board_idmap &m, std::string *err)
{
    u->user_fd = u->net_fd = -1;
    auto step = [] { return unshare(CLONE_NEWUSER | CLONE_NEWNET); };
    auto done = [&](pid_t pid) {
        if (write_map(pid, "uid_map", m.uid_map, err) != 0 || write_map(pid, "gid_map", m.gid_map, err) != 0 ||
            open_ns(pid, "user", &u->user_fd, err) != 0 || open_ns(pid, "net", &u->net_fd, err) != 0)
            return -1;
        return 0;
    };
    if (with_helper(step, done, err, "cannot create the board's user namespace") == 0)
        return 0;
    sandbox_userns_close(u);
    return -1;
}

void sandbox_userns_close(board_userns *u)
{
    if (u->user_fd >= 0)
        close(u->user_fd);
    if (u->net_fd >= 0)
        close(u->net_fd);
    u->user_fd = u->net_fd = -1;
}

int sandbox_userns_lock_mounts(const board_userns &u, std::string *err)
{
    int user_fd = u.user_fd;
    auto step = [user_fd] {
        if (setns(user_fd, CLONE_NEWUSER) != 0)
            return -1;
        return unshare(CLONE_NEWNS);
    };
    auto done = [err](pid_t pid) {
        int fd;
        if (open_ns(pid, "mnt", &fd, err) != 0)
            return -1;
        int rc = setns(fd, CLONE_NEWNS);
        if (rc != 0)
            *err = std::string("cannot join the board's programs' mount namespace: ") + strerror(errno);
        close(fd);
        return rc;
    };
    return with_helper(step, done, err, "cannot lock the board's mounts");
}
