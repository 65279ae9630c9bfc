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
 * or after the longest a segment lasts, more frames planned than the
 * longest segment takes) is removed, whether or not the recording is
 * there, and touches no photo. Its numbers are read whole: one that does
 * not fit is refused, never wrapped. While T.mp4 itself is still on the
 * card unfinished (its recovery waits for room, or for the card to come
 * back), the event file stays for the recovery that finishes it.
 *
 * A protected clip that the card could not take whole keeps its event
 * file; it is cut again from that file once the card has about the room
 * it needs, looked at every second. */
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
#include <sys/stat.h>
#include <sys/statvfs.h>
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

/* Reads the line "<key> <digits>\n" at *p: a number of plain digits (no
 * sign, no blank) in [0, max], taken whole: one that does not fit is
 * refused, never wrapped. */
static bool event_number(const char **p, const char *key, int64_t max, int *out)
{
    const size_t klen = strlen(key);
    if (strncmp(*p, key, klen) != 0 || (*p)[klen] != ' ')
        return false;
    const char *q = *p + klen + 1;
    int64_t v = 0;
    int digits = 0;
    for (; isdigit((unsigned char)*q); q++) {
        v = v * 10 + (*q - '0');
        if (++digits > 10 || v > max)
            return false;
    }
    if (digits == 0 || *q != '\n')
        return false;
    *out = (int)v;
    *p = q + 1;
    return true;
}

/* Reads the line "<key> <word>\n" at *p, the word at most n - 1 bytes of
 * digits or "-". */
static bool event_word(const char **p, const char *key, char *out, size_t n)
{
    const size_t klen = strlen(key);
    if (strncmp(*p, key, klen) != 0 || (*p)[klen] != ' ')
        return false;
    const char *q = *p + klen + 1;
    size_t len = 0;
    while (q[len] != '\n' && q[len] != '\0' && (isdigit((unsigned char)q[len]) || q[len] == '-'))
        len++;
    if (len == 0 || len >= n || q[len] != '\n')
        return false;
    memcpy(out, q, len);
    out[len] = '\0';
    *p = q + len + 1;
    return true;
}

/* Parses an event file's text (n bytes, NUL-terminated) strictly, line by
 * line as the recorder writes it: it comes from the card. The lines of
 * the latest event ("last", "post") follow the first event's; a file
 * without them holds a single event. */
