// RMC sentences into the GPS record: the three talkers, the UTC+8 +1 s
// shift across day, month and year ends, km/h, sentences without a fix,
// the clock text of the first fix, and the locked record.
#include "vehicle/cdr_gps.h"

#include <gtest/gtest.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

struct RmcCase {
    const char *sentence;
    char lat_ns, lon_ew;
    double latitude, longitude;
    int lat_dms[3], lon_dms[3];
    float speed, course;
    cdr_gps_time_t local;
};

const RmcCase kRmc[] = {
    {"$GPRMC,083559.00,A,2232.1234,N,11404.5678,E,10.0,45.5,010524,,,A*5C\r\n", 'N', 'E',
     2232.1234, 11404.5678, {22, 32, 7}, {114, 4, 34}, 18.5f, 45.5f, {2024, 5, 1, 16, 36, 0}},
    {"$GNRMC,155959.000,A,3114.4120,N,12128.7960,E,0.52,201.6,311224,,,D*7A\r\n", 'N', 'E',
     3114.4120, 12128.7960, {31, 14, 24}, {121, 28, 47}, 0.52f * 1.85f, 201.6f,
     {2025, 1, 1, 0, 0, 0}},
    {"$BDRMC,235959,A,3351.7650,S,15112.7580,W,5.5,90.0,280217,,,A*00\r\n", 'S', 'W', 3351.7650,
     15112.7580, {33, 51, 45}, {151, 12, 45}, 5.5f * 1.85f, 90.0f, {2017, 3, 1, 8, 0, 0}},
};

void ExpectTime(const cdr_gps_time_t &got, const cdr_gps_time_t &want)
{
    EXPECT_EQ(got.year, want.year);
    EXPECT_EQ(got.month, want.month);
    EXPECT_EQ(got.day, want.day);
    EXPECT_EQ(got.hour, want.hour);
    EXPECT_EQ(got.minute, want.minute);
    EXPECT_EQ(got.second, want.second);
}

// Field by field: a copied struct need not carry its padding along.
bool SameRecord(const cdr_gps_info_t &a, const cdr_gps_info_t &b)
{
    const cdr_gps_time_t &x = a.datetime, &y = b.datetime;
    return a.latitude == b.latitude && a.longitude == b.longitude &&
           a.lat_degree == b.lat_degree && a.lat_minute == b.lat_minute &&
           a.lat_second == b.lat_second && a.lon_degree == b.lon_degree &&
           a.lon_minute == b.lon_minute && a.lon_second == b.lon_second && a.speed == b.speed &&
           a.course == b.course && a.fix == b.fix && a.lat_ns == b.lat_ns &&
           a.lon_ew == b.lon_ew && x.year == y.year && x.month == y.month && x.day == y.day &&
           x.hour == y.hour && x.minute == y.minute && x.second == y.second &&
           a.time_valid == b.time_valid;
}

class Rmc : public ::testing::TestWithParam<RmcCase> {};

TEST_P(Rmc, FillsTheRecord)
{
    const RmcCase &c = GetParam();
    cdr_gps_info_t info;
    memset(&info, 0, sizeof(info));
    ASSERT_EQ(cdr_gps_parse_rmc(c.sentence, &info), 1);
    EXPECT_EQ(info.fix, 1);
    EXPECT_EQ(info.lat_ns, c.lat_ns);
    EXPECT_EQ(info.lon_ew, c.lon_ew);
    EXPECT_DOUBLE_EQ(info.latitude, c.latitude);
    EXPECT_DOUBLE_EQ(info.longitude, c.longitude);
    EXPECT_EQ(info.lat_degree, c.lat_dms[0]);
    EXPECT_EQ(info.lat_minute, c.lat_dms[1]);
    EXPECT_EQ(info.lat_second, c.lat_dms[2]);
    EXPECT_EQ(info.lon_degree, c.lon_dms[0]);
    EXPECT_EQ(info.lon_minute, c.lon_dms[1]);
    EXPECT_EQ(info.lon_second, c.lon_dms[2]);
    EXPECT_FLOAT_EQ(info.speed, c.speed);
    EXPECT_FLOAT_EQ(info.course, c.course);
    EXPECT_EQ(info.time_valid, 1);
    ExpectTime(info.datetime, c.local);
}

INSTANTIATE_TEST_SUITE_P(Talkers, Rmc, ::testing::ValuesIn(kRmc));

struct ShiftCase {
    cdr_gps_time_t utc, local;
};

