/* The push client's RTSP connection and its requests: OPTIONS, ANNOUNCE
 * (again with Digest authorization when the server asks), SETUP of one
 * track interleaved on the connection, RECORD, and TEARDOWN. Two variant
 * switches (off in the recorder) send the packets by UDP instead, and take
 * the session from the SETUP answer (easy push).
 *
 * Threads: the start and the platform's stop run on the platform's
 * message-processing thread, frames come from the live thread, the
 * keep-alive's TEARDOWN from the push timer's thread. g_push_lock guards
 * the connection (g_RtspSessionTcpSock and the bytes read ahead on it) and
 * the request state (URL parts, session, Digest state, CSeq): every request
 * with its answer and every RTP packet with its interleave bytes is one
 * turn of the lock, so a TEARDOWN never falls inside a packet; the UDP
 * variant's socket is used and closed under it too.
 * g_ucRealtimePushAVFlag (core/cdr_live_stream) is set under the lock when
 * RECORD succeeds; a packet is sent only while it is 1.
 *
 * The Digest response and the password are never printed; URLs are
 * printed through cdr_url_mask. */
#include "net/cdr_rtsp_push.h"

#include "core/cdr_live_stream.h"
#include "core/cdr_photo.h"
#include "vehicle/bb_process.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>

char cRtspSeverIP[CDR_PUSH_ADDR_LEN];
char g_cUrlBuff[CDR_PUSH_URLBUF_LEN];
int g_iSeqID;
std::atomic<uint8_t> g_ucPushTimerOutFlag{0};
std::atomic<int> g_RtpSessionUdpSock{-1};
uint8_t rtp_over_udp = 0;
uint8_t easy_push_flag = 0;
int g_iUDPSeverPortOfRtpSession;

static std::mutex g_push_lock;
static char ucUserName[CDR_PUSH_CRED_LEN];
static char ucPasswd[CDR_PUSH_CRED_LEN];
static char cSessionBuf[CDR_PUSH_SESSION_LEN];
static char g_ucRealm[CDR_PUSH_REALM_LEN];
static char g_ucNonce[CDR_PUSH_NONCE_LEN];
static char g_ucResponse[33];
static uint8_t g_ucDigestFlag = 1;   /* requests carry Authorization */
static int g_RtspSessionTcpSock = -1;
/* Bytes read past the end of the last answer (interleaved frames). */
static std::string g_push_rx;
/* Set after a send failure was printed, until a send succeeds again. */
static bool g_push_send_failing;
/* Where the UDP variant sends its packets. */
static struct sockaddr_in g_push_udp_to;

static const char *const PUSH_SDP_FMT =
    "v=0\r\n"
    "o=- 0 0 IN IP4 127.0.0.1\r\n"
    "s=Big Buck Bunny, Sunflower version\r\n"
    "c=IN IP4 %s\r\n"
    "t=0 0\r\n"
    "a=tool:libavformat 57.28.100\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=Z2QAHqzZQKA9psgAAAMACAAAAwGQeLFssA==,aOvssiw=; "
    "profile-level-id=64001E\r\n"
    "a=control:streamid=0\r\n"
    "m=audio 0 RTP/AVP 97\r\n"
    "b=AS:128\r\n"
    "a=rtpmap:97 MPEG4-GENERIC/44100/2\r\n"
    "a=fmtp:97 profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;indexdeltalength=3; config=121056E500\r\n"
    "a=control:streamid=1\r\n"
    "\r\n";

