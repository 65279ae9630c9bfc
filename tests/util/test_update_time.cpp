// Setting the system clock from a time text: the 60-second rule, the
// date command built from the text, and the clock tool. Runs in a board:
// `date -s` and /app/tavclock are the board's, and they land in its journal.
#include "core/cdr_util.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <string>
#include <time.h>

namespace {

std::string journal()
{
    return ts_read_text("/run/board/journal");
}

std::string time_text(long offset)
{
    char buf[CDR_TIME_STR_LEN];
    time_t t = time(nullptr) + offset;
    struct tm tm;
    gmtime_r(&t, &tm);
    strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &tm);
    return buf;
}

TEST(UpdateTime, RefusesShortAndNonDigitTexts)
{
    size_t before = journal().size();
    EXPECT_EQ(update_system_time("20240501120", 11), -1);
    EXPECT_EQ(update_system_time_now("2024050112;reboot", 17), -1);
    EXPECT_EQ(update_system_time("$(reboot)0000000", 16), -1);
    EXPECT_EQ(journal().size(), before);
}

TEST(UpdateTime, SixtySecondRule)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(update_system_time(time_text(-50).c_str(), 14), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("not need update time"), std::string::npos);
    EXPECT_EQ(journal().find("date -s"), std::string::npos);

    std::string far = time_text(3600);
    EXPECT_EQ(update_system_time(far.c_str(), (int)far.size()), 0);
    std::string j = journal();
    size_t date_at = j.find("date -s " + far.substr(0, 12));
    ASSERT_NE(date_at, std::string::npos) << j;
    // The clock tool follows the date command and sets the hardware clock.
    EXPECT_NE(j.find("rtc", date_at), std::string::npos) << j;
}

TEST(UpdateTime, NowSkipsTheRule)
{
    std::string near = time_text(5);
    EXPECT_EQ(update_system_time_now(near.c_str(), (int)near.size()), 0);
    EXPECT_NE(journal().find("date -s " + near.substr(0, 12)), std::string::npos);
}

}  // namespace