// UTC to UTC+8 one second late.
const ShiftCase kShift[] = {
    {{2024, 5, 1, 3, 59, 59}, {2024, 5, 1, 12, 0, 0}},     // minute and hour carry
    {{2024, 5, 1, 15, 59, 58}, {2024, 5, 1, 23, 59, 59}},  // last second of the day
    {{2024, 5, 1, 15, 59, 59}, {2024, 5, 2, 0, 0, 0}},     // day end
    {{2024, 4, 30, 20, 0, 0}, {2024, 5, 1, 4, 0, 1}},      // 30-day month
    {{2024, 1, 30, 20, 0, 0}, {2024, 1, 31, 4, 0, 1}},     // 31-day month goes on
    {{2024, 1, 31, 16, 30, 10}, {2024, 2, 1, 0, 30, 11}},  // 31-day month ends
    {{2017, 2, 28, 23, 59, 59}, {2017, 3, 1, 8, 0, 0}},    // February, common year
    {{2016, 2, 28, 23, 59, 59}, {2016, 2, 29, 8, 0, 0}},   // February, leap year
    {{2016, 2, 29, 16, 0, 0}, {2016, 3, 1, 0, 0, 1}},      // leap day ends
    {{2024, 12, 31, 15, 59, 59}, {2025, 1, 1, 0, 0, 0}},   // year end
};

class Shift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(Shift, ToLocal)
{
    cdr_gps_time_t t = GetParam().utc;
    gps_time_to_local(&t);
    ExpectTime(t, GetParam().local);
}

INSTANTIATE_TEST_SUITE_P(RollOver, Shift, ::testing::ValuesIn(kShift));

cdr_gps_info_t Parsed(const char *sentence)
{
    cdr_gps_info_t info;
    memset(&info, 0, sizeof(info));
    EXPECT_EQ(cdr_gps_parse_rmc(sentence, &info), 1);
    return info;
}

// Sentences that are not a fix: only the fix flag may drop, and a sentence
// that is no RMC at all leaves even that.
TEST(RmcNoFix, KeepsTheLastFix)
{
    struct {
        const char *sentence;
        unsigned char fix_after;
    } cases[] = {
        {"$GPRMC,120000,V,,,,,,,010524,,,N*00\r\n", 0},
        {"$GNRMC,,V,,,,,,,,,,N*00\r\n", 0},
        {"$BDRMC,120000,V,3114.4120,N,12128.7960,E,3.0,1.0,010524,,,N*00\r\n", 0},
        {"$GPRMC,120000,,,,,,,,010524,,,N*00\r\n", 0},
        {"$GPRMC", 0},
        {"$GPGGA,120000,3114.4120,N,12128.7960,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n", 1},
        {"$GPR", 1},
        {"", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sentence);
        cdr_gps_info_t info = Parsed(kRmc[0].sentence);
        cdr_gps_info_t before = info;
        EXPECT_EQ(cdr_gps_parse_rmc(c.sentence, &info), 0);
        EXPECT_EQ(info.fix, c.fix_after);
        before.fix = c.fix_after;
        EXPECT_TRUE(SameRecord(info, before));
    }
    cdr_gps_info_t info = Parsed(kRmc[0].sentence);
    EXPECT_EQ(cdr_gps_parse_rmc(nullptr, &info), 0);
    EXPECT_EQ(info.fix, 1);
}

TEST(RmcFields, WrongChecksumIsParsedLikeAnyOther)
{
    std::string s = kRmc[0].sentence;
    s.replace(s.find('*') + 1, 2, "FF");
    cdr_gps_info_t a = Parsed(kRmc[0].sentence);
    cdr_gps_info_t b = Parsed(s.c_str());
    EXPECT_TRUE(SameRecord(a, b));
}

// A short sentence parses what it has; missing numbers read as 0 and a
// time or date that is not all digits is marked so the clock ignores it.
TEST(RmcFields, ShortAndGarbledSentences)
{
    cdr_gps_info_t info = Parsed("$GPRMC,083559,A,2232.1234,N");
    EXPECT_DOUBLE_EQ(info.latitude, 2232.1234);
    EXPECT_EQ(info.lat_ns, 'N');
    EXPECT_EQ(info.longitude, 0);
    EXPECT_EQ(info.lon_ew, 0);
    EXPECT_EQ(info.speed, 0);
    EXPECT_EQ(info.course, 0);
    EXPECT_EQ(info.time_valid, 0); // no date field
    char text[32];
    EXPECT_EQ(cdr_gps_clock_text(&info, text, sizeof(text)), -1);

    const char *garbled[] = {
        "$GPRMC,,A,2232.1234,N,11404.5678,E,1.0,2.0,010524,,,A*00\r\n",
        "$GPRMC,0835,A,2232.1234,N,11404.5678,E,1.0,2.0,010524,,,A*00\r\n",
        "$GPRMC,08a559,A,2232.1234,N,11404.5678,E,1.0,2.0,010524,,,A*00\r\n",
        "$GPRMC,083559,A,2232.1234,N,11404.5678,E,1.0,2.0,01;524,,,A*00\r\n",
        "$GPRMC,083559,A,2232.1234,N,11404.5678,E,1.0,2.0,0105,,,A*00\r\n",
        "$GPRMC,083559,A,,,,,,,,,,A*00\r\n",
    };
    for (const char *s : garbled) {
        SCOPED_TRACE(s);
        info = Parsed(s);
        EXPECT_EQ(info.fix, 1);
        EXPECT_EQ(info.time_valid, 0);
        EXPECT_EQ(cdr_gps_clock_text(&info, text, sizeof(text)), -1);
    }
}

