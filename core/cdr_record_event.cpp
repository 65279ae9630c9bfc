/* The pending photo-with-video event of a running segment, kept on the card
 * so that a crash or a power loss does not lose the protected clip.
 *
 * When the first event of a segment T.mp4 comes, T.mp4_evt is written next
 * to it and synced: the event's time (the photo's name), mode, seconds, the
 * video frame of the segment it came at, and the segment T.mp4 directly
 * follows. Every later event that extends the segment replaces the file
 * the same way, before it is acted on, adding the frame of the latest
 * event and the frames the segment then plans after its first event (its
 * post-event frames once it ends 5 s after that latest event). The file
 * is replaced whole (written aside, synced, renamed over), so a crash
 * leaves the previous event or the new one, never neither. It is removed
 * when the segment's photo has its final name and, for a protected
 * segment, when the clip is done. At the next mount, after the segments
 * are recovered, every T.mp4_evt left is finished from T's finished
 * recording: the photo gets its final name and the protected clip is cut,
 * by a thread that waits for the index of recorded files. That clip has a
 * live clip's window and number, from 6 s before the first event to 5 s
 * after the last, ended where T's recording ends; an event file whose
 * event lies outside T's recording (its frame past it, its time before T
 * or after the longest a segment lasts) is removed. */
#include "core/cdr_record.h"
#include "core/cdr_safe_file.h"

#include "core/cdr_mp4_index.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"
#include "net/cdr_app_server.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#define EVENT_MAGIC "CDREVT1"
/* The text of an event file is far below this. */
#define EVENT_FILE_MAX 512
/* How far an event's time may lie before its segment's name or after the
 * longest a segment lasts (s). */
#define EVENT_TIME_SLACK_S 5
/* How long the clips of recovered events wait for the index (s). */
#define EVENT_INDEX_WAIT_S 120

static bool digits14(const std::string &s)
{
    if (s.size() != 14)
        return false;
    for (char c : s)
        if (!isdigit((unsigned char)c))
            return false;
    return true;
}

/* The 14-digit name of a path's file, up to its first dot or underscore;
 * "" when it is not one. */
static std::string time_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    std::string name = slash ? slash + 1 : path;
    std::string t = name.substr(0, name.find_first_of("._"));
    return digits14(t) ? t : "";
}

std::string cdr_record_event_path(const char *segment)
{
    return std::string(segment) + CDR_RECORD_EVENT_SUFFIX;
}

/* One save at a time: an event thread and the record thread (a held event
 * given to a new writer) may save the same segment's event; each save
 * writes the writer's state as it is then, so the last one is the newest. */
static std::mutex g_event_save_lock;

int cdr_record_event_save(int handle)
{
    std::lock_guard<std::mutex> lk(g_event_save_lock);
    cdr_mp4_writer_t *w = (cdr_mp4_writer_t *)malloc(sizeof(*w));
    if (w == NULL)
        return -1;
    if (cdr_mp4_writer_snapshot(handle, w) != 0 || !w->photo_set || w->event_frame < 0) {
        free(w);
        return -1;
    }
    const std::string photo = time_of(w->photo_path);
    const std::string follows = w->follows[0] ? time_of(w->follows) : "";
    const int last = std::max(w->last_event_frame, w->event_frame);
    /* the frames from the first event to the planned end */
    const int post = w->post_event_frames + std::max(w->frames_to_go, 0);
    char text[EVENT_FILE_MAX];
    int n = snprintf(text, sizeof(text), "%s\ntime %s\nmode %d\nseconds %d\nframe %d\nfollows %s\nlast %d\npost %d\n",
                     EVENT_MAGIC, photo.c_str(), w->protect ? 2 : 1, 5, w->event_frame,
                     follows.empty() ? "-" : follows.c_str(), last, post);
    const std::string path = cdr_record_event_path(w->path);
    free(w);
    if (photo.empty() || n <= 0 || (size_t)n >= sizeof(text))
        return -1;
    if (cdr_safe_write_file(path.c_str(), text, (size_t)n, 0644) != 0) {
        printf("[%s]-%d: %s not written: %s\n", "cdr_record_event_save", __LINE__, path.c_str(), strerror(errno));
        return -1;
    }
    return 0;
}

