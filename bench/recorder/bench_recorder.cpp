/* Benchmark of the whole recorder, `tavrec` as it runs on the board (its
 * main with every thread it starts: media, recording, device drivers,
 * phone-app and discovery servers, RTSP), on two cores:
 *  - with a card: start-up to the first written video frame and the delay
 *    from a frame's capture to its sample being written into the segment
 *    (p50, p99, max);
 *  - always: the CPU of each of the recorder's threads by name (the
 *    function it runs), beside the simulated platform's, and the heap the
 *    recorder's threads hold apart from the platform's;
 *  - with no card (and no client): the must-show of the idle recorder;
 *  - with EVENTS: that many collisions, one every SECONDS / (EVENTS + 1),
 *    each what the accelerometer's callback does (a G photo, then a
 *    protected photo-with-video event), beside BUSY busy loops on the same
 *    two cores (2 by default): the frames lost at the events (dropped for
 *    a full writer ring, dropped by the encoder for a record thread that
 *    did not take them) and, in the 10 s after each event, the writer's
 *    longest stall (the longest a video frame waited in its ring, from the
 *    record thread taking it to the writer writing it), the longest delay
 *    from capture to written and the record thread's longest gap between
 *    two frames taken (which the sensor's pace on a loaded machine is part
 *    of).
 *
 * Run inside a board (the card, the configuration and the media platform
 * are the board's), at the board's real pace:
 *   build/bin/boardsim run [--no-card] -- build/bin/bench_recorder [SECONDS (60)] [EVENTS [BUSY]]
 * The process binds itself to the first two CPUs it may use, starts
 * tavrec's main on a thread of its own and measures SECONDS after a
 * warm-up (5 s after the first write with a card, 10 s without one, for
 * the device bring-up's own waits).
 *
 * How it sees inside without changing the recorder: the link wraps a few
 * calls. HI_MPI_VENC_GetStream notes each recording frame's capture time
 * (its time stamp on the media clock) under a fingerprint of its slice;
 * MP4WriteSample finds the fingerprint again in the sample the writer
 * writes and takes the delay on the same clock; pthread_create marks the
 * threads the recorder's code creates and the function each runs (the
 * platform's threads are started with std::thread inside the platform and
 * by its codec libraries), so the CPU of the process splits into the
 * recorder's threads, the driver's main thread and the platform; malloc,
 * calloc, realloc, free and operator new and delete called from the
 * linked code are counted by the thread that allocated (the recorder's
 * threads against the rest), live bytes at the end of the run. */
#include "bench/common/bench_util.h"
#include "compat/mp4v2/mp4v2.h"
#include "core/cdr_config.h"
#include "core/cdr_mp4_writer.h"
#include "core/cdr_record.h"
#include "platform/host/sim.h"
#include "platform/mpi_venc.h"
#include "vehicle/cdr_device_events.h"

#include <dirent.h>
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <new>
#include <unordered_map>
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

/* tavrec's main, compiled into this program under this name. */
int tavrec_main(void);

/* Shared between the wrapped calls (record and writer threads) and the
 * driver; guarded by g_lock. */
static std::mutex g_lock;
static std::map<uint64_t, uint64_t> g_capture;   /* fingerprint -> capture time (media clock, us) */
static std::map<uint64_t, double> g_taken;       /* fingerprint -> when the record thread took it (s) */
static std::vector<double> g_delay_ms;           /* delays of samples written while measuring */
static bool g_measuring = false;
static std::map<pid_t, void *> g_recorder_tids;  /* threads the recorder's code created -> their function */
static std::map<pid_t, double> g_exited_cpu;     /* CPU of those that ended */
static std::atomic<double> g_first_write{0};

/* Around the events (guarded by g_lock): until when (bench_now_s) the last
 * event's window lasts, and what was seen in the windows. */
