/* The RTSP push client: on the vehicle platform's request the live H.264
 * picture is published to an RTSP server (ANNOUNCE with a fixed SDP,
 * Digest authentication when the server asks, one video track interleaved
 * on the RTSP connection, RECORD), and a 45-s keep-alive check tears the
 * push down when the platform stops confirming it. One push at a time.
 *
 * Split by concern: cdr_rtsp_push_parse.cpp (URL, Digest, answers),
 * cdr_rtsp_push_rtp.cpp (RTP packets), cdr_rtsp_push.cpp (connection and
 * requests), cdr_rtsp_push_timer.cpp (keep-alive), cdr_rtsp_push_extra.cpp
 * (socket and link helpers that nothing in the recorder calls). */
#ifndef CDR_RTSP_PUSH_H
#define CDR_RTSP_PUSH_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#define CDR_PUSH_USER_AGENT   "Lavf57.28.100"
#define CDR_PUSH_URL_MAX      190     /* longest URL taken */
#define CDR_PUSH_ADDR_LEN     16      /* dotted IPv4 text and terminator */
#define CDR_PUSH_CRED_LEN     20      /* user name, password */
#define CDR_PUSH_URLBUF_LEN   200
#define CDR_PUSH_SESSION_LEN  64
/* Realm and nonce are kept whole (a cut one makes every response wrong);
 * longer ones are refused. */
#define CDR_PUSH_REALM_LEN    128
#define CDR_PUSH_NONCE_LEN    128
#define CDR_PUSH_ANSWER_MAX   3500    /* answer bytes kept for parsing */
#define CDR_PUSH_ANSWER_WAIT_S 5      /* one answer, and the connect */
#define CDR_PUSH_SEND_WAIT_S  5
#define CDR_PUSH_FRAGMENT     500     /* payload bytes of one FU-A fragment */
#define CDR_PUSH_RTP_HEADER   12
#define CDR_PUSH_SSRC         0x0000000A
#define CDR_PUSH_PAYLOAD_TYPE 96
#define CDR_PUSH_KEEPALIVE_S  45

/* The parts of a push URL. */
typedef struct {
    char user[CDR_PUSH_CRED_LEN];
    char passwd[CDR_PUSH_CRED_LEN];
    char addr[CDR_PUSH_ADDR_LEN];
    int port;                          /* -1 when the URL names none */
    char url[CDR_PUSH_URLBUF_LEN];     /* "rtsp://" and what follows the credentials */
} cdr_push_url_t;

/* Push state (owned by the push client; see cdr_rtsp_push.cpp for the
 * lock that guards the connection). */
extern char cRtspSeverIP[CDR_PUSH_ADDR_LEN];
extern char g_cUrlBuff[CDR_PUSH_URLBUF_LEN];
extern int g_iSeqID;             /* last CSeq sent on the push connection */
extern std::atomic<uint8_t> g_ucPushTimerOutFlag;
extern std::atomic<int> g_RtpSessionUdpSock;
/* Variant switches, both 0 in this system: rtp_over_udp sends the RTP
 * packets by UDP to the port the SETUP answer names
 * (g_iUDPSeverPortOfRtpSession); easy_push_flag takes the session from the
 * SETUP answer, whose request then carries none unless Digest is required. */
extern uint8_t rtp_over_udp;
extern uint8_t easy_push_flag;
extern int g_iUDPSeverPortOfRtpSession;
/* The RTP connection of cdr_rtsp_push_rtp_tcp_connect; -1 when none. */
extern int g_RtpSessionTcpSock;

/* Starts a push to url ("rtsp://[user:password@]a.b.c.d:port/path") unless
 * one runs; a failed start sets g_VexaAckBag[0]. */
void cdr_rtsp_push_start(const char *url);
/* One NAL unit with its 4-byte start code; pts in µs gives the RTP time
 * stamp (90 kHz). 0, or -1 when the length is below 5. */
int cdr_rtsp_push_frame(const uint8_t *data, int len, uint64_t pts);
/* TEARDOWN for url on the push connection, which is closed after it: 1 for
 * "RTSP/1.0 200 OK", 0 when the send failed or another answer came, -1
 * without an answer. The caller clears g_ucRealtimePushAVFlag. */
int cdr_rtsp_push_teardown(const char *url);
/* Closes g_RtpSessionUdpSock when open and ends the push flag: what every
 * caller of cdr_rtsp_push_teardown does after it. */
