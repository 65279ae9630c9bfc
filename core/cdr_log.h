/* Event log: one XML item per event (photos, recorder start and stop) in a
 * daily file /mnt/mmc/log/cdr_log<yyyymmdd>.xml, with the time, the last RMC
 * sentence and, at the stop, the trip data; and the trip time and mileage
 * values that the phone app's GPS list also reads. */
#ifndef CDR_LOG_H
#define CDR_LOG_H

#include <mxml.h>
#include <time.h>

#define CDR_LOG_DIR "/mnt/mmc/log"

/* Event types of cdr_add_log. */
#define CDR_LOG_PHOTO     1   /* "Photo" */
#define CDR_LOG_GPHOTO    2   /* "GPhoto" */
#define CDR_LOG_APP_LOGIN 3   /* "App login" */
#define CDR_LOG_START     4   /* "Start CDR" */
#define CDR_LOG_STOP      5   /* "Stop CDR" */

/* Appends one item (with element name = value when both are given); 0, or
 * -1 when the day's file is damaged (it is deleted) or cannot be written.
 * Any thread; nothing is logged after "Stop CDR". */
int cdr_add_log(unsigned int type, const char *name, const char *value);

/* Adds a child element holding a text or an integer as the last child of
 * parent; returns it. */
mxml_node_t *cdr_xml_add_text(mxml_node_t *parent, const char *name, const char *text);
mxml_node_t *cdr_xml_add_int(mxml_node_t *parent, const char *name, int value);

time_t cdr_log_now(void);
time_t cdr_set_start_sec(void);
time_t cdr_get_start_sec(void);
void cdr_set_stop_sec(time_t sec);
time_t get_cdr_stop_sec(void);
long cdr_get_trip_time(time_t now);
int cdr_get_cur_mileage(void);
int cdr_get_start_mileage(void);
int cdr_get_trip_mileage(void);
int cdr_get_end_mileage(void);
int cdr_reset_end_mileage(int value);

#endif
