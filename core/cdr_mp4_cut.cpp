/* The clip cutter: clip requests, the cutter thread and the cut itself.
 *
 * A request for time T and L seconds asks for the window [T - 6, T - 6 + L)
 * of the recordings. It is cut from the recording that covers the window
 * start (up to the start of the next one when they follow on), or from the
 * next recording when the window starts in a real gap; that recording is
 * fixed when the request is queued, and a cut whose recording has gone
 * since writes nothing. A request with an anchor (a protected segment's)
 * counts the window in frames from the event's frame instead, back into
 * the segment before when the event came less than 6 s into its own. The cut starts at the first IDR at or after the
 * window start and copies L x 30 video samples and trunc(L x 15.625) AAC
 * frames into a new MP4, moving video and audio alike to the next
 * recording when one runs out. A clip that reaches past the newest
 * recording ends there: it never wraps round to the oldest; an anchored
 * clip marked last (an event recovered after a crash) ends with its own
 * recording, since what follows it came after the restart.
 *
 * The cutter thread sleeps on its queue and, woken, takes the newest
 * request out of the cut list and keeps it as its current request while it
 * cuts, so that the same clip is not queued twice and the teardown can free
 * the lists without touching it. It runs at a lower priority than the
 * recording, so that the segments' writes come first, and never sleeps a
 * fixed time. The cut works on private copies of the index items; it reads
 * and writes files outside g_mp4dir_lock. */
#include "core/cdr_mp4_index.h"
#include "core/cdr_safe_file.h"

#include "core/cdr_mp4_writer.h"
#include "core/cdr_record.h"
#include "core/cdr_util.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <string>

/* Under g_mp4dir_lock: the request being cut (out of the cut list), and
 * whether the cutter is in a done callback (its clip is whole by then, so
 * a new request for it is delivered at once). */
static mp4Readinfo_t *g_cut_current = NULL;
static bool g_cut_calling = false;
/* What became of the clip whose callback this thread calls. */
static thread_local int t_cut_result = CDR_MP4CUT_NOTHING;

int cdr_mp4cut_result(void)
{
    return t_cut_result;
}
/* Signalled with g_mp4dir_lock: a request was queued, a cut ended, or the
 * index stops. Never destroyed: the detached cutter may still signal it
 * while the process exits. */
static std::condition_variable &cut_cv(void)
{
    static std::condition_variable *cv = new std::condition_variable;
    return *cv;
}

void cdr_mp4cut_wake(void)
{
    cut_cv().notify_all();
}

/* A clip time is a string of at most 20 digits: it becomes part of a path. */
static bool clip_time_ok(const char *t)
{
    size_t n = strlen(t);
    if (n == 0 || n > 20)
        return false;
    for (size_t i = 0; i < n; i++)
        if (!isdigit((unsigned char)t[i]))
            return false;
    return true;
}

bool cdr_mp4cut_wait_idle_locked(std::unique_lock<std::mutex> &lk, int ms)
{
    return cut_cv().wait_for(lk, std::chrono::milliseconds(ms), [] { return g_cut_current == NULL && !g_cut_calling; });
}

bool cdr_mp4cut_wait_drained_locked(std::unique_lock<std::mutex> &lk, int ms)
{
    return cut_cv().wait_for(lk, std::chrono::milliseconds(ms), [] {
        return pMp4dirinfo == NULL || (g_cut_current == NULL && !g_cut_calling && empty(pMp4dirinfo->cutlist));
    });
}

/* Under g_mp4dir_lock: a request for the same clip is queued or cut. */
static bool clip_pending_locked(const mp4Readinfo_t *req)
{
    return any_of(pMp4dirinfo->cutlist, req, mp4Readinfo_nameeq) ||
           (g_cut_current != NULL && mp4Readinfo_nameeq(req, g_cut_current));
}

int cdr_mp4dir_add_cut(const char *time, int seconds, const char *folder, cdr_mp4cut_callbak_t callback,
                       void *user)
{
    int rc = cdr_mp4dir_add_cut_unique(time, seconds, folder, callback, user);
    return rc == CDR_MP4DIR_CUT_QUEUED ? 0 : rc;
}

