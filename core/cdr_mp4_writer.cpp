/* The MP4 writers of the recorder: the list of writer contexts, the
 * threaded writer (64-slot ring filled by the record thread, drained by the
 * writer's own thread), the thread-less writer of the clip cutter, and the
 * index operations the event threads use on the running segment.
 *
 * g_mp4_list is changed by the record thread and the clip cutter (new
 * writers) and by finishing writer threads, and searched by every index
 * operation; g_mp4_lock serialises all of that, and also guards the
 * context words that several threads change (stop, frames to go, counting,
 * post-event frames, photo and protect). The ring itself needs no lock:
 * one producer (the owner), one consumer (the writer thread); the producer
 * pushes under g_mp4_lock and signals the writers, which sleep on their
 * rings when they are empty and write whatever is queued when woken. A
 * writer asked to stop finishes once its ring is drained and no hold on
 * it is left (the segment's preview, taken on another thread). File
 * I/O is never done under the lock, so a slow card does not stall the
 * record thread's frame copies. While the card is slower than the frames
 * come (a busy machine, an event's photos and files taking the card), the
 * frames that find the ring full wait behind it in memory, up to
 * CDR_MP4_SPILL_BYTES for all writers, and the writer takes them in the
 * order they came; only past that is a frame dropped. Each threaded
 * writer keeps the side index of its segment (cdr_mp4_recover.h) on its
 * own thread, and after an event writes out what it has each time it has
 * caught up with its frames.
 *
 * A card that takes no more of a file (full) stops its writer taking
 * frames: it says so once, sets card_full for the owner, which ends the
 * segment, and once its ring is drained waits, looking once a second,
 * for the room to write what waits and the movie box. g_mp4_stop_waiting
 * (under g_mp4_lock) ends that wait when the recorder stops, and the
 * owner's card check (cdr_mp4_writer_set_card_gone) when the file's card
 * went away: the file is then left with its side index for the recovery
 * at the next start or mount. */
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

#include "core/cdr_mp4_recover.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_mp4_writer.h"

llist *g_mp4_list = NULL;

static std::mutex g_mp4_lock;
/* Frames every threaded writer dropped (ring and spill full), since the start. */
static std::atomic<uint64_t> g_mp4_ring_drops{0};

/* The frames behind a full ring, oldest first, and the bytes all writers
 * hold there (under g_mp4_lock). */
struct cdr_mp4_spill {
    std::deque<cdr_mp4_frame_t *> frames;
};
static size_t g_mp4_spill_bytes = 0;
/* Counts every writer ever created, of either kind; never reused. */
static int32_t g_mp4_index_counter = 0;
/* Writers waiting for room on a full card give up (the recorder stops). */
static bool g_mp4_stop_waiting = false;
/* The owner's check whether a writer's card went away (null: never). */
static std::atomic<int (*)(int)> g_mp4_card_gone{nullptr};
/* How often a writer on a full card looks for room (ms). */
#define CDR_MP4_ROOM_LOOK_MS 1000

/* Signalled with g_mp4_lock when a frame is queued or a writer is asked to
 * stop. Never destroyed: detached writer threads may wait on it while the
 * process exits. */
static std::condition_variable &ring_cv(void)
{
    static std::condition_variable *cv = new std::condition_variable;
    return *cv;
}

/* Frames are waiting in the ring or behind it (read under g_mp4_lock,
 * which every push holds, so a wait never misses one). */
static bool ring_has_frames(cdr_mp4_writer_t *ctx)
{
    return __atomic_load_n(&ctx->ring.write_count, __ATOMIC_ACQUIRE) !=
               __atomic_load_n(&ctx->ring.read_count, __ATOMIC_ACQUIRE) ||
           __atomic_load_n(&ctx->spill_frames, __ATOMIC_ACQUIRE) > 0;
}

/* The writer thread's next frame: the ring's, then (the ring empty) the
 * oldest that waits behind it. Frames go behind the ring only while it is
 * full or others wait there, so this is the order they came in. */
