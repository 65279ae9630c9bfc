/* Benchmark of the recorder itself at 1080p30 on two cores: start-up to
 * the first written video frame, the delay from a frame's capture to its
 * sample being written into the segment (p50, p99, max), and the CPU of
 * the recorder's own threads beside the simulated platform's.
 *
 * Run inside a board (the card, the configuration and the media platform
 * are the board's), at the board's real pace:
 *   build/bin/boardsim run -- build/bin/bench_recorder [SECONDS (60)]
 * The process binds itself to the first two CPUs it may use, then starts
 * the media pipeline and recording as main does and measures SECONDS after
 * a warm-up of 5 s.
 *
 * How it sees inside without changing the recorder: the link wraps three
 * calls. HI_MPI_VENC_GetStream notes each recording frame's capture time
 * (its time stamp on the media clock) under a fingerprint of its slice;
 * MP4WriteSample finds the fingerprint again in the sample the writer
 * writes and takes the delay on the same clock; pthread_create marks the
 * threads the recorder's code creates (the platform's threads are started
 * with std::thread inside the platform and by its codec libraries), so
 * the CPU of the process splits into the recorder's threads, the driver's
 * main thread and the platform. */
#include "bench/common/bench_util.h"
#include "compat/mp4v2/mp4v2.h"
#include "core/cdr_config.h"
#include "core/cdr_record.h"
#include "core/cdr_util.h"
#include "core/cdr_video_pipeline.h"
#include "platform/host/sim.h"
#include "platform/mpi_venc.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

/* The two platform and adapter calls are C++ functions: the wrap names
 * their mangled symbols (see CMakeLists.txt). */
#define GETSTREAM_SYM "_Z21HI_MPI_VENC_GetStreamiP13VENC_STREAM_Si"
#define WRITESAMPLE_SYM "_Z14MP4WriteSamplePvjPKhjmmb"
HI_S32 real_get_stream(VENC_CHN VeChn, VENC_STREAM_S *pstStream, HI_S32 s32MilliSec) __asm__("__real_" GETSTREAM_SYM);
bool real_write_sample(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t *pBytes, uint32_t numBytes,
                       MP4Duration duration, MP4Duration renderingOffset, bool isSyncSample)
    __asm__("__real_" WRITESAMPLE_SYM);
HI_S32 wrap_get_stream(VENC_CHN VeChn, VENC_STREAM_S *pstStream, HI_S32 s32MilliSec) __asm__("__wrap_" GETSTREAM_SYM);
bool wrap_write_sample(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t *pBytes, uint32_t numBytes,
                       MP4Duration duration, MP4Duration renderingOffset, bool isSyncSample)
    __asm__("__wrap_" WRITESAMPLE_SYM);
extern "C" int __real_pthread_create(pthread_t *t, const pthread_attr_t *attr, void *(*fn)(void *), void *arg);

/* Shared between the wrapped calls (record and writer threads) and the
 * driver; guarded by g_lock. */
static std::mutex g_lock;
static std::map<uint64_t, uint64_t> g_capture;   /* fingerprint -> capture time (media clock, us) */
static std::vector<double> g_delay_ms;           /* delays of samples written while measuring */
static bool g_measuring = false;
static std::set<pid_t> g_recorder_tids;          /* threads the recorder's code created */
static std::map<pid_t, double> g_exited_cpu;     /* CPU of those that ended */
static std::atomic<double> g_first_write{0};

/* Start-up to the first written frame as this benchmark measured it while
 * the card mount and the parameter-set capture still slept a second each. */
static const double kStartupBefore = 3.09;

/* FNV-1a over the slice's first bytes and its length: the same slice in the
 * encoder's pack and in the writer's sample. */
static uint64_t fingerprint(const uint8_t *nal, size_t len)
{
    uint64_t h = 1469598103934665603ull ^ len;
    for (size_t i = 0; i < len && i < 96; i++)
        h = (h ^ nal[i]) * 1099511628211ull;
    return h;
}

