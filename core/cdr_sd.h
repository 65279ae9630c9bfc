/* The SD card: detection and mounting on /mnt/mmc, its space, loop
 * deletion of the oldest recordings when free space runs low, the pruning
 * of index pictures older than the oldest recording, and the unmount at
 * shut-down.
 *
 * Card layout: /mnt/mmc/VIDEO (segments and their previews), PHOTO, INDEX
 * (index pictures named by time), GVIDEO (protected clips), tmp (clips on
 * request, lists), log (event log), GPSTrail; every mount makes them all
 * (the phone-app server's start makes tmp, log and GPSTrail too). */
#ifndef CDR_SD_H
#define CDR_SD_H

#include <stddef.h>
#include <stdint.h>

#define CDR_SD_MOUNT_DIR   "/mnt/mmc/"
#define CDR_SD_VIDEO_DIR   "/mnt/mmc/VIDEO"
#define CDR_SD_PHOTO_DIR   "/mnt/mmc/PHOTO"
#define CDR_SD_INDEX_DIR   "/mnt/mmc/INDEX"
#define CDR_SD_GVIDEO_DIR  "/mnt/mmc/GVIDEO"

/* Recording goes on while more than this is free (MiB). */
#define CDR_SD_MIN_FREE_MB 1023u
/* Entries of VIDEO removed per loop-deletion pass. */
#define CDR_SD_LOOP_DELETE_COUNT 6
/* Loop deletion frees this much more than the threshold, so that the
 * segments that follow find their room there (MiB). */
#define CDR_SD_ROOM_HEADROOM_MB 64u
/* Clips made on request (phone app, vehicle platform) and clip copies. */
#define CDR_SD_CLIP_DIR "/mnt/mmc/tmp"

/* Card states of g_sdIsOnline. */
#define CDR_SD_NONE          0
#define CDR_SD_MOUNTED       1
#define CDR_SD_NO_PARTITION  2

/* Sizes in MiB: total, used and free from here; the folder sizes from the
 * phone-app server's SD information. */
typedef struct {
    int32_t total;
    int32_t used;
    int32_t free;
    int32_t video;
    int32_t protect;
    int32_t photo;
    int32_t other;
} cdr_sd_param_t;

/* Plain words written by the record thread, read without a lock. */
extern volatile int32_t g_sdIsOnline;
extern cdr_sd_param_t g_SdParam;

/* 0 (no card) or 2 (no partition), or 0 when the card was mounted (and
 * the unfinished segments on it recovered). */
int cdr_sd_mount(void);
/* Makes every folder of the recorder on the mounted card a real folder (a
 * link in its place removed, a file set aside, see cdr_safe_dir_make): 0,
 * or -1 when one of them could not be made. */
int cdr_sd_make_folders(void);
/* 1 when name (one path component at the card's top) is one of the
 * recorder's folders there, compared as the card's FAT file system looks
 * names up: without case and without trailing dots and blanks ("video."
 * is VIDEO); else 0. */
int cdr_sd_recorder_folder(const char *name);
/* How many times a card was mounted in this process: a file opened on the
 * card before another mount is on a card that is gone. */
uint32_t cdr_sd_mount_count(void);
/* Notices a card that was pulled (or lost its mount): state 0, so that the
 * record thread mounts it again when it is back; 1 when it went, else 0. */
int cdr_sd_follow_card(void);
/* Finishes the segments of dir that an earlier run left unfinished (see
 * cdr_mp4_recover.h); the number recovered. */
int cdr_sd_recover_segments(const char *dir);
/* A segment was left unrecovered (its card went away under its writer,
 * now 1: the card is back, or it is about to be): the recovery of VIDEO
 * runs again, at once when the card is mounted (now), else once the card
 * has more room (cdr_sd_recover_retry). */
void cdr_sd_recover_later(int now);
/* Runs the recovery of VIDEO again on a thread of its own when a segment
 * was left unrecovered and the card is mounted with more room than it had
 * then (record thread, with room to record). */
