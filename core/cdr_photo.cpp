/* Photos and photo-with-video events, on the threads that request them
 * (phone app, accelerometer, remote, vehicle platform).
 *
 * A photo is the 176x120 preview and then the 1920x1080 picture, named by
 * the second it was taken, followed by the photo event: default GPS record
 * while there is no fix, the EXIF block and, for a photo the vehicle
 * platform asked for, its post to the platform's URL. A photo whose
 * picture does not come leaves nothing on the card (its preview is
 * removed) and gets no event or notification: lists, the event log and
 * the phone app only ever name photos that exist. Photos requested in the same
 * second share one name, so one lock covers a whole photo: captures and
 * EXIF insertions of one file never overlap.
 *
 * A photo-with-video event acts on the running segment's writer
 * (g_mp4handle, owned by the record thread): it extends the segment, gives
 * it a small picture named by the event time, which the writer renames
 * after the segment when it finishes, and may mark it protected; every
 * event that extends it is on the card beside it (cdr_record_event.cpp)
 * before the event goes on. Between
 * two segments, and when the running segment is at its longest length (it
 * takes no more extensions), the record thread holds the event for the
 * next one, which gets its own picture and clip. */
#include "core/cdr_photo.h"

#include "cdr_exif/cdr_exif.h"
#include "core/cdr_audio.h"
#include "core/cdr_log.h"
#include "core/cdr_mp4_writer.h"
#include "core/cdr_record.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_stream_para.h"
#include "net/cdr_app_server.h"
#include "net/cdr_upload.h"
#include "vehicle/bb_handle_av.h"
#include "vehicle/cdr_gps.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

/* One photo at a time, from the name to the EXIF block. */
static std::mutex g_photo_lock;
/* One photo-with-video event at a time: the test for an attached picture
 * and the attaching belong together. */
static std::mutex g_photo_video_lock;

/* Calendar time of the system clock, without time-zone conversion. */
static void photo_time(struct tm *tm)
{
    time_t now = time(NULL);
    gmtime_r(&now, tm);
}

