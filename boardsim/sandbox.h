/* boardsim's inner parts: the board's options and host directories, and the
 * steps that build and run a board (root, network, card, UART relay, init). */
#ifndef SANDBOX_H
#define SANDBOX_H

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

/* --forward HOSTPORT:BOARDPORT */
struct board_forward {
    int host_port;
    int board_port;
};

struct board_options {
    std::string board_dir;          /* empty: a temporary board */
    uint64_t card_bytes = 2ull << 30;
    bool card = true;
    std::string mac = "02:11:22:33:44:55";
    int speed = 1;
    int pace_permille = 1000;       /* --pace, in thousandths */
    std::vector<board_forward> forwards;
    std::string usr_layer;          /* --usr-layer: a host folder over /usr; empty none */
    std::vector<std::string> cmd;
};

/* Host directories of one board. */
struct board_dirs {
    std::string dir;                /* the board directory */
    std::string run, card, home, cfg, root;
    bool temporary = false;
    /* The host ids of the board's root (board_ids.h): what owns the files
     * the board writes. */
    uid_t owner_uid = 0;
    gid_t owner_gid = 0;
};

/* A board program's terminal: boardsim's pty where the operator's was one
 * (sandbox_console_open below). */
struct board_console {
    int master = -1, slave = -1, out = -1;
    bool tty[3] = {false, false, false};
};

/* Where the project lives (fixed at build time). */
struct board_sources {
    std::string source_dir;         /* the checkout */
    std::string build_dir;          /* build/, with bin/ */
    std::string files_dir;          /* build/board: the board's generated files */
};

board_sources sandbox_sources(void);

/* Option checks; each returns 0 or -1 with a message in err. */
int sandbox_parse_size(const std::string &text, uint64_t *bytes, std::string *err);
/* --pace: "0.9" -> 900; 0.1 to 1. */
int sandbox_parse_pace(const std::string &text, int *permille, std::string *err);
int sandbox_check_mac(const std::string &text, std::string *normalised, std::string *err);

/* Runs a program (argument vector, no shell) and waits: its exit status, or
 * -1 when it could not be started. cwd_fd >= 0 runs it in that directory. */
int sandbox_spawn(const std::vector<std::string> &argv, int cwd_fd = -1);

/* The board's own user namespace (its programs are root there, with no
 * powers over the host) and the network namespace it owns, held open. */
struct board_userns {
    int user_fd = -1;
    int net_fd = -1;
};
/* How the board's ids map onto the launcher's (sandbox_userns.cpp). */
struct board_idmap {
    std::string uid_map, gid_map;   /* as written to /proc/PID/uid_map */
    uid_t root_uid = 0;             /* the board root's ids on the launcher's side */
    gid_t root_gid = 0;
};
void sandbox_board_idmap(board_idmap *m);
/* Made by the launcher before the board's init: 0 or -1 (message in err). */
int sandbox_userns_create(board_userns *u, const board_idmap &m, std::string *err);
void sandbox_userns_close(board_userns *u);
/* Run by the init once the board root is complete: moves the init into a
 * copy of its mount namespace owned by the board's user namespace, where
 * every mount is locked against the board's programs. 0 or -1. */
int sandbox_userns_lock_mounts(const board_userns &u, std::string *err);

/* Steps of the board's init, before and after the switch to the board root.
 * Each returns 0 or -1 with a message in err. */
int sandbox_setup_net(const board_options &o, std::string *err);
int sandbox_build_root(const board_options &o, const board_dirs &d, const board_sources &s, std::string *err);
int sandbox_enter_root(const board_dirs &d, std::string *err);
/* The card's storage at BOARD_CARD_STORE under the board root: DIR/card
 * served by the card's file system, or (in_memory) a tmpfs loaded from it
 * that sandbox_card_save writes back when the board ends. */
int sandbox_card_start(const board_options &o, const board_dirs &d, bool *in_memory, std::string *err);
int sandbox_card_save(int board_dir_fd);
/* For the init's card service, hold_fd being the storage's folder
 * (BOARD_CARD_HOLD): a pull ends the card's server, so that every path
 * still open on the card (other mount namespaces, working directories,
 * descriptors) fails from then on, and takes its file system off the
 * storage; fresh puts a new card file system of the same tree on the
 * storage once the card was pulled: 1, 0 when the card on the storage is
 * still served, or -1 with errno. A card kept in memory stays as it is. */
void sandbox_card_pull(int hold_fd);
int sandbox_card_fresh(int hold_fd);
/* Mounts the card's file system over tree (a directory of the board
 * directory), of bytes, on mountpoint and starts its server (a child of the
 * caller, in the board, named name), waiting until it has counted the
 * tree; flags: CARD_FS_AS_OWNER, it makes files as the board's root;
 * CARD_FS_SOCKETS, it takes Unix sockets too. 0 (pidfd, when given, takes
 * the server's pidfd); 1 when FUSE cannot be used here; -1 on any other
 * failure. The reason is in err. */
enum { CARD_FS_AS_OWNER = 1, CARD_FS_SOCKETS = 2 };
int sandbox_card_fs_start(const char *name, const std::string &tree, uint64_t bytes, const board_dirs &d,
                          int flags, const std::string &mountpoint, std::string *err, int *pidfd = nullptr);
