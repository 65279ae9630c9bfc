/* RTP-side routines outside the server's flows: the H.264 file streamer and
 * its start-code search, small file and text wrappers, a random number and
 * the time in microseconds, whole writes, a receive with waits, the RTCP
 * reader and idle RTP threads with their starters, and a one-frame send.
 *
 * Packets go out as the sender thread's do: assembled in the channel's
 * packet buffer by the packetisers and written under the channel's write
 * lock after testing its sending flag. */
#include "librtsp/rtsp_extra.h"
#include "librtsp/rtspd.h"
#include "core/cdr_safe_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

/* The file streamer reads this much at a time; a NAL unit may be at most
 * RTP_FILE_NAL_MAX bytes (more is dropped up to the next start code). */
#define RTP_FILE_CHUNK   150000
#define RTP_FILE_NAL_MAX (4 * RTP_FILE_CHUNK)
/* Tries of a UDP packet that finds the socket busy. */
#define RTP_UDP_TRIES    100
#define RTP_UDP_PAUSE_US 3600
#define RECV_WAIT_US     200000
#define RECV_TIMEOUTS    5

int rtp_find_start_code(const uint8_t *buf, int len, int *code_len)
{
    if (buf == NULL)
        return -1;
    for (int i = 0; i + 3 <= len; i++) {
        if (buf[i] != 0 || buf[i + 1] != 0)
            continue;
        if (buf[i + 2] == 1) {
            if (code_len != NULL)
                *code_len = 3;
            return i;
        }
        if (i + 4 <= len && buf[i + 2] == 0 && buf[i + 3] == 1) {
            if (code_len != NULL)
                *code_len = 4;
            return i;
        }
    }
    return -1;
}

int rtp_send_packet(int chn, const uint8_t *data, int len, uint32_t ts)
{
    if (chn < 0 || chn >= MAX_RTSP_CLIENT || rtsp[chn] == NULL || data == NULL)
        return -1;
    rtsp_chn_t *c = rtsp[chn];
    int rc;
    {
        std::lock_guard<std::mutex> lk(rtp_rtcp_lock[chn]);
        if (!c->sending)
            return -1;
        rc = c->interleaved ? rtp_tcp_send_nalu(data, len, chn, ts) : rtp_udp_send_nalu(data, len, chn, ts);
    }
    if (rc != 0)
        printf("send video packet error\n");
    return rc;
}

/* A path of the working folder: not empty, not absolute, no ".." part. */
static bool file_path_ok(const char *path)
{
    if (path[0] == '\0' || path[0] == '/')
        return false;
    std::string p = std::string("/") + path + "/";
    return p.find("/../") == std::string::npos;
}

/* Sends the NAL unit at data (its start code of code_len bytes first). */
static int send_file_nal(int chn, const uint8_t *data, int len, int code_len, std::vector<uint8_t> *nal)
{
    int body = len - code_len;
    if (body <= 0)
        return 0;
    static const uint8_t code[4] = {0, 0, 0, 1};
    nal->assign(code, code + 4);
    nal->insert(nal->end(), data + code_len, data + len);
    return rtp_send_packet(chn, nal->data(), (int)nal->size(), 0);
}

