/* The launcher's host side: `boardsim run` takes the board directory (one
 * board at a time, sandbox_lock.cpp) and the forwarded host ports, prepares
 * the directory, makes the board's own user namespace and network (sandbox_userns.cpp),
 * starts the board's init in new mount, PID, UTS and IPC namespaces, waits
 * for it and cleans up (and turns the ignition off should its own parent go
 * first); `boardsim exec` runs a command inside a running board, as one of
 * the board's programs (in the board's user namespace). Without root, both
 * first enter a user namespace of their own in which they are root. */
#include "boardsim/board_enter.h"
#include "boardsim/board_files.h"
#include "boardsim/board_paths.h"
#include "boardsim/board_state.h"
#include "boardsim/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

static volatile sig_atomic_t g_child = 0;

board_sources sandbox_sources(void)
{
    return {CDR_SOURCE_DIR, CDR_BUILD_DIR, BOARD_FILES_DIR};
}

/* A signal that ends the board: it is passed on, and the board is ending. */
static void forward_signal(int sig)
{
    sandbox_lock_mark_ending();
    if (g_child > 0)
        kill((pid_t)g_child, sig);
}

/* SIGUSR1: what started the board is stopping it its own way (scripts/run
 * cuts the power, waits for the recorder's shut-down, then ends it). */
static void on_ending(int)
{
    sandbox_lock_mark_ending();
}

static void forward_signals(pid_t child)
{
    g_child = child;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = forward_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(sig, &sa, nullptr);
}

static int wait_child(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return board_wait_status(status);
}

static bool write_text(const std::string &path, const std::string &text)
{
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == (ssize_t)text.size();
    close(fd);
    return ok;
}

/* Not root: become root of a user namespace of our own, mapped to us. */
static int become_root(std::string *err)
{
    if (geteuid() == 0)
        return 0;
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER) != 0) {
        *err = std::string("not running as root, and no user namespace could be made (") + strerror(errno) +
               "): run boardsim as root, or allow unprivileged user namespaces";
        return -1;
    }
    write_text("/proc/self/setgroups", "deny");
    if (!write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
        *err = "cannot map root in the user namespace";
        return -1;
    }
    return 0;
}

static int make_dir(const std::string &p, bool *created, std::string *err)
{
    if (mkdir(p.c_str(), 0755) == 0) {
        if (created)
            *created = true;
        return 0;
    }
    struct stat st;
    if (errno == EEXIST && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    *err = "cannot create " + p + ": " + strerror(errno);
    return -1;
}

static int prepare_dirs(const board_options &o, const board_sources &s, board_dirs *d, std::string *err)
{
    if (o.board_dir.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/boardsim.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) {
            *err = "cannot create a temporary board directory " + tmpl + ": " + strerror(errno);
            return -1;
        }
        d->dir = buf.data();
        d->temporary = true;
    } else {
        std::error_code ec;
        fs::create_directories(o.board_dir, ec);
        char *real = realpath(o.board_dir.c_str(), nullptr);
        if (!real) {
            *err = "cannot use board directory " + o.board_dir + ": " + strerror(errno);
            return -1;
        }
        d->dir = real;
        free(real);
    }
    /* Nothing in the directory changes before it is this board's. */
    if (sandbox_lock_board_dir(d->dir, err) != 0)
        return -1;
    d->run = d->dir + "/run";
    d->card = d->dir + "/card";
    d->home = d->dir + "/home";
    d->cfg = d->dir + "/cfg";
    d->root = d->dir + "/root";
    bool home_new = false;
    if (make_dir(d->run, nullptr, err) != 0 || make_dir(d->card, nullptr, err) != 0 ||
        make_dir(d->home, &home_new, err) != 0 || make_dir(d->cfg, nullptr, err) != 0 ||
        make_dir(d->root, nullptr, err) != 0)
        return -1;
    /* A new home gets the board's factory files: the configuration and the
     * voice prompts. */
    if (home_new) {
        std::string seed = s.files_dir + "/home";
        const char *cp = access("/usr/bin/cp", X_OK) == 0 ? "/usr/bin/cp" : "/bin/cp";
        if (access(seed.c_str(), F_OK) != 0 ||
            sandbox_spawn({cp, "-RP", "--preserve=mode,timestamps", "--", seed + "/.", d->home + "/"}) != 0) {
            *err = "cannot seed " + d->home + " from " + seed + " (is the project built?)";
            return -1;
        }
    }
    return 0;
}

