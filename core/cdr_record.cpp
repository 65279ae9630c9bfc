/* The record thread: card state, space and loop deletion between segments,
 * and the segment loop that takes H.264 from encoder channel 0 and AAC
 * from audio encoder channel 0 into the running segment's MP4 writer;
 * and the segment-finished callback.
 *
 * A recording starts at an IDR. When a segment ends because its frames
 * are all taken, the next one continues the stream with the very next
 * frame, whatever its type, so consecutive segments lose no frame between
 * them; after any other end (no card, no room, a failed writer, the power
 * gone) the next segment waits for an IDR again.
 *
 * The record thread owns g_mp4handle (the photo-with-video event reads it)
 * and the set of segments whose writers have not finished, which loop
 * deletion must keep. The writers finish on their own threads. */
#include "core/cdr_record.h"

#include "core/cdr_mp4_index.h"
#include "core/cdr_photo.h"
#include "core/cdr_sd.h"
#include "platform/mpi_audio.h"
#include "platform/mpi_venc.h"
#include "vehicle/cdr_device.h"
#include "vehicle/cdr_led.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

int32_t g_mp4filelen = 180000;
int g_mp4handle = -1;
volatile int16_t g_TF_flag = 0;

#define CDR_RECORD_MAX_PACKS 128
/* ADTS header in front of every AAC frame of the encoder. */
#define CDR_ADTS_HEADER_LEN 7

/* Record thread only: the last segment ended with all its frames taken, so
 * the next one reads on from the live stream (nothing queued is stale). */
static int s_continue_stream = 0;

/* Writers that have not finished: writer index -> file name of the
 * segment (T.mp4) in /mnt/mmc/VIDEO. */
static std::mutex g_busy_lock;
static std::map<int, std::string> g_busy_segments;

int cdr_record_segment_busy(const char *name)
{
    if (name == NULL)
        return 0;
    std::lock_guard<std::mutex> lk(g_busy_lock);
    for (const auto &seg : g_busy_segments) {
        /* the segment and its preview T.mp4_pre */
        if (seg.second == name || seg.second + "_pre" == name)
            return 1;
    }
    return 0;
}

int cdr_mp4_set_audio_params(cdr_mp4_writer_t *config)
{
    if (config == NULL)
        return -1;
    config->sample_rate = 16000;
    config->channels = 2;
    config->bits_per_sample = 16;
    config->samples_per_frame = 1024;
    return 0;
}

int cdr_record_writer_create(const char *path, int len_ms)
{
    if (path == NULL || len_ms <= 0)
        return -1;
    cdr_mp4_writer_t *config = (cdr_mp4_writer_t *)calloc(1, sizeof(*config));
    if (config == NULL)
        return -1;
    int n = snprintf(config->path, sizeof(config->path), "%s", path);
    if (n <= 0 || (size_t)n >= sizeof(config->path)) {
        free(config);
        return -1;
    }
    config->seconds = len_ms / 1000;
    config->audio = 1;
    config->timescale = 90000;
    config->fps = 30;
    config->width = 1920;
    config->height = 1080;
    cdr_mp4_set_audio_params(config);
    memcpy(config->sps, recspsdata, sizeof(config->sps));
    memcpy(config->pps, recppsdata, sizeof(config->pps));
    config->spslen = recspslen;
    config->ppslen = recppslen;
    config->finish_callbak = record_mp4_finish;

    /* the writer owns the configuration from here on */
    int index = cdr_mp4_writer_create(config);
    if (index >= 0) {
        const char *slash = strrchr(path, '/');
        std::lock_guard<std::mutex> lk(g_busy_lock);
        g_busy_segments[index] = slash ? slash + 1 : path;
    }
    return index;
}

/* Done callback of a protected clip.
 * PHONE APP: cdr_mp4cut_finish (copy to /mnt/mmc/tmp, notification 6)
 * takes this place once the phone-app server is in. */
static int record_clip_done(const char *path, void *user)
{
    printf("[%s]-%d: protected clip %s ready\n", "record_mp4_finish", __LINE__, path);
    free(user);
    return 0;
}

/* Asks for the protected clip of a finished segment, a bounded number of
 * times, and not at all once the index is gone. */
static void request_protected_clip(const char *time, int seconds)
{
    for (int attempt = 0; attempt <= CDR_RECORD_CLIP_RETRIES; attempt++) {
        if (attempt > 0)
            sleep(1);
        if (!cdr_mp4dir_ready())
            return;
        if (cdr_mp4dir_add_cut(time, seconds, CDR_SD_GVIDEO_DIR, record_clip_done, NULL) == 0)
            return;
    }
    printf("[%s]-%d: protected clip %s not cut: no recording covers it\n", "record_mp4_finish", __LINE__, time);
}

