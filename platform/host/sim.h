/* Test hooks shared by every module of the simulated media platform: the
 * journal of platform calls, failure injection by call name, the media
 * clock shared by video and audio, and the board's speed factor. */
#ifndef SIM_H
#define SIM_H

#include <stdint.h>
#include "platform/hi_types.h"

/* Journals one platform call (board journal, source "mpp"): "<call> <args>".
 * Used for set-up and tear-down calls, not for per-frame calls. */
void sim_journal(const char *call, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

/* The code injected into a named call, or 0. Injections come from the
 * environment variable MPP_INJECT ("CALL=CODE[,CALL=CODE...]", CODE in hex
 * or decimal), read once, or from sim_inject in-process (code 0 clears). */
HI_S32 sim_injected(const char *call);
void sim_inject(const char *call, HI_S32 code);

/* Speed factor of the simulated sensor and microphone (1..4, from the board
 * state; 1 when no board is reachable). */
int sim_speed(void);

/* The media clock in microseconds: CLOCK_MONOTONIC, running sim_speed()
 * times faster than real time from the first call on, so that frame time
 * stamps keep their real spacing while a fast board produces frames sooner.
 * Video and audio time stamps are taken from this one clock. */
uint64_t sim_clock_us(void);

/* Sleeps until the media clock reaches t_us (returns at once when past). */
void sim_sleep_until_us(uint64_t t_us);

#endif
