/* A quiet log for lines that a peer can repeat at will (a flood of
 * datagrams, a client that reconnects at once): the first line of a kind is
 * said; more of the same kind within CDR_LOG_QUIET_PERIOD_S of it are only
 * counted, and the count is said once per period, by the clock, also when
 * the repeats have stopped. After a period with none, the next one is said
 * again.
 *
 * A record is not locked: one thread owns it, or its users share a lock.
 * The owner calls cdr_log_quiet_tick at least once a period (a poll that
 * waits cdr_log_quiet_wait_ms, or a timer) so that counts are said. */
#ifndef CDR_LOG_QUIET_H
#define CDR_LOG_QUIET_H

#include <stdint.h>

/* Lines of a kind after the first one said are counted, and the count said,
 * over this period (seconds of the monotonic clock). */
#define CDR_LOG_QUIET_PERIOD_S 10

typedef struct {
    const char *who;        /* the count line's prefix ("discovery") */
    const char *what;       /* how the count line names the lines counted */
    bool counting;          /* a line was said less than a period ago */
    int64_t since_ms;       /* when the current period began */
    uint32_t count;         /* lines counted in it, not said */
} CdrLogQuiet;

/* Milliseconds of the monotonic clock. */
int64_t cdr_log_quiet_now_ms(void);

/* One line of the kind at now: true when the caller says it, false when it
 * was counted. */
bool cdr_log_quiet_take(CdrLogQuiet *q, int64_t now);

/* At the end of a period: its count is said ("WHO: N more WHAT in 10 s") and
 * a new period begins, or, when it counted nothing, the kind is quiet
 * again. */
void cdr_log_quiet_tick(CdrLogQuiet *q, int64_t now);

/* Milliseconds until the current period of q ends, or -1 (no end due). */
int cdr_log_quiet_wait_ms(const CdrLogQuiet *q, int64_t now);

/* cdr_log_quiet_tick on each of the n records, then the milliseconds until
 * the first of their periods ends, or -1 (none due): how long the owner
 * may wait before it ticks them again. */
int cdr_log_quiet_tick_all(CdrLogQuiet *qs, int n, int64_t now);

#endif
