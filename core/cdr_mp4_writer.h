/* The MP4 writer: turns H.264 NAL units and raw AAC frames into an MP4 file
 * with one video and one AAC track.
 *
 * A threaded writer serves the record thread: frames are copied into its
 * 64-slot ring and written by the writer's own thread, which at the end
 * closes the file, gives it (and the segment preview) the final name
 * "B_NNN.MP4" and calls the owner's finish callback. A thread-less writer
 * serves the clip cutter, which writes frames itself and closes it.
 *
 * When the card fills under a threaded writer, what reached the card is
 * kept: the writer takes no more frames, says so once, and finishes the
 * file (movie box, final name) when room is made; should the recorder stop
 * first, the file keeps its name and side index and the next start
 * recovers it.
 *
 * Writers are found by index in g_mp4_list; every operation taking an
 * index answers -1 for an unknown one. The list and the context words the
 * event threads change are guarded by one lock inside the module. */
#ifndef CDR_MP4_WRITER_H
#define CDR_MP4_WRITER_H

#include <pthread.h>
#include <stdint.h>

#include "compat/mp4v2/mp4v2.h"
#include "core/cdr_ring.h"
#include "core/llist.h"

#define CDR_MP4_FRAME_VIDEO 0
#define CDR_MP4_FRAME_AUDIO 1

/* H.264 NAL unit types the writer knows. */
#define CDR_H264_NALU_PSLICE 1
#define CDR_H264_NALU_ISLICE 5
#define CDR_H264_NALU_SPS 7
#define CDR_H264_NALU_PPS 8

#define CDR_MP4_PATH_LEN 256
/* The longest extension of a segment: an hour, far beyond any event's. */
#define CDR_MP4_EXTEND_MAX_SECONDS 3600
/* A threaded writer's segment never takes more video frames than this many
 * times its planned length (minus one, as the planned length): events
 * extend it up to there and no further. */
#define CDR_MP4_LONGEST_TIMES 2
/* cdr_mp4_writer_extend: the extension would take the segment past its
 * longest length; nothing was changed. */
#define CDR_MP4_WRITER_FULL 1
#define CDR_MP4_PARAM_SET_LEN 64
/* Memory for frames that find a writer's ring full (a card slowed down by
 * a busy machine or by the work of an event): about 8 s of the
 * recording's 8 Mbit/s. Past it a frame is dropped. */
#define CDR_MP4_SPILL_BYTES (8u << 20)

/* One frame handed to a writer. Video data is 00 00 00 01 and one NAL
 * unit; audio data is one raw AAC frame without ADTS header. */
typedef struct {
    uint32_t kind;      /* CDR_MP4_FRAME_VIDEO or CDR_MP4_FRAME_AUDIO */
    int32_t nal_type;   /* 1, 5, 7, 8; 0 for audio */
    uint64_t pts;       /* microseconds; carried, not used for writing */
    int32_t len;        /* bytes at data */
    uint8_t *data;
} cdr_mp4_frame_t;

struct cdr_mp4_writer;
/* Called once on the writer's thread when a threaded writer has finished
 * its file (final name in path); it may block. */
typedef int (*cdr_mp4_finish_callbak)(struct cdr_mp4_writer *ctx);

