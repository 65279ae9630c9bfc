/* Keeping room on the card: loop deletion of the oldest recordings (and of
 * the clips made on request in /mnt/mmc/tmp) when free space falls to
 * 1023 MiB, and the pruning of index pictures older than the oldest
 * recording left.
 *
 * Loop deletion takes only the recorder's own files, named as the
 * recorder names them: in VIDEO the files of a recording T (T_S.MP4, its
 * preview T_S.jpg, T.mp4 and its side files T.mp4_pre, T.mp4_idx,
 * T.mp4_evt, T.mp4_rec), in tmp the clips "<time>_<seconds>.mp4"; anything
 * else on the card (the user's files, folders, links) stays. It takes them
 * oldest first (a recording by the time in its name, a clip by its last
 * change), a recording with its side files together, until more than the
 * threshold and a headroom is free, and only when what it may delete can
 * bring the free space over the threshold: a card filled with other data
 * keeps its recordings, and recording waits (said once per change) until
 * room is made.
 *
 * The deleting runs on a thread of its own, woken by the record thread
 * while a segment records (once a second) and between segments, so that
 * the frames never wait for it: a segment starts when the room it needs is
 * there or being made. Deletion works on names read from the folders,
 * unlinked in process below folders opened without following links, never
 * through a shell: a name on the card is only ever a name, and nothing
 * outside the folder can be reached. The files of segments still being
 * written are kept whatever their names.
 *
 * The predicates on names live here too: which files are a recording's
 * (loop deletion), which are clips, and which are the recorder's side
 * files that the phone app's lists and the vehicle platform's searches
 * never show. */
#include "core/cdr_sd.h"

#include "core/cdr_mp4_index.h"
#include "core/cdr_record.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_util.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* Type of an entry: from readdir when the file system tells, else lstat
 * (a symbolic link is reported as itself, never its target). */
static unsigned char entry_type(const std::string &dir, const struct dirent *de)
{
    if (de->d_type != DT_UNKNOWN)
        return de->d_type;
    struct stat st;
    std::string path = dir + "/" + de->d_name;
    if (lstat(path.c_str(), &st) != 0)
        return DT_UNKNOWN;
    if (S_ISDIR(st.st_mode))
        return DT_DIR;
    if (S_ISREG(st.st_mode))
        return DT_REG;
    if (S_ISLNK(st.st_mode))
        return DT_LNK;
    return DT_UNKNOWN;
}

/* Names of the entries of dir of which want(type) holds; false when the
 * folder can't be opened. */
static bool list_names(const std::string &dir, bool (*want)(unsigned char), std::vector<std::string> *out)
{
    int fd = cdr_safe_dir_open(dir.c_str());
    DIR *d = fd >= 0 ? fdopendir(fd) : NULL;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    struct dirent *de;
    while ((de = readdir(d)) != NULL) {
        if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0)
            continue;
        if (want(entry_type(dir, de)))
            out->push_back(de->d_name);
    }
    closedir(d);
    return true;
}

static bool regular(unsigned char type)
{
    return type == DT_REG;
}

/* Unlinks one file for loop deletion, with its log line; true when gone.
 * The recorder's own hold on a recording (playback's open file) goes
 * first: a file still open keeps its space on the card after the unlink.
 * What another holds is not known here; the free space is measured again
 * after each recording, so its space is never counted until it is back. */
static bool loop_unlink(const std::string &path)
{
    if (cdr_mp4dir_unlink(path.c_str()) == 0) {
        printf("[%s]-%d: loop deletion: %s\n", "cdr_sd_make_room", __LINE__, path.c_str());
        return true;
    }
    printf("[%s]-%d: unlink %s failed: %s\n", "cdr_sd_make_room", __LINE__, path.c_str(), strerror(errno));
    return false;
}

int cdr_sd_deleting_helps(uint64_t free_mb, uint64_t deletable_mb)
{
    return free_mb + deletable_mb > CDR_SD_MIN_FREE_MB ? 1 : 0;
}

int cdr_sd_oldest_file(const char *dir, char *name, size_t size)
{
    std::vector<std::string> names;
    if (!dir || !name || size == 0 || !list_names(dir, regular, &names))
        return -1;
    if (names.empty())
        return 0;
    const std::string &oldest = *std::min_element(names.begin(), names.end());
    snprintf(name, size, "%s", oldest.c_str());
    return 1;
}

int cdr_sd_prune_index(const char *index_dir, const char *before)
{
    std::vector<std::string> pictures;
    if (!index_dir || !before || !list_names(index_dir, regular, &pictures))
        return -1;
    int removed = 0;
    for (const std::string &name : pictures) {
        if (strcmp(name.c_str(), before) < 0 && cdr_safe_unlink((std::string(index_dir) + "/" + name).c_str()) == 0)
            removed++;
    }
    return removed;
}

