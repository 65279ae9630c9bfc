/* boardsim run --forward HOSTPORT:BOARDPORT: a player or app on the host
 * reaches a port of the board. The launcher listens on the host's
 * 127.0.0.1:HOSTPORT (loopback only) and a relay process, joined to the
 * board's network namespace, connects each accepted connection to the
 * board's 127.0.0.1:BOARDPORT and copies bytes both ways. Listening
 * sockets are made before the board starts (a taken port stops the run
 * before it boots) and before the relay joins, so they stay in the host's
 * network; connections made after the join are the board's. One thread
 * per relayed connection; the launcher ends the relay with the board, and
 * the relay dies with the launcher, so the ports are free once it is gone. */
#include "boardsim/board_enter.h"
#include "boardsim/sandbox.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

int sandbox_parse_forward(const std::string &text, board_forward *f, std::string *err)
{
    int h = 0, b = 0;
    char tail = 0;
    if (sscanf(text.c_str(), "%d:%d%c", &h, &b, &tail) != 2 || h < 1 || h > 65535 || b < 1 || b > 65535) {
        *err = "--forward takes HOSTPORT:BOARDPORT, ports 1 to 65535 (got '" + text + "')";
        return -1;
    }
    f->host_port = h;
    f->board_port = b;
    return 0;
}

static int listen_loopback(const board_forward &f, std::string *err)
{
    int port = f.host_port;
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, (struct sockaddr *)&a, sizeof(a)) != 0 || listen(s, 16) != 0) {
        int e = errno;
        *err = "cannot listen on 127.0.0.1:" + std::to_string(port) + " (--forward " + std::to_string(port) + ":" +
               std::to_string(f.board_port) + "): " + strerror(e) +
               (e == EADDRINUSE ? "; another program has that port: forward another host port" : "");
        if (s >= 0)
            close(s);
        return -1;
    }
    return s;
}

/* Copies both ways until both directions have ended. */
static void relay(int a, int board_port)
{
    int b = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_port = htons((uint16_t)board_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (b < 0 || connect(b, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        if (b >= 0)
            close(b);
        close(a);
        return;
    }
    bool open_ab = true, open_ba = true;
    char buf[65536];
    while (open_ab || open_ba) {
        struct pollfd p[2] = {{a, (short)(open_ab ? POLLIN : 0), 0}, {b, (short)(open_ba ? POLLIN : 0), 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; i++) {
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            int from = i == 0 ? a : b, to = i == 0 ? b : a;
            ssize_t n = recv(from, buf, sizeof(buf), 0);
            bool ok = n > 0;
            for (ssize_t at = 0; ok && at < n;) {
                ssize_t w = send(to, buf + at, (size_t)(n - at), MSG_NOSIGNAL);
                if (w <= 0) {
                    ok = false;
                    break;
                }
                at += w;
            }
            if (!ok) {
                /* This direction is over: pass the end on. */
                shutdown(to, SHUT_WR);
                (i == 0 ? open_ab : open_ba) = false;
                if (n < 0 || (n > 0 && !ok)) {
                    open_ab = open_ba = false;
                }
            }
        }
    }
    close(a);
    close(b);
}

int sandbox_forward_listen(const std::vector<board_forward> &fw, std::vector<int> *socks, std::string *err)
{
    for (const board_forward &f : fw) {
        int s = listen_loopback(f, err);
        if (s < 0) {
            for (int x : *socks)
                close(x);
            socks->clear();
            return -1;
        }
        socks->push_back(s);
    }
    return 0;
}

pid_t sandbox_forward_start(pid_t init, const std::vector<board_forward> &fw, const std::vector<int> &ls,
                            std::string *err)
{
    if (fw.empty())
        return 0;
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid < 0) {
        *err = std::string("fork: ") + strerror(errno);
        for (int x : ls)
            close(x);
        return -1;
    }
    if (pid > 0) {
        for (int x : ls)
            close(x);
        return pid;
    }
    sandbox_bind_to_launcher();
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        signal(sig, SIG_DFL);
    std::string e;
    if (board_join(init, BOARD_NS_NET, &e) != 0) {
        fprintf(stderr, "boardsim: forward: %s\n", e.c_str());
        _exit(1);
    }
    std::vector<struct pollfd> p;
    for (int s : ls)
        p.push_back({s, POLLIN, 0});
    for (;;) {
        if (poll(p.data(), p.size(), -1) < 0)
            continue;
        for (size_t i = 0; i < p.size(); i++) {
            if (!(p[i].revents & POLLIN))
                continue;
            int c = accept4(p[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0)
                std::thread(relay, c, fw[i].board_port).detach();
        }
    }
}

void sandbox_forward_stop(pid_t relay_pid)
{
    if (relay_pid <= 0)
        return;
    kill(relay_pid, SIGKILL);
    while (waitpid(relay_pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}
