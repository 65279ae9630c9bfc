/* Recording: the record thread, which cuts the H.264 stream of encoder
 * channel 0 and the AAC stream of audio encoder channel 0 into MP4 segments
 * of normally 180 s in /mnt/mmc/VIDEO, each handed to a threaded MP4
 * writer; the capture of the recording encoder's parameter sets; and the
 * segment-finished callback, which enters the segment into the index of
 * recorded files, names the picture of a photo-with-video event after it
 * and orders the protected clip. */
#ifndef CDR_RECORD_H
#define CDR_RECORD_H

#include <stdint.h>

#include <atomic>

#include <string>

#include "core/cdr_mp4_index.h"
#include "core/cdr_mp4_writer.h"
#include "platform/mpi_venc.h"

/* Parameter sets are kept without start code in 64-byte buffers; playback
 * puts a 4-byte start code before them in 64 bytes, so at most 60 fit. */
#define CDR_RECORD_PARAM_SET_MAX 60
/* Times a refused protected-clip request is asked again, 1 s apart. */
#define CDR_RECORD_CLIP_RETRIES 10

/* Segment length in ms: 180000. */
extern int32_t g_mp4filelen;
/* Index of the writer that takes frames, -1 before the first segment's
 * first IDR and between two segments; the photo-with-video event reads it
 * from other threads. */
extern std::atomic<int> g_mp4handle;
/* The record thread has been started. */
extern volatile int16_t g_TF_flag;
/* SPS and PPS of encoder channel 0 without start code, captured once per
 * process (read by the writer set-up and by playback). */
extern uint8_t recspsdata[CDR_MP4_PARAM_SET_LEN];
extern uint8_t recppsdata[CDR_MP4_PARAM_SET_LEN];
extern int32_t recspslen;
extern int32_t recppslen;

/* Mounts the card, prunes index pictures and starts the record thread;
 * called once by main. Returns 0. */
int cdr_record_start(void);
/* 1 (started now or before) or -1. */
int cdr_create_record_thread(void);
void *cdr_record_thread_pro(void *arg);
/* Records one segment into the folder dir, named by the time of its first
 * frame (an IDR) as T.mp4; 0 when the segment loop ran, -1 when no writer
 * could be made. */
int CreateMp4File_ex(const char *dir, int len_ms);
/* Captures the parameter sets once, from the SPS and PPS packs of a frame
 * of encoder channel 0 the segment loop took; a set too large to keep is
 * left out (the writers then take the stream's). 0, or -1 for a null
 * stream. */
int update_sps_pps(const VENC_STREAM_S *stream);
/* A segment writer for path and length (ms): its index, or -1. */
int cdr_record_writer_create(const char *path, int len_ms);
/* 16000 Hz, 2 channels, 16 bits, 1024 samples per AAC frame; -1 for a
 * null configuration, else 0. */
int cdr_mp4_set_audio_params(cdr_mp4_writer_t *config);
/* The segment-finished callback (writer thread); always 0. */
int record_mp4_finish(cdr_mp4_writer_t *ctx);

/* Stores one parameter set (bytes after the start code) into a 64-byte
 * buffer; -1 (nothing stored) for one over 60 bytes or of 0 bytes. */
int cdr_record_take_param_set(uint8_t *dst, int32_t *dst_len, const uint8_t *src, int len);
/* Non-zero when name (in /mnt/mmc/VIDEO) is a file of a segment whose
 * writer has not finished with its callback (T.mp4 and its side files, or
 * its finished T_S files): loop deletion and the recovery keep it. */
int cdr_record_segment_busy(const char *name);
/* Waits at most ms until every segment writer has finished, with its
 * finish callback (index entry, protected-clip request); 0, or -1 when
 * some still run. */
int cdr_record_wait_writers(int ms);
/* A photo-with-video event while no writer takes frames (g_mp4handle -1),
 * or while the running writer is full, the one the caller found at its
 * longest length (-1: none): held and applied to the next writer as it
 * starts (extended by seconds, the picture photo attached, protected for
 * mode 2). 0 when held (or one is held already), -1 when another writer
 * takes frames now: act on it. */
