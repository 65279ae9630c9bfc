/* boardctl [--board-dir DIR] COMMAND: drives and reads a board. Inside a
 * board it acts on that board; from the host, --board-dir names the running
 * board to act on (its file system and network are joined, so the card
 * nodes are the board's own and its init takes the card's mount off). There
 * it is a host tool, and its waits on the board's state are bounded: a
 * state that a board program holds or has broken is reported as not
 * answering, and boardctl ends. */
#include "boardsim/board_enter.h"
#include "boardsim/board_state.h"
#include "boardsim/boardctl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

int main(int argc, char **argv)
{
    int i = 1;
    std::string board_dir;
    if (i < argc && strcmp(argv[i], "--board-dir") == 0) {
        if (i + 1 >= argc) {
            boardctl_usage(stderr);
            return 2;
        }
        board_dir = argv[i + 1];
        i += 2;
    } else if (i < argc && strncmp(argv[i], "--board-dir=", 12) == 0) {
        board_dir = argv[i] + 12;
        i++;
    }
    if (i >= argc || strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
        boardctl_usage(i >= argc ? stderr : stdout);
        return i >= argc ? 2 : 0;
    }
    /* Outside a board, without --board-dir: nothing to act on. */
    std::string state = std::string(board_run_dir()) + "/" BOARD_STATE_NAME;
    if (board_dir.empty() && access(state.c_str(), F_OK) != 0) {
        fprintf(stderr, "boardctl: not inside a board (no %s): pass --board-dir DIR, the directory of a running "
                        "board (scripts/run's is board, or its RUN_BOARD_DIR)\n", state.c_str());
        return 1;
    }
    if (!board_dir.empty()) {
        /* Joined, the board's own paths are the ones to use. */
        unsetenv("BOARD_RUN_DIR_OVERRIDE");
        board_state_bound_waits(BOARDCTL_STATE_WAIT_MS);
        pid_t pid;
        std::string err;
        if (board_find_init(board_dir, &pid, &err) != 0 || board_join(pid, BOARD_NS_MNT | BOARD_NS_NET, &err) != 0) {
            fprintf(stderr, "boardctl: %s\n", err.c_str());
            return 1;
        }
    }
    return boardctl_run(argc - i, argv + i);
}
