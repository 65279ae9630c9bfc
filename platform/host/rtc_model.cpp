/* The hardware clock behind /dev/hi_rtc. It runs as the host's clock plus
 * an offset kept in the board state, so it keeps running between reads,
 * survives a reboot of the board (the state of a board directory keeps the
 * offset, like the board's backup battery) and never touches the host's
 * clock. It counts from 1970 to 2099, as its time record's check does: an
 * offset outside that range is a damaged clock state and is not read.
 * Every request is journaled (source "hi_rtc"). */
#include "platform/host/dev_models.h"
#include "boardsim/board_state.h"

#include <errno.h>
#include <fcntl.h>
#include <time.h>

#define HI_RTC_RD_TIME   0x801C7009ul
#define HI_RTC_SET_TIME  0x401C700Aul
#define HI_RTC_RESET     0x401C700Bul

/* The device's time record: year (four digits), month 1..12, day, hour,
 * minute, second, weekday (0 = Sunday). */
struct rtc_record {
    uint32_t year, month, day, hour, minute, second, weekday;
};

/* A reset puts the clock at 2000-01-01 00:00:00. */
static const time_t RTC_RESET_TIME = 946684800;

static bool valid_record(const rtc_record &r)
{
    static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (r.year < 1970 || r.year > 2099 || r.month < 1 || r.month > 12 || r.day < 1 ||
        r.day > (uint32_t)days[r.month - 1] || r.hour > 23 || r.minute > 59 || r.second > 59)
        return false;
    bool leap = (r.year % 4 == 0 && r.year % 100 != 0) || r.year % 400 == 0;
    return !(r.month == 2 && r.day == 29 && !leap);
}

static int rtc_open(int flags)
{
    if (board_state_open() != 0) {
        errno = EIO;
        return -1;
    }
    return 0;
}

static int rtc_read(void *arg)
{
    const time_t host = time(nullptr);
    const int64_t offset = board_rtc_offset();
    /* The state is shared with every board program: an offset a program
     * wrote there that puts the clock outside its range is a damaged
     * clock, which answers nothing (a set or a reset mends it). */
    if (!board_rtc_offset_valid(offset, (int64_t)host)) {
        board_journal("hi_rtc", "read refused: the clock's state is damaged (offset %lld s)", (long long)offset);
        errno = EIO;
        return -1;
    }
    time_t now = host + (time_t)offset;
    struct tm tm;
    gmtime_r(&now, &tm);
    rtc_record *r = static_cast<rtc_record *>(arg);
    r->year = (uint32_t)tm.tm_year + 1900;
    r->month = (uint32_t)tm.tm_mon + 1;
    r->day = (uint32_t)tm.tm_mday;
    r->hour = (uint32_t)tm.tm_hour;
    r->minute = (uint32_t)tm.tm_min;
    r->second = (uint32_t)tm.tm_sec;
    r->weekday = (uint32_t)tm.tm_wday;
    board_journal("hi_rtc", "read %04u%02u%02u%02u%02u%02u", r->year, r->month, r->day, r->hour, r->minute,
                  r->second);
    return 0;
}

static int rtc_set(const void *arg)
{
    const rtc_record *r = static_cast<const rtc_record *>(arg);
    if (!valid_record(*r)) {
        board_journal("hi_rtc", "set refused %u-%u-%u %u:%u:%u", r->year, r->month, r->day, r->hour, r->minute,
                      r->second);
        errno = EINVAL;
        return -1;
    }
    struct tm tm = {};
    tm.tm_year = (int)r->year - 1900;
    tm.tm_mon = (int)r->month - 1;
    tm.tm_mday = (int)r->day;
    tm.tm_hour = (int)r->hour;
    tm.tm_min = (int)r->minute;
    tm.tm_sec = (int)r->second;
    board_set_rtc_offset((int64_t)(timegm(&tm) - time(nullptr)));
    board_journal("hi_rtc", "set %04u%02u%02u%02u%02u%02u", r->year, r->month, r->day, r->hour, r->minute,
                  r->second);
    return 0;
}

static int rtc_ioctl(int handle, unsigned long request, void *arg)
{
    switch (request) {
    case HI_RTC_RD_TIME:
    case HI_RTC_SET_TIME:
        if (!arg) {
            errno = EFAULT;
            return -1;
        }
        return request == HI_RTC_RD_TIME ? rtc_read(arg) : rtc_set(arg);
    case HI_RTC_RESET:
        board_set_rtc_offset((int64_t)(RTC_RESET_TIME - time(nullptr)));
        board_journal("hi_rtc", "reset");
        return 0;
    default:
        board_journal("hi_rtc", "ioctl %#lx refused", request);
        errno = ENOTTY;
        return -1;
    }
}

static int rtc_close(int handle)
{
    return 0;
}

const struct dev_model dev_model_hi_rtc = {"/dev/hi_rtc", rtc_open, rtc_ioctl, nullptr, rtc_close};
