/* The terminal of a board program. Nothing in the board holds the
 * operator's terminal: where boardsim's standard input, output or error is
 * a terminal, boardsim opens a pty of its own, the program gets its slave
 * in their place (as its controlling terminal, in a session of its own) and
 * boardsim, outside the board, copies between the pty's master and the
 * operator's terminal. Descriptors that are no terminal (pipes, files) are
 * passed on as they are.
 *
 * The operator's terminal keeps its own line editing, echo and signal keys
 * (Ctrl-C reaches boardsim, which passes it on as the board's usual end);
 * the pty passes the lines on without echoing them again, and an end of
 * input (Ctrl-D) as its own end-of-file character. */
#include "boardsim/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif

/* How long input waits after a read refused to a background job. */
#define CONSOLE_BACKGROUND_RETRY_MS 1000

int sandbox_console_open(board_console *c, const char *ptmx, uid_t uid, gid_t gid, std::string *err)
{
    c->master = c->slave = c->out = -1;
    bool any = false;
    for (int fd = 0; fd < 3; fd++) {
        c->tty[fd] = isatty(fd) == 1;
        any = any || c->tty[fd];
    }
    if (!any)
        return 0;
    /* The slave is reached from the master, never by a path. */
    c->master = open(ptmx, O_RDWR | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (c->master < 0 || unlockpt(c->master) != 0 ||
        (c->slave = ioctl(c->master, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0 ||
        fchown(c->slave, uid, gid) != 0) {
        *err = std::string("cannot open the board program's terminal: ") + strerror(errno);
        return -1;
    }
    struct termios t;
    if (tcgetattr(c->slave, &t) == 0) {
        t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ISIG);
        t.c_oflag &= ~OPOST;   /* the operator's terminal does the output processing */
        tcsetattr(c->slave, TCSANOW, &t);
    }
    struct winsize ws;
    for (int fd = 0; fd < 3; fd++)
        if (c->tty[fd] && ioctl(fd, TIOCGWINSZ, &ws) == 0) {
            ioctl(c->slave, TIOCSWINSZ, &ws);
            break;
        }
    c->out = c->tty[1] ? 1 : c->tty[2] ? 2 : 0;
    return 1;
}

void sandbox_console_attach(const board_console &c)
{
    setsid();
    if (c.slave < 0)
        return;
    ioctl(c.slave, TIOCSCTTY, 0);
    for (int fd = 0; fd < 3; fd++)
        if (c.tty[fd])
            dup2(c.slave, fd);
    close(c.slave);
    close(c.master);
}

static int64_t console_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static bool write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

/* Copies what the pty has for the operator; false once it has no more. */
static bool copy_out(board_console *c)
{
    char buf[4096];
    ssize_t n = read(c->master, buf, sizeof(buf));
    if (n <= 0)
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    write_all(c->out, buf, (size_t)n);
    return true;
}

void sandbox_console_relay(board_console *c, pid_t child)
{
    if (c->master < 0)
        return;
    close(c->slave);
    c->slave = -1;
    /* A job of the operator's shell in the background: reads are refused
     * (and retried later) instead of stopping boardsim. */
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    fcntl(c->master, F_SETFL, fcntl(c->master, F_GETFL) | O_NONBLOCK);
    int pidfd = (int)syscall(SYS_pidfd_open, child, 0);
    int64_t input_after = c->tty[0] ? 0 : -1;
    for (;;) {
        struct pollfd p[3] = {{c->master, POLLIN, 0}, {pidfd, POLLIN, 0}, {-1, POLLIN, 0}};
        int64_t now = console_now_ms();
        if (input_after >= 0 && now >= input_after)
            p[2].fd = 0;
        int timeout = input_after > now ? (int)(input_after - now) : pidfd < 0 ? 200 : -1;
        if (poll(p, 3, timeout) < 0 && errno != EINTR)
            break;
        if ((p[0].revents & (POLLIN | POLLHUP | POLLERR)) && !copy_out(c))
            break;
        if (p[2].revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            ssize_t n = read(0, buf, sizeof(buf));
            if (n > 0)
                write_all(c->master, buf, (size_t)n);
            else if (n == 0)
                write_all(c->master, "\x04", 1);   /* Ctrl-D: the pty's end of file */
            else if (errno == EIO)
                input_after = console_now_ms() + CONSOLE_BACKGROUND_RETRY_MS;
            else if (errno != EINTR && errno != EAGAIN)
                input_after = -1;
        }
        if ((pidfd >= 0 && (p[1].revents & POLLIN)) || (pidfd < 0 && kill(child, 0) != 0))
            break;
    }
    /* What the program wrote before it ended. */
    while (copy_out(c)) {
        struct pollfd p = {c->master, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            break;
    }
    if (pidfd >= 0)
        close(pidfd);
    close(c->master);
    c->master = -1;
}