static double g_window_end = 0;
static double g_last_take = 0;     /* the record thread's last frame taken, s */
static double g_event_wait_ms = 0;   /* longest a frame waited for the writer */
static double g_event_delay_ms = 0;   /* longest capture-to-written delay */
static double g_event_take_gap_ms = 0;   /* longest gap between two frames taken */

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
    double t = bench_now_s();
    if (t < g_window_end && g_last_take > 0)
        g_event_take_gap_ms = std::max(g_event_take_gap_ms, (t - g_last_take) * 1000);
    g_last_take = t;
    for (HI_U32 i = 0; i < pstStream->u32PackCount; i++) {
        const VENC_PACK_S &p = pstStream->pstPack[i];
        HI_S32 type = p.DataType.enH264EType;
        if (type != 1 && type != 5)
            continue;
        /* the payload after the 4-byte start code */
        const uint8_t *nal = p.pu8Addr + p.u32Offset + 4;
        size_t len = p.u32Len - p.u32Offset - 4;
        g_capture[fingerprint(nal, len)] = p.u64PTS;
        g_taken[fingerprint(nal, len)] = t;
    }
    if (g_capture.size() > 4096)   /* frames the record thread passed over */
        g_capture.erase(g_capture.begin());
    if (g_taken.size() > 4096)
        g_taken.erase(g_taken.begin());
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
    const double delay_ms = (double)(now - it->second) / 1000.0 / sim_speed();
    if (g_measuring)
        g_delay_ms.push_back(delay_ms);
    double t = bench_now_s();
    auto taken = g_taken.find(it->first);
    if (t < g_window_end) {
        if (taken != g_taken.end())
            g_event_wait_ms = std::max(g_event_wait_ms, (t - taken->second) * 1000);
        g_event_delay_ms = std::max(g_event_delay_ms, delay_ms);
    }
    if (taken != g_taken.end())
        g_taken.erase(taken);
    g_capture.erase(it);
    return ok;
}

static double thread_cpu_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

/* ---- heap: live bytes by the kind of thread that allocated them ---- */

enum { HEAP_RECORDER, HEAP_OTHER };
static thread_local bool t_recorder = false;   /* a thread the recorder's code created */
static thread_local bool t_in_hook = false;    /* the tracking's own allocations are not tracked */

struct heap_track {
    std::mutex lock;
    std::unordered_map<void *, std::pair<size_t, int>> live;
    size_t bytes[2] = {0, 0};
    size_t peak_recorder = 0;
};

static heap_track *g_heap = nullptr;
static std::atomic<bool> g_heap_on{false};

static void heap_add(void *p, size_t n)
{
    if (!p || t_in_hook || !g_heap_on.load(std::memory_order_relaxed))
        return;
    t_in_hook = true;
    int kind = t_recorder ? HEAP_RECORDER : HEAP_OTHER;
    {
        std::lock_guard<std::mutex> lk(g_heap->lock);
        auto r = g_heap->live.emplace(p, std::make_pair(n, kind));
        if (!r.second) {
            /* freed by code the link does not see: the old entry is stale */
            g_heap->bytes[r.first->second.second] -= r.first->second.first;
            r.first->second = std::make_pair(n, kind);
        }
        g_heap->bytes[kind] += n;
        g_heap->peak_recorder = std::max(g_heap->peak_recorder, g_heap->bytes[HEAP_RECORDER]);
    }
    t_in_hook = false;
}

static void heap_remove(void *p)
{
    if (!p || t_in_hook || !g_heap_on.load(std::memory_order_relaxed))
        return;
    t_in_hook = true;
    {
        std::lock_guard<std::mutex> lk(g_heap->lock);
        auto it = g_heap->live.find(p);
        if (it != g_heap->live.end()) {
            g_heap->bytes[it->second.second] -= it->second.first;
            g_heap->live.erase(it);
        }
    }
    t_in_hook = false;
}

extern "C" {
void *__real_malloc(size_t n);
void *__real_calloc(size_t k, size_t n);
void *__real_realloc(void *p, size_t n);
void __real_free(void *p);

void *__wrap_malloc(size_t n)
{
    void *p = __real_malloc(n);
    heap_add(p, n);
    return p;
}

void *__wrap_calloc(size_t k, size_t n)
{
    void *p = __real_calloc(k, n);
    heap_add(p, k * n);
    return p;
}

void *__wrap_realloc(void *p, size_t n)
{
    heap_remove(p);
    void *q = __real_realloc(p, n);
    if (q == nullptr && p != nullptr && n != 0) {
        heap_add(p, 0);   /* the old block stays, its size unknown here */
        return q;
    }
    heap_add(q, n);
    return q;
}

void __wrap_free(void *p)
{
    heap_remove(p);
    __real_free(p);
}
}

