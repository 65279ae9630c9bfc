/* Playback of recorded files ("rec.sdp"). The reader thread
 * (rec_mp4_read_pro) owns the pacing state; the playing position
 * g_pRrecStream belongs to the index and is read, advanced and replaced
 * only under g_mp4dir_lock, so a seek from the phone app or the index
 * dropping a file never meets a half-read position. The pause and run
 * flags are atomics written by the RTSP request threads, the phone app
 * and the shut-down, each change under g_rec_wait_lock with a wake-up of
 * the reader, which sleeps until it is running, not paused, and a client
 * streams "rec.sdp" (so a chosen position waits for its player). While it
 * sleeps it holds no recording open: a client that tears down or goes
 * away leaves the file closed.
 *
 * A player starts at a key frame: a seek and every PLAY make the reader go
 * back to the sync sample at or before its position. The session's
 * description announces the parameter sets of the recording at the
 * position, the same ones that go before each IDR. */
#include "core/cdr_rec_play.h"

#include "core/cdr_live_stream.h"
#include "core/cdr_mp4_index.h"
#include "core/cdr_record.h"
#include "core/cdr_util.h"
#include "librtsp/cdr_rtsp.h"

#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

std::atomic<int32_t> g_rec_flag{0};
std::atomic<int32_t> g_rec_pasueflag{1};
int32_t g_nRecSession = -1;
std::atomic<int32_t> g_nRecSessionStatus{0};
static std::atomic<cdr_rec_data_callbak_t> g_rec_data_callbak{NULL};

/* Reader thread only: the playback time stamp (never reset) and the
 * monotonic time at which the sample with time stamp g_pace_ts_base is
 * due. */
static uint64_t g_rec_pts = 0;
static int64_t g_pace_base_us = -1;
static uint64_t g_pace_ts_base = 0;

/* Parameter sets of the file being played, used when the process has none
 * of its own (no recording has run yet). Reader thread only, filled under
 * g_mp4dir_lock. */
static uint8_t g_file_sps[CDR_MP4DIR_PARAM_LEN], g_file_pps[CDR_MP4DIR_PARAM_LEN];
static int32_t g_file_spslen, g_file_ppslen;

/* Guards the changes of the run and pause flags and the reader's sleep on
 * them. Never destroyed: the reader may sleep while the process exits. */
static std::mutex &g_rec_wait_lock = *new std::mutex;
static std::condition_variable &g_rec_wake = *new std::condition_variable;
/* Set by a seek and a PLAY: the next read goes back to a sync sample. */
static std::atomic<int> g_rec_rewind{0};
/* The furthest a key frame is looked for before the position (10 s). */
#define REC_KEY_SEARCH 300

/* Pause between reads that found nothing, and between refused sends. */
#define REC_IDLE_US 20000
#define REC_RETRY_US 1000
/* A stream this far behind its time stamps starts pacing afresh. */
#define REC_LATE_US 1000000

static void rec_set_flag(std::atomic<int32_t> &flag, int32_t value)
{
    {
        std::lock_guard<std::mutex> lk(g_rec_wait_lock);
        flag = value;
    }
    g_rec_wake.notify_all();
}

void cdr_rec_stop(void) { rec_set_flag(g_rec_flag, 0); }
void cdr_rec_pause(void) { rec_set_flag(g_rec_pasueflag, 1); }
void cdr_rec_resume(void) { rec_set_flag(g_rec_pasueflag, 0); }

int cdr_rec_registre_data_callbak(cdr_rec_data_callbak_t cb)
{
    if (cb == NULL) {
        printf("[%s->%d] callbak is NULL\r\n", "cdr_rec_registre_data_callbak", 118);
        return -1;
    }
    g_rec_data_callbak = cb;
    return 0;
}

static int64_t mono_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

static bool rec_playing(void)
{
    return g_rec_flag == 1 && g_rec_pasueflag == 0;
}

/* Under g_mp4dir_lock: a fresh position. */
static mp4Readinfo_t *new_position(void)
{
    mp4Readinfo_t *p = (mp4Readinfo_t *)calloc(1, sizeof(mp4Readinfo_t));
    if (p != NULL)
        p->hmp4 = MP4_INVALID_FILE_HANDLE;
    return p;
}

