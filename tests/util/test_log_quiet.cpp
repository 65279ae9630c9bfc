// The quiet log of repeated lines: lines of a kind said up to the budget
// of each period, the rest counted and the count said when the period
// ends; a new period has its whole budget; a period with nothing counted
// leaves the kind quiet; a flush says the count before the period ends.
#include "core/cdr_log_quiet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One step: at ms, either n lines taken (counting those said) or a tick or
// a flush, and the output expected of it.
struct Step {
    int64_t ms;
    enum { TAKE, TICK, FLUSH } what;
    int n;
    int said;              // of the n lines taken
    std::string printed;   // by a tick or a flush
};

struct Case {
    const char *name;
    uint32_t budget, period_s;
    std::vector<Step> steps;
};

TEST(LogQuiet, BudgetPerPeriodThenCounted)
{
    const std::vector<Case> cases = {
        {"a budget of one in the default period",
         0, 0,
         {{0, Step::TAKE, 5, 1, ""},
          {9999, Step::TICK, 0, 0, ""},
          {10000, Step::TICK, 0, 0, "t: 4 more lines in 10 s\n"},
          {10001, Step::TAKE, 3, 1, ""},
          {20000, Step::TICK, 0, 0, "t: 2 more lines in 10 s\n"},
          {30000, Step::TICK, 0, 0, ""},
          {30001, Step::TAKE, 1, 1, ""}}},
        {"a budget of three in 60 s",
         3, 60,
         {{0, Step::TAKE, 2, 2, ""},
          {59000, Step::TAKE, 4, 1, ""},
          {60000, Step::TICK, 0, 0, "t: 3 more lines in 60 s\n"},
          {61000, Step::TAKE, 3, 3, ""},
          {62000, Step::TAKE, 1, 0, ""},
          {120000, Step::TICK, 0, 0, "t: 1 more lines in 60 s\n"},
          {180000, Step::TICK, 0, 0, ""},
          {180001, Step::TAKE, 3, 3, ""}}},
        {"within the budget nothing is counted",
         50, 10,
         {{0, Step::TAKE, 50, 50, ""}, {10000, Step::TICK, 0, 0, ""}, {10001, Step::TAKE, 50, 50, ""}}},
        {"a flush says the count so far and the period goes on",
         2, 60,
         {{0, Step::TAKE, 7, 2, ""},
          {2500, Step::FLUSH, 0, 0, "t: 5 more lines in 3 s\n"},
          {3000, Step::FLUSH, 0, 0, ""},
          {4000, Step::TAKE, 2, 0, ""},
          {60000, Step::TICK, 0, 0, "t: 2 more lines in 60 s\n"}}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        CdrLogQuiet q = cdr_log_quiet_kind("t", "lines", k.budget, k.period_s);
        const int64_t base = 1000000;
        for (const Step &s : k.steps) {
            testing::internal::CaptureStdout();
            int said = 0;
            if (s.what == Step::TAKE)
                for (int i = 0; i < s.n; i++)
                    said += cdr_log_quiet_take(&q, base + s.ms);
            else if (s.what == Step::TICK)
                cdr_log_quiet_tick(&q, base + s.ms);
            else
                cdr_log_quiet_flush(&q, base + s.ms);
            const std::string printed = testing::internal::GetCapturedStdout();
            EXPECT_EQ(s.said, said) << "at " << s.ms << " ms";
            EXPECT_EQ(s.printed, printed) << "at " << s.ms << " ms";
        }
    }
}

// The wait until the next tick is due follows the record's own period.
TEST(LogQuiet, WaitFollowsThePeriod)
{
    CdrLogQuiet a = cdr_log_quiet_kind("t", "a", 1, 60), b = cdr_log_quiet_kind("t", "b", 1, 0);
    EXPECT_EQ(-1, cdr_log_quiet_wait_ms(&a, 0));
    cdr_log_quiet_take(&a, 1000);
    cdr_log_quiet_take(&b, 2000);
    EXPECT_EQ(59000, cdr_log_quiet_wait_ms(&a, 2000));
    CdrLogQuiet both[2] = {a, b};
    EXPECT_EQ(10000, cdr_log_quiet_tick_all(both, 2, 2000));
}

}  // namespace