int rtp_send_form_file(int chn)
{
    if (chn < 0 || chn >= MAX_RTSP_CLIENT || rtsp[chn] == NULL || rtsp[0] == NULL)
        return -1;
    char path[RTSP_FIELD_LEN];
    memcpy(path, rtsp[0]->path, sizeof(path));
    path[sizeof(path) - 1] = '\0';
    FILE *fp = file_path_ok(path) ? cdr_safe_fopen_read(path) : NULL;
    if (fp == NULL) {
        printf("please check media file\n");
        return -1;
    }
    std::vector<uint8_t> pending, nal;
    std::vector<uint8_t> chunk(RTP_FILE_CHUNK);
    int rc = 0;
    bool eof = false;
    while (rc == 0 && !eof) {
        size_t got = fread(chunk.data(), 1, chunk.size(), fp);
        eof = got < chunk.size();
        pending.insert(pending.end(), chunk.begin(), chunk.begin() + (long)got);
        /* Every NAL unit whose end (the next start code) has been read. */
        int code_len = 0;
        int start = rtp_find_start_code(pending.data(), (int)pending.size(), &code_len);
        if (start < 0) {
            /* Keep the last three bytes: a start code may straddle reads. */
            if (pending.size() > 3)
                pending.erase(pending.begin(), pending.end() - 3);
            continue;
        }
        size_t used = (size_t)start;
        for (;;) {
            int next_len = 0;
            int from = start + code_len;
            int next = rtp_find_start_code(pending.data() + from, (int)pending.size() - from, &next_len);
            if (next < 0)
                break;
            rc = send_file_nal(chn, pending.data() + start, from + next - start, code_len, &nal);
            if (rc != 0)
                break;
            start = from + next;
            code_len = next_len;
            used = (size_t)start;
        }
        pending.erase(pending.begin(), pending.begin() + (long)used);
        if (pending.size() > RTP_FILE_NAL_MAX) {
            printf("[%s] NAL unit over %d bytes dropped\n", __func__, RTP_FILE_NAL_MAX);
            pending.clear();
        }
    }
    if (rc == 0 && !pending.empty()) {
        int code_len = 0;
        if (rtp_find_start_code(pending.data(), (int)pending.size(), &code_len) == 0)
            rc = send_file_nal(chn, pending.data(), (int)pending.size(), code_len, &nal);
    }
    fclose(fp);
    return rc == 0 ? 0 : -1;
}

long rtp_file_size(const char *path)
{
    struct stat st;
    if (path == NULL || stat(path, &st) != 0)
        return -1;
    return (long)st.st_size;
}

int rtp_file_write(const char *path, const void *data, int len)
{
    if (path == NULL || (data == NULL && len > 0) || len < 0)
        return -1;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    int rc = rtsp_write_all(fd, data, len) == len ? 0 : -1;
    if (close(fd) != 0)
        rc = -1;
    return rc;
}

int rtp_string_length(const char *s)
{
    return s != NULL ? (int)strlen(s) : 0;
}

uint32_t rtp_random_number(void)
{
    srand((unsigned)time(NULL));
    uint32_t v = (uint32_t)rand() << 16 ^ (uint32_t)rand();
    return v == 0xFFFFFFFFu ? 0xFFFFFFFEu : v;
}

int64_t rtp_time_us(void)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    return (int64_t)tv.tv_sec * 1000000 + tv.tv_usec;
}

int rtsp_write_all(int fd, const void *buf, int len)
{
    if (fd < 0 || (buf == NULL && len > 0) || len < 0)
        return -1;
    const uint8_t *p = (const uint8_t *)buf;
    int done = 0;
    while (done < len) {
        ssize_t n = write(fd, p + done, (size_t)(len - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        done += (int)n;
    }
    return len;
}

int rtp_udp_write_until_sent(int chn, int len)
{
    if (chn < 0 || chn >= MAX_RTSP_CLIENT || rtsp[chn] == NULL || len <= 0 || len > RTP_PKT_BUF_LEN)
        return -1;
    rtsp_chn_t *c = rtsp[chn];
    ssize_t n = -1;
    /* Bounded: a socket that stays busy gives up the packet. */
    for (int i = 0; i < RTP_UDP_TRIES && c->sending; i++) {
        n = send(c->rtp_sock_v, c->pkt_buf, (size_t)len, MSG_NOSIGNAL);
        if (n >= 0 || (errno != EINTR && errno != EAGAIN && errno != ENOBUFS))
            break;
    }
    usleep(RTP_UDP_PAUSE_US);
    return n < 0 ? -1 : (int)n;
}

int recv_tcp_pkg(int sock, void *buff, int nbytes, int flags)
{
    const char *failed = buff == NULL     ? "((void *)0) != buff"
                         : sock == 0      ? "socket != 0"
                         : nbytes == 0    ? "nbytes != 0"
                                          : NULL;
    if (failed != NULL) {
        printf("librtsp/rtp/tcp: recv_tcp_pkg: Assertion `%s' failed.\n", failed);
        return -1;
    }
    if (sock < 0 || nbytes < 0)
        return -1;
    for (int timeouts = 0; timeouts < RECV_TIMEOUTS;) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(sock, &set);
        struct timeval tv = {0, RECV_WAIT_US};
        int r = select(sock + 1, &set, NULL, NULL, &tv);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0) {
            timeouts++;
            continue;
        }
        ssize_t n;
        do {
            n = recv(sock, buff, (size_t)nbytes, flags);
        } while (n < 0 && errno == EINTR);
        return (int)n;
    }
    return 0;
}

