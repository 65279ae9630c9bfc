/* GPS RMC parser and the GPS record g_GpsInfo.
 *
 * The UART reader thread parses every RMC sentence into the record; the
 * overlay refresh, the photo path and the EXIF writer read it on threads of
 * their own. The record is small, so it is copied in and out whole under
 * one lock and no reader ever sees half of a new fix. Every sentence is
 * also kept as the last one received (for the event log) and appended to
 * the GPS trail. */
#include "vehicle/cdr_gps.h"
#include "core/cdr_gps_trail.h"

#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>

/* Default position while there is no fix (the maker's home). */
#define GPS_DEFAULT_LAT_DEGREE 22
#define GPS_DEFAULT_LAT_MINUTE 27
#define GPS_DEFAULT_LAT_SECOND 11
#define GPS_DEFAULT_LON_DEGREE 113
#define GPS_DEFAULT_LON_MINUTE 46
#define GPS_DEFAULT_LON_SECOND 10

/* A field is read from a copy of at most this many characters. */
#define GPS_FIELD_MAX 127

/* Knots to km/h as the system has always shown it (not 1.852). */
#define GPS_KNOT_KMH 1.85f

static cdr_gps_info_t g_GpsInfo;
/* The last sentence as received (with its line end), for the event log. */
static char g_ucGpsDataBuff[300];
static std::mutex g_GpsInfoLock;

int gps_field_pos(int n, const char *sentence)
{
    if (sentence == NULL)
        return 0;
    int commas = 0;
    for (int i = 0; sentence[i] != '\0'; i++) {
        if (sentence[i] == ',' && ++commas == n)
            return i + 1;
    }
    return 0;
}

/* Copies the text up to and including its first comma, cut to
 * GPS_FIELD_MAX characters; an empty copy when there is no comma. */
static void gps_field_copy(const char *text, char *copy)
{
    copy[0] = '\0';
    if (text == NULL)
        return;
    const char *comma = strchr(text, ',');
    if (comma == NULL)
        return;
    size_t n = (size_t)(comma - text) + 1;
    if (n > GPS_FIELD_MAX)
        n = GPS_FIELD_MAX;
    memcpy(copy, text, n);
    copy[n] = '\0';
}

double gps_field_float(const char *text)
{
    char copy[GPS_FIELD_MAX + 1];
    gps_field_copy(text, copy);
    return atof(copy);
}

int gps_field_int(const char *text)
{
    char copy[GPS_FIELD_MAX + 1];
    gps_field_copy(text, copy);
    return atoi(copy);
}

/* Truncates towards zero; a value outside int (or not a number, which the
 * sentence may well spell) reads as 0 rather than as undefined. */
static int gps_trunc(double v)
{
    if (!(v > (double)INT_MIN && v < (double)INT_MAX))
        return 0;
    return (int)v;
}

/* ddmm.mmmm into whole degrees, minutes and seconds. */
static void gps_split_dms(double v, int *degree, int *minute, int *second)
{
    *degree = gps_trunc(v) / 100;
    float m = (float)(v - (double)*degree * 100.0);
    *minute = gps_trunc(m);
    *second = gps_trunc((m - (float)*minute) * 60.0f);
}

/* Character i of a text of length len; NUL past its end, so a short
 * sentence is never read beyond its terminator. */
static char gps_char_at(const char *s, size_t len, size_t i)
{
    return i < len ? s[i] : '\0';
}

/* Two characters read as tens and units, unchecked, as the terminal sends
 * them; *digits is cleared when either is not a digit. */
static int gps_pair(const char *s, size_t len, size_t i, int *digits)
{
    char hi = gps_char_at(s, len, i);
    char lo = gps_char_at(s, len, i + 1);
    if (hi < '0' || hi > '9' || lo < '0' || lo > '9')
        *digits = 0;
    return (hi - '0') * 10 + (lo - '0');
}

