/* The launcher's watch over the process that started it: a board never
 * outlives its launcher's parent. When that parent goes away (ended,
 * killed, its terminal closed), the ignition goes off as `boardctl usb off`
 * turns it off (it runs that very command, whose waits on the board's state
 * are bounded): USB power is cut, the recorder closes its running segment
 * and shuts down (its last step unmounts the card), then the board is
 * ended. A recorder that does not get there in time, or a board whose
 * state does not answer, is ended anyway, as a power cut would end it (the
 * first with a word on what each of the board's threads waits in). The
 * board is marked as ending first, so that a new run in its directory
 * waits for it. */
#include "boardsim/board_files.h"
#include "boardsim/board_paths.h"
#include "boardsim/board_state.h"
#include "boardsim/sandbox.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

/* How long the recorder may take from the power cut to its unmount (a
 * checked build on two busy cores closes a segment slowly). */
#define WATCH_SHUTDOWN_LIMIT_S 120
/* Room for the steps after the unmount began (its end, the last line). */
#define WATCH_LAST_STEP_MS 2000

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

static int64_t watch_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int sandbox_watch_open(pid_t *parent)
{
    *parent = getppid();
    int fd = (int)syscall(SYS_pidfd_open, *parent, 0);
    /* The parent may have gone between the two calls. */
    if (fd >= 0 && getppid() != *parent) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Blocks until the parent has gone: its pidfd turns readable, or (without
 * pidfds) the launcher is handed to another parent. */
static void wait_parent_gone(int pidfd, pid_t parent)
{
    if (pidfd >= 0) {
        struct pollfd p = {pidfd, POLLIN, 0};
        for (;;) {
            int n = poll(&p, 1, -1);
            if (n > 0 || (n < 0 && errno != EINTR))
                return;
        }
    }
    while (getppid() == parent)
        usleep(200 * 1000);
}

/* Whether the journal, from offset on, has the recorder's unmount. The
 * journal is the board's, as long as its programs make it: it is read in
 * pieces, only whole lines count, and a partial last line is read again. */
static bool journal_has_umount(const std::string &run_dir, off_t *offset)
{
    static const char k_umount[] = " umount ";
    int fd = board_open_in(run_dir.c_str(), BOARD_JOURNAL_NAME, O_RDONLY, 0, BOARD_OPEN_EXISTING);
    if (fd < 0)
        return false;
    bool found = false;
    std::string tail;   /* the unread part of the last line */
    char buf[8192];
    ssize_t n;
    off_t at = *offset;
    while (!found && (n = pread(fd, buf, sizeof(buf), at)) > 0) {
        at += n;
        tail.append(buf, (size_t)n);
        size_t end = tail.rfind('\n');
        if (end == std::string::npos) {
            /* a line longer than the word cannot hide it past its start */
            if (tail.size() > sizeof(buf))
                tail.erase(0, tail.size() - sizeof(k_umount));
            continue;
        }
        found = tail.find(k_umount) != std::string::npos && tail.find(k_umount) < end;
        *offset = at - (off_t)(tail.size() - end - 1);
        tail.erase(0, end + 1);
    }
    close(fd);
    return found;
}

/* `boardctl --board-dir board_dir usb off`, its report to nowhere (the
 * launcher's output may have gone with its parent): 0 once the power is
 * off. */
static int ignition_off(const std::string &board_dir)
{
    std::string boardctl = sandbox_sources().build_dir + "/bin/boardctl";
    const char *argv[] = {boardctl.c_str(), "--board-dir", board_dir.c_str(), "usb", "off", nullptr};
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null < 0 || dup2(null, STDOUT_FILENO) < 0)
            _exit(127);
        execv(argv[0], const_cast<char *const *>(argv));
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

/* The first line of a /proc file, at most 128 bytes, with what is not
 * printable (a board program names its own threads) shown as '?'. */
static std::string proc_line(const std::string &path)
{
    char buf[129];
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof(buf) - 1);
    if (fd >= 0)
        close(fd);
    std::string line;
    for (ssize_t i = 0; i < n && buf[i] != '\n'; i++)
        line += buf[i] >= 0x20 && buf[i] < 0x7f ? buf[i] : '?';
    return line;
}

/* Says, on the launcher's error output, what each thread of the board's
 * processes is waiting in (its state, kernel wait and system call): what
 * held a shut-down that did not finish. At most 200 threads. */
