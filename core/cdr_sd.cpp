/* The SD card: detection of the card and its first partition, mounting it
 * on /mnt/mmc with the recorder's folders, measuring its space, and the
 * unmount of the device shut-down.
 *
 * g_sdIsOnline and g_SdParam are plain words: the record thread writes
 * them, the phone-app server reads them without a lock. */
#include "core/cdr_sd.h"

#include "core/cdr_audio.h"
#include "core/cdr_util.h"

#include <stdio.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

volatile int32_t g_sdIsOnline = CDR_SD_NONE;
cdr_sd_param_t g_SdParam;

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
    g_SdParam.total = (int32_t)total;
    g_SdParam.free = (int32_t)freemb;
    g_SdParam.used = (int32_t)(total - freemb);
    printf("total %d MB, used %d MB, free %d MB\n", g_SdParam.total, g_SdParam.used, g_SdParam.free);
    return 0;
}

int cdr_sd_get_status(void)
{
    return g_sdIsOnline;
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
    sleep(1);
    cdr_sd_get_space();
    mkdir(CDR_SD_VIDEO_DIR, 0755);
    mkdir(CDR_SD_PHOTO_DIR, 0755);
    mkdir(CDR_SD_INDEX_DIR, 0755);
    mkdir(CDR_SD_GVIDEO_DIR, 0755);
    /* segments an earlier run left unfinished have no movie box */
    return my_system("rm -rf /mnt/mmc/VIDEO/*mp4");
}

int cdr_sd_umount(void)
{
    my_system("sync");
    return my_system("umount /mnt/mmc/");
}
