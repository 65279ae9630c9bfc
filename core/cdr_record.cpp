/* The record thread: card state, space and loop deletion between segments,
 * and the segment loop that takes H.264 from encoder channel 0 and AAC
 * from audio encoder channel 0 into the running segment's MP4 writer;
 * and the segment-finished callback.
 *
 * A recording starts at an IDR, and its writer is made when that IDR
 * arrives: the segment is named (and indexed) by its first frame's time.
 * When a segment ends because its frames are all taken, the next one reads
 * on from the live stream and starts at the next IDR, so only the P frames
 * before that IDR fall between them; after any other end (no card, no
 * room, a failed writer, the power gone) the next segment first drops what
 * queued up meanwhile, unless less than a GOP waits (the encoders' first
 * frames at start-up): the first segment starts at the encoder's first
 * IDR, which also brings the parameter sets. The record thread follows
 * the card: pulled, it ends the running segment and waits for the card to
 * come back.
 *
 * The record thread owns g_mp4handle: the running segment's writer while
 * it takes frames, -1 in between. The photo-with-video event reads it from
 * other threads; an event while it is -1, or while the running writer is
 * at its longest length (twice the set length: events extend a segment up
 * to there), is held here and applied to the next writer as it starts
 * (g_event_lock covers the handle's changes and the held event); when no
 * segment follows (no room, no card, the recorder stops) its photo gets
 * its final name without a clip. The set of segments whose writers have
 * not finished (g_busy_lock) is read by loop deletion, which must keep
 * them, and by the shut-down, which waits for them. The writers finish on
 * their own threads. A segment ends early when the card takes no more of
 * it (full): its writer finishes it when room is made, and recording
 * waits for room as loop deletion says; when the recorder stops first,
 * the segment is left to the next start. A segment whose card went away
 * under it (pulled, put back or not) is left, with its event, to the
 * recovery at the card's mount, as after a crash; when the card is back
 * already, that recovery runs now.
 *
 * Nothing that can wait on the card or on a picture runs on the record
 * thread while a segment records: the segment's preview and the event file
 * of a held event are written from threads of their own, each holding the
 * segment's writer open until it is done, so that the encoder's frames are
 * always taken as they come.
 *
 * A protected clip is placed by the recording: each writer knows the frame
 * its first event came at and the segment it directly follows on from,
 * and the clip's window is counted in frames from there. The event is kept
 * on the card beside the segment until its clip is done
 * (cdr_record_event.cpp). */
#include "core/cdr_record.h"
#include "core/cdr_safe_file.h"

#include "core/cdr_gps_trail.h"
#include "core/cdr_mp4_index.h"
#include "core/cdr_photo.h"
#include "core/cdr_sd.h"
#include "net/cdr_app_server.h"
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

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

/* A test build may set a shorter length (TAVREC_SEGMENT_MS). */
#ifndef CDR_SEGMENT_MS
#define CDR_SEGMENT_MS 180000
#endif
int32_t g_mp4filelen = CDR_SEGMENT_MS;
std::atomic<int> g_mp4handle{-1};
volatile int16_t g_TF_flag = 0;

#define CDR_RECORD_MAX_PACKS 128
/* ADTS header in front of every AAC frame of the encoder. */
#define CDR_ADTS_HEADER_LEN 7
/* Frames between two IDRs of the recording encoder. */
#define CDR_RECORD_GOP 30
/* One AAC frame: 1024 samples at 16000 Hz. */
#define CDR_RECORD_AAC_FRAME_US 64000
/* One picture at the recording's 30 frames/s. */
#define CDR_RECORD_FRAME_US 33333
/* Longest a whole segment waits for one more AAC frame of its end. */
#define CDR_RECORD_AUDIO_TAIL_S 1

/* Record thread only: the last segment ended with all its frames taken, so
 * the next one reads on from the live stream (nothing queued is stale). */
static int s_continue_stream = 0;
/* Record thread only: the path of the last segment begun. */
static char s_last_segment[CDR_MP4_PATH_LEN];

/* Writers that have not finished: writer index -> path of the segment
 * (T.mp4); busy_done() is signalled when one leaves. */