void cdr_sd_recover_retry(void);
/* 0, or -1 when statfs fails. */
int cdr_sd_get_space(void);
int cdr_sd_get_status(void);
/* 1 while a card's file system is mounted on the card's folder (whatever
 * the recorder's card state says yet), else 0. */
int cdr_sd_card_mounted(void);
/* "sync", "umount /mnt/mmc/" (device shut-down). */
int cdr_sd_umount(void);
/* 1 when the card is mounted and has more than 1023 MiB free, or loop
 * deletion (on its own thread, woken here) can make that room while the
 * next segment records; else 0, and the recordings stay and why recording
 * waits is printed once per change. */
int cdr_sd_check_space(void);
/* While a segment records: wakes loop deletion when no more than the
 * threshold and the headroom is free. */
void cdr_sd_watch_space(void);
/* Removes the index pictures older than the oldest entry of VIDEO (all of
 * them when VIDEO holds no file). */
void cdr_video_index_file_synchronous(void);

/* Pieces of the above, on any folders.
 *
 * MiB in blocks of block_size bytes, computed in 64 bits: a card with small
 * clusters does not read as 0 MiB. */
uint32_t cdr_sd_blocks_to_mb(uint64_t block_size, uint64_t blocks);
/* Names (of segments still being written) that loop deletion keeps. */
typedef int (*cdr_sd_keep_fn)(const char *name);
/* 1 when name (in VIDEO) is a file of a recording as the recorder names
 * it: T.mp4, T_S.MP4, T_S.jpg, T.mp4_pre, T.mp4_idx, T.mp4_evt, T.mp4_rec
 * (T 14 digits, S three digits or more); else 0. */
int cdr_sd_recording_file(const char *name);
/* 1 when name is a file the recorder keeps beside a recording or a photo
 * for its own use, beyond the card's layout: a running segment's side
 * index T.mp4_idx, its pending event T.mp4_evt, the new text of that
 * event file before it replaces it (cdr_sd_event_copy_file) and its
 * recovery copy T.mp4_rec (T 14 digits), and a photo's unfinished EXIF
 * insertion "<photo>_tmp" and six characters; else 0. Such files are
 * never listed, counted or offered to the phone app or the vehicle
 * platform. */
int cdr_sd_side_file(const char *name);
/* 1 when name is ".T.mp4_evt.P.N" (T 14 digits, P and N digits): an event
 * file's new text written aside before it replaces T.mp4_evt; else 0. */
int cdr_sd_event_copy_file(const char *name);
/* 1 when name is the temporary file of an EXIF insertion into a photo:
 * "<photo>_tmp" and six characters; else 0. */
int cdr_sd_exif_temp_file(const char *name);
/* 1 when name (in /mnt/mmc/tmp) is a clip made on request or a clip copy:
 * "<1 to 20 digits>_<3 digits or more>.mp4"; else 0. */
int cdr_sd_clip_file(const char *name);
/* MiB that loop deletion may free: the recordings' files of dir (not those
 * keep() accepts) and the clips of clip_dir (either may be null). */
uint64_t cdr_sd_room_deletable_mb(const char *dir, const char *clip_dir, cdr_sd_keep_fn keep);
/* Loop deletion: unlinks the recordings of dir (each with its side files,
 * not those keep() accepts) and the clips of clip_dir, oldest first, until
 * free_mb() is above want_mb or nothing is left; the files removed. */
int cdr_sd_make_room(const char *dir, const char *clip_dir, cdr_sd_keep_fn keep, uint64_t want_mb,
                     uint64_t (*free_mb)(void));
/* The loop-deletion decision: 1 when deleting can bring free_mb over the
 * threshold (free + deletable > CDR_SD_MIN_FREE_MB), else 0. */
int cdr_sd_deleting_helps(uint64_t free_mb, uint64_t deletable_mb);
/* The bytewise-smallest regular-file name of dir into name: 1 found, 0
 * the folder holds no file, -1 it can't be opened. */
int cdr_sd_oldest_file(const char *dir, char *name, size_t size);
/* Removes the regular files of index_dir whose names sort bytewise before
 * `before`; the number removed, or -1 when the folder can't be opened. */
int cdr_sd_prune_index(const char *index_dir, const char *before);

#endif
