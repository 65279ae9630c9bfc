/* One board per board directory, and nothing of a board left once its
 * launcher is gone.
 *
 * Two locks in the board directory. DIR/.owner is held by the launcher
 * alone (it holds the launcher's pid, for messages): the processes the
 * launcher forks without exec close it first, so it is free the moment the
 * launcher ends, however it ends. DIR/.lock is held by every process of the
 * board that shares the launcher's files without exec (the launcher, the
 * board's init, the card's server, the forward relay): it is free once the
 * last of them is gone, with the card's files written and the forwarded
 * host ports closed, and only then may a new board use the directory.
 *
 * A new launcher takes .owner first: taken by another, a live board owns the
 * directory and the run is refused at once, saying what to do. Then .lock:
 * still held, the board is dying (its launcher has gone, its processes are
 * ending) and the run waits a few seconds for it.
 *
 * Each process the launcher forks without exec calls
 * sandbox_bind_to_launcher(): it dies with the launcher (the parent-death
 * signal, SIGKILL; for the init that also ends every process of the board's
 * PID namespace), and should the launcher be gone already, it ends at once. */
#include "boardsim/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

/* How long a new board waits for a dying one to let its directory go:
 * its processes die with their launcher within moments, even on a busy
 * machine. */
#define LOCK_DYING_WAIT_S 10

static int g_owner_fd = -1;      /* DIR/.owner, the launcher's alone */
static int g_board_fd = -1;      /* DIR/.lock, the whole board's */
static int g_launcher_pidfd = -1;

static const char *const k_other_dir = "or choose another --board-dir (RUN_BOARD_DIR for scripts/run)";

static int open_lock_file(const std::string &path, std::string *err)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        *err = "cannot open " + path + ": " + strerror(errno);
    return fd;
}

/* The pid the owner wrote, 0 when unknown. */
static long owner_pid(int fd)
{
    char buf[32] = {0};
    ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
    return n > 0 ? strtol(buf, nullptr, 10) : 0;
}

static bool now_locked(int fd)
{
    return flock(fd, LOCK_EX | LOCK_NB) == 0;
}

int sandbox_lock_board_dir(const std::string &dir, std::string *err)
{
    std::string owner_path = dir + "/.owner", board_path = dir + "/.lock";
    int owner = open_lock_file(owner_path, err);
    if (owner < 0)
        return -1;
    if (!now_locked(owner)) {
        long pid = owner_pid(owner);
        std::string who = pid > 0 ? " (boardsim pid " + std::to_string(pid) + ")" : "";
        std::string stop = pid > 0 ? "Ctrl-C where it runs, or kill " + std::to_string(pid) : "Ctrl-C where it runs";
        *err = "board directory " + dir + " is in use by another running board" + who + ": stop that board first (" +
               stop + "), " + k_other_dir;
        close(owner);
        return -1;
    }
    int board = open_lock_file(board_path, err);
    if (board < 0) {
        close(owner);
        return -1;
    }
    if (!now_locked(board)) {
        fprintf(stderr, "boardsim: the previous board of %s is ending (its launcher has gone); waiting up to %d s "
                        "for it\n", dir.c_str(), LOCK_DYING_WAIT_S);
        struct timespec t0, t;
        clock_gettime(CLOCK_MONOTONIC, &t0);
        bool got = false;
        do {
            usleep(100 * 1000);
            got = now_locked(board);
            clock_gettime(CLOCK_MONOTONIC, &t);
        } while (!got && t.tv_sec - t0.tv_sec < LOCK_DYING_WAIT_S);
        if (!got) {
            *err = "board directory " + dir + " is still held by what is left of a board whose launcher has gone (" +
                   std::to_string(LOCK_DYING_WAIT_S) + " s): end those processes (fuser -v " + board_path +
                   " lists them), " + k_other_dir;
            close(board);
            close(owner);
            return -1;
        }
    }
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(owner, 0) != 0 || pwrite(owner, pid.data(), pid.size(), 0) != (ssize_t)pid.size()) {
        /* the pid is only for messages */
    }
    g_owner_fd = owner;
    g_board_fd = board;
    /* For the children's check that the launcher still lives (close-on-exec). */
    g_launcher_pidfd = (int)syscall(SYS_pidfd_open, getpid(), 0);
    return 0;
}

void sandbox_bind_to_launcher(void)
{
    if (g_owner_fd >= 0)
        close(g_owner_fd);   /* the lock stays the launcher's */
    g_owner_fd = -1;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    /* The launcher may have ended before the signal was asked for. */
    if (g_launcher_pidfd >= 0) {
        struct pollfd p = {g_launcher_pidfd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0)
            _exit(1);
        close(g_launcher_pidfd);
        g_launcher_pidfd = -1;
    }
}
