/* UART2 of the board: a real pseudo-terminal, so the driver's termios calls
 * are real. Its slave is bound at /dev/ttyAMA2; its master is held by the
 * board's init, which relays it to one peer (the vehicle platform's end of
 * the line) on the Unix socket uart2.sock of the board directory's run,
 * reached from the host as DIR/run/uart2.sock and inside the board as
 * /run/board/uart2.sock (the host's socket file bound there), and appends
 * to /run/board/uart2.log whatever the board writes while no peer is
 * connected. The init always reads the master, so the recorder never blocks
 * on a line nobody listens to.
 *
 * A pty has no parity: it drops PARENB, and this kernel refuses with EINVAL
 * a tcsetattr whose only change is one it cannot make. The driver's 8O1
 * set-up would then fail from the second open on (a restarted recorder), so
 * when a user of the line closes it, PARODD is cleared again: the next
 * open's set-up always changes something, as on the board's UART. */
#include "boardsim/board_files.h"
#include "boardsim/board_paths.h"
#include "boardsim/board_state.h"
#include "boardsim/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

/* What a slow peer may fall behind by before the rest goes to the log. */
static const size_t UART_PEER_BACKLOG = 1u << 20;

struct uart_relay {
    int master = -1;
    int slave = -1;         /* held open, so the master never sees a hang-up */
    int listen_fd = -1;
    int peer = -1;
    int log_fd = -1;
    int notify_fd = -1;     /* closes of the slave by board processes */
    std::string to_peer, to_master;
    size_t at_master = 0, at_listen = 0, at_peer = 0, at_notify = 0;   /* indexes in the poll set */
};

static int uart_fail(std::string *err, const std::string &what)
{
    *err = "UART2: " + what + ": " + strerror(errno);
    return -1;
}