static int add_cut(const char *time, int seconds, const char *folder, const cdr_mp4cut_anchor_t *anchor,
                   cdr_mp4cut_callbak_t callback, void *user);

int cdr_mp4dir_add_cut_unique(const char *time, int seconds, const char *folder, cdr_mp4cut_callbak_t callback,
                              void *user)
{
    return add_cut(time, seconds, folder, NULL, callback, user);
}

int cdr_mp4dir_add_cut_at(const char *time, int seconds, const char *folder, const cdr_mp4cut_anchor_t *anchor,
                          cdr_mp4cut_callbak_t callback, void *user)
{
    if (anchor == NULL || anchor->frame < 0)
        return -1;
    return add_cut(time, seconds, folder, anchor, callback, user);
}

static int add_cut(const char *time, int seconds, const char *folder, const cdr_mp4cut_anchor_t *anchor,
                   cdr_mp4cut_callbak_t callback, void *user)
{
    if (time == NULL || seconds < 1)
        return -1;
    if (!clip_time_ok(time)) {
        printf("[%s]-%d: clip time \"%.32s\" refused\n", "cdr_mp4dir_add_cut", __LINE__, time);
        return -1;
    }
    mp4Readinfo_t *req = (mp4Readinfo_t *)calloc(1, sizeof(*req));
    if (req == NULL)
        return -1;
    int64_t t = (int64_t)cdr_time_str_to_sec(time);
    req->seconds = seconds;
    req->frame = -1;
    req->start = t - CDR_MP4DIR_PRE_SECONDS;
    req->end = t - CDR_MP4DIR_PRE_SECONDS + seconds;
    int n = snprintf(req->outpath, sizeof(req->outpath), "%s/%s_%03d.mp4", folder ? folder : CDR_MP4DIR_CLIP_DIR,
                     time, seconds);
    if (n <= 0 || (size_t)n >= sizeof(req->outpath)) {
        free(req);
        return -1;
    }

    {
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        if (pMp4dirinfo == NULL || !pMp4dirinfo->run) {
            free(req);
            return -1;
        }
        printf("size cutList :%d\n", (int)size(pMp4dirinfo->cutlist));
        if (clip_pending_locked(req)) {
            printf("%s createing....\n", req->outpath);
            free(req);
            return CDR_MP4DIR_CUT_QUEUED;
        }
    }

    /* A readable clip of that name is delivered as it is. */
    if (access(req->outpath, W_OK) == 0) {
        MP4FileHandle h = MP4Read(req->outpath);
        if (h != MP4_INVALID_FILE_HANDLE) {
            MP4Close(h);
            t_cut_result = CDR_MP4CUT_MADE;
            if (callback)
                callback(req->outpath, user);
            free(req);
            return 0;
        }
        cdr_safe_unlink(req->outpath);
        sync();
    }

    std::lock_guard<std::mutex> lk(g_mp4dir_lock);
    if (pMp4dirinfo == NULL || !pMp4dirinfo->run) {
        free(req);
        return -1;
    }
    if (clip_pending_locked(req)) {
        printf("%s createing....\n", req->outpath);
        free(req);
        return CDR_MP4DIR_CUT_QUEUED;
    }
    mp4info_t *item = anchor ? cdr_mp4dir_find_locked(anchor->path)
                             : cdr_mp4dir_cover(pMp4dirinfo->mp4list, req->start, req->end);
    if (item == NULL) {
        if (anchor)
            printf("[%s]-%d: %s: its recording %s is not in the index\n", "cdr_mp4dir_add_cut", __LINE__, time,
                   anchor->path);
        else
            printf("%s not in time list...\n", time);
        free(req);
        return -1;
    }
    if (anchor) {
        req->frame = anchor->frame;
        snprintf(req->follows, sizeof(req->follows), "%s", anchor->follows);
        req->last = anchor->last;
    }
    req->source = item;
    snprintf(req->srcpath, sizeof(req->srcpath), "%s", item->path);
    req->callback = callback;
    req->user = user;
    push_front(pMp4dirinfo->cutlist, req);
    printf("%s add to cut list\n", req->outpath);
    cdr_mp4cut_wake();
    return 0;
}

