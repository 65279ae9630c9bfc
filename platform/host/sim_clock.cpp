/* The board's media clock, shared by the simulated sensor and microphone.
 *
 * It runs sim_speed() times faster than real time, scaled by the board's
 * pace (--pace: below 1 the frames come slower than the wall clock, as on a
 * busy machine), but never past a limit
 * that the sensor thread raises one frame ahead each time its picture has
 * been handed to the encoders. When the encoders fall behind (a loaded or
 * two-core machine, --speed 4), the sensor waits for them, the limit stays
 * where it is, and the clock stops there: the real time it spends stopped
 * is kept in g_clk.held and never counted again. The microphone sleeps on
 * the same clock, so a segment's sound never runs ahead of its picture.
 * Everything here is guarded by g_clk.m; the clock never goes back. */
#include "platform/host/sim.h"
#include "boardsim/board_state.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

struct SimClock {
    std::mutex m;
    std::condition_variable raised;   /* the limit went up */
    bool started = false;
    uint64_t base = 0;                /* monotonic µs at the first reading */
    uint64_t held = 0;                /* media µs the clock spent stopped */
    uint64_t last = 0;                /* last value handed out */
    uint64_t limit = UINT64_MAX;
};

/* Heap object living for the process: threads may read the clock while
 * static destructors run. */
static SimClock &g_clk = *new SimClock;

int sim_speed(void)
{
    static std::atomic<int> speed{0};
    int s = speed.load();
    if (s == 0) {
        s = 1;
        if (board_state_open() == 0)
            s = board_speed();
        if (s < 1 || s > 4)
            s = 1;
        speed.store(s);
    }
    return s;
}

int sim_rate_permille(void)
{
    static std::atomic<int> rate{0};
    int r = rate.load();
    if (r == 0) {
        int pace = 1000;
        if (board_state_open() == 0)
            pace = board_pace_permille();
        if (pace < 100 || pace > 1000)
            pace = 1000;
        r = sim_speed() * pace;
        rate.store(r);
    }
    return r;
}

static uint64_t mono_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

/* The clock's value now; called with g_clk.m held. */
static uint64_t clock_now_locked(void)
{
    uint64_t now = mono_us();
    if (!g_clk.started) {
        g_clk.started = true;
        g_clk.base = now;
        g_clk.last = now;
    }
    uint64_t free_run = g_clk.base + (now - g_clk.base) * (uint64_t)sim_rate_permille() / 1000u - g_clk.held;
    if (free_run > g_clk.limit) {
        g_clk.held += free_run - g_clk.limit;
        free_run = g_clk.limit;
    }
    if (free_run > g_clk.last)
        g_clk.last = free_run;
    return g_clk.last;
}

uint64_t sim_clock_us(void)
{
    std::lock_guard<std::mutex> lock(g_clk.m);
    return clock_now_locked();
}

void sim_clock_limit_us(uint64_t limit_us)
{
    {
        std::lock_guard<std::mutex> lock(g_clk.m);
        /* Bring the clock up to date under the old limit first, so the
         * time it stood still is not counted again. */
        clock_now_locked();
        g_clk.limit = limit_us;
    }
    g_clk.raised.notify_all();
}

void sim_sleep_until_us(uint64_t t_us)
{
    std::unique_lock<std::mutex> lock(g_clk.m);
    for (;;) {
        uint64_t now = clock_now_locked();
        if (now >= t_us)
            return;
        /* Real time until the free-running clock would reach t_us; a raised
         * limit wakes the sleeper early to look again. */
        const uint64_t rate = (uint64_t)sim_rate_permille();
        uint64_t real_wait = ((t_us - now) * 1000u + rate - 1) / rate;
        g_clk.raised.wait_for(lock, std::chrono::microseconds(real_wait));
    }
}