/* The parts of the board directory the board's root writes in (home, cfg,
 * run) belong to it; the card is its server's. A board directory of an
 * older boardsim, or files put there from the host, are handed over. */
static int own_board_parts(const board_dirs &d, std::string *err)
{
    for (const std::string *p : {&d.home, &d.cfg, &d.run}) {
        int fd = open(p->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || board_own_tree(fd, d.owner_uid, d.owner_gid) != 0) {
            *err = "cannot hand " + *p + " to the board's root: " + strerror(errno);
            if (fd >= 0)
                close(fd);
            return -1;
        }
        close(fd);
    }
    return 0;
}

/* init.pid, in the board directory beside .owner, where no board program
 * reaches: written whole under a new name, then renamed into place. */
static void write_init_pid(const board_dirs &d, pid_t init)
{
    std::string text = std::to_string(init) + "\n";
    int dir_fd = open(d.dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int fd = dir_fd < 0 ? -1 : board_open_at(dir_fd, BOARD_INIT_PID ".new", O_WRONLY, 0644, BOARD_OPEN_REPLACE);
    bool ok = fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size();
    if (fd >= 0)
        close(fd);
    if (!ok || renameat(dir_fd, BOARD_INIT_PID ".new", dir_fd, BOARD_INIT_PID) != 0)
        fprintf(stderr, "boardsim: cannot write %s/" BOARD_INIT_PID ": %s\n", d.dir.c_str(), strerror(errno));
    if (dir_fd >= 0)
        close(dir_fd);
}

static void remove_board_dir(const board_dirs &d)
{
    if (!d.temporary)
        return;
    std::error_code ec;
    fs::remove_all(d.dir, ec);
    if (ec)
        fprintf(stderr, "boardsim: cannot remove %s: %s\n", d.dir.c_str(), ec.message().c_str());
}

int sandbox_run(const board_options &o)
{
    std::string err;
    board_sources s = sandbox_sources();
    board_dirs d;
    pid_t parent;
    int parent_fd = sandbox_watch_open(&parent);
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = on_ending;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    if (become_root(&err) != 0) {
        fprintf(stderr, "boardsim: %s\n", err.c_str());
        return 1;
    }
    std::vector<int> listen_socks;
    if (prepare_dirs(o, s, &d, &err) != 0 || sandbox_forward_listen(o.forwards, &listen_socks, &err) != 0) {
        fprintf(stderr, "boardsim: %s\n", err.c_str());
        remove_board_dir(d);
        return 1;
    }
    board_idmap ids;
    sandbox_board_idmap(&ids);
    d.owner_uid = ids.root_uid;
    d.owner_gid = ids.root_gid;
    if (own_board_parts(d, &err) != 0) {
        fprintf(stderr, "boardsim: %s\n", err.c_str());
        remove_board_dir(d);
        return 1;
    }
    std::string pid_file = d.dir + "/" BOARD_INIT_PID;
    unlink(pid_file.c_str());
    if (board_state_create(d.run.c_str(), o.speed, o.mac.c_str(), o.pace_permille, d.owner_uid, d.owner_gid) != 0) {
        remove_board_dir(d);
        return 1;
    }

    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        perror("boardsim: pipe");
        remove_board_dir(d);
        return 1;
    }
    board_userns u;
    board_console console;
    if (sandbox_userns_create(&u, ids, &err) != 0 || sandbox_console_open(&console, "/dev/ptmx", d.owner_uid, d.owner_gid, &err) < 0) {
        fprintf(stderr, "boardsim: %s\n", err.c_str());
        remove_board_dir(d);
        return 1;
    }
    fflush(stdout);
    fflush(stderr);
    /* The network is the board's user namespace's own (joined by the init). */
    long flags = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWUTS | CLONE_NEWIPC | SIGCHLD;
    pid_t init = (pid_t)syscall(SYS_clone, flags, nullptr, nullptr, nullptr, nullptr);
    if (init < 0) {
        fprintf(stderr, "boardsim: cannot create the board's namespaces: %s\n", strerror(errno));
        sandbox_userns_close(&u);
        remove_board_dir(d);
        return 1;
    }
    if (init == 0) {
        close(ready[0]);
        sandbox_bind_to_launcher();
        for (int x : listen_socks)
            close(x);
        sandbox_init(o, d, s, u, console, ready[1]);
    }
    sandbox_userns_close(&u);
    close(ready[1]);
    forward_signals(init);

    std::string reply;
    char buf[512];
    ssize_t n;
    while ((n = read(ready[0], buf, sizeof(buf))) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        reply.append(buf, (size_t)n);
        if (reply.find('\n') != std::string::npos)
            break;
    }
    close(ready[0]);
    if (reply != "ok\n") {
        if (!reply.empty() && reply.back() == '\n')
            reply.pop_back();
        fprintf(stderr, "boardsim: the board did not start: %s\n", reply.empty() ? "its init died" : reply.c_str());
        for (int x : listen_socks)
            close(x);
        wait_child(init);
        remove_board_dir(d);
        return 1;
    }
    write_init_pid(d, init);

    pid_t relay = sandbox_forward_start(init, o.forwards, listen_socks, &err);
    if (relay < 0) {
        fprintf(stderr, "boardsim: %s\n", err.c_str());
        kill(init, SIGTERM);
    } else if (!o.forwards.empty()) {
        /* What a script that starts the board waits for: from here on the
         * directory and the ports are this board's. */
        std::string fw;
        for (const board_forward &f : o.forwards)
            fw += (fw.empty() ? "" : ", ") + std::string("127.0.0.1:") + std::to_string(f.host_port) +
                  " reaches the board's port " + std::to_string(f.board_port);
        fprintf(stderr, "boardsim: board up in %s; %s\n", d.dir.c_str(), fw.c_str());
    }
    sandbox_watch_start(parent_fd, parent, d.dir, init);
    sandbox_console_relay(&console, init);
    int status = wait_child(init);
    sandbox_lock_mark_ending();
    sandbox_forward_stop(relay);
    unlink(pid_file.c_str());
    remove_board_dir(d);
    return status;
}

int sandbox_exec(const std::string &board_dir, const std::vector<std::string> &cmd)
{
    std::string err;
    pid_t init;
    char cwd_buf[4096];
    std::string cwd = getcwd(cwd_buf, sizeof(cwd_buf)) ? cwd_buf : "/";
    board_idmap ids;
    sandbox_board_idmap(&ids);
    board_console console;
    /* The command joins the board's user namespace itself, in its own
     * process: this one stays outside, copying its terminal (a pty of the
     * board's own devpts, whose multiplexer no board program can replace). */
    if (board_find_init(board_dir, &init, &err) != 0 || board_join(init, BOARD_NS_ALL & ~BOARD_NS_USER, &err) != 0 ||
        sandbox_console_open(&console, "/dev/pts/ptmx", ids.root_uid, ids.root_gid, &err) < 0) {
        fprintf(stderr, "boardsim: %s\n", err.c_str());
        return 1;
    }
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child < 0) {
        perror("boardsim: fork");
        return 1;
    }
    if (child == 0)
        sandbox_run_program(cmd, cwd, console);
    forward_signals(child);
    sandbox_console_relay(&console, child);
    return wait_child(child);
}
