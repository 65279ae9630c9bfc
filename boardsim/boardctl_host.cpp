/* boardctl on the host (--board-dir DIR): the command runs inside the
 * board, as one of the board's programs, and this process only relays
 * what it prints.
 *
 * The board's state lives in pages every board program may write, lock
 * included: a process that takes that lock lets the C library write its
 * own addresses there and, on unlock, write through the two list words a
 * board program may have rewritten. So no host process maps the state.
 * This one finds the board's init, joins the board's namespaces but its
 * user namespace, and starts `boardctl COMMAND` there as `boardsim exec`
 * starts a program: in the board's user namespace with its root's ids, the
 * capabilities and system call filter of every board program, its own
 * session, no descriptor but three pipes. That program (the board's own
 * boardctl, freshly started: none of this process's addresses) bounds its
 * waits on the state (BOARDCTL_WAIT_MS) and says when the state does not
 * answer.
 *
 * Here every byte that comes back is checked: control bytes are shown as
 * `cat -v` shows them (tabs and newlines kept), the exit status is passed
 * on only as 0, 1 or 2, a program ended by a signal is reported as a state
 * that does not answer, and a program that has not ended within its
 * command's time (or, for the journal, has said nothing for that long) is
 * killed and reported the same way. `journal -f` follows until the board
 * goes down or the operator stops it. */
#include "boardsim/board_enter.h"
#include "boardsim/boardctl.h"
#include "boardsim/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

/* What starting a program in the board may take on a busy machine (its
 * process, the board's filter, the dynamic loader), beyond the command's
 * own time and the bound on its waits for the state. */
#define HOST_START_MS 10000

/* The longest each command takes by itself, on top of its waits for the
 * state: `leds` watches one 2-s period, `accel` waits up to 2 s for the
 * recorder's sensor reads, `remote pair` up to 20 s for the answer. */
struct command_time {
    const char *name;
    int own_ms;
};
static const command_time k_times[] = {{"leds", 2000}, {"accel", 2000}, {"remote", 20000}};

/* What is relayed at one wake (then the bound is looked at again), and
 * what is still taken from the pipes once the program has ended (what it
 * left there; a process it started may go on writing). */
#define RELAY_WAKE_BYTES (256u << 10)
#define RELAY_LAST_BYTES (1u << 20)

static volatile sig_atomic_t g_child = 0;

/* Ctrl-C and the like: the program in the board goes too. */
static void stop_child(int sig)
{
    if (g_child > 0)
        kill((pid_t)g_child, SIGKILL);
    _exit(128 + sig);
}

static int64_t host_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* How long the command may run: -1 without a bound (journal -f); idle set
 * when the bound runs from the last output instead (journal). */
static int command_limit_ms(int argc, char **argv, bool *idle)
{
    *idle = false;
    const char *name = argc > 0 ? argv[0] : "";
    if (strcmp(name, "journal") == 0) {
        for (int i = 1; i < argc; i++)
            if (strcmp(argv[i], "-f") == 0 || strcmp(argv[i], "--follow") == 0)
                return -1;
        *idle = true;
    }
    int own = 0;
    for (const command_time &t : k_times)
        if (strcmp(name, t.name) == 0)
            own = t.own_ms;
    return HOST_START_MS + BOARDCTL_STATE_WAIT_MS + own;
}

static bool write_all(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t w = write(fd, s.data() + done, s.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += (size_t)w;
    }
    return true;
}

/* The bytes as the operator's terminal may show them: each line as
 * `cat -v` shows it, newlines kept. */
static std::string visible(const char *p, size_t n)
{
    std::string out, line;
    for (size_t i = 0; i < n; i++) {
        if (p[i] == '\n') {
            out += boardctl_visible(line) + "\n";
            line.clear();
        } else {
            line += p[i];
        }
    }
    return out + boardctl_visible(line);
}

/* One relayed stream. */
struct relay {
    int from;   /* the pipe's reading end, -1 once at its end */
    int to;     /* this process's stdout or stderr, -1 once it takes nothing */
};

/* Reads what one pipe holds now, up to budget bytes, and passes it on.
 * Once the operator's side no longer takes it (a reader gone), what comes
 * is read and dropped: the command still does what it was asked. */
static void pass_on(relay *r, size_t budget, bool *active)
{
    char buf[4096];
    while (budget > 0) {
        ssize_t n = read(r->from, buf, std::min(sizeof(buf), budget));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        if (n <= 0) {
            close(r->from);
            r->from = -1;
            return;
        }
        budget -= (size_t)n;
        *active = true;
        if (r->to >= 0 && !write_all(r->to, visible(buf, (size_t)n)))
            r->to = -1;
    }
}

/* The child's side: in the board's namespaces (but its user namespace),
 * with the pipes as its standard streams; it becomes a board program and
 * runs the board's boardctl. Never returns. */