static bool event_parse(const char *buf, size_t n, event_t *e)
{
    if (strlen(buf) != n)
        return false;
    char t[32] = "", fol[32] = "";
    int mode = 0, seconds = 0, frame = -1;
    const char *p = buf;
    if (strncmp(p, EVENT_MAGIC "\n", sizeof(EVENT_MAGIC)) != 0)
        return false;
    p += sizeof(EVENT_MAGIC);
    if (!event_word(&p, "time", t, sizeof(t)) || !event_number(&p, "mode", 2, &mode) ||
        !event_number(&p, "seconds", EVENT_FRAME_MAX, &seconds) || !event_number(&p, "frame", EVENT_FRAME_MAX, &frame) ||
        !event_word(&p, "follows", fol, sizeof(fol)))
        return false;
    if (!digits14(t) || (mode != 1 && mode != 2) || seconds != 5 || (strcmp(fol, "-") != 0 && !digits14(fol)))
        return false;
    int last = frame, post = -1;
    if (*p != '\0') {
        if (!event_number(&p, "last", EVENT_FRAME_MAX, &last) || !event_number(&p, "post", EVENT_FRAME_MAX, &post) ||
            *p != '\0' || last < frame || post < last - frame)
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

/* Whether the event can belong to the segment named by segment_time at
 * all, whether or not its recording is on the card: its time not before
 * the segment began nor after the longest a segment lasts (twice its set
 * length, cdr_record_segment_max_seconds), with slack for names of whole
 * seconds, and the frames planned after its first event (at fps a second)
 * at most the longest a segment takes. */
static bool event_plausible(const event_t &e, const std::string &segment_time, uint32_t fps)
{
    if (fps == 0)
        fps = 30;
    const int64_t seg_t = (int64_t)cdr_time_str_to_sec(segment_time.c_str());
    const int64_t ev_t = (int64_t)cdr_time_str_to_sec(e.time.c_str());
    return ev_t >= seg_t - EVENT_TIME_SLACK_S && ev_t <= seg_t + cdr_record_segment_max_seconds() + EVENT_TIME_SLACK_S &&
           (int64_t)event_post_frames(e, fps) <= (int64_t)cdr_record_segment_max_seconds() * fps;
}

/* Whether the event lies in the recording of the segment named by
 * segment_time that holds frames video frames (fps a second): it is
 * plausible for that segment (event_plausible), and judged by its frame,
 * which may lie at most a second past what the recording holds (the crash
 * came with it). How many frames came a second does not count otherwise:
 * a busy board, dropped frames or a low frame rate record fewer frames
 * than seconds pass. */
static bool event_fits(const event_t &e, const std::string &segment_time, uint32_t frames, uint32_t fps)
{
    if (fps == 0)
        fps = 30;
    return (int64_t)e.frame <= (int64_t)frames + fps && event_plausible(e, segment_time, fps);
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

/* Whether path is a regular file (not a folder, a link or anything
 * else a card may hold under that name). */
static bool regular_file(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/* Clips of recovered events, waiting for the index. */
typedef struct {
    std::string time;
    int seconds;
    cdr_mp4cut_anchor_t anchor;
    std::string event_file;
} pending_clip_t;

/* Protected clips the card could not take whole: their events wait for
 * room on the card, about what the clip needs, and are then finished
 * again from their event files. */
typedef struct {
    std::string event_file;
    uint64_t need;   /* bytes */
} room_wait_t;

static std::mutex g_pending_lock;
static std::vector<pending_clip_t> g_pending;
static std::vector<room_wait_t> g_room_wait;
static bool g_pending_running = false;

/* Free bytes on the mounted card, 0 when there is none. */
static uint64_t card_free_bytes(void)
{
    struct statvfs sv;
    if (!cdr_sd_card_mounted() || statvfs(CDR_SD_MOUNT_DIR, &sv) != 0)
        return 0;
    return (uint64_t)sv.f_bavail * (uint64_t)sv.f_frsize;
}

/* The event files whose clips now find room (taken out of the wait). */
static std::vector<std::string> room_come_locked(void)
{
    std::vector<std::string> out;
    if (g_room_wait.empty())
        return out;
    const uint64_t free_bytes = card_free_bytes();
    for (size_t i = 0; i < g_room_wait.size();) {
        if (free_bytes >= g_room_wait[i].need) {
            out.push_back(g_room_wait[i].event_file);
            g_room_wait.erase(g_room_wait.begin() + (long)i);
        } else {
            i++;
        }
    }
    return out;
}

static void event_clips_thread(void)
{
    for (int waited = 0; waited < EVENT_INDEX_WAIT_S && !cdr_mp4dir_ready(); waited++)
        sleep(1);
    for (;;) {
        bool have_pending;
        std::vector<std::string> room;
        {
            std::lock_guard<std::mutex> lk(g_pending_lock);
            if (g_pending.empty() && g_room_wait.empty()) {
                g_pending_running = false;
                return;
            }
            have_pending = !g_pending.empty();
            if (!have_pending)
                room = room_come_locked();
        }
        if (!have_pending && room.empty()) {
            /* a refused protected clip is asked for again every second */
            sleep(1);
            continue;
        }
        for (const std::string &f : room) {
            /* finished meanwhile (or the card changed): nothing to do */
            if (!regular_file(f))
                continue;
            const size_t slash = f.rfind('/');
            printf("[%s]-%d: %s: room on the card, its clip is cut again\n", "cdr_record_event_recover", __LINE__,
                   f.c_str());
            cdr_record_event_recover(f.substr(0, slash).c_str(), f.c_str() + slash + 1);
        }
        pending_clip_t c;
        {
            std::lock_guard<std::mutex> lk(g_pending_lock);
            if (g_pending.empty())
                continue;
            c = g_pending.front();
            g_pending.erase(g_pending.begin());
        }
        /* the recovered recording may not be indexed yet */
        cdr_mp4dir_add_file(c.anchor.path);
        if (cdr_record_request_clip(c.time.c_str(), c.seconds, &c.anchor, c.event_file.c_str(),
                                    CDR_RECORD_CLIP_RETRIES + 1) == 0)
            printf("[%s]-%d: protected clip %s of an earlier event queued\n", "cdr_record_event_recover", __LINE__,
                   c.time.c_str());
        else
            printf("[%s]-%d: protected clip %s of an earlier event not cut: kept for the next start\n",
                   "cdr_record_event_recover", __LINE__, c.time.c_str());
    }
}

/* Under g_pending_lock: starts the thread of the events' clips when it
 * does not run. */
static void event_clips_start_locked(void)
{
    if (!g_pending_running) {
        g_pending_running = true;
        std::thread(event_clips_thread).detach();
    }
}

/* The bytes a clip of seconds from the recording of the event file's
 * segment needs, about: that share of the recording, and a margin. */
static uint64_t clip_need(const std::string &event_file, int seconds)
{
    const uint64_t margin = 4u << 20;
    const size_t slash = event_file.rfind('/');
    if (slash == std::string::npos)
        return margin;
    const std::string dir = event_file.substr(0, slash);
    const std::string t = time_of(event_file.c_str());
    std::string recording;
    int recorded = 0;
    struct stat st;
    if (t.empty() || !finished_file(dir.c_str(), t, ".MP4", &recording, &recorded) || recorded <= 0 ||
        stat(recording.c_str(), &st) != 0)
        return margin;
    const int share = seconds < recorded ? seconds : recorded;
    return (uint64_t)st.st_size / (uint64_t)recorded * (uint64_t)share + margin;
}

/* The number N of a clip path ".../T_N.mp4", or 10. */
static int clip_seconds(const char *path)
{
    const char *u = strrchr(path, '_');
    int n = u ? atoi(u + 1) : 0;
    return n > 0 ? n : 10;
}

int record_clip_done(const char *path, void *user)
{
    const int result = cdr_mp4cut_result();
    if (result == CDR_MP4CUT_MADE && path != NULL && access(path, F_OK) == 0) {
        /* the clip is whole: its event is done */
        if (user != NULL) {
            cdr_safe_unlink((const char *)user);
            free(user);
        }
        return cdr_mp4cut_finish(path, NULL);
    }
    /* no clip: the event stays, and no one hears of a clip that is not
     * on the card */
    if (user == NULL) {
        printf("[%s]-%d: protected clip %s not made\n", "record_clip_done", __LINE__, path ? path : "");
        return 0;
    }
    const std::string event_file = (const char *)user;
    free(user);
    if (result != CDR_MP4CUT_NO_ROOM) {
        printf("[%s]-%d: protected clip %s not made: its event %s is kept for the next mount\n", "record_clip_done",
               __LINE__, path ? path : "", event_file.c_str());
        return 0;
    }
    const uint64_t need = clip_need(event_file, path ? clip_seconds(path) : 10);
    printf("[%s]-%d: protected clip %s not made, the card is full: its event %s is kept and the clip cut again "
           "once %llu MiB are free\n",
           "record_clip_done", __LINE__, path ? path : "", event_file.c_str(), (unsigned long long)(need >> 20));
    std::lock_guard<std::mutex> lk(g_pending_lock);
    for (const room_wait_t &w : g_room_wait)
        if (w.event_file == event_file)
            return 0;
    g_room_wait.push_back({event_file, need});
    event_clips_start_locked();
    return 0;
}

int cdr_record_event_recover(const char *dir, const char *name)
{
    if (dir == NULL || name == NULL)
        return -1;
    const std::string file = std::string(dir) + "/" + name;
    struct stat st;
    if (lstat(file.c_str(), &st) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        printf("[%s]-%d: %s: not a file, left as it is\n", "cdr_record_event_recover", __LINE__, file.c_str());
        return -1;
    }
    const std::string segment_time = time_of(name);
    event_t e;
    if (segment_time.empty() || !event_read(file, &e)) {
        if (cdr_safe_unlink(file.c_str()) == 0)
            printf("[%s]-%d: %s: not an event, removed\n", "cdr_record_event_recover", __LINE__, file.c_str());
        else
            printf("[%s]-%d: %s: not an event, could not be removed: %s\n", "cdr_record_event_recover", __LINE__,
                   file.c_str(), strerror(errno));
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
    /* The event must lie in the recording its file names (event_fits),
     * and be one its segment can have whether or not the recording is
     * there (event_plausible): an event file found on the card that does
     * not is no event of this recording, and touches no photo. */
    if (have_recording && !event_fits(e, segment_time, frames, fps)) {
        printf("[%s]-%d: %s: event at %s, frame %d lies outside its recording %s (%u frames): removed\n",
               "cdr_record_event_recover", __LINE__, file.c_str(), e.time.c_str(), e.frame, recording.c_str(),
               frames);
        cdr_safe_unlink(file.c_str());
        return -1;
    }
    if (!have_recording && !event_plausible(e, segment_time, fps)) {
        printf("[%s]-%d: %s: event at %s, %d frames planned, cannot be of segment %s: removed\n",
               "cdr_record_event_recover", __LINE__, file.c_str(), e.time.c_str(), event_post_frames(e, fps),
               segment_time.c_str());
        cdr_safe_unlink(file.c_str());
        return -1;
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
    if (regular_file(photo)) {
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

    if (!have_recording && e.mode == 2) {
        /* the segment is still there unfinished (its recovery waits for
         * room, or for a card put back): the event waits with it, and is
         * finished when the recording is */
        const std::string segment = file.substr(0, file.size() - strlen(CDR_RECORD_EVENT_SUFFIX));
        if (regular_file(segment)) {
            printf("[%s]-%d: %s: kept until its recording %s is recovered\n", "cdr_record_event_recover", __LINE__,
                   file.c_str(), segment.c_str());
            return 0;
        }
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
    event_clips_start_locked();
    return 0;
}