TEST(RmcFields, OverlongFieldIsCut)
{
    // 200 digits of latitude: read from a 127-character copy, no overrun.
    std::string s = "$GPRMC,083559,A," + std::string(200, '1') + ",N,11404.5678,E,1.0,2.0,010524,,,A*00";
    cdr_gps_info_t info = Parsed(s.c_str());
    EXPECT_EQ(info.lon_degree, 114);
    EXPECT_EQ(info.time_valid, 1);
    EXPECT_EQ(gps_field_float("12345.5,"), 12345.5);
    EXPECT_EQ(gps_field_float("12345.5"), 0); // no comma, nothing read
    EXPECT_EQ(gps_field_int("42,"), 42);
    EXPECT_EQ(gps_field_pos(2, "$GPRMC,1,A"), 9);
    EXPECT_EQ(gps_field_pos(3, "$GPRMC,1,A"), 0);
}

TEST(RmcClock, TextOfTheFirstFix)
{
    char text[32];
    cdr_gps_info_t info = Parsed(kRmc[0].sentence);
    ASSERT_EQ(cdr_gps_clock_text(&info, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "20240501163600");
    EXPECT_EQ(cdr_gps_clock_text(&info, text, 14), -1); // no room for the terminator

    // All digits but no calendar time: month 13.
    info = Parsed("$GPRMC,083559,A,2232.1234,N,11404.5678,E,1.0,2.0,011324,,,A*00\r\n");
    EXPECT_EQ(info.time_valid, 1);
    EXPECT_EQ(cdr_gps_clock_text(&info, text, sizeof(text)), -1);

    info = Parsed(kRmc[0].sentence);
    cdr_gps_parse_rmc("$GPRMC,083600,V,,,,,,,010524,,,N*00\r\n", &info);
    EXPECT_EQ(cdr_gps_clock_text(&info, text, sizeof(text)), -1);
}

TEST(GpsRecord, UpdateDefaultAndCopies)
{
    cdr_gps_info_t snap;
    // Before any fix the photo path fills the default position and the time.
    ASSERT_EQ(cdr_gps_update_from_rmc("$GPRMC,,V,,,,,,,,,,N*00\r\n", &snap), 0);
    time_t before = time(nullptr);
    cdr_gps_fill_default();
    time_t after = time(nullptr);
    cdr_gps_info_t info;
    cdr_gps_info_get(&info);
    EXPECT_EQ(info.fix, 0);
    EXPECT_EQ(info.lat_ns, 0);
    EXPECT_EQ(info.lon_ew, 0);
    EXPECT_EQ(info.latitude, 0);
    EXPECT_EQ(info.longitude, 0);
    EXPECT_EQ(info.lat_degree, 22);
    EXPECT_EQ(info.lat_minute, 27);
    EXPECT_EQ(info.lat_second, 11);
    EXPECT_EQ(info.lon_degree, 113);
    EXPECT_EQ(info.lon_minute, 46);
    EXPECT_EQ(info.lon_second, 10);
    EXPECT_EQ(info.speed, 0);
    EXPECT_EQ(info.course, 0);
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_year = info.datetime.year - 1900;
    tm.tm_mon = info.datetime.month - 1;
    tm.tm_mday = info.datetime.day;
    tm.tm_hour = info.datetime.hour;
    tm.tm_min = info.datetime.minute;
    tm.tm_sec = info.datetime.second;
    time_t filled = timegm(&tm);
    EXPECT_GE(filled, before);
    EXPECT_LE(filled, after);

    // A fix replaces it, and the default no longer touches the record.
    ASSERT_EQ(cdr_gps_update_from_rmc(kRmc[1].sentence, &snap), 1);
    cdr_gps_fill_default();
    cdr_gps_info_get(&info);
    EXPECT_TRUE(SameRecord(info, snap));
    EXPECT_EQ(info.lat_degree, 31);
    ExpectTime(info.datetime, kRmc[1].local);

    // Without a fix the position and time stay until the default is asked.
    ASSERT_EQ(cdr_gps_update_from_rmc("$GPRMC,,V,,,,,,,,,,N*00\r\n", nullptr), 0);
    cdr_gps_info_get(&info);
    EXPECT_EQ(info.fix, 0);
    EXPECT_EQ(info.lat_degree, 31);
}

// Readers on other threads always see one whole record.
TEST(GpsRecord, ReadersSeeWholeRecords)
{
    cdr_gps_info_t a = Parsed(kRmc[0].sentence);
    cdr_gps_info_t b = Parsed(kRmc[2].sentence);
    cdr_gps_info_set(&a);
    std::atomic<bool> stop(false);
    std::thread writer([&] {
        while (!stop.load()) {
            cdr_gps_info_set(&a);
            cdr_gps_info_set(&b);
        }
    });
    int torn = 0;
    for (int i = 0; i < 1000000; i++) {
        cdr_gps_info_t r;
        cdr_gps_info_get(&r);
        if (!SameRecord(r, a) && !SameRecord(r, b))
            torn++;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