static void free_position(mp4Readinfo_t *p)
{
    if (p == NULL)
        return;
    if (p->hmp4 != MP4_INVALID_FILE_HANDLE)
        MP4Close(p->hmp4);
    free(p);
}

/* Under g_mp4dir_lock: moves the position to the item after its own
 * (after the newest comes the oldest). */
static void move_to_next_locked(mp4Readinfo_t *pos)
{
    mp4info_t *next = cdr_mp4dir_after_locked(pos->source->path);
    if (next == NULL)
        next = (mp4info_t *)front(pMp4dirinfo->mp4list);
    if (pos->hmp4 != MP4_INVALID_FILE_HANDLE)
        MP4Close(pos->hmp4);
    pos->hmp4 = MP4_INVALID_FILE_HANDLE;
    pos->source = next;
    pos->sample = 1;
    printf("Rec Get next MP4 File:%s\n", next->path);
}

/* Under g_mp4dir_lock, with the position's file open: moves the position
 * back to the sync sample at or before it (within REC_KEY_SEARCH). */
static void rewind_to_key_locked(mp4Readinfo_t *pos)
{
    uint32_t last = pos->source->video_samples;
    int32_t from = pos->sample > (int32_t)last ? (int32_t)last : pos->sample;
    for (int32_t id = from; id >= 1 && from - id <= REC_KEY_SEARCH; id--) {
        uint8_t *buf = NULL;
        uint32_t n = 0;
        bool sync = false;
        bool ok = MP4ReadSample(pos->hmp4, pos->source->video_track, (MP4SampleId)id, &buf, &n, NULL, NULL, NULL,
                                &sync);
        free(buf);
        if (ok && sync) {
            if (id != pos->sample)
                printf("Rec from key frame %d of %s (asked %d)\n", id, pos->source->path, pos->sample);
            pos->sample = id;
            return;
        }
    }
}

int cdr_mp4dir_read_play_sample(uint8_t **data, uint32_t *len, int *nal_type)
{
    std::lock_guard<std::mutex> lk(g_mp4dir_lock);
    if (pMp4dirinfo == NULL || empty(pMp4dirinfo->mp4list))
        return -1;
    if (g_pRrecStream == NULL) {
        g_pRrecStream = new_position();
        if (g_pRrecStream == NULL)
            return -1;
        g_pRrecStream->source = (mp4info_t *)front(pMp4dirinfo->mp4list);
        g_pRrecStream->sample = 1;
        printf("Rec Get First MP4 File\n");
    }
    mp4Readinfo_t *pos = g_pRrecStream;
    if ((uint32_t)pos->sample > pos->source->video_samples)
        move_to_next_locked(pos);
    if (pos->hmp4 == MP4_INVALID_FILE_HANDLE) {
        pos->hmp4 = MP4Read(pos->source->path);
        if (pos->hmp4 == MP4_INVALID_FILE_HANDLE) {
            /* The file went away or cannot be read: go on with the next. */
            printf("Rec cannot open %s\n", pos->source->path);
            pos->sample = (int32_t)pos->source->video_samples + 1;
            return -1;
        }
    }
    if (g_rec_rewind.exchange(0))
        rewind_to_key_locked(pos);
    memcpy(g_file_sps, pos->source->sps, sizeof(g_file_sps));
    memcpy(g_file_pps, pos->source->pps, sizeof(g_file_pps));
    g_file_spslen = pos->source->spslen;
    g_file_ppslen = pos->source->ppslen;

    uint8_t *buf = NULL;
    uint32_t n = 0;
    bool sync = false;
    bool ok = MP4ReadSample(pos->hmp4, pos->source->video_track, (MP4SampleId)pos->sample, &buf, &n, NULL,
                            NULL, NULL, &sync);
    /* A sample that cannot be read is passed over. */
    pos->sample++;
    if (!ok || n <= 4) {
        free(buf);
        return -1;
    }
    buf[0] = buf[1] = buf[2] = 0;
    buf[3] = 1;
    *data = buf;
    *len = n;
    *nal_type = sync ? 5 : 1;
    return 0;
}