static int next_frame(cdr_mp4_writer_t *ctx, void **p)
{
    if (cdr_ring_pop(&ctx->ring, p))
        return 1;
    if (__atomic_load_n(&ctx->spill_frames, __ATOMIC_ACQUIRE) == 0)
        return 0;
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    /* a frame pushed into the ring between the two looks is older than
     * everything behind it */
    if (cdr_ring_pop(&ctx->ring, p))
        return 1;
    if (ctx->spill == NULL || ctx->spill->frames.empty())
        return 0;
    cdr_mp4_frame_t *f = ctx->spill->frames.front();
    ctx->spill->frames.pop_front();
    g_mp4_spill_bytes -= sizeof(*f) + (size_t)f->len;
    __atomic_store_n(&ctx->spill_frames, (int32_t)ctx->spill->frames.size(), __ATOMIC_RELEASE);
    *p = f;
    return 1;
}

/* Under g_mp4_lock: queues a frame copy of the writer's in its ring or,
 * while the ring is full, behind it; 0 when there is no room for it. */
static int queue_frame_locked(cdr_mp4_writer_t *ctx, cdr_mp4_frame_t *copy)
{
    const bool behind = ctx->spill != NULL && !ctx->spill->frames.empty();
    if (!behind && cdr_ring_push(&ctx->ring, copy))
        return 1;
    const size_t bytes = sizeof(*copy) + (size_t)copy->len;
    if (g_mp4_spill_bytes + bytes > CDR_MP4_SPILL_BYTES)
        return 0;
    if (ctx->spill == NULL)
        ctx->spill = new (std::nothrow) cdr_mp4_spill;
    if (ctx->spill == NULL)
        return 0;
    try {
        ctx->spill->frames.push_back(copy);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    g_mp4_spill_bytes += bytes;
    __atomic_store_n(&ctx->spill_frames, (int32_t)ctx->spill->frames.size(), __ATOMIC_RELEASE);
    if (!ctx->spill_said) {
        ctx->spill_said = 1;
        printf("[%s]-%d: writer %d: the card is slow, frames wait in memory behind the full ring\n",
               "cdr_mp4_writer_put_frame", __LINE__, ctx->index);
    }
    return 1;
}

int mp4list_index_eq(const void *key, const void *node_data)
{
    return ((const cdr_mp4_writer_t *)node_data)->index == *(const int *)key;
}

int mp4list_int_eq(const void *key, const void *node_data)
{
    return *(const int *)key == *(const int *)node_data;
}

void mp4list_int_print(void *data)
{
    printf("%d\n", *(int *)data);
}

void mp4_frame_free(void *frame)
{
    cdr_mp4_frame_t *f = (cdr_mp4_frame_t *)frame;
    if (!f)
        return;
    /* the writer's own copies carry their data in the same allocation */
    if (f->data && f->data != (uint8_t *)(f + 1))
        free(f->data);
    free(f);
}

void Mp4ItemFree(void *data)
{
    cdr_mp4_writer_t *ctx = (cdr_mp4_writer_t *)data;
    if (!ctx)
        return;
    void *p;
    while (cdr_ring_pop(&ctx->ring, &p))
        mp4_frame_free(p);
    if (ctx->spill != NULL) {
        std::lock_guard<std::mutex> lk(g_mp4_lock);
        for (cdr_mp4_frame_t *f : ctx->spill->frames) {
            g_mp4_spill_bytes -= sizeof(*f) + (size_t)f->len;
            mp4_frame_free(f);
        }
        delete ctx->spill;
        ctx->spill = NULL;
    }
    if (ctx->hmp4 != MP4_INVALID_FILE_HANDLE)
        MP4Close(ctx->hmp4, 0);
    if (ctx->side_fd >= 0)
        close(ctx->side_fd);
    free(ctx->side_buf);
    free(ctx);
}

static void no_free(void *data)
{
    (void)data;
}

/* Under g_mp4_lock. */
static cdr_mp4_writer_t *find_locked(int index)
{
    if (!g_mp4_list)
        return NULL;
    return (cdr_mp4_writer_t *)find_if(g_mp4_list, &index, mp4list_index_eq);
}

/* Under g_mp4_lock: takes the context out of the list without freeing it. */
static void unlink_locked(cdr_mp4_writer_t *ctx)
{
    remove_if(g_mp4_list, &ctx->index, mp4list_index_eq, no_free);
}

static int ensure_list(void)
{
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    if (!g_mp4_list)
        g_mp4_list = create_llist();
    return g_mp4_list ? 0 : -1;
}

/* Context state that the owner does not configure. */
static void reset_state(cdr_mp4_writer_t *ctx)
{
    ctx->stop = 0;
    memset(&ctx->ring, 0, sizeof(ctx->ring));
    ctx->spill = NULL;
    ctx->spill_frames = 0;
    ctx->spill_said = 0;
    ctx->hmp4 = MP4_INVALID_FILE_HANDLE;
    ctx->audio_reserved = 0;
    ctx->photo_path[0] = 0;
    ctx->photo_set = 0;
    ctx->counting = 0;
    ctx->post_event_frames = 0;
    ctx->post_event_seconds = 0;
    ctx->protect = 0;
    ctx->tid = 0;
    ctx->side_fd = -1;
    ctx->side_buf = NULL;
    ctx->side_len = 0;
    ctx->side_cap = 0;
    ctx->side_flushed_ms = 0;
    ctx->video_put = 0;
    ctx->event_frame = -1;
    ctx->last_event_frame = -1;
    ctx->frames_taken = 0;
    ctx->frames_max = 0;
    ctx->card_full = 0;
    ctx->side_failed = 0;
    ctx->unfinished = 0;
    ctx->holds = 0;
}

int cdr_mp4_post_event_seconds(int post_frames, int fps)
{
    const int seconds = post_frames > 0 && fps > 0 ? post_frames / fps : 0;
    return seconds > CDR_MP4_POST_EVENT_MIN_SECONDS ? seconds : CDR_MP4_POST_EVENT_MIN_SECONDS;
}

/* The card took no more of the file (errno says why): the writer drops
 * the frames that follow and the owner ends the segment. Said once. */
static void card_full(cdr_mp4_writer_t *ctx)
{
    int err = errno;
    {
        std::lock_guard<std::mutex> lk(g_mp4_lock);
        ctx->card_full = 1;
    }
    printf("[%s]-%d: %s: the card takes no more (%s): the segment ends with the %u video frames it has; they are "
           "kept, and the file is finished when room is made\n",
           "write_frame_to_mp4_pro", __LINE__, ctx->path, strerror(err),
           MP4GetTrackNumberOfSamples(ctx->hmp4, ctx->video_track));
}

/* Waits until what waits for room reaches the card, or the recorder stops
 * (the file is then left to the recovery at the next start). */
static void wait_for_room(cdr_mp4_writer_t *ctx)
{
    for (;;) {
        if (MP4FlushSamples(ctx->hmp4)) {
            cdr_mp4_side_flush(ctx, 1);
            printf("[%s]-%d: %s: room again, the segment is finished\n", "write_frame_to_mp4_pro", __LINE__,
                   ctx->path);
            return;
        }
        /* the side index as far as the card takes it */
        cdr_mp4_side_flush(ctx, 1);
        int (*gone)(int) = g_mp4_card_gone.load();
        if (gone != nullptr && gone(ctx->index)) {
            printf("[%s]-%d: %s: its card went away, left for the recovery\n", "write_frame_to_mp4_pro", __LINE__,
                   ctx->path);
            return;
        }
        std::unique_lock<std::mutex> lk(g_mp4_lock);
        if (ring_cv().wait_for(lk, std::chrono::milliseconds(CDR_MP4_ROOM_LOOK_MS),
                               [] { return g_mp4_stop_waiting; }))
            return;
    }
}

void *write_frame_to_mp4_pro(void *arg)
{
    cdr_mp4_writer_t *ctx = (cdr_mp4_writer_t *)arg;
    cdr_mp4_side_open(ctx);
    for (;;) {
        void *p;
        if (next_frame(ctx, &p)) {
            /* a frame refused because the card takes no more ends the
             * segment there; the frames after it are dropped */
            if (!ctx->card_full && sync_frame_to_mp4(ctx, (cdr_mp4_frame_t *)p) != 0 &&
                !MP4FlushSamples(ctx->hmp4))
                card_full(ctx);
            free(p);
            /* after an event the frames reach the card and the side index
             * as soon as the writer has caught up with the ring, so that a
             * crash right after a collision keeps the frames up to it; the
             * frames that queued while it wrote go in one write (a write
             * per frame costs the card a round trip per frame, which a
             * busy machine cannot keep up with) */
            const int force = __atomic_load_n(&ctx->counting, __ATOMIC_RELAXED) && !ring_has_frames(ctx);
            if (!ctx->card_full && cdr_mp4_side_flush(ctx, force) != 0)
                card_full(ctx);
            continue;
        }
        {
            /* every frame put before the stop is in the ring by now: the
             * put and the stop both hold the lock */
            std::unique_lock<std::mutex> lk(g_mp4_lock);
            if (ctx->stop && !ring_has_frames(ctx) && ctx->holds == 0)
                break;
            ring_cv().wait_for(lk, std::chrono::milliseconds(CDR_MP4_SIDE_FLUSH_MS),
                               [ctx] { return (ctx->stop && ctx->holds == 0) || ring_has_frames(ctx); });
        }
        if (!ctx->card_full && cdr_mp4_side_flush(ctx, 0) != 0)
            card_full(ctx);
    }

    if (ctx->card_full)
        wait_for_room(ctx);
    cdr_mp4_writer_finalize(ctx);
    {
        /* out of the list before the owner's callback: no event thread can
         * change the context while the owner reads it */
        std::lock_guard<std::mutex> lk(g_mp4_lock);
        ctx->post_event_seconds = ctx->counting ? cdr_mp4_post_event_seconds(ctx->post_event_frames, ctx->fps) : 0;
        unlink_locked(ctx);
    }
    if (ctx->finish_callbak)
        ctx->finish_callbak(ctx);
    Mp4ItemFree(ctx);
    return NULL;
}

int cdr_mp4_writer_create(cdr_mp4_writer_t *config)
{
    if (ensure_list() != 0 || !config) {
        free(config);
        return -1;
    }
    reset_state(config);
    /* 5399 for 180 s at 30 frames/s */
    config->frames_to_go = config->fps * config->seconds - 1;
    const int64_t longest = (int64_t)CDR_MP4_LONGEST_TIMES * config->fps * config->seconds - 1;
    config->frames_max = longest > INT32_MAX ? INT32_MAX : longest < config->frames_to_go ? config->frames_to_go
                                                                                          : (int32_t)longest;
    if (cdr_mp4_writer_open(config) != 0) {
        free(config);
        return -1;
    }

    std::lock_guard<std::mutex> lk(g_mp4_lock);
    config->index = g_mp4_index_counter++;
    /* in the list before its thread runs, so the thread always finds and
     * removes itself */
    push_front(g_mp4_list, config);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int r = pthread_create(&tid, &attr, write_frame_to_mp4_pro, config);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        printf("[%s]-%d: pthread_create failed with %d\n", "cdr_mp4_writer_create", __LINE__, r);
        unlink_locked(config);
        MP4Close(config->hmp4, 0);
        config->hmp4 = MP4_INVALID_FILE_HANDLE;
        cdr_safe_unlink(config->path);
        free(config);
        return -1;
    }
    config->tid = tid;
    return config->index;
}