void cdr_rtsp_push_end(void);
/* The keep-alive tick (signo is only named for its caller's sake). */
void PushTimerProcess(int signo);
void cdr_rtsp_push_timer_start(void);
void cdr_rtsp_push_timer_stop(void);
/* The platform's keep-alive: the periods count from 0 again. */
void cdr_rtsp_push_keepalive(void);

/* Opens the RTSP connection (connect time-out, send time-out); the socket,
 * or -1. */
int cdr_rtsp_push_connect(const char *addr, int port);
/* Sends one RTP packet interleaved on channel 0: its length, 0 when it was
 * dropped (busy connection), -1 on failure or without a push connection. */
int cdr_rtsp_push_send(const uint8_t *packet, int len);
/* Computes the Digest response for method and url into the push state. */
void cdr_rtsp_push_digest(const char *method, const char *url);

/* Helpers that nothing in the recorder calls (cdr_rtsp_push_extra.cpp). */
/* TCP keep-alive on sock: probes after 24 s idle, every 2 s, 10 of them;
 * 0, or -1 at the first option that fails. */
int cdr_rtsp_push_tcp_keepalive(int sock);
/* Connects g_RtpSessionTcpSock (blocking) to addr:port for RTP on a
 * connection of its own: 1, or 0 when the socket or the connection fails. */
int cdr_rtsp_push_rtp_tcp_connect(const char *addr, int port);
/* Link state of interface ifname by ethtool: 0 up, 1 down, 2 when the
 * request fails. */
int cdr_net_link_state(const char *ifname);
/* Prints the link state of the Wi-Fi interface (the one named with "ra0" in
 * /proc/net/dev): 0 up, 1 down, 2 not found or not known ("Detect Error"),
 * -1 when no socket can be made. */
int cdr_net_link_report(void);
/* Connection state of the Wi-Fi station ("iwpriv ra0 connStatus"): 0 when
 * "Connected", else 255. */
int cdr_wifi_conn_status(void);

/* Pure helpers (tests and fuzzing use them directly). */
/* Takes a push URL apart; 0, or -1 (with a message) when a part does not
 * fit or the address is not dotted IPv4. A URL without a port gives port
 * -1 and "get port fails". */
int cdr_rtsp_push_parse_url(const char *url, cdr_push_url_t *out);
/* RFC 2617 response without qop: 32 lower-case hex digits into out. */
void cdr_rtsp_push_digest_calc(const char *user, const char *realm, const char *passwd, const char *method,
                               const char *uri, const char *nonce, char out[33]);
/* The status code of an answer, or -1. */
int cdr_rtsp_push_status(const char *answer);
/* The value of the answer's first header of this name (case-insensitive),
 * up to the end of its line, into out; 0, or -1 when absent or too long.
 * With prefix, only a value beginning with it (case-insensitive) counts. */
int cdr_rtsp_push_header(const char *answer, const char *name, const char *prefix, char *out, size_t size);
/* The port after "server_port=" in the answer's Transport header (up to
 * "-"), or -1. */
int cdr_rtsp_push_parse_server_port(const char *answer);
/* Session identifier of an answer (up to ";" or the line's end); 0 or -1. */
int cdr_rtsp_push_parse_session(const char *answer, char *out, size_t size);
/* Realm and nonce of a Digest challenge; 1 when the answer carries one,
 * 0 when it carries none, -1 when a part is missing or too long. */
int cdr_rtsp_push_parse_challenge(const char *answer, char *realm, size_t realm_size, char *nonce,
                                  size_t nonce_size);
/* Length of a whole answer at the start of buf (headers, the empty line
 * and Content-Length bytes of body), 0 while incomplete, -1 when it cannot
 * be one. */
int cdr_rtsp_push_answer_len(const char *buf, size_t len);

/* Cuts one NAL unit (without start code) into RTP packets: single NAL
 * packets when its payload fits one fragment, FU-A fragments otherwise
 * (never an empty one); the marker bit on the last packet. Each packet is
 * handed to emit with the next sequence number from *seq. */
typedef int (*cdr_push_emit_t)(void *ctx, const uint8_t *packet, int len);
void cdr_rtsp_push_packetise(const uint8_t *nal, int len, uint32_t ts, uint16_t *seq, cdr_push_emit_t emit,
                             void *ctx);

#endif
