/* boardctl: drives and reads the board from outside the recorder (power,
 * keys, the call line, the card, registers, LEDs, journal). The functions
 * act on the board the caller is in; tests call them in-process, the
 * boardctl program from the command line. The device inputs (accel,
 * remote) are in boardctl_devices.cpp. */
#ifndef BOARDCTL_H
#define BOARDCTL_H

#include <stdio.h>
#include <stdint.h>

#include <string>

/* GPIO lines of the board's inputs and LEDs. */
#define BOARD_LINE_KEY_BANK     7   /* reset key: GPIO7_0, low while pressed */
#define BOARD_LINE_KEY_BIT      0
#define BOARD_LINE_USB_BANK     8   /* USB power: GPIO8_1, high while present */
#define BOARD_LINE_USB_BIT      1
#define BOARD_LINE_CALL_BANK    6   /* Bluetooth call: GPIO6_5, high while a call is active */
#define BOARD_LINE_CALL_BIT     5

/* LEDs, active low: lit while the line is an output driven low. */
enum { BOARD_LED_GPIO7_1 = 0, BOARD_LED_GPIO6_6 = 1 };

/* How long boardctl started from the host (--board-dir; it runs inside
 * the board) waits for the board's state lock before it says the state
 * does not answer (board_state_bound_waits); its holders keep it for
 * microseconds. */
#define BOARDCTL_STATE_WAIT_MS 3000

int boardctl_usb(int on);
int boardctl_key(int down);
int boardctl_btcall(int on);

/* Accelerometer vector in raw units (32 per g, -512..511 per axis): with
 * hold_ms 0 the resting vector, otherwise a shock that lasts hold_ms, at
 * most BOARDCTL_SHOCK_MAX_MS (a real knock is over within a second; a
 * longer one reads as a knock every second, each a photo and a clip). */
#define BOARDCTL_SHOCK_MAX_MS 5000
int boardctl_accel(int x, int y, int z, int hold_ms);
/* The remote: a key press with its paired id (-1 when never paired), or a
 * pairing request. */
int boardctl_remote_key(int code);
int boardctl_remote_pair(void);
int boardctl_cmd_accel(int argc, char **argv);
int boardctl_cmd_remote(int argc, char **argv);

/* Inserting creates the card nodes; removing deletes them and unmounts the
 * card lazily, as pulling a card does to a mounted file system. The card's
 * contents stay in its storage. */
int boardctl_card_insert(void);
int boardctl_card_remove(void);

/* 1 lit, 0 dark, -1 unreachable state or unknown LED. */
int boardctl_led_lit(int led);

int boardctl_print_regs(FILE *out);
/* Watches the LEDs for one 2-s period of their blinker and prints, for
 * each, its pattern (off, on, or the flashes a period) and what the
 * recorder shows with it. */
int boardctl_print_leds(FILE *out);
/* One LED line's pattern as journal text shows it at `now_ms` (the
 * board's monotonic ms): the flashes of its last whole burst (-1 steady
 * dark, 0 steady lit) and the time lit in them. */
void boardctl_led_pattern(const std::string &journal, const char *line, bool lit_now, int64_t now_ms, int *flashes,
                          long *on_ms);
/* The journal with the host's clock times, control bytes shown as `cat -v`
 * shows them (tabs kept); follow: goes on printing what is added until the
 * board goes down; all: with the LEDs' level changes, which are left out
 * otherwise. */
int boardctl_print_journal(FILE *out, bool follow, bool all);

/* A line as `cat -v` shows it: control bytes as ^X (DEL as ^?), bytes with
 * the top bit set as M- and their low seven bits, tabs kept. */
std::string boardctl_visible(const std::string &line);

/* One command line (without the program name and --board-dir): the exit
 * status (0, 1 failure, 2 usage). */
int boardctl_run(int argc, char **argv);
void boardctl_usage(FILE *out);

/* boardctl --board-dir DIR on the host (boardctl_host.cpp): runs the
 * command line inside the running board of DIR as one of the board's
 * programs and relays what it prints, checked; the exit status as
 * boardctl_run's. */
int boardctl_from_host(const std::string &board_dir, int argc, char **argv);

#endif