static std::mutex g_busy_lock;
static std::map<int, std::string> g_busy_segments;
/* The card mount each unfinished segment was begun on. */
static std::map<int, uint32_t> g_busy_mounts;
static std::condition_variable &busy_done(void)
{
    /* never destroyed: writer threads may signal it while the process exits */
    static std::condition_variable *cv = new std::condition_variable;
    return *cv;
}

/* A photo-with-video event that came while no writer took frames. */
static std::mutex g_event_lock;
static struct {
    int held;
    int mode;
    int seconds;
    char photo[CDR_MP4_PATH_LEN];
} g_held_event;

int cdr_record_segment_busy(const char *name)
{
    if (name == NULL)
        return 0;
    std::lock_guard<std::mutex> lk(g_busy_lock);
    for (const auto &busy : g_busy_segments) {
        /* the segment, its preview T.mp4_pre, its side index and event,
         * and its finished files T_S.MP4, T_S.jpg until its callback has
         * run (index entry, protected clip) */
        size_t slash = busy.second.rfind('/');
        const std::string seg = slash == std::string::npos ? busy.second : busy.second.substr(slash + 1);
        if (seg == name || seg + "_pre" == name || seg + "_idx" == name || seg + CDR_RECORD_EVENT_SUFFIX == name)
            return 1;
        const std::string stem = seg.substr(0, seg.rfind('.')) + "_";
        if (seg.size() > 4 && strncmp(name, stem.c_str(), stem.size()) == 0)
            return 1;
    }
    return 0;
}

int cdr_record_wait_writers(int ms)
{
    std::unique_lock<std::mutex> lk(g_busy_lock);
    return busy_done().wait_for(lk, std::chrono::milliseconds(ms), [] { return g_busy_segments.empty(); }) ? 0 : -1;
}

int cdr_record_segment_max_seconds(void)
{
    return CDR_MP4_LONGEST_TIMES * (g_mp4filelen / 1000);
}

int cdr_record_hold_event(int full, int mode, int seconds, const char *photo)
{
    std::lock_guard<std::mutex> lk(g_event_lock);
    if (g_mp4handle >= 0 && g_mp4handle != full)
        return -1;
    if (!g_held_event.held) {
        g_held_event.held = 1;
        g_held_event.mode = mode;
        g_held_event.seconds = seconds;
        snprintf(g_held_event.photo, sizeof(g_held_event.photo), "%s", photo ? photo : "");
        printf("[%s]-%d: %s: it goes to the next one\n", "cdr_record_hold_event", __LINE__,
               g_mp4handle >= 0 ? "event after the segment's longest length" : "event between two segments");
    }
    return 0;
}

int cdr_record_event_held(void)
{
    std::lock_guard<std::mutex> lk(g_event_lock);
    return g_held_event.held;
}

/* A held event whose segment does not come (recording waits for room, the
 * card went, the recorder stops) gets no clip, but its photo gets its final
 * name now: that of a segment that recorded nothing after the event
 * (post-event seconds 0, and 5). */
static void release_held_event(const char *why)
{
    char photo[CDR_MP4_PATH_LEN];
    {
        std::lock_guard<std::mutex> lk(g_event_lock);
        if (!g_held_event.held)
            return;
        g_held_event.held = 0;
        snprintf(photo, sizeof(photo), "%s", g_held_event.photo);
    }
    if (photo[0] == '\0')
        return;
    char final_name[CDR_MP4_PATH_LEN + 16];
    snprintf(final_name, sizeof(final_name), "%s_%03d.jpg", photo, 0 + 5);
    if (cdr_safe_rename(photo, final_name) != 0) {
        printf("[%s]-%d: rename %s failed\n", "cdr_record_thread_pro", __LINE__, photo);
        return;
    }
    printf("[%s]-%d: event photo %s named %s without a clip: %s\n", "cdr_record_thread_pro", __LINE__, photo,
           final_name, why);
    const char *slash = strrchr(final_name, '/');
    AckPhotoNotify(slash ? slash + 1 : final_name);
}

