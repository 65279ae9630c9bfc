/* The board's init: PID 1 of the board's PID namespace. It joins the
 * network of the board's user namespace, builds the board (network, root,
 * card, UART), moves into the copy of its mounts that the board's user
 * namespace owns (locked against the board's programs), reports to the
 * launcher that the board is up, runs the command as its child in the
 * board's user namespace, reaps every orphan, relays UART2, mounts and
 * unmounts the card for the board's programs (board_card_mount.h), and ends the
 * board when the command ends (its status) or on reboot
 * (BOARD_REBOOT_STATUS). It waits on no client of its sockets, so its
 * signals are answered and the board ends within its grace period whatever
 * board programs do with them. The init itself stays in the launcher's user
 * namespace, out of the programs' reach. At the end every board process is
 * killed (the card's server too: what reached the card is already in the
 * board directory; a card kept in memory is saved there now, and so is the
 * board's state). The init
 * lives no longer than its launcher (sandbox_lock.cpp): killed with it, it
 * takes every process of the board's PID namespace along. */
#include "boardsim/board_card_mount.h"
#include "boardsim/board_enter.h"
#include "boardsim/board_files.h"
#include "boardsim/board_paths.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"
#include "boardsim/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#define BOARD_HOSTNAME "tavboard"

/* How long the command has to end after a termination signal (Ctrl-C)
 * before the board is ended anyway; a second signal ends it at once. */
#define BOARD_TERM_GRACE_MS 5000

[[noreturn]] static void init_fail(int ready_fd, const std::string &msg)
{
    std::string m = msg + "\n";
    if (write(ready_fd, m.data(), m.size()) < 0) {
        /* the launcher is gone; nothing left to tell */
    }
    _exit(1);
}

/* A card node, "/dev/NAME". */
static int touch(const char *path)
{
    int fd = board_open_in("/dev", path + strlen("/dev/"), O_WRONLY | O_CREAT, 0660, BOARD_OPEN_EXISTING);
    if (fd < 0)
        return -1;
    close(fd);
    return 0;
}

static int64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

[[noreturn]] static void run_command(const board_options &o, const std::string &cwd, const board_console &console,
                                     const sigset_t &old_mask)
{
    for (int sig = 1; sig < NSIG; sig++)
        signal(sig, SIG_DFL);
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sandbox_run_program(o.cmd, cwd, console);
}

/* Kills what is left of the board and waits until it is gone. */
static void end_board(void)
{
    kill(-1, SIGKILL);
    for (;;) {
        pid_t p = waitpid(-1, nullptr, 0);
        if (p < 0 && errno == ECHILD)
            break;
    }
}

