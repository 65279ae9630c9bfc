/* The index of recorded files: its start and teardown, the one-pass
 * scanner of /mnt/mmc/VIDEO, the reading of one recording's tracks (from
 * its movie box's headers, without sample tables), and the
 * entry of every finished segment with the removal of items whose files
 * loop deletion took, and the deleting of a recording for loop deletion
 * (playback let go of it first, so that its space comes back at once).
 *
 * Everything shared lives under g_mp4dir_lock (see cdr_mp4_index.h); MP4
 * files are read outside it. Each start of the index has a generation of
 * its own, so a thread of an index that was torn down never touches a
 * newer one. */
#include "core/cdr_mp4_index.h"

#include "core/cdr_record.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_util.h"

#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

std::mutex g_mp4dir_lock;
mp4dirinfo_t *pMp4dirinfo = NULL;
mp4Readinfo_t *g_pRrecStream = NULL;

/* Under g_mp4dir_lock: the generation of the running index. */
static uintptr_t g_mp4dir_gen = 0;

/* Under g_mp4dir_lock: the index's list nodes by path, kept beside the
 * list and changed with it (only in this file), so that finding an item,
 * the place of a new one and the item after a path take O(log n) at any
 * size of the index. std::string orders as the path fields' memcmp. Never
 * destroyed: a detached scanner may still use it while the process exits. */
static std::map<std::string, llist_node_t *> &by_path(void)
{
    static auto *m = new std::map<std::string, llist_node_t *>;
    return *m;
}

/* Under g_mp4dir_lock. */
bool cdr_mp4dir_alive_locked(uintptr_t gen)
{
    return pMp4dirinfo != NULL && pMp4dirinfo->run && gen == g_mp4dir_gen;
}

int mp4info_nameless(const void *new_data, const void *node_data)
{
    return memcmp(((const mp4info_t *)new_data)->path, ((const mp4info_t *)node_data)->path,
                  CDR_MP4DIR_PATH_LEN) < 0;
}

int mp4info_nameeq(const void *key, const void *node_data)
{
    return memcmp(((const mp4info_t *)key)->path, ((const mp4info_t *)node_data)->path, CDR_MP4DIR_PATH_LEN) ==
           0;
}

int mp4info_timeeq(const void *key, const void *node_data)
{
    const mp4Readinfo_t *req = (const mp4Readinfo_t *)key;
    const mp4info_t *item = (const mp4info_t *)node_data;
    if (req->start >= item->start && req->start < item->end) {
        printf("mp4info_timeeq OK\n");
        return 1;
    }
    return 0;
}

int mp4Readinfo_nameeq(const void *key, const void *node_data)
{
    if (strcmp(((const mp4Readinfo_t *)key)->outpath, ((const mp4Readinfo_t *)node_data)->outpath) == 0) {
        printf("nameeq OK\n");
        return 1;
    }
    return 0;
}

void mp4Item_free(void *data)
{
    free(data);
}

mp4dir_pair_t mp4dir_pair(int32_t first, int32_t second)
{
    return mp4dir_pair_t{first, second};
}

static void request_free(void *data)
{
    mp4Readinfo_t *req = (mp4Readinfo_t *)data;
    if (req && req->hmp4 != MP4_INVALID_FILE_HANDLE)
        MP4Close(req->hmp4);
    free(req);
}

mp4info_t *cdr_mp4dir_cover(llist *index, int64_t start, int64_t end)
{
    if (index == NULL)
        return NULL;
    const uint32_t n = size(index);
    llist_node_t *node = index->first;
    for (uint32_t i = 0; i < n; i++, node = node->next) {
        mp4info_t *item = (mp4info_t *)node->data;
        if (start < item->start) {
            /* a real gap before this recording: the window starts with it */
            return item->start < end ? item : NULL;
        }
        int64_t covered = item->end;
        if (i + 1 < n) {
            const mp4info_t *next = (const mp4info_t *)node->next->data;
            if (next->start > covered && next->start - covered <= CDR_MP4DIR_FOLLOW_ON_SECONDS)
                covered = next->start;
        }
        if (start < covered) {
            printf("mp4info_timeeq OK\n");
            return item;
        }
    }
    return NULL;
}

mp4info_t *cdr_mp4dir_find_locked(const char *path)
{
    if (!pMp4dirinfo || !path)
        return NULL;
    auto it = by_path().find(path);
    return it != by_path().end() ? (mp4info_t *)it->second->data : NULL;
}

