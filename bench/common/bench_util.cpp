/* Helpers of the benchmarks (see the header). The console watch's thread
 * owns the pipe's read end; seen_ and seen_at_ are guarded by lock_. */
#include "bench/common/bench_util.h"

#include <sched.h>
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

double bench_now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

double bench_cpu_s(void)
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
}

double bench_quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Nearest rank over the sorted copy: with five values and q 0.5, i is (int)(2 + 0.5) = 2, the
    // middle one; with four values, (int)(1.5 + 0.5) = 2, the upper of the two middle values.
    size_t i = (size_t)(q * (double)(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void bench_console::start()
{
    int p[2];
    if (pipe(p) != 0)
        return;
    fflush(stdout);
    saved_ = dup(1);
    dup2(p[1], 1);
    // Closing this end leaves fd 1 as the pipe's only write end, so stop's dup2 ends the reader
    // thread.
    close(p[1]);
    rd_ = p[0];
    // Line buffering hands each printf line to the thread at once, so the time taken for a
    // matching line is close to when it was printed.
    setvbuf(stdout, NULL, _IOLBF, 0);
    th_ = std::thread([this] {
        std::string line;
        char buf[4096];
        ssize_t n;
        // A line split across reads stays in `line` until its newline arrives; only whole lines
        // are matched or copied.
        while ((n = read(rd_, buf, sizeof(buf))) > 0) {
            for (ssize_t i = 0; i < n; i++) {
                line += buf[i];
                if (buf[i] != '\n')
                    continue;
                if (!want.empty() && line.find(want) != std::string::npos) {
                    std::lock_guard<std::mutex> lk(lock_);
                    seen_++;
                    seen_at_ = bench_now_s();
                    cv_.notify_all();
                } else if (write(saved_, line.data(), line.size()) < 0) {
                }
                line.clear();
            }
        }
    });
}

void bench_console::stop()
{
    if (saved_ < 0)
        return;
    fflush(stdout);
    dup2(saved_, 1);   /* closes the pipe's last write end: the thread ends */
    // The thread must finish before rd_ is closed, since it still reads from it.
    th_.join();
    close(rd_);
    close(saved_);
    saved_ = -1;
}

long bench_console::count()
{
    std::lock_guard<std::mutex> lk(lock_);
    return seen_;
}

double bench_console::wait_next(long before, double limit_s)
{
    std::unique_lock<std::mutex> lk(lock_);
    // The predicate also catches lines counted before the wait began, so those are not missed.
    bool ok = cv_.wait_for(lk, std::chrono::duration<double>(limit_s), [&] { return seen_ > before; });
    return ok ? seen_at_ : 0;
}

int bench_two_cores(void)
{
    cpu_set_t allowed, two;
    CPU_ZERO(&two);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return -1;
    int n = 0;
    // Takes the two lowest-numbered allowed CPUs; with only one allowed, n stays 1 and the
    // affinity is left unchanged.
    for (int c = 0; c < CPU_SETSIZE && n < 2; c++)
        if (CPU_ISSET(c, &allowed)) {
            CPU_SET(c, &two);
            n++;
        }
    return n == 2 && sched_setaffinity(0, sizeof(two), &two) == 0 ? 0 : -1;
}
