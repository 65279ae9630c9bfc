/* Time strings of the recorder and the setting of the system clock.
 *
 * A time string is the system clock's calendar time as 14 digits
 * "%04d%02d%02d%02d%02d%02d" without time-zone conversion: the clock itself
 * is kept in local time (set from the GPS fix moved to UTC+8, or from the
 * phone app). gmtime_r and timegm are the pair that round-trips on any
 * machine, whatever its time zone. */
#include "core/cdr_util.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

char g_pCdrStartDateTimeBuf[120];
time_t g_cdr_start_sec;

static void cdr_format_time(time_t t, char *buf)
{
    struct tm tm;
    char text[64];
    gmtime_r(&t, &tm);
    snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    memcpy(buf, text, CDR_TIME_STR_LEN - 1);
    buf[CDR_TIME_STR_LEN - 1] = '\0';
}

void cdr_log_get_time(char *buf)
{
    if (buf == NULL) {
        printf("[%s %d] ucTimeTemp is null\n", "cdr_log_get_time", 117);
        return;
    }
    cdr_format_time(time(NULL), buf);
}

/* A forwarder kept with the time helpers; nothing calls it. */
void cdr_get_time_str(char *buf)
{
    cdr_log_get_time(buf);
}

int cdr_set_start_time(void)
{
    char tmp[120];
    time_t now = time(NULL);
    memset(tmp, 0, sizeof(tmp));
    cdr_format_time(now, tmp);
    memcpy(g_pCdrStartDateTimeBuf, tmp, strlen(tmp) + 1);
    g_cdr_start_sec = now;
    return 0;
}

time_t cdr_time_str_to_sec(const char *str)
{
    if (str == NULL)
        return 0;
    int year = 0, mon = 0, day = 0, hour = 0, min = 0, sec = 0;
    sscanf(str, "%04d%02d%02d%02d%02d%02d", &year, &mon, &day, &hour, &min, &sec);
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    tm.tm_year = year - 1900;
    tm.tm_mon = mon - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = min;
    tm.tm_sec = sec;
    tm.tm_isdst = 0;
    return timegm(&tm);
}

long cdr_time_diff_now(const char *str)
{
    long t = (long)cdr_time_str_to_sec(str);
    long now = (long)time(NULL);
    long diff = labs(t - now);
    printf("%ld %ld %ld\n", t, now, diff);
    return diff;
}

/* The date command is built from outside input (the phone app, the GPS
 * sentence): only twelve digits ever reach the shell. */
static int cdr_time_text_is_digits(const char *text, int n)
{
    for (int i = 0; i < n; i++) {
        if (!isdigit((unsigned char)text[i]))
            return 0;
    }
    return 1;
}

static int cdr_set_system_date(const char *text)
{
    char ymdhm[13];
    char cmd[64];
    memcpy(ymdhm, text, 12);
    ymdhm[12] = '\0';
    snprintf(cmd, sizeof(cmd), "date -s %s ", ymdhm);
    printf("%s\r\n", cmd);
    my_system(cmd);
    my_system("/app/tavclock 1");
    return 0;
}

/* Checks the common preconditions; 0 when the text may set the clock. */
static int cdr_time_text_check(const char *text, int len)
{
    printf("update_system_time:%.*s,%d\n", text ? (len > 0 ? len : 0) : 6, text ? text : "(null)", len);
    if (text == NULL || len < 12)
        return -1;
    if (!cdr_time_text_is_digits(text, 12)) {
        printf("update_system_time: not a time string\n");
        return -1;
    }
    return 0;
}

int update_system_time(const char *text, int len)
{
    if (cdr_time_text_check(text, len) != 0)
        return -1;
    if (cdr_time_diff_now(text) < 60) {
        printf("not need update time");
        return 0;
    }
    return cdr_set_system_date(text);
}

int update_system_time_now(const char *text, int len)
{
    if (cdr_time_text_check(text, len) != 0)
        return -1;
    return cdr_set_system_date(text);
}

/* Prints the date, time and Chinese weekday name (GB2312, Sunday first);
 * nothing in the system calls it. */
void cdr_print_date_time(void)
{
    static const char *const week[7] = {
        "\xD0\xC7\xC6\xDA\xC8\xD5", "\xD0\xC7\xC6\xDA\xD2\xBB", "\xD0\xC7\xC6\xDA\xB6\xFE",
        "\xD0\xC7\xC6\xDA\xC8\xFD", "\xD0\xC7\xC6\xDA\xCB\xC4", "\xD0\xC7\xC6\xDA\xCE\xE5",
        "\xD0\xC7\xC6\xDA\xC1\xF9"};
    time_t now = time(NULL);
    struct tm tm;
    gmtime_r(&now, &tm);
    printf("%04d-%02d-%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    printf("%02d:%02d:%02d %s ", tm.tm_hour, tm.tm_min, tm.tm_sec, week[tm.tm_wday]);
}
