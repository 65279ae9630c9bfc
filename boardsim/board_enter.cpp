/* Entering a board: capability dropping, the board's user namespace and
 * environment of board processes, and joining the namespaces of a running
 * board from the host. */
#include "boardsim/board_enter.h"
#include "boardsim/board_files.h"
#include "boardsim/board_paths.h"
#include "boardsim/board_state.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/nsfs.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>


extern char **environ;

int board_drop_caps(std::string *err, bool ids)
{
    std::vector<int> caps = {CAP_SYS_TIME, CAP_SYS_BOOT, CAP_SYS_MODULE, CAP_SYS_RAWIO, CAP_MKNOD};
    if (ids) {
        caps.push_back(CAP_SETUID);
        caps.push_back(CAP_SETGID);
    }
    for (int cap : caps) {
        if (prctl(PR_CAPBSET_READ, cap, 0, 0, 0) == 1 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
            if (err)
                *err = std::string("cannot drop capability from the bounding set: ") + strerror(errno);
            return -1;
        }
    }
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);

    __user_cap_header_struct hdr = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2];
    memset(data, 0, sizeof(data));
    if (syscall(SYS_capget, &hdr, data) != 0) {
        if (err)
            *err = std::string("capget: ") + strerror(errno);
        return -1;
    }
    for (int cap : caps) {
        uint32_t bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    if (syscall(SYS_capset, &hdr, data) != 0) {
        if (err)
            *err = std::string("capset: ") + strerror(errno);
        return -1;
    }
    return 0;
}

void board_close_others(void)
{
    if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
        return;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return;
    std::vector<int> fds;
    while (struct dirent *e = readdir(d)) {
        int fd = atoi(e->d_name);
        if (fd > 2 && fd != dirfd(d))
            fds.push_back(fd);
    }
    closedir(d);
    for (int fd : fds)
        close(fd);
}

static bool same_file(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_ino == sb.st_ino && sa.st_dev == sb.st_dev;
}

/* Takes the board root's ids (host ids of the board's range) and no
 * supplementary groups: what the caller then writes is the board's, and it
 * reads only what the board may. A namespace that denies setgroups (a
 * launcher without root) has no other groups to drop. */
static int become_board_root(std::string *err)
{
    if (setgroups(0, nullptr) != 0 && errno != EPERM) {
        if (err)
            *err = std::string("cannot drop the host's groups: ") + strerror(errno);
        return -1;
    }
    if (setresgid(0, 0, 0) != 0 || setresuid(0, 0, 0) != 0) {
        if (err)
            *err = std::string("cannot take the ids of the board's root: ") + strerror(errno);
        return -1;
    }
    return 0;
}

/* Joins the user namespace that owns the mount namespace mnt_fd, unless
 * the caller is in it already (self_user_fd: the caller's own). */
static int join_board_userns(int mnt_fd, int self_user_fd, std::string *err)
{
    int owner = ioctl(mnt_fd, NS_GET_USERNS);
    if (owner < 0) {
        if (err)
            *err = std::string("cannot find the board's user namespace: ") + strerror(errno);
        return -1;
    }
    int rc = 0;
    if (!same_file(owner, self_user_fd) && setns(owner, CLONE_NEWUSER) != 0) {
        if (err)
            *err = std::string("cannot join the board's user namespace: ") + strerror(errno);
        rc = -1;
    }
    close(owner);
    return rc == 0 ? become_board_root(err) : rc;
}

int board_enter_userns(std::string *err)
{
    /* Until it runs a program the caller holds the host's ids and
     * descriptors: the board's programs may not trace it (execve makes a
     * program dumpable again, as one of the board's). */
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    int mnt_fd = open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC);
    int user_fd = open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC);
    int rc = -1;
    if (mnt_fd < 0 || user_fd < 0) {
        if (err)
            *err = std::string("cannot read the board's namespaces: ") + strerror(errno);
    } else {
        rc = join_board_userns(mnt_fd, user_fd, err);
    }
    if (mnt_fd >= 0)
        close(mnt_fd);
    if (user_fd >= 0)
        close(user_fd);
    return rc;
}

std::vector<std::string> board_child_env(void)
{
    static const char *const replaced[] = {"PATH=", "TZ=",   "HOME=",  "TMPDIR=",
                                           "BOARD_RUN_DIR_OVERRIDE=", "PWD=", "OLDPWD="};
    std::vector<std::string> env;
    for (char **e = environ; e && *e; e++) {
        bool skip = false;
        for (const char *r : replaced)
            if (strncmp(*e, r, strlen(r)) == 0)
                skip = true;
        if (!skip)
            env.emplace_back(*e);
    }
    env.emplace_back("PATH=" BOARD_PATH);
    env.emplace_back("TZ=UTC");
    env.emplace_back("HOME=/root");
    return env;
}

