/* A quiet log for lines that a peer or a card can make the device repeat
 * at will (a flood of datagrams, a client that reconnects at once or sends
 * the same request again and again, thousands of planted files): lines of
 * a kind are said as they come up to the kind's budget per period; more of
 * the same kind within the period are only counted, and the count is said
 * once, when the period ends by the clock, also when the repeats have
 * stopped ("WHO: N more WHAT in P s"). The next period has its budget
 * again; after a period with nothing counted the kind is quiet until its
 * next line, which begins a new period. A budget chosen above what a client
 * in normal use makes leaves its lines as they are; a flood writes at most
 * the budget and one count per kind and period.
 *
 * A record is not locked: one thread owns it, or its users share a lock
 * (a CdrLogQuietSet holds its records and their lock). The owner calls
 * cdr_log_quiet_tick at least once a period (a poll that waits
 * cdr_log_quiet_wait_ms, or a timer) so that counts are said. */
#ifndef CDR_LOG_QUIET_H
#define CDR_LOG_QUIET_H

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>

#include <mutex>

/* The period of a record that names none (seconds of the monotonic
 * clock). */
#define CDR_LOG_QUIET_PERIOD_S 10

typedef struct {
    const char *who;        /* the count line's prefix ("discovery") */
    const char *what;       /* how the count line names the lines counted */
    bool counting;          /* a period is running */
    int64_t since_ms;       /* when the current period began */
    uint32_t count;         /* lines counted in it, not said */
    uint32_t budget;        /* lines said per period before counting; 0: 1 */
    uint32_t period_s;      /* the period; 0: CDR_LOG_QUIET_PERIOD_S */
    uint32_t said;          /* lines said in the current period */
} CdrLogQuiet;

/* A record of a kind whose lines are said up to budget per period_s. */
static inline CdrLogQuiet cdr_log_quiet_kind(const char *who, const char *what, uint32_t budget,
                                             uint32_t period_s)
{
    CdrLogQuiet q = {who, what, false, 0, 0, budget, period_s, 0};
    return q;
}

/* Milliseconds of the monotonic clock. */
int64_t cdr_log_quiet_now_ms(void);

/* One line of the kind at now: true when the caller says it, false when it
 * was counted. */
bool cdr_log_quiet_take(CdrLogQuiet *q, int64_t now);

/* At the end of a period: its count is said ("WHO: N more WHAT in P s")
 * and a new period begins with the whole budget, or, when it counted
 * nothing, the kind is quiet again. */
void cdr_log_quiet_tick(CdrLogQuiet *q, int64_t now);

/* Milliseconds until the current period of q ends, or -1 (no end due). */
int cdr_log_quiet_wait_ms(const CdrLogQuiet *q, int64_t now);

/* cdr_log_quiet_tick on each of the n records, then the milliseconds until
 * the first of their periods ends, or -1 (none due): how long the owner
 * may wait before it ticks them again. */
int cdr_log_quiet_tick_all(CdrLogQuiet *qs, int n, int64_t now);

/* The count of q said now, before its period ends (a batch of work that
 * has finished), as "WHO: N more WHAT in S s" with the seconds so far;
 * the period and what it has said go on. Nothing when none was counted. */
void cdr_log_quiet_flush(CdrLogQuiet *q, int64_t now);

/* The records of one user's kinds (indexed by kind) and the lock they
 * share. */
typedef struct {
    std::mutex *lock;
    CdrLogQuiet *kinds;
    int n;
} CdrLogQuietSet;

/* A line of the kind, written to `to` (stdout, stderr) when it is within
 * the budget, else counted: true when said. */
bool cdr_log_quiet_say(CdrLogQuietSet *s, int kind, FILE *to, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
bool cdr_log_quiet_vsay(CdrLogQuietSet *s, int kind, FILE *to, const char *fmt, va_list ap);

/* One line of the kind, said by the caller when true (several lines of one
 * event under one decision), else counted. */
bool cdr_log_quiet_take_set(CdrLogQuietSet *s, int kind);

/* cdr_log_quiet_tick_all over the set, under its lock. */
int cdr_log_quiet_tick_set(CdrLogQuietSet *s);

/* cdr_log_quiet_flush on every record of the set, under its lock. */
void cdr_log_quiet_flush_set(CdrLogQuietSet *s);

#endif
