/* EXIF block of the recorder's photos: the writer that stamps a photo with
 * the GPS record, and the reader that takes the position back out of a
 * stored photo for the vehicle platform's media search. */
#ifndef CDR_EXIF_H
#define CDR_EXIF_H

#include "vehicle/cdr_gps.h"

/* Identification texts written as Make and Model. */
extern const char *pucMaker;
extern const char *pucModel;

/* Inserts the EXIF block built from the GPS record into the JPEG at path.
 * 0 on success; -1 when the photo cannot be read, is not a JPEG of at least
 * 20 bytes, or its buffer cannot be allocated; 2 when the EXIF data cannot
 * be built; 1 when the photo cannot be rewritten. The photo is replaced in
 * one rename, so on any failure it stays exactly as it was. */
int cdr_write_exif_to_jpg(const char *path, cdr_gps_info_t info);

/* Where the reader puts a photo's position: the result entry it was given
 * and the latitude and longitude in unsigned decimal degrees. */
typedef void (*cdr_exif_position_sink_t)(int index, float latitude, float longitude);

/* Registers the one sink (the media search's result table); NULL removes it. */
void cdr_exif_set_position_sink(cdr_exif_position_sink_t sink);

/* Reads the GPS position of the photo at path and hands it to the sink with
 * the index when the photo has a GPS longitude; 0 after the EXIF data was
 * read (with or without a position), 1 when the file holds no EXIF data.
 * For one thread at a time (the reader keeps its last values). */
int cdr_read_exif_from_jpg(const char *path, int index);

#endif
