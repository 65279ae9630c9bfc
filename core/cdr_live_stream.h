/* The live stream: the H.264 NAL units of encoder channel 1 (640x480)
 * handed to the registered frame callbacks while a client plays
 * "live.sdp" or a push to the vehicle platform's server runs; slot 1 feeds
 * the "live.sdp" media session, slot 4 the RTSP push. Also the flags
 * through which the live and playback sessions take turns. */
#ifndef CDR_LIVE_STREAM_H
#define CDR_LIVE_STREAM_H

#include <stdint.h>

#include <atomic>

typedef struct {
    uint16_t nal_type;      /* 1 P slice, 5 IDR, 6 SEI, 7 SPS, 8 PPS */
    uint32_t reserved;      /* always 0 */
    uint64_t pts;           /* the pack's time stamp, µs */
} cdr_frame_info_t;

/* A frame callback: context (always null), one NAL unit with its 4-byte
 * start code, its length, its information. */
typedef int (*cdr_stream_callbak_t)(void *ctx, const uint8_t *data, int len, cdr_frame_info_t info);

#define CDR_STREAM_CALLBAK_SLOTS 5
/* Frame buffer size of "live.sdp": no live NAL unit is longer. */
#define CDR_LIVE_FRAME_MAX 307200

extern cdr_stream_callbak_t g_fun_callbak[CDR_STREAM_CALLBAK_SLOTS];
/* 1 while a client plays "live.sdp". */
extern std::atomic<int32_t> g_nLivePlayFlag;
/* 1 while a push to the platform's server runs (set by the push client). */
extern std::atomic<uint8_t> g_ucRealtimePushAVFlag;
extern int32_t g_nLiveSession;
extern std::atomic<int32_t> g_nLiveSessionStatus;

/* Clears the five slots (media start). */
void cdr_stream_callbak_clear(void);
int cdr_stream_setevent_callbak(int slot, cdr_stream_callbak_t cb);
/* Live thread, slot 1, the "live.sdp" session; 0, or -1 without session. */
int cdr_live_stream_start(void);
int cdr_create_live_thread(void);
void *cdr_live_thread_pro(void *arg);
int live_stream_callbak(void *ctx, const uint8_t *data, int len, cdr_frame_info_t info);
/* Slot 4: feeds the RTSP push client while a push runs. */
int push_stream_callbak(void *ctx, const uint8_t *data, int len, cdr_frame_info_t info);
int cdr_live_rtsp_cb(int status);

#endif
