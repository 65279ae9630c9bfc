/* Layout of the board state file /run/board/state.
 *
 * The functions of board_state.h are the way to reach the state; this header
 * is for the device models that keep their registers and inputs here (the
 * accelerometer vector, the 2.4 GHz packets, the audio codec's settings):
 * they take the state's lock, read or change their own part and journal what
 * changed. Every field is zero at board start unless board_state_create sets
 * it. Growing a model's part: use its reserved words, or take room from
 * `reserved` at the end and bump BOARD_STATE_VERSION. */
#ifndef BOARD_STATE_LAYOUT_H
#define BOARD_STATE_LAYOUT_H

#include <pthread.h>
#include <stdint.h>

#include "boardsim/board_state.h"

#define BOARD_STATE_MAGIC    0x42564154u   /* "TAVB" */
#define BOARD_STATE_VERSION  1u

/* One GPIO bank: eight lines, PL061-style. */
struct board_gpio_bank {
    uint32_t dir;                              /* bit set = output */
    uint32_t latch;                            /* what the outputs drive */
    uint32_t input;                            /* what the outside drives on inputs */
    uint32_t plain[BOARD_GPIO_WINDOW / 4];     /* other registers of the window, stored only */
};

/* Accelerometer (BMA250 on /dev/spidev1.1): the vector the sensor reports. */
struct board_accel_model {
    int32_t x, y, z;          /* in the sensor's raw units */
    int32_t hold_ms;          /* how long a driven shock lasts, 0 = for ever */
    int64_t set_at_us;        /* monotonic time the vector was set */
    uint32_t seq;             /* bumped on every change */
    uint32_t reserved[9];
};

/* 2.4 GHz transceiver (LT8900 on /dev/spidev1.0): packets from the remote
 * to the board (in) and from the board to the remote (out), and the chip's
 * registers. */
#define BOARD_RADIO_SLOTS     16
#define BOARD_RADIO_PKT_MAX   32
struct board_radio_packet {
    uint32_t len;
    uint8_t data[BOARD_RADIO_PKT_MAX];
};
struct board_radio_queue {
    uint32_t head, tail;      /* head == tail: empty */
    struct board_radio_packet pkt[BOARD_RADIO_SLOTS];
};
struct board_radio_model {
    struct board_radio_queue in, out;
    uint16_t regs[64];
    uint32_t reserved[16];
};

/* Audio codec (/dev/acodec): the last value of each request, by request
 * number (the low byte of the ioctl code). */
struct board_acodec_model {
    int32_t value[64][2];
    uint32_t reserved[32];
};

struct board_state_file {
    uint32_t magic;
    uint32_t version;
    uint32_t size;
    uint32_t pad0;
    pthread_mutex_t lock;     /* process-shared, robust */

    int32_t speed;            /* 1..4 */
    int32_t card_present;
    char mac[24];             /* "02:11:22:33:44:55" */
    uint64_t pidns_ino;       /* the board's PID namespace, set by its init */

    uint32_t pinmux[BOARD_PINMUX_SIZE / 4];
    struct board_gpio_bank gpio[BOARD_GPIO_BANKS];

    int64_t rtc_offset;       /* hardware clock = host time + offset, seconds */
    uint8_t fm_regs[256];

    struct board_accel_model accel;
    struct board_radio_model radio;
    struct board_acodec_model acodec;

    /* --pace: the media clock's rate in thousandths of the speed; 0 (a
     * state made before the setting existed) is 1000 */
    int32_t pace_permille;
    uint32_t pad1;

    uint8_t reserved[16384 - 8];
};

/* Whether a copy of a board's state, read from a file a board program may
 * have written, is whole and within range (the header and every value a
 * new boot carries over: the clock's offset, at host time now): a state
 * that is not is damaged, and nothing of it is kept. */
bool board_state_sound(const struct board_state_file *s, int64_t now);

/* The mapped state (board_state_open first), or NULL when not mapped. */
struct board_state_file *board_state_map(void);

/* The state's lock, for models that change several fields at once. 0, or -1
 * when the state is not mapped. A holder that died is recovered from. */
int board_state_lock(void);
void board_state_unlock(void);

/* The init records the board's PID namespace, so that tools that signal the
 * board's init (reboot) can tell they run inside this board. */
int board_set_pidns(uint64_t ino);
uint64_t board_pidns(void);

#endif