void cdr_video_index_file_synchronous(void)
{
    char oldest[256];
    int r = cdr_sd_oldest_file(CDR_SD_VIDEO_DIR, oldest, sizeof(oldest));
    if (r < 0) {
        printf("%s cann't open dir :/mnt/mmc/VIDEO/ \n", "cdr_video_index_file_synchronous");
        return;
    }
    if (r == 0) {
        cdr_safe_clear_dir(CDR_SD_INDEX_DIR, "");
        sync();
        return;
    }
    if (cdr_sd_prune_index(CDR_SD_INDEX_DIR, oldest) < 0)
        printf("%s cann't open dir :/mnt/mmc/INDEX/ \n", "cdr_video_index_file_synchronous");
    sync();
}

/* ---- loop deletion ---- */

static bool all_digits(const std::string &s, size_t from, size_t to)
{
    if (from >= to || to > s.size())
        return false;
    for (size_t i = from; i < to; i++)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

int cdr_sd_recording_file(const char *name)
{
    if (name == NULL)
        return 0;
    const std::string n = name;
    if (n.size() < 15 || !all_digits(n, 0, 14))
        return 0;
    const std::string rest = n.substr(14);
    for (const char *side : {".mp4", ".mp4_pre", ".mp4_idx", ".mp4_evt", ".mp4_rec"})
        if (rest == side)
            return 1;
    /* _S.MP4 and _S.jpg, S three digits or more */
    if (rest[0] != '_')
        return 0;
    const size_t dot = rest.find('.');
    if (dot == std::string::npos || dot < 4 || !all_digits(rest, 1, dot))
        return 0;
    const std::string ext = rest.substr(dot);
    return ext == ".MP4" || ext == ".jpg";
}

int cdr_sd_exif_temp_file(const char *name)
{
    if (name == NULL)
        return 0;
    const std::string n = name;
    const size_t at = n.rfind("_tmp");
    return at != std::string::npos && at + 4 + 6 == n.size() ? 1 : 0;
}

int cdr_sd_event_copy_file(const char *name)
{
    if (name == NULL)
        return 0;
    const std::string n = name;
    const std::string mid = ".mp4_evt.";
    const size_t after = 15 + mid.size();
    if (n.size() < after + 3 || n[0] != '.' || !all_digits(n, 1, 15) || n.compare(15, mid.size(), mid) != 0)
        return 0;
    const size_t dot = n.find('.', after);
    return dot != std::string::npos && all_digits(n, after, dot) && all_digits(n, dot + 1, n.size()) ? 1 : 0;
}

int cdr_sd_side_file(const char *name)
{
    if (name == NULL)
        return 0;
    const std::string n = name;
    if (n.size() > 14 && all_digits(n, 0, 14)) {
        const std::string rest = n.substr(14);
        for (const char *side : {".mp4_idx", ".mp4_evt", ".mp4_rec"})
            if (rest == side)
                return 1;
    }
    return cdr_sd_exif_temp_file(name) || cdr_sd_event_copy_file(name);
}

int cdr_sd_clip_file(const char *name)
{
    if (name == NULL)
        return 0;
    const std::string n = name;
    const size_t us = n.find('_');
    if (us == std::string::npos || us > 20 || !all_digits(n, 0, us))
        return 0;
    const size_t dot = n.find('.', us);
    return dot != std::string::npos && dot >= us + 4 && all_digits(n, us + 1, dot) && n.substr(dot) == ".mp4";
}

/* One thing loop deletion may take: the files of one recording, or one
 * clip; its age in seconds and its size. */
typedef struct {
    int64_t age;
    std::string key;
    std::vector<std::string> paths;
    uint64_t bytes;
} room_item_t;

static bool regular_file(const std::string &path, struct stat *st)
{
    return lstat(path.c_str(), st) == 0 && S_ISREG(st->st_mode);
}

/* What loop deletion may take from dir (recordings) and clip_dir (clips),
 * oldest first; the files of segments keep() accepts stay. */
static std::vector<room_item_t> room_items(const char *dir, const char *clip_dir, cdr_sd_keep_fn keep)
{
    std::vector<room_item_t> items;
    std::vector<std::string> names;
    if (dir != NULL && list_names(dir, regular, &names)) {
        std::sort(names.begin(), names.end());
        for (const std::string &name : names) {
            struct stat st;
            const std::string path = std::string(dir) + "/" + name;
            if (!cdr_sd_recording_file(name.c_str()) || (keep && keep(name.c_str())) || !regular_file(path, &st))
                continue;
            const std::string t = name.substr(0, 14);
            if (items.empty() || items.back().key != t)
                items.push_back({(int64_t)cdr_time_str_to_sec(t.c_str()), t, {}, 0});
            items.back().paths.push_back(path);
            items.back().bytes += (uint64_t)st.st_size;
        }
    }
    names.clear();
    if (clip_dir != NULL && list_names(clip_dir, regular, &names)) {
        for (const std::string &name : names) {
            struct stat st;
            const std::string path = std::string(clip_dir) + "/" + name;
            if (!cdr_sd_clip_file(name.c_str()) || !regular_file(path, &st))
                continue;
            items.push_back({(int64_t)st.st_mtime, path, {path}, (uint64_t)st.st_size});
        }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const room_item_t &a, const room_item_t &b) { return a.age < b.age; });
    return items;
}