/* Configuration (filled by the owner) and context of one writer. */
typedef struct cdr_mp4_writer {
    int32_t index;
    char path[CDR_MP4_PATH_LEN];   /* the file; after finishing its final name */
    int32_t seconds;               /* planned length */
    int32_t stop;                  /* 1 once the owner asked it to finish */
    int32_t audio;                 /* 1: an AAC track is added */
    uint8_t sps[CDR_MP4_PARAM_SET_LEN];
    uint8_t pps[CDR_MP4_PARAM_SET_LEN];
    int32_t spslen;                /* without start codes */
    int32_t ppslen;
    int32_t frames_to_go;          /* video frames still to be accepted */
    cdr_ring64_t ring;             /* cdr_mp4_frame_t copies */
    /* Frames that found the ring full wait behind it, in memory, while the
     * card is slow (up to CDR_MP4_SPILL_BYTES for all writers together;
     * changed under the writers' lock). */
    struct cdr_mp4_spill *spill;
    int32_t spill_frames;          /* frames waiting there */
    int32_t spill_said;            /* the wait has been said */
    MP4FileHandle hmp4;
    uint32_t video_track;
    uint32_t audio_track;
    int32_t sample_rate;           /* Hz */
    int32_t channels;
    int32_t bits_per_sample;
    int32_t samples_per_frame;     /* per AAC frame */
    int32_t audio_reserved;        /* always 0 */
    int32_t timescale;             /* 90000 */
    int32_t fps;                   /* 30 */
    uint16_t width;
    uint16_t height;
    cdr_mp4_finish_callbak finish_callbak;
    char photo_path[CDR_MP4_PATH_LEN];
    int32_t photo_set;
    int32_t counting;              /* 1 from the first event on */
    int32_t post_event_frames;     /* video frames accepted since then */
    int32_t post_event_seconds;    /* cdr_mp4_post_event_seconds of them (0
                                    * without an event), set before the callback */
    int32_t protect;
    pthread_t tid;                 /* 0 for a thread-less writer */
    /* The side index of a threaded writer (its thread only): the samples
     * written, kept beside the file so that a segment cut off by a crash
     * can be finished at the next start (cdr_mp4_recover.h). */
    int side_fd;                   /* -1: none */
    uint8_t *side_buf;             /* records not yet written out */
    uint32_t side_len;
    uint32_t side_cap;
    int64_t side_flushed_ms;       /* monotonic time of the last write-out */
    /* Where the first event came in the recording itself: events are tied
     * to frames, not to the wall clock, which a busy board or a clock set
     * from GPS moves apart from the frames. */
    int32_t video_put;             /* video frames queued into the file so far */
    int32_t event_frame;           /* video_put at the first event; -1 none */
    int32_t last_event_frame;      /* video_put at the latest event; -1 none */
    char follows[CDR_MP4_PATH_LEN]; /* the segment (T.mp4) this one directly
                                     * follows, set by the owner; "" none */
    int32_t frames_taken;          /* video frames counted against the segment */
    int32_t frames_max;            /* the most it takes; 0 no bound (thread-less) */
    /* The card took no more of the file (its thread sets it, under the
     * lock): the frames that follow are dropped, the owner ends the
     * segment, and the file is finished once room is made. */
    int32_t card_full;
    int32_t side_failed;           /* a write of the side index failed (said once) */
    int32_t unfinished;            /* finishing left the file without its movie box
                                    * (no room came): it keeps its name and side
                                    * index for the recovery at the next start */
    int32_t holds;                 /* work on the segment's files still running
                                    * elsewhere (its preview): it finishes after */
} cdr_mp4_writer_t;

/* Every writer context, newest first. */
extern llist *g_mp4_list;

/* A threaded writer from a configuration the caller allocated with malloc
 * (or calloc): the writer owns it from here on, also when this fails.
 * Returns the new index or -1. */
int cdr_mp4_writer_create(cdr_mp4_writer_t *config);
/* Copies the frame into the writer's ring (a full ring drops it, the
 * frame still counts); 0, or -1 for an unknown or stopping writer. */
int cdr_mp4_writer_put_frame(int index, const cdr_mp4_frame_t *frame);
int cdr_mp4_writer_stop(int index);
/* Video frames still to be accepted, or -1. */
int cdr_mp4_writer_remaining(int index);
/* 1 when the card took no more of the writer's file (the segment should
 * end), 0 while it does, -1 for an unknown writer. */
int cdr_mp4_writer_card_full(int index);
/* Work on a threaded writer's files done on another thread (the segment's
 * preview): after a hold the writer finishes its file (and renames the
 * preview) only once the hold is released. 0, or -1 for an unknown
 * writer or one that is finishing already. */
int cdr_mp4_writer_hold(int index);
void cdr_mp4_writer_release(int index);
/* Frames the threaded writers dropped since the start: their ring was full
 * and the memory behind it too. */
