/* Keeping room on the card: loop deletion of the oldest recordings when
 * free space falls to 1023 MiB, and the pruning of index pictures older
 * than the oldest recording left.
 *
 * Loop deletion deletes only when what it may delete can bring the free
 * space over the threshold: a card filled with other data keeps its
 * recordings, and recording waits (said once per change) until room is
 * made.
 *
 * Segment names begin with their start time, so bytewise name order is age
 * order. Deletion works on the names read from the folder, unlinked
 * in-process below the folder opened without following links, never
 * through a shell: a name on the card is only ever a name, and nothing
 * outside the folder can be reached. The files of segments still
 * being written are kept whatever their names. */
#include "core/cdr_sd.h"

#include "core/cdr_record.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_util.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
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

static bool not_dir(unsigned char type)
{
    return type != DT_DIR;
}

static bool regular(unsigned char type)
{
    return type == DT_REG;
}

int cdr_sd_delete_oldest(const char *dir, int count, cdr_sd_keep_fn keep)
{
    std::vector<std::string> names;
    if (!dir || count <= 0 || !list_names(dir, not_dir, &names))
        return 0;
    /* std::string compares bytewise, as strcmp does */
    std::sort(names.begin(), names.end());
    int removed = 0;
    for (const std::string &name : names) {
        if (removed == count)
            break;
        if (keep && keep(name.c_str()))
            continue;
        std::string path = std::string(dir) + "/" + name;
        if (cdr_safe_unlink(path.c_str()) == 0) {
            printf("[%s]-%d: loop deletion: %s\n", "cdr_sd_delete_oldest", __LINE__, path.c_str());
            removed++;
        } else {
            printf("[%s]-%d: unlink %s failed: %s\n", "cdr_sd_delete_oldest", __LINE__, path.c_str(),
                   strerror(errno));
        }
    }
    return removed;
}

uint64_t cdr_sd_deletable_mb(const char *dir, cdr_sd_keep_fn keep)
{
    std::vector<std::string> names;
    if (!dir || !list_names(dir, not_dir, &names))
        return 0;
    uint64_t bytes = 0;
    for (const std::string &name : names) {
        struct stat st;
        if (keep && keep(name.c_str()))
            continue;
        if (lstat((std::string(dir) + "/" + name).c_str(), &st) == 0)
            bytes += (uint64_t)st.st_size;
    }
    return bytes >> 20;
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

/* Record thread only: recording waits for room, and it has been said. */
static bool s_waiting = false;

int cdr_sd_check_space(void)
{
    if (g_sdIsOnline != CDR_SD_MOUNTED || cdr_sd_get_space() != 0)
        return 0;
    if ((uint32_t)g_SdParam.free > CDR_SD_MIN_FREE_MB) {
        s_waiting = false;
        return 1;
    }
    uint64_t deletable = cdr_sd_deletable_mb(CDR_SD_VIDEO_DIR, cdr_record_segment_busy);
    if (!cdr_sd_deleting_helps((uint32_t)g_SdParam.free, deletable)) {
        if (!s_waiting) {
            s_waiting = true;
            printf("[%s]-%d: recording waits for room: %d MiB free, more than %u MiB needed; the recordings "
                   "hold %llu MiB, not enough to delete for it\n",
                   "cdr_sd_check_space", __LINE__, g_SdParam.free, CDR_SD_MIN_FREE_MB, (unsigned long long)deletable);
        }
        return 0;
    }
    s_waiting = false;

    cdr_sd_delete_oldest(CDR_SD_VIDEO_DIR, CDR_SD_LOOP_DELETE_COUNT, cdr_record_segment_busy);
    sync();
    cdr_video_index_file_synchronous();
    if (cdr_sd_get_space() != 0)
        return 0;
    return (uint32_t)g_SdParam.free > CDR_SD_MIN_FREE_MB ? 1 : 0;
}
