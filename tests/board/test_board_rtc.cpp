// The hardware clock model through the device interface, inside a board:
// read, reset, set, refused records and requests, damaged offsets, and the
// routing of paths.
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"
#include "platform/board_dev.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <fstream>
#include <sstream>
#include <string>
#include <time.h>
#include <unistd.h>

namespace {

// The record the clock requests exchange. It holds a full year and a 1-based month, with the
// weekday counted from Sunday as 0.
struct rtc_record {
    uint32_t year, month, day, hour, minute, second, weekday;
};
// The read, reset and set requests the clock device accepts.
const unsigned long RTC_RD = 0x801C7009ul, RTC_RESET = 0x401C700Bul, RTC_SET = 0x401C700Aul;

// Converts a record to seconds as UTC and ignores the weekday. timegm normalizes out-of-range
// fields, so the conversion is only meaningful for records the clock accepted.
time_t seconds_of(const rtc_record &r)
{
    struct tm tm = {};
    tm.tm_year = (int)r.year - 1900;
    tm.tm_mon = (int)r.month - 1;
    tm.tm_mday = (int)r.day;
    tm.tm_hour = (int)r.hour;
    tm.tm_min = (int)r.minute;
    tm.tm_sec = (int)r.second;
    return timegm(&tm);
}

class Rtc : public ::testing::Test {
protected:
    void SetUp() override
    {
        fd_ = dev_open("/dev/hi_rtc", O_RDWR);
        // A failed open aborts the test and leaves fd_ at -1, so TearDown skips the close.
        ASSERT_GE(fd_, 0) << strerror(errno);
    }
    void TearDown() override
    {
        if (fd_ >= 0) {
            EXPECT_EQ(dev_close(fd_), 0);
        }
    }
    // Returns a zeroed record when the read fails; the EXPECT records that failure.
    rtc_record read_clock()
    {
        rtc_record r = {};
        EXPECT_EQ(dev_ioctl(fd_, RTC_RD, &r), 0);
        return r;
    }
    int fd_ = -1;
};

TEST_F(Rtc, ReadsTheClockRunning)
{
    // With a zero offset the clock follows host UTC time, so the reading must fall between the two
    // time() calls.
    ASSERT_EQ(board_set_rtc_offset(0), 0);
    time_t before = time(nullptr);
    rtc_record r = read_clock();
    time_t at = seconds_of(r);
    EXPECT_GE(at, before);
    EXPECT_LE(at, time(nullptr));
    struct tm tm;
    gmtime_r(&at, &tm);
    EXPECT_EQ(r.weekday, (uint32_t)tm.tm_wday);
}

TEST_F(Rtc, ResetGoesToTheYear2000)
{
    const time_t start = time(nullptr);
    ASSERT_EQ(dev_ioctl(fd_, RTC_RESET, nullptr), 0);
    rtc_record r = read_clock();
    const time_t passed = time(nullptr) - start;
    EXPECT_EQ(r.year, 2000u);
    EXPECT_EQ(r.month, 1u);
    EXPECT_EQ(r.day, 1u);
    EXPECT_EQ(r.hour, 0u);
    EXPECT_EQ(r.minute, 0u);
    EXPECT_LE(r.second, (uint32_t)passed + 1);   // it runs on from the reset
    // 1 January 2000 was a Saturday, which is 6 when Sunday counts as 0.
    EXPECT_EQ(r.weekday, 6u);   // a Saturday
}

TEST_F(Rtc, SetThenReadBack)
{
    rtc_record set = {2024, 5, 1, 12, 0, 0, 3};
    const time_t start = time(nullptr);
    ASSERT_EQ(dev_ioctl(fd_, RTC_SET, &set), 0);
    rtc_record r = read_clock();
    time_t delta = seconds_of(r) - seconds_of(set);
    EXPECT_GE(delta, 0);
    // The extra second allows for time() ticking between the set and the read.
    EXPECT_LE(delta, time(nullptr) - start + 1);   // it runs on from the set
    // Another descriptor, another process's view: the clock is the board's.
    int other = dev_open("/dev/hi_rtc", O_RDWR);
    ASSERT_GE(other, 0);
    rtc_record r2 = {};
    ASSERT_EQ(dev_ioctl(other, RTC_RD, &r2), 0);
    EXPECT_EQ(r2.year, 2024u);
    EXPECT_EQ(dev_close(other), 0);

    std::ifstream j("/run/board/journal");
    std::stringstream ss;
    ss << j.rdbuf();
    // The set is journaled with the time written as year, month, day, hour, minute and second in
    // fourteen digits.
    EXPECT_NE(ss.str().find("hi_rtc set 20240501120000"), std::string::npos);
}

TEST_F(Rtc, RefusesBadRecordsAndRequests)
{
    // The refused records are, in order: month 13, month 0, 29 February in a non-leap year, 31
    // April, hour 24, minute 60, second 60, a year before 1970, and a two-digit year.
    const rtc_record bad[] = {
        {2024, 13, 1, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0},  {2023, 2, 29, 0, 0, 0, 0},
        {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 0, 60, 0, 0},
        {2024, 1, 1, 0, 0, 60, 0}, {1969, 1, 1, 0, 0, 0, 0},  {24, 1, 1, 0, 0, 0, 0},
    };
    ASSERT_EQ(board_set_rtc_offset(0), 0);
    for (const rtc_record &b : bad) {
        // The copy gives the request a non-const buffer to pass.
        rtc_record copy = b;
        errno = 0;
        EXPECT_EQ(dev_ioctl(fd_, RTC_SET, &copy), -1) << b.year << "-" << b.month << "-" << b.day;
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(board_rtc_offset(), 0) << "a refused set leaves the clock alone";
    // 29 February is accepted in the leap year 2024.
    rtc_record leap = {2024, 2, 29, 23, 59, 59, 4};
    EXPECT_EQ(dev_ioctl(fd_, RTC_SET, &leap), 0);

    errno = 0;
    // A null buffer gives EFAULT, and an unknown request number gives ENOTTY.
    EXPECT_EQ(dev_ioctl(fd_, RTC_RD, nullptr), -1);
    EXPECT_EQ(errno, EFAULT);
    errno = 0;
    EXPECT_EQ(dev_ioctl(fd_, 0x12345678ul, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
}

// The offset lives in the state every board program may write: one that
// puts the clock outside 1970..2099 is a damaged clock, never read, and
// never set; a set mends it.
TEST_F(Rtc, DamagedOffsetIsNeitherReadNorSet)
{
    const time_t now = time(nullptr);
    const struct {
        const char *name;
        int64_t offset;
    } wild[] = {
        {"largest", INT64_MAX},
        {"smallest", INT64_MIN},
        {"one past 2099", BOARD_RTC_LAST + 1 - (int64_t)now + 3600},
        {"before 1970", -(int64_t)now - 3600},
    };
    for (const auto &w : wild) {
        SCOPED_TRACE(w.name);
        ASSERT_EQ(board_set_rtc_offset(0), 0);
        errno = 0;
        EXPECT_EQ(board_set_rtc_offset(w.offset), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(board_rtc_offset(), 0) << "a refused offset leaves the clock alone";

        // Writes the offset into the shared state directly, under the lock, without the range
        // check that board_set_rtc_offset applies.
        ASSERT_EQ(board_state_lock(), 0);
        board_state_map()->rtc_offset = w.offset;
        board_state_unlock();
        rtc_record r = {};
        errno = 0;
        EXPECT_EQ(dev_ioctl(fd_, RTC_RD, &r), -1);
        EXPECT_EQ(errno, EIO);
        // A failed read leaves the caller's zeroed record untouched.
        EXPECT_EQ(r.year, 0u) << "nothing of a damaged clock is read";

        rtc_record fix = {2024, 5, 1, 12, 0, 0, 3};
        // A valid set replaces the damaged offset, so the following read works again.
        ASSERT_EQ(dev_ioctl(fd_, RTC_SET, &fix), 0);
        EXPECT_EQ(read_clock().year, 2024u);
    }
}

TEST(DeviceInterface, RoutesOnlyKnownPaths)
{
    // Only /dev/hi_rtc is routed. Near names, other devices and the empty path all fail with
    // ENODEV.
    const char *unknown[] = {"/dev/null", "/dev/rtc0", "/dev/hi_rtc0", "/dev/mem", "", "/dev/ttyAMA2"};
    for (const char *p : unknown) {
        errno = 0;
        EXPECT_EQ(dev_open(p, O_RDWR), -1) << p;
        EXPECT_EQ(errno, ENODEV) << p;
    }
    errno = 0;
    // A descriptor that was never opened fails with EBADF.
    EXPECT_EQ(dev_ioctl(9999, RTC_RD, nullptr), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(dev_close(9999), -1);
    uint8_t b = 0;
    int fd = dev_open("/dev/hi_rtc", O_RDWR);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(dev_spi_transfer(fd, &b, &b, 1), -1) << "the clock is not on SPI";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(dev_close(fd), 0);
    // A descriptor closes only once; a second close fails.
    EXPECT_EQ(dev_close(fd), -1) << "closed once";
}

}  // namespace