mp4info_t *cdr_mp4dir_after_locked(const char *path)
{
    if (!pMp4dirinfo || !path)
        return NULL;
    auto it = by_path().upper_bound(std::string(path, strnlen(path, CDR_MP4DIR_PATH_LEN)));
    return it != by_path().end() ? (mp4info_t *)it->second->data : NULL;
}

bool cdr_mp4dir_next_locked(const char *path, mp4info_t *out)
{
    const mp4info_t *item = cdr_mp4dir_after_locked(path);
    if (item == NULL)
        return false;
    *out = *item;
    return true;
}

/* Copies the parameter sets of one kind one after the other into dst, so
 * the last one that fits remains. */
static void take_sets(uint8_t **sets, uint32_t *sizes, uint8_t *dst, int32_t *dst_len)
{
    for (int i = 0; sets && sets[i] != NULL; i++) {
        if (sizes[i] <= CDR_MP4DIR_PARAM_LEN) {
            memcpy(dst, sets[i], sizes[i]);
            *dst_len = (int32_t)sizes[i];
        } else {
            printf("[%s]-%d: parameter set of %u bytes skipped\n", "demuxer_mp4_info", __LINE__, sizes[i]);
        }
        free(sets[i]);
    }
    free(sets);
    free(sizes);
}

int demuxer_mp4_info(const char *path, mp4info_t *item)
{
    if (path == NULL || item == NULL) {
        printf("%s,%d  in_filename == NULL \r\n", "demuxer_mp4_info", 24);
        return -1;
    }
    memset(item, 0, sizeof(*item));
    if (strlen(path) >= sizeof(item->path))
        return -1;
    snprintf(item->path, sizeof(item->path), "%s", path);

    /* the track headers only: the sample tables are for the cutter and
     * playback, which open the file themselves */
    MP4FileHandle h = MP4ReadInfo(path);
    if (h == MP4_INVALID_FILE_HANDLE) {
        printf("Read error....%s\r\n", path);
        return -1;
    }
    uint32_t tracks = MP4GetNumberOfTracks(h);
    for (uint32_t i = 0; i < tracks; i++) {
        MP4TrackId id = MP4FindTrackId(h, (uint16_t)i);
        const char *type = MP4GetTrackType(h, id);
        if (type == NULL)
            continue;
        if (strcasecmp(type, MP4_VIDEO_TRACK_TYPE) == 0) {
            /* the duration is counted in thousandths of the time scale */
            uint32_t scale = MP4GetTrackTimeScale(h, id);
            if (scale < 1000) {
                printf("[%s]-%d: %s: time scale %u, skipped\n", "demuxer_mp4_info", __LINE__, path, scale);
                MP4Close(h);
                return -1;
            }
            item->video_track = id;
            uint64_t ms = (uint64_t)MP4GetTrackDuration(h, id) / (uint64_t)(scale / 1000);
            item->duration = ms > 0x7FFFFFFFu ? 0x7FFFFFFF : (int32_t)ms;
            item->video_samples = MP4GetTrackNumberOfSamples(h, id);
            uint8_t **seq = NULL, **pict = NULL;
            uint32_t *seq_sizes = NULL, *pict_sizes = NULL;
            if (MP4GetTrackH264SeqPictHeaders(h, id, &seq, &seq_sizes, &pict, &pict_sizes)) {
                take_sets(seq, seq_sizes, item->sps, &item->spslen);
                take_sets(pict, pict_sizes, item->pps, &item->ppslen);
            }
        } else if (strcasecmp(type, MP4_AUDIO_TRACK_TYPE) == 0) {
            item->audio_track = id;
            item->audio_samples = MP4GetTrackNumberOfSamples(h, id);
        }
    }
    item->fps = 30;
    MP4Close(h);

    const char *slash = strrchr(path, '/');
    char digits[CDR_MP4DIR_PATH_LEN] = {0};
    if (sscanf(slash ? slash + 1 : path, "%255[0-9]", digits) == 1)
        item->start = (int64_t)cdr_time_str_to_sec(digits);
    item->end = item->start + item->duration / 1000;
    return 0;
}

/* Under g_mp4dir_lock: playback loses its position with the item it plays
 * and starts again at the oldest recording. */
static void release_position_of(const mp4info_t *item)
{
    if (g_pRrecStream == NULL || g_pRrecStream->source != item)
        return;
    if (g_pRrecStream->hmp4 != MP4_INVALID_FILE_HANDLE)
        MP4Close(g_pRrecStream->hmp4);
    free(g_pRrecStream);
    g_pRrecStream = NULL;
}

