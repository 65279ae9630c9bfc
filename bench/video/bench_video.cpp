/* Benchmark of the simulated video platform: CPU share of the whole
 * pipeline (sensor, scaling, overlay-free H.264 at 1080p30 and 480p30) and
 * the delay from a frame's capture (its time stamp) to its descriptor
 * becoming readable, as the record and live threads see it.
 *
 * Run inside a board: boardsim run -- bench_video [SECONDS] */
#include "core/cdr_video_pipeline.h"
#include "platform/host/sim.h"
#include "platform/mpi_venc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <time.h>

#include <algorithm>
#include <vector>

static double now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static double cpu_s(void)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 20;
    if (Video_SubSystem_Init() != 0) {
        fprintf(stderr, "bench_video: the video pipeline did not start\n");
        return 1;
    }
    int fd[2] = {HI_MPI_VENC_GetFd(0), HI_MPI_VENC_GetFd(1)};
    std::vector<double> delay[2];
    uint64_t bytes[2] = {0, 0};
    VENC_PACK_S packs[128];
    /* Let the encoders settle, then measure. */
    double t_start = 0, c_start = 0;
    double t_end = now_s() + 2 + seconds;
    bool measuring = false;
    while (now_s() < t_end) {
        if (!measuring && now_s() > t_end - seconds) {
            measuring = true;
            t_start = now_s();
            c_start = cpu_s();
        }
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd[0], &set);
        FD_SET(fd[1], &set);
        struct timeval tv = {2, 0};
        if (select(std::max(fd[0], fd[1]) + 1, &set, NULL, NULL, &tv) <= 0)
            continue;
        uint64_t ready = sim_clock_us();
        for (int c = 0; c < 2; c++) {
            if (!FD_ISSET(fd[c], &set))
                continue;
            VENC_CHN_STAT_S st;
            if (HI_MPI_VENC_Query(c, &st) != HI_SUCCESS || st.u32CurPacks == 0)
                continue;
            VENC_STREAM_S s = {packs, st.u32CurPacks, 0};
            if (HI_MPI_VENC_GetStream(c, &s, 1) != HI_SUCCESS)
                continue;
            if (measuring) {
                delay[c].push_back((double)(ready - packs[0].u64PTS) / sim_speed() / 1000.0);
                for (HI_U32 i = 0; i < s.u32PackCount; i++)
                    bytes[c] += packs[i].u32Len;
            }
            HI_MPI_VENC_ReleaseStream(c, &s);
        }
    }
    double wall = now_s() - t_start, cpu = cpu_s() - c_start;
    printf("video platform, %d s at speed %d: 1080p30 H.264 + 480p30 H.264\n", seconds, sim_speed());
    printf("  CPU: %.1f%% of one core (%.2f s CPU in %.2f s)\n", 100.0 * cpu / wall, cpu, wall);
    const char *name[2] = {"chn 0 1920x1080", "chn 1  640x480"};
    for (int c = 0; c < 2; c++) {
        auto &d = delay[c];
        if (d.empty())
            continue;
        std::sort(d.begin(), d.end());
        double sum = 0;
        for (double v : d)
            sum += v;
        printf("  %s: %zu frames (%.1f/s), %.0f kbit/s, capture -> readable: mean %.1f ms, p50 %.1f, p95 %.1f, "
               "max %.1f\n",
               name[c], d.size(), d.size() / wall, bytes[c] * 8.0 / wall / 1000.0, sum / d.size(), d[d.size() / 2],
               d[d.size() * 95 / 100], d.back());
    }
    cdr_video_deinit();
    return 0;
}