/* Makes handle the writer that takes frames (-1: none), and gives it the
 * event held meanwhile, at its first frame. */
static void publish_writer(int handle)
{
    {
        std::lock_guard<std::mutex> lk(g_event_lock);
        g_mp4handle = handle;
        if (handle < 0 || !g_held_event.held)
            return;
        g_held_event.held = 0;
        cdr_mp4_writer_extend(handle, g_held_event.seconds);
        if (g_held_event.photo[0])
            cdr_mp4_writer_set_photo(handle, g_held_event.photo);
        if (g_held_event.mode == 2)
            cdr_mp4_writer_set_protect(handle, 1);
    }
    /* the event goes on the card beside its new segment from another
     * thread: the write, sync and rename take the card for a while, and
     * the record thread is about to hand the segment its first frame; the
     * segment finishes (and removes the event file) only after the save */
    if (cdr_mp4_writer_hold(handle) != 0) {
        cdr_record_event_save(handle);
        return;
    }
    try {
        std::thread([handle] {
            cdr_record_event_save(handle);
            cdr_mp4_writer_release(handle);
        }).detach();
    } catch (const std::system_error &) {
        cdr_record_event_save(handle);
        cdr_mp4_writer_release(handle);
    }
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

static int record_writer_create(const char *path, int len_ms, const char *follows);

int cdr_record_writer_create(const char *path, int len_ms)
{
    return record_writer_create(path, len_ms, "");
}

static int record_writer_create(const char *path, int len_ms, const char *follows)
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
    snprintf(config->follows, sizeof(config->follows), "%s", follows ? follows : "");

    /* the writer owns the configuration from here on */
    int index = cdr_mp4_writer_create(config);
    if (index >= 0) {
        std::lock_guard<std::mutex> lk(g_busy_lock);
        g_busy_segments[index] = path;
        /* a segment on the mounted card follows that card */
        if (strncmp(path, CDR_SD_MOUNT_DIR, strlen(CDR_SD_MOUNT_DIR)) == 0 && cdr_sd_card_mounted())
            g_busy_mounts[index] = cdr_sd_mount_count();
    }
    return index;
}

/* How long a protected clip whose window reaches into the segment before
 * waits for that segment to finish (ms). */
#define CDR_RECORD_PREV_WAIT_MS 30000

/* Asks for the protected clip of a finished segment, placed by the frame
 * of its event, a bounded number of times, and not at all once the index
 * is gone (the event file then stays for the next start). */
static void request_protected_clip(const char *time, int seconds, const cdr_mp4_writer_t *ctx,
                                   const std::string &event_file)
{
    cdr_mp4cut_anchor_t *anchor = (cdr_mp4cut_anchor_t *)calloc(1, sizeof(*anchor));
    if (anchor != NULL) {
        snprintf(anchor->path, sizeof(anchor->path), "%s", ctx->path);
        anchor->frame = ctx->event_frame;
        snprintf(anchor->follows, sizeof(anchor->follows), "%s", ctx->follows);
        /* a window that begins in the segment before needs it indexed */
        const char *slash = strrchr(ctx->follows, '/');
        const char *prev = slash ? slash + 1 : ctx->follows;
        for (int waited = 0; prev[0] && ctx->event_frame < CDR_MP4DIR_PRE_SECONDS * ctx->fps &&
                             cdr_record_segment_busy(prev) && waited < CDR_RECORD_PREV_WAIT_MS;
             waited += 100)
            usleep(100000);
    }
    int rc = cdr_record_request_clip(time, seconds, anchor && anchor->frame >= 0 ? anchor : NULL,
                                     event_file.empty() ? NULL : event_file.c_str(), CDR_RECORD_CLIP_RETRIES + 1);
    free(anchor);
    if (rc != 0) {
        printf("[%s]-%d: protected clip %s not cut: no recording covers it\n", "record_mp4_finish", __LINE__, time);
        if (cdr_mp4dir_ready() && !event_file.empty())
            cdr_safe_unlink(event_file.c_str());
    }
}