int cdr_mp4_writer_put_frame(int index, const cdr_mp4_frame_t *frame)
{
    if (!frame || frame->len < 0 || (frame->len > 0 && !frame->data))
        return -1;
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    cdr_mp4_writer_t *ctx = find_locked(index);
    if (!ctx || ctx->stop)
        return -1;
    /* record and data in one block; the writer thread frees it */
    cdr_mp4_frame_t *copy = (cdr_mp4_frame_t *)malloc(sizeof(*copy) + (size_t)frame->len);
    if (copy) {
        *copy = *frame;
        copy->data = (uint8_t *)(copy + 1);
        if (frame->len > 0)
            memcpy(copy->data, frame->data, (size_t)frame->len);
        if (!queue_frame_locked(ctx, copy)) {
            printf("[%s]-%d: writer %d ring full, frame dropped\n", "cdr_mp4_writer_put_frame", __LINE__, index);
            g_mp4_ring_drops++;
            free(copy);
        } else {
            if (frame->kind == CDR_MP4_FRAME_VIDEO &&
                (frame->nal_type == CDR_H264_NALU_PSLICE || frame->nal_type == CDR_H264_NALU_ISLICE))
                ctx->video_put++;
            ring_cv().notify_all();
        }
    }
    /* a dropped frame still counts against the segment's length; a
     * parameter set handed in with the stream is not a frame */
    if (frame->kind == CDR_MP4_FRAME_VIDEO && frame->nal_type != CDR_H264_NALU_SPS &&
        frame->nal_type != CDR_H264_NALU_PPS) {
        ctx->frames_to_go--;
        ctx->frames_taken++;
        if (ctx->counting == 1)
            ctx->post_event_frames++;
    }
    return 0;
}