int cdr_mp4dir_seek_play(const char *time_str)
{
    if (time_str == NULL)
        return -1;
    mp4Readinfo_t *pos = new_position();
    if (pos == NULL)
        return -1;
    pos->start = (int64_t)cdr_time_str_to_sec(time_str);
    std::lock_guard<std::mutex> lk(g_mp4dir_lock);
    mp4info_t *item = pMp4dirinfo ? (mp4info_t *)find_if(pMp4dirinfo->mp4list, pos, mp4info_timeeq) : NULL;
    if (item == NULL) {
        printf("%s not in list...\n", time_str);
        free(pos);
        return -1;
    }
    pos->source = item;
    pos->sample = (pos->start - item->start) * item->fps + 1;
    free_position(g_pRrecStream);
    g_pRrecStream = pos;
    g_rec_rewind = 1;
    return 0;
}

int cdr_rec_settime(const char *time_str)
{
    cdr_rec_pause();
    printf("%s %s\n", "cdr_rec_settime", time_str ? time_str : "(null)");
    int rc = cdr_mp4dir_seek_play(time_str);
    cdr_rec_resume();
    return rc;
}

/* Queues one NAL unit, retrying while the session is full and playback
 * goes on; false when playback stopped meanwhile. */
static bool rec_send(const uint8_t *data, int len)
{
    while (cdr_rtsp_send_frame(g_nRecSession, data, len, g_rec_pts) != 0) {
        if (!rec_playing())
            return false;
        usleep(REC_RETRY_US);
    }
    return true;
}

/* Waits until the current time stamp is due in real time. */
static void rec_pace(void)
{
    int64_t now = mono_us();
    if (g_pace_base_us < 0) {
        g_pace_base_us = now;
        g_pace_ts_base = g_rec_pts;
        return;
    }
    int64_t due = g_pace_base_us + (int64_t)(g_rec_pts - g_pace_ts_base);
    if (now - due > REC_LATE_US) {
        g_pace_base_us = now;
        g_pace_ts_base = g_rec_pts;
        return;
    }
    while (due > mono_us() && rec_playing()) {
        struct timespec ts = {(time_t)(due / 1000000), (long)(due % 1000000) * 1000};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL);
    }
}

int rec_stream_callbak(void *ctx, const uint8_t *data, int len, int idr)
{
    rec_pace();
    if (idr) {
        /* The recording's own parameter sets describe its samples; the
         * recording encoder's are the fallback for a file without them. */
        uint8_t ps[CDR_MP4DIR_PARAM_LEN + 4] = {0, 0, 0, 1};
        bool file = g_file_spslen > 0 && g_file_ppslen > 0;
        int spslen = file ? g_file_spslen : recspslen;
        int ppslen = file ? g_file_ppslen : recppslen;
        if (spslen > 0 && spslen <= CDR_RECORD_PARAM_SET_MAX) {
            memcpy(ps + 4, file ? g_file_sps : recspsdata, (size_t)spslen);
            if (!rec_send(ps, spslen + 4))
                return 0;
        }
        if (ppslen > 0 && ppslen <= CDR_RECORD_PARAM_SET_MAX) {
            memcpy(ps + 4, file ? g_file_pps : recppsdata, (size_t)ppslen);
            if (!rec_send(ps, ppslen + 4))
                return 0;
        }
    }
    rec_send(data, len);
    g_rec_pts += CDR_REC_FRAME_US;
    return 0;
}

/* Lets go of the recording the position has open: nothing holds a file
 * while no client plays it (loop deletion then gets its space back at
 * once). The position stays; the next read opens the file again. */
static void rec_close_file(void)
{
    std::lock_guard<std::mutex> lk(g_mp4dir_lock);
    if (g_pRrecStream != NULL && g_pRrecStream->hmp4 != MP4_INVALID_FILE_HANDLE) {
        MP4Close(g_pRrecStream->hmp4);
        g_pRrecStream->hmp4 = MP4_INVALID_FILE_HANDLE;
    }
}

