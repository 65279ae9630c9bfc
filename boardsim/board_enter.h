/* Entering a board: what boardsim's init and `boardsim exec` do to a process
 * before it runs board code (capabilities, environment), and how a process
 * on the host joins a running board (boardsim exec, boardctl --board-dir). */
#ifndef BOARD_ENTER_H
#define BOARD_ENTER_H

#include <sys/types.h>

#include <string>
#include <vector>

/* Capabilities no board process may hold: setting the clock, rebooting,
 * loading modules, raw I/O and creating device nodes; with ids, also
 * changing user and group ids (the board's programs; the init keeps them).
 * Dropped from the bounding set (so nothing started later regains them)
 * and from the caller's own sets. 0 or -1 (message in err). */
int board_drop_caps(std::string *err, bool ids = false);

/* Closes every descriptor above 2: what the operator's shell held (a
 * terminal, a file only root may read) reaches no board program. */
void board_close_others(void);

/* Makes the caller one of the board's programs: it joins the board's own
 * user namespace (the one that owns its mount namespace) and takes the ids
 * of the board's root there, which on the host are an unprivileged range's;
 * it is not dumpable until it runs a program, so the board's programs
 * cannot trace it while it still holds anything of the host's. Then
 * board_drop_caps, since joining gives every capability of that namespace
 * back. The caller must be single threaded and in the board's mount
 * namespace. 0 or -1. */
int board_enter_userns(std::string *err);

/* The environment of a board process: the caller's, with the stand-in tools
 * first on PATH, TZ=UTC, HOME=/root, and nothing that points to the host's
 * temporary or board directories. */
std::vector<std::string> board_child_env(void);

/* The pid (host view) of the init of the running board of board_dir; checks
 * that the process really is that board's init. 0 or -1 (message in err). */
int board_find_init(const std::string &board_dir, pid_t *pid, std::string *err);

/* Namespaces to join. */
enum {
    BOARD_NS_MNT = 1,
    BOARD_NS_UTS = 2,
    BOARD_NS_NET = 4,
    BOARD_NS_PID = 8,     /* takes effect for children forked afterwards */
    BOARD_NS_IPC = 16,
    BOARD_NS_USER = 32,   /* the board's programs' user namespace, joined last */
    BOARD_NS_ALL = 63,
};

/* Joins the given namespaces of the board whose init is pid (the init's
 * own user namespace first, when the launcher ran without root). The
 * caller must be single threaded. After BOARD_NS_MNT its root is the
 * board's root; after BOARD_NS_USER it is one of the board's programs (see
 * board_enter_userns; the caller then drops the capabilities). In a checked
 * build, joining the mount or PID namespace runs the leak check first, in
 * place of the one at exit (which cannot work from inside). 0 or -1. */
int board_join(pid_t pid, int ns_mask, std::string *err);

/* The board's exit status from a wait status: the code, or 128 + signal. */
int board_wait_status(int status);

#endif
