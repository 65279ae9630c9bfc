/* Media search for the vehicle platform.
 *
 * Files are selected by their names (photos T.jpg, previews T_pre.jpg,
 * accelerometer photos GT.jpg, photo-with-video pictures T_S.jpg in
 * /mnt/mmc/PHOTO; recordings T_S.MP4 with previews T_S.jpg in
 * /mnt/mmc/VIDEO); the recorder's side files beside them (a segment's
 * side index, pending event and recovery copy, an EXIF insertion's
 * temporary file) are never counted or listed. Everything runs on the
 * message-processing thread: the result tables and the EXIF reader's sink
 * are used by one search at a time. Each packet of five items is framed
 * and queued at once; the reply queue makes a long search wait for room. */
#include "vehicle/bb_media_search.h"

#include "cdr_exif/cdr_exif.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

static uint8_t g_ucSubBagFlag;

#define BB_PHOTO_DIR  "/mnt/mmc/PHOTO"
#define BB_VIDEO_DIR  "/mnt/mmc/VIDEO"
#define BB_GVIDEO_DIR "/mnt/mmc/GVIDEO"

int cdr_time_in_range(const char *start, const char *time, const char *end)
{
    time_t s = cdr_time_str_to_sec(start), t = cdr_time_str_to_sec(time), e = cdr_time_str_to_sec(end);
    return s <= t && t <= e ? 1 : 0;
}

static void cdr_file_stat_error(const char *path)
{
    /* "error showing the file's status" */
    printf("\xe6\x98\xbe\xe7\xa4\xba\xe6\x96\x87\xe4\xbb\xb6\xe7\x8a\xb6\xe6\x80\x81\xe5\x87\xba\xe9\x94\x99 %s: %s\n",
           path, strerror(errno));
}

uint32_t cdr_get_file_size(const char *path)
{
    struct stat st;
    if (path == NULL || stat(path, &st) != 0)
        return 0;
    return (uint32_t)st.st_size;
}

static void cdr_time_text(time_t t, char *out)
{
    struct tm tm;
    localtime_r(&t, &tm);
    char text[64];
    snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec);
    snprintf(out, CDR_TIME_STR_LEN, "%.14s", text);
}

int cdr_get_file_mtime(const char *path, char *out)
{
    struct stat st;
    if (path == NULL || stat(path, &st) != 0) {
        cdr_file_stat_error(path ? path : "");
        return 0;
    }
    cdr_time_text(st.st_mtime, out);
    return 0;
}

void cdr_file_mtime_minmax(const char *path, time_t *oldest, time_t *newest)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        cdr_file_stat_error(path);
        return;
    }
    if (*oldest == 0 || st.st_mtime < *oldest)
        *oldest = st.st_mtime;
    if (*newest == 0 || st.st_mtime > *newest)
        *newest = st.st_mtime;
}

/* "." and "..", and the side files the recorder keeps beside its
 * recordings and photos: never counted or listed. */
static int bb_never_shown(const char *name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || cdr_sd_side_file(name);
}

/* The first 14 characters of a name: its time text. */
static void name_time(const char *name, char *time)
{
    snprintf(time, CDR_TIME_STR_LEN, "%.14s", name);
}

int bb_count_media(uint8_t type, sTatoiResultPackage *pkg)
{
    const char *dir_path = type == 0 ? BB_PHOTO_DIR : type == 2 ? BB_VIDEO_DIR : NULL;
    if (dir_path == NULL)
        return 0;
    DIR *dir = opendir(dir_path);
    if (dir == NULL) {
        printf("open fails");
        return -1;
    }
    int count = 0;
    time_t oldest = 0, newest = 0;
    struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        const char *n = e->d_name;
        bool take = type == 0 ? !strstr(n, "_pre") && !strchr(n, '_') && !strchr(n, 'G') && strstr(n, ".jpg")
                              : strstr(n, ".MP4") != NULL;
        if (!take || bb_never_shown(n))
            continue;
        count++;
        char path[300];
        snprintf(path, sizeof(path), "%s/%s", dir_path, n);
        cdr_file_mtime_minmax(path, &oldest, &newest);
    }
    closedir(dir);
    cdr_time_text(oldest, pkg->ucEarliestTime);
    cdr_time_text(newest, pkg->ucLatestTime);
    return count;
}

