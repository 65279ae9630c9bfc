// tavclock against the board's RTC model: hardware clock to system clock
// (a date -s request in the journal), system clock to hardware clock, and
// the read-only form with two arguments.
#include "platform/board_dev.h"

#include <fcntl.h>
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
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
    // The clock runs on: it may have reached the next second when read.
    EXPECT_NE(out.find("------>rtc-time: 2024050112000"), std::string::npos) << out;
    EXPECT_NE(out.find("Set system time"), std::string::npos);
    std::string j = journal();
    EXPECT_TRUE(j.find("date -s 202405011200.00") != std::string::npos ||
                j.find("date -s 202405011200.01") != std::string::npos)
        << j;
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

TEST(Tavclock, TwoArgumentsOnlyRead)
{
    rtc_set({2010, 6, 7, 8, 9, 10, 1});
    size_t before = journal().size();
    std::string out = run("/app/tavclock 1 2");
    // The model's clock runs on while tavclock starts: the time read is the
    // one set, or a second or two later on a slow (checked) build.
    size_t at = out.find("rtc-time: 201006070809");
    ASSERT_NE(at, std::string::npos) << out;
    int sec = atoi(out.substr(at + 22, 2).c_str());
    EXPECT_GE(sec, 10) << out;
    EXPECT_LE(sec, 12) << out;
    EXPECT_EQ(out.find("Set"), std::string::npos);
    EXPECT_EQ(journal().find("date -s", before), std::string::npos);
    EXPECT_LE(to_sec(rtc_get()) - to_sec({2010, 6, 7, 8, 9, 10, 1}), 2);
}

}  // namespace