/* The path the segment of writer index was begun under (T.mp4). */
static std::string segment_path_of(int index)
{
    std::lock_guard<std::mutex> lk(g_busy_lock);
    auto it = g_busy_segments.find(index);
    return it == g_busy_segments.end() ? std::string() : it->second;
}

/* The segment has finished, with its callback's work: the shut-down may
 * stop the index. */
static void segment_done(int index)
{
    std::lock_guard<std::mutex> lk(g_busy_lock);
    g_busy_segments.erase(index);
    g_busy_mounts.erase(index);
    busy_done().notify_all();
}

/* Whether the card writer index's segment was begun on is gone: pulled
 * (nothing mounted), or pulled and put back since (another mount). */
static bool segment_card_gone(int index);
static int writer_card_gone(int index)
{
    return segment_card_gone(index) ? 1 : 0;
}

static bool segment_card_gone(int index)
{
    uint32_t mount;
    {
        std::lock_guard<std::mutex> lk(g_busy_lock);
        auto it = g_busy_mounts.find(index);
        if (it == g_busy_mounts.end())
            return false;
        mount = it->second;
    }
    return mount != cdr_sd_mount_count() || !cdr_sd_card_mounted();
}

int record_mp4_finish(cdr_mp4_writer_t *ctx)
{
    if (segment_card_gone(ctx->index)) {
        /* the card went away under the segment: what reached it is
         * finished at the card's mount as after a crash (the recording,
         * the photo's name, the protected clip from the event file); a
         * card already back is recovered now */
        printf("Record:%s: its card went away, left for the card's mount\n", ctx->path);
        segment_done(ctx->index);
        cdr_sd_recover_later(1);
        return 0;
    }
    if (ctx->unfinished) {
        /* the card filled and no room came before the recorder stopped:
         * the next start recovers the segment, and its event with it */
        printf("Record:%s left for the next start\n", ctx->path);
        segment_done(ctx->index);
        return 0;
    }
    printf("Record:%s finish\n", ctx->path);
    cdr_mp4dir_add_file(ctx->path);
    if (!ctx->photo_set) {
        segment_done(ctx->index);
        return 0;
    }

    /* the picture and the clip carry the same number */
    const int seconds = ctx->post_event_seconds + 5;
    char photo[CDR_MP4_PATH_LEN + 16];
    snprintf(photo, sizeof(photo), "%s_%03d.jpg", ctx->photo_path, seconds);
    /* a picture that was never taken is not notified */
    if (cdr_safe_rename(ctx->photo_path, photo) != 0) {
        printf("[%s]-%d: rename %s failed\n", "record_mp4_finish", __LINE__, ctx->photo_path);
    } else {
        const char *photo_slash = strrchr(photo, '/');
        AckPhotoNotify(photo_slash ? photo_slash + 1 : photo);
    }

    const std::string segment = segment_path_of(ctx->index);
    const std::string event_file = segment.empty() ? std::string() : cdr_record_event_path(segment.c_str());
    if (ctx->protect) {
        const char *slash = strrchr(ctx->photo_path, '/');
        request_protected_clip(slash ? slash + 1 : ctx->photo_path, seconds, ctx, event_file);
    } else if (!event_file.empty()) {
        cdr_safe_unlink(event_file.c_str());
    }
    segment_done(ctx->index);
    return 0;
}

/* Makes the segment's writer at its first IDR, named by that frame's time;
 * 0, or -1 when no writer could be made. */