int cdr_rtsp_push_connect(const char *addr, int port)
{
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    if (addr == NULL || port < 1 || port > 65535 || inet_pton(AF_INET, addr, &sa.sin_addr) != 1) {
        printf("connect fails\n");
        return -1;
    }
    sa.sin_port = htons((uint16_t)port);
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        printf("socket failed! %d \n", errno);
        return -1;
    }
    /* Connect without blocking, so that a server that never answers
     * costs the connect time-out and not the system's minutes. */
    int on = 1;
    ioctl(sock, FIONBIO, &on);
    int rc = connect(sock, (struct sockaddr *)&sa, sizeof(sa));
    if (rc != 0 && errno == EINPROGRESS) {
        struct pollfd pfd = {sock, POLLOUT, 0};
        int err = 0;
        socklen_t elen = sizeof(err);
        if (poll(&pfd, 1, CDR_PUSH_ANSWER_WAIT_S * 1000) == 1 &&
            getsockopt(sock, SOL_SOCKET, SO_ERROR, &err, &elen) == 0 && err == 0)
            rc = 0;
        else
            errno = err != 0 ? err : ETIMEDOUT;
    }
    if (rc != 0) {
        printf("connect fails\n");
        printf("Connect failed! errno %d \n", errno);
        close(sock);
        return -1;
    }
    int off = 0;
    ioctl(sock, FIONBIO, &off);
    printf("connect ok\n");
    int rcvbuf = 2048, one = 1;
    struct timeval rcv = {CDR_PUSH_ANSWER_WAIT_S, 0}, snd = {CDR_PUSH_SEND_WAIT_S, 0};
    if (setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf)) != 0)
        printf("getsockopt: SO_RCVBUF\n");
    else if (setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof(rcv)) != 0)
        printf("getsockopt: SO_RCVTIMEO\n");
    else if (setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof(snd)) != 0)
        printf("getsockopt: SO_SNDTIMEO\n");
    else if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof(one)) != 0)
        printf("getsockopt: SO_KEEPALIVE\n");
    else if (setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0)
        printf("getsockopt: TCP_NODELAY\n");
    return sock;
}

/* Under g_push_lock. */
static void push_close_locked(void)
{
    if (g_RtspSessionTcpSock >= 0)
        close(g_RtspSessionTcpSock);
    g_RtspSessionTcpSock = -1;
    g_push_rx.clear();
}