/* The same once the board runs, for a fresh card: the connection fuse_fd
 * (a new open of /dev/fuse) and the tree tree_fd (the caller keeps it);
 * the server counts the tree before it answers, and the caller does not
 * wait for it. The server's pidfd, or -1 (message in err). */
int sandbox_card_fs_renew(const char *name, int fuse_fd, int tree_fd, uint64_t bytes, uid_t owner_uid,
                          gid_t owner_gid, int flags, const std::string &mountpoint, std::string *err);

/* The board's state file (sandbox_state.cpp): start, while the board root
 * is built under root, binds a copy of the board directory's state file
 * (on a tmpfs of its own) at /run/board/state; save, in the init once the
 * board has ended, writes that copy back into the board directory. Each
 * returns 0 or -1 (start: message in err; save: the directory's file is
 * left as it was). */
int sandbox_state_start(const std::string &root, const board_dirs &d, std::string *err);
int sandbox_state_save(int board_dir_fd, uid_t owner_uid, gid_t owner_gid);

/* UART2: a pty whose slave is /dev/ttyAMA2 and whose master the init relays
 * to the socket and log in /run/board; the line belongs to the board's root
 * (owner ids on the init's side). The socket is made first, while the
 * board root is built: in the board directory's run, where a peer on the
 * host connects to it, and bound at the same place in the board (its
 * listening descriptor, or -1 with a message in err). */
struct uart_relay;
int uart_relay_listen(const board_dirs &d, std::string *err);
uart_relay *uart_relay_start(int listen_fd, uid_t owner_uid, gid_t owner_gid, std::string *err);
/* poll() entries of the relay and their handling. */
void uart_relay_fill_poll(uart_relay *u, std::vector<struct pollfd> *fds);
void uart_relay_handle(uart_relay *u, const std::vector<struct pollfd> &fds);

/* The board's init: runs the command, relays the UART, reaps, and ends the
 * board. Never returns. */
[[noreturn]] void sandbox_init(const board_options &o, const board_dirs &d, const board_sources &s,
                               const board_userns &u, const board_console &console, int ready_fd);

/* Forwards of host loopback ports into the board: parsing, the host's
 * listening sockets (made before the board starts, so a taken port stops
 * the run before it boots: 0, or -1 naming the port in err), and the relay
 * process (joined to the board's network) started once the board runs;
 * its pid, 0 without forwards, or -1 (message in err). */
int sandbox_parse_forward(const std::string &text, board_forward *f, std::string *err);
int sandbox_forward_listen(const std::vector<board_forward> &fw, std::vector<int> *socks, std::string *err);
pid_t sandbox_forward_start(pid_t init, const std::vector<board_forward> &fw, const std::vector<int> &socks,
                            std::string *err);
void sandbox_forward_stop(pid_t relay_pid);

/* The board directory's locks (sandbox_lock.cpp): 0 once the directory is
 * this launcher's (waiting for a board that is ending), -1 with what to do
 * in err. sandbox_lock_mark_ending() tells a new launcher that this board
 * is on its way out, so that it waits instead of refusing (safe in a signal
 * handler). Every process the launcher forks without exec calls
 * sandbox_bind_to_launcher() first: it dies with the launcher. */
int sandbox_lock_board_dir(const std::string &dir, std::string *err);
void sandbox_lock_mark_ending(void);
void sandbox_bind_to_launcher(void);

/* The watch over the launcher's parent: sandbox_watch_open, called first,
 * takes the parent (a pidfd, or -1 where there are none); once the board
 * runs, sandbox_watch_start turns the ignition off (boardctl --board-dir
 * board_dir usb off) and ends the board when that parent goes away. */
int sandbox_watch_open(pid_t *parent);
void sandbox_watch_start(int pidfd, pid_t parent, const std::string &board_dir, pid_t init);

/* The terminal of a board program (sandbox_console.cpp): where boardsim's
 * standard input, output or error is a terminal, a pty of boardsim's own
 * takes its place. open: 1 with a pty from ptmx (a pty multiplexer node,
 * opened without following a link; its slave belongs to uid:gid),
 * 0 when no terminal is involved, -1 (message in err). attach, in the
 * program's process: a session of its own, with the pty's slave as its
 * terminal. relay, in boardsim outside the board: copies between the pty
 * and the operator's terminal until child ends. */
int sandbox_console_open(board_console *c, const char *ptmx, uid_t uid, gid_t gid, std::string *err);
void sandbox_console_attach(const board_console &c);
void sandbox_console_relay(board_console *c, pid_t child);

/* Runs cmd as a program of the board whose mount and PID namespaces the
 * caller (single threaded) is in, in cwd (or /), on console, with the
 * board's environment and extra_env ("NAME=value") (sandbox_program.cpp).
 * Never returns. */
[[noreturn]] void sandbox_run_program(const std::vector<std::string> &cmd, const std::string &cwd,
                                      const board_console &console,
                                      const std::vector<std::string> &extra_env = {});

/* boardsim run and exec. */
int sandbox_run(const board_options &o);
int sandbox_exec(const std::string &board_dir, const std::vector<std::string> &cmd);

#endif
