/* Inside the RTSP server: the client channel records, the media session
 * records, the server's locks and the functions the server core, the
 * request handling and the RTP/RTCP transport call in each other.
 *
 * Locking: the in-use flags change under rtspd_semop; a channel's failure
 * states, its release and the start of its streaming under
 * rtspd_semop_sending_data; every packet or reply written to a client is
 * written whole under the channel's rtp_rtcp_lock (taken before
 * rtspd_semop_sending_data where both are needed). The sending flag is
 * atomic so that writers can test it before each packet. */
#ifndef RTSPD_H
#define RTSPD_H

#include <pthread.h>
#include <semaphore.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <atomic>
#include <mutex>

#include "librtsp/cdr_rtsp.h"
#include "librtsp/osal.h"

#define MAX_RTSP_CLIENT      5
#define RTSP_BUFFERSIZE      4096
#define RTSP_FIELD_LEN       128
#define RTP_PKT_BUF_LEN      1500
#define RTSP_SERVER_NAME     "qvrtspd"
#define RTSP_SERVER_VERSION  "1.0"
#define RTSP_VER             "RTSP/1.0"
#define RTP_PAYLOAD_H264     96
#define RTSP_START_PORT      5004

/* Channel state codes. */
enum {
    RTSP_STATE_NEW = 0,
    RTSP_STATE_OPTIONS_FAIL = 1, RTSP_STATE_OPTIONS = 2,
    RTSP_STATE_DESCRIBE_FAIL = 3, RTSP_STATE_DESCRIBE = 4,
    RTSP_STATE_SETUP_FAIL = 5, RTSP_STATE_SETUP = 6,
    RTSP_STATE_PLAY_FAIL = 7, RTSP_STATE_PLAY = 8,
    RTSP_STATE_TEARDOWN_FAIL = 9, RTSP_STATE_TEARDOWN = 16,
    RTSP_STATE_NOMATCH = 17, RTSP_STATE_READ_FAIL = 18,
};

/* One client slot. Fields marked server-wide are meaningful in channel 0's
 * record only. */
typedef struct {
    int32_t payload_type;
    int32_t session_id;
    int32_t server_port;            /* server-wide */
    int32_t is_unicast;
    int32_t cseq;
    int32_t file_flag;
    int32_t client_total;           /* server-wide */
    int32_t in_use;
    std::atomic<int32_t> state;
    int32_t media_type;
    std::atomic<int32_t> sending;
    int32_t interleaved;
    int32_t zero_send_count;
    int32_t video_req, audio_req;
    int32_t cli_rtp_port_v, cli_rtp_port_a, cli_rtcp_port_v, cli_rtcp_port_a;
    int32_t ser_rtp_port_v, ser_rtp_port_a, ser_rtcp_port_v, ser_rtcp_port_a;
    int32_t il_rtp_v, il_rtp_a, il_rtcp_v, il_rtcp_a;
    uint32_t ssrc_v;
    uint32_t ts_v;
    uint32_t ts_a;
    int32_t frame_rate[2];
    uint16_t seq_v, seq_a;
    uint32_t ssrc_a;
    uint32_t pkt_count_v, octet_count_v, pkt_count_a, octet_count_a;
    int32_t listen_sock;            /* server-wide */
    int32_t rtp_sock_v, rtcp_sock_v, rtp_sock_a, rtcp_sock_a;
    pthread_t req_thread, accept_thread, rtcp_thread, setup_thread;
    int32_t rtsp_sock;
    int32_t chn;
    char client_ip[RTSP_FIELD_LEN];
    char path[RTSP_FIELD_LEN];
    char host[RTSP_FIELD_LEN];      /* server-wide */
    uint8_t pkt_buf[RTP_PKT_BUF_LEN];
    char request[RTSP_BUFFERSIZE + 1];
    char reply[RTSP_BUFFERSIZE];
    char sdp[RTSP_BUFFERSIZE];

    /* Bumped at every hand-over of the slot: a thread of an earlier client
     * compares it before touching the record. */
    std::atomic<uint32_t> generation;
    /* Reached PLAY in this use of the slot (status 5 is owed at the end). */
    std::atomic<int32_t> played;
    /* A PLAY of this use bound a session: it holds the session from then
     * on, while its reply is still being sent. */
    std::atomic<int32_t> play_bound;
    /* Released: sockets shut down, closing left to the request thread. */
    std::atomic<int32_t> released;
    /* The set-up thread of this use, joined by the request thread. */
    int32_t setup_started;
    /* Monotonic µs of the accept; a connection that has answered no
     * request RTSP_FIRST_REQUEST_US later, or has not played
     * RTSP_PLAY_LIMIT_US later, is closed. */
    int64_t accepted_us;
    int32_t answered;
    /* Monotonic µs of the successful PLAY: frames queued before it are
     * not this client's. */
    std::atomic<int64_t> play_us;
    /* Whether the lines of this use of the slot are said (the quiet log,
     * rtsp_log.cpp): its connection's, set at the accept, and its current
     * request's, set as each request is read. */
    std::atomic<int32_t> log_said;
    std::atomic<int32_t> log_request;
} rtsp_chn_t;