int record_clip_done(const char *path, void *user)
{
    /* the clip is whole: its event is done */
    if (user != NULL) {
        cdr_safe_unlink((const char *)user);
        free(user);
    }
    return cdr_mp4cut_finish(path, NULL);
}

int cdr_record_request_clip(const char *time, int seconds, const cdr_mp4cut_anchor_t *anchor, const char *event_file,
                            int tries)
{
    for (int attempt = 0; attempt < tries; attempt++) {
        if (attempt > 0)
            sleep(1);
        if (!cdr_mp4dir_ready())
            return -1;
        char *user = event_file ? strdup(event_file) : NULL;
        int rc = anchor ? cdr_mp4dir_add_cut_at(time, seconds, CDR_SD_GVIDEO_DIR, anchor, record_clip_done, user) : -1;
        if (rc == -1)
            rc = cdr_mp4dir_add_cut_unique(time, seconds, CDR_SD_GVIDEO_DIR, record_clip_done, user);
        if (rc == 0)
            return 0;
        free(user);
        /* the same clip is being made: that request finishes the event */
        if (rc == CDR_MP4DIR_CUT_QUEUED)
            return 0;
    }
    return -1;
}

/* ---- at mount ---- */

typedef struct {
    std::string time;     /* 14 digits: the photo's and the clip's name */
    int mode = 0;         /* 1 or 2 */
    int seconds = 0;
    int frame = -1;       /* the first event's */
    std::string follows;  /* 14 digits or "" */
    int last = -1;        /* the latest event's frame */
    int post = -1;        /* planned frames from the first event on; -1: the
                           * file of a single event, which plans its seconds */
} event_t;

/* The largest frame number an event file may name. */
#define EVENT_FRAME_MAX 10000000

/* Parses an event file's text (n bytes, NUL-terminated) strictly: it comes
 * from the card. The lines of the latest event ("last", "post") follow
 * the first event's; a file without them holds a single event. */
static bool event_parse(const char *buf, size_t n, event_t *e)
{
    char t[32] = "", fol[32] = "";
    int mode = 0, seconds = 0, frame = -1, used = 0;
    int got = sscanf(buf, EVENT_MAGIC "\ntime %14s\nmode %d\nseconds %d\nframe %d\nfollows %14s\n%n", t, &mode,
                     &seconds, &frame, fol, &used);
    if (got != 5 || used <= 0 || (size_t)used > n || !digits14(t) || (mode != 1 && mode != 2) || seconds != 5 ||
        frame < 0 || frame > EVENT_FRAME_MAX || (strcmp(fol, "-") != 0 && !digits14(fol)))
        return false;
    int last = frame, post = -1;
    if ((size_t)used < n) {
        int more = 0;
        if (sscanf(buf + used, "last %d\npost %d\n%n", &last, &post, &more) != 2 || (size_t)(used + more) != n ||
            last < frame || last > EVENT_FRAME_MAX || post < last - frame || post > EVENT_FRAME_MAX)
            return false;
    }
    e->time = t;
    e->mode = mode;
    e->seconds = seconds;
    e->frame = frame;
    e->follows = strcmp(fol, "-") == 0 ? "" : fol;
    e->last = last;
    e->post = post;
    return true;
}

/* The frames a segment planned from its first event on. */
static int event_post_frames(const event_t &e, uint32_t fps)
{
    return e.post >= 0 ? e.post : e.seconds * (int)fps;
}

/* Whether the event lies in the recording of the segment named by
 * segment_time that holds frames video frames (fps a second): it is judged
 * by its frame, which may lie at most a second past what the recording
 * holds (the crash came with it). Its time only refuses what no recording
 * of that segment can have: before the segment began, or after the longest
 * a segment lasts (twice its set length, cdr_record_segment_max_seconds),
 * with slack for names of whole seconds. How many frames came a second
 * does not count: a busy board, dropped frames or a low frame rate record
 * fewer frames than seconds pass. The frames planned after the first
 * event are at most the longest a segment takes. */
