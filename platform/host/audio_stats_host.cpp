/* Counters of lost audio, mirrored into the board's run directory
 * ("audio_stats", beside the encoders' "venc_stats") so that a test or a
 * benchmark outside the recorder's process can see them. One fixed-width
 * line per channel, rewritten in place:
 *   "aenc N frames F drops D errors E"  encoder channel N: frames queued,
 *       frames dropped (input or output buffer full), encoder failures;
 *   "ai D.C frames F drops D"           microphone channel C of device D:
 *       frames captured, frames its user queue (HI_MPI_AI_GetFrame) pushed
 *       out unread. A frame its bound encoder refused counts as that
 *       encoder's drop.
 * Nothing is written when no board directory is there. Callers may hold
 * their module's lock: g_astats_lock is taken last. */
#include "platform/host/audio_host.h"
#include "boardsim/board_state.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

#define ASTATS_LINE 80   /* bytes per line, newline included */
#define ASTATS_AI_FIRST AENC_MAX_CHN_NUM   /* line of ai 0.0 */

static std::mutex &g_astats_lock = *new std::mutex;
static int g_astats_fd = -2;   /* -2 not tried yet, -1 no board directory */

static void put_line_locked(int slot, const char *text)
{
    char line[ASTATS_LINE];
    size_t n = strlen(text);
    if (n > ASTATS_LINE - 1)
        n = ASTATS_LINE - 1;
    memset(line, ' ', sizeof(line));
    memcpy(line, text, n);
    line[ASTATS_LINE - 1] = '\n';
    ssize_t w = pwrite(g_astats_fd, line, ASTATS_LINE, (off_t)slot * ASTATS_LINE);
    (void)w;
}

static void aenc_text(char *buf, size_t size, int chn, uint64_t frames, uint64_t drops, uint64_t errors)
{
    snprintf(buf, size, "aenc %2d frames %12llu drops %12llu errors %8llu", chn, (unsigned long long)frames,
             (unsigned long long)drops, (unsigned long long)errors);
}

static void ai_text(char *buf, size_t size, int dev, int chn, uint64_t frames, uint64_t drops)
{
    snprintf(buf, size, "ai %d.%-2d frames %12llu drops %12llu", dev, chn, (unsigned long long)frames,
             (unsigned long long)drops);
}

/* Opens the file once and writes every line with zero counts. */
static bool open_locked(void)
{
    if (g_astats_fd == -2) {
        g_astats_fd = -1;
        std::string dir = board_run_dir();
        if (access(dir.c_str(), W_OK) != 0)
            return false;
        g_astats_fd = open((dir + "/audio_stats").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (g_astats_fd < 0)
            return false;
        char text[ASTATS_LINE];
        for (int i = 0; i < AENC_MAX_CHN_NUM; i++) {
            aenc_text(text, sizeof(text), i, 0, 0, 0);
            put_line_locked(i, text);
        }
        for (int d = 0; d < AUDIO_HOST_DEVS; d++)
            for (int c = 0; c < AIO_MAX_CHN_NUM; c++) {
                ai_text(text, sizeof(text), d, c, 0, 0);
                put_line_locked(ASTATS_AI_FIRST + d * AIO_MAX_CHN_NUM + c, text);
            }
    }
    return g_astats_fd >= 0;
}

void audio_stats_aenc(int chn, uint64_t frames, uint64_t drops, uint64_t errors)
{
    if (chn < 0 || chn >= AENC_MAX_CHN_NUM)
        return;
    std::lock_guard<std::mutex> lock(g_astats_lock);
    if (!open_locked())
        return;
    char text[ASTATS_LINE];
    aenc_text(text, sizeof(text), chn, frames, drops, errors);
    put_line_locked(chn, text);
}

void audio_stats_ai(int dev, int chn, uint64_t frames, uint64_t drops)
{
    if (dev < 0 || dev >= AUDIO_HOST_DEVS || chn < 0 || chn >= AIO_MAX_CHN_NUM)
        return;
    std::lock_guard<std::mutex> lock(g_astats_lock);
    if (!open_locked())
        return;
    char text[ASTATS_LINE];
    ai_text(text, sizeof(text), dev, chn, frames, drops);
    put_line_locked(ASTATS_AI_FIRST + dev * AIO_MAX_CHN_NUM + chn, text);
}