int cdr_record_hold_event(int full, int mode, int seconds, const char *photo);
/* The longest a segment lasts in seconds of frames: events extend it up to
 * twice its set length (g_mp4filelen). */
int cdr_record_segment_max_seconds(void);
/* 1 while an event is held for the next segment. */
int cdr_record_event_held(void);

/* The pending events of a segment T.mp4, kept on the card beside it as
 * T.mp4_evt from its first event until its photo is named and its
 * protected clip is done, so that the next start finishes both after a
 * crash (cdr_record_event.cpp). */
#define CDR_RECORD_EVENT_SUFFIX "_evt"
std::string cdr_record_event_path(const char *segment);
/* Writes the event file of the writer's segment as its events stand (the
 * first, the latest, the frames planned after the first), once its photo
 * is attached: replaced whole and synced; 0 or -1. */
int cdr_record_event_save(int handle);
/* At mount, for an event file name in dir that no running writer owns:
 * names the photo and queues the protected clip from the segment's
 * finished recording (once the index runs); the file is removed when that
 * is done, or at once when it is not an event (or not one its segment can
 * have) or nothing is left to do. While the segment itself is still there
 * unfinished (its recovery waits for room), the file stays for the
 * recovery that finishes it. What is not a regular file is left as it
 * is. */
int cdr_record_event_recover(const char *dir, const char *name);
/* 0 when the n bytes of text are a well-formed event file, else -1. */
int cdr_record_event_check(const char *text, size_t n);
/* 0 when they are one whose event lies in the recording of the segment
 * named segment_time (14 digits) holding frames video frames at fps (its
 * frame at most a second past the end; its time not before the segment's
 * nor past its longest length, with 5 s of slack), else -1: such an event
 * file is removed at mount. */
int cdr_record_event_check_in(const char *text, size_t n, const char *segment_time, uint32_t frames, uint32_t fps);
/* Asks for a protected clip in /mnt/mmc/GVIDEO, placed by anchor when
 * given (else by time), up to tries times 1 s apart; the event file is
 * removed when the clip is done. 0 when queued (or being made), else -1. */
int cdr_record_request_clip(const char *time, int seconds, const cdr_mp4cut_anchor_t *anchor, const char *event_file,
                            int tries);
/* Done callback of a protected clip: when the clip was made, removes the
 * event file (user, from malloc), then the clip notification. A clip not
 * made leaves the event file, and no notification: the card full, the
 * clip is cut again from the event file once the card has about the room
 * it needs (looked at every second); else the next mount finishes it. */
int record_clip_done(const char *path, void *user);
/* The segment the segment loop is recording. */
typedef struct {
    const char *dir;    /* its folder */
    int len_ms;
    int handle;         /* its writer, -1 until the first IDR */
    int started;        /* the first IDR was taken */
    int failed;         /* no writer could be made */
    uint64_t start_pts; /* time stamp of the first IDR (us) */
    uint64_t video_end; /* where its pictures end: the last one's time stamp and one frame (us) */
    uint64_t audio_end; /* where its sound ends: the last AAC frame's time stamp and its length (us) */
    char path[CDR_MP4_PATH_LEN];
    char follows[CDR_MP4_PATH_LEN]; /* the segment it directly follows, or "" */
} record_segment_t;

/* Hands one encoded video frame's NAL units to the segment's writer; the
 * writer is made at the first IDR, named T.mp4 in the segment's folder by
 * the time that frame arrived. No segment: nothing. */
void cdr_record_put_video(record_segment_t *seg, const VENC_STREAM_S *stream);
/* Whether the segment loop hands a NAL unit of this type to the writer
 * (started: the segment's first IDR was taken; sets_kept: the captured
 * SPS and PPS are the writer's). */
int cdr_record_nal_wanted(int type, int started, int sets_kept);
/* Whether the segment takes an AAC frame of time stamp pts (us): only once
 * it has started, and not when the frame ends before its first IDR. */
int cdr_record_audio_wanted(const record_segment_t *seg, uint64_t pts);

#endif
