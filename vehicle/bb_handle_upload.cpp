/* Handlers of the upload requests: one file (0xFB82, upload or cancel) and
 * the media of a time range (0xFB83), as a package of pictures or as a
 * clip cut from the recordings.
 *
 * Files and packages upload on the message-processing thread, which hands
 * the busy flag back while the transfer runs, so a cancel is processed on
 * a second processing thread meanwhile. An area clip is cut on the clip
 * cutter's thread; its done callback starts the upload on a thread of its
 * own, so the cutter goes on with protected clips while the clip uploads.
 * The request copy of a clip (header and record) lives in a heap block
 * from the request until its answer has been sent; a copy of the last one
 * queued is also kept, under its own lock, for the done work that reads
 * it in place of its block. */
#include "vehicle/bb_body.h"
#include "vehicle/bb_handle_request.h"
#include "vehicle/cdr_thread.h"

#include "core/cdr_mp4_index.h"
#include "core/cdr_photo.h"
#include "core/cdr_util.h"
#include "net/cdr_upload.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <mutex>
#include <set>
#include <string>

/* The request copy of an area clip. */
typedef struct {
    sBBMsgHeaderPack hdr;
    sTatoiResultPackage pkg;
} bb_area_block_t;

/* Start texts of the picture packages being built or uploaded: a second
 * request for the same range must not rewrite or remove a package that is
 * still being sent. */
static std::mutex g_area_lock;
/* A copy of the last clip request queued, for the done work that reads it
 * instead of its own block. */
static std::mutex g_last_clip_lock;
static bb_area_block_t g_last_clip;
static int g_last_clip_saved;
static std::set<std::string> g_area_busy;

static void bb_print_url(const char *label, const char *url)
{
    char shown[300];
    cdr_url_mask(url, shown, sizeof(shown));
    printf("%s%s\n", label, shown);
}

