/* Starting a board program: the last steps of the board's command (run by
 * the init) and of what `boardsim exec` runs. The process leaves the
 * operator's session (its terminal, if any, is boardsim's pty), becomes the
 * board's root in the board's user namespace, loses the dangerous
 * capabilities, gets the board's process limit and the system call filter
 * below, and runs the command with the board's environment.
 *
 * The filter, inherited by everything the program starts, refuses:
 * - TIOCSTI and TIOCLINUX on any terminal (typing into a terminal's input
 *   or taking over a console), compared on the low 32 bits the kernel
 *   reads, so a wider value cannot slip by;
 * - set-user-id and set-group-id bits in chmod, fchmod, fchmodat(2) and in
 *   the modes of files and directories made by open, creat, mkdir, mknod:
 *   the board leaves no such file in its directory;
 * - io_uring and openat2, whose arguments a filter cannot see (callers fall
 *   back to the plain calls), and clone3 for the same reason (the C library
 *   falls back to clone);
 * - every call that mounts, unmounts or moves a file system (mount,
 *   umount2, the fsopen/fsmount/move_mount/open_tree family, pivot_root)
 *   and mknod of character or block devices: the card's mount, which the
 *   recorder needs, is made for it by the init (sandbox_card_mount.cpp);
 * - a new user namespace (clone, unshare; clone3 as unknown).
 * With CAP_SETUID and CAP_SETGID gone as well, a board program keeps the
 * board root's ids: every process of the board counts against the one
 * process limit of that id.
 * Programs of other architectures (32-bit calls) are killed. */
#include "boardsim/board_enter.h"
#include "boardsim/sandbox.h"

#include <errno.h>
#include <sched.h>
#include <seccomp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

/* Processes and threads the board's programs may have together. */
#define BOARD_MAX_TASKS 1024

/* Calls newer than some libseccomp versions know, by name and by their
 * number, the same on every architecture of the generic table and on
 * x86-64. */
#define BOARD_NR_FCHMODAT2     452
#define BOARD_NR_OPEN_TREE_ATTR 467

static int resolve(const char *name, int fallback)
{
    int nr = seccomp_syscall_resolve_name(name);
    return nr == __NR_SCMP_ERROR ? fallback : nr;
}

/* Refuses the call nr (EPERM) when its argument arg, masked, is value;
 * nothing for a call this architecture lacks. 0 or -1. */
static int refuse_when(scmp_filter_ctx ctx, int nr, unsigned arg, scmp_datum_t mask, scmp_datum_t value)
{
    if (nr < 0)
        return 0;
    struct scmp_arg_cmp cmp = {arg, SCMP_CMP_MASKED_EQ, mask, value};
    return seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(EPERM), nr, 1, &cmp) == 0 ? 0 : -1;
}

static int add_setid_rules(scmp_filter_ctx ctx)
{
    struct {
        int nr;
        unsigned mode_arg;
    } calls[] = {
        {SCMP_SYS(chmod), 1},  {SCMP_SYS(fchmod), 1},  {SCMP_SYS(fchmodat), 2},
        {SCMP_SYS(open), 2},   {SCMP_SYS(openat), 3},  {SCMP_SYS(creat), 1},
        {SCMP_SYS(mkdir), 1},  {SCMP_SYS(mkdirat), 2}, {SCMP_SYS(mknod), 1},
        {SCMP_SYS(mknodat), 2}, {0, 2},
    };
    calls[sizeof(calls) / sizeof(calls[0]) - 1].nr = resolve("fchmodat2", BOARD_NR_FCHMODAT2);
    for (const auto &c : calls)
        for (scmp_datum_t bit : {(scmp_datum_t)S_ISUID, (scmp_datum_t)S_ISGID})
            if (refuse_when(ctx, c.nr, c.mode_arg, bit, bit) != 0)
                return -1;
    return 0;
}