/* A connection must have a request answered this long after its accept,
 * or it is closed: idle connections cannot hold the five slots. */
#define RTSP_FIRST_REQUEST_US 10000000
/* A connection that has not played this long after its accept is closed,
 * whatever it sends: keep-alives cannot hold the five slots. */
#define RTSP_PLAY_LIMIT_US 60000000

extern rtsp_chn_t *rtsp[MAX_RTSP_CLIENT];

extern std::mutex rtspd_semop;
extern std::mutex rtspd_semop_sending_data;
extern sem_t rtspd_lock[MAX_RTSP_CLIENT];
extern std::mutex rtp_rtcp_lock[MAX_RTSP_CLIENT];
/* Guards the host field of channel 0's record, which every channel's
 * requests write and the descriptions and RTCP reports read. */
extern std::mutex rtspd_host_lock;
/* The audio switch: the description offers video only, so every DESCRIBE
 * leaves it off (0) with the encoding type 1; no audio is ever streamed. */
extern std::atomic<int> audio_enable;
extern std::atomic<int> audio_encode_type;

/* A thread argument carrying a channel and the generation of its use. */
static inline void *rtsp_chn_arg(int chn, uint32_t gen)
{
    return (void *)(((uintptr_t)gen << 8) | (uintptr_t)chn);
}
/* What an RTCP thread gets from the set-up thread (it frees it): the
 * slot may serve another client before the thread first runs. */
typedef struct {
    int chn;
    uint32_t gen;
    char ip[RTSP_FIELD_LEN];
} rtcp_thread_arg_t;

static inline int rtsp_arg_chn(void *arg) { return (int)((uintptr_t)arg & 0xFF); }
static inline uint32_t rtsp_arg_gen(void *arg) { return (uint32_t)((uintptr_t)arg >> 8); }

/* ---- media sessions ---- */
#define MAX_MEDIA_SESSION    2
#define SESSION_FRAME_BUFS   8

typedef struct {
    uint8_t *buf;
    int32_t len;
    uint64_t pts;
    int64_t enq_us;                 /* monotonic µs when it was queued */
} MediaFrame;

typedef struct {
    char name[128];
    std::atomic<int32_t> chn;       /* bound channel, -1 until a request names the session */
    std::atomic<uint32_t> gen;      /* the generation of that channel's use */
    uint8_t *bufs[SESSION_FRAME_BUFS];
    MediaFrame frames[SESSION_FRAME_BUFS];
    OSAL_Queue queue;
    pthread_t sender;
    MediaSessionStatusCallback cb;
    int32_t next_buf;
    int32_t buf_size;
    /* Readable while frames were queued since the sender last looked:
     * the sender sleeps on it instead of polling. */
    int wake_fd;
    std::atomic<MediaSessionParamsCallback> params_cb;
} MediaSession;

extern MediaSession g_media_session[MAX_MEDIA_SESSION];
extern std::atomic<int> g_media_session_count;
/* Frees the sessions' buffers (server start failure). */
void rtspd_free_mediasessions(void);
/* The first created session whose name occurs in path: its index, or -1.
 * A PLAY binds it to chn, and a client that was streaming it is told
 * (RTCP BYE) and closed; a TEARDOWN never binds it; any other request
 * binds it only while no client holds it (has played, or has had its PLAY
 * bind it, and not left). */
int rtsp_bind_session(int chn, const char *path, int method);
/* Whether the session is bound to this use of chn. */
bool rtsp_session_bound(const MediaSession *s, int chn);
/* Whether this use of chn has played and not been released. */
bool rtsp_chn_holds(int chn);

/* ---- server core ---- */
/* Releases a channel: sockets shut down (closed later by the request
 * thread), streaming stopped. Caller holds rtspd_semop_sending_data. */
void rtspd_closechn(int chn);
void cdr_rtsp_session_notify(int chn, int method);
/* A socket of type bound to port on all addresses (SO_REUSEADDR on):
 * the descriptor, -2 when none was made, -1 when the bind failed. */