static int make_name(const char *dir, const char *prefix, char *full, char *bare)
{
    if (dir == NULL || full == NULL || bare == NULL)
        return -1;
    struct tm tm;
    photo_time(&tm);
    snprintf(bare, CDR_PHOTO_NAME_LEN, "%s%04d%02d%02d%02d%02d%02d.jpg", prefix, tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    snprintf(full, CDR_PHOTO_NAME_LEN, "%s%s", dir, bare);
    return 0;
}

int cdr_make_photo_name(const char *dir, char *full, char *bare)
{
    return make_name(dir, "", full, bare);
}

int cdr_make_gphoto_name(const char *dir, char *full, char *bare)
{
    return make_name(dir, "G", full, bare);
}

void cdr_photo_event(int kind, const char *path, const char *bare)
{
    if (path == NULL || bare == NULL)
        return;
    cdr_gps_fill_default();
    if (kind != CDR_PHOTO_KIND_PHOTO && kind != CDR_PHOTO_KIND_GPHOTO)
        return;

    cdr_add_log(kind == CDR_PHOTO_KIND_PHOTO ? CDR_LOG_PHOTO : CDR_LOG_GPHOTO, "media", bare);
    cdr_gps_info_t info;
    cdr_gps_info_get(&info);
    cdr_write_exif_to_jpg(path, info);

    /* A photo the vehicle platform asked for is posted to its URL. */
    if (kind == CDR_PHOTO_KIND_PHOTO && bb_get_capture_picture_flag() == 1) {
        char url[BB_AV_ADDR_MAX];
        char shown[BB_AV_ADDR_MAX + 16];
        if (bb_get_upload_url(url, sizeof(url)) != 0)
            url[0] = '\0';
        cdr_url_mask(url, shown, sizeof(shown));
        printf("url %s,fullname:%s\n", shown, path);
        cdr_upload_form(url, path);
        bb_set_capture_picture_flag(0);
    }
}

void cdr_take_photo(int accel_flag)
{
    std::lock_guard<std::mutex> lock(g_photo_lock);
    /* Set again before every photo; the overlay thread reads it meanwhile. */
    __atomic_store_n(&gsjpeg_stPara.s32VencChn, CDR_PHOTO_JPEG_CHN, __ATOMIC_RELAXED);
    cdr_audio_play_prompt(1, 0);   /* "imagecapture" */

    char full[CDR_PHOTO_NAME_LEN];
    char bare[CDR_PHOTO_NAME_LEN];
    int kind;
    if (accel_flag != 0) {
        cdr_make_gphoto_name(CDR_PHOTO_DIR, full, bare);
        kind = CDR_PHOTO_KIND_GPHOTO;
    } else {
        cdr_make_photo_name(CDR_PHOTO_DIR, full, bare);
        kind = CDR_PHOTO_KIND_PHOTO;
    }

    /* A photo of this second exists already: it gets a second event only. */
    if (access(full, W_OK) != 0) {
        cdr_save_preview_jpg(full);
        /* a picture that did not come (time-out, empty frame, card full)
         * makes no photo: its preview goes too, and no log item, EXIF
         * attempt, upload or notification names a file that is not there */
        if (cdr_save_jpg(CDR_PHOTO_JPEG_CHN, full) != 0 || access(full, F_OK) != 0) {
            char pre[CDR_PHOTO_NAME_LEN + 8];
            if (cdr_photo_preview_path(full, pre, sizeof(pre)) == 0)
                cdr_safe_unlink(pre);
            printf("[%s]-%d: %s not taken: no picture came\n", "cdr_take_photo", __LINE__, bare);
            return;
        }
    }
    cdr_photo_event(kind, full, bare);
    AckPhotoNotify(bare);
}

int cdr_photo_with_video(int mode, int seconds)
{
    if (mode <= 0 || seconds <= 0)
        return 0;
    std::lock_guard<std::mutex> lock(g_photo_video_lock);
    /* Read once: the record thread moves it on when a segment ends. */
    int handle = g_mp4handle;

    /* the running segment at its longest: the event goes to the next one */
    int full = -1;
    if (handle >= 0) {
        if (cdr_mp4_writer_extend(handle, seconds) == CDR_MP4_WRITER_FULL)
            full = handle;
        /* One picture per segment: the first event names the photo and
         * the protected clip, which are cut around that event's time. A
         * later event only extends the segment, and reaches the card as
         * the first did, so that a crash still keeps the clip up to 5 s
         * after it. */
        else if (cdr_mp4_writer_photo_set(handle) != 0) {
            cdr_record_event_save(handle);
            return 0;
        }
    }
    if ((handle < 0 || full >= 0) && cdr_record_event_held())
        return 0;

    struct tm tm;
    photo_time(&tm);
    char name[CDR_PHOTO_NAME_LEN];
    snprintf(name, sizeof(name), CDR_PHOTO_DIR "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (handle < 0 || full >= 0) {
        cdr_save_jpg(gsqcif_stPara.s32VencChn, name);
        /* No writer takes frames, or the running one takes no more
         * events: the next segment gets the event as it starts, unless it
         * has started meanwhile. */
        if (cdr_record_hold_event(full, mode, seconds, name) == 0)
            return 0;
        handle = g_mp4handle;
        cdr_mp4_writer_extend(handle, seconds);
    }
    cdr_mp4_writer_set_photo(handle, name);
    if (mode == 2)
        cdr_mp4_writer_set_protect(handle, 1);
    /* on the card until its photo is named and its clip is cut; written
     * before the picture is taken (which can wait seconds for the
     * channel), so that a crash right after the event keeps it */
    cdr_record_event_save(handle);
    if (access(name, F_OK) != 0)
        cdr_save_jpg(gsqcif_stPara.s32VencChn, name);
    return 0;
}
