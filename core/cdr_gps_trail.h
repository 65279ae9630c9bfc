/* GPS trail: every RMC sentence of a recorder run in one text file under
 * /mnt/mmc/GPSTrail, zipped with its start time and sentence count at
 * shut-down; files left over by a run without shut-down are zipped at the
 * next start. */
#ifndef CDR_GPS_TRAIL_H
#define CDR_GPS_TRAIL_H

#define CDR_GPS_TRAIL_DIR "/mnt/mmc/GPSTrail"
/* The trail file is emptied when a write takes it beyond this size. */
#define CDR_GPS_TRAIL_MAX_SIZE 0x400000L

/* Appends one NUL-terminated sentence (with its own line end); 0. Sentences
 * after cdr_gps_trail_close are dropped. */
int cdr_gps_trail_write(const char *sentence);
/* Creates the trail file with its "StartTime:" line; 0 or -1. */
int gp_write_header(void);
/* Writes "gps_<start time>.gp" into dst (at least 128 bytes); 0. */
int cdr_gps_trail_get_name(char *dst);
/* Closes the trail and archives it as gps_<start>_<count>.zip; 0. */
int cdr_gps_trail_close(void);
/* Archives trail files left over by an earlier run. */
void TarGPSGrailLog(void);

#endif
