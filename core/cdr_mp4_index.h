/* The index of recorded files and the clip cutter.
 *
 * The index keeps one item per finished recording of /mnt/mmc/VIDEO,
 * sorted by path (time order, since names begin with the start time): its
 * span of seconds, tracks, sample counts and parameter sets. A one-pass
 * scanner fills it at start-up, every finished segment is added, and items
 * whose files loop deletion removed leave from the front.
 *
 * The clip cutter turns a request for time T and L seconds into a new MP4
 * cut from the recordings that cover [T - 6, T - 6 + L), across file
 * boundaries, on its own thread; the request's done callback then gets the
 * clip's path. Requests come from protected segments, the phone app and
 * the vehicle platform. A protected segment's request is placed by the
 * recording itself: the event's frame in its segment (an anchor), so that
 * the window holds the 6 s of frames before the event however far the
 * frames and the wall clock have drifted apart.
 *
 * g_mp4dir_lock guards pMp4dirinfo, both its lists, every item in them and
 * the playback position g_pRrecStream. Whoever uses an item or the
 * position holds the lock, or works on a copy: items are freed when their
 * files are gone. No file I/O of a cut is done under the lock. */
#ifndef CDR_MP4_INDEX_H
#define CDR_MP4_INDEX_H

#include <pthread.h>
#include <stdint.h>

#include <mutex>

#include "compat/mp4v2/mp4v2.h"
#include "core/llist.h"

#define CDR_MP4DIR_PATH_LEN  256
#define CDR_MP4DIR_PARAM_LEN 64
/* Clips go here unless the request names a folder. */
#define CDR_MP4DIR_CLIP_DIR  "/mnt/mmc/tmp"
/* Longest clip made on request (phone app, vehicle platform): clips are
 * cut onto the card. */
#define CDR_MP4DIR_CLIP_MAX_SECONDS 300
/* A clip starts this many seconds before its requested time. */
#define CDR_MP4DIR_PRE_SECONDS 6
/* Bytes of the cutter's sample buffer: no sample is longer. */
#define CDR_MP4DIR_SAMPLE_BUF 1966080
/* How long the teardown waits for a cut in progress to end (ms). */
#define CDR_MP4DIR_TEARDOWN_WAIT_MS 5000
/* How long the teardown first waits for the running segments to finish and
 * for the clips they queue to be cut (ms): the last minutes before the
 * power goes are the ones a collision clip needs. */
#define CDR_MP4DIR_DRAIN_WAIT_MS 30000
/* Two recordings follow on when the next one starts at most this many
 * seconds after the end of the one before: names and spans are whole
 * seconds (truncated), and the next segment starts at the next IDR. */
#define CDR_MP4DIR_FOLLOW_ON_SECONDS 2

/* One recording of the index; it holds the seconds [start, end), and it
 * covers up to the start of the next recording when that one follows on.
 * Times are 64-bit: a name past 2038 must not overflow them. */
typedef struct {
    char path[CDR_MP4DIR_PATH_LEN];
    int64_t start;          /* cdr_time_str_to_sec of the name's leading digits */
    int64_t end;            /* start + duration / 1000 */
    int32_t duration;       /* of the video track, ms */
    uint8_t pps[CDR_MP4DIR_PARAM_LEN];
    uint8_t sps[CDR_MP4DIR_PARAM_LEN];
    int32_t ppslen;
    int32_t spslen;
    int32_t fps;            /* always 30 */
    uint32_t video_track;
    uint32_t audio_track;
    uint32_t video_samples;
    uint32_t audio_samples;
} mp4info_t;

/* Done callback of a clip request: the clip's path and the request's user
 * value, which becomes the callback's to free. */
typedef int (*cdr_mp4cut_callbak_t)(const char *path, void *user);

/* One clip request; the same record is playback's position. */
typedef struct {
    char outpath[CDR_MP4DIR_PATH_LEN];
    int64_t start;          /* window start, seconds */
    int64_t end;            /* window end */
    int32_t seconds;
    int32_t sample;         /* next video sample id (playback only) */
    cdr_mp4cut_callbak_t callback;
    void *user;
    MP4FileHandle hmp4;     /* the file being read */
    mp4info_t *source;      /* the item covering the window start */
    char srcpath[CDR_MP4DIR_PATH_LEN]; /* its path: the cut is made from that
                                        * file or not at all */
    int32_t frame;          /* -1: the window is found by time; else the
                             * event's video frame (0-based) in srcpath */
    char follows[CDR_MP4DIR_PATH_LEN]; /* with frame: the segment (T.mp4)
                                        * srcpath directly follows, or "" */
    int32_t last;           /* with frame: the clip ends with srcpath */
} mp4Readinfo_t;

/* Where an event came in the recordings: the finished recording, the video
 * frame (0-based) it was recording then, and the segment it directly
 * follows (its T.mp4 path; "" when it began after a gap). */
typedef struct {
    char path[CDR_MP4DIR_PATH_LEN];
    int32_t frame;
    char follows[CDR_MP4DIR_PATH_LEN];
    /* 1: the clip ends where this recording ends (a recording a crash cut
     * short: what follows it on the card came after the restart) */
    int32_t last;
} cdr_mp4cut_anchor_t;

typedef struct {
    llist *mp4list;         /* mp4info_t, sorted by path */
    llist *cutlist;         /* mp4Readinfo_t, newest first */
    int32_t run;
    char dir[CDR_MP4DIR_PATH_LEN];
    pthread_t cut_tid;
    pthread_t scan_tid;
} mp4dirinfo_t;

