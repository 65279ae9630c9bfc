/* RTP and RTCP transport: each media session's sender thread, which turns
 * the session's H.264 NAL units into RTP packets (single NAL unit packets
 * and FU-A fragments, packetization mode 1) for the bound channel, over
 * UDP or interleaved on the client's RTSP connection; the RTCP sender
 * reports every 5 s; the socket pairs of UDP mode; and the write-with-wait
 * used for every packet and reply on an RTSP connection.
 *
 * A sender with nothing to send sleeps on its session's eventfd, which each
 * queued frame wakes; it still looks every 100 ms, for the abort flag.
 *
 * Every packet is assembled in the channel's packet buffer and written
 * whole under the channel's rtp_rtcp_lock, after testing the sending flag:
 * the request thread closes a released channel's sockets under that same
 * lock, so no write ever reaches a closed or reused descriptor. */
#include "librtsp/rtspd.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

/* Largest NAL unit (without its 4 leading bytes) sent as one packet, and
 * the largest FU-A fragment, per transport: packets stay within 1456 bytes. */
#define RTP_TCP_SINGLE_MAX 1440
#define RTP_TCP_FRAG_MAX   1438
#define RTP_UDP_SINGLE_MAX 1444
#define RTP_UDP_FRAG_MAX   1442
#define RTP_HDR_LEN        12
/* Write wait per packet, and the limit for finishing one begun. */
#define SEND_WAIT_US       120000
#define SEND_FINISH_US     1000000
/* Consecutive unwritable interleaved packets that cost the channel. */
#define ZERO_SEND_LIMIT    8
/* Longest sleep of a sender with nothing to send. */
#define SENDER_IDLE_MS     100
/* A client that has played gets its set-up thread's sockets this soon;
 * a frame waits for them that long at most. */
#define SENDER_SETUP_WAIT_US 500000

/* Set by SIGINT; lock-free, so the handler may store it. */
static std::atomic<int> AbortSignal{0};

static void rtsp_sigint(int sig)
{
    static const char msg[] = "RTSP Server caught SIGTERM: shutting down\n";
    ssize_t r = write(2, msg, sizeof(msg) - 1);
    (void)r;
    AbortSignal = 1;
}

static void handle_signal(int sig)
{
    static const char msg[] = "handle_signal\n";
    ssize_t r = write(2, msg, sizeof(msg) - 1);
    (void)r;
}

uint32_t rtp_ts_from_us(uint64_t us)
{
    double t = (double)us / 100.0 * 9.0;
    return (uint32_t)(uint64_t)t;
}