uint64_t cdr_sd_room_deletable_mb(const char *dir, const char *clip_dir, cdr_sd_keep_fn keep)
{
    uint64_t bytes = 0;
    for (const room_item_t &item : room_items(dir, clip_dir, keep))
        bytes += item.bytes;
    return bytes >> 20;
}

/* Free MiB of the card, without touching g_SdParam (the record thread's);
 * false when statfs fails. */
static bool card_free_mb(uint64_t *mb)
{
    struct statfs st;
    if (statfs(CDR_SD_MOUNT_DIR, &st) != 0)
        return false;
    *mb = cdr_sd_blocks_to_mb((uint64_t)st.f_bsize, (uint64_t)st.f_bfree);
    return true;
}

int cdr_sd_make_room(const char *dir, const char *clip_dir, cdr_sd_keep_fn keep, uint64_t want_mb,
                     uint64_t (*free_mb)(void))
{
    int removed = 0;
    for (const room_item_t &item : room_items(dir, clip_dir, keep)) {
        if (free_mb() > want_mb)
            break;
        for (const std::string &path : item.paths)
            if (loop_unlink(path))
                removed++;
    }
    return removed;
}

static uint64_t card_free_now(void)
{
    uint64_t mb = 0;
    return card_free_mb(&mb) ? mb : 0;
}

/* The thread that makes room, and its wake-up; never destroyed, since the
 * detached thread waits on them while the process exits. */
static std::mutex &g_room_lock = *new std::mutex;
static std::condition_variable &g_room_cv = *new std::condition_variable;
static bool g_room_wanted = false;
static bool g_room_started = false;

static void room_thread(void)
{
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(g_room_lock);
            g_room_cv.wait(lk, [] { return g_room_wanted; });
            g_room_wanted = false;
        }
        if (g_sdIsOnline != CDR_SD_MOUNTED || !cdr_sd_card_mounted())
            continue;
        /* a card filled with other data keeps its recordings: deleting
         * them all would not make the room */
        uint64_t free_mb = 0;
        if (!card_free_mb(&free_mb) ||
            !cdr_sd_deleting_helps(free_mb, cdr_sd_room_deletable_mb(CDR_SD_VIDEO_DIR, CDR_SD_CLIP_DIR,
                                                                     cdr_record_segment_busy)))
            continue;
        if (cdr_sd_make_room(CDR_SD_VIDEO_DIR, CDR_SD_CLIP_DIR, cdr_record_segment_busy,
                             CDR_SD_MIN_FREE_MB + CDR_SD_ROOM_HEADROOM_MB, card_free_now) > 0) {
            sync();
            cdr_video_index_file_synchronous();
        }
    }
}

/* Wakes the room thread (started at the first call). */
static void want_room(void)
{
    std::lock_guard<std::mutex> lk(g_room_lock);
    g_room_wanted = true;
    if (!g_room_started) {
        g_room_started = true;
        std::thread(room_thread).detach();
    }
    g_room_cv.notify_one();
}

void cdr_sd_watch_space(void)
{
    uint64_t mb = 0;
    if (g_sdIsOnline == CDR_SD_MOUNTED && card_free_mb(&mb) && mb <= CDR_SD_MIN_FREE_MB + CDR_SD_ROOM_HEADROOM_MB)
        want_room();
}

/* Record thread only: recording waits for room, and it has been said. */
static bool s_waiting = false;

int cdr_sd_check_space(void)
{
    if (g_sdIsOnline != CDR_SD_MOUNTED || cdr_sd_get_space() != 0)
        return 0;
    if ((uint32_t)g_SdParam.free > CDR_SD_MIN_FREE_MB) {
        s_waiting = false;
        if ((uint32_t)g_SdParam.free <= CDR_SD_MIN_FREE_MB + CDR_SD_ROOM_HEADROOM_MB)
            want_room();
        return 1;
    }
    /* between segments every writer left is finishing: its segment can
     * be deleted once it has (the watch while recording wakes the
     * deleting again), so it counts */
    uint64_t deletable = cdr_sd_room_deletable_mb(CDR_SD_VIDEO_DIR, CDR_SD_CLIP_DIR, NULL);
    if (!cdr_sd_deleting_helps((uint32_t)g_SdParam.free, deletable)) {
        if (!s_waiting) {
            s_waiting = true;
            printf("[%s]-%d: recording waits for room: %d MiB free, more than %u MiB needed; the recordings "
                   "hold %llu MiB, not enough to delete for it\n",
                   "cdr_sd_check_space", __LINE__, g_SdParam.free, CDR_SD_MIN_FREE_MB, (unsigned long long)deletable);
        }
        return 0;
    }
    /* the room is made while the segment records: its frames never wait
     * for the deleting */
    s_waiting = false;
    want_room();
    return 1;
}