int rtsp_bound_socket(int type, int port);
/* Retries transient accept/select failures after a short pause. */
bool rtsp_transient_errno(int err);

/* ---- requests ---- */
int rtsp_cmd_parse(int chn);
/* Takes the request's CSeq, when it has one, before any check can fail:
 * an error reply then names the request it answers. */
void rtsp_take_cseq(int chn);
int rtsp_options(int chn);
int rtsp_describe(int chn);
int rtsp_setup(int chn);
int rtsp_play(int chn);
int rtsp_teardown(int chn);
int send_rtspd_reply(int code, int chn);
const char *rtsp_status_phrase(int code);
uint32_t rtsp_random32(int type);

/* ---- RTP / RTCP ---- */
void *rtp_send_form_stream_func(void *arg);
int rtp_tcp_send_nalu(const uint8_t *data, int len, int chn, uint32_t ts);
int rtp_udp_send_nalu(const uint8_t *data, int len, int chn, uint32_t ts);
/* Writes len bytes whole on the channel's connection (caller holds the
 * channel's rtp_rtcp_lock): bytes written, 0 when not writable in 120 ms,
 * -1 on error. */
int send_tcp_pkg(int sock, const void *data, int len, int flags);
/* Writes a reply or RTCP packet on the RTSP connection under the write
 * lock: 0, or -1 when it could not be written whole. */
int rtsp_write_reply(int chn, const char *data, int len);
int rtp_socket_pair(int chn, int rtcp);
void *vd_rtcp_send(void *arg);
void *vd_rtcp_tcp_send(void *arg);
/* Builds the compound sender report + CNAME into buf (at least 4 + 28 +
 * 136 bytes); returns its length. */
int rtcp_build_compound(int chn, uint8_t *buf, int interleaved);
/* Room for the largest RTCP packet sent: interleaved header, sender
 * report, CNAME item of the longest host, BYE. */
#define RTCP_BUF_LEN (4 + 28 + 8 + RTSP_FIELD_LEN + 4 + 8)
/* Builds the sender report, CNAME and a BYE (the client is closed by the
 * server); its length. */
int rtcp_build_bye(int chn, uint8_t *buf, int interleaved);
/* Sends the channel's BYE over UDP to the client's RTCP port from a
 * socket of its own, bound to the server's RTCP port (caller holds the
 * channel's rtp_rtcp_lock). 0, or -1 when it could not be sent. */
int rtcp_send_bye_once(int chn);
/* Monotonic clock in µs. */
int64_t rtsp_now_us(void);
/* Frame time stamp (µs) to the 90 kHz RTP clock. */
uint32_t rtp_ts_from_us(uint64_t us);
/* Starts a detached thread; 0 or the pthread error. */
int rtsp_start_thread(pthread_t *tid, void *(*fn)(void *), void *arg, int realtime);
void rtsp_thread_debug(const char *func, int line);

/* ---- the server's quiet log (rtsp_log.cpp) ------------------------------
 * A client can make the server repeat lines at will (connecting again and
 * again, sending the same request): the lines of a connection (its accept,
 * threads, waits and end) are said for the first connections of each
 * period and counted for the others; the lines of a request are said up to
 * a budget per period; displacements and refusals, and failed sends, have
 * budgets of their own. The budgets are above what players in normal use
 * make. */
enum { RTSP_LOG_DISPLACED, RTSP_LOG_REFUSED, RTSP_LOG_KINDS_TAKEN };
/* At a connection's accept (under rtspd_semop): whether its lines are
 * said; stored in its record. */
bool rtsp_log_connection(int chn);
/* As a request of the channel is read: whether its lines are said (only
 * in a connection whose lines are); stored in its record. */
void rtsp_log_request(int chn);
/* A line of the channel's connection, or of its current request, written
 * to `to` when said. */
void rtsp_chn_log(int chn, FILE *to, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void rtsp_req_log(int chn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* A failed send to a client (its own budget, which a flood of other lines
 * never uses up). */
void rtsp_send_failed_log(FILE *to, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* One displacement or refusal (RTSP_LOG_DISPLACED, RTSP_LOG_REFUSED):
 * true when the caller says its lines. */
bool rtsp_log_take(int kind);
/* Says the counts of the periods that have ended; the milliseconds until
 * the next end, or -1 (the accept thread's wait). */
int rtsp_log_tick(void);
/* rtsp_thread_debug for a thread of the channel's connection. */
void rtsp_chn_thread_debug(int chn, const char *func, int line);

#endif
