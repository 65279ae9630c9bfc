/* Benchmark of the simulated video platform: CPU share of the whole
 * pipeline (sensor, scaling, overlay compositing, H.264 at 1080p30 and
 * 480p30) with the overlay running as in the recorder, the CPU time per
 * second of the overlay's refresh thread beside the encoder threads', and
 * the delay from a frame's capture (its time stamp) to its descriptor
 * becoming readable, as the record and live threads see it; then the
 * 640x480 channel's slice rewrite (its slice headers written again for the
 * fixed parameter sets) per frame, against a plain copy of the same bytes,
 * on the frames the run collected, with the processor's widest blocks and
 * with each narrower width.
 *
 * Run inside a board: boardsim run -- bench_video [SECONDS] [no-overlay]
 * (no-overlay: the pipeline alone, for comparison). */
#include "core/cdr_config.h"
#include "core/cdr_osd.h"
#include "core/cdr_stream_para.h"
#include "core/cdr_video_pipeline.h"
#include "platform/host/sim.h"
#include "platform/host/sim_video.h"
#include "platform/mpi_venc.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <time.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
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

struct ThreadCpu {
    std::string name;
    double cpu;
};

/* CPU seconds of every thread of the process (the scheduler's run time,
 * in ns), by thread id. */
static std::map<int, ThreadCpu> thread_cpu(void)
{
    std::map<int, ThreadCpu> out;
    DIR *d = opendir("/proc/self/task");
    if (d == NULL)
        return out;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string dir = std::string("/proc/self/task/") + e->d_name;
        char name[64] = "";
        unsigned long long ns = 0;
        FILE *fp = fopen((dir + "/comm").c_str(), "r");
        if (fp != NULL) {
            if (fscanf(fp, "%63s", name) != 1)
                name[0] = '\0';
            fclose(fp);
        }
        fp = fopen((dir + "/schedstat").c_str(), "r");
        if (fp == NULL)
            continue;
        if (fscanf(fp, "%llu", &ns) == 1)
            out[atoi(e->d_name)] = {name, ns / 1e9};
        fclose(fp);
    }
    closedir(d);
    return out;
}

/* The 640x480 channel's slice rewrite per frame against a plain copy of
 * the same bytes. The channel sends its slices already rewritten (10-bit
 * frame numbers); written back to the encoder's 4-bit ones first, they are
 * what the rewrite gets from the encoder, and rewriting them must give
 * the sent slices again. */