HI_S32 wrap_get_stream(VENC_CHN VeChn, VENC_STREAM_S *pstStream, HI_S32 s32MilliSec)
{
    HI_S32 r = real_get_stream(VeChn, pstStream, s32MilliSec);
    if (r != 0 || VeChn != 0)
        return r;
    std::lock_guard<std::mutex> lk(g_lock);
    for (HI_U32 i = 0; i < pstStream->u32PackCount; i++) {
        const VENC_PACK_S &p = pstStream->pstPack[i];
        HI_S32 type = p.DataType.enH264EType;
        if (type != 1 && type != 5)
            continue;
        /* the payload after the 4-byte start code */
        const uint8_t *nal = p.pu8Addr + p.u32Offset + 4;
        size_t len = p.u32Len - p.u32Offset - 4;
        g_capture[fingerprint(nal, len)] = p.u64PTS;
    }
    if (g_capture.size() > 4096)   /* frames the record thread passed over */
        g_capture.erase(g_capture.begin());
    return r;
}

bool wrap_write_sample(MP4FileHandle hFile, MP4TrackId trackId, const uint8_t *pBytes, uint32_t numBytes,
                       MP4Duration duration, MP4Duration renderingOffset, bool isSyncSample)
{
    bool ok = real_write_sample(hFile, trackId, pBytes, numBytes, duration, renderingOffset, isSyncSample);
    if (!ok || numBytes <= 4)
        return ok;
    uint64_t now = sim_clock_us();
    std::lock_guard<std::mutex> lk(g_lock);
    auto it = g_capture.find(fingerprint(pBytes + 4, numBytes - 4));
    if (it == g_capture.end())
        return ok;   /* an audio sample */
    if (g_first_write.load() == 0)
        g_first_write = bench_now_s();
    if (g_measuring)
        g_delay_ms.push_back((double)(now - it->second) / 1000.0 / sim_speed());
    g_capture.erase(it);
    return ok;
}

static double thread_cpu_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct start_args {
    void *(*fn)(void *);
    void *arg;
};

static void *recorder_thread(void *p)
{
    start_args a = *(start_args *)p;
    delete (start_args *)p;
    pid_t tid = (pid_t)syscall(SYS_gettid);
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_recorder_tids.insert(tid);
    }
    void *r = a.fn(a.arg);
    std::lock_guard<std::mutex> lk(g_lock);
    g_exited_cpu[tid] = thread_cpu_s();
    return r;
}

extern "C" int __wrap_pthread_create(pthread_t *t, const pthread_attr_t *attr, void *(*fn)(void *), void *arg)
{
    return __real_pthread_create(t, attr, recorder_thread, new start_args{fn, arg});
}

/* CPU seconds of every live thread of the process, by thread id. */
static std::map<pid_t, double> threads_cpu(void)
{
    std::map<pid_t, double> out;
    DIR *d = opendir("/proc/self/task");
    if (d == NULL)
        return out;
    const double tick = (double)sysconf(_SC_CLK_TCK);
    struct dirent *de;
    while ((de = readdir(d)) != NULL) {
        if (de->d_name[0] == '.')
            continue;
        std::string stat = "/proc/self/task/" + std::string(de->d_name) + "/stat";
        FILE *f = fopen(stat.c_str(), "r");
        if (f == NULL)
            continue;
        char buf[1024];
        size_t n = fread(buf, 1, sizeof(buf) - 1, f);
        fclose(f);
        buf[n] = 0;
        /* fields after the command's closing parenthesis: state is the
         * 3rd field, utime and stime the 14th and 15th */
        const char *p = strrchr(buf, ')');
        unsigned long long ut = 0, st = 0;
        if (p && sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &ut, &st) == 2)
            out[(pid_t)atoi(de->d_name)] = (double)(ut + st) / tick;
    }
    closedir(d);
    return out;
}

/* CPU of the recorder's threads: live ones from the listing, ended ones
 * from what they noted when they ended. */
static double recorder_cpu(const std::map<pid_t, double> &live)
{
    std::lock_guard<std::mutex> lk(g_lock);
    double sum = 0;
    for (pid_t t : g_recorder_tids) {
        auto it = live.find(t);
        if (it != live.end())
            sum += it->second;
        else if (g_exited_cpu.count(t))
            sum += g_exited_cpu[t];
    }
    return sum;
}

