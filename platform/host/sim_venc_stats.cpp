/* Frame, drop and unreleased-stream counters of the encoder channels,
 * mirrored into the board's run directory ("venc_stats", one fixed-width
 * line per channel: "venc N frames F drops D unreleased U", then the
 * sensor's line "vi frames F": the newest picture carries frame counter
 * F - 1) so that a test outside the recorder's process can read them. Nothing is written when no
 * board directory is there. */
#include "platform/mpi_venc.h"
#include "boardsim/board_state.h"
#include "platform/host/sim_video.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <mutex>
#include <string>

#define STATS_LINE 80   /* bytes per line, newline included */

static std::mutex &g_stats_lock = *new std::mutex;
static int g_stats_fd = -2;   /* -2 not tried yet, -1 no board directory */

static void write_line_locked(int chn, uint64_t frames, uint64_t drops, uint32_t unreleased)
{
    char line[STATS_LINE + 1];
    int n = snprintf(line, sizeof(line), "venc %2d frames %12llu drops %12llu unreleased %6u", chn,
                     (unsigned long long)frames, (unsigned long long)drops, unreleased);
    if (n < 0 || n > STATS_LINE - 1)
        return;
    memset(line + n, ' ', (size_t)(STATS_LINE - 1 - n));
    line[STATS_LINE - 1] = '\n';
    ssize_t w = pwrite(g_stats_fd, line, STATS_LINE, (off_t)chn * STATS_LINE);
    (void)w;
}

static void stats_open_locked(void)
{
    if (g_stats_fd != -2)
        return;
    g_stats_fd = -1;
    std::string dir = board_run_dir();
    if (access(dir.c_str(), W_OK) != 0)
        return;
    std::string path = dir + "/venc_stats";
    g_stats_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (g_stats_fd >= 0)
        for (int i = 0; i < VENC_MAX_CHN_NUM; i++)
            write_line_locked(i, 0, 0, 0);
}

void sim_stats_update(int chn, uint64_t frames, uint64_t drops, uint32_t unreleased)
{
    if (chn < 0 || chn >= VENC_MAX_CHN_NUM)
        return;
    std::lock_guard<std::mutex> lock(g_stats_lock);
    stats_open_locked();
    if (g_stats_fd >= 0)
        write_line_locked(chn, frames, drops, unreleased);
}

void sim_stats_vi(uint64_t frames)
{
    std::lock_guard<std::mutex> lock(g_stats_lock);
    stats_open_locked();
    if (g_stats_fd < 0)
        return;
    char line[STATS_LINE + 1];
    int n = snprintf(line, sizeof(line), "vi      frames %12llu", (unsigned long long)frames);
    if (n < 0 || n > STATS_LINE - 1)
        return;
    memset(line + n, ' ', (size_t)(STATS_LINE - 1 - n));
    line[STATS_LINE - 1] = '\n';
    ssize_t w = pwrite(g_stats_fd, line, STATS_LINE, (off_t)VENC_MAX_CHN_NUM * STATS_LINE);
    (void)w;
}