static int segment_begin(record_segment_t *seg)
{
    time_t now = time(NULL);
    struct tm tm;
    gmtime_r(&now, &tm);
    snprintf(seg->path, sizeof(seg->path), "%s/%04d%02d%02d%02d%02d%02d.mp4", seg->dir, tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    printf("%s %s len %d\n", "CreateMp4File_ex", seg->path, seg->len_ms);
    seg->handle = record_writer_create(seg->path, seg->len_ms, seg->follows);
    if (seg->handle < 0) {
        seg->failed = 1;
        return -1;
    }
    publish_writer(seg->handle);
    return 0;
}

/* Whether a NAL unit of this type goes to the writer: an IDR starts the
 * segment, P slices follow once it has started; SPS and PPS go only before
 * the start and only when the captured sets could not be kept (the writer
 * then takes them from the stream); SEI never. */
int cdr_record_nal_wanted(int type, int started, int sets_kept)
{
    switch (type) {
    case H264E_NALU_ISLICE:
        return 1;
    case H264E_NALU_PSLICE:
        return started;
    case H264E_NALU_SPS:
    case H264E_NALU_PPS:
        return !started && !sets_kept;
    default:
        return 0;
    }
}

void cdr_record_put_video(record_segment_t *seg, const VENC_STREAM_S *stream)
{
    if (seg == NULL)
        return;
    /* the sets come with the IDR that starts the first segment */
    if (!seg->started)
        update_sps_pps(stream);
    const int sets_kept = recspslen > 0 && recppslen > 0;
    for (HI_U32 i = 0; i < stream->u32PackCount; i++) {
        const VENC_PACK_S *pack = &stream->pstPack[i];
        int type = pack->DataType.enH264EType;
        if (!cdr_record_nal_wanted(type, seg->started, sets_kept))
            continue;
        /* before the start only an IDR, or the sets in front of it, get
         * here: the segment begins with that frame */
        if (seg->handle < 0 && segment_begin(seg) != 0)
            return;
        if (type == H264E_NALU_ISLICE && !seg->started) {
            seg->started = 1;
            seg->start_pts = pack->u64PTS;
        }
        cdr_mp4_frame_t frame;
        frame.kind = CDR_MP4_FRAME_VIDEO;
        frame.nal_type = type;
        frame.pts = pack->u64PTS;
        frame.len = (int32_t)(pack->u32Len - pack->u32Offset);
        frame.data = pack->pu8Addr + pack->u32Offset;
        cdr_mp4_writer_put_frame(seg->handle, &frame);
        seg->video_end = pack->u64PTS + CDR_RECORD_FRAME_US;
    }
}

/* One pass over the encoder channel: 0, or -1 when a call failed. */
static int take_video(record_segment_t *seg, VENC_PACK_S *packs)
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
    cdr_record_put_video(seg, &stream);
    s32Ret = HI_MPI_VENC_ReleaseStream(chn, &stream);
    if (s32Ret != HI_SUCCESS) {
        printf("[%s]-%d: ", "CreateMp4File_ex", 559);
        printf("HI_MPI_VENC_ReleaseStream chn[%d] .. failed with %#x!\n", chn, s32Ret);
        return -1;
    }
    return 0;
}

/* Whether an AAC frame of the given time stamp goes into the segment: not
 * before its first IDR, nor when it ends before that IDR's time (a frame
 * that waited in the encoder's queue while the picture came). */
int cdr_record_audio_wanted(const record_segment_t *seg, uint64_t pts)
{
    return seg != NULL && seg->started && pts + CDR_RECORD_AAC_FRAME_US > seg->start_pts;
}

/* One AAC frame, without its ADTS header, when the segment wants it (no
 * segment: dropped). */