/* First character of field n, 0 when the field is missing or empty. */
static char gps_field_letter(const char *sentence, int n)
{
    int pos = gps_field_pos(n, sentence);
    if (pos == 0)
        return 0;
    char c = sentence[pos];
    if (c == ',' || c == '*' || c == '\r' || c == '\n')
        return 0;
    return c;
}

void gps_time_to_local(cdr_gps_time_t *t)
{
    if (t == NULL)
        return;
    t->second += 1;
    if (t->second > 59) {
        t->second = 0;
        t->minute += 1;
    }
    if (t->minute > 59) {
        t->minute = 0;
        t->hour += 1;
    }
    t->hour += 8;
    if (t->hour <= 23)
        return;
    t->hour -= 24;
    t->day += 1;
    int last_day = 31;
    if (t->month == 2)
        last_day = (t->year % 4 == 0) ? 29 : 28;
    else if (t->month == 4 || t->month == 6 || t->month == 9 || t->month == 11)
        last_day = 30;
    if (t->day > last_day) {
        t->day = 1;
        t->month += 1;
    }
    if (t->month > 12) {
        t->month -= 12;
        t->year += 1;
    }
}

int cdr_gps_parse_rmc(const char *sentence, cdr_gps_info_t *info)
{
    if (sentence == NULL || info == NULL)
        return 0;
    size_t len = strlen(sentence);
    if (len < 6 || sentence[5] != 'C')
        return 0;

    info->fix = 0;
    if (gps_field_letter(sentence, 2) != 'A')
        return 0;
    info->fix = 1;
    info->lat_ns = gps_field_letter(sentence, 4);
    info->lon_ew = gps_field_letter(sentence, 6);

    info->latitude = gps_field_float(sentence + gps_field_pos(3, sentence));
    info->longitude = gps_field_float(sentence + gps_field_pos(5, sentence));
    gps_split_dms(info->latitude, &info->lat_degree, &info->lat_minute, &info->lat_second);
    gps_split_dms(info->longitude, &info->lon_degree, &info->lon_minute, &info->lon_second);

    info->speed = (float)gps_field_float(sentence + gps_field_pos(7, sentence)) * GPS_KNOT_KMH;
    info->course = (float)gps_field_float(sentence + gps_field_pos(8, sentence));

    /* hhmmss right behind the six-character header and its comma */
    int digits = 1;
    cdr_gps_time_t *t = &info->datetime;
    t->hour = gps_pair(sentence, len, 7, &digits);
    t->minute = gps_pair(sentence, len, 9, &digits);
    t->second = gps_pair(sentence, len, 11, &digits);

    /* ddmmyy */
    int pos = gps_field_pos(9, sentence);
    const char *date = sentence + pos;
    size_t date_len = len - (size_t)pos;
    t->day = gps_pair(date, date_len, 0, &digits);
    t->month = gps_pair(date, date_len, 2, &digits);
    t->year = 2000 + gps_pair(date, date_len, 4, &digits);
    info->time_valid = (unsigned char)digits;

    gps_time_to_local(t);
    return 1;
}

int cdr_gps_update_from_rmc(const char *sentence, cdr_gps_info_t *snapshot)
{
    int ret;
    {
        std::lock_guard<std::mutex> lock(g_GpsInfoLock);
        ret = cdr_gps_parse_rmc(sentence, &g_GpsInfo);
        if (snapshot != NULL)
            *snapshot = g_GpsInfo;
        if (sentence != NULL)
            snprintf(g_ucGpsDataBuff, sizeof(g_ucGpsDataBuff), "%s", sentence);
    }
    /* Every sentence goes to the trail, with or without a fix. */
    if (sentence != NULL)
        cdr_gps_trail_write(sentence);
    return ret;
}

void cdr_gps_last_sentence(char *buf, size_t size)
{
    if (buf == NULL || size == 0)
        return;
    std::lock_guard<std::mutex> lock(g_GpsInfoLock);
    snprintf(buf, size, "%s", g_ucGpsDataBuff);
}