static void rewrite_cost(const std::vector<std::vector<uint8_t>> &sent)
{
    if (sent.empty())
        return;
    SimH264Fixed back, fwd;
    back.active = fwd.active = true;
    back.deblock_ctrl = fwd.deblock_ctrl = true;
    back.src_log2_frame_num = fwd.dst_log2_frame_num = 10;
    back.dst_log2_frame_num = fwd.src_log2_frame_num = 4;
    std::vector<std::vector<uint8_t>> from_encoder(sent.size());
    size_t bytes = 0;
    for (size_t i = 0; i < sent.size(); i++) {
        if (sim_h264_fixed_slice(back, sent[i].data(), sent[i].size(), from_encoder[i]) != 0) {
            printf("  slice rewrite: slice %zu not readable\n", i);
            return;
        }
        bytes += from_encoder[i].size();
    }
    /* Per block width the rewrite can move (the widest this processor
     * has first, as the channel runs it): the slices it rewrites as sent,
     * and the best of 200 rounds over every slice (some 20 ms each way, so
     * that no one busy moment of the machine decides), against a plain
     * copy of the same bytes timed in the same rounds. */
    struct Cost {
        unsigned block;
        size_t same;
        double rewrite, copy;
    };
    std::vector<Cost> costs;
    for (unsigned limit : {0u, 64u, 32u, 16u, 8u}) {
        unsigned block = sim_h264_fixed_block_limit(limit);
        if (limit != 0 && block != limit)
            continue; /* wider than this processor's */
        std::vector<uint8_t> out;
        Cost c{block, 0, 1e9, 1e9};
        for (size_t i = 0; i < sent.size(); i++)
            if (sim_h264_fixed_slice(fwd, from_encoder[i].data(), from_encoder[i].size(), out) == 0 && out == sent[i])
                c.same++;
        for (int r = 0; r < 200; r++) {
            double t0 = now_s();
            for (const auto &nal : from_encoder)
                sim_h264_fixed_slice(fwd, nal.data(), nal.size(), out);
            double t1 = now_s();
            for (const auto &nal : from_encoder)
                out.assign(nal.begin(), nal.end());
            double t2 = now_s();
            c.rewrite = std::min(c.rewrite, t1 - t0);
            c.copy = std::min(c.copy, t2 - t1);
        }
        costs.push_back(c);
    }
    sim_h264_fixed_block_limit(0);
    double n = (double)sent.size();
    printf("  chn 1 slice rewrite: %zu frames of %.1f KB: %.2f us/frame, plain copy %.2f us/frame (%.1fx); "
           "%zu of %zu rewritten as sent\n",
           sent.size(), bytes / n / 1000.0, costs[0].rewrite / n * 1e6, costs[0].copy / n * 1e6,
           costs[0].rewrite / costs[0].copy, costs[0].same, sent.size());
    printf("    blocks of %u bytes (this processor's widest); narrower:", costs[0].block);
    for (size_t i = 1; i < costs.size(); i++)
        if (costs[i].block != costs[0].block)
            printf(" %u B %.2f us/frame (%.1fx, %zu as sent);", costs[i].block, costs[i].rewrite / n * 1e6,
                   costs[i].rewrite / costs[i].copy, costs[i].same);
    printf("\n");
}

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 20;
    const bool overlay = !(argc > 2 && strcmp(argv[2], "no-overlay") == 0);
    if (Video_SubSystem_Init() != 0) {
        fprintf(stderr, "bench_video: the video pipeline did not start\n");
        return 1;
    }
    /* The overlay as the recorder runs it: every item shown, refreshed on
     * channels 0, 1 and 2. */
    auto &osd = g_cdr_systemconfig.osd;
    osd.logo = osd.time = osd.position = osd.personalizedSignature = osd.speed = osd.engineSpeed = 1;
    gsrec_stPara.s32VencChn = 0;
    gslive_stPara.s32VencChn = 1;
    gsjpeg_stPara.s32VencChn = 2;
    if (overlay) {
        if (OSD_Init() != 0)
            fprintf(stderr, "bench_video: no overlay (fonts missing?)\n");
        cdr_create_region_update_thread();
    }
    std::map<int, ThreadCpu> threads_start;
    int fd[2] = {HI_MPI_VENC_GetFd(0), HI_MPI_VENC_GetFd(1)};
    std::vector<double> delay[2];
    uint64_t bytes[2] = {0, 0};
    VENC_PACK_S packs[128];
    std::vector<std::vector<uint8_t>> slices;   /* the 640x480 channel's, as sent */
    /* Let the encoders settle, then measure. */
    double t_start = 0, c_start = 0;
    double t_end = now_s() + 2 + seconds;
    bool measuring = false;
    while (now_s() < t_end) {
        if (!measuring && now_s() > t_end - seconds) {
            measuring = true;
            t_start = now_s();
            c_start = cpu_s();
            threads_start = thread_cpu();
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
            VENC_STREAM_S s = {packs, st.u32CurPacks, 0, {0}};
            if (HI_MPI_VENC_GetStream(c, &s, 1) != HI_SUCCESS)
                continue;
            if (measuring) {
                delay[c].push_back((double)(ready - packs[0].u64PTS) / sim_speed() / 1000.0);
                for (HI_U32 i = 0; i < s.u32PackCount; i++) {
                    bytes[c] += packs[i].u32Len;
                    int type = packs[i].u32Len > 4 ? packs[i].pu8Addr[4] & 0x1f : 0;
                    /* from an IDR on, as the channel's rewrite sees them */
                    if (c == 1 && (type == 5 || (type == 1 && !slices.empty())) && slices.size() < 600)
                        slices.emplace_back(packs[i].pu8Addr + 4, packs[i].pu8Addr + packs[i].u32Len);
                }
            }
            HI_MPI_VENC_ReleaseStream(c, &s);
        }
    }
    double wall = now_s() - t_start, cpu = cpu_s() - c_start;
    std::map<int, ThreadCpu> threads_end = thread_cpu();
    printf("video platform, %d s at speed %d: 1080p30 H.264 + 480p30 H.264, overlay %s\n", seconds, sim_speed(),
           overlay ? "on" : "off");
    printf("  CPU: %.1f%% of one core (%.2f s CPU in %.2f s)\n", 100.0 * cpu / wall, cpu, wall);
    /* Per thread, in ms of CPU per second: the overlay refresh by its
     * name, the platform's threads (sensor, scaling, compositing and the
     * encoders) by id, busiest first. */
    std::vector<std::pair<double, std::string>> per_thread;
    for (auto &kv : threads_end) {
        auto it = threads_start.find(kv.first);
        double used = kv.second.cpu - (it != threads_start.end() ? it->second.cpu : 0.0);
        per_thread.push_back({1000.0 * used / wall, kv.second.name + " " + std::to_string(kv.first)});
    }
    std::sort(per_thread.rbegin(), per_thread.rend());
    printf("  CPU per second of wall time, by thread:\n");
    for (auto &t : per_thread)
        if (t.first >= 0.5 || t.second.rfind("cdr_osd", 0) == 0)
            printf("    %-24s %8.3f ms/s%s\n", t.second.c_str(), t.first,
                   t.second.rfind("cdr_osd", 0) == 0 ? "   <- overlay refresh" : "");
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
    rewrite_cost(slices);
    return 0;
}