[[noreturn]] static void run_in_board(int in_fd, int out_fd, int err_fd, int argc, char **argv)
{
    if (dup2(in_fd, 0) < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0)
        _exit(126);
    /* Of the operator's environment only the host's time zone reaches the
     * board, the one the journal's times are shown in. */
    const char *tz = getenv("TZ");
    std::vector<std::string> env = {"BOARDCTL_WAIT_MS=" + std::to_string(BOARDCTL_STATE_WAIT_MS),
                                    std::string("BOARDCTL_TZ=") + (tz ? tz : "")};
    std::vector<std::string> cmd = {"boardctl"};
    for (int i = 0; i < argc; i++)
        cmd.emplace_back(argv[i]);
    sandbox_run_program(cmd, "/", board_console(), env);
}

int boardctl_from_host(const std::string &board_dir, int argc, char **argv)
{
    std::string err;
    pid_t init;
    int in[2], out[2], errs[2];
    if (board_find_init(board_dir, &init, &err) != 0) {
        fprintf(stderr, "boardctl: %s\n", err.c_str());
        return 1;
    }
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(errs, O_CLOEXEC) != 0) {
        perror("boardctl: pipe");
        return 1;
    }
    close(in[1]);   /* the program reads nothing from the operator */
    if (board_join(init, BOARD_NS_ALL & ~BOARD_NS_USER, &err) != 0) {
        fprintf(stderr, "boardctl: %s\n", err.c_str());
        return 1;
    }
    bool idle = false;
    const int limit_ms = command_limit_ms(argc, argv, &idle);
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child < 0) {
        perror("boardctl: fork");
        return 1;
    }
    if (child == 0)
        run_in_board(in[0], out[1], errs[1], argc, argv);
    g_child = child;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = stop_child;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    close(in[0]);
    close(out[1]);
    close(errs[1]);
    relay streams[2] = {{out[0], STDOUT_FILENO}, {errs[0], STDERR_FILENO}};
    for (relay &r : streams)
        fcntl(r.from, F_SETFL, fcntl(r.from, F_GETFL) | O_NONBLOCK);
    /* Readable once the program has ended: what it started may hold the
     * pipes open after it. */
    int ended_fd = (int)syscall(SYS_pidfd_open, child, 0);

    int64_t deadline = limit_ms < 0 ? -1 : host_now_ms() + limit_ms;
    bool ended = false, timed_out = false, closed = false;
    int status = 0;
    while (!ended && !closed) {
        std::vector<struct pollfd> fds;
        for (const relay &r : streams)
            if (r.from >= 0)
                fds.push_back({r.from, POLLIN, 0});
        if (ended_fd >= 0)
            fds.push_back({ended_fd, POLLIN, 0});
        int timeout = -1;
        if (deadline >= 0)
            timeout = (int)std::max<int64_t>(0, deadline - host_now_ms());
        if (ended_fd < 0 && (timeout < 0 || timeout > 100))
            timeout = 100;   /* no pidfd: the end is looked for */
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            deadline = 0;   /* cannot wait on it: it is ended as one past its time */
        bool active = false;
        for (relay &r : streams)
            if (r.from >= 0)
                pass_on(&r, RELAY_WAKE_BYTES, &active);
        /* Following, with nobody left to read it: nothing more to do. */
        closed = limit_ms < 0 && streams[0].to < 0;
        if (active && idle)
            deadline = host_now_ms() + limit_ms;
        pid_t w = waitpid(child, &status, WNOHANG);
        if (w == child) {
            ended = true;
        } else if (deadline >= 0 && host_now_ms() >= deadline) {
            timed_out = true;
            kill(child, SIGKILL);
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            ended = true;
        }
    }
    if (closed) {
        /* The follower's reader has gone (| head): so does the program. */
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return 1;
    }
    /* What it printed before it ended; what is written after is not
     * waited for. */
    bool active = false;
    for (relay &r : streams) {
        if (r.from >= 0)
            pass_on(&r, RELAY_LAST_BYTES, &active);
        if (r.from >= 0)
            close(r.from);
    }
    if (ended_fd >= 0)
        close(ended_fd);
    g_child = 0;
    if (timed_out) {
        fprintf(stderr, "*** the board's state does not answer: boardctl %s did not end within %d s in the board "
                        "(a board program holds it up)\n", argc > 0 ? boardctl_visible(argv[0]).c_str() : "",
                limit_ms / 1000);
        return 1;
    }
    if (WIFSIGNALED(status)) {
        fprintf(stderr, "*** the board's state does not answer: boardctl in the board ended by signal %d (a board "
                        "program has broken the state, or killed it)\n", WTERMSIG(status));
        return 1;
    }
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    return code == 0 || code == 2 ? code : 1;
}
