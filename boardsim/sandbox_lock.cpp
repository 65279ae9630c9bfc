/* One board per board directory, and nothing of a board left once its
 * launcher is gone.
 *
 * Two locks in the board directory. DIR/.owner is held by the launcher
 * alone: the processes the launcher forks without exec close it first, so
 * it is free the moment the launcher ends, however it ends. It holds the
 * launcher's pid and its parent's ("PID PARENT"), and " ending" once the
 * board is on its way out (sandbox_lock_mark_ending: its starter has gone,
 * it was told to end, or its command has ended). DIR/.lock is held by every
 * process of the board that shares the launcher's files without exec (the
 * launcher, the board's init, the card's server, the forward relay): it is
 * free once the last of them is gone, with the card's files written and the
 * forwarded host ports closed, and only then may a new board use the
 * directory.
 *
 * A new launcher takes .owner first. Taken by a board whose starter still
 * runs and that is not ending, the run is refused at once, saying what to
 * do. Taken by a board that is ending, or whose launcher has lost the
 * process that started it (a killed scripts/run: the launcher then turns
 * the ignition off and ends the board itself), the new run says so and
 * waits for it. Then .lock: still held, the board's last processes are
 * ending and the run waits a few seconds for them.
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
#include <stdint.h>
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
/* How long a new board waits for an ending one to end: its launcher gives
 * the recorder two minutes to shut down (sandbox_watch.cpp), then ends it. */
#define LOCK_ENDING_WAIT_S 180

/* What .owner says once the board is ending, made before it is needed: it
 * is written from signal handlers. */
static char g_ending_text[64];
static size_t g_ending_len = 0;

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

static int64_t lock_now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* Takes fd's lock, trying every 100 ms for up to seconds. */
static bool lock_within(int fd, int seconds)
{
    int64_t end = lock_now_ms() + (int64_t)seconds * 1000;
    for (;;) {
        if (now_locked(fd))
            return true;
        if (lock_now_ms() >= end)
            return false;
        usleep(100 * 1000);
    }
}

/* The parent of a process as /proc shows it, 0 when it cannot be read. */
static long parent_of(long pid)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/%ld/status", pid);
    FILE *f = fopen(path, "re");
    if (!f)
        return 0;
    char line[256];
    long ppid = 0;
    while (fgets(line, sizeof(line), f))
        if (sscanf(line, "PPid: %ld", &ppid) == 1)
            break;
    fclose(f);
    return ppid;
}

/* Whether the board that owns the directory is on its way out: it says so,
 * or its launcher has lost the process that started it. */
static bool owner_ending(int fd)
{
    char buf[64] = {0};
    ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
    if (n <= 0)
        return false;
    long pid = 0, parent = 0;
    char word[16] = {0};
    int got = sscanf(buf, "%ld %ld %15s", &pid, &parent, word);
    if (got == 3 && strcmp(word, "ending") == 0)
        return true;
    if (got < 2 || pid <= 0 || parent <= 1)
        return false;
    long now = parent_of(pid);
    return now > 0 && now != parent;
}

int sandbox_lock_board_dir(const std::string &dir, std::string *err)
{
    std::string owner_path = dir + "/.owner", board_path = dir + "/.lock";
    int owner = open_lock_file(owner_path, err);
    if (owner < 0)
        return -1;
    if (!now_locked(owner)) {
        long pid = owner_pid(owner);
        if (!owner_ending(owner)) {
            std::string who = pid > 0 ? " (boardsim pid " + std::to_string(pid) + ")" : "";
            std::string stop = pid > 0 ? "Ctrl-C where it runs, or kill " + std::to_string(pid) : "Ctrl-C where it runs";
            *err = "board directory " + dir + " is in use by another running board" + who + ": stop that board first (" +
                   stop + "), " + k_other_dir;
            close(owner);
            return -1;
        }
        fprintf(stderr, "boardsim: the board of %s is shutting down (what started it has gone, or it was told to "
                        "end); waiting up to %d s for it to end\n", dir.c_str(), LOCK_ENDING_WAIT_S);
        if (!lock_within(owner, LOCK_ENDING_WAIT_S)) {
            *err = "the board of " + dir + " did not end within " + std::to_string(LOCK_ENDING_WAIT_S) +
                   " s: end it (kill " + std::to_string(pid) + "), " + k_other_dir;
            close(owner);
            return -1;
        }
        fprintf(stderr, "boardsim: the previous board of %s has ended\n", dir.c_str());
    }
    int board = open_lock_file(board_path, err);
    if (board < 0) {
        close(owner);
        return -1;
    }
    if (!now_locked(board)) {
        fprintf(stderr, "boardsim: the previous board of %s is ending (its launcher has gone); waiting up to %d s "
                        "for it\n", dir.c_str(), LOCK_DYING_WAIT_S);
        bool got = lock_within(board, LOCK_DYING_WAIT_S);
        if (!got) {
            *err = "board directory " + dir + " is still held by what is left of a board whose launcher has gone (" +
                   std::to_string(LOCK_DYING_WAIT_S) + " s): end those processes (fuser -v " + board_path +
                   " lists them), " + k_other_dir;
            close(board);
            close(owner);
            return -1;
        }
    }
    std::string pid = std::to_string(getpid()) + " " + std::to_string(getppid());
    g_ending_len = (size_t)snprintf(g_ending_text, sizeof(g_ending_text), "%s ending\n", pid.c_str());
    pid += "\n";
    if (ftruncate(owner, 0) != 0 || pwrite(owner, pid.data(), pid.size(), 0) != (ssize_t)pid.size()) {
        /* the pids are only for messages and for the next board's wait */
    }
    g_owner_fd = owner;
    g_board_fd = board;
    /* For the children's check that the launcher still lives (close-on-exec). */
    g_launcher_pidfd = (int)syscall(SYS_pidfd_open, getpid(), 0);
    return 0;
}

void sandbox_lock_mark_ending(void)
{
    /* Longer than the first text, so it covers it whole; safe in a signal
     * handler. */
    if (g_owner_fd >= 0 && g_ending_len > 0 && pwrite(g_owner_fd, g_ending_text, g_ending_len, 0) < 0) {
        /* a new run then refuses instead of waiting */
    }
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