enum bb_search_kind { BB_SEARCH_PHOTO, BB_SEARCH_VIDEO, BB_SEARCH_GVIDEO, BB_SEARCH_NONE };

static bb_search_kind bb_search_kind_of(const char *folder)
{
    if (strcmp(folder, BB_PHOTO_DIR) == 0)
        return BB_SEARCH_PHOTO;
    if (strcmp(folder, BB_VIDEO_DIR) == 0)
        return BB_SEARCH_VIDEO;
    if (strcmp(folder, BB_GVIDEO_DIR) == 0)
        return BB_SEARCH_GVIDEO;
    return BB_SEARCH_NONE;
}

/* The count's selection: 1 and the name's time when the name is counted. */
static int bb_count_select(bb_search_kind kind, const char *n, char *time)
{
    if (bb_never_shown(n))
        return 0;
    switch (kind) {
    case BB_SEARCH_PHOTO:
        if (strstr(n, "_pre") || strchr(n, '_') || strchr(n, 'G'))
            return 0;
        name_time(n, time);
        return 1;
    case BB_SEARCH_VIDEO:
        if (strstr(n, "_pre") || !strstr(n, ".MP4"))
            return 0;
        printf("Mp4FileName:%s\n", n);
        name_time(n, time);
        return 1;
    case BB_SEARCH_GVIDEO:
        if (strstr(n, "_pre") || strchr(n, '_') || !strchr(n, 'G'))
            return 0;
        snprintf(time, CDR_TIME_STR_LEN, "%.14s", n + 1);   /* behind the "G" */
        if (strchr(time, '.'))
            *strchr(time, '.') = '\0';
        return 1;
    default:
        return 0;
    }
}

int cdr_media_search_count(const char *folder, sTatoiResultPackage *pkg)
{
    bb_search_kind kind = bb_search_kind_of(folder);
    /* Protected events are counted by their accelerometer photos. */
    DIR *dir = opendir(kind == BB_SEARCH_GVIDEO ? BB_PHOTO_DIR : folder);
    if (dir == NULL) {
        printf("Error opening %s\n", folder);
        return 0;
    }
    int count = 0;
    struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        char time[CDR_TIME_STR_LEN] = "";
        if (!bb_count_select(kind, e->d_name, time))
            continue;
        if (!cdr_time_in_range(pkg->ucSearchStartTime, time, pkg->ucSearchEndTime))
            continue;
        count++;
        if (kind == BB_SEARCH_PHOTO)
            printf("Photo File Name:%s\n", e->d_name);
        else if (kind == BB_SEARCH_GVIDEO)
            printf("GFileName:%s\n", e->d_name);
    }
    closedir(dir);
    return count;
}

/* The EXIF reader hands a photo's position to the entry it was given. */
static void bb_search_position(int index, float latitude, float longitude)
{
    if (index >= 0 && index < BB_SEARCH_ITEMS) {
        g_sSearchTotailPictBuf[index].latitude = latitude;
        g_sSearchTotailPictBuf[index].longitude = longitude;
    }
}

static void bb_search_set_path(sSearchPictItem *item, const char *path)
{
    size_t n = strnlen(path, sizeof(item->ucPath));
    memcpy(item->ucPath, path, n);
    item->ucPathLen = (uint8_t)n;
}

/* Fills item i from one listed name; 0, or -1 when the name is not listed. */
static int bb_search_fill(bb_search_kind kind, const char *folder, const char *n, int i, sTatoiResultPackage *pkg)
{
    char path[310];
    sSearchPictItem *item = &g_sSearchTotailPictBuf[i];
    if (kind == BB_SEARCH_PHOTO) {
        snprintf(path, sizeof(path), "%s/%s", folder, n);
        if (strlen(path) >= sizeof(item->ucPath))
            return -1;   /* cannot be named in an item */
        bb_search_set_path(item, path);
        item->uiFileSize = cdr_get_file_size(path);
        cdr_get_file_mtime(path, item->ucFileTime);
        cdr_read_exif_from_jpg(path, i);
        return 0;
    }
    /* A recording is found by its preview T_S.jpg. */
    char base[300];
    snprintf(base, sizeof(base), "%s/%s", folder, n);
    *strchr(base, '.') = '\0';
    snprintf(path, sizeof(path), "%s.MP4", base);
    if (strlen(path) >= sizeof(item->ucPath))
        return -1;
    bb_search_set_path(item, path);
    item->uiFileSize = cdr_get_file_size(path);
    cdr_get_file_mtime(path, item->ucFileTime);
    sSearchSourceItem *src = &g_sSearchSourceBuf[i];
    src->ucKind = 2;
    snprintf(src->ucStartTime, sizeof(src->ucStartTime), "%.*s", (int)strcspn(n, "_"), n);
    printf("ucFileStartTime:%s\n", src->ucStartTime);
    memcpy(src->ucEndTime, item->ucFileTime, sizeof(src->ucEndTime) - 1);
    src->ucAVType = pkg->sResourceList.ucAVType;
    src->ucStreamType = pkg->sResourceList.ucStreamType;
    src->ucStorageType = pkg->sResourceList.ucStorageType;
    src->uiFileSize = item->uiFileSize;
    return 0;
}

