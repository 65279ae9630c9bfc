/* Shared by the fuzz targets that reach the card: mounts the board's card
 * when it has one (scripts/fuzz gives every board a card) and lays out a
 * few photos, recordings, protected clips and the log folder, named and
 * dated as the recorder makes them, so that searches and uploads find
 * files. */
#ifndef FUZZ_CARD_H
#define FUZZ_CARD_H

#include "core/cdr_sd.h"
#include "core/cdr_util.h"
#include "tests/fuzz/fuzz_input.h"

#include <sys/stat.h>
#include <utime.h>

#include <string>

/* A file of text at path, dated when (YYYYMMDDhhmmss). */
static inline void fuzz_card_file(const std::string &path, const char *when, const std::string &text)
{
    fuzz_write_file(path.c_str(), text.data(), text.size());
    struct utimbuf t = {cdr_time_str_to_sec(when), cdr_time_str_to_sec(when)};
    utime(path.c_str(), &t);
}

/* 0 when the card is mounted and laid out; -1 when the board has none. */
static inline int fuzz_card_files(void)
{
    struct stat st;
    if (stat("/dev/mmcblk0", &st) != 0)
        return -1;
    cdr_sd_mount();
    if (g_sdIsOnline != CDR_SD_MOUNTED)
        return -1;
    for (const char *dir : {CDR_SD_PHOTO_DIR, CDR_SD_VIDEO_DIR, CDR_SD_GVIDEO_DIR, "/mnt/mmc/log", "/mnt/mmc/tmp"})
        mkdir(dir, 0755);
    for (const char *t : {"20260201100000", "20260201100001", "20260201100002", "20260201100003", "20260201100004",
                          "20260201100005", "20250101000001"}) {
        fuzz_card_file(std::string(CDR_SD_PHOTO_DIR "/") + t + ".jpg", t, "photo");
        fuzz_card_file(std::string(CDR_SD_VIDEO_DIR "/") + t + "_179.MP4", t, "mp4data");
        fuzz_card_file(std::string(CDR_SD_VIDEO_DIR "/") + t + "_179.jpg", t, "preview");
        fuzz_card_file(std::string(CDR_SD_GVIDEO_DIR "/") + t + "_010.mp4", t, "clip");
    }
    return 0;
}

#endif