int cdr_mp4_writer_stop(int index)
{
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    cdr_mp4_writer_t *ctx = find_locked(index);
    if (!ctx)
        return -1;
    ctx->stop = 1;
    ring_cv().notify_all();
    return 0;
}

int cdr_mp4_writer_remaining(int index)
{
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    cdr_mp4_writer_t *ctx = find_locked(index);
    return ctx ? ctx->frames_to_go : -1;
}

int cdr_mp4_writer_card_full(int index)
{
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    cdr_mp4_writer_t *ctx = find_locked(index);
    return ctx ? ctx->card_full : -1;
}

void cdr_mp4_writer_set_card_gone(int (*gone)(int index))
{
    g_mp4_card_gone = gone;
}

int cdr_mp4_writer_hold(int index)
{
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    cdr_mp4_writer_t *ctx = find_locked(index);
    if (!ctx || ctx->tid == 0 || ctx->stop)
        return -1;
    ctx->holds++;
    return 0;
}

void cdr_mp4_writer_release(int index)
{
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    cdr_mp4_writer_t *ctx = find_locked(index);
    if (ctx && ctx->holds > 0) {
        ctx->holds--;
        ring_cv().notify_all();
    }
}

uint64_t cdr_mp4_writer_ring_drops(void)
{
    return g_mp4_ring_drops.load();
}

