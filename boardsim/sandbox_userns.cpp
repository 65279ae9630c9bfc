/* The board's own user namespace. Every program of the board (the command,
 * what `boardsim exec` runs, the stand-in tools) is root in it and has no
 * powers over the host: a program cannot remount a read-only bind of the
 * host writable, unmount what covers the kernel's knobs, mount a cgroup,
 * proc, devtmpfs or any other file system that shows the host, or make
 * device nodes. The ids map one to one (root stays root), so the files the
 * board writes in its directory are owned as before.
 *
 * The namespace owns the board's network (its programs configure their own
 * interfaces and take ports such as 554) and the mount namespace the
 * programs live in. That mount namespace is made by a process already in
 * the board's user namespace, as a copy of the finished board root: the
 * kernel then locks every mount of the copy, with its read-only, nosuid and
 * nodev flags, against the board's programs. Mounts the programs make
 * themselves (the card's bind at /mnt/mmc) stay theirs to unmount.
 *
 * The board's init and the card's server stay outside, in the launcher's
 * user namespace: they hold the board directory open on the host, and a
 * process of a less privileged user namespace cannot trace them, read
 * their memory or reach their files and directories through /proc. */
#include "boardsim/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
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

/* The ids of the caller's own user namespace, each mapped to itself:
 * "0 0 4294967295" for the host's root, "0 0 1" in the user namespace of a
 * launcher started without root. */
static std::string identity_map(const char *own)
{
    std::ifstream in(own);
    std::string map;
    unsigned long first, lower, count;
    while (in >> first >> lower >> count)
        map += std::to_string(first) + " " + std::to_string(first) + " " + std::to_string(count) + "\n";
    return map;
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

int sandbox_userns_create(board_userns *u, std::string *err)
{
    u->user_fd = u->net_fd = -1;
    auto step = [] { return unshare(CLONE_NEWUSER | CLONE_NEWNET); };
    auto done = [&](pid_t pid) {
        if (write_map(pid, "uid_map", identity_map("/proc/self/uid_map"), err) != 0 ||
            write_map(pid, "gid_map", identity_map("/proc/self/gid_map"), err) != 0 ||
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
