/* Shared board state of the host board.
 *
 * One memory-mapped file, /run/board/state, shared by every process of a
 * board (tavrec, the stand-in tools, tavclock, the tests and boardctl). It
 * holds the SoC registers (pin multiplexing and GPIO banks with the board's
 * GPIO semantics), the device models' inputs and registers, and the board's
 * settings. The journal, /run/board/journal, is an append-only text log of
 * every output write, stand-in tool call, device request and "reboot", one
 * line per event with a monotonic time stamp, so tests can assert orders and
 * pulse lengths.
 *
 * Nothing here touches a real device: it is the stand-in for the board's
 * hardware, reached by board code only through platform/. */
#ifndef BOARD_STATE_H
#define BOARD_STATE_H

#include <stdint.h>
#include <stddef.h>
#include <sys/types.h>

#define BOARD_RUN_DIR        "/run/board"
#define BOARD_STATE_NAME     "state"
#define BOARD_JOURNAL_NAME   "journal"
/* What the speaker played (raw PCM), appended by the platform. */
#define BOARD_SPEAKER_NAME   "speaker.pcm"
/* The access point the Wi-Fi station is connected to (its name on the first
 * line); absent while it is not connected. */
#define BOARD_WIFI_AP_NAME   "wifi_ap"

/* Register windows. */
#define BOARD_PINMUX_BASE    0x200F0000u
#define BOARD_PINMUX_SIZE    0x1000u
#define BOARD_GPIO_BASE      0x20140000u
#define BOARD_GPIO_STRIDE    0x10000u
#define BOARD_GPIO_BANKS     9
#define BOARD_GPIO_WINDOW    0x1000u   /* data 0x000-0x3FC, direction 0x400, rest plain */
#define BOARD_GPIO_DIR_OFF   0x400u

/* Exit status of `boardsim run` when the board ended through `reboot`. */
#define BOARD_REBOOT_STATUS  99

/* The directory of the board's state: BOARD_RUN_DIR, or $BOARD_RUN_DIR_OVERRIDE
 * when set (unit tests that use the state in-process outside a board). */
const char *board_run_dir(void);

/* Creates a fresh state file and journal in run_dir with the power-on levels
 * (used by boardsim at board start), replacing whatever is there without
 * following links, and starts the speaker capture afresh (the run directory
 * has a size; a board's run only holds one boot's); pace_permille is --pace in thousandths; uid and gid (host
 * ids) own the two files unless -1. 0 or -1. */
int board_state_create(const char *run_dir, int speed, const char *mac, int pace_permille = 1000,
                       uid_t uid = (uid_t)-1, gid_t gid = (gid_t)-1);

/* Host tools (boardctl, and the launcher through it) wait on the board's
 * state for at most ms: the state belongs to the board, whose programs may
 * hold its lock for ever or write over it. Past the bound a lock reports
 * that the board's state does not answer and fails; should the state be
 * broken in a way no lock call returns from (or be cut short under the
 * mapping), the process says so and ends with status 1. The board's own
 * programs wait as long as it takes (0, the default). */
void board_state_bound_waits(int ms);

/* Maps the board's state file. A missing or unreadable state file is a loud
 * error (printed) and gives -1: a zero read would mean "key pressed" and
 * "power lost" to the recorder. Safe to call repeatedly and from several
 * threads; the mapping lasts for the life of the process. */
int board_state_open(void);

/* Registers: -1 for an address outside the pin-multiplexing window and the
 * GPIO banks, else 0. GPIO data at bank + 4 x mask reads the line levels
 * AND mask (outputs read their latch, inputs their driven level) and writes
 * only the mask bits of the output latch; direction at bank + 0x400 (bit set
 * = output). Output changes are journaled. */
int board_reg_read(uint32_t addr, uint32_t *value);
int board_reg_write(uint32_t addr, uint32_t value);

/* GPIO lines GPIOn_b: tests and boardctl drive input levels and read what
 * the line shows (the latch for an output, the driven level for an input). */
int board_gpio_drive(int bank, int bit, int level);
int board_gpio_level(int bank, int bit);          /* 0, 1, or -1 */
int board_gpio_is_output(int bank, int bit);      /* 0, 1, or -1 */

/* Board settings fixed at start. */
int board_speed(void);                            /* 1..4 */
/* The media clock's pace in thousandths of the speed: 1000 runs it at the
 * speed, 900 a tenth slower (frames come as on a busy machine). */
int board_pace_permille(void);                    /* 100..1000 */
int board_mac(char *buf, size_t len);             /* "02:11:22:33:44:55" */

/* Card: present while the card nodes exist (boardctl card insert|remove). */
int board_card_present(void);
int board_set_card_present(int present);

/* Hardware clock model: the clock runs as host time + offset; a reset puts
 * it at 2000-01-01 00:00:00. The clock counts from 1970-01-01 00:00:00 to
 * 2099-12-31 23:59:59: an offset that puts it outside at host time now
 * (seconds) is a damaged state, which the model does not read and a new
 * boot does not keep. Setting such an offset is refused (-1, EINVAL). */
#define BOARD_RTC_FIRST 0LL
#define BOARD_RTC_LAST  4102444799LL
bool board_rtc_offset_valid(int64_t offset, int64_t now);
int64_t board_rtc_offset(void);
int board_set_rtc_offset(int64_t offset);

/* FM transmitter model (I2C bus 2, device 0x58): 256 byte registers. */
int board_fm_reg_write(int reg, int value);
int board_fm_reg_read(int reg);

/* Journal: one line "<monotonic s.us> <source> <text>". Appended with one
 * write, so lines of several processes never interleave. */
void board_journal(const char *source, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* sync on the board: flushes the board's own file systems (the card, /home,
 * /mnt/cfg, /run/board) with syncfs, not every file system of the host. */
void board_sync_filesystems(void);

#endif