static void say_what_still_runs(pid_t init)
{
    char link[64];
    std::string ns = "/proc/" + std::to_string(init) + "/ns/pid_for_children";
    ssize_t len = readlink(ns.c_str(), link, sizeof(link) - 1);
    DIR *procs = len > 0 ? opendir("/proc") : nullptr;
    if (procs == nullptr)
        return;
    const std::string board_ns(link, (size_t)len);
    int said = 0;
    struct dirent *p;
    while (said < 200 && (p = readdir(procs)) != nullptr) {
        if (p->d_name[0] < '1' || p->d_name[0] > '9')
            continue;
        const std::string dir = std::string("/proc/") + p->d_name;
        len = readlink((dir + "/ns/pid").c_str(), link, sizeof(link) - 1);
        if (len <= 0 || board_ns != std::string(link, (size_t)len))
            continue;
        DIR *tasks = opendir((dir + "/task").c_str());
        struct dirent *t;
        while (tasks != nullptr && said < 200 && (t = readdir(tasks)) != nullptr) {
            if (t->d_name[0] < '1' || t->d_name[0] > '9')
                continue;
            const std::string task = dir + "/task/" + t->d_name;
            const std::string stat = proc_line(task + "/stat");
            const size_t close_paren = stat.rfind(')');
            const std::string state = close_paren != std::string::npos ? stat.substr(close_paren + 2, 1) : "?";
            const std::string call = proc_line(task + "/syscall");
            fprintf(stderr, "boardsim: still running: %s/%s %s %s in %s, call %s\n", p->d_name, t->d_name,
                    proc_line(task + "/comm").c_str(), state.c_str(), proc_line(task + "/wchan").c_str(),
                    call.substr(0, call.find(' ')).c_str());
            said++;
        }
        if (tasks != nullptr)
            closedir(tasks);
    }
    closedir(procs);
}

static void ignition_off_and_end(const std::string &board_dir, pid_t init)
{
    const std::string run_dir = board_dir + "/run";
    struct stat st;
    int fd = board_open_in(run_dir.c_str(), BOARD_JOURNAL_NAME, O_RDONLY, 0, BOARD_OPEN_EXISTING);
    off_t offset = fd >= 0 && fstat(fd, &st) == 0 ? st.st_size : 0;
    if (fd >= 0)
        close(fd);
    /* A new board in the directory waits for this one. */
    sandbox_lock_mark_ending();
    /* The journal of this launcher's board. */
    setenv("BOARD_RUN_DIR_OVERRIDE", run_dir.c_str(), 1);
    board_journal("boardsim", "launcher's parent gone: ignition off");
    fprintf(stderr, "boardsim: the process that started the board has gone: ignition off (USB power off), "
                    "waiting for the recorder to shut down\n");
    if (ignition_off(board_dir) == 0) {
        int64_t limit = watch_now_ms() + WATCH_SHUTDOWN_LIMIT_S * 1000;
        bool unmounted = false;
        while (watch_now_ms() < limit && kill(init, 0) == 0 && !(unmounted = journal_has_umount(run_dir, &offset)))
            usleep(200 * 1000);
        if (!unmounted && kill(init, 0) == 0) {
            fprintf(stderr, "boardsim: the recorder has not shut down within %d s: ending the board as a power "
                            "cut would\n", WATCH_SHUTDOWN_LIMIT_S);
            say_what_still_runs(init);
        }
        /* The unmount is journaled as it starts; the recorder's last line
         * follows when it is done. */
        usleep(WATCH_LAST_STEP_MS * 1000);
    } else {
        fprintf(stderr, "boardsim: the ignition could not be turned off (the board's state does not answer): "
                        "ending the board as a power cut would\n");
    }
    board_journal("boardsim", "ending the board");
    /* As a second Ctrl-C does: the first asks the command to end, the second
     * ends the board at once. */
    kill(init, SIGTERM);
    usleep(200 * 1000);
    kill(init, SIGTERM);
}

void sandbox_watch_start(int pidfd, pid_t parent, const std::string &board_dir, pid_t init)
{
    if (parent <= 1)
        return;   /* nothing to outlive */
    std::thread([=] {
        wait_parent_gone(pidfd, parent);
        ignition_off_and_end(board_dir, init);
    }).detach();
}