/* Sends a whole request; 0 or -1. Under g_push_lock. */
static int push_send_text(const std::string &req)
{
    if (g_RtspSessionTcpSock < 0) {
        errno = ENOTCONN;
        return -1;
    }
    size_t sent = 0;
    while (sent < req.size()) {
        ssize_t n = send(g_RtspSessionTcpSock, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += (size_t)n;
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return -1;
    }
    return 0;
}

/* Reads one answer to its end within the answer time-out, passing over
 * interleaved frames before it; its first CDR_PUSH_ANSWER_MAX bytes go to
 * ans as text. Its length, or -1 when none came. Under g_push_lock. */
static int push_read_answer(char *ans, size_t size)
{
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::seconds(CDR_PUSH_ANSWER_WAIT_S);
    for (;;) {
        while (!g_push_rx.empty() && g_push_rx[0] == '$') {
            if (g_push_rx.size() < 4)
                break;
            size_t flen = 4 + ((size_t)(uint8_t)g_push_rx[2] << 8 | (uint8_t)g_push_rx[3]);
            if (g_push_rx.size() < flen)
                break;
            g_push_rx.erase(0, flen);
        }
        if (!g_push_rx.empty() && g_push_rx[0] != '$') {
            int n = cdr_rtsp_push_answer_len(g_push_rx.data(), g_push_rx.size());
            if (n < 0)
                return -1;
            if (n > 0) {
                size_t keep = (size_t)n < size - 1 ? (size_t)n : size - 1;
                memcpy(ans, g_push_rx.data(), keep);
                ans[keep] = '\0';
                g_push_rx.erase(0, (size_t)n);
                return n;
            }
            if (g_push_rx.size() > 65536 + CDR_PUSH_ANSWER_MAX)
                return -1;
        }
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0 || g_RtspSessionTcpSock < 0)
            return -1;
        struct pollfd pfd = {g_RtspSessionTcpSock, POLLIN, 0};
        int rc = poll(&pfd, 1, left);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            return -1;
        char buf[4096];
        ssize_t n = recv(g_RtspSessionTcpSock, buf, sizeof(buf), 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            return -1;
        g_push_rx.append(buf, (size_t)n);
    }
}

/* One request and its answer: 0, -1 when the send failed (errno kept),
 * -2 when no answer came. Under g_push_lock. */
static int push_exchange(const std::string &req, char *ans, size_t size)
{
    ans[0] = '\0';
    if (push_send_text(req) != 0)
        return -1;
    return push_read_answer(ans, size) < 0 ? -2 : 0;
}

void cdr_rtsp_push_digest(const char *method, const char *url)
{
    cdr_rtsp_push_digest_calc(ucUserName, g_ucRealm, ucPasswd, method, url, g_ucNonce, g_ucResponse);
}

/* The Authorization header for method and uri when Digest is required,
 * else nothing. Under g_push_lock. */
static std::string push_authorization(const char *method, const char *uri)
{
    if (!g_ucDigestFlag)
        return "";
    cdr_rtsp_push_digest(method, uri);
    char line[64 + CDR_PUSH_CRED_LEN + CDR_PUSH_REALM_LEN + CDR_PUSH_NONCE_LEN + CDR_PUSH_URLBUF_LEN + 33];
    snprintf(line, sizeof(line),
             "Authorization: Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", response=\"%s\"\r\n",
             ucUserName, g_ucRealm, g_ucNonce, uri, g_ucResponse);
    return line;
}

static std::string push_session_line(void)
{
    return cSessionBuf[0] != '\0' ? std::string("Session: ") + cSessionBuf + "\r\n" : std::string();
}

/* The session is taken from the first answer that carries one. */
static void push_take_session(const char *ans)
{
    if (cSessionBuf[0] == '\0' && cdr_rtsp_push_parse_session(ans, cSessionBuf, sizeof(cSessionBuf)) != 0)
        cSessionBuf[0] = '\0';
}

static std::string push_cseq_line(void)
{
    return "CSeq: " + std::to_string(++g_iSeqID) + "\r\n";
}

static int push_options(char *ans, size_t size)
{
    std::string req = std::string("OPTIONS ") + g_cUrlBuff + " RTSP/1.0\r\n" + push_cseq_line() +
                      "User-Agent: " CDR_PUSH_USER_AGENT "\r\n\r\n";
    if (push_exchange(req, ans, size) != 0) {
        printf("do OPTIONS error \n");
        return -1;
    }
    push_take_session(ans);
    return 0;
}

static std::string push_announce_text(bool with_auth)
{
    char sdp[1024];
    snprintf(sdp, sizeof(sdp), PUSH_SDP_FMT, cRtspSeverIP);
    std::string req = std::string("ANNOUNCE ") + g_cUrlBuff + " RTSP/1.0\r\nContent-Type: application/sdp\r\n" +
                      push_cseq_line() + "User-Agent: " CDR_PUSH_USER_AGENT "\r\n";
    if (with_auth)
        req += push_session_line() + push_authorization("ANNOUNCE", g_cUrlBuff);
    return req + "Content-Length: " + std::to_string(strlen(sdp)) + "\r\n\r\n" + sdp;
}

/* One ANNOUNCE (the second one authorized) and its answer; name is the
 * request's name in the failure messages. 0 or -1. */
static int push_announce_exchange(bool with_auth, const char *name, char *ans, size_t size)
{
    int rc = push_exchange(push_announce_text(with_auth), ans, size);
    if (rc == -1)
        printf("send %s failed! %d \n", name, errno);
    else if (rc != 0)
        printf("do %s error \n", name);
    return rc == 0 ? 0 : -1;
}

static int push_announce(char *ans, size_t size)
{
    if (push_announce_exchange(false, "ANNOUNCE1", ans, size) != 0)
        return -1;
    int challenge = cdr_rtsp_push_parse_challenge(ans, g_ucRealm, sizeof(g_ucRealm), g_ucNonce, sizeof(g_ucNonce));
    if (challenge < 0)
        return -1;
    if (challenge > 0) {
        g_ucDigestFlag = 1;
    } else if (cdr_rtsp_push_status(ans) == 200) {
        g_ucDigestFlag = 0;
        printf("The streaming media server does not require authentication\n");
    }
    push_take_session(ans);
    return 0;
}

static int push_announce_digest(char *ans, size_t size)
{
    if (push_announce_exchange(true, "ANNOUNCE2", ans, size) != 0)
        return -1;
    push_take_session(ans);
    return 0;
}

static int push_setup(char *ans, size_t size)
{
    const char *transport = rtp_over_udp ? "Transport: RTP/AVP/UDP;unicast;client_port=25174-25175;mode=record\r\n"
                                         : "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=record\r\n";
    /* The easy-push server hands out its session in this answer. */
    std::string session = easy_push_flag && !g_ucDigestFlag ? std::string() : push_session_line();
    std::string req = std::string("SETUP ") + g_cUrlBuff + "/streamid=0 RTSP/1.0\r\n" + push_cseq_line() +
                      "User-Agent: " CDR_PUSH_USER_AGENT "\r\n" + transport + session +
                      push_authorization("SETUP", g_cUrlBuff) + "\r\n";
    int rc = push_exchange(req, ans, size);
    if (rc != 0) {
        printf(rc == -1 ? "send SETUP failed! \n" : "Do SETUP error \n");
        return -1;
    }
    char whole[CDR_PUSH_SESSION_LEN];
    if (easy_push_flag && cdr_rtsp_push_header(ans, "Session", NULL, whole, sizeof(whole)) == 0)
        memcpy(cSessionBuf, whole, sizeof(cSessionBuf));
    else
        push_take_session(ans);
    /* Servers hand out the session at ANNOUNCE or, as RTSP has it, at
     * SETUP at the latest; a push without one cannot be recorded. */
    if (cSessionBuf[0] == '\0') {
        printf("get session fails\n");
        return -1;
    }
    if (rtp_over_udp) {
        g_iUDPSeverPortOfRtpSession = cdr_rtsp_push_parse_server_port(ans);
        if (g_iUDPSeverPortOfRtpSession < 0) {
            /* Packets would have nowhere to go. */
            printf("rtp over udp: no server_port in the SETUP answer\n");
            return -1;
        }
    }
    return 0;
}

/* The UDP variant's socket towards the server's RTP port; 0 or -1. */
static int push_udp_open(void)
{
    memset(&g_push_udp_to, 0, sizeof(g_push_udp_to));
    g_push_udp_to.sin_family = AF_INET;
    g_push_udp_to.sin_port = htons((uint16_t)g_iUDPSeverPortOfRtpSession);
    if (inet_pton(AF_INET, cRtspSeverIP, &g_push_udp_to.sin_addr) != 1)
        return -1;
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        printf("socket failed! %d \n", errno);
        return -1;
    }
    int old = g_RtpSessionUdpSock.exchange(sock);
    if (old != -1)
        close(old);
    return 0;
}