/* Where one stream of a cut reads: a recording and a sample id in it. */
typedef struct {
    mp4info_t item;
    MP4FileHandle h;
    uint32_t id;
    bool video;
    const char *last;       /* the stream ends with this recording, or null */
} cut_pos_t;

static uint32_t pos_count(const cut_pos_t *p)
{
    return p->video ? p->item.video_samples : p->item.audio_samples;
}

/* Moves p on to the next recording while its sample id lies past the
 * current one's samples, and opens the file; false when no recording
 * is left (past the newest) or it can't be read. */
static bool pos_settle(cut_pos_t *p)
{
    while (p->id > pos_count(p)) {
        if (p->last != NULL && strcmp(p->item.path, p->last) == 0)
            return false;
        if (p->h != MP4_INVALID_FILE_HANDLE)
            MP4Close(p->h);
        p->h = MP4_INVALID_FILE_HANDLE;
        mp4info_t next;
        {
            std::lock_guard<std::mutex> lk(g_mp4dir_lock);
            if (!cdr_mp4dir_next_locked(p->item.path, &next))
                return false;
        }
        p->item = next;
        p->id = 1;
        printf("get next mp4:%s\n", next.path);
    }
    if (p->h == MP4_INVALID_FILE_HANDLE)
        p->h = MP4Read(p->item.path);
    return p->h != MP4_INVALID_FILE_HANDLE;
}

static void pos_close(cut_pos_t *p)
{
    if (p->h != MP4_INVALID_FILE_HANDLE)
        MP4Close(p->h);
    p->h = MP4_INVALID_FILE_HANDLE;
}

/* Reads sample p->id of p's stream into buf; its length, or 0 when it
 * can't be read (the buffer's capacity is given afresh for every read). */
static uint32_t pos_read(cut_pos_t *p, uint8_t *buf, bool *sync)
{
    uint8_t *data = buf;
    uint32_t len = CDR_MP4DIR_SAMPLE_BUF;
    *sync = false;
    MP4TrackId track = p->video ? p->item.video_track : p->item.audio_track;
    if (!MP4ReadSample(p->h, track, p->id, &data, &len, NULL, NULL, NULL, sync))
        return 0;
    return len;
}

/* Copies up to n samples of p's stream into the clip writer; a sample that
 * can't be read (or a video sample of 4 bytes or fewer) ends the stream
 * there. Returns the samples written. */
static int64_t copy_stream(int writer, cut_pos_t *p, int64_t n, uint8_t *buf, cdr_mp4_frame_t *frame)
{
    int64_t done = 0;
    while (done < n) {
        if (!pos_settle(p))
            break;
        bool sync;
        uint32_t len = pos_read(p, buf, &sync);
        if (len == 0 || (p->video && len <= 4)) {
            printf("[%s]-%d: %s: %s sample %u unreadable, clip ends here\n", "mp4dirstreamcut", __LINE__,
                   p->item.path, p->video ? "video" : "audio", p->id);
            break;
        }
        memset(frame, 0, sizeof(*frame));
        if (p->video) {
            /* the writer turns the start code back into the length */
            buf[0] = 0;
            buf[1] = 0;
            buf[2] = 0;
            buf[3] = 1;
            frame->kind = CDR_MP4_FRAME_VIDEO;
            frame->nal_type = sync ? CDR_H264_NALU_ISLICE : CDR_H264_NALU_PSLICE;
        } else {
            frame->kind = CDR_MP4_FRAME_AUDIO;
        }
        frame->len = (int32_t)len;
        frame->data = buf;
        /* a card that takes no more ends the clip (it is not whole) */
        if (cdr_mp4_writer_write_frame(writer, frame) != 0 && cdr_mp4_writer_card_full(writer) == 1)
            break;
        p->id++;
        done++;
    }
    return done;
}