int board_find_init(const std::string &board_dir, pid_t *pid, std::string *err)
{
    std::string run = board_dir + "/run";
    /* The directory is the operator's (a link to it is followed); the file
     * in it is the launcher's. */
    int dir_fd = open(board_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    int fd = dir_fd < 0 ? -1 : board_open_at(dir_fd, BOARD_INIT_PID, O_RDONLY, 0, BOARD_OPEN_EXISTING);
    if (dir_fd >= 0)
        close(dir_fd);
    char text[32] = "";
    ssize_t n = fd >= 0 ? read(fd, text, sizeof(text) - 1) : -1;
    if (fd >= 0)
        close(fd);
    text[n > 0 ? n : 0] = 0;
    long p = strtol(text, nullptr, 10);
    if (p <= 1) {
        if (err)
            *err = "no running board in " + board_dir + " (no " + board_dir + "/" BOARD_INIT_PID ")";
        return -1;
    }
    /* The init's root shows the UART's socket, which is run's own (bound
     * there by the init): that tells a live init of this board from a
     * reused pid. */
    struct stat want, got;
    std::string probe = "/proc/" + std::to_string(p) + "/root" BOARD_RUN_DIR "/" BOARD_UART_SOCK;
    if (lstat((run + "/" BOARD_UART_SOCK).c_str(), &want) != 0 || !S_ISSOCK(want.st_mode) ||
        lstat(probe.c_str(), &got) != 0 || want.st_dev != got.st_dev || want.st_ino != got.st_ino) {
        if (err)
            *err = "the board of " + board_dir + " is not running (stale " BOARD_INIT_PID ")";
        return -1;
    }
    *pid = (pid_t)p;
    return 0;
}

static bool same_ns(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_ino == sb.st_ino &&
           sa.st_dev == sb.st_dev;
}

/* Present when the program carries LeakSanitizer (checked builds). */
extern "C" __attribute__((weak)) void __lsan_do_leak_check(void);

/* LeakSanitizer's exit check reads /proc/<own pid>/task and clones a tracer
 * to stop the threads. A host process that joins a board's mount namespace
 * sees the board's /proc, where its pid does not exist; after joining the
 * PID namespace the tracer is born inside the board, where the board's end
 * kills it while the check waits for it, and the board's init in turn waits
 * for that unreaped tracer: both hang. The check runs here instead, before
 * the process moves, and with it the one at exit is off. */
static void leak_check_before_join(int ns_mask)
{
    if ((ns_mask & (BOARD_NS_MNT | BOARD_NS_PID)) && __lsan_do_leak_check)
        __lsan_do_leak_check();
}

int board_join(pid_t pid, int ns_mask, std::string *err)
{
    static const struct {
        int mask;
        const char *name;
        int type;
    } order[] = {
        {BOARD_NS_IPC, "ipc", CLONE_NEWIPC}, {BOARD_NS_UTS, "uts", CLONE_NEWUTS},
        {BOARD_NS_NET, "net", CLONE_NEWNET}, {BOARD_NS_PID, "pid", CLONE_NEWPID},
        {BOARD_NS_MNT, "mnt", CLONE_NEWNS},
    };
    std::string base = "/proc/" + std::to_string(pid) + "/ns/";

    /* A board started without root lives in a user namespace of its own;
     * its namespaces can only be joined from inside it. */
    if (!same_ns(base + "user", "/proc/self/ns/user")) {
        int fd = open((base + "user").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || setns(fd, CLONE_NEWUSER) != 0) {
            if (err)
                *err = std::string("cannot join the board's user namespace: ") + strerror(errno);
            if (fd >= 0)
                close(fd);
            return -1;
        }
        close(fd);
    }
    /* Opened while the host's /proc is still the caller's. The board's
     * user namespace is found from its mount namespace, joined last: the
     * others belong to the init's user namespace and cannot be joined from
     * the board's. */
    int fds[5], mnt_fd = -1, self_user_fd = -1;
    int rc = 0;
    for (size_t i = 0; i < 5; i++) {
        fds[i] = -1;
        if (rc != 0 || !(ns_mask & order[i].mask))
            continue;
        fds[i] = open((base + order[i].name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fds[i] < 0) {
            if (err)
                *err = std::string("cannot open the board's ") + order[i].name + " namespace: " + strerror(errno);
            rc = -1;
        }
    }
    if (rc == 0 && (ns_mask & BOARD_NS_USER)) {
        mnt_fd = open((base + "mnt").c_str(), O_RDONLY | O_CLOEXEC);
        self_user_fd = open("/proc/self/ns/user", O_RDONLY | O_CLOEXEC);
        if (mnt_fd < 0 || self_user_fd < 0) {
            if (err)
                *err = std::string("cannot open the board's user namespace: ") + strerror(errno);
            rc = -1;
        }
    }
    if (rc == 0)
        leak_check_before_join(ns_mask);
    for (size_t i = 0; i < 5; i++) {
        if (fds[i] < 0)
            continue;
        if (rc == 0 && setns(fds[i], order[i].type) != 0) {
            if (err)
                *err = std::string("cannot join the board's ") + order[i].name + " namespace: " + strerror(errno);
            rc = -1;
        }
        close(fds[i]);
    }
    if (rc == 0 && (ns_mask & BOARD_NS_MNT) && chdir("/") != 0)
        rc = -1;
    if (rc == 0 && (ns_mask & BOARD_NS_USER)) {
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);   /* as in board_enter_userns */
        rc = join_board_userns(mnt_fd, self_user_fd, err);
    }
    if (mnt_fd >= 0)
        close(mnt_fd);
    if (self_user_fd >= 0)
        close(self_user_fd);
    return rc;
}

int board_wait_status(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}
