/* The recorder's RTSP server as the recorder core sees it: the server
 * start and the media sessions through which the core hands encoded
 * H.264 frames to the server, one NAL unit at a time. */
#ifndef CDR_RTSP_H
#define CDR_RTSP_H

#include <stdint.h>

/* Status callback of a media session: 1 OPTIONS, 2 DESCRIBE, 3 SETUP,
 * 4 PLAY after a successful request of a client naming the session, 5 when
 * such a client's channel ends after PLAY (TEARDOWN or a lost client).
 * Runs on the server's threads, never under a lock of the server. */
typedef int (*MediaSessionStatusCallback)(int method);

/* Parameter sets a session's description announces: fills the SPS and
 * PPS (NAL units without start code, at most CDR_RTSP_PARAM_SET_MAX bytes
 * each) and their lengths; 0, or -1 when it has none (the fixed ones are
 * announced then). Runs on the server's request threads. */
#define CDR_RTSP_PARAM_SET_MAX 64
typedef int (*MediaSessionParamsCallback)(uint8_t *sps, int *spslen, uint8_t *pps, int *ppslen);

#define RTSP_METHOD_OPTIONS  1
#define RTSP_METHOD_DESCRIBE 2
#define RTSP_METHOD_SETUP    3
#define RTSP_METHOD_PLAY     4
#define RTSP_METHOD_TEARDOWN 5

/* Starts the server on port; 0 when it runs, -1 when a step failed. */
int cdr_rtsp_init(int port);

/* A session named name ("live.sdp", "rec.sdp") with eight frame buffers of
 * size bytes: its index (0 or 1), or -1. */
int cdr_rtsp_create_mediasession(const char *name, int size, MediaSessionStatusCallback cb);

/* Queues one NAL unit beginning with the 4-byte start code (which is not
 * sent); the bytes are copied. 0 queued, -1 refused (bad index, queue
 * full, longer than the session's buffers). */
int cdr_rtsp_send_frame(int session, const uint8_t *data, int len, uint64_t pts_us);

/* Sets where the session's description takes its parameter sets from;
 * 0, or -1 for a bad index. */
int cdr_rtsp_set_session_params(int session, MediaSessionParamsCallback cb);

/* 1 while a client bound to the session has played and not left, else 0. */
int cdr_rtsp_session_streaming(int session);

#endif
