/* The recovery's quiet log (see cdr_recover_log.h). */
#include "core/cdr_recover_log.h"
#include "core/cdr_log_quiet.h"

/* Lines of a kind said per period: far more than a crash or a card pulled
 * leaves behind. */
#define CDR_RECOVER_LOG_BUDGET 20
#define CDR_RECOVER_LOG_PERIOD_S 60

static std::mutex &g_recover_log_lock = *new std::mutex;
static CdrLogQuiet g_recover_log[CDR_RECOVER_LOG_KINDS] = {
    cdr_log_quiet_kind("recovery", "leftover files removed", CDR_RECOVER_LOG_BUDGET, CDR_RECOVER_LOG_PERIOD_S),
    cdr_log_quiet_kind("recovery", "unfinished segments handled", CDR_RECOVER_LOG_BUDGET,
                       CDR_RECOVER_LOG_PERIOD_S),
};
static CdrLogQuietSet g_recover_logs = {&g_recover_log_lock, g_recover_log, CDR_RECOVER_LOG_KINDS};

void cdr_recover_log(int kind, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    cdr_log_quiet_vsay(&g_recover_logs, kind, stdout, fmt, ap);
    va_end(ap);
}

void cdr_recover_log_flush(void)
{
    cdr_log_quiet_flush_set(&g_recover_logs);
}