static bool event_fits(const event_t &e, const std::string &segment_time, uint32_t frames, uint32_t fps)
{
    if (fps == 0)
        fps = 30;
    const int64_t seg_t = (int64_t)cdr_time_str_to_sec(segment_time.c_str());
    const int64_t ev_t = (int64_t)cdr_time_str_to_sec(e.time.c_str());
    return (int64_t)e.frame <= (int64_t)frames + fps && ev_t >= seg_t - EVENT_TIME_SLACK_S &&
           ev_t <= seg_t + cdr_record_segment_max_seconds() + EVENT_TIME_SLACK_S &&
           (int64_t)event_post_frames(e, fps) <= (int64_t)cdr_record_segment_max_seconds() * fps;
}

int cdr_record_event_check_in(const char *text, size_t n, const char *segment_time, uint32_t frames, uint32_t fps)
{
    if (n >= EVENT_FILE_MAX || segment_time == NULL || !digits14(segment_time))
        return -1;
    std::string copy(text, n);
    event_t e;
    return event_parse(copy.c_str(), n, &e) && event_fits(e, segment_time, frames, fps) ? 0 : -1;
}

int cdr_record_event_check(const char *text, size_t n)
{
    if (n >= EVENT_FILE_MAX)
        return -1;
    std::string copy(text, n);
    event_t e;
    return event_parse(copy.c_str(), n, &e) ? 0 : -1;
}

static bool event_read(const std::string &path, event_t *e)
{
    FILE *f = cdr_safe_fopen_read(path.c_str());
    if (f == NULL)
        return false;
    char buf[EVENT_FILE_MAX];
    size_t n = fread(buf, 1, sizeof(buf) - 1, f);
    fclose(f);
    buf[n] = 0;
    return event_parse(buf, n, e);
}

static std::vector<std::string> names_in(const char *dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir);
    if (!d)
        return out;
    while (struct dirent *de = readdir(d))
        out.push_back(de->d_name);
    closedir(d);
    return out;
}

/* A finished file "<time>_NNN<ext>" in dir: its path and NNN; false when
 * there is none. */
static bool finished_file(const char *dir, const std::string &time, const char *ext, std::string *path, int *number)
{
    for (const std::string &name : names_in(dir)) {
        int num = 0, used = 0;
        if (name.compare(0, time.size() + 1, time + "_") != 0)
            continue;
        std::string rest = name.substr(time.size() + 1);
        if (sscanf(rest.c_str(), "%4d%n", &num, &used) != 1 || used < 3 || rest.substr((size_t)used) != ext ||
            !isdigit((unsigned char)rest[0]))
            continue;
        *path = std::string(dir) + "/" + name;
        *number = num;
        return true;
    }
    return false;
}

/* Clips of recovered events, waiting for the index. */
typedef struct {
    std::string time;
    int seconds;
    cdr_mp4cut_anchor_t anchor;
    std::string event_file;
} pending_clip_t;

static std::mutex g_pending_lock;
static std::vector<pending_clip_t> g_pending;
static bool g_pending_running = false;

static void pending_clips_thread(void)
{
    for (int waited = 0; waited < EVENT_INDEX_WAIT_S && !cdr_mp4dir_ready(); waited++)
        sleep(1);
    for (;;) {
        pending_clip_t c;
        {
            std::lock_guard<std::mutex> lk(g_pending_lock);
            if (g_pending.empty()) {
                g_pending_running = false;
                return;
            }
            c = g_pending.front();
            g_pending.erase(g_pending.begin());
        }
        /* the recovered recording may not be indexed yet */
        cdr_mp4dir_add_file(c.anchor.path);
        if (cdr_record_request_clip(c.time.c_str(), c.seconds, &c.anchor, c.event_file.c_str(),
                                    CDR_RECORD_CLIP_RETRIES + 1) == 0)
            printf("[%s]-%d: protected clip %s of an interrupted run queued\n", "cdr_record_event_recover", __LINE__,
                   c.time.c_str());
        else
            printf("[%s]-%d: protected clip %s of an interrupted run not cut: kept for the next start\n",
                   "cdr_record_event_recover", __LINE__, c.time.c_str());
    }
}

