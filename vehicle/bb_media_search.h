/* Media search for the vehicle platform: which photos and recordings of a
 * time range the card holds, how many of a kind with their oldest and
 * newest times, and the result packets of five items a search sends. */
#ifndef BB_MEDIA_SEARCH_H
#define BB_MEDIA_SEARCH_H

#include "vehicle/bb_process.h"

#include <stdint.h>
#include <time.h>

#define BB_SEARCH_ITEMS 5

/* One result item of the packet being built. */
typedef struct {
    float latitude;        /* decimal degrees, from the photo's EXIF */
    float longitude;
    uint8_t ucPathLen;
    char ucPath[47];
    uint32_t uiFileSize;
    char ucFileTime[16];   /* modification time YYYYMMDDhhmmss */
    uint8_t ucSpare[2];
} sSearchPictItem;

/* One resource item (recordings) of the packet being built. */
typedef struct {
    uint8_t ucKind;        /* always 2 */
    char ucStartTime[15];
    char ucEndTime[15];
    uint8_t ucAlarmFlag[8];
    uint8_t ucAVType;
    uint8_t ucStreamType;
    uint8_t ucStorageType;
    uint32_t uiFileSize;
} sSearchSourceItem;

/* Written and read on the message-processing thread, one search at a time. */
extern sSearchPictItem g_sSearchTotailPictBuf[BB_SEARCH_ITEMS];
extern sSearchSourceItem g_sSearchSourceBuf[BB_SEARCH_ITEMS];

/* 1 when start <= time <= end as calendar times, else 0. */
int cdr_time_in_range(const char *start, const char *time, const char *end);
/* Size in bytes, 0 when the file cannot be examined. */
uint32_t cdr_get_file_size(const char *path);
/* Modification time as "%04d%02d%02d%02d%02d%02d" (local time) into out;
 * out unchanged when the file cannot be examined. Returns 0. */
int cdr_get_file_mtime(const char *path, char *out);
/* Widens [*oldest, *newest] (0: not yet set) by the file's modification time. */
void cdr_file_mtime_minmax(const char *path, time_t *oldest, time_t *newest);

/* Media count of the type (0 photos, 2 recordings) with the oldest and
 * newest times into the record; 0 for other types, -1 when the folder cannot
 * be opened. */
int bb_count_media(uint8_t type, sTatoiResultPackage *pkg);
/* Number of files of the search folder whose time lies in the record's
 * search range. */
int cdr_media_search_count(const char *folder, sTatoiResultPackage *pkg);
/* Lists the matches of the search folder in packets of five, each framed
 * and queued (sub-packaged with total and index when there are several);
 * sets ucNoReplyFlag when a packet went out. -1 when nothing matches, 0
 * when the folder cannot be opened or after the packets. */
int cdr_media_search(const char *folder, sTatoiResultPackage *pkg, sBBMsgHeaderPack hdr);

#endif
