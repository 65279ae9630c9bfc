/* The quiet log of repeated lines: said up to a budget per period, the
 * rest counted (see cdr_log_quiet.h). */
#include "core/cdr_log_quiet.h"

#include <algorithm>
#include <chrono>

// The record's period in milliseconds, 0 meaning CDR_LOG_QUIET_PERIOD_S: period_s 0 gives 10000,
// period_s 3 gives 3000.
static int64_t period_ms(const CdrLogQuiet *q)
{
    return (int64_t)(q->period_s ? q->period_s : CDR_LOG_QUIET_PERIOD_S) * 1000;
}

int64_t cdr_log_quiet_now_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void cdr_log_quiet_tick(CdrLogQuiet *q, int64_t now)
{
    // Does nothing while no period runs or before it ends: with since_ms 1000 and a 10 s period,
    // nothing happens until now reaches 11000.
    if (!q->counting || now - q->since_ms < period_ms(q))
        return;
    // A period that counted nothing makes the kind quiet; its next take starts a fresh period at
    // that take's time.
    if (q->count == 0) {
        q->counting = false;
        return;
    }
    printf("%s: %u more %s in %d s\n", q->who, q->count, q->what, (int)(period_ms(q) / 1000));
    q->count = 0;
    // Resetting said and since_ms gives the new period the whole budget, counted from this tick
    // rather than from the period's nominal end.
    q->said = 0;
    q->since_ms = now;
}

void cdr_log_quiet_flush(CdrLogQuiet *q, int64_t now)
{
    if (!q->counting || q->count == 0)
        return;
    // Elapsed time rounded up to whole seconds, at least 1: 1500 ms gives 2 s, 0 ms gives 1 s.
    const int64_t s = std::max<int64_t>(1, (now - q->since_ms + 999) / 1000);
    printf("%s: %u more %s in %d s\n", q->who, q->count, q->what, (int)s);
    // said and since_ms stay, so the budget already spent in this period stays spent.
    q->count = 0;
}

int cdr_log_quiet_wait_ms(const CdrLogQuiet *q, int64_t now)
{
    if (!q->counting)
        return -1;
    // Clamped to 0 once the end has passed, so a late caller ticks at once.
    return (int)std::max<int64_t>(0, q->since_ms + period_ms(q) - now);
}

bool cdr_log_quiet_take(CdrLogQuiet *q, int64_t now)
{
    // Ticking first closes an elapsed period, so a line after a long silence gets a new budget
    // instead of being counted.
    cdr_log_quiet_tick(q, now);
    if (!q->counting) {
        q->counting = true;
        q->since_ms = now;
        q->count = 0;
        q->said = 0;
    }
    // A budget of 0 still lets one line through per period.
    if (q->said < std::max<uint32_t>(1, q->budget)) {
        q->said++;
        return true;
    }
    q->count++;
    return false;
}

int cdr_log_quiet_tick_all(CdrLogQuiet *qs, int n, int64_t now)
{
    int wait = -1;
    for (int i = 0; i < n; i++) {
        cdr_log_quiet_tick(&qs[i], now);
        int w = cdr_log_quiet_wait_ms(&qs[i], now);
        // Keeps the smallest wait; records without a running period report -1 and are skipped.
        if (w >= 0 && (wait < 0 || w < wait))
            wait = w;
    }
    return wait;
}

bool cdr_log_quiet_vsay(CdrLogQuietSet *s, int kind, FILE *to, const char *fmt, va_list ap)
{
    // Holding the set's lock across the take and the write keeps two threads from both passing a
    // budget of 1.
    std::lock_guard<std::mutex> lk(*s->lock);
    if (!cdr_log_quiet_take(&s->kinds[kind], cdr_log_quiet_now_ms()))
        return false;
    vfprintf(to, fmt, ap);
    return true;
}

bool cdr_log_quiet_say(CdrLogQuietSet *s, int kind, FILE *to, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    bool said = cdr_log_quiet_vsay(s, kind, to, fmt, ap);
    va_end(ap);
    return said;
}

bool cdr_log_quiet_take_set(CdrLogQuietSet *s, int kind)
{
    std::lock_guard<std::mutex> lk(*s->lock);
    return cdr_log_quiet_take(&s->kinds[kind], cdr_log_quiet_now_ms());
}

int cdr_log_quiet_tick_set(CdrLogQuietSet *s)
{
    std::lock_guard<std::mutex> lk(*s->lock);
    return cdr_log_quiet_tick_all(s->kinds, s->n, cdr_log_quiet_now_ms());
}

void cdr_log_quiet_flush_set(CdrLogQuietSet *s)
{
    std::lock_guard<std::mutex> lk(*s->lock);
    const int64_t now = cdr_log_quiet_now_ms();
    for (int i = 0; i < s->n; i++)
        cdr_log_quiet_flush(&s->kinds[i], now);
}