void cdr_mp4_writer_stop_waiting(void)
{
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    g_mp4_stop_waiting = true;
    ring_cv().notify_all();
}

int cdr_mp4_writer_extend(int index, int seconds)
{
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    cdr_mp4_writer_t *ctx = find_locked(index);
    if (!ctx)
        return -1;
    /* in 64 bits: an absurd number of seconds is refused, not wrapped */
    int64_t frames = (int64_t)seconds * ctx->fps + ctx->frames_to_go % ctx->fps;
    if (seconds < 0 || frames > CDR_MP4_EXTEND_MAX_SECONDS * (int64_t)ctx->fps) {
        printf("[%s]-%d: writer %d: extension by %d s refused\n", "cdr_mp4_writer_extend", __LINE__, index, seconds);
        return -1;
    }
    /* a segment that events keep open ends at its longest length: a later
     * event is the next segment's, which then gets its own clip */
    if (ctx->frames_max > 0 && (int64_t)ctx->frames_taken + frames > ctx->frames_max) {
        printf("[%s]-%d: writer %d: %d frames taken, %lld more would pass the longest segment (%d)\n",
               "cdr_mp4_writer_extend", __LINE__, index, ctx->frames_taken, (long long)frames, ctx->frames_max);
        return CDR_MP4_WRITER_FULL;
    }
    ctx->frames_to_go = (int32_t)frames;
    if (ctx->event_frame < 0)
        ctx->event_frame = ctx->video_put;
    ctx->last_event_frame = ctx->video_put;
    __atomic_store_n(&ctx->counting, 1, __ATOMIC_RELAXED);   /* the writer thread reads it */
    return 0;
}

