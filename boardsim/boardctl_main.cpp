/* boardctl [--board-dir DIR] COMMAND: drives and reads a board. Inside a
 * board it acts on that board. From the host, --board-dir names the running
 * board to act on: the command then runs inside that board as one of its
 * programs (boardctl_host.cpp), with its waits on the board's state bounded
 * (BOARDCTL_WAIT_MS), and this process relays what it prints. A state
 * that a board program holds or has broken is reported as not answering,
 * and boardctl ends. */
#include "boardsim/board_state.h"
#include "boardsim/boardctl.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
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
    if (!board_dir.empty())
        return boardctl_from_host(board_dir, argc - i, argv + i);
    /* Outside a board, without --board-dir: nothing to act on. */
    std::string state = std::string(board_run_dir()) + "/" BOARD_STATE_NAME;
    if (access(state.c_str(), F_OK) != 0) {
        fprintf(stderr, "boardctl: not inside a board (no %s): pass --board-dir DIR, the directory of a running "
                        "board (scripts/run's is board, or its RUN_BOARD_DIR)\n", state.c_str());
        return 1;
    }
    /* Started for a host tool (boardctl_host.cpp): bounded waits, and the
     * host's time zone for the journal's times (empty: the zone of
     * /etc/localtime, which the board shares with the host). */
    const char *wait_ms = getenv("BOARDCTL_WAIT_MS");
    if (wait_ms && atoi(wait_ms) > 0)
        board_state_bound_waits(atoi(wait_ms));
    if (const char *tz = getenv("BOARDCTL_TZ")) {
        if (*tz)
            setenv("TZ", tz, 1);
        else
            unsetenv("TZ");
        tzset();
    }
    return boardctl_run(argc - i, argv + i);
}
