// tavclock against the board's RTC model: hardware clock to system clock
// (a date -s request in the journal), system clock to hardware clock, the
// read-only form with two arguments, and a damaged clock that sets nothing.
#include "boardsim/board_state_layout.h"
#include "platform/board_dev.h"

#include <fcntl.h>
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <time.h>

namespace {

struct rtc_time_t {
    unsigned int year, month, date, hour, minute, second, weekday;
};
const unsigned long RTC_RD = 0x801C7009u, RTC_SET = 0x401C700Au;

std::string journal()
{
    return ts_read_text("/run/board/journal");
}

std::string run(const std::string &cmd)
{
    return ts_run(cmd);
}

void rtc_set(const rtc_time_t &t)
{
    int fd = dev_open("/dev/hi_rtc", O_RDWR);
    ASSERT_GE(fd, 0);
    rtc_time_t copy = t;
    ASSERT_EQ(dev_ioctl(fd, RTC_SET, &copy), 0);
    dev_close(fd);
}

rtc_time_t rtc_get()
{
    rtc_time_t t = {};
    int fd = dev_open("/dev/hi_rtc", O_RDWR);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(dev_ioctl(fd, RTC_RD, &t), 0);
    dev_close(fd);
    return t;
}

time_t to_sec(const rtc_time_t &t)
{
    struct tm tm = {};
    tm.tm_year = (int)t.year - 1900;
    tm.tm_mon = (int)t.month - 1;
    tm.tm_mday = (int)t.date;
    tm.tm_hour = (int)t.hour;
    tm.tm_min = (int)t.minute;
    tm.tm_sec = (int)t.second;
    return timegm(&tm);
}

TEST(Tavclock, SetsSystemClockFromRtc)
{
    rtc_set({2024, 5, 1, 12, 0, 0, 3});
    std::string out = run("/app/tavclock");
    // The clock runs on, seconds more on a slow machine: the time set is the
    // one the model answered when read.
    std::string j = journal();
    size_t at = j.find("hi_rtc read ", j.rfind("hi_rtc set 20240501120000"));
    ASSERT_NE(at, std::string::npos) << j;
    std::string read = j.substr(at + 12, 14);
    EXPECT_EQ(0u, read.find("2024050112")) << read;
    EXPECT_NE(out.find("------>rtc-time: " + read), std::string::npos) << out;
    EXPECT_NE(out.find("Set system time"), std::string::npos);
    EXPECT_NE(j.find("date -s " + read.substr(0, 12) + "." + read.substr(12)), std::string::npos) << j;
}

TEST(Tavclock, OneArgumentSetsRtcFromSystemClock)
{
    for (const char *arg : {"1", "x"}) {
        rtc_set({2001, 1, 1, 0, 0, 0, 1});
        time_t before = time(nullptr);
        std::string out = run(std::string("/app/tavclock ") + arg);
        EXPECT_NE(out.find("Set rtc time"), std::string::npos) << out;
        EXPECT_NE(out.find("------>set rtc "), std::string::npos) << out;
        // The clock is set after a one-second wait to the time taken before it.
        time_t rtc = to_sec(rtc_get());
        EXPECT_GE(rtc, before - 1);
        EXPECT_LE(rtc, time(nullptr));
    }
}

/* "YYYYMMDDhhmmss" as seconds, or -1. */
time_t text_sec(const std::string &t)
{
    unsigned y, mo, d, h, mi, sec;
    if (t.size() < 14 || sscanf(t.c_str(), "%4u%2u%2u%2u%2u%2u", &y, &mo, &d, &h, &mi, &sec) != 6)
        return -1;
    return to_sec({y, mo, d, h, mi, sec, 0});
}

TEST(Tavclock, TwoArgumentsOnlyRead)
{
    const rtc_time_t set = {2010, 6, 7, 8, 9, 10, 1};
    time_t start = time(nullptr);
    rtc_set(set);
    size_t before = journal().size();
    std::string out = run("/app/tavclock 1 2");
    // The model's clock runs on while tavclock starts: the time read is the
    // one set, or as many seconds later as have passed here.
    time_t passed = time(nullptr) - start + 1;
    size_t at = out.find("rtc-time: ");
    ASSERT_NE(at, std::string::npos) << out;
    time_t read = text_sec(out.substr(at + 10, 14));
    EXPECT_GE(read, to_sec(set)) << out;
    EXPECT_LE(read, to_sec(set) + passed) << out;
    EXPECT_EQ(out.find("Set"), std::string::npos);
    EXPECT_EQ(journal().find("date -s", before), std::string::npos);
    EXPECT_LE(to_sec(rtc_get()) - to_sec(set), time(nullptr) - start + 1);
}

// A board program wrote the largest offset into the clock's state: tavclock
// reads no time from it and sets no system date.
TEST(Tavclock, DamagedClockNeverReachesDate)
{
    ASSERT_EQ(board_state_open(), 0);
    ASSERT_EQ(board_state_lock(), 0);
    board_state_map()->rtc_offset = INT64_MAX;
    board_state_unlock();
    size_t before = journal().size();
    std::string out = run("/app/tavclock");
    EXPECT_NE(out.find("HI_RTC_RD_TIME failed"), std::string::npos) << out;
    EXPECT_EQ(out.find("date -s"), std::string::npos) << out;
    std::string j = journal().substr(before);
    EXPECT_EQ(j.find("date -s"), std::string::npos) << j;
    EXPECT_NE(j.find("hi_rtc read refused"), std::string::npos) << j;
    rtc_set({2024, 5, 1, 12, 0, 0, 3});
}

}  // namespace