/* The first sync sample after sample k of the source, or its video sample
 * count + 1 when there is none. */
static uint32_t find_key_frame(cut_pos_t *v, int64_t k, uint8_t *buf)
{
    uint32_t count = v->item.video_samples;
    if (k < 0)
        k = 0;
    for (int64_t id = k + 1; id <= (int64_t)count; id++) {
        v->id = (uint32_t)id;
        bool sync;
        if (pos_read(v, buf, &sync) > 0 && sync)
            return (uint32_t)id;
    }
    return count + 1;
}

/* Under g_mp4dir_lock: the finished recording of the segment T.mp4 at
 * path (its name T_S.MP4), or null. */
static const mp4info_t *finished_of_locked(const char *path)
{
    const char *dot = strrchr(path, '.');
    if (dot == NULL || path[0] == '\0')
        return NULL;
    std::string base(path, (size_t)(dot - path));
    base += "_";
    const mp4info_t *item = cdr_mp4dir_after_locked(base.c_str());
    return item != NULL && strncmp(item->path, base.c_str(), base.size()) == 0 ? item : NULL;
}

/* The recording and the frame (0-based) where an anchored window starts:
 * 6 s of frames before the event's frame, in the segment before when the
 * event's own segment began later than that; src holds the event's
 * recording on entry. */
static int64_t anchored_start(const mp4Readinfo_t *req, mp4info_t *src)
{
    const int fps = src->fps > 0 ? src->fps : 30;
    int64_t k = (int64_t)req->frame - (int64_t)CDR_MP4DIR_PRE_SECONDS * fps;
    if (k >= 0)
        return k;
    if (req->follows[0] != '\0') {
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        const mp4info_t *prev = finished_of_locked(req->follows);
        if (prev != NULL && strcmp(prev->path, src->path) < 0 && access(prev->path, F_OK) == 0) {
            *src = *prev;
            k += (int64_t)prev->video_samples;
            return k > 0 ? k : 0;
        }
    }
    /* nothing recorded just before: the clip starts with the recording */
    return 0;
}