uint64_t cdr_mp4_writer_ring_drops(void);
/* Writers whose file waits for room on a full card stop waiting and leave
 * it to the recovery at the next start (the recorder stops). */
void cdr_mp4_writer_stop_waiting(void);
/* The owner's check whether the card of writer index's file went away
 * (non-zero: gone); a writer waiting for room on a gone card stops
 * waiting and leaves its file to the recovery. */
void cdr_mp4_writer_set_card_gone(int (*gone)(int index));
/* frames to go := seconds x fps + (frames to go mod fps); counting := 1.
 * -1 also for negative seconds or more than CDR_MP4_EXTEND_MAX_SECONDS;
 * CDR_MP4_WRITER_FULL, with nothing changed, when the segment would take
 * more than frames_max frames (the event then belongs to the next one). */
int cdr_mp4_writer_extend(int index, int seconds);
/* A segment that holds an event has at least this many post-event
 * seconds: its clip's window, (post-event seconds - 1) s past the event's
 * whole second, then ends after the event's frame whatever the key-frame
 * alignment, also when the segment stopped right after the event. */
#define CDR_MP4_POST_EVENT_MIN_SECONDS 2
/* The post-event seconds of a segment holding an event, with post_frames
 * video frames from the event on: post_frames / fps rounded down, at least
 * CDR_MP4_POST_EVENT_MIN_SECONDS. The photo and the clip are numbered
 * with them + 5 (10 after a normal 5-s extension). */
int cdr_mp4_post_event_seconds(int post_frames, int fps);
/* Attaches the photo of a photo-with-video event; -1 when one is attached. */
int cdr_mp4_writer_set_photo(int index, const char *photo_path);
int cdr_mp4_writer_set_protect(int index, int value);
/* The photo-attached flag, or -1. */
int cdr_mp4_writer_photo_set(int index);
/* A copy of the context's words (path, photo, protect, event_frame,
 * follows...) taken under the lock; 0, or -1 for an unknown writer. The
 * copy's ring and handles are not the caller's to use. */
int cdr_mp4_writer_snapshot(int index, cdr_mp4_writer_t *out);

/* A thread-less writer from a copy of the configuration (30 frames/s,
 * time scale 90000 and 1920 x 1080 forced); the caller keeps its own.
 * Returns the index or -1. */
int cdr_mp4_writer_create_direct(const cdr_mp4_writer_t *config);
/* Writes one frame at once; 0 or -1. Once the card takes no more of the
 * file (said once), no further frame is written and
 * cdr_mp4_writer_card_full answers 1. Writing and closing a thread-less
 * writer are up to its one owner thread (the clip cutter, the recovery). */
int cdr_mp4_writer_write_frame(int index, cdr_mp4_frame_t *frame);
/* Closes a thread-less writer's file and frees its context; 0, or -1
 * for an unknown writer or a file left without its movie box (the card
 * full). */
int cdr_mp4_writer_close(int index);

/* The file itself. */
int cdr_mp4_writer_open(cdr_mp4_writer_t *ctx);
int sync_frame_to_mp4(cdr_mp4_writer_t *ctx, cdr_mp4_frame_t *frame);
/* Writes one NAL unit; overwrites its start code with the length. */
int _Mp4VEncode(cdr_mp4_writer_t *ctx, uint8_t *data, int len, int nal_type);
int cdr_mp4_write_audio(cdr_mp4_writer_t *ctx, const uint8_t *data, int len);
/* Closes the file and gives it (and its preview) the final name. */
void cdr_mp4_writer_finalize(cdr_mp4_writer_t *ctx);
void *write_frame_to_mp4_pro(void *arg);

/* List callbacks and helpers of the writer list. */
int mp4list_index_eq(const void *key, const void *node_data);
void Mp4ItemFree(void *data);
/* Unused by the system, kept with the writer. */
int mp4list_int_eq(const void *key, const void *node_data);
void mp4list_int_print(void *data);
void mp4_frame_free(void *frame);

#endif