/* Under g_mp4dir_lock: drops the oldest items while their files are gone. */
static void drop_stale_heads_locked(void)
{
    mp4info_t *first;
    while ((first = (mp4info_t *)front(pMp4dirinfo->mp4list)) != NULL && access(first->path, F_OK) != 0) {
        printf("remove %s from list..\n", first->path);
        release_position_of(first);
        by_path().erase(first->path);
        remove_front(pMp4dirinfo->mp4list, mp4Item_free);
    }
}

int cdr_mp4dir_unlink(const char *path)
{
    if (path == NULL) {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lk(g_mp4dir_lock);
    mp4info_t *item = cdr_mp4dir_find_locked(path);
    if (item != NULL)
        release_position_of(item);
    if (cdr_safe_unlink(path) != 0)
        return -1;
    if (item != NULL) {
        printf("remove %s from list..\n", item->path);
        mp4info_t *key = (mp4info_t *)calloc(1, sizeof(*key));
        if (key != NULL) {
            memcpy(key->path, item->path, sizeof(key->path));
            by_path().erase(item->path);
            remove_if(pMp4dirinfo->mp4list, key, mp4info_nameeq, mp4Item_free);
            free(key);
        }
    }
    return 0;
}

/* Under g_mp4dir_lock: takes item into the index in path order unless its
 * path is there already (the scanner and a finishing segment may both
 * bring it). */
static bool insert_item_locked(mp4info_t *item)
{
    std::string key(item->path);
    auto next = by_path().lower_bound(key);
    if (next != by_path().end() && next->first == key)
        return false;
    llist_node_t *node =
        insert_before(pMp4dirinfo->mp4list, next != by_path().end() ? next->second : NULL, item);
    if (node == NULL)
        return false;
    by_path().emplace_hint(next, key, node);
    return true;
}

/* Under g_mp4dir_lock: empties the index. */
static void clear_items_locked(llist *list)
{
    by_path().clear();
    clear(list, mp4Item_free);
}

int cdr_mp4dir_add_file(const char *path)
{
    if (path == NULL || access(path, F_OK) != 0)
        return -1;
    mp4info_t *item = (mp4info_t *)calloc(1, sizeof(*item));
    if (item == NULL)
        return -1;
    snprintf(item->path, sizeof(item->path), "%s", path);
    uintptr_t gen;
    {
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        if (pMp4dirinfo == NULL || !pMp4dirinfo->run || cdr_mp4dir_find_locked(item->path) != NULL) {
            free(item);
            return -1;
        }
        gen = g_mp4dir_gen;
    }

    bool ok = demuxer_mp4_info(path, item) == 0;
    std::lock_guard<std::mutex> lk(g_mp4dir_lock);
    if (!cdr_mp4dir_alive_locked(gen)) {
        free(item);
        return -1;
    }
    if (!ok || !insert_item_locked(item))
        free(item);
    printf("%s add to list ok....\n", path);
    drop_stale_heads_locked();
    return 0;
}

void *mp4dirdemuxercb(void *arg)
{
    uintptr_t gen = (uintptr_t)arg;
    char dir[CDR_MP4DIR_PATH_LEN];
    {
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        if (!cdr_mp4dir_alive_locked(gen))
            return NULL;
        snprintf(dir, sizeof(dir), "%s", pMp4dirinfo->dir);
    }
    DIR *d = opendir(dir);
    if (d == NULL) {
        printf("%s cann't open dir: %s \n", "mp4dirdemuxercb", dir);
        return NULL;
    }
    /* in name order, so that each item goes to the newest end of the index
     * at once */
    std::vector<std::string> names;
    struct dirent *de;
    while ((de = readdir(d)) != NULL)
        if (strstr(de->d_name, "_") != NULL && strstr(de->d_name, ".MP4") != NULL)
            names.push_back(de->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
        char path[CDR_MP4DIR_PATH_LEN];
        int n = snprintf(path, sizeof(path), "%s/%s", dir, name.c_str());
        struct stat st;
        if (n <= 0 || (size_t)n >= sizeof(path) || stat(path, &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        mp4info_t *item = (mp4info_t *)malloc(sizeof(*item));
        if (item == NULL || demuxer_mp4_info(path, item) != 0) {
            free(item);
            continue;
        }
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        if (!cdr_mp4dir_alive_locked(gen)) {
            free(item);
            break;
        }
        if (!insert_item_locked(item))
            free(item);
    }
    printf("%s thread finish..\n", "mp4dirdemuxercb");
    return NULL;
}

int cdr_mp4dir_ready(void)
{
    std::lock_guard<std::mutex> lk(g_mp4dir_lock);
    return pMp4dirinfo != NULL && pMp4dirinfo->run;
}

static int start_detached(pthread_t *tid, void *(*body)(void *), uintptr_t gen, bool realtime)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (realtime) {
        /* round-robin at top priority named, but scheduling is inherited
         * (no explicit scheduling): the scanner keeps its creator's policy */
        struct sched_param param;
        param.sched_priority = sched_get_priority_max(SCHED_RR);
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
        pthread_attr_setschedparam(&attr, &param);
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int r = pthread_create(tid, &attr, body, (void *)gen);
    pthread_attr_destroy(&attr);
    return r;
}

int cdr_init_mp4dir(const char *dir)
{
    if (dir == NULL)
        return -1;
    MP4LogSetLevel(MP4_LOG_NONE);

    mp4dirinfo_t *info = (mp4dirinfo_t *)calloc(1, sizeof(*info));
    if (info == NULL)
        return -1;
    info->mp4list = create_llist();
    info->cutlist = create_llist();
    if (info->mp4list == NULL || info->cutlist == NULL || strlen(dir) >= sizeof(info->dir)) {
        free(info->mp4list);
        free(info->cutlist);
        free(info);
        return -1;
    }
    snprintf(info->dir, sizeof(info->dir), "%s", dir);
    info->run = 1;

    uintptr_t gen;
    {
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        if (pMp4dirinfo != NULL) {
            printf("[%s]-%d: the index runs already\n", "cdr_init_mp4dir", __LINE__);
            free(info->mp4list);
            free(info->cutlist);
            free(info);
            return -1;
        }
        pMp4dirinfo = info;
        gen = ++g_mp4dir_gen;
    }

    if (start_detached(&info->scan_tid, mp4dirdemuxercb, gen, true) != 0 ||
        start_detached(&info->cut_tid, mp4dircutcb, gen, false) != 0) {
        printf("%s create thread failed..\n", "cdr_init_mp4dir");
        /* Undone whole: no cut is accepted that no thread would make, and a
         * later start may try again. A thread that did start finds its
         * generation gone and ends without touching anything. */
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        pMp4dirinfo = NULL;
        ++g_mp4dir_gen;
        clear_items_locked(info->mp4list);
        free(info->mp4list);
        free(info->cutlist);
        free(info);
        return -1;
    }
    return 0;
}

void cdr_deinit_mp4dir(void)
{
    {
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        if (pMp4dirinfo == NULL)
            return;
    }
    /* The segments still being written enter the index and queue their
     * protected clips when they finish: both come before the stop. */
    auto t0 = std::chrono::steady_clock::now();
    if (cdr_record_wait_writers(CDR_MP4DIR_DRAIN_WAIT_MS) != 0)
        printf("[%s]-%d: segments still being written, index stopped anyway\n", "cdr_deinit_mp4dir", __LINE__);
    int left = CDR_MP4DIR_DRAIN_WAIT_MS -
               (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::unique_lock<std::mutex> lk(g_mp4dir_lock);
    if (pMp4dirinfo == NULL)
        return;
    if (!cdr_mp4cut_wait_drained_locked(lk, left > 0 ? left : 0))
        printf("[%s]-%d: clips still queued, index stopped anyway\n", "cdr_deinit_mp4dir", __LINE__);
    if (pMp4dirinfo == NULL)
        return;
    pMp4dirinfo->run = 0;
    cdr_mp4cut_wake();
    /* A clip being cut is finished first (a protected clip must not be
     * lost to the power going); a cutter that takes too long works on its
     * own copies and finds the index gone. */
    if (!cdr_mp4cut_wait_idle_locked(lk, CDR_MP4DIR_TEARDOWN_WAIT_MS))
        printf("[%s]-%d: the clip cutter is still busy, index freed anyway\n", "cdr_deinit_mp4dir", __LINE__);

    clear_items_locked(pMp4dirinfo->mp4list);
    clear(pMp4dirinfo->cutlist, request_free);
    free(pMp4dirinfo->mp4list);
    free(pMp4dirinfo->cutlist);
    free(pMp4dirinfo);
    pMp4dirinfo = NULL;
    if (g_pRrecStream != NULL) {
        if (g_pRrecStream->hmp4 != MP4_INVALID_FILE_HANDLE)
            MP4Close(g_pRrecStream->hmp4);
        free(g_pRrecStream);
        g_pRrecStream = NULL;
    }
}