void sandbox_init(const board_options &o, const board_dirs &d, const board_sources &s, const board_userns &u,
                  const board_console &console, int ready_fd)
{
    std::string err;
    char cwd_buf[4096];
    std::string cwd = getcwd(cwd_buf, sizeof(cwd_buf)) ? cwd_buf : "";

    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        init_fail(ready_fd, std::string("cannot make the board's mounts private: ") + strerror(errno));
    if (sethostname(BOARD_HOSTNAME, strlen(BOARD_HOSTNAME)) != 0)
        init_fail(ready_fd, std::string("sethostname: ") + strerror(errno));
    if (setns(u.net_fd, CLONE_NEWNET) != 0)
        init_fail(ready_fd, std::string("cannot join the board's network: ") + strerror(errno));
    int dir_fd = open(d.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0)
        init_fail(ready_fd, "cannot open " + d.dir + ": " + strerror(errno));
    bool card_in_memory = false;
    int uart_fd = -1;
    if (sandbox_setup_net(o, &err) != 0 || sandbox_build_root(o, d, s, &err) != 0 ||
        (uart_fd = uart_relay_listen(d, &err)) < 0 || sandbox_card_start(o, d, &card_in_memory, &err) != 0 ||
        sandbox_enter_root(d, &err) != 0)
        init_fail(ready_fd, err);

    if (board_state_open() != 0)
        init_fail(ready_fd, "the board state cannot be opened inside the board");
    struct stat ns;
    if (stat("/proc/self/ns/pid", &ns) != 0)
        init_fail(ready_fd, "cannot read the board's PID namespace");
    board_set_pidns((uint64_t)ns.st_ino);
    if (o.card) {
        if (touch(BOARD_CARD_DISK) != 0 || touch(BOARD_CARD_PART) != 0)
            init_fail(ready_fd, "cannot create the card nodes");
        board_set_card_present(1);
    }
    uart_relay *uart = uart_relay_start(uart_fd, d.owner_uid, d.owner_gid, &err);
    if (!uart)
        init_fail(ready_fd, err);
    /* Every mount of the board is made by now. */
    if (sandbox_userns_lock_mounts(u, &err) != 0)
        init_fail(ready_fd, err);
    /* In the mounts the board's programs will share, before any of them runs. */
    static const board_card_store card_store = {sandbox_card_pull, sandbox_card_fresh};
    board_card_service *card = board_card_listen(&card_store);
    if (!card)
        init_fail(ready_fd, std::string("cannot take the card's mount requests: ") + strerror(errno));
    board_userns closing = u;
    sandbox_userns_close(&closing);
    if (board_drop_caps(&err) != 0)
        init_fail(ready_fd, err);
    /* The board root's host id as the init's saved id: the board's programs
     * may signal the init (reboot's SIGUSR1, as on the board) but, with
     * its real and effective ids the host's, still not trace it. */
    if (d.owner_uid != getuid() && setresuid((uid_t)-1, (uid_t)-1, d.owner_uid) != 0)
        init_fail(ready_fd, std::string("cannot let the board's programs signal the init: ") + strerror(errno));
    board_journal("board", "up (speed %d, card %s)", o.speed, o.card ? "inserted" : "none");

    sigset_t mask, old_mask;
    sigemptyset(&mask);
    for (int sig : {SIGCHLD, SIGUSR1, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&mask, sig);
    sigprocmask(SIG_BLOCK, &mask, &old_mask);
    int sfd = signalfd(-1, &mask, SFD_CLOEXEC | SFD_NONBLOCK);
    if (sfd < 0)
        init_fail(ready_fd, std::string("signalfd: ") + strerror(errno));

    pid_t cmd = fork();
    if (cmd < 0)
        init_fail(ready_fd, std::string("fork: ") + strerror(errno));
    if (cmd == 0)
        run_command(o, cwd, console, old_mask);
    /* The launcher copies the program's terminal; the init keeps none of it. */
    if (console.slave >= 0)
        close(console.slave);
    if (console.master >= 0)
        close(console.master);

    if (write(ready_fd, "ok\n", 3) != 3)
        _exit(1);
    close(ready_fd);

    int status = -1;
    int64_t deadline = -1;
    while (status < 0) {
        std::vector<struct pollfd> fds;
        fds.push_back({sfd, POLLIN, 0});
        board_card_fill_poll(card, &fds);
        uart_relay_fill_poll(uart, &fds);
        int timeout = deadline < 0 ? -1 : (int)std::max<int64_t>(0, deadline - now_ms());
        int card_due = board_card_timeout_ms(card);
        if (card_due >= 0 && (timeout < 0 || card_due < timeout))
            timeout = card_due;
        int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR)
            break;
        if (deadline >= 0 && now_ms() >= deadline) {
            board_journal("board", "command did not end after a termination signal");
            status = 128 + SIGKILL;
            break;
        }
        if (n < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            struct signalfd_siginfo si;
            while (read(sfd, &si, sizeof(si)) == (ssize_t)sizeof(si)) {
                int sig = (int)si.ssi_signo;
                if (sig == SIGCHLD) {
                    int st;
                    pid_t p;
                    while ((p = waitpid(-1, &st, WNOHANG)) > 0)
                        if (p == cmd)
                            status = board_wait_status(st);
                } else if (sig == SIGUSR1) {
                    board_journal("board", "rebooting");
                    status = BOARD_REBOOT_STATUS;
                } else if (status < 0 && deadline >= 0) {
                    status = 128 + sig;   /* asked twice: end the board now */
                } else if (status < 0) {
                    kill(cmd, sig);
                    deadline = now_ms() + BOARD_TERM_GRACE_MS;
                }
            }
        }
        board_card_serve(card, fds);
        uart_relay_handle(uart, fds);
    }
    if (status < 0)
        status = 1;

    end_board();
    if (!d.temporary && sandbox_state_save(dir_fd, d.owner_uid, d.owner_gid) != 0)
        fprintf(stderr, "boardsim: the board's state is not kept (a board program damaged it, or it could not be "
                        "written): the last one stays in %s\n", d.run.c_str());
    board_journal("board", "down (status %d)", status);
    if (card_in_memory && !d.temporary)
        sandbox_card_save(dir_fd);
    _exit(status);
}