void mp4dirstreamcut(mp4Readinfo_t *req)
{
    t_cut_result = CDR_MP4CUT_NOTHING;
    if (req->callback == NULL) {
        printf("%s pStreamcb is null\n", "mp4dirstreamcut");
        return;
    }
    /* A private copy of the recording the request was queued for. When
     * loop deletion took it since, the footage of the window is gone: the
     * next recording holds other minutes, so nothing is cut. */
    mp4info_t src;
    {
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        const mp4info_t *item = cdr_mp4dir_find_locked(req->srcpath);
        if (item == NULL || access(item->path, F_OK) != 0) {
            printf("[%s]-%d: %s: its recording %s is gone, not cut\n", "mp4dirstreamcut", __LINE__,
                   req->outpath, req->srcpath);
            return;
        }
        src = *item;
    }
    const int fps = src.fps > 0 ? src.fps : 30;
    const int64_t nv = (int64_t)req->seconds * fps;
    const int64_t na = (int64_t)req->seconds * 16000 / 1024;

    cdr_mp4_writer_t *config = (cdr_mp4_writer_t *)calloc(1, sizeof(*config));
    uint8_t *buf = (uint8_t *)malloc(CDR_MP4DIR_SAMPLE_BUF);
    cdr_mp4_frame_t *frame = (cdr_mp4_frame_t *)calloc(1, sizeof(*frame));
    int writer = -1;
    if (config && buf && frame) {
        snprintf(config->path, sizeof(config->path), "%s", req->outpath);
        config->audio = 1;
        memcpy(config->sps, src.sps, sizeof(config->sps));
        memcpy(config->pps, src.pps, sizeof(config->pps));
        config->spslen = src.spslen;
        config->ppslen = src.ppslen;
        cdr_mp4_set_audio_params(config);
        writer = cdr_mp4_writer_create_direct(config);
    }
    if (writer < 0) {
        printf("[%s]-%d: %s: no clip writer\n", "mp4dirstreamcut", __LINE__, req->outpath);
        free(config);
        free(buf);
        free(frame);
        return;
    }

    /* where the window starts: by frames from an anchor, else by time */
    int64_t k = (int64_t)(req->start - src.start) * fps;
    if (req->frame >= 0)
        k = anchored_start(req, &src);
    const char *last = req->frame >= 0 && req->last ? req->srcpath : NULL;
    cut_pos_t v = {src, MP4Read(src.path), 1, true, last};
    uint32_t s = src.video_samples + 1;
    if (v.h != MP4_INVALID_FILE_HANDLE)
        s = find_key_frame(&v, k, buf);
    v.id = s;
    int64_t vdone = copy_stream(writer, &v, nv, buf, frame);
    pos_close(&v);

    /* Audio from the same moment: when the video start lies past the
     * source's end, the audio starts with the next recording too. */
    cut_pos_t a = {src, MP4_INVALID_FILE_HANDLE, 1, false, last};
    if (s > src.video_samples) {
        a.id = src.audio_samples + 1;
    } else {
        uint32_t f = (uint32_t)(s / 30.0 * 16000 / 1024);
        a.id = f < 1 ? 1 : f;
    }
    int64_t adone = copy_stream(writer, &a, na, buf, frame);
    pos_close(&a);

    /* A clip the card could not take whole (no movie box) would not play:
     * it is removed like an empty one; its footage stays in the recording. */
    const bool full = cdr_mp4_writer_card_full(writer) == 1;
    const int closed = cdr_mp4_writer_close(writer);
    if (full) {
        printf("[%s]-%d: %s: the card took no whole clip, removed\n", "mp4dirstreamcut", __LINE__, req->outpath);
        cdr_safe_unlink(req->outpath);
        t_cut_result = CDR_MP4CUT_NO_ROOM;
    } else if (vdone == 0) {
        printf("[%s]-%d: %s: nothing to cut, no clip\n", "mp4dirstreamcut", __LINE__, req->outpath);
        cdr_safe_unlink(req->outpath);
    } else if (closed != 0) {
        printf("[%s]-%d: %s: the card took no whole clip, removed\n", "mp4dirstreamcut", __LINE__, req->outpath);
        cdr_safe_unlink(req->outpath);
        t_cut_result = CDR_MP4CUT_NO_ROOM;
    } else {
        t_cut_result = CDR_MP4CUT_MADE;
    }
    printf("[%s]-%d: %s: %lld video and %lld audio frames\n", "mp4dirstreamcut", __LINE__, req->outpath,
           (long long)vdone, (long long)adone);
    free(buf);
    free(frame);
    free(config);
}

void *mp4dircutcb(void *arg)
{
    uintptr_t gen = (uintptr_t)arg;
    /* below the recording: the segments' writes come first */
    setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 10);
    for (;;) {
        mp4Readinfo_t *req = NULL;
        {
            std::unique_lock<std::mutex> lk(g_mp4dir_lock);
            cut_cv().wait(lk, [gen] { return !cdr_mp4dir_alive_locked(gen) || !empty(pMp4dirinfo->cutlist); });
            if (!cdr_mp4dir_alive_locked(gen)) {
                printf("%s thread finish..\n", "mp4dircutcb");
                return NULL;
            }
            req = (mp4Readinfo_t *)front(pMp4dirinfo->cutlist);
            remove_front(pMp4dirinfo->cutlist, NULL);
            g_cut_current = req;
        }
        mp4dirstreamcut(req);
        {
            std::lock_guard<std::mutex> lk(g_mp4dir_lock);
            g_cut_current = NULL;
            g_cut_calling = true;
        }
        if (req->callback)
            req->callback(req->outpath, req->user);
        {
            std::lock_guard<std::mutex> lk(g_mp4dir_lock);
            g_cut_calling = false;
            cut_cv().notify_all();
        }
        free(req);
    }
}