/* The listing's selection: 1 and the name's time when the name is listed. */
static int bb_list_select(bb_search_kind kind, const char *n, char *time)
{
    if (bb_never_shown(n))
        return 0;
    if (kind == BB_SEARCH_PHOTO && (strstr(n, "_pre") || strchr(n, '_') || strchr(n, 'G')))
        return 0;
    if (kind == BB_SEARCH_VIDEO && !strstr(n, ".jpg"))
        return 0;
    if (kind != BB_SEARCH_PHOTO && kind != BB_SEARCH_VIDEO)
        return 0;   /* protected events: the clips are not named by any photo */
    name_time(n, time);
    return 1;
}

static void bb_search_clear_tables(void)
{
    memset(g_sSearchTotailPictBuf, 0, sizeof(g_sSearchTotailPictBuf));
    memset(g_sSearchSourceBuf, 0, sizeof(g_sSearchSourceBuf));
}

int cdr_media_search(const char *folder, sTatoiResultPackage *pkg, sBBMsgHeaderPack hdr)
{
    int total = cdr_media_search_count(folder, pkg);
    pkg->usMediaDataTatoil = (uint16_t)total;
    if (total == 0) {
        printf("usMediaDataTatoil is null");
        return -1;
    }
    int packets = total / BB_SEARCH_ITEMS + (total % BB_SEARCH_ITEMS ? 1 : 0);
    pkg->usMsgBagCnt = (uint16_t)packets;
    printf("usMsgBagCnt:%d usMediaDataTatoil:%d\n", packets, total);
    g_ucSubBagFlag = packets > 1 ? 1 : 0;   /* anew for every search */
    bb_search_clear_tables();
    pkg->usMediaDataCnt = 0;
    bb_search_kind kind = bb_search_kind_of(folder);
    DIR *dir = opendir(kind == BB_SEARCH_GVIDEO ? BB_PHOTO_DIR : folder);
    if (dir == NULL) {
        printf("Error opening %s\n", folder);
        return 0;
    }
    cdr_exif_set_position_sink(bb_search_position);
    int matched = 0, packet = 0;
    struct dirent *e;
    while (matched < total && (e = readdir(dir)) != NULL) {
        char time[CDR_TIME_STR_LEN] = "";
        if (!bb_list_select(kind, e->d_name, time))
            continue;
        if (cdr_time_in_range(pkg->ucSearchStartTime, time, pkg->ucSearchEndTime) &&
            bb_search_fill(kind, folder, e->d_name, pkg->usMediaDataCnt, pkg) == 0) {
            matched++;
            pkg->usMediaDataCnt++;
        }
        if (pkg->usMediaDataCnt == BB_SEARCH_ITEMS || (matched >= total && pkg->usMediaDataCnt > 0)) {
            bb_send_response_package(hdr, *pkg, g_ucSubBagFlag, (uint16_t)packets, (uint16_t)++packet);
            pkg->ucNoReplyFlag = 1;
            bb_search_clear_tables();
            pkg->usMediaDataCnt = 0;
        }
    }
    /* The walk ended before all matches were listed (the folder changed, a
     * preview without its recording): what was collected still goes out. */
    if (pkg->usMediaDataCnt > 0 && pkg->ucNoReplyFlag) {
        bb_send_response_package(hdr, *pkg, g_ucSubBagFlag, (uint16_t)packets, (uint16_t)++packet);
        bb_search_clear_tables();
        pkg->usMediaDataCnt = 0;
    }
    cdr_exif_set_position_sink(NULL);
    closedir(dir);
    return 0;
}