int record_mp4_finish(cdr_mp4_writer_t *ctx)
{
    {
        std::lock_guard<std::mutex> lk(g_busy_lock);
        g_busy_segments.erase(ctx->index);
    }
    printf("Record:%s finish\n", ctx->path);
    cdr_mp4dir_add_file(ctx->path);
    if (!ctx->photo_set)
        return 0;

    /* the picture and the clip carry the same number */
    const int seconds = ctx->post_event_seconds + 5;
    char photo[CDR_MP4_PATH_LEN + 16];
    snprintf(photo, sizeof(photo), "%s_%03d.jpg", ctx->photo_path, seconds);
    if (rename(ctx->photo_path, photo) != 0)
        printf("[%s]-%d: rename %s failed\n", "record_mp4_finish", __LINE__, ctx->photo_path);
    /* PHONE APP: AckPhotoNotify (the new name without folder) goes here. */

    if (ctx->protect) {
        const char *slash = strrchr(ctx->photo_path, '/');
        request_protected_clip(slash ? slash + 1 : ctx->photo_path, seconds);
    }
    return 0;
}

/* Hands one encoded video frame's NAL units to the writer: an IDR starts
 * the segment, P slices follow once it has started, parameter sets and SEI
 * are not written (the writer has the sets). No writer (-1): nothing. */
static void put_video(int handle, const VENC_STREAM_S *stream, int *started)
{
    if (handle < 0)
        return;
    for (HI_U32 i = 0; i < stream->u32PackCount; i++) {
        const VENC_PACK_S *pack = &stream->pstPack[i];
        int type = pack->DataType.enH264EType;
        if (type == H264E_NALU_ISLICE)
            *started = 1;
        else if (type != H264E_NALU_PSLICE || !*started)
            continue;
        cdr_mp4_frame_t frame;
        frame.kind = CDR_MP4_FRAME_VIDEO;
        frame.nal_type = type;
        frame.pts = pack->u64PTS;
        frame.len = (int32_t)(pack->u32Len - pack->u32Offset);
        frame.data = pack->pu8Addr + pack->u32Offset;
        cdr_mp4_writer_put_frame(handle, &frame);
    }
}

/* One pass over the encoder channel: 0, or -1 when a call failed. */
static int take_video(int handle, VENC_PACK_S *packs, int *started)
{
    const VENC_CHN chn = 0;
    VENC_CHN_STAT_S stat;
    HI_S32 s32Ret = HI_MPI_VENC_Query(chn, &stat);
    if (s32Ret != HI_SUCCESS) {
        printf("HI_MPI_VENC_Query chn[%d] failed with %#x!\n", chn, s32Ret);
        return -1;
    }
    VENC_STREAM_S stream;
    memset(&stream, 0, sizeof(stream));
    stream.pstPack = packs;
    stream.u32PackCount = stat.u32CurPacks < CDR_RECORD_MAX_PACKS ? stat.u32CurPacks : CDR_RECORD_MAX_PACKS;
    s32Ret = HI_MPI_VENC_GetStream(chn, &stream, 1);
    if (s32Ret != HI_SUCCESS) {
        printf("HI_MPI_VENC_GetStream .. failed with %#x!\n", s32Ret);
        return -1;
    }
    put_video(handle, &stream, started);
    s32Ret = HI_MPI_VENC_ReleaseStream(chn, &stream);
    if (s32Ret != HI_SUCCESS) {
        printf("[%s]-%d: ", "CreateMp4File_ex", 559);
        printf("HI_MPI_VENC_ReleaseStream chn[%d] .. failed with %#x!\n", chn, s32Ret);
        return -1;
    }
    return 0;
}

/* One AAC frame, without its ADTS header, once the segment has started. */
static int take_audio(int handle, int started)
{
    const HI_S32 chn = 0;
    AUDIO_STREAM_S stream;
    HI_S32 s32Ret = HI_MPI_AENC_GetStream(chn, &stream, 0);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_AENC_GetStream(%d), failed with %#x!\n", "CreateMp4File_ex", chn, s32Ret);
        return -1;
    }
    if (started && stream.u32Len > CDR_ADTS_HEADER_LEN) {
        cdr_mp4_frame_t frame;
        frame.kind = CDR_MP4_FRAME_AUDIO;
        frame.nal_type = 0;
        frame.pts = stream.u64TimeStamp;
        frame.len = (int32_t)(stream.u32Len - CDR_ADTS_HEADER_LEN);
        frame.data = stream.pStream + CDR_ADTS_HEADER_LEN;
        cdr_mp4_writer_put_frame(handle, &frame);
    }
    s32Ret = HI_MPI_AENC_ReleaseStream(chn, &stream);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_AENC_ReleaseStream(%d), failed with %#x!\n", "CreateMp4File_ex", chn, s32Ret);
        return -1;
    }
    return 0;
}

/* Waits at most seconds for the video or audio descriptor to be
 * readable; select's result, with the ready ones in fds. */
static int wait_streams(int vfd, int afd, int seconds, fd_set *fds)
{
    FD_ZERO(fds);
    int maxfd = -1;
    if (vfd >= 0) {
        FD_SET(vfd, fds);
        maxfd = vfd;
    }
    if (afd >= 0) {
        FD_SET(afd, fds);
        maxfd = afd > maxfd ? afd : maxfd;
    }
    if (maxfd < 0)
        return -1;
    struct timeval tv = {seconds, 0};
    return select(maxfd + 1, fds, NULL, NULL, &tv);
}