int cdr_record_event_recover(const char *dir, const char *name)
{
    if (dir == NULL || name == NULL)
        return -1;
    const std::string file = std::string(dir) + "/" + name;
    const std::string segment_time = time_of(name);
    event_t e;
    if (segment_time.empty() || !event_read(file, &e)) {
        printf("[%s]-%d: %s: not an event, removed\n", "cdr_record_event_recover", __LINE__, file.c_str());
        cdr_safe_unlink(file.c_str());
        return -1;
    }
    std::string recording;
    int recorded_seconds = 0;
    bool have_recording = finished_file(dir, segment_time, ".MP4", &recording, &recorded_seconds);
    mp4info_t *info = (mp4info_t *)calloc(1, sizeof(*info));
    if (have_recording && (info == NULL || demuxer_mp4_info(recording.c_str(), info) != 0))
        have_recording = false;
    uint32_t frames = 0, fps = 30;
    if (have_recording) {
        frames = info->video_samples;
        fps = info->fps > 0 ? (uint32_t)info->fps : 30;
    }
    free(info);
    /* The event must lie in the recording its file names (event_fits):
     * an event file found on the card that does not is no event of this
     * recording. */
    if (have_recording) {
        if (!event_fits(e, segment_time, frames, fps)) {
            printf("[%s]-%d: %s: event at %s, frame %d lies outside its recording %s (%u frames): removed\n",
                   "cdr_record_event_recover", __LINE__, file.c_str(), e.time.c_str(), e.frame, recording.c_str(),
                   frames);
            cdr_safe_unlink(file.c_str());
            return -1;
        }
    }
    /* The clip of the segment's events, as a live segment's: numbered by
     * the post-event seconds of the frames it planned from the first event
     * to 5 s after the last, and 5; the cut ends where the recording ends,
     * so a crash shortens it, never more. */
    int seconds = cdr_mp4_post_event_seconds(event_post_frames(e, fps), (int)fps) + 5;
    /* the post-event seconds of what the recording holds */
    const int post_seconds =
        cdr_mp4_post_event_seconds(have_recording && frames > (uint32_t)e.frame ? (int)(frames - (uint32_t)e.frame) : 0,
                                   (int)fps);

    /* the photo's final name; a photo renamed before the interruption
     * gives the clip its number, when it is one its recording can have */
    const std::string photo = std::string(CDR_SD_PHOTO_DIR "/") + e.time;
    std::string renamed;
    int number = 0;
    if (access(photo.c_str(), F_OK) == 0) {
        char final_name[CDR_MP4_PATH_LEN + 16];
        snprintf(final_name, sizeof(final_name), "%s_%03d.jpg", photo.c_str(), seconds);
        if (cdr_safe_rename(photo.c_str(), final_name) == 0)
            printf("[%s]-%d: photo %s of an interrupted run named %s\n", "cdr_record_event_recover", __LINE__,
                   photo.c_str(), final_name);
    } else if (finished_file(CDR_SD_PHOTO_DIR, e.time, ".jpg", &renamed, &number)) {
        if (number >= 1 && number <= (seconds > post_seconds + 5 ? seconds : post_seconds + 5))
            seconds = number;
        else
            printf("[%s]-%d: %s: photo number %d is not its recording's, the clip is %d s\n",
                   "cdr_record_event_recover", __LINE__, renamed.c_str(), number, seconds);
    }

    if (!have_recording || e.mode != 2) {
        if (!have_recording)
            printf("[%s]-%d: %s: its recording is gone, no clip\n", "cdr_record_event_recover", __LINE__,
                   file.c_str());
        cdr_safe_unlink(file.c_str());
        return 0;
    }
    pending_clip_t c;
    c.time = e.time;
    c.seconds = seconds;
    memset(&c.anchor, 0, sizeof(c.anchor));
    snprintf(c.anchor.path, sizeof(c.anchor.path), "%s", recording.c_str());
    c.anchor.frame = e.frame;
    c.anchor.last = 1;
    if (!e.follows.empty())
        snprintf(c.anchor.follows, sizeof(c.anchor.follows), "%s/%s.mp4", dir, e.follows.c_str());
    c.event_file = file;
    std::lock_guard<std::mutex> lk(g_pending_lock);
    for (const pending_clip_t &p : g_pending)
        if (p.event_file == file)
            return 0;
    g_pending.push_back(c);
    if (!g_pending_running) {
        g_pending_running = true;
        std::thread(pending_clips_thread).detach();
    }
    return 0;
}
