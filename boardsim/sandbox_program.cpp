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
 *   back to the plain calls).
 * Programs of other architectures (32-bit calls) are killed. */
#include "boardsim/board_enter.h"
#include "boardsim/sandbox.h"

#include <errno.h>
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

/* fchmodat2 (Linux 6.6), unknown to older libseccomp; the same number on
 * every architecture of the generic table and on x86-64. */
#define BOARD_NR_FCHMODAT2 452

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
    int fchmodat2 = seccomp_syscall_resolve_name("fchmodat2");
    calls[sizeof(calls) / sizeof(calls[0]) - 1].nr = fchmodat2 == __NR_SCMP_ERROR ? BOARD_NR_FCHMODAT2 : fchmodat2;
    for (const auto &c : calls) {
        if (c.nr < 0)
            continue;   /* not a call of this architecture */
        for (scmp_datum_t bit : {(scmp_datum_t)S_ISUID, (scmp_datum_t)S_ISGID}) {
            struct scmp_arg_cmp cmp = {c.mode_arg, SCMP_CMP_MASKED_EQ, bit, bit};
            if (seccomp_rule_add_array(ctx, SCMP_ACT_ERRNO(EPERM), c.nr, 1, &cmp) != 0)
                return -1;
        }
    }
    return 0;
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

void sandbox_run_program(const std::vector<std::string> &cmd, const std::string &cwd, const board_console &console)
{
    std::string err;
    sandbox_console_attach(console);
    if (board_enter_userns(&err) != 0 || board_drop_caps(&err) != 0 || limit_tasks(&err) != 0 ||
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
    for (auto &e : env)
        putenv(&e[0]);
    std::vector<char *> args;
    for (const auto &a : cmd)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    fprintf(stderr, "boardsim: cannot run %s: %s\n", args[0], strerror(errno));
    _exit(127);
}
