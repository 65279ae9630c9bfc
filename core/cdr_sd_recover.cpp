/* What an interrupted run left on the card, handled when the card is
 * mounted (record thread): unfinished segments T.mp4 are finished from
 * their side indexes into T_S.MP4 and entered into the index; the pending
 * events of segments (T.mp4_evt) are finished from the recordings: photo
 * named, protected clip queued; side indexes, previews and recovery copies
 * whose segment is gone, the copies of event files that an interruption
 * left before they replaced their event file, and the temporary files of
 * interrupted EXIF insertions in PHOTO, are removed.
 * Files of segments this process is still writing (a card put back while
 * their writers finish) are left alone, and so is whatever is not a
 * regular file under those names (a folder named like a segment). A card
 * can hold any number of leftovers: their lines go through the recovery's
 * quiet log.
 *
 * A segment that cannot be recovered yet (no room on the card) stays with
 * its event; the recovery runs again, on a thread of its own, once the
 * card has more room than it had then, or at once for the segments of a
 * card that went away under their writers and is back. One recovery runs
 * at a time. */
#include "core/cdr_sd.h"
#include "core/cdr_safe_file.h"

#include "core/cdr_mp4_index.h"
#include "core/cdr_mp4_recover.h"
#include "core/cdr_record.h"
#include "core/cdr_recover_log.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

/* Free MiB the card must have beyond what it had when a recovery was left
 * for want of room, before the recovery runs again. */
#define CDR_SD_RECOVER_ROOM_MB 8

static std::mutex g_recover_lock;
/* A segment was left unrecovered: the recovery is to run again. */
static std::atomic<bool> g_recover_again{false};
/* The card's free MiB when it was left (-1: run at once). */
static std::atomic<int> g_recover_free{-1};
static std::atomic<bool> g_recover_running{false};

static bool ends_with(const std::string &s, const char *tail)
{
    size_t n = strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

static std::vector<std::string> entries(const char *dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir);
    if (!d)
        return out;
    while (struct dirent *de = readdir(d))
        if (strcmp(de->d_name, ".") != 0 && strcmp(de->d_name, "..") != 0)
            out.push_back(de->d_name);
    closedir(d);
    return out;
}

static bool is_regular(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

static void remove_logged(const std::string &path, const char *why)
{
    if (cdr_safe_unlink(path.c_str()) == 0)
        cdr_recover_log(CDR_RECOVER_LOG_REMOVED, "[%s]-%d: %s removed: %s\n", "cdr_sd_recover_segments", __LINE__,
                        path.c_str(), why);
}

int cdr_sd_recover_segments(const char *dir)
{
    if (dir == NULL)
        return 0;
    std::lock_guard<std::mutex> lk(g_recover_lock);
    /* what is left from here on asks for the next run */
    g_recover_again = false;
    int recovered = 0;
    const std::string d = dir;
    /* the recovery copies of a run that stopped during a recovery first */
    for (const std::string &name : entries(dir))
        if (ends_with(name, ".mp4_rec") && !cdr_record_segment_busy(name.c_str()))
            remove_logged(d + "/" + name, "an unfinished recovery copy");
    for (const std::string &name : entries(dir)) {
        if (!ends_with(name, ".mp4") || cdr_record_segment_busy(name.c_str()))
            continue;
        if (!is_regular(d + "/" + name)) {
            printf("[%s]-%d: %s/%s: not a file, left as it is\n", "cdr_sd_recover_segments", __LINE__, dir,
                   name.c_str());
            continue;
        }
        char done[CDR_MP4_PATH_LEN + 16];
        const int r = cdr_mp4_recover_segment((d + "/" + name).c_str(), done, sizeof(done));
        if (r == 1) {
            recovered++;
            cdr_mp4dir_add_file(done);
        } else if (r < 0) {
            /* left as it was: again once the card has more room */
            cdr_sd_get_space();
            g_recover_free = g_SdParam.free;
            g_recover_again = true;
        }
    }
    /* an event's new text that never replaced its event file: the event
     * file holds the event before it */
    for (const std::string &name : entries(dir))
        if (cdr_sd_event_copy_file(name.c_str()) && !cdr_record_segment_busy(name.substr(1, 18).c_str()))
            remove_logged(d + "/" + name, "an event file's unfinished copy");
    /* events whose photo or clip an interruption left undone */
    for (const std::string &name : entries(dir))
        if (ends_with(name, ".mp4" CDR_RECORD_EVENT_SUFFIX) && !cdr_record_segment_busy(name.c_str()))
            cdr_record_event_recover(dir, name.c_str());
    /* leftovers whose segment is gone */
    for (const std::string &name : entries(dir)) {
        for (const char *suffix : {".mp4_pre", ".mp4" CDR_MP4_SIDE_SUFFIX}) {
            if (!ends_with(name, suffix) || cdr_record_segment_busy(name.c_str()))
                continue;
            std::string seg = name.substr(0, name.size() - strlen(suffix) + 4);
            if (access((d + "/" + seg).c_str(), F_OK) != 0)
                remove_logged(d + "/" + name, "its segment is gone");
        }
    }
    for (const std::string &name : entries(CDR_SD_PHOTO_DIR))
        if (cdr_sd_exif_temp_file(name.c_str()))
            remove_logged(std::string(CDR_SD_PHOTO_DIR "/") + name, "an interrupted EXIF insertion");
    cdr_recover_log_flush();
    return recovered;
}

static void recover_thread(void)
{
    cdr_sd_recover_segments(CDR_SD_VIDEO_DIR);
    g_recover_running = false;
}

void cdr_sd_recover_later(int now)
{
    if (now)
        g_recover_free = -1;
    g_recover_again = true;
    if (now)
        cdr_sd_recover_retry();
}

void cdr_sd_recover_retry(void)
{
    if (!g_recover_again || g_sdIsOnline != CDR_SD_MOUNTED || !cdr_sd_card_mounted())
        return;
    const int left_at = g_recover_free;
    if (left_at >= 0 && g_SdParam.free < left_at + CDR_SD_RECOVER_ROOM_MB)
        return;
    bool idle = false;
    if (!g_recover_running.compare_exchange_strong(idle, true))
        return;
    g_recover_again = false;
    printf("[%s]-%d: segments left unrecovered are recovered now\n", "cdr_sd_recover_retry", __LINE__);
    std::thread(recover_thread).detach();
}