/* 1 when name is a bare name of a regular file in folder, else 0. */
static int bb_upload_name_ok(const char *folder, const char *name, char *path, size_t cap)
{
    if (name[0] == '\0' || strchr(name, '/') != NULL || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    int n = snprintf(path, cap, "%s/%s", folder, name);
    if (n <= 0 || (size_t)n >= cap)
        return 0;
    struct stat st;
    return lstat(path, &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int bb_handle_file_upload(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    bb_body_t b = bb_body_of(frame, hdr);
    uint8_t ctrl = bb_body_u8(&b);
    uint8_t chanl = bb_body_u8(&b);
    char name[BB_FILE_NAME_MAX + 1];
    uint8_t n = bb_body_sized_text(&b, name, sizeof(name));
    uint8_t type = bb_body_u8(&b);
    char url[BB_FILE_URL_MAX + 1];
    uint8_t m = bb_body_sized_text(&b, url, sizeof(url));
    if (b.bad) {
        printf("[%s] request body refused\n", __FUNCTION__);
        pkg->ucResult = CDR_UPLOAD_FAILED;
        return 0;
    }
    pkg->ucUploadCtrl = ctrl;
    pkg->ucChanlID = chanl;
    pkg->ucFileNameLen = n;
    memcpy(pkg->ucFileName, name, (size_t)n + 1);
    printf("ucFileName:%s\n", pkg->ucFileName);
    pkg->ucFileType = type;
    pkg->ucUploadURLLen = m;
    memcpy(pkg->ucUploadURL, url, (size_t)m + 1);
    bb_print_url("ucUploadURL:", pkg->ucUploadURL);

    const char *folder = type == 1 || type == 2 ? "/mnt/mmc/PHOTO" : type == 3 || type == 4 ? "/mnt/mmc/GVIDEO" : NULL;
    if (folder == NULL) {
        pkg->ucResult = 0;
        return 0;
    }
    if (ctrl == 1) {
        char path[128];
        if (!bb_upload_name_ok(folder, pkg->ucFileName, path, sizeof(path))) {
            printf("[%s] no file \"%s\" in %s\n", __FUNCTION__, pkg->ucFileName, folder);
            pkg->ucResult = CDR_UPLOAD_FAILED;
            return 0;
        }
        pkg->ucResult = (uint8_t)cdr_upload_file(pkg->ucUploadURL, path, hdr, pkg);
    } else if (ctrl == 0) {
        pkg->ucResult = (uint8_t)cdr_upload_cancel(0xFB82, pkg->ucChanlID);
    } else {
        pkg->ucResult = 0;
    }
    return 0;
}

void bb_area_end_time(sTatoiResultPackage *pkg)
{
    time_t t = cdr_time_str_to_sec(pkg->sAreaMediaUploadAttrBody.ucStartTime) + pkg->sAreaMediaUploadAttrBody.usDuration;
    struct tm tm;
    gmtime_r(&t, &tm);
    char text[64];
    snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
             tm.tm_min, tm.tm_sec);
    snprintf(pkg->sAreaMediaUploadAttrBody.ucEndTime, sizeof(pkg->sAreaMediaUploadAttrBody.ucEndTime), "%.14s", text);
    printf("sAreaMediaUploadAttrBody->ucEndTime:%s\n", pkg->sAreaMediaUploadAttrBody.ucEndTime);
}

/* Takes the start text for a package; false while another request holds it. */
static bool bb_area_take(const char *start)
{
    std::lock_guard<std::mutex> guard(g_area_lock);
    return g_area_busy.insert(start).second;
}

static void bb_area_give(const char *start)
{
    std::lock_guard<std::mutex> guard(g_area_lock);
    g_area_busy.erase(start);
}

/* Mode 2: the pictures of the range as one package. */
static void bb_area_package(sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    auto *area = &pkg->sAreaMediaUploadAttrBody;
    if (area->ucUploadCtrl == 1) {
        if (!bb_area_take(area->ucStartTime)) {
            printf("[%s] package %s is being sent\n", __FUNCTION__, area->ucStartTime);
            pkg->ucResult = CDR_UPLOAD_FAILED;
            return;
        }
        int count = GetAreaMedia(pkg);
        if (count > 0) {
            pkg->ucResult = (uint8_t)cdr_upload_file(area->ucUploadURL, area->ucPackagePath, hdr, pkg);
            if (pkg->ucResult == CDR_UPLOAD_DONE)
                printf("\xe4\xb8\x8a\xe4\xbc\xa0\xe5\xae\x8c\xe6\x88\x90\n");   /* upload complete */
        }
        if (bb_area_start_ok(area->ucStartTime))
            bb_area_package_remove(area->ucStartTime);
        bb_area_give(area->ucStartTime);
        return;
    }
    /* A cancel or another control only needs to know whether the range
     * holds pictures: nothing is packed for it. */
    int count = bb_area_picture_count(pkg);
    if (count == 0)
        pkg->ucResult = 0;
    else if (area->ucUploadCtrl == 0)
        pkg->ucResult = (uint8_t)cdr_upload_cancel(0xFB83, pkg->ucChanlID);
    else
        pkg->ucResult = (uint8_t)count;
}

/* Mode 1: the range cut as a clip, uploaded when the cut is done. */
static void bb_area_clip(sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    auto *area = &pkg->sAreaMediaUploadAttrBody;
    if (area->ucUploadCtrl == 0) {
        pkg->ucResult = (uint8_t)cdr_upload_cancel(0xFB83, pkg->ucChanlID);
        return;
    }
    if (area->ucUploadCtrl != 1) {
        pkg->ucResult = 0;
        return;
    }
    /* a clip is cut onto the card: no longer than the phone app's */
    if (area->usDuration > CDR_MP4DIR_CLIP_MAX_SECONDS) {
        printf("[%s] clip of %u s refused: at most %d s\n", __FUNCTION__, (unsigned)area->usDuration,
               CDR_MP4DIR_CLIP_MAX_SECONDS);
        pkg->ucResult = CDR_UPLOAD_FAILED;
        return;
    }
    pkg->ucNoReplyFlag = 1;
    bb_area_block_t *block = (bb_area_block_t *)calloc(1, sizeof(*block));
    if (block == NULL) {
        pkg->ucResult = CDR_UPLOAD_FAILED;
        bb_send_response(hdr, *pkg);
        return;
    }
    block->hdr = hdr;
    block->pkg = *pkg;
    int rc = cdr_mp4dir_add_cut_unique(area->ucStartTime, area->usDuration, BB_AREA_CLIP_DIR, BB_mp4cut_finish, block);
    if (rc == 0) {
        std::lock_guard<std::mutex> lk(g_last_clip_lock);
        g_last_clip.hdr = hdr;
        g_last_clip.pkg = *pkg;
        g_last_clip_saved = 1;
        return;   /* the done callback answers and frees the block */
    }
    /* Not queued, or the same clip is being cut for an earlier request,
     * whose callback answers that one: this one is answered now. */
    if (rc == CDR_MP4DIR_CUT_QUEUED)
        printf("[%s] clip %s_%03d is being made for an earlier request\n", __FUNCTION__, area->ucStartTime,
               area->usDuration);
    pkg->ucResult = CDR_UPLOAD_FAILED;
    bb_send_response(hdr, *pkg);
    free(block);
}

int bb_handle_area_upload(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    bb_body_t b = bb_body_of(frame, hdr);
    uint8_t ctrl = bb_body_u8(&b);
    uint8_t chanl = bb_body_u8(&b);
    char start[15];
    bb_body_bcd_time(&b, start);
    uint16_t duration = bb_body_u16(&b);
    uint8_t mode = bb_body_u8(&b);
    char url[BB_AREA_URL_MAX + 1];
    uint8_t m = bb_body_sized_text(&b, url, sizeof(url));
    if (b.bad) {
        printf("[%s] request body refused\n", __FUNCTION__);
        pkg->ucResult = CDR_UPLOAD_FAILED;
        return 0;
    }
    auto *area = &pkg->sAreaMediaUploadAttrBody;
    area->ucUploadCtrl = ctrl;
    area->ucChanlID = chanl;
    memcpy(area->ucStartTime, start, sizeof(start));
    printf("sAreaMediaUploadAttrBody.ucStartTime:%s\n", area->ucStartTime);
    area->usDuration = duration;
    area->ucUploadMode = mode;
    area->ucUploadURLLen = m;
    memcpy(area->ucUploadURL, url, (size_t)m + 1);
    bb_print_url("ucUploadURL:", area->ucUploadURL);
    bb_area_end_time(pkg);

    if (mode == 2)
        bb_area_package(hdr, pkg);
    else if (mode == 1)
        bb_area_clip(hdr, pkg);
    else
        pkg->ucResult = 0;
    return 0;
}

void bb_area_clip_upload(const char *path, void *user)
{
    bb_area_block_t *block = (bb_area_block_t *)user;
    if (block->pkg.sAreaMediaUploadAttrBody.ucUploadCtrl == 1)
        block->pkg.ucResult = (uint8_t)cdr_upload_file(block->pkg.sAreaMediaUploadAttrBody.ucUploadURL, path,
                                                       block->hdr, &block->pkg);
    else
        block->pkg.ucResult = 0;
    bb_send_response(block->hdr, block->pkg);
}

int BB_mp4cut_finish_last(const char *path, void *unused)
{
    (void)unused;
    bb_area_block_t last;
    {
        std::lock_guard<std::mutex> lk(g_last_clip_lock);
        if (!g_last_clip_saved)
            return 0;
        last = g_last_clip;
    }
    if (last.pkg.sAreaMediaUploadAttrBody.ucUploadCtrl == 1 && path != NULL)
        last.pkg.ucResult =
            (uint8_t)cdr_upload_file(last.pkg.sAreaMediaUploadAttrBody.ucUploadURL, path, last.hdr, &last.pkg);
    else
        last.pkg.ucResult = (uint8_t)cdr_upload_abort();
    bb_send_response(last.hdr, last.pkg);
    return 0;
}

typedef struct {
    std::string path;
    bb_area_block_t *block;
} bb_clip_job_t;

static void *bb_area_clip_thread(void *arg)
{
    bb_clip_job_t *job = (bb_clip_job_t *)arg;
    bb_area_clip_upload(job->path.c_str(), job->block);
    free(job->block);
    delete job;
    return NULL;
}

int BB_mp4cut_finish(const char *path, void *block)
{
    if (block == NULL)
        return 0;
    bb_clip_job_t *job = new bb_clip_job_t{path ? path : "", (bb_area_block_t *)block};
    if (cdr_thread_start_detached(bb_area_clip_thread, job) != 0)
        bb_area_clip_thread(job);   /* upload here rather than not at all */
    return 0;
}
