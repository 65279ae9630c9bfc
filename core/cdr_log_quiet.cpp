/* The quiet log of repeated lines: the first said, the rest counted per
 * period (see cdr_log_quiet.h). */
#include "core/cdr_log_quiet.h"

#include <stdio.h>

#include <algorithm>
#include <chrono>

int64_t cdr_log_quiet_now_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void cdr_log_quiet_tick(CdrLogQuiet *q, int64_t now)
{
    if (!q->counting || now - q->since_ms < CDR_LOG_QUIET_PERIOD_S * 1000)
        return;
    if (q->count == 0) {
        q->counting = false;
        return;
    }
    printf("%s: %u more %s in %d s\n", q->who, q->count, q->what, CDR_LOG_QUIET_PERIOD_S);
    q->count = 0;
    q->since_ms = now;
}

int cdr_log_quiet_wait_ms(const CdrLogQuiet *q, int64_t now)
{
    if (!q->counting)
        return -1;
    return (int)std::max<int64_t>(0, q->since_ms + CDR_LOG_QUIET_PERIOD_S * 1000 - now);
}

bool cdr_log_quiet_take(CdrLogQuiet *q, int64_t now)
{
    cdr_log_quiet_tick(q, now);
    if (q->counting) {
        q->count++;
        return false;
    }
    q->counting = true;
    q->since_ms = now;
    q->count = 0;
    return true;
}

int cdr_log_quiet_tick_all(CdrLogQuiet *qs, int n, int64_t now)
{
    int wait = -1;
    for (int i = 0; i < n; i++) {
        cdr_log_quiet_tick(&qs[i], now);
        int w = cdr_log_quiet_wait_ms(&qs[i], now);
        if (w >= 0 && (wait < 0 || w < wait))
            wait = w;
    }
    return wait;
}
