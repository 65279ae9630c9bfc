/* Handlers of the vehicle platform's requests for vehicle data, playback,
 * media counts and searches, and uploads of single files or of the media
 * of a time range.
 *
 * Every handler takes the unescaped frame, its parsed header and the zeroed
 * request record, reads the body at frame byte 1 + iHeaderLen (never past
 * the frame), fills the record for the reply body and returns 0. A length
 * byte or data length beyond its field's capacity or beyond the frame
 * leaves the failure result (uploads) or the zero answer, and nothing else
 * happens. */
#ifndef BB_HANDLE_REQUEST_H
#define BB_HANDLE_REQUEST_H

#include "vehicle/bb_frame.h"
#include "vehicle/bb_process.h"

#include <stdint.h>

/* Field capacities of the request bodies (characters, without terminator). */
#define BB_PLAYBACK_ADDR_MAX  200
#define BB_FILE_NAME_MAX      44
#define BB_FILE_URL_MAX       243
#define BB_AREA_URL_MAX       255
#define BB_PASSTHROUGH_MAX    1024

/* Where the area package and the area clips go. */
#define BB_AREA_DIR           "/mnt/mmc/VIDEO"
#define BB_AREA_CLIP_DIR      "/mnt/mmc/tmp"

int bb_handle_passthrough(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg);
int bb_handle_playback_request(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg);
int bb_handle_resource_list(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg);
int bb_handle_media_count(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg);
int bb_handle_media_search(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg);
int bb_handle_file_upload(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg);
int bb_handle_area_upload(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg);

/* Runs the media search of the record's type (0 photos, 2 recordings,
 * 3 protected events; 1, audio, searches nothing). */
void bb_search_by_media_type(sTatoiResultPackage *pkg, sBBMsgHeaderPack hdr);

/* The area's end time: its start text plus its duration, as
 * "%04d%02d%02d%02d%02d%02d" into ucEndTime. */
void bb_area_end_time(sTatoiResultPackage *pkg);

/* Done callback of an area clip: starts the clip's upload on a thread of
 * its own (the cutter goes on with the next clip), which answers the
 * platform and frees the block. Returns 0. */
int BB_mp4cut_finish(const char *path, void *block);
/* The done work of the last clip request queued, read from its saved
 * copy: uploads the clip (control 1) or ends the module's own transfer
 * (other controls), then answers that request. Returns 0. */
int BB_mp4cut_finish_last(const char *path, void *unused);
/* Uploads the clip for the block's request (control 1) and sends the
 * answer; the block stays the caller's. */
void bb_area_clip_upload(const char *path, void *block);

/* 1 when text is exactly 14 hexadecimal digits (a start text of the
 * platform's BCD time, safe in a path), else 0. */
int bb_area_start_ok(const char *text);
/* Packs the previews of the area's range found in /mnt/mmc/VIDEO into
 * "/mnt/mmc/VIDEO/<start>.tar.gz" (the pictures copied into the folder
 * "/mnt/mmc/VIDEO/<start>" first) and stores that path in ucPackagePath.
 * Returns the number of pictures packed; 0 (nothing packed) for a start
 * text that is not 14 hexadecimal digits or a folder that can't be read. */
int GetAreaMedia(sTatoiResultPackage *pkg);
/* The number of previews in the area's range, without packing them. */
int bb_area_picture_count(const sTatoiResultPackage *pkg);
/* Removes the package and its copy folder of this start text. */
void bb_area_package_remove(const char *start);

#endif