/* No mounts, no device nodes. */
static int add_mount_rules(scmp_filter_ctx ctx)
{
    int calls[] = {SCMP_SYS(mount),    SCMP_SYS(umount),      SCMP_SYS(umount2),    SCMP_SYS(fsopen),
                   SCMP_SYS(fsconfig), SCMP_SYS(fsmount),     SCMP_SYS(fspick),     SCMP_SYS(move_mount),
                   SCMP_SYS(open_tree), SCMP_SYS(mount_setattr), SCMP_SYS(pivot_root),
                   resolve("open_tree_attr", BOARD_NR_OPEN_TREE_ATTR)};
    for (int nr : calls)
        if (nr >= 0 && seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), nr, 0) != 0)
            return -1;
    struct {
        int nr;
        unsigned mode_arg;
    } nodes[] = {{SCMP_SYS(mknod), 1}, {SCMP_SYS(mknodat), 2}};
    for (const auto &c : nodes)
        for (scmp_datum_t type : {(scmp_datum_t)S_IFCHR, (scmp_datum_t)S_IFBLK})
            if (refuse_when(ctx, c.nr, c.mode_arg, S_IFMT, type) != 0)
                return -1;
    return 0;
}

/* No user namespace of its own, in which it would hold the powers over
 * ids that the board's programs lack. clone3's flags lie in memory the
 * filter cannot read: it is refused as unknown, and the C library falls
 * back to clone. */
static int add_userns_rules(scmp_filter_ctx ctx)
{
    if (refuse_when(ctx, SCMP_SYS(unshare), 0, CLONE_NEWUSER, CLONE_NEWUSER) != 0 ||
        refuse_when(ctx, SCMP_SYS(clone), 0, CLONE_NEWUSER, CLONE_NEWUSER) != 0)
        return -1;
    return SCMP_SYS(clone3) < 0 ? 0 : seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
}

static int install_filter(std::string *err)
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_ALLOW);
    if (!ctx) {
        *err = "cannot make the board's system call filter";
        return -1;
    }
    int rc = 0;
    for (unsigned long req : {(unsigned long)TIOCSTI, (unsigned long)TIOCLINUX})
        rc = rc ? rc : seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(ioctl), 1,
                                        SCMP_A1(SCMP_CMP_MASKED_EQ, 0xFFFFFFFFul, req));
    for (int nr : {SCMP_SYS(io_uring_setup), SCMP_SYS(io_uring_enter), SCMP_SYS(io_uring_register),
                   SCMP_SYS(openat2)})
        if (rc == 0 && nr >= 0)
            rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(ENOSYS), nr, 0);
    if (rc == 0)
        rc = add_setid_rules(ctx);
    if (rc == 0)
        rc = add_mount_rules(ctx);
    if (rc == 0)
        rc = add_userns_rules(ctx);
    if (rc == 0)
        rc = seccomp_load(ctx);
    seccomp_release(ctx);
    if (rc != 0) {
        *err = std::string("cannot load the board's system call filter: ") + strerror(rc < 0 ? -rc : rc);
        return -1;
    }
    return 0;
}

static int limit_tasks(std::string *err)
{
    struct rlimit r = {BOARD_MAX_TASKS, BOARD_MAX_TASKS};
    struct rlimit cur;
    if (getrlimit(RLIMIT_NPROC, &cur) == 0 && cur.rlim_max != RLIM_INFINITY && cur.rlim_max < r.rlim_max)
        r.rlim_cur = r.rlim_max = cur.rlim_max;
    if (setrlimit(RLIMIT_NPROC, &r) != 0) {
        *err = std::string("cannot limit the board's processes: ") + strerror(errno);
        return -1;
    }
    return 0;
}

void sandbox_run_program(const std::vector<std::string> &cmd, const std::string &cwd, const board_console &console,
                         const std::vector<std::string> &extra_env)
{
    std::string err;
    sandbox_console_attach(console);
    if (board_enter_userns(&err) != 0 || board_drop_caps(&err, true) != 0 || limit_tasks(&err) != 0 ||
        install_filter(&err) != 0) {
        fprintf(stderr, "boardsim: %s\n", err.c_str());
        _exit(126);
    }
    if (cwd.empty() || chdir(cwd.c_str()) != 0) {
        if (chdir("/") != 0)
            _exit(126);
    }
    clearenv();
    static std::vector<std::string> env;
    env = board_child_env();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    for (auto &e : env)
        putenv(&e[0]);
    std::vector<char *> args;
    for (const auto &a : cmd)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    board_close_others();
    execvp(args[0], args.data());
    fprintf(stderr, "boardsim: cannot run %s: %s\n", args[0], strerror(errno));
    _exit(127);
}