static int open_pty(uart_relay *u, uid_t owner_uid, gid_t owner_gid, std::string *err)
{
    u->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (u->master < 0)
        return uart_fail(err, "posix_openpt");
    char name[64];
    if (grantpt(u->master) != 0 || unlockpt(u->master) != 0 || ptsname_r(u->master, name, sizeof(name)) != 0)
        return uart_fail(err, "pty set-up");
    fcntl(u->master, F_SETFL, fcntl(u->master, F_GETFL) | O_NONBLOCK);
    u->slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (u->slave < 0)
        return uart_fail(err, std::string("open ") + name);
    /* The line is the board root's to open. */
    if (fchown(u->slave, owner_uid, owner_gid) != 0)
        return uart_fail(err, std::string("chown ") + name);
    /* Raw from the start: a peer's bytes must not be echoed back or held
     * for a line end before the driver sets the line up. */
    struct termios t;
    if (tcgetattr(u->slave, &t) == 0) {
        cfmakeraw(&t);
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        tcsetattr(u->slave, TCSANOW, &t);
    }
    int fd = open(BOARD_UART_DEV, O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0)
        return uart_fail(err, "create " BOARD_UART_DEV);
    close(fd);
    if (mount(name, BOARD_UART_DEV, nullptr, MS_BIND, nullptr) != 0)
        return uart_fail(err, "bind " BOARD_UART_DEV);
    u->notify_fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (u->notify_fd < 0 || inotify_add_watch(u->notify_fd, name, IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0)
        return uart_fail(err, std::string("watch ") + name);
    return 0;
}

/* Made in the board directory's run on the host, before any board program
 * runs, with nothing of the last board's left in its place; owned by the
 * board's root (which is what a launcher without root maps to its user)
 * and open to it alone, so a peer on the host connects as root or as that
 * user, and the board's programs connect as the board's root. */
static int host_socket(const board_dirs &d, int run_fd, std::string *err)
{
    const std::string path = d.run + "/" BOARD_UART_SOCK;
    if (board_remove_at(run_fd, BOARD_UART_SOCK) != 0)
        return uart_fail(err, "cannot clear " + path);
    struct sockaddr_un sa;
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    /* Through the folder's descriptor: any board directory's path fits. */
    snprintf(sa.sun_path, sizeof(sa.sun_path), "/proc/self/fd/%d/%s", run_fd, BOARD_UART_SOCK);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    mode_t old_mask = umask(0177);
    int bound = fd < 0 ? -1 : bind(fd, (struct sockaddr *)&sa, sizeof(sa));
    umask(old_mask);
    if (bound != 0 || fchownat(run_fd, BOARD_UART_SOCK, d.owner_uid, d.owner_gid, AT_SYMLINK_NOFOLLOW) != 0 ||
        listen(fd, 4) != 0) {
        uart_fail(err, "socket " + path);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

int uart_relay_listen(const board_dirs &d, std::string *err)
{
    int run_fd = open(d.run.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (run_fd < 0)
        return uart_fail(err, "open " + d.run);
    int fd = host_socket(d, run_fd, err);
    const std::string from = "/proc/self/fd/" + std::to_string(run_fd) + "/" BOARD_UART_SOCK;
    const std::string at = d.root + BOARD_RUN_DIR "/" BOARD_UART_SOCK;
    if (fd >= 0 && mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        uart_fail(err, "bind " + d.run + "/" BOARD_UART_SOCK " on " + at);
        close(fd);
        fd = -1;
    }
    close(run_fd);
    return fd;
}

static int open_log(uart_relay *u, std::string *err)
{
    std::string log = std::string(BOARD_RUN_DIR "/") + BOARD_UART_LOG;
    /* Whatever a board program left in its place is replaced. */
    u->log_fd = board_open_in(BOARD_RUN_DIR, BOARD_UART_LOG, O_WRONLY | O_APPEND, 0644, BOARD_OPEN_REPLACE);
    if (u->log_fd < 0)
        return uart_fail(err, "open " + log);
    return 0;
}

uart_relay *uart_relay_start(int listen_fd, uid_t owner_uid, gid_t owner_gid, std::string *err)
{
    uart_relay *u = new uart_relay;
    u->listen_fd = listen_fd;
    if (open_pty(u, owner_uid, owner_gid, err) != 0 || open_log(u, err) != 0)
        return nullptr;   /* the board does not start; nothing to free for */
    return u;
}

static void drop_peer(uart_relay *u)
{
    if (u->peer >= 0) {
        close(u->peer);
        board_journal("uart2", "peer disconnected");
    }
    u->peer = -1;
    u->to_peer.clear();   /* what the peer sent stays queued for the board */
}

static void write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= (size_t)w;
    }
}

void uart_relay_fill_poll(uart_relay *u, std::vector<struct pollfd> *fds)
{
    u->at_master = fds->size();
    fds->push_back({u->master, (short)(POLLIN | (u->to_master.empty() ? 0 : POLLOUT)), 0});
    u->at_listen = fds->size();
    fds->push_back({u->listen_fd, POLLIN, 0});
    u->at_peer = fds->size();
    fds->push_back({u->peer, (short)((u->to_master.empty() ? POLLIN : 0) | (u->to_peer.empty() ? 0 : POLLOUT)), 0});
    u->at_notify = fds->size();
    fds->push_back({u->notify_fd, POLLIN, 0});
}

static void line_closed(uart_relay *u)
{
    char buf[4096];
    bool closed = false;
    while (read(u->notify_fd, buf, sizeof(buf)) > 0)
        closed = true;
    struct termios t;
    if (closed && tcgetattr(u->slave, &t) == 0 && (t.c_cflag & PARODD)) {
        t.c_cflag &= ~PARODD;
        tcsetattr(u->slave, TCSANOW, &t);
    }
}

static void from_board(uart_relay *u)
{
    char buf[4096];
    for (;;) {
        ssize_t n = read(u->master, buf, sizeof(buf));
        if (n <= 0)
            return;
        if (u->peer >= 0 && u->to_peer.size() < UART_PEER_BACKLOG)
            u->to_peer.append(buf, (size_t)n);
        else
            write_all(u->log_fd, buf, (size_t)n);
    }
}

static void to_board(uart_relay *u)
{
    while (!u->to_master.empty()) {
        ssize_t w = write(u->master, u->to_master.data(), u->to_master.size());
        if (w <= 0)
            return;   /* the driver has not read what is queued yet */
        u->to_master.erase(0, (size_t)w);
    }
}

void uart_relay_handle(uart_relay *u, const std::vector<struct pollfd> &fds)
{
    if (fds[u->at_notify].revents & POLLIN)
        line_closed(u);
    const struct pollfd &m = fds[u->at_master];
    if (m.revents & POLLIN)
        from_board(u);
    if (m.revents & POLLOUT)
        to_board(u);

    if (fds[u->at_listen].revents & POLLIN) {
        int c = accept4(u->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) {
            drop_peer(u);   /* the newest peer holds the line */
            u->peer = c;
            board_journal("uart2", "peer connected");
        }
    }

    const struct pollfd &p = fds[u->at_peer];
    if (u->peer < 0 || p.fd != u->peer)
        return;
    if (p.revents & POLLIN) {
        char buf[4096];
        ssize_t n = read(u->peer, buf, sizeof(buf));
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            drop_peer(u);
            return;
        }
        if (n > 0) {
            u->to_master.append(buf, (size_t)n);
            to_board(u);
        }
    } else if (p.revents & (POLLHUP | POLLERR)) {
        drop_peer(u);
        return;
    }
    if (p.revents & POLLOUT) {
        ssize_t w = send(u->peer, u->to_peer.data(), u->to_peer.size(), MSG_NOSIGNAL);
        if (w > 0)
            u->to_peer.erase(0, (size_t)w);
        else if (w < 0 && errno != EAGAIN && errno != EINTR)
            drop_peer(u);
    }
}