/* Frames that queued up while nobody read (start-up, a pause for the card)
 * went through full encoder buffers, which lose frames: they are dropped,
 * and the recording starts with the next IDR of the live stream. */
static void drop_queued(int vfd, int afd, VENC_PACK_S *packs)
{
    int video = 0, audio = 0;
    for (int i = 0; i < 4 * CDR_RECORD_MAX_PACKS; i++) {
        fd_set fds;
        if (wait_streams(vfd, afd, 0, &fds) <= 0)
            break;
        int not_started = 0;
        if (vfd >= 0 && FD_ISSET(vfd, &fds) && take_video(-1, packs, &not_started) == 0)
            video++;
        if (afd >= 0 && FD_ISSET(afd, &fds) && take_audio(-1, 0) == 0)
            audio++;
    }
    printf("[%s]-%d: %d video and %d audio frames of the past dropped\n", "CreateMp4File_ex", __LINE__, video,
           audio);
}

int CreateMp4File_ex(const char *path, int len)
{
    printf("%s %s len %d\n", "CreateMp4File_ex", path, len);
    if (update_sps_pps() != 0)
        return -1;
    int handle = cdr_record_writer_create(path, len);
    g_mp4handle = handle;
    if (handle == -1)
        return -1;

    int vfd = HI_MPI_VENC_GetFd(0);
    int afd = HI_MPI_AENC_GetFd(0);
    VENC_PACK_S *packs = (VENC_PACK_S *)calloc(CDR_RECORD_MAX_PACKS, sizeof(VENC_PACK_S));
    if (packs == NULL) {
        cdr_mp4_writer_stop(handle);
        return -1;
    }

    /* Every segment starts at an IDR, so each file plays on its own. A
     * segment that follows a full one reads on from the live stream: with
     * 5399 frames and an IDR every 30, only the P frame before the next IDR
     * is left out between them. Anything else first drops what queued up
     * while nobody read. */
    int follow_on = s_continue_stream;
    s_continue_stream = 0;
    if (!follow_on)
        drop_queued(vfd, afd, packs);
    int started = 0;
    int preview_saved = 0;
    while (cdr_mp4_writer_remaining(handle) > 0 && cdr_device_is_running()) {
        fd_set fds;
        if (wait_streams(vfd, afd, 2, &fds) <= 0) {
            printf("%s select failed!\n", "CreateMp4File_ex");
            sleep(1);
            continue;
        }
        if (vfd >= 0 && FD_ISSET(vfd, &fds) && take_video(handle, packs, &started) != 0)
            continue;
        if (afd >= 0 && FD_ISSET(afd, &fds) && take_audio(handle, started) != 0)
            continue;
        if (!preview_saved) {
            preview_saved = 1;
            char pre[CDR_MP4_PATH_LEN + 8];
            snprintf(pre, sizeof(pre), "%s_pre", path);
            cdr_save_jpg(CDR_PHOTO_QCIF_CHN, pre);
        }
    }
    /* all frames taken: the next segment reads on */
    if (started && cdr_mp4_writer_remaining(handle) == 0)
        s_continue_stream = 1;

    cdr_mp4_writer_stop(handle);
    free(packs);
    return 0;
}

void *cdr_record_thread_pro(void *arg)
{
    for (;;) {
        usleep(1);
        if (g_sdIsOnline == CDR_SD_NONE) {
            printf("no sd....\n");
            s_continue_stream = 0;
            cdr_sd_mount();
            sleep(1);
            cdr_led_set_pattern(CDR_LED_RECORD, 1);   /* no card */
            continue;
        }
        if (cdr_sd_check_space() != 1) {
            /* a card without partition, or no room that loop deletion
             * could make: look again in a second */
            s_continue_stream = 0;
            sleep(1);
            continue;
        }
        if (!cdr_device_is_running())
            break;
        cdr_led_set_pattern(CDR_LED_RECORD, 5);   /* recording */

        time_t now = time(NULL);
        struct tm tm;
        gmtime_r(&now, &tm);
        char path[CDR_MP4_PATH_LEN];
        snprintf(path, sizeof(path), CDR_SD_VIDEO_DIR "/%04d%02d%02d%02d%02d%02d.mp4", tm.tm_year + 1900,
                 tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        if (CreateMp4File_ex(path, g_mp4filelen) != 0) {
            /* no writer (card gone read-only, no memory): not in a busy loop */
            s_continue_stream = 0;
            sleep(1);
        }
    }
    printf("[%s]-%d: record thread ends\n", "cdr_record_thread_pro", __LINE__);
    return NULL;
}

int cdr_create_record_thread(void)
{
    if (g_TF_flag)
        return 1;
    g_TF_flag = 1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int r = pthread_create(&tid, &attr, cdr_record_thread_pro, NULL);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        printf("[%s - %d]: ", "cdr_create_record_thread", 101);
        printf("create TF record thread failed!\n");
        return -1;
    }
    return 1;
}

int cdr_record_start(void)
{
    cdr_sd_mount();
    cdr_video_index_file_synchronous();
    /* GPS TRAIL: TarGPSGrailLog () archives left-over trail files here. */
    cdr_create_record_thread();
    return 0;
}