static int push_record(char *ans, size_t size)
{
    std::string req = std::string("RECORD ") + g_cUrlBuff + " RTSP/1.0\r\nRange: npt=0.000-\r\n" + push_cseq_line() +
                      "User-Agent: " CDR_PUSH_USER_AGENT "\r\n" + push_session_line() +
                      push_authorization("RECORD", g_cUrlBuff) + "\r\n";
    int rc = push_exchange(req, ans, size);
    if (rc != 0 || cdr_rtsp_push_status(ans) != 200) {
        printf("do RECORD error \n");
        return -1;
    }
    return 0;
}

void cdr_rtsp_push_start(const char *url)
{
    if (g_ucRealtimePushAVFlag == 1)
        return;
    char shown[CDR_PUSH_URLBUF_LEN + 16];
    cdr_url_mask(url != NULL ? url : "", shown, sizeof(shown));
    printf("rtsp push start: %s\n", shown);
    cdr_push_url_t u;
    std::lock_guard<std::mutex> guard(g_push_lock);
    int ok = cdr_rtsp_push_parse_url(url, &u) == 0;
    if (ok) {
        /* Each part replaces the previous one whole. */
        memcpy(ucUserName, u.user, sizeof(ucUserName));
        memcpy(ucPasswd, u.passwd, sizeof(ucPasswd));
        memcpy(cRtspSeverIP, u.addr, sizeof(cRtspSeverIP));
        memcpy(g_cUrlBuff, u.url, sizeof(g_cUrlBuff));
        cSessionBuf[0] = '\0';
        /* CSeq counts from 1 on each connection: RECORD servers such as
         * ffmpeg's refuse a first request numbered otherwise. */
        g_iSeqID = 0;
        push_close_locked();
        g_RtspSessionTcpSock = cdr_rtsp_push_connect(u.addr, u.port);
        char ans[CDR_PUSH_ANSWER_MAX + 1];
        ok = push_options(ans, sizeof(ans)) == 0 && push_announce(ans, sizeof(ans)) == 0 &&
             (!g_ucDigestFlag || push_announce_digest(ans, sizeof(ans)) == 0) && push_setup(ans, sizeof(ans)) == 0 &&
             push_record(ans, sizeof(ans)) == 0 && (!rtp_over_udp || push_udp_open() == 0);
    }
    if (!ok) {
        push_close_locked();
        g_VexaAckBag[0] = 1;
        printf("rtsp push: the server could not be set up for recording\n");
        return;
    }
    g_push_send_failing = false;
    g_ucRealtimePushAVFlag = 1;
    printf("rtsp push: connected to the server, recording\n");
    cdr_rtsp_push_timer_start();
}

