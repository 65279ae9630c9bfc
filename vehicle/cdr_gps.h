/* GPS record of the recorder and the parser of the RMC sentences that the
 * vehicle terminal passes on UART2. The record is the one place the overlay,
 * the photo path, the EXIF writer and the clock setting at the first fix
 * take the position and the GPS time from. */
#ifndef CDR_GPS_H
#define CDR_GPS_H

#include <stddef.h>

/* Date and time of a fix, moved on to UTC+8 plus one second. */
typedef struct {
    int year;   /* four digits */
    int month;  /* 1 to 12 */
    int day;    /* 1 to 31 */
    int hour;   /* 0 to 23 */
    int minute; /* 0 to 59 */
    int second; /* 0 to 59 */
} cdr_gps_time_t;

typedef struct {
    double latitude;  /* NMEA ddmm.mmmm, unsigned */
    double longitude; /* NMEA dddmm.mmmm, unsigned */
    int lat_degree;
    int lat_minute;
    int lat_second;
    int lon_degree;
    int lon_minute;
    int lon_second;
    float speed;  /* km/h */
    float course; /* degrees, as sent */
    unsigned char fix; /* 1 while the last RMC sentence had status "A" */
    char lat_ns;  /* 'N' or 'S' as sent */
    char lon_ew;  /* 'E' or 'W' as sent */
    cdr_gps_time_t datetime;
    /* 1 when the time and date of the last fix were read from digits only;
     * the clock is set only from such a fix. */
    unsigned char time_valid;
} cdr_gps_info_t;

/* Parses one NUL-terminated RMC sentence into the record: 1 when it reported
 * a valid fix and the record was filled, 0 otherwise (a sentence without a
 * fix only clears the fix flag). The checksum is not checked. */
int cdr_gps_parse_rmc(const char *sentence, cdr_gps_info_t *info);

/* Parses the sentence into g_GpsInfo under its lock and, when snapshot is
 * not NULL, copies the resulting record into it; keeps the sentence as the
 * last one received (cut to 299 characters) and appends it to the GPS trail;
 * returns what cdr_gps_parse_rmc returns. The UART receive callback calls
 * this for every sentence. */
int cdr_gps_update_from_rmc(const char *sentence, cdr_gps_info_t *snapshot);
/* The last sentence received (empty before the first), NUL-terminated. */
void cdr_gps_last_sentence(char *buf, size_t size);

/* Copies g_GpsInfo out / in as one whole record. */
void cdr_gps_info_get(cdr_gps_info_t *out);
void cdr_gps_info_set(const cdr_gps_info_t *in);

/* While there is no fix, fills g_GpsInfo with the default position
 * (22 27' 11" N, 113 46' 10" E), zero speed and course, and the current
 * calendar time; a record with a fix is left as it is. */
void cdr_gps_fill_default(void);

/* Formats the clock text "%d%02d%02d%02d%02d%02d" (14 digits) of a record
 * for update_system_time_now; 0, or -1 when the record has no fix, its time
 * did not come from digits, or a value is out of range. */
int cdr_gps_clock_text(const cdr_gps_info_t *info, char *buf, size_t size);

/* Index just behind the n-th comma of the sentence, 0 when it has fewer. */
int gps_field_pos(int n, const char *sentence);
/* The number at the start of the text, read from a copy up to and including
 * its first comma (0 when the text holds no comma). */
double gps_field_float(const char *text);
int gps_field_int(const char *text);
/* Shifts a UTC date and time by 8 hours and 1 second. */
void gps_time_to_local(cdr_gps_time_t *t);
/* NMEA ddmm.mmmm to decimal degrees. */
double gps_nmea_to_degrees(double value);
void cdr_gps_print(const cdr_gps_info_t *info);

#endif