/* Sleeps until the reader runs, is not paused and a client streams
 * "rec.sdp"; true when it had to wait, having closed the recording first
 * (its client has gone, or none has come yet). The wait is woken by every
 * change of the flags (a PLAY resumes the reader); the timed wake-up is
 * only a safety net. */
static bool rec_wait_running(void)
{
    auto ready = [] {
        return g_rec_flag != 1 || (g_rec_pasueflag == 0 && cdr_rtsp_session_streaming(g_nRecSession));
    };
    {
        std::lock_guard<std::mutex> lk(g_rec_wait_lock);
        if (ready())
            return false;
    }
    rec_close_file();
    std::unique_lock<std::mutex> lk(g_rec_wait_lock);
    while (!ready())
        g_rec_wake.wait_for(lk, std::chrono::seconds(1));
    return true;
}

void *rec_mp4_read_pro(void *arg)
{
    while (g_rec_flag == 1) {
        if (rec_wait_running()) {
            g_pace_base_us = -1;
            continue;
        }
        cdr_rec_data_callbak_t cb = g_rec_data_callbak;
        if (cb == NULL) {
            usleep(REC_IDLE_US);
            continue;
        }
        uint8_t *data = NULL;
        uint32_t len = 0;
        int type = 0;
        if (cdr_mp4dir_read_play_sample(&data, &len, &type) != 0) {
            usleep(REC_IDLE_US);
            continue;
        }
        if (len <= CDR_REC_FRAME_MAX)
            cb(NULL, data, (int)len, type == 5);
        free(data);
    }
    return NULL;
}

int cdr_rec_reader_start(void)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    struct sched_param sp;
    sp.sched_priority = sched_get_priority_max(SCHED_RR);
    pthread_attr_setschedpolicy(&attr, SCHED_RR);
    pthread_attr_setschedparam(&attr, &sp);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, rec_mp4_read_pro, NULL);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return -1;
    pthread_detach(tid);
    return 0;
}

/* The description's parameter sets: those of the recording at the
 * position, or of the oldest recording before there is a position. */
static int rec_sdp_params(uint8_t *sps, int *spslen, uint8_t *pps, int *ppslen)
{
    std::lock_guard<std::mutex> lk(g_mp4dir_lock);
    const mp4info_t *item = NULL;
    if (g_pRrecStream != NULL && g_pRrecStream->source != NULL)
        item = g_pRrecStream->source;
    else if (pMp4dirinfo != NULL && !empty(pMp4dirinfo->mp4list))
        item = (const mp4info_t *)front(pMp4dirinfo->mp4list);
    if (item == NULL || item->spslen <= 0 || item->ppslen <= 0 || item->spslen > CDR_RTSP_PARAM_SET_MAX ||
        item->ppslen > CDR_RTSP_PARAM_SET_MAX)
        return -1;
    memcpy(sps, item->sps, (size_t)item->spslen);
    memcpy(pps, item->pps, (size_t)item->ppslen);
    *spslen = item->spslen;
    *ppslen = item->ppslen;
    return 0;
}

int cdr_rec_rtsp_cb(int status)
{
    g_nRecSessionStatus = status;
    printf("*************************************\r\n");
    printf("%s nStatus:%d\r\n", "cdr_rec_rtsp_cb", status);
    if (status == RTSP_METHOD_PLAY) {
        /* A new player starts at a key frame. */
        g_rec_rewind = 1;
        cdr_rec_resume();
        g_nLivePlayFlag = 0;
    } else if (status == RTSP_METHOD_TEARDOWN) {
        cdr_rec_pause();
    }
    return 0;
}

int cdr_rec_stream_start(void)
{
    g_rec_flag = 1;
    g_rec_pasueflag = 1;
    cdr_rec_reader_start();
    cdr_rec_registre_data_callbak(rec_stream_callbak);
    g_nRecSession = cdr_rtsp_create_mediasession("rec.sdp", CDR_REC_FRAME_MAX, cdr_rec_rtsp_cb);
    if (g_nRecSession < 0)
        return -1;
    cdr_rtsp_set_session_params(g_nRecSession, rec_sdp_params);
    return 0;
}