extern std::mutex g_mp4dir_lock;
extern mp4dirinfo_t *pMp4dirinfo;
/* Playback's position (null until playback makes one); freed by the
 * teardown, and released when loop deletion drops the item it plays, so
 * that playback starts again at the oldest recording. */
extern mp4Readinfo_t *g_pRrecStream;

/* Starts the index of dir with its scanner and the clip cutter; 0, or -1
 * for a null directory or when a thread can't be started. */
int cdr_init_mp4dir(const char *dir);
/* Waits (at most CDR_MP4DIR_DRAIN_WAIT_MS) for the segments still being
 * written to finish and for the queued clips to be cut, stops both threads
 * (a cut in progress is waited for, at most CDR_MP4DIR_TEARDOWN_WAIT_MS)
 * and frees the index, the cut list and the playback position. */
void cdr_deinit_mp4dir(void);
/* 1 while the index exists and runs. */
int cdr_mp4dir_ready(void);
/* 0, or -1 when the file does not exist, is already in the index, or the
 * index is gone. */
int cdr_mp4dir_add_file(const char *path);
/* time: 14 digits; seconds > 0; folder null for /mnt/mmc/tmp. 0 when the
 * clip is queued, already queued or already there (its callback then ran
 * at once); -1 for a bad argument, a window start no recording covers, or
 * a gone index. */
int cdr_mp4dir_add_cut(const char *time, int seconds, const char *folder, cdr_mp4cut_callbak_t callback,
                       void *user);
/* As cdr_mp4dir_add_cut, but CDR_MP4DIR_CUT_QUEUED when the same clip is
 * already queued or being cut: this request's callback is then never
 * called, and its user value stays the caller's. */
#define CDR_MP4DIR_CUT_QUEUED 1
int cdr_mp4dir_add_cut_unique(const char *time, int seconds, const char *folder, cdr_mp4cut_callbak_t callback,
                              void *user);
/* As cdr_mp4dir_add_cut_unique, with the window placed by an anchor: it
 * starts 6 s of frames (at 30 a second) before the anchor's frame, in the
 * recording it follows when that is earlier than its first frame (from its
 * first frame when there is none), at the first IDR from there on. -1
 * also when the anchor's recording is not in the index. */
int cdr_mp4dir_add_cut_at(const char *time, int seconds, const char *folder, const cdr_mp4cut_anchor_t *anchor,
                          cdr_mp4cut_callbak_t callback, void *user);
/* What became of the clip whose done callback runs on the calling thread
 * (read inside the callback): made (on the card under its path), not made
 * because the card took no whole clip (it can be cut again once room is
 * made), or not made because nothing could be cut (no frame, its
 * recording gone or unreadable, no writer). */
#define CDR_MP4CUT_MADE 0
#define CDR_MP4CUT_NO_ROOM 1
#define CDR_MP4CUT_NOTHING 2
int cdr_mp4cut_result(void);
/* Reads one recording's tracks into item; 0, or -1 (unreadable, or a
 * video time scale below 1000). */
int demuxer_mp4_info(const char *path, mp4info_t *item);

void *mp4dirdemuxercb(void *arg);
void *mp4dircutcb(void *arg);
/* Cuts one request's clip (on the cutter thread). */
void mp4dirstreamcut(mp4Readinfo_t *req);

/* List predicates and the item release. */
int mp4info_nameless(const void *new_data, const void *node_data);
int mp4info_nameeq(const void *key, const void *node_data);
int mp4info_timeeq(const void *key, const void *node_data);
int mp4Readinfo_nameeq(const void *key, const void *node_data);
void mp4Item_free(void *data);

/* Two values handed back as they came; nothing in the system calls it. */
typedef struct {
    int32_t first;
    int32_t second;
} mp4dir_pair_t;
mp4dir_pair_t mp4dir_pair(int32_t first, int32_t second);

/* The item of a sorted index that a window [start, end) is cut from: the
 * one whose span (up to the next recording when that follows on) holds
 * the window start, or, when the start lies in a real gap (before the
 * first recording, or between two that do not follow on), the next
 * recording when it starts inside the window. Null when none. */
mp4info_t *cdr_mp4dir_cover(llist *index, int64_t start, int64_t end);

/* Deletes a file for loop deletion (without following a link). Under
 * g_mp4dir_lock, so that playback cannot open it again meanwhile: playback
 * first lets go of a recording it holds open (an unlinked file keeps its
 * space on the card while anything holds it) and starts again at the
 * oldest one left, and the index forgets the recording once it is gone.
 * Any other file is only unlinked. 0, or -1 with errno. */
int cdr_mp4dir_unlink(const char *path);

/* Under g_mp4dir_lock, in O(log n): the item of that path, or null; the
 * first item after path in path order (whether or not path itself is still
 * indexed), or null after the newest; and a copy of the latter (false
 * after the newest). */
mp4info_t *cdr_mp4dir_find_locked(const char *path);
mp4info_t *cdr_mp4dir_after_locked(const char *path);
bool cdr_mp4dir_next_locked(const char *path, mp4info_t *out);

/* Between the index and its cutter, all under g_mp4dir_lock (lk holds it):
 * whether the index of generation gen still runs, and the teardown's wait,
 * at most ms, for the cutter to be idle (true when it is). */
bool cdr_mp4dir_alive_locked(uintptr_t gen);
bool cdr_mp4cut_wait_idle_locked(std::unique_lock<std::mutex> &lk, int ms);
/* Wakes the cutter (a request was queued, or the index stops). */
void cdr_mp4cut_wake(void);
/* The teardown's wait, at most ms, until no clip is queued or being cut. */
bool cdr_mp4cut_wait_drained_locked(std::unique_lock<std::mutex> &lk, int ms);

#endif