int cdr_mp4_writer_set_photo(int index, const char *photo_path)
{
    if (!photo_path)
        return -1;
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    cdr_mp4_writer_t *ctx = find_locked(index);
    if (!ctx || ctx->photo_set)
        return -1;
    snprintf(ctx->photo_path, sizeof(ctx->photo_path), "%s", photo_path);
    if (ctx->event_frame < 0)
        ctx->event_frame = ctx->last_event_frame = ctx->video_put;
    __atomic_store_n(&ctx->counting, 1, __ATOMIC_RELAXED);   /* the writer thread reads it */
    ctx->photo_set = 1;
    return 0;
}

int cdr_mp4_writer_set_protect(int index, int value)
{
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    cdr_mp4_writer_t *ctx = find_locked(index);
    if (!ctx)
        return -1;
    ctx->protect = value;
    return 0;
}

int cdr_mp4_writer_photo_set(int index)
{
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    cdr_mp4_writer_t *ctx = find_locked(index);
    return ctx ? ctx->photo_set : -1;
}

int cdr_mp4_writer_snapshot(int index, cdr_mp4_writer_t *out)
{
    if (!out)
        return -1;
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    cdr_mp4_writer_t *ctx = find_locked(index);
    if (!ctx)
        return -1;
    *out = *ctx;
    return 0;
}

int cdr_mp4_writer_create_direct(const cdr_mp4_writer_t *config)
{
    if (!config || ensure_list() != 0)
        return -1;
    cdr_mp4_writer_t *ctx = (cdr_mp4_writer_t *)malloc(sizeof(*ctx));
    if (!ctx)
        return -1;
    *ctx = *config;
    reset_state(ctx);
    /* clips always have the recording's layout */
    ctx->fps = 30;
    ctx->timescale = 90000;
    ctx->width = 1920;
    ctx->height = 1080;
    if (cdr_mp4_writer_open(ctx) != 0) {
        free(ctx);
        return -1;
    }
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    ctx->index = g_mp4_index_counter++;
    push_front(g_mp4_list, ctx);
    return ctx->index;
}

/* A thread-less writer's context; a threaded writer's file belongs to its
 * thread and is refused. */
static cdr_mp4_writer_t *find_direct(int index, const char *call)
{
    std::lock_guard<std::mutex> lk(g_mp4_lock);
    if (!g_mp4_list || size(g_mp4_list) == 0)
        return NULL;
    cdr_mp4_writer_t *ctx = find_locked(index);
    if (ctx && ctx->tid != 0) {
        printf("[%s]-%d: writer %d has its own thread\n", call, __LINE__, index);
        return NULL;
    }
    return ctx;
}

int cdr_mp4_writer_write_frame(int index, cdr_mp4_frame_t *frame)
{
    cdr_mp4_writer_t *ctx = find_direct(index, "cdr_mp4_writer_write_frame");
    if (!ctx)
        return -1;
    /* a card that takes no more of the file takes no later frame either:
     * said once, as the threaded writer does, not once per frame */
    if (ctx->card_full)
        return -1;
    int rc = sync_frame_to_mp4(ctx, frame);
    if (rc != 0 && ctx->hmp4 != MP4_INVALID_FILE_HANDLE && !MP4FlushSamples(ctx->hmp4)) {
        int err = errno;
        {
            std::lock_guard<std::mutex> lk(g_mp4_lock);
            ctx->card_full = 1;
        }
        printf("[%s]-%d: %s: the card takes no more (%s): no further frame is written\n",
               "cdr_mp4_writer_write_frame", __LINE__, ctx->path, strerror(err));
    }
    return rc;
}

int cdr_mp4_writer_close(int index)
{
    cdr_mp4_writer_t *ctx;
    {
        std::lock_guard<std::mutex> lk(g_mp4_lock);
        ctx = find_locked(index);
        if (!ctx || ctx->tid != 0)
            return -1;
        unlink_locked(ctx);
    }
    /* the clip is closed under the name it was asked for; -1 when it got
     * no movie box (the card full) */
    int rc = 0;
    if (ctx->hmp4 != MP4_INVALID_FILE_HANDLE && !MP4CloseChecked(ctx->hmp4, 0))
        rc = -1;
    ctx->hmp4 = MP4_INVALID_FILE_HANDLE;
    Mp4ItemFree(ctx);
    return rc;
}
