/* Playback of recorded files through the "rec.sdp" media session: a
 * reader thread takes the video samples of the recordings in index order
 * from the key frame at or before a chosen time on, puts the recording's
 * SPS and PPS before every IDR and sends them paced to real time while a
 * client streams. The session's PLAY resumes the reader (from a key
 * frame), its end pauses it; the phone app chooses the time. */
#ifndef CDR_REC_PLAY_H
#define CDR_REC_PLAY_H

#include <stdint.h>

#include <atomic>

/* Frame buffer size of "rec.sdp": no recorded sample is longer. */
#define CDR_REC_FRAME_MAX 2073600
/* Playback time stamp step per sample, µs (30 frames/s). */
#define CDR_REC_FRAME_US 33333

/* Data callback: context, sample with start code, length, IDR flag. */
typedef int (*cdr_rec_data_callbak_t)(void *ctx, const uint8_t *data, int len, int idr);

extern std::atomic<int32_t> g_rec_flag;
extern std::atomic<int32_t> g_rec_pasueflag;
extern int32_t g_nRecSession;
extern std::atomic<int32_t> g_nRecSessionStatus;

/* Reader thread, data callback and the "rec.sdp" session; 0, or -1 when
 * the session could not be made. */
int cdr_rec_stream_start(void);
int cdr_rec_reader_start(void);
int cdr_rec_registre_data_callbak(cdr_rec_data_callbak_t cb);
void cdr_rec_stop(void);
void cdr_rec_pause(void);
void cdr_rec_resume(void);
/* Plays from the 14-digit time; 0, or -1 when no recording covers it. */
int cdr_rec_settime(const char *time_str);
int cdr_mp4dir_seek_play(const char *time_str);
/* Next video sample as a start-code NAL unit in a buffer the caller frees:
 * 0, or -1 (nothing to read now). */
int cdr_mp4dir_read_play_sample(uint8_t **data, uint32_t *len, int *nal_type);
int rec_stream_callbak(void *ctx, const uint8_t *data, int len, int idr);
int cdr_rec_rtsp_cb(int status);
void *rec_mp4_read_pro(void *arg);

#endif