/* The counters a board file holds for one line ("venc  0", "aenc  0"). */
static std::string board_line(const char *file, const char *prefix)
{
    std::string path = std::string("/run/board/") + file;
    FILE *f = fopen(path.c_str(), "r");
    if (f == NULL)
        return "(no " + path + ")";
    char line[256];
    std::string found;
    while (fgets(line, sizeof(line), f))
        if (strncmp(line, prefix, strlen(prefix)) == 0) {
            found = line;
            while (!found.empty() && (found.back() == '\n' || found.back() == ' '))
                found.pop_back();
            break;
        }
    fclose(f);
    return found;
}

/* Binds the process to the first two CPUs it may run on. */
static int two_cores(void)
{
    cpu_set_t allowed, two;
    CPU_ZERO(&two);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return -1;
    int n = 0;
    for (int c = 0; c < CPU_SETSIZE && n < 2; c++)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &two);
            n++;
        }
    return n == 2 && sched_setaffinity(0, sizeof(two), &two) == 0 ? 0 : -1;
}

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    if (seconds < 1)
        seconds = 60;
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (two_cores() != 0)
        fprintf(stderr, "bench_recorder: could not bind to two CPUs, running on all\n");
    signal(SIGPIPE, SIG_IGN);

    /* Start-up as main does it, up to the first written video frame. */
    double t_start = bench_now_s();
    cdr_load_syscfg();
    cdr_set_start_time();
    double t_config = bench_now_s();
    cdr_media_init();
    double t_media = bench_now_s();
    cdr_record_start();
    double t_record = bench_now_s();
    while (g_first_write.load() == 0 && bench_now_s() - t_start < 120)
        usleep(10000);   /* the driver's own wait, outside what is measured */
    if (g_first_write.load() == 0) {
        fprintf(stderr, "bench_recorder: no video frame was written within 120 s\n");
        _exit(1);
    }
    double startup = g_first_write.load() - t_start;
    sleep(5);   /* warm-up */

    std::map<pid_t, double> live0 = threads_cpu();
    double rec0 = recorder_cpu(live0), proc0 = bench_cpu_s(), main0 = thread_cpu_s(), t0 = bench_now_s();
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_measuring = true;
    }
    sleep((unsigned)seconds);
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_measuring = false;
    }
    std::map<pid_t, double> live1 = threads_cpu();
    double rec1 = recorder_cpu(live1), proc1 = bench_cpu_s(), main1 = thread_cpu_s(), t1 = bench_now_s();
    std::vector<double> delays;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        delays = g_delay_ms;
    }

    double wall = t1 - t0;
    double rec = rec1 - rec0, mainc = main1 - main0, total = proc1 - proc0;
    double platform = total - rec - mainc;
    printf("\nrecorder at 1080p30 on two cores, %.1f s measured after a 5-s warm-up\n", wall);
    printf("  start-up to the first written video frame   %8.2f s\n", startup);
    printf("    configuration %.2f s, media start %.2f s, record start (card mount) %.2f s, to the first write %.2f s\n",
           t_config - t_start, t_media - t_config, t_record - t_media, g_first_write.load() - t_record);
    printf("  capture to written, %zu video frames (%.1f/s): p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
           delays.size(), delays.size() / wall, bench_median(delays), bench_quantile(delays, 0.99),
           bench_quantile(delays, 1.0));
    printf("  CPU, in %% of one core:\n");
    printf("    recorder's threads (%zu)   %6.1f %%\n", g_recorder_tids.size(), 100 * rec / wall);
    printf("    simulated platform        %6.1f %%  (sensor, scaling, H.264/JPEG/AAC encoders)\n",
           100 * platform / wall);
    printf("    driver's main thread      %6.1f %%\n", 100 * mainc / wall);
    printf("    whole process             %6.1f %%  of 200 %%\n", 100 * total / wall);
    printf("  %s\n  %s\n  %s\n", board_line("venc_stats", "venc  0").c_str(),
           board_line("venc_stats", "venc  1").c_str(), board_line("audio_stats", "aenc  0").c_str());
    printf("\nmust-show: start-up to the first written video frame %.2f s (%.2f s before the fixed sleeps "
           "went: %.2f s faster, at least 2 s asked)\n",
           startup, kStartupBefore, kStartupBefore - startup);
    fflush(stdout);
    _exit(0);   /* the board ends with this process */
}
