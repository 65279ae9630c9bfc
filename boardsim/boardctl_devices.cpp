/* boardctl's device inputs: the accelerometer's vector and the 2.4 GHz
 * remote's keys and pairing. */
#include "boardsim/boardctl.h"
#include "boardsim/board_remote.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

int boardctl_accel(int x, int y, int z, int hold_ms)
{
    if (hold_ms < 0 || board_state_open() != 0 || board_state_lock() != 0)
        return -1;
    board_accel_model &a = board_state_map()->accel;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    a.x = x;
    a.y = y;
    a.z = z;
    a.hold_ms = hold_ms;
    a.set_at_us = (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
    a.seq++;
    if (hold_ms == 0) {   /* a new resting vector */
        a.reserved[0] = (uint32_t)x;
        a.reserved[1] = (uint32_t)y;
        a.reserved[2] = (uint32_t)z;
        a.reserved[3] = 1;
    }
    board_journal("boardctl", "accel %d %d %d %d", x, y, z, hold_ms);
    board_state_unlock();
    return 0;
}

int boardctl_remote_key(int code)
{
    if (board_remote_key(code) != 0) {
        fprintf(stderr, "boardctl: the remote is not paired\n");
        return -1;
    }
    return 0;
}

int boardctl_remote_pair(void)
{
    return board_remote_pair();
}

/* Whole decimal number, within [lo, hi]. */
static bool parse_int(const char *s, long lo, long hi, int *out)
{
    char *end;
    long v = strtol(s, &end, 10);
    if (*s == '\0' || *end != '\0' || v < lo || v > hi)
        return false;
    *out = (int)v;
    return true;
}

int boardctl_cmd_accel(int argc, char **argv)
{
    int v[4] = {0, 0, 0, 0};
    if (argc != 4 && argc != 5)
        return 2;
    for (int i = 1; i < argc; i++)
        if (!parse_int(argv[i], i == 4 ? 0 : -512, i == 4 ? 3600000 : 511, &v[i - 1]))
            return 2;
    return boardctl_accel(v[0], v[1], v[2], v[3]) == 0 ? 0 : 1;
}

int boardctl_cmd_remote(int argc, char **argv)
{
    int code;
    if (argc == 3 && strcmp(argv[1], "key") == 0 && parse_int(argv[2], 0, 255, &code))
        return boardctl_remote_key(code) == 0 ? 0 : 1;
    if (argc == 2 && strcmp(argv[1], "pair") == 0)
        return boardctl_remote_pair() == 0 ? 0 : 1;
    return 2;
}
