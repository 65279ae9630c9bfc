/* What an interrupted run left on the card, handled when the card is
 * mounted (record thread): unfinished segments T.mp4 are finished from
 * their side indexes into T_S.MP4 and entered into the index; the pending
 * events of segments (T.mp4_evt) are finished from the recordings: photo
 * named, protected clip queued; side indexes, previews and recovery copies
 * whose segment is gone, the copies of event files that an interruption
 * left before they replaced their event file, and the temporary files of
 * interrupted EXIF insertions in PHOTO, are removed.
 * Files of segments this process is still writing (a card put back while
 * their writers finish) are left alone. A card can hold any number of
 * leftovers: their lines go through the recovery's quiet log. */
#include "core/cdr_sd.h"
#include "core/cdr_safe_file.h"

#include "core/cdr_mp4_index.h"
#include "core/cdr_mp4_recover.h"
#include "core/cdr_record.h"
#include "core/cdr_recover_log.h"

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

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
    int recovered = 0;
    const std::string d = dir;
    /* the recovery copies of a run that stopped during a recovery first */
    for (const std::string &name : entries(dir))
        if (ends_with(name, ".mp4_rec") && !cdr_record_segment_busy(name.c_str()))
            remove_logged(d + "/" + name, "an unfinished recovery copy");
    for (const std::string &name : entries(dir)) {
        if (!ends_with(name, ".mp4") || cdr_record_segment_busy(name.c_str()))
            continue;
        char done[CDR_MP4_PATH_LEN + 16];
        if (cdr_mp4_recover_segment((d + "/" + name).c_str(), done, sizeof(done)) == 1) {
            recovered++;
            cdr_mp4dir_add_file(done);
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
