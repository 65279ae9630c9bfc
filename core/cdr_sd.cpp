/* The SD card: detection of the card and its first partition, mounting it
 * on /mnt/mmc with the recorder's folders (all of them, mended at every
 * mount) and the recovery of the segments an earlier run left unfinished,
 * following the card as it is pulled and put back, measuring its space,
 * and the unmount of the device shut-down.
 *
 * g_sdIsOnline and g_SdParam are plain words: the record thread writes
 * them, the phone-app server reads them without a lock. */
#include "core/cdr_sd.h"

#include "core/cdr_audio.h"
#include "core/cdr_gps_trail.h"
#include "core/cdr_log.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_util.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>

volatile int32_t g_sdIsOnline = CDR_SD_NONE;
cdr_sd_param_t g_SdParam;
/* Mounts made so far: files held open across a card swap compare it. */
static std::atomic<uint32_t> g_sd_mounts{0};

uint32_t cdr_sd_mount_count(void)
{
    return g_sd_mounts.load();
}

uint32_t cdr_sd_blocks_to_mb(uint64_t block_size, uint64_t blocks)
{
    /* blocks x block size stays far below 2^64 for any card */
    uint64_t mb = (blocks * block_size) >> 20;
    return mb > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)mb;
}

int cdr_sd_get_space(void)
{
    struct statfs st;
    if (statfs(CDR_SD_MOUNT_DIR, &st) != 0) {
        printf("error, statfs failed !\n");
        return -1;
    }
    uint32_t total = cdr_sd_blocks_to_mb((uint64_t)st.f_bsize, (uint64_t)st.f_blocks);
    uint32_t freemb = cdr_sd_blocks_to_mb((uint64_t)st.f_bsize, (uint64_t)st.f_bfree);
    /* printed when it changes: the record thread measures before every
     * segment and every second while it waits */
    bool changed = g_SdParam.total != (int32_t)total || g_SdParam.free != (int32_t)freemb;
    g_SdParam.total = (int32_t)total;
    g_SdParam.free = (int32_t)freemb;
    g_SdParam.used = (int32_t)(total - freemb);
    if (changed)
        printf("total %d MB, used %d MB, free %d MB\n", g_SdParam.total, g_SdParam.used, g_SdParam.free);
    return 0;
}

int cdr_sd_get_status(void)
{
    return g_sdIsOnline;
}

/* The card is in its slot (the card-detect node) and, once mounted, still
 * mounted: /mnt/mmc shows another device than its parent. */
static bool card_in_slot(void)
{
    struct stat st;
    return stat("/dev/mmcblk0", &st) == 0;
}

static bool card_mounted(void)
{
    struct stat m, parent;
    return stat(CDR_SD_MOUNT_DIR, &m) == 0 && stat(CDR_SD_MOUNT_DIR "..", &parent) == 0 &&
           m.st_dev != parent.st_dev;
}

int cdr_sd_card_mounted(void)
{
    return card_mounted() ? 1 : 0;
}

/* Every folder the recorder writes on the card: the recordings' four,
 * the clips and lists (tmp), the event log and the GPS trail. */
static const char *const g_sd_folders[] = {
    CDR_SD_VIDEO_DIR, CDR_SD_PHOTO_DIR, CDR_SD_INDEX_DIR, CDR_SD_GVIDEO_DIR,
    CDR_SD_CLIP_DIR,  CDR_LOG_DIR,      CDR_GPS_TRAIL_DIR,
};

int cdr_sd_make_folders(void)
{
    int rc = 0;
    for (const char *dir : g_sd_folders) {
        if (cdr_safe_dir_make(dir) != 0)
            rc = -1;
    }
    return rc;
}

int cdr_sd_recorder_folder(const char *name)
{
    size_t len = strlen(name);
    while (len > 0 && (name[len - 1] == '.' || name[len - 1] == ' '))
        len--;
    for (const char *dir : g_sd_folders) {
        const char *base = dir + strlen(CDR_SD_MOUNT_DIR);
        if (len > 0 && strlen(base) == len && strncasecmp(name, base, len) == 0)
            return 1;
    }
    return 0;
}

int cdr_sd_mount(void)
{
    struct stat st;
    if (stat("/dev/mmcblk0", &st) != 0) {
        g_sdIsOnline = CDR_SD_NONE;
        g_SdParam.free = 0;
        return CDR_SD_NONE;
    }
    if (stat("/dev/mmcblk0p1", &st) != 0) {
        printf("...load TF card failed...\n");
        cdr_audio_play_prompt(3, 0);   /* "nosd" */
        g_sdIsOnline = CDR_SD_NO_PARTITION;
        g_SdParam.free = 0;
        return CDR_SD_NO_PARTITION;
    }

    printf("...load TF card success...\n");
    g_sdIsOnline = CDR_SD_MOUNTED;
    mkdir(CDR_SD_MOUNT_DIR, 0755);
    /* The mount's own result is not tested: a failed mount shows as the
     * root file system's space or a statfs failure. */
    my_system("mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/");
    /* the mount shows within a second, or not at all */
    for (int i = 0; i < 100 && !card_mounted(); i++)
        usleep(10000);
    g_sd_mounts++;
    cdr_sd_get_space();
    /* A link that a card brings in place of one of the recorder's folders
     * is removed and the folder made, a file there is set aside: nothing
     * the recorder writes or deletes there may land elsewhere, and the
     * event log and trail are kept on a card put back as on the first. */
    cdr_sd_make_folders();
    /* Segments an earlier run (or the card's last mount) left unfinished
     * are finished from their side indexes; only what cannot be recovered
     * is removed. */
    cdr_sd_recover_segments(CDR_SD_VIDEO_DIR);
    return 0;
}

int cdr_sd_follow_card(void)
{
    if (g_sdIsOnline == CDR_SD_NONE)
        return 0;
    /* The mount is looked at before the slot: a pulled card leaves the
     * slot before its mount goes, so a mount seen gone by a pull is always
     * followed by an empty slot, however late this thread runs between
     * the two looks. */
    const bool mount_ok = g_sdIsOnline != CDR_SD_MOUNTED || card_mounted();
    const bool in_slot = card_in_slot();
    if (in_slot && mount_ok)
        return 0;
    if (!in_slot)
        printf("...TF card removed...\n");
    else
        printf("...TF card no longer mounted...\n");
    /* what is still open on the old mount goes on there; the path is free
     * for the next mount */
    if (card_mounted())
        my_system("umount -l /mnt/mmc/");
    g_sdIsOnline = CDR_SD_NONE;
    g_SdParam.free = 0;
    return 1;
}

int cdr_sd_umount(void)
{
    my_system("sync");
    return my_system("umount /mnt/mmc/");
}