int64_t rtsp_now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* Waits until sock is writable or the deadline passes: 1, 0, -1. */
static int wait_writable(int sock, int64_t deadline)
{
    for (;;) {
        int64_t left = deadline - rtsp_now_us();
        if (left <= 0)
            return 0;
        fd_set wfds;
        FD_ZERO(&wfds);
        FD_SET(sock, &wfds);
        struct timeval tv = {(time_t)(left / 1000000), (suseconds_t)(left % 1000000)};
        int rc = select(sock + 1, NULL, &wfds, NULL, &tv);
        if (rc > 0)
            return 1;
        if (rc == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int send_tcp_pkg(int sock, const void *data, int len, int flags)
{
    if (sock < 0)
        return -1;
    const char *p = (const char *)data;
    int64_t start = rtsp_now_us();
    /* The connection is tried at once and waited for only when it is full:
     * one system call per packet while the client keeps up. A packet begun
     * is finished: half a '$' frame would corrupt the stream for good. */
    int sent = 0;
    while (sent < len) {
        ssize_t n = send(sock, p + sent, (size_t)(len - sent), flags | MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += (int)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            int rc = wait_writable(sock, start + (sent == 0 ? SEND_WAIT_US : SEND_FINISH_US));
            if (rc == 1)
                continue;
            if (sent == 0) {
                fprintf(stderr, rc == 0 ? "select return 0..........\n" : "select return -1..........\n");
                return rc;
            }
        }
        fprintf(stderr, "send error........\n");
        return -1;
    }
    return sent;
}

int rtsp_write_reply(int chn, const char *data, int len)
{
    rtsp_chn_t *c = rtsp[chn];
    std::lock_guard<std::mutex> lk(rtp_rtcp_lock[chn]);
    if (c->released)
        return -1;
    int n = send_tcp_pkg(c->rtsp_sock, data, len, 0);
    /* A reply the connection did not take within the wait is not sent
     * but counts as sent; an error fails it. */
    return n < 0 ? -1 : 0;
}

/* Under the channel's write lock: releases the channel after a failed
 * write. */
static void release_after_write_error(int chn, const char *func, int line, const char *what)
{
    rtsp_chn_t *c = rtsp[chn];
    int err = errno;
    {
        std::lock_guard<std::mutex> lk(rtspd_semop_sending_data);
        rtspd_closechn(chn);
    }
    rtsp_send_failed_log(stdout, "%s, %d, chn %d, ip : %s\n", func, line, chn, c->client_ip);
    rtsp_send_failed_log(stderr, "%s: %s\n", what, strerror(err));
}

/* Under the channel's write lock. */
static int rtp_tcp_write(int len, int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    if (!c->sending)
        return -1;
    int n = send_tcp_pkg(c->rtp_sock_v, c->pkt_buf, len, 0);
    if (n > 0) {
        c->zero_send_count = 0;
        c->pkt_count_v++;
        c->octet_count_v += (uint32_t)n;
        return 0;
    }
    if (n == 0) {
        c->zero_send_count++;
        rtsp_chn_log(chn, stdout, "ch: %d, ip: %s, send_tcp_pkg video return 0...count = %d\n", chn, c->client_ip,
                     c->zero_send_count);
        if (c->zero_send_count < ZERO_SEND_LIMIT)
            return 1;
        c->zero_send_count = 0;
    }
    release_after_write_error(chn, "rtp_tcp_write", __LINE__, "rtsp video packet send error");
    return -1;
}

/* Under the channel's write lock. */
static int udp_write(int len, int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    if (!c->sending)
        return 0;
    ssize_t n = send(c->rtp_sock_v, c->pkt_buf, (size_t)len, MSG_NOSIGNAL);
    if (n <= 0) {
        release_after_write_error(chn, "udp_write", __LINE__, "rtsp video packet send error");
        return -1;
    }
    if (n < len)
        rtsp_chn_log(chn, stdout, "chn: %d, ip: %s, sucess send video data %d, miss %d\n", chn, c->client_ip,
                     (int)n, len - (int)n);
    c->pkt_count_v++;
    c->octet_count_v += (uint32_t)n;
    return 0;
}

static void put_rtp_header(uint8_t *p, rtsp_chn_t *c, uint32_t ts, int marker)
{
    p[0] = 0x80;
    p[1] = (uint8_t)((marker ? 0x80 : 0) | RTP_PAYLOAD_H264);
    p[2] = (uint8_t)(c->seq_v >> 8);
    p[3] = (uint8_t)c->seq_v;
    p[4] = (uint8_t)(ts >> 24);
    p[5] = (uint8_t)(ts >> 16);
    p[6] = (uint8_t)(ts >> 8);
    p[7] = (uint8_t)ts;
    p[8] = (uint8_t)(c->ssrc_v >> 24);
    p[9] = (uint8_t)(c->ssrc_v >> 16);
    p[10] = (uint8_t)(c->ssrc_v >> 8);
    p[11] = (uint8_t)c->ssrc_v;
    c->seq_v++;
}

/* Packetises one NAL unit for either transport (caller holds the channel's
 * write lock): the interleaved form puts the 4-byte '$' header first. */
static int send_nalu(const uint8_t *data, int len, int chn, uint32_t ts, bool tcp)
{
    rtsp_chn_t *c = rtsp[chn];
    c->ts_v = ts;
    const uint8_t *nal = data + 4;
    int n = len - 4;
    if (n <= 0)
        return 0;
    const int single_max = tcp ? RTP_TCP_SINGLE_MAX : RTP_UDP_SINGLE_MAX;
    const int frag_max = tcp ? RTP_TCP_FRAG_MAX : RTP_UDP_FRAG_MAX;
    const int off = tcp ? 4 : 0;
    uint8_t *p = c->pkt_buf;

    if (n <= single_max) {
        if (tcp) {
            p[0] = '$';
            p[1] = (uint8_t)c->il_rtp_v;
            p[2] = (uint8_t)((RTP_HDR_LEN + n) >> 8);
            p[3] = (uint8_t)(RTP_HDR_LEN + n);
        }
        put_rtp_header(p + off, c, ts, 1);
        memcpy(p + off + RTP_HDR_LEN, nal, (size_t)n);
        return tcp ? rtp_tcp_write(off + RTP_HDR_LEN + n, chn) : udp_write(RTP_HDR_LEN + n, chn);
    }

    uint8_t h = nal[0];
    const uint8_t *rest = nal + 1;
    int left = n - 1;
    bool first = true;
    while (left > 0) {
        int frag = left > frag_max ? frag_max : left;
        bool last = frag == left;
        if (tcp) {
            p[0] = '$';
            p[1] = (uint8_t)c->il_rtp_v;
            p[2] = (uint8_t)((RTP_HDR_LEN + 2 + frag) >> 8);
            p[3] = (uint8_t)(RTP_HDR_LEN + 2 + frag);
        }
        put_rtp_header(p + off, c, ts, last);
        p[off + RTP_HDR_LEN] = (uint8_t)((h & 0xE0) | 28);
        p[off + RTP_HDR_LEN + 1] = (uint8_t)((h & 0x1F) | (first ? 0x80 : 0) | (last ? 0x40 : 0));
        memcpy(p + off + RTP_HDR_LEN + 2, rest, (size_t)frag);
        int len_pkt = RTP_HDR_LEN + 2 + frag;
        int rc = tcp ? rtp_tcp_write(off + len_pkt, chn) : udp_write(len_pkt, chn);
        if (rc != 0)
            return rc;
        rest += frag;
        left -= frag;
        first = false;
    }
    return 0;
}

int rtp_tcp_send_nalu(const uint8_t *data, int len, int chn, uint32_t ts)
{
    return send_nalu(data, len, chn, ts, true);
}

int rtp_udp_send_nalu(const uint8_t *data, int len, int chn, uint32_t ts)
{
    return send_nalu(data, len, chn, ts, false);
}

/* Sleeps until a frame is queued on the session, at most SENDER_IDLE_MS.
 * The frame is queued before the eventfd is written, so no wake is lost. */
static void sender_idle_wait(MediaSession *s)
{
    struct pollfd pf = {s->wake_fd, POLLIN, 0};
    if (poll(&pf, 1, SENDER_IDLE_MS) > 0) {
        uint64_t n;
        ssize_t r = read(s->wake_fd, &n, sizeof(n));
        (void)r;
    }
}

/* Whether the channel is about to stream: it has played, and its set-up
 * thread has not yet made its sockets. */
static bool sender_setup_pending(const rtsp_chn_t *c)
{
    return c->played && !c->released && !c->sending;
}

void *rtp_send_form_stream_func(void *arg)
{
    int idx = (int)(intptr_t)arg;
    MediaSession *s = &g_media_session[idx];
    AbortSignal = 0;
    signal(SIGINT, rtsp_sigint);
    signal(SIGPIPE, handle_signal);
    rtsp_thread_debug(__func__, __LINE__);
    printf("wait client..........\n");
    printf("send begin..........\n");
    printf("found I Frame sucess........\n");

    while (!AbortSignal) {
        MediaFrame *f = (MediaFrame *)OSAL_QueuePop(&s->queue);
        if (f == NULL) {
            sender_idle_wait(s);
            continue;
        }
        int chn = s->chn;
        if (chn < 0 || chn >= MAX_RTSP_CLIENT || rtsp[chn] == NULL) {
            usleep(50);
            continue;
        }
        rtsp_chn_t *c = rtsp[chn];
        /* The first frames after a PLAY (an SPS, a key frame) must not be
         * lost to the set-up thread still making the sockets. */
        for (int64_t t0 = rtsp_now_us(); sender_setup_pending(c) && rtsp_session_bound(s, chn) &&
                                         rtsp_now_us() - t0 < SENDER_SETUP_WAIT_US;)
            usleep(1000);
        std::lock_guard<std::mutex> lk(rtp_rtcp_lock[chn]);
        /* Frames queued before this client's PLAY are not its own. */
        if (!c->sending || !c->video_req || !rtsp_session_bound(s, chn) || f->enq_us < c->play_us)
            continue;
        uint32_t ts = rtp_ts_from_us(f->pts);
        if (c->interleaved)
            rtp_tcp_send_nalu(f->buf, f->len, chn, ts);
        else
            rtp_udp_send_nalu(f->buf, f->len, chn, ts);
    }
    printf("%s----->%d  \n", __func__, __LINE__);
    return NULL;
}

/* ---- UDP socket pairs ------------------------------------------------ */

static int open_bound_connected(int sport, const char *ip, int cport)
{
    int s = rtsp_bound_socket(SOCK_DGRAM, sport);
    if (s < 0)
        return s;
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)(cport == -1 ? 65535 : cport));
    if (inet_pton(AF_INET, ip, &a.sin_addr) != 1 || connect(s, (struct sockaddr *)&a, sizeof(a)) != 0) {
        close(s);
        return -3;
    }
    return s;
}

int rtp_socket_pair(int chn, int rtcp)
{
    rtsp_chn_t *c = rtsp[chn];
    const char *kind = rtcp ? "rtcp" : "rtp";
    int sv = rtcp ? c->ser_rtcp_port_v : c->ser_rtp_port_v;
    int sa = rtcp ? c->ser_rtcp_port_a : c->ser_rtp_port_a;
    int cv = rtcp ? c->cli_rtcp_port_v : c->cli_rtp_port_v;
    int ca = rtcp ? c->cli_rtcp_port_a : c->cli_rtp_port_a;
    int v = open_bound_connected(sv, c->client_ip, cv);
    if (v < 0) {
        rtsp_chn_log(chn, stdout, v == -1 ? "bind %s server video port error\n" : "connect %s video socket error\n",
                     kind);
        return v == -2 ? -2 : -1;
    }
    rtsp_chn_log(chn, stdout, "chn: %d, ip: %s, connect %s video socket sucessful\n", chn, c->client_ip, kind);
    int a = open_bound_connected(sa, c->client_ip, ca);
    if (a < 0) {
        rtsp_chn_log(chn, stdout, a == -1 ? "bind %s server audio port error\n" : "connect %s audio socket error\n",
                     kind);
        close(v);
        return a == -2 ? -2 : -1;
    }
    rtsp_chn_log(chn, stdout, "chn: %d, ip: %s, connect %s audio socket sucessful\n", chn, c->client_ip, kind);
    if (rtcp) {
        c->rtcp_sock_v = v;
        c->rtcp_sock_a = a;
    } else {
        c->rtp_sock_v = v;
        c->rtp_sock_a = a;
    }
    return 0;
}

/* ---- RTCP ------------------------------------------------------------ */

static void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

int rtcp_build_compound(int chn, uint8_t *buf, int interleaved)
{
    rtsp_chn_t *c = rtsp[chn];
    uint8_t *p = buf + (interleaved ? 4 : 0);
    struct timeval tv;
    gettimeofday(&tv, NULL);
    p[0] = 0x80;
    p[1] = 200;
    p[2] = 0;
    p[3] = 6;
    put_be32(p + 4, c->ssrc_v);
    put_be32(p + 8, (uint32_t)((uint64_t)tv.tv_sec + 2208988800ULL));
    put_be32(p + 12, (uint32_t)((double)tv.tv_usec * 4294967296.0 * 0.000001));
    put_be32(p + 16, c->ts_v);
    put_be32(p + 20, c->pkt_count_v);
    put_be32(p + 24, c->octet_count_v);

    char host[RTSP_FIELD_LEN];
    {
        std::lock_guard<std::mutex> lk(rtspd_host_lock);
        snprintf(host, sizeof(host), "%s", rtsp[0]->host);
    }
    int h = (int)strlen(host);
    int items = (2 + h + 1 + 3) & ~3;       /* item, end byte, padding */
    int sdes = 8 + items;
    uint8_t *d = p + 28;
    memset(d, 0, (size_t)sdes);
    d[0] = 0x81;
    d[1] = 202;
    d[2] = (uint8_t)(((sdes / 4) - 1) >> 8);
    d[3] = (uint8_t)((sdes / 4) - 1);
    put_be32(d + 4, c->ssrc_v);
    d[8] = 1;
    d[9] = (uint8_t)h;
    memcpy(d + 10, host, (size_t)h);
    int len = 28 + sdes;
    if (interleaved) {
        buf[0] = '$';
        buf[1] = (uint8_t)c->il_rtcp_v;
        buf[2] = (uint8_t)(len >> 8);
        buf[3] = (uint8_t)len;
        len += 4;
    }
    return len;
}

int rtcp_build_bye(int chn, uint8_t *buf, int interleaved)
{
    int len = rtcp_build_compound(chn, buf, interleaved);
    uint8_t *b = buf + len;
    b[0] = 0x81;
    b[1] = 203;
    b[2] = 0;
    b[3] = 1;
    put_be32(b + 4, rtsp[chn]->ssrc_v);
    len += 8;
    if (interleaved) {
        buf[2] = (uint8_t)((len - 4) >> 8);
        buf[3] = (uint8_t)(len - 4);
    }
    return len;
}

int rtcp_send_bye_once(int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    uint8_t buf[RTCP_BUF_LEN];
    int s = open_bound_connected(c->ser_rtcp_port_v, c->client_ip, c->cli_rtcp_port_v);
    if (s < 0)
        return -1;
    int len = rtcp_build_bye(chn, buf, 0);
    ssize_t w = send(s, buf, (size_t)len, MSG_NOSIGNAL);
    close(s);
    return w == len ? 0 : -1;
}

/* Sleeps ms in 100-ms steps while the channel still streams for the same
 * client; false as soon as it does not. */
static bool wait_streaming(rtsp_chn_t *c, uint32_t gen, int ms)
{
    for (int t = 0; t < ms; t += 100) {
        if (!c->sending || c->generation != gen)
            return false;
        usleep(100000);
    }
    return c->sending && c->generation == gen;
}

void *vd_rtcp_send(void *arg)
{
    rtcp_thread_arg_t a = *(rtcp_thread_arg_t *)arg;
    free(arg);
    int chn = a.chn;
    rtsp_chn_t *c = rtsp[chn];
    uint32_t gen = a.gen;
    const char *ip = a.ip;
    rtsp_chn_thread_debug(chn, __func__, __LINE__);
    uint8_t buf[RTCP_BUF_LEN];
    for (;;) {
        if (!wait_streaming(c, gen, 5000)) {
            rtsp_chn_log(chn, stdout, "rtcp chn: %d ip : %s, udp send thread exit\n", chn, ip);
            return NULL;
        }
        if (c->cli_rtcp_port_v == -1)
            continue;
        std::lock_guard<std::mutex> lk(rtp_rtcp_lock[chn]);
        if (!c->sending || c->generation != gen)
            continue;
        int len = rtcp_build_compound(chn, buf, 0);
        if (send(c->rtcp_sock_v, buf, (size_t)len, MSG_NOSIGNAL) != len) {
            rtsp_send_failed_log(stdout, "rtcp chn: %d ip : %s, send rtcp video packet error\n", chn, ip);
            rtsp_send_failed_log(stderr, "[error] write: %s\n", strerror(errno));
            rtsp_chn_log(chn, stdout, "close client------->%s \n", ip);
            std::lock_guard<std::mutex> lk2(rtspd_semop_sending_data);
            rtspd_closechn(chn);
        }
    }
}

void *vd_rtcp_tcp_send(void *arg)
{
    rtcp_thread_arg_t a = *(rtcp_thread_arg_t *)arg;
    free(arg);
    int chn = a.chn;
    rtsp_chn_t *c = rtsp[chn];
    uint32_t gen = a.gen;
    const char *ip = a.ip;
    rtsp_chn_thread_debug(chn, __func__, __LINE__);
    uint8_t buf[RTCP_BUF_LEN];
    usleep(1000000);
    for (;;) {
        /* Status 5 for this client is reported by its request thread as
         * it ends, once. */
        if (!wait_streaming(c, gen, 5000)) {
            rtsp_chn_log(chn, stdout, "rtcp chn: %d ip : %s, tcp send thread exit\n", chn, ip);
            return NULL;
        }
        if (c->il_rtcp_v == -1)
            continue;
        std::lock_guard<std::mutex> lk(rtp_rtcp_lock[chn]);
        if (!c->sending || c->generation != gen)
            continue;
        int len = rtcp_build_compound(chn, buf, 1);
        if (send_tcp_pkg(c->rtsp_sock, buf, len, 0) != len) {
            rtsp_send_failed_log(stdout, "rtcp chn: %d ip : %s, send rtcp audio packet error\n", chn, ip);
            rtsp_chn_log(chn, stdout, "close client------->%s \n", ip);
            std::lock_guard<std::mutex> lk2(rtspd_semop_sending_data);
            rtspd_closechn(chn);
        }
    }
}
