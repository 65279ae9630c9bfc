/* Still pictures of the recorder: photos at 1920x1080 from JPEG encoder
 * channel 2 with a 176x120 preview from channel 3, the index picture taken
 * from channel 3 every 20 s, the small picture a photo-with-video event
 * attaches to the running segment, and the segment previews of the record
 * thread. Every picture is exactly one picture requested from its channel;
 * the requests of one channel are serialised inside this module. */
#ifndef CDR_PHOTO_H
#define CDR_PHOTO_H

#include <stddef.h>

#include "platform/mpi_venc.h"

#define CDR_PHOTO_DIR        "/mnt/mmc/PHOTO/"
#define CDR_INDEX_DIR        "/mnt/mmc/INDEX/"
/* Both texts of a name maker go into caller buffers of this size. */
#define CDR_PHOTO_NAME_LEN   256

#define CDR_PHOTO_JPEG_CHN   2      /* 1920x1080 photos */
#define CDR_PHOTO_QCIF_CHN   3      /* 176x120 previews and index pictures */
#define CDR_QCIF_INTERVAL_S  20     /* between two index pictures */

/* Photo kinds: they choose the event-log type and whether a pending
 * platform upload is served. */
#define CDR_PHOTO_KIND_PHOTO   1    /* "Photo" */
#define CDR_PHOTO_KIND_GPHOTO  2    /* "GPhoto": accelerometer, G name */

/* Takes exactly one picture from a JPEG encoder channel and writes it to
 * path. 0 on success, and also when the channel delivers an empty frame or
 * the wait ends without the channel being ready; -1 on failure. Calls on
 * one channel never overlap: each holds that channel's lock throughout. */
int cdr_save_jpg(int chn, const char *path);
/* Writes all packs of a JPEG stream (each from its payload offset) to a new
 * file; 0, or -1 when the file cannot be created or written (a file cut
 * short is removed). */
int save_stream_to_jepg(const VENC_STREAM_S *pstStream, const char *path);
/* The 176x120 preview of a photo: the photo's path cut at its first "."
 * followed by "_pre.jpg". */
int cdr_save_preview_jpg(const char *photo_path);
/* That preview's path into out (size bytes); 0, or -1 for a null pointer
 * or a path that does not fit. */
int cdr_photo_preview_path(const char *photo_path, char *out, size_t size);

/* Name makers: from one reading of the clock (gmtime, no time-zone
 * conversion), full = dir + bare, bare = "%04d%02d%02d%02d%02d%02d.jpg"
 * (with a leading "G" for the gphoto maker); 0, or -1 for a null pointer. */
int cdr_make_photo_name(const char *dir, char *full, char *bare);
int cdr_make_gphoto_name(const char *dir, char *full, char *bare);

/* A photo: accelerometer flag non-zero gives a G photo. Runs on the
 * requester's thread; concurrent photos are serialised. A photo whose
 * picture could not be taken leaves nothing (its preview is removed) and
 * is neither logged nor notified. */
void cdr_take_photo(int accel_flag);
/* The work after a photo: default GPS position when there is no fix, event
 * log, EXIF block, pending platform upload. */
void cdr_photo_event(int kind, const char *path, const char *bare);
/* Photo-with-video event on the running segment (g_mp4handle): extends it
 * by seconds, attaches a small picture named by the event time (renamed
 * when the segment ends), and for mode 2 marks it protected. Mode or
 * seconds of 0 or less do nothing. Returns 0. */
int cdr_photo_with_video(int mode, int seconds);

/* The index-picture thread on channel 3: started once by the media start,
 * runs for the life of the process. 0, or -1 when it cannot be started. */
int cdr_create_qcif_thread(void);
void *cdr_qcif_thread(void *arg);
/* Zips the index pictures and removes them; nothing in the system calls it. */
void cdr_zip_qcif(void);

/* A URL for printing, its user name and password each replaced by "***"
 * (the part "user:pass@host" becomes "***:***@host"). out always ends with
 * a terminator; 0, or -1 for a null pointer or zero size. */
int cdr_url_mask(const char *url, char *out, size_t size);

#endif