void *vd_rtcp_recv(void *arg)
{
    rtcp_thread_arg_t a = *(rtcp_thread_arg_t *)arg;
    free(arg);
    rtsp_chn_t *c = rtsp[a.chn];
    rtsp_thread_debug(__func__, __LINE__);
    uint8_t buf[RTP_PKT_BUF_LEN];
    for (;;) {
        int v, au;
        {
            std::lock_guard<std::mutex> lk(rtp_rtcp_lock[a.chn]);
            if (!c->sending || c->generation != a.gen)
                return NULL;
            v = c->rtcp_sock_v;
            au = c->rtcp_sock_a;
        }
        fd_set set;
        FD_ZERO(&set);
        int maxfd = -1;
        for (int s : {v, au}) {
            if (s > 0 && s < FD_SETSIZE) {
                FD_SET(s, &set);
                maxfd = s > maxfd ? s : maxfd;
            }
        }
        struct timeval tv = {0, 100000};
        if (maxfd < 0) {
            select(0, NULL, NULL, NULL, &tv);
            continue;
        }
        if (select(maxfd + 1, &set, NULL, NULL, &tv) <= 0)
            continue;
        /* Read under the write lock, so the descriptors are still this
         * client's. */
        std::lock_guard<std::mutex> lk(rtp_rtcp_lock[a.chn]);
        if (!c->sending || c->generation != a.gen)
            return NULL;
        for (int s : {v, au})
            if (s > 0 && s < FD_SETSIZE && FD_ISSET(s, &set))
                recv(s, buf, sizeof(buf), MSG_DONTWAIT);
    }
}

void *vd_rtp_func(void *arg)
{
    (void)arg;
    rtsp_thread_debug(__func__, __LINE__);
    return NULL;
}

/* The channel's record when it is in use by a client. */
static rtsp_chn_t *busy_chn(int chn)
{
    if (chn < 0 || chn >= MAX_RTSP_CLIENT || rtsp[chn] == NULL || !rtsp[chn]->in_use)
        return NULL;
    return rtsp[chn];
}

int rtp_start(int chn)
{
    rtsp_chn_t *c = busy_chn(chn);
    int rc = -1;
    if (c != NULL) {
        std::lock_guard<std::mutex> lk(rtp_rtcp_lock[chn]);
        rc = rtp_socket_pair(chn, 0);
    }
    if (rc != 0) {
        printf("Create vrtp socket error!\n");
        return -1;
    }
    return rtspd_start_rtp_thread(chn);
}

int rtcp_start(int chn)
{
    rtsp_chn_t *c = busy_chn(chn);
    int rc = -1;
    if (c != NULL) {
        std::lock_guard<std::mutex> lk(rtp_rtcp_lock[chn]);
        rc = rtp_socket_pair(chn, 1);
    }
    if (rc != 0) {
        printf("Create vrtcp socket error!\n");
        return -1;
    }
    rtcp_thread_arg_t *ra = (rtcp_thread_arg_t *)malloc(sizeof(rtcp_thread_arg_t));
    if (ra == NULL)
        return -1;
    ra->chn = chn;
    ra->gen = c->generation;
    snprintf(ra->ip, sizeof(ra->ip), "%s", c->client_ip);
    pthread_t t;
    if (rtsp_start_thread(&t, vd_rtcp_send, ra, 0) != 0) {
        printf("pthread_create rtcp error:");
        free(ra);
        return -1;
    }
    return 0;
}