/* operator new and delete (the wrap names their mangled symbols). */
void *real_new(size_t n) __asm__("__real__Znwm");
void *real_new_array(size_t n) __asm__("__real__Znam");
void real_delete(void *p) __asm__("__real__ZdlPv");
void real_delete_array(void *p) __asm__("__real__ZdaPv");
void real_delete_sized(void *p, size_t n) __asm__("__real__ZdlPvm");
void real_delete_array_sized(void *p, size_t n) __asm__("__real__ZdaPvm");
void *wrap_new(size_t n) __asm__("__wrap__Znwm");
void *wrap_new_array(size_t n) __asm__("__wrap__Znam");
void wrap_delete(void *p) __asm__("__wrap__ZdlPv");
void wrap_delete_array(void *p) __asm__("__wrap__ZdaPv");
void wrap_delete_sized(void *p, size_t n) __asm__("__wrap__ZdlPvm");
void wrap_delete_array_sized(void *p, size_t n) __asm__("__wrap__ZdaPvm");

void *wrap_new(size_t n)
{
    void *p = real_new(n);
    heap_add(p, n);
    return p;
}
void *wrap_new_array(size_t n)
{
    void *p = real_new_array(n);
    heap_add(p, n);
    return p;
}
void wrap_delete(void *p)
{
    heap_remove(p);
    real_delete(p);
}
void wrap_delete_array(void *p)
{
    heap_remove(p);
    real_delete_array(p);
}
void wrap_delete_sized(void *p, size_t n)
{
    heap_remove(p);
    real_delete_sized(p, n);
}
void wrap_delete_array_sized(void *p, size_t n)
{
    heap_remove(p);
    real_delete_array_sized(p, n);
}

static void heap_start(void)
{
    t_in_hook = true;
    g_heap = new heap_track;
    t_in_hook = false;
    g_heap_on = true;
}

/* ---- threads ---- */

struct start_args {
    void *(*fn)(void *);
    void *arg;
};

