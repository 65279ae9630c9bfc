// Time strings: the clock's calendar time without time-zone conversion,
// round-tripping on a machine whose time zone is not UTC.
#include "core/cdr_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

namespace {

// Each parameter is a POSIX TZ string; the time strings must convert the same under every zone, as
// if in UTC.
class TimeStrings : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        // Overwrite any existing TZ, then tzset so the C library rereads it.
        setenv("TZ", GetParam(), 1);
        tzset();
    }
    void TearDown() override
    {
        // Restore the default zone so later tests do not run under the last parameter.
        unsetenv("TZ");
        tzset();
    }
};

TEST_P(TimeStrings, RoundTrip)
{
    char buf[CDR_TIME_STR_LEN];
    // The string has one-second resolution, so its seconds must fall between the clock readings
    // taken before and after.
    time_t before = time(nullptr);
    cdr_log_get_time(buf);
    time_t after = time(nullptr);
    ASSERT_EQ(strlen(buf), 14u);
    time_t t = cdr_time_str_to_sec(buf);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
}

TEST_P(TimeStrings, KnownValues)
{
    EXPECT_EQ(cdr_time_str_to_sec("19700101000000"), 0);
    // 2024-05-01 12:00:00 read as UTC is 1714564800 under every zone, which shows no zone
    // conversion is applied.
    EXPECT_EQ(cdr_time_str_to_sec("20240501120000"), 1714564800);
    EXPECT_EQ(cdr_time_str_to_sec("20240501"), 1714521600);  // missing fields count as 0
    EXPECT_EQ(cdr_time_str_to_sec(nullptr), 0);
    EXPECT_EQ(cdr_time_diff_now("19700101000000"), (long)time(nullptr));
}

TEST_P(TimeStrings, StartTime)
{
    EXPECT_EQ(cdr_set_start_time(), 0);
    EXPECT_EQ(strlen(g_pCdrStartDateTimeBuf), 14u);
    EXPECT_EQ(cdr_time_str_to_sec(g_pCdrStartDateTimeBuf), g_cdr_start_sec);
}

// UTC, a fixed offset east of UTC, and two zones with daylight-saving rules in opposite
// hemispheres.
INSTANTIATE_TEST_SUITE_P(Zones, TimeStrings,
                         ::testing::Values("UTC0", "CST-8", "EST5EDT,M3.2.0,M11.1.0", "NZST-12NZDT,M9.5.0,M4.1.0/3"));

}  // namespace
