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

/* Names the calling thread "sim_<what>" (cut to the kernel's 15 bytes), so
 * that measurements of the recorder can tell the simulated platform's
 * threads, which stand in for the board's hardware, from its own. */
void sim_thread_name(const char *what);

/* Speed factor of the simulated sensor and microphone (1..4, from the board
 * state; 1 when no board is reachable). */
int sim_speed(void);
/* The media clock's rate in thousandths of real time: the speed times the
 * board's pace (--pace; 1000 per unit of speed when none is set). */
int sim_rate_permille(void);

/* The board's one media clock in microseconds, shared by the sensor and
 * the microphone: it starts at CLOCK_MONOTONIC and runs at
 * sim_rate_permille() / 1000 times real time, but never past the limit the sensor sets, so it
 * waits while the encoders catch up (a loaded or small machine) and sound
 * and picture stay together. It never goes back. */
uint64_t sim_clock_us(void);

/* Sets the limit of the media clock: the sensor raises it as its pictures
 * are taken by the encoders; UINT64_MAX (no sensor running) lifts it. */
void sim_clock_limit_us(uint64_t limit_us);

/* For tests: the pictures the sensor has handed on since it started; the
 * newest one carries frame counter (sim_vi_frames() - 1) mod 65536. */
uint64_t sim_vi_frames(void);

/* Sleeps until the media clock reaches t_us (returns at once when past);
 * wakes when the limit is raised. */
void sim_sleep_until_us(uint64_t t_us);

#endif
