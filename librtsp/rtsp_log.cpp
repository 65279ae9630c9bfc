/* The RTSP server's quiet log (core/cdr_log_quiet.h): the lines that a
 * client can make the server repeat are said up to a budget per kind and
 * period, the rest counted, and the counts said by the accept thread as
 * their periods end.
 *
 * A connection's own lines (its accept, the dispatch, its threads, the
 * set-up thread's wait and end, the end of its requests) follow one
 * decision made at its accept: said for the first RTSP_LOG_CONNECTIONS
 * connections of a period, so that each story is whole, and summed up in
 * the count of connections for the others. A request's lines (its method,
 * what its handler prints, its outcome) are said up to RTSP_LOG_REQUESTS
 * per period in connections whose lines are said. A junk client that
 * connects again and again, or floods one connection with requests, thus
 * writes at most the budget and a count per period. */
#include "librtsp/rtspd.h"
#include "core/cdr_log_quiet.h"

#include <stdarg.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Connections whose lines are said per period: a player that connects
 * again for every recording it plays stays below it. */
#define RTSP_LOG_CONNECTIONS 20
/* Requests whose lines are said per period: five players starting and
 * keeping their sessions alive stay below it. */
#define RTSP_LOG_REQUESTS 120
/* Failed sends said per period. */
#define RTSP_LOG_SEND_FAILURES 30
/* Displacements and refusals said per RTSP_LOG_SHORT_PERIOD_S. */
#define RTSP_LOG_SLOT_EVENTS 3
#define RTSP_LOG_PERIOD_S 60
#define RTSP_LOG_SHORT_PERIOD_S 10

enum { RTSP_LOG_CONNECTION = RTSP_LOG_KINDS_TAKEN, RTSP_LOG_REQUEST, RTSP_LOG_SEND_FAILED, RTSP_LOG_KINDS };

static std::mutex &g_rtsp_log_lock = *new std::mutex;
static CdrLogQuiet g_rtsp_log[RTSP_LOG_KINDS] = {
    cdr_log_quiet_kind("rtsp", "connections displaced", RTSP_LOG_SLOT_EVENTS, RTSP_LOG_SHORT_PERIOD_S),
    cdr_log_quiet_kind("rtsp", "connections refused with every slot taken", RTSP_LOG_SLOT_EVENTS,
                       RTSP_LOG_SHORT_PERIOD_S),
    cdr_log_quiet_kind("rtsp", "connections (their lines not said)", RTSP_LOG_CONNECTIONS, RTSP_LOG_PERIOD_S),
    cdr_log_quiet_kind("rtsp", "requests (their lines not said)", RTSP_LOG_REQUESTS, RTSP_LOG_PERIOD_S),
    cdr_log_quiet_kind("rtsp", "failed sends", RTSP_LOG_SEND_FAILURES, RTSP_LOG_PERIOD_S),
};
static CdrLogQuietSet g_rtsp_logs = {&g_rtsp_log_lock, g_rtsp_log, RTSP_LOG_KINDS};

bool rtsp_log_take(int kind)
{
    return cdr_log_quiet_take_set(&g_rtsp_logs, kind);
}

bool rtsp_log_connection(int chn)
{
    bool said = rtsp_log_take(RTSP_LOG_CONNECTION);
    rtsp[chn]->log_said = said;
    rtsp[chn]->log_request = 0;
    return said;
}

void rtsp_log_request(int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    c->log_request = c->log_said && rtsp_log_take(RTSP_LOG_REQUEST);
}

void rtsp_chn_log(int chn, FILE *to, const char *fmt, ...)
{
    if (!rtsp[chn]->log_said)
        return;
    va_list ap;
    va_start(ap, fmt);
    vfprintf(to, fmt, ap);
    va_end(ap);
}

void rtsp_req_log(int chn, const char *fmt, ...)
{
    if (!rtsp[chn]->log_request)
        return;
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
}

void rtsp_send_failed_log(FILE *to, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    cdr_log_quiet_vsay(&g_rtsp_logs, RTSP_LOG_SEND_FAILED, to, fmt, ap);
    va_end(ap);
}

int rtsp_log_tick(void)
{
    return cdr_log_quiet_tick_set(&g_rtsp_logs);
}

void rtsp_chn_thread_debug(int chn, const char *func, int line)
{
    rtsp_chn_log(chn, stderr, "[thread Debug] func : %s, line : %d, thread ID : %lu\n", func, line,
                 (unsigned long)syscall(SYS_gettid));
}