void cdr_gps_info_get(cdr_gps_info_t *out)
{
    if (out == NULL)
        return;
    std::lock_guard<std::mutex> lock(g_GpsInfoLock);
    *out = g_GpsInfo;
}

void cdr_gps_info_set(const cdr_gps_info_t *in)
{
    if (in == NULL)
        return;
    std::lock_guard<std::mutex> lock(g_GpsInfoLock);
    g_GpsInfo = *in;
}

void cdr_gps_fill_default(void)
{
    time_t now = time(NULL);
    struct tm tm;
    gmtime_r(&now, &tm);

    /* Test and fill under one lock, so a fix that arrives meanwhile is not
     * overwritten by the default. */
    std::lock_guard<std::mutex> lock(g_GpsInfoLock);
    if (g_GpsInfo.fix == 1)
        return;
    g_GpsInfo.datetime.year = tm.tm_year + 1900;
    g_GpsInfo.datetime.month = tm.tm_mon + 1;
    g_GpsInfo.datetime.day = tm.tm_mday;
    g_GpsInfo.datetime.hour = tm.tm_hour;
    g_GpsInfo.datetime.minute = tm.tm_min;
    g_GpsInfo.datetime.second = tm.tm_sec;
    g_GpsInfo.time_valid = 0;
    g_GpsInfo.fix = 0;
    g_GpsInfo.lat_ns = 0;
    g_GpsInfo.lon_ew = 0;
    g_GpsInfo.latitude = 0;
    g_GpsInfo.longitude = 0;
    g_GpsInfo.lat_degree = GPS_DEFAULT_LAT_DEGREE;
    g_GpsInfo.lat_minute = GPS_DEFAULT_LAT_MINUTE;
    g_GpsInfo.lat_second = GPS_DEFAULT_LAT_SECOND;
    g_GpsInfo.lon_degree = GPS_DEFAULT_LON_DEGREE;
    g_GpsInfo.lon_minute = GPS_DEFAULT_LON_MINUTE;
    g_GpsInfo.lon_second = GPS_DEFAULT_LON_SECOND;
    g_GpsInfo.speed = 0;
    g_GpsInfo.course = 0;
}

int cdr_gps_clock_text(const cdr_gps_info_t *info, char *buf, size_t size)
{
    if (info == NULL || buf == NULL || size < 15)
        return -1;
    if (info->fix != 1 || info->time_valid != 1)
        return -1;
    const cdr_gps_time_t *t = &info->datetime;
    /* Digits alone still allow "99" for a month; date would refuse it, but
     * only after the caller has spent its one first fix on it. */
    if (t->year < 2000 || t->year > 2099 || t->month < 1 || t->month > 12 || t->day < 1 ||
        t->day > 31 || t->hour < 0 || t->hour > 23 || t->minute < 0 || t->minute > 59 ||
        t->second < 0 || t->second > 59)
        return -1;
    snprintf(buf, size, "%d%02d%02d%02d%02d%02d", t->year, t->month, t->day, t->hour, t->minute,
             t->second);
    return 0;
}

double gps_nmea_to_degrees(double value)
{
    int degree = gps_trunc(value) / 100;
    return (double)degree + (value - (double)degree * 100.0) / 60.0;
}

void cdr_gps_print(const cdr_gps_info_t *info)
{
    if (info == NULL)
        return;
    const cdr_gps_time_t *t = &info->datetime;
    printf("DATE     : %04d-%02d-%02d \n", t->year, t->month, t->day);
    printf("TIME     : %02d:%02d:%02d \n", t->hour, t->minute, t->second);
    printf("Latitude : %4.4f %c\n", info->latitude, info->lat_ns);
    printf("degree:%d,cent:%d,second:%d\n", info->lat_degree, info->lat_minute, info->lat_second);
    printf("Longitude: %4.4f %c\n", info->longitude, info->lon_ew);
    printf("degree:%d,cent:%d,second:%d\n", info->lon_degree, info->lon_minute, info->lon_second);
    printf("speed     : %4.4f \n", info->speed);
}
