/* Helpers of the benchmarks: clocks, CPU time, the binding to two CPUs,
 * order statistics, and a watch on the recorder's console (its printf
 * lines) for lines that mark an event the code under test does not
 * otherwise announce. */
#ifndef BENCH_UTIL_H
#define BENCH_UTIL_H

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* CLOCK_MONOTONIC in seconds. */
double bench_now_s(void);
/* CPU time of the whole process, user + system, in seconds. */
double bench_cpu_s(void);
/* Binds the process to the first two CPUs it may run on: 0, or -1. */
int bench_two_cores(void);
/* The q-quantile (0..1) of v, nearest rank; 0 for an empty v. */
double bench_quantile(std::vector<double> v, double q);
inline double bench_median(const std::vector<double> &v) { return bench_quantile(v, 0.5); }

/* Standard output goes through a pipe to a thread that copies it to the
 * terminal, except the lines containing `want` (set before start), which
 * it counts instead. */
struct bench_console {
    std::string want;

    void start();
    void stop();
    /* Lines seen so far. */
    long count();
    /* Waits (at most limit_s) until more than `before` were seen; the
     * time of the last one, or 0 on time-out. */
    double wait_next(long before, double limit_s);

private:
    int saved_ = -1;
    int rd_ = -1;
    std::thread th_;
    std::mutex lock_;
    std::condition_variable cv_;
    long seen_ = 0;
    double seen_at_ = 0;
};

#endif