static int take_audio(record_segment_t *seg)
{
    const HI_S32 chn = 0;
    AUDIO_STREAM_S stream;
    HI_S32 s32Ret = HI_MPI_AENC_GetStream(chn, &stream, 0);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_AENC_GetStream(%d), failed with %#x!\n", "CreateMp4File_ex", chn, s32Ret);
        return -1;
    }
    if (cdr_record_audio_wanted(seg, stream.u64TimeStamp) && stream.u32Len > CDR_ADTS_HEADER_LEN) {
        cdr_mp4_frame_t frame;
        frame.kind = CDR_MP4_FRAME_AUDIO;
        frame.nal_type = 0;
        frame.pts = stream.u64TimeStamp;
        frame.len = (int32_t)(stream.u32Len - CDR_ADTS_HEADER_LEN);
        frame.data = stream.pStream + CDR_ADTS_HEADER_LEN;
        cdr_mp4_writer_put_frame(seg->handle, &frame);
        seg->audio_end = stream.u64TimeStamp + CDR_RECORD_AAC_FRAME_US;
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

/* A whole segment's sound reaches as far as its pictures. An AAC frame
 * comes out of its encoder after the picture of the same moment (it is
 * whole only once its last sample is captured, and a busy machine delays
 * it further), so when the last picture is in, the segment goes on taking
 * sound until it covers that picture, or until sound stops coming. Sound
 * past that point is the next segment's; the pictures meanwhile wait in
 * their encoder's buffer. */
static void take_audio_tail(record_segment_t *seg, int afd)
{
    while (afd >= 0 && seg->audio_end > 0 && seg->audio_end < seg->video_end) {
        fd_set fds;
        if (wait_streams(-1, afd, CDR_RECORD_AUDIO_TAIL_S, &fds) <= 0 || take_audio(seg) != 0)
            return;
    }
}

/* Frames that queued up while nobody read (a pause for the card, a failed
 * writer) may have gone through a full encoder buffer, which loses frames:
 * when a GOP or more of video waits, everything queued is dropped and the
 * recording starts with the next IDR of the live stream. Less than that
 * (the encoders' first frames at start-up, a short pause) cannot have
 * filled the buffer and is recorded from its first IDR on. */
static void drop_queued(int vfd, int afd, VENC_PACK_S *packs)
{
    VENC_CHN_STAT_S stat;
    if (HI_MPI_VENC_Query(0, &stat) == HI_SUCCESS && stat.u32LeftStreamFrames < CDR_RECORD_GOP)
        return;
    int video = 0, audio = 0;
    for (int i = 0; i < 4 * CDR_RECORD_MAX_PACKS; i++) {
        fd_set fds;
        if (wait_streams(vfd, afd, 0, &fds) <= 0)
            break;
        if (vfd >= 0 && FD_ISSET(vfd, &fds) && take_video(NULL, packs) == 0)
            video++;
        if (afd >= 0 && FD_ISSET(afd, &fds) && take_audio(NULL) == 0)
            audio++;
    }
    printf("[%s]-%d: %d video and %d audio frames of the past dropped\n", "CreateMp4File_ex", __LINE__, video,
           audio);
}

/* The segment's preview, taken on a thread of its own: a picture can wait
 * seconds for its channel (a photo or an event's picture holds it, each up
 * to its 2-s limit), and the record thread must not leave the encoder's
 * frames waiting meanwhile. The writer renames the preview with the
 * segment, so it finishes only once the preview is written. */
static void save_preview(int handle, const char *segment)
{
    if (cdr_mp4_writer_hold(handle) != 0)
        return;
    std::string pre = std::string(segment) + "_pre";
    try {
        std::thread([handle, pre] {
            cdr_save_jpg(CDR_PHOTO_QCIF_CHN, pre.c_str());
            cdr_mp4_writer_release(handle);
        }).detach();
    } catch (const std::system_error &) {
        cdr_save_jpg(CDR_PHOTO_QCIF_CHN, pre.c_str());
        cdr_mp4_writer_release(handle);
    }
}

/* Seconds between two looks at the card while a segment records. */
#define CDR_RECORD_CARD_LOOK_S 1

int CreateMp4File_ex(const char *dir, int len)
{
    int vfd = HI_MPI_VENC_GetFd(0);
    int afd = HI_MPI_AENC_GetFd(0);
    VENC_PACK_S *packs = (VENC_PACK_S *)calloc(CDR_RECORD_MAX_PACKS, sizeof(VENC_PACK_S));
    if (packs == NULL)
        return -1;

    /* Every segment starts at an IDR, so each file plays on its own. A
     * segment that follows a full one reads on from the live stream: with
     * 5399 frames and an IDR every 30, only the P frame before the next IDR
     * is left out between them. Anything else first drops what queued up
     * while nobody read, when that could have lost frames. */
    int follow_on = s_continue_stream;
    s_continue_stream = 0;
    if (!follow_on)
        drop_queued(vfd, afd, packs);
    record_segment_t seg;
    memset(&seg, 0, sizeof(seg));
    if (follow_on)
        snprintf(seg.follows, sizeof(seg.follows), "%s", s_last_segment);
    seg.dir = dir;
    seg.len_ms = len;
    seg.handle = -1;
    int preview_saved = 0;
    time_t card_looked = time(NULL);
    /* the segment also ends where the card stopped taking it */
    while (cdr_device_is_running() && !seg.failed &&
           (seg.handle < 0 ||
            (cdr_mp4_writer_remaining(seg.handle) > 0 && cdr_mp4_writer_card_full(seg.handle) != 1))) {
        time_t now = time(NULL);
        if (now - card_looked >= CDR_RECORD_CARD_LOOK_S) {
            card_looked = now;
            if (cdr_sd_follow_card())
                break;
            cdr_sd_watch_space();
            cdr_sd_recover_retry();
        }
        fd_set fds;
        if (wait_streams(vfd, afd, 2, &fds) <= 0) {
            printf("%s select failed!\n", "CreateMp4File_ex");
            sleep(1);
            continue;
        }
        const int video_ready = vfd >= 0 && FD_ISSET(vfd, &fds);
        if (video_ready && take_video(&seg, packs) != 0)
            continue;
        /* before the first IDR, sound is only dropped while no picture
         * waits: sound queued beside pictures is kept for the time check */
        if (afd >= 0 && FD_ISSET(afd, &fds) && (seg.started || !video_ready) && take_audio(&seg) != 0)
            continue;
        if (seg.handle >= 0 && !preview_saved) {
            preview_saved = 1;
            save_preview(seg.handle, seg.path);
        }
    }
    free(packs);
    if (seg.handle < 0)
        return seg.failed ? -1 : 0;
    snprintf(s_last_segment, sizeof(s_last_segment), "%s", seg.path);
    /* all frames taken: the next segment reads on */
    const int whole = cdr_mp4_writer_remaining(seg.handle) == 0;
    if (whole)
        s_continue_stream = 1;
    /* no writer takes frames until the next segment's first IDR: an event
     * while the sound's end is taken goes to the next segment */
    publish_writer(-1);
    if (whole)
        take_audio_tail(&seg, afd);
    cdr_mp4_writer_stop(seg.handle);
    return 0;
}

void *cdr_record_thread_pro(void *arg)
{
    /* "no sd...." marks the card going missing, once; the search for it
     * goes on every second without a line each time. */
    bool told_no_card = false;
    for (;;) {
        usleep(1);
        cdr_sd_follow_card();
        if (g_sdIsOnline == CDR_SD_NONE) {
            if (!told_no_card)
                printf("no sd....\n");
            told_no_card = true;
            release_held_event("no card");
            s_continue_stream = 0;
            cdr_sd_mount();
            sleep(1);
            cdr_led_set_pattern(CDR_LED_RECORD, 1);   /* no card */
            continue;
        }
        told_no_card = false;
        if (cdr_sd_check_space() != 1) {
            /* a card without partition, or no room that loop deletion
             * could make: look again in a second */
            s_continue_stream = 0;
            release_held_event("recording waits for room");
            cdr_led_set_pattern(CDR_LED_RECORD, 1);   /* not recording */
            if (!cdr_device_is_running())
                break;
            sleep(1);
            continue;
        }
        if (!cdr_device_is_running())
            break;
        /* room again: segments left unrecovered for want of it */
        cdr_sd_recover_retry();
        cdr_led_set_pattern(CDR_LED_RECORD, 5);   /* recording */

        /* the segment is named at its first frame */
        if (CreateMp4File_ex(CDR_SD_VIDEO_DIR, g_mp4filelen) != 0) {
            /* no writer (card gone read-only, no memory): not in a busy loop */
            s_continue_stream = 0;
            sleep(1);
        }
    }
    release_held_event("the recorder stops");
    /* a segment waiting for room on a full card is left to the next start */
    cdr_mp4_writer_stop_waiting();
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
    cdr_mp4_writer_set_card_gone(writer_card_gone);
    cdr_sd_mount();
    cdr_video_index_file_synchronous();
    TarGPSGrailLog();
    cdr_create_record_thread();
    return 0;
}
