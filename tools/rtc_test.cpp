/* tavclock: copies time between the board's hardware clock (/dev/hi_rtc)
 * and the system clock.
 *
 *   tavclock        system clock := hardware clock (date -s)
 *   tavclock X      hardware clock := system clock (any one argument)
 *   tavclock X Y..  only reads and prints the hardware clock
 *
 * The recorder runs "/app/tavclock 1" after it has set the system date. */
#include "platform/board_dev.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Hardware-clock time record, the argument of the /dev/hi_rtc requests. */
typedef struct {
    unsigned int year;
    unsigned int month;
    unsigned int date;
    unsigned int hour;
    unsigned int minute;
    unsigned int second;
    unsigned int weekday;
} rtc_time_t;

#define HI_RTC_RD_TIME 0x801C7009u
#define HI_RTC_RESET   0x401C700Bu
#define HI_RTC_SET_TIME 0x401C700Au

static const char *dev_name = "/dev/hi_rtc";

static void rtc_set_system_time(const rtc_time_t *tm)
{
    char cmd[128];
    printf("Set system time\r\n");
    snprintf(cmd, sizeof(cmd), "date -s %04u%02u%02u%02u%02u.%02u", tm->year, tm->month,
             tm->date, tm->hour, tm->minute, tm->second);
    printf("------>%s\r\n", cmd);
    if (system(cmd) == -1)
        perror("system");
}

static void rtc_set_hw_time(int fd, rtc_time_t *tm)
{
    char text[128];
    printf("Set rtc time\r\n");
    time_t now = time(NULL);
    struct tm st;
    gmtime_r(&now, &st);
    if (dev_ioctl(fd, HI_RTC_RESET, NULL) < 0) {
        printf("ioctl: HI_RTC_RESET failed\n");
        return;
    }
    sleep(1);
    tm->year = (unsigned int)(st.tm_year + 1900);
    tm->month = (unsigned int)(st.tm_mon + 1);
    tm->date = (unsigned int)st.tm_mday;
    tm->hour = (unsigned int)st.tm_hour;
    tm->minute = (unsigned int)st.tm_min;
    tm->second = (unsigned int)st.tm_sec;
    snprintf(text, sizeof(text), "set rtc %04u%02u%02u%02u%02u.%02u", tm->year, tm->month,
             tm->date, tm->hour, tm->minute, tm->second);
    printf("------>%s\r\n", text);
    dev_ioctl(fd, HI_RTC_SET_TIME, tm);
}

int main(int argc, char *argv[])
{
    int fd = dev_open(dev_name, O_RDWR);
    if (fd < 0) {
        printf("open %s failed\n", dev_name);
        return -1;
    }

    rtc_time_t tm;
    memset(&tm, 0, sizeof(tm));
    if (dev_ioctl(fd, HI_RTC_RD_TIME, &tm) < 0) {
        printf("ioctl: HI_RTC_RD_TIME failed\n");
        dev_close(fd);
        return 0;
    }

    char text[128];
    snprintf(text, sizeof(text), "rtc-time: %04u%02u%02u%02u%02u%02u", tm.year, tm.month,
             tm.date, tm.hour, tm.minute, tm.second);
    printf("------>%s\r\n", text);

    if (argc == 1)
        rtc_set_system_time(&tm);
    else if (argc == 2)
        rtc_set_hw_time(fd, &tm);

    dev_close(fd);
    return 0;
}