int cdr_rtsp_push_teardown(const char *url)
{
    /* The platform names the URL it asked for, credentials and all: they
     * stay out of the request line, as in every other request. */
    cdr_push_url_t u;
    std::string target = url != NULL ? url : "";
    if (cdr_rtsp_push_parse_url(target.c_str(), &u) == 0)
        target = u.url;
    std::lock_guard<std::mutex> guard(g_push_lock);
    std::string req = "TEARDOWN " + target + " RTSP/1.0\r\n" + push_cseq_line() +
                      "User-Agent: " CDR_PUSH_USER_AGENT "\r\n" + push_session_line() +
                      push_authorization("TEARDOWN", target.c_str()) + "\r\n";
    char ans[CDR_PUSH_ANSWER_MAX + 1];
    int rc = push_exchange(req, ans, sizeof(ans));
    push_close_locked();
    if (rc == -1)
        return 0;
    if (rc == -2)
        return -1;
    return cdr_rtsp_push_status(ans) == 200 ? 1 : 0;
}

void cdr_rtsp_push_end(void)
{
    std::lock_guard<std::mutex> guard(g_push_lock);
    int udp = g_RtpSessionUdpSock.exchange(-1);
    if (udp != -1)
        close(udp);
    g_ucRealtimePushAVFlag = 0;
}

/* The UDP variant's send: the packet alone in one datagram. */
static int push_send_udp(const uint8_t *packet, int len)
{
    std::lock_guard<std::mutex> guard(g_push_lock);
    int sock = g_RtpSessionUdpSock;
    if (sock < 0 || g_ucRealtimePushAVFlag != 1)
        return -1;
    ssize_t n = sendto(sock, packet, (size_t)len, MSG_NOSIGNAL, (const struct sockaddr *)&g_push_udp_to,
                       sizeof(g_push_udp_to));
    if (n == len)
        return len;
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    printf("rtp over udp send %d bytes to %s failed: %s\n", len, cRtspSeverIP, strerror(errno));
    return -1;
}

int cdr_rtsp_push_send(const uint8_t *packet, int len)
{
    if (packet == NULL || len <= 0 || len > 0xFFFF)
        return -1;
    if (rtp_over_udp)
        return push_send_udp(packet, len);
    /* Interleave bytes and packet in one write: a packet is never split
     * by another writer, and a dropped packet is dropped whole. */
    uint8_t buf[4 + CDR_PUSH_RTP_HEADER + 2 + CDR_PUSH_FRAGMENT];
    std::string big;
    uint8_t *out = buf;
    if ((size_t)len + 4 > sizeof(buf)) {
        big.resize((size_t)len + 4);
        out = (uint8_t *)&big[0];
    }
    out[0] = '$';
    out[1] = 0;
    out[2] = (uint8_t)(len >> 8);
    out[3] = (uint8_t)len;
    memcpy(out + 4, packet, (size_t)len);
    size_t total = (size_t)len + 4, sent = 0;

    std::lock_guard<std::mutex> guard(g_push_lock);
    if (g_RtspSessionTcpSock < 0 || g_ucRealtimePushAVFlag != 1)
        return -1;
    while (sent < total) {
        ssize_t n = send(g_RtspSessionTcpSock, out + sent, total - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += (size_t)n;
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (sent == 0)
                return 0;   /* the server is slow: this packet is dropped */
            if (errno == EINTR)
                continue;
        }
        if (!g_push_send_failing)
            printf("rtp over tcp send %d bytes to %s failed: %s\n", len, cRtspSeverIP, strerror(errno));
        g_push_send_failing = true;
        /* A packet cut in the middle leaves the stream out of step: the
         * connection is of no further use until the push ends. */
        if (sent > 0)
            shutdown(g_RtspSessionTcpSock, SHUT_RDWR);
        return -1;
    }
    g_push_send_failing = false;
    return len;
}