static void *recorder_thread(void *p)
{
    start_args a = *(start_args *)p;
    delete (start_args *)p;
    t_recorder = true;
    pid_t tid = (pid_t)syscall(SYS_gettid);
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_recorder_tids[tid] = (void *)a.fn;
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

static void *run_tavrec(void *)
{
    tavrec_main();
    return nullptr;
}

/* The names of the functions the recorder's threads run, from the
 * program's symbols (addr2line); "main" for tavrec's main. */
static std::map<void *, std::string> function_names(const std::vector<void *> &fns)
{
    std::map<void *, std::string> out;
    std::string cmd, file;
    std::vector<void *> asked;
    for (void *fn : fns) {
        if (fn == (void *)run_tavrec) {
            out[fn] = "main";
            continue;
        }
        Dl_info info;
        if (dladdr(fn, &info) == 0 || info.dli_fname == nullptr) {
            out[fn] = "?";
            continue;
        }
        file = info.dli_fname;
        char off[32];
        snprintf(off, sizeof(off), " %#lx", (unsigned long)((uintptr_t)fn - (uintptr_t)info.dli_fbase));
        cmd += off;
        asked.push_back(fn);
    }
    if (asked.empty())
        return out;
    FILE *f = popen(("addr2line -f -C -e '" + file + "'" + cmd + " 2>/dev/null").c_str(), "r");
    char line[512];
    for (size_t i = 0; f && i < asked.size() && fgets(line, sizeof(line), f); i++) {
        std::string name(line);
        name = name.substr(0, name.find_first_of("(\n"));
        out[asked[i]] = name;
        if (!fgets(line, sizeof(line), f))   /* the file:line line */
            break;
    }
    if (f)
        pclose(f);
    for (void *fn : asked)
        if (!out.count(fn))
            out[fn] = "?";
    return out;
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

/* CPU of each of the recorder's threads: live ones from the listing,
 * ended ones from what they noted when they ended. */
static std::map<pid_t, double> recorder_cpu(const std::map<pid_t, double> &live)
{
    std::lock_guard<std::mutex> lk(g_lock);
    std::map<pid_t, double> out;
    for (const auto &t : g_recorder_tids) {
        auto it = live.find(t.first);
        if (it != live.end())
            out[t.first] = it->second;
        else if (g_exited_cpu.count(t.first))
            out[t.first] = g_exited_cpu[t.first];
    }
    return out;
}

static double sum(const std::map<pid_t, double> &m)
{
    double s = 0;
    for (const auto &e : m)
        s += e.second;
    return s;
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

/* The frames the encoder of a channel dropped so far (its board counters). */
static unsigned long long encoder_drops(const char *prefix)
{
    unsigned long long frames = 0, drops = 0;
    sscanf(board_line("venc_stats", prefix).c_str(), "venc %*d frames %llu drops %llu", &frames, &drops);
    return drops;
}

/* Busy loops on the two CPUs this process is bound to, as processes of
 * their own that end with it; their ids into pids. */
static void start_busy_loops(int n, std::vector<pid_t> *pids)
{
    for (int i = 0; i < n; i++) {
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (volatile unsigned long x = 0;; x++) {
            }
        }
        if (pid > 0)
            pids->push_back(pid);
    }
}

static void stop_busy_loops(const std::vector<pid_t> &pids)
{
    for (pid_t pid : pids)
        kill(pid, SIGKILL);
    for (pid_t pid : pids)
        waitpid(pid, nullptr, 0);
}

/* The collisions of the run: one every interval seconds, each opening a
 * 10-s window in which the stalls are measured. */
static void run_events(int events, double interval)
{
    for (int i = 0; i < events; i++) {
        usleep((useconds_t)(interval * 1e6));
        {
            std::lock_guard<std::mutex> lk(g_lock);
            g_window_end = bench_now_s() + 10;
        }
        cdr_bma250_cb_pro(1);   /* what the accelerometer's sampler calls */
    }
}

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    if (seconds < 1)
        seconds = 60;
    const int events = argc > 2 ? std::max(0, atoi(argv[2])) : 0;
    const int busy = argc > 3 ? std::max(0, atoi(argv[3])) : events > 0 ? 2 : 0;
    setvbuf(stdout, NULL, _IOLBF, 0);
    if (bench_two_cores() != 0)
        fprintf(stderr, "bench_recorder: could not bind to two CPUs, running on all\n");
    /* before any thread: the loops are copies of this process alone */
    std::vector<pid_t> busy_pids;
    start_busy_loops(busy, &busy_pids);
    struct stat st;
    bool card = stat("/dev/mmcblk0", &st) == 0;
    heap_start();

    /* tavrec as the board starts it, on a thread of its own */
    double t_start = bench_now_s();
    pthread_t main_thread;
    if (pthread_create(&main_thread, nullptr, run_tavrec, nullptr) != 0) {
        fprintf(stderr, "bench_recorder: tavrec's main could not be started\n");
        return 1;
    }
    double startup = 0;
    if (card) {
        while (g_first_write.load() == 0 && bench_now_s() - t_start < 120)
            usleep(10000);   /* the driver's own wait, outside what is measured */
        if (g_first_write.load() == 0) {
            fprintf(stderr, "bench_recorder: no video frame was written within 120 s\n");
            _exit(1);
        }
        startup = g_first_write.load() - t_start;
        sleep(5);   /* warm-up */
    } else {
        sleep(10);   /* the device bring-up's own waits */
    }

    std::map<pid_t, double> live0 = threads_cpu();
    std::map<pid_t, double> rec0 = recorder_cpu(live0);
    double proc0 = bench_cpu_s(), main0 = thread_cpu_s(), t0 = bench_now_s();
    const uint64_t ring_drops0 = cdr_mp4_writer_ring_drops();
    const unsigned long long enc_drops0 = encoder_drops("venc  0");
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_measuring = true;
    }
    if (card && events > 0) {
        const double interval = (double)seconds / (events + 1);
        run_events(events, interval);
        double left = seconds - (bench_now_s() - t0);
        if (left > 0)
            usleep((useconds_t)(left * 1e6));
    } else {
        sleep((unsigned)seconds);
    }
    {
        std::lock_guard<std::mutex> lk(g_lock);
        g_measuring = false;
    }
    const uint64_t ring_drops = cdr_mp4_writer_ring_drops() - ring_drops0;
    const unsigned long long enc_drops = encoder_drops("venc  0") - enc_drops0;
    double ev_gap, ev_delay, ev_take_gap;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        ev_gap = g_event_wait_ms;
        ev_delay = g_event_delay_ms;
        ev_take_gap = g_event_take_gap_ms;
    }
    std::map<pid_t, double> live1 = threads_cpu();
    std::map<pid_t, double> rec1 = recorder_cpu(live1);
    double proc1 = bench_cpu_s(), main1 = thread_cpu_s(), t1 = bench_now_s();
    std::vector<double> delays;
    std::map<pid_t, void *> fns;
    {
        std::lock_guard<std::mutex> lk(g_lock);
        delays = g_delay_ms;
        fns = g_recorder_tids;
    }
    size_t heap_rec, heap_other, heap_peak;
    {
        std::lock_guard<std::mutex> lk(g_heap->lock);
        heap_rec = g_heap->bytes[HEAP_RECORDER];
        heap_other = g_heap->bytes[HEAP_OTHER];
        heap_peak = g_heap->peak_recorder;
    }

    /* the recorder's CPU in the measured time, by the function each thread runs */
    std::vector<void *> fn_list;
    for (const auto &e : fns)
        fn_list.push_back(e.second);
    std::map<void *, std::string> names = function_names(fn_list);
    struct by_name {
        double cpu = 0;
        int threads = 0;
    };
    std::map<std::string, by_name> per_name;
    for (const auto &e : rec1) {
        auto before = rec0.find(e.first);
        per_name[names[fns[e.first]]].cpu += e.second - (before != rec0.end() ? before->second : 0);
        per_name[names[fns[e.first]]].threads++;
    }
    std::vector<std::pair<std::string, by_name>> rows(per_name.begin(), per_name.end());
    std::sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.second.cpu > b.second.cpu; });

    double wall = t1 - t0;
    double rec = sum(rec1) - sum(rec0), mainc = main1 - main0, total = proc1 - proc0;
    double platform = total - rec - mainc;
    printf("\ntavrec %s on two cores, %.1f s measured after a warm-up\n",
           card ? "recording 1080p30" : "with no card and no client", wall);
    if (card) {
        printf("  start-up to the first written video frame   %8.2f s\n", startup);
        printf("  capture to written, %zu video frames (%.1f/s): p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
               delays.size(), delays.size() / wall, bench_median(delays), bench_quantile(delays, 0.99),
               bench_quantile(delays, 1.0));
    }
    printf("  CPU, in %% of one core:\n");
    printf("    recorder's threads (%zu)   %6.1f %%\n", fns.size(), 100 * rec / wall);
    for (const auto &r : rows)
        printf("      %-30s %3d %6.2f %%\n", r.first.c_str(), r.second.threads, 100 * r.second.cpu / wall);
    printf("    simulated platform        %6.1f %%  (sensor, scaling, H.264/JPEG/AAC encoders)\n",
           100 * platform / wall);
    printf("    driver's main thread      %6.1f %%\n", 100 * mainc / wall);
    printf("    whole process             %6.1f %%  of 200 %%\n", 100 * total / wall);
    printf("  heap held at the end (allocations made by the linked code, by the thread that made them):\n"
           "    recorder's threads %zu KiB (peak %zu KiB), platform and the rest %zu KiB\n",
           heap_rec / 1024, heap_peak / 1024, heap_other / 1024);
    printf("  %s\n  %s\n  %s\n", board_line("venc_stats", "venc  0").c_str(),
           board_line("venc_stats", "venc  1").c_str(), board_line("audio_stats", "aenc  0").c_str());
    if (card && events > 0) {
        printf("  %d collisions (G photo and protected photo-with-video), one every %.0f s, beside %d busy loops:\n",
               events, (double)seconds / (events + 1), busy);
        printf("    frames dropped: %llu for a full writer ring, %llu by the encoder (record thread behind)\n",
               (unsigned long long)ring_drops, enc_drops);
        printf("    in the 10 s after each: writer's longest stall %.0f ms (the longest a frame waited in its "
               "ring), capture to written max %.0f ms, record thread's longest gap between two frames taken %.0f "
               "ms (the sensor's pace included)\n",
               ev_gap, ev_delay, ev_take_gap);
    }
    printf("\n");
    if (card && events > 0)
        printf("must-show: %d collisions on two cores beside %d busy loops: %llu frames dropped (writer ring %llu, "
               "encoder %llu; goal none), the writer's longest stall at an event %.0f ms (a frame's longest wait "
               "in its ring)\n",
               events, busy, (unsigned long long)ring_drops + enc_drops, (unsigned long long)ring_drops, enc_drops,
               ev_gap);
    if (card)
        printf("must-show: start-up to the first written video frame %.2f s (%.2f s before the fixed sleeps "
               "went: %.2f s faster, at least 2 s asked)\n",
               startup, kStartupBefore, kStartupBefore - startup);
    else
        printf("must-show: tavrec with no card and no client: its non-platform threads %.1f %% of a core together "
               "(goal at most 5 %%): %s\n",
               100 * rec / wall, 100 * rec / wall <= 5.0 ? "holds" : "DOES NOT HOLD");
    fflush(stdout);
    stop_busy_loops(busy_pids);
    _exit(0);   /* the board ends with this process */
}
