/* Board journal: /run/board/journal, one line per event,
 * "<monotonic s.us> <source> <text>", appended with a single write so that
 * lines of several processes never interleave. Tests read it to check orders
 * and pulse lengths, so the time stamp is CLOCK_MONOTONIC, common to every
 * process of the board. */
#include "boardsim/board_files.h"
#include "boardsim/board_state.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

static std::mutex g_journal_lock;
static int g_journal_fd = -1;

static int journal_fd(void)
{
    std::lock_guard<std::mutex> guard(g_journal_lock);
    if (g_journal_fd < 0) {
        /* Created by the board at start; a missing run directory means we
         * are not on a board, and the state's open says so loudly. A link
         * in its place is refused: host-side tools append here too. */
        g_journal_fd = board_open_in(board_run_dir(), BOARD_JOURNAL_NAME, O_WRONLY | O_APPEND | O_CREAT, 0644,
                                     BOARD_OPEN_EXISTING);
    }
    return g_journal_fd;
}

void board_journal(const char *source, const char *fmt, ...)
{
    int fd = journal_fd();
    if (fd < 0)
        return;
    char line[1024];
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    int n = snprintf(line, sizeof(line), "%lld.%06ld %s ", (long long)ts.tv_sec, ts.tv_nsec / 1000,
                     source ? source : "?");
    if (n < 0 || n >= (int)sizeof(line) - 2)
        return;
    va_list ap;
    va_start(ap, fmt);
    int m = vsnprintf(line + n, sizeof(line) - n - 1, fmt, ap);
    va_end(ap);
    if (m < 0)
        m = 0;
    size_t len = (size_t)n + (size_t)m;
    if (len > sizeof(line) - 2)
        len = sizeof(line) - 2;
    /* One event, one line, whatever the text holds. */
    for (size_t i = (size_t)n; i < len; i++)
        if (line[i] == '\n' || line[i] == '\r')
            line[i] = ' ';
    line[len++] = '\n';
    ssize_t w;
    do {
        w = write(fd, line, len);
    } while (w < 0 && errno == EINTR);
}
