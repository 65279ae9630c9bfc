/* boardctl's device inputs: the accelerometer's vector and the 2.4 GHz
 * remote's keys and pairing. From the command line, an input that the
 * recorder cannot take (a shock while nothing reads the sensor, a pairing
 * request that gets no answer) is reported with its reason and fails. */
#include "boardsim/boardctl.h"
#include "boardsim/board_remote.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int boardctl_accel(int x, int y, int z, int hold_ms)
{
    if (hold_ms < 0 || hold_ms > BOARDCTL_SHOCK_MAX_MS || board_state_open() != 0 || board_state_lock() != 0)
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

/* How long the command line waits for the recorder: its sampler reads the
 * sensor every 10 ms, but after an event it takes the event's photo (up to
 * 2 s) and then holds off a second before it reads again; its receiver
 * polls every 1 ms. These leave room for a busy machine (a pairing answer
 * has been seen to take 4.4 s there). */
#define CMD_SENSOR_WAIT_MS  6000
#define CMD_ANSWER_WAIT_MS  20000

/* The count of the sensor's data reads, -1 when the state is unreachable. */
static int64_t accel_reads(void)
{
    if (board_state_open() != 0 || board_state_lock() != 0)
        return -1;
    int64_t n = board_state_map()->accel.reserved[4];
    board_state_unlock();
    return n;
}

/* Whether the recorder's sampler is reading the sensor now. */
static bool accel_sampled(void)
{
    int64_t before = accel_reads();
    if (before < 0)
        return false;
    for (int waited = 0; waited < CMD_SENSOR_WAIT_MS; waited += 50) {
        usleep(50 * 1000);
        if (accel_reads() != before)
            return true;
    }
    return false;
}

/* The out queue's tail: where the next packet the recorder sends goes. */
static int radio_out_tail(uint32_t *tail)
{
    if (board_state_open() != 0 || board_state_lock() != 0)
        return -1;
    *tail = board_state_map()->radio.out.tail;
    board_state_unlock();
    return 0;
}

/* Whether, from tail on, the recorder has sent a packet with command cmd. */
static bool radio_answered(uint32_t tail, uint8_t cmd)
{
    for (int waited = 0; waited < CMD_ANSWER_WAIT_MS; waited += 20) {
        usleep(20 * 1000);
        if (board_state_lock() != 0)
            return false;
        const board_radio_queue &q = board_state_map()->radio.out;
        bool found = false;
        for (uint32_t i = tail; i != q.tail && !found; i = (i + 1) % BOARD_RADIO_SLOTS) {
            uint8_t d[BOARD_REMOTE_DATA_LEN];
            found = board_remote_decode(q.pkt[i].data, q.pkt[i].len, d) == 0 && d[1] == cmd;
        }
        board_state_unlock();
        if (found)
            return true;
    }
    return false;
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
    if (v[3] > BOARDCTL_SHOCK_MAX_MS) {
        fprintf(stderr, "boardctl: a shock lasts at most %d ms (asked %d): a longer one reads as a knock every "
                        "second, each a photo and a protected clip\n", BOARDCTL_SHOCK_MAX_MS, v[3]);
        return 1;
    }
    bool sampled = accel_sampled();
    if (!sampled && v[3] > 0) {
        fprintf(stderr, "boardctl: shock not sent: the recorder is not reading the accelerometer (it has not "
                        "set it up yet, or it has shut down); try again once it records\n");
        return 1;
    }
    if (boardctl_accel(v[0], v[1], v[2], v[3]) != 0) {
        fprintf(stderr, "boardctl: the board state cannot be reached\n");
        return 1;
    }
    if (!sampled)
        printf("boardctl: resting vector set; the recorder is not reading the accelerometer yet and will "
               "find it there when it does\n");
    else if (v[3] == 0)
        printf("boardctl: resting vector %d %d %d set\n", v[0], v[1], v[2]);
    else
        printf("boardctl: shock %d %d %d sent, lasting %d ms\n", v[0], v[1], v[2], v[3]);
    return 0;
}

int boardctl_cmd_remote(int argc, char **argv)
{
    int code;
    if (argc == 3 && strcmp(argv[1], "key") == 0 && parse_int(argv[2], 0, 255, &code)) {
        if (boardctl_remote_key(code) != 0)
            return 1;
        printf("boardctl: remote key %d sent (paired id 0x%04x)\n", code, board_remote_paired_id());
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "pair") == 0) {
        uint32_t tail;
        if (radio_out_tail(&tail) != 0 || boardctl_remote_pair() != 0) {
            fprintf(stderr, "boardctl: the pairing request could not be sent (board state unreachable, or "
                            "the air is full)\n");
            return 1;
        }
        if (!radio_answered(tail, 0x82)) {
            fprintf(stderr, "boardctl: pairing request sent; the recorder has not answered it within %d s: it "
                            "pairs only in its pairing mode (the phone app's setting "
                            "telecontroller = 2 opens it for 30 s), and only while it runs\n",
                    CMD_ANSWER_WAIT_MS / 1000);
            return 1;
        }
        printf("boardctl: paired with the recorder (id 0x%04x)\n", board_remote_paired_id());
        return 0;
    }
    return 2;
}
