/* Media sessions: the hand-over point between the recorder core and the
 * RTSP server. The core creates a named session and copies each H.264 NAL
 * unit into the next of its eight buffers; the session's sender thread
 * (rtp_send_form_stream_func) pops them and sends them to the bound
 * channel. The frame queue (capacity 8, so at most 7 queued) is the only
 * state shared between the one producer and the sender: with seven queued
 * and one being sent, the buffer written next is always free.
 *
 * The sender sleeps on the session's eventfd while the queue is empty;
 * each queued frame wakes it (the wait stays bounded at 100 ms).
 *
 * g_media_session is written only at creation (under g_session_create_lock)
 * and by the binding of a channel (atomics, generation before channel;
 * rebinding under g_bind_lock). A PLAY takes the session over: the client
 * that was streaming it is sent an RTCP BYE and closed, so it ends instead
 * of waiting for frames that go elsewhere, and only the client bound to
 * the session reports its end (status 5). */
#include "librtsp/rtspd.h"

#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

MediaSession g_media_session[MAX_MEDIA_SESSION];
std::atomic<int> g_media_session_count{0};
static std::mutex g_session_create_lock;
static std::mutex g_bind_lock;

/* Rate limit of the "no free buffer" message: one per second at most,
 * with the number of frames refused meanwhile. */
static std::atomic<long> g_nofree_last_sec{0};
static std::atomic<int> g_nofree_missed{0};

static void free_session_buffers(MediaSession *s)
{
    for (int i = 0; i < SESSION_FRAME_BUFS; i++) {
        free(s->bufs[i]);
        s->bufs[i] = NULL;
    }
}

int cdr_rtsp_create_mediasession(const char *name, int size, MediaSessionStatusCallback cb)
{
    std::lock_guard<std::mutex> lk(g_session_create_lock);
    int idx = g_media_session_count.load();
    if (idx >= MAX_MEDIA_SESSION) {
        printf("max media session support\r");
        return -1;
    }
    if (name == NULL || size <= 0)
        return -1;
    MediaSession *s = &g_media_session[idx];
    if (OSAL_QueueCreate(&s->queue, SESSION_FRAME_BUFS) != OSAL_OK)
        return -1;
    s->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s->wake_fd < 0) {
        OSAL_QueueDestroy(&s->queue);
        return -1;
    }
    for (int i = 0; i < SESSION_FRAME_BUFS; i++) {
        s->bufs[i] = (uint8_t *)malloc((size_t)size);
        if (s->bufs[i] == NULL) {
            printf("[%s %d] num %d malloc fail \n", __func__, __LINE__, i);
            free_session_buffers(s);
            OSAL_QueueDestroy(&s->queue);
            close(s->wake_fd);
            return -1;
        }
    }
    snprintf(s->name, sizeof(s->name), "%s", name);
    s->gen = 0;
    s->chn = -1;
    s->cb = cb;
    s->params_cb = NULL;
    s->next_buf = 0;
    s->buf_size = size;
    if (rtsp_start_thread(&s->sender, rtp_send_form_stream_func, (void *)(intptr_t)idx, 1) != 0) {
        printf("pthread_create rtp_send_form_stream_func thread error");
        s->name[0] = '\0';
        free_session_buffers(s);
        OSAL_QueueDestroy(&s->queue);
        close(s->wake_fd);
        return -1;
    }
    g_media_session_count = idx + 1;
    return idx;
}

int cdr_rtsp_send_frame(int session, const uint8_t *data, int len, uint64_t pts_us)
{
    if (session < 0 || session >= g_media_session_count.load()) {
        printf("[%s,%d] session %d invalid.\n", "cdr_rtsp_send_frame", __LINE__, session);
        return -1;
    }
    MediaSession *s = &g_media_session[session];
    if (data == NULL || len <= 4 || len > s->buf_size)
        return -1;
    if (OSAL_QueueCount(&s->queue) >= SESSION_FRAME_BUFS - 1) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long last = g_nofree_last_sec.load();
        if (now.tv_sec != last && g_nofree_last_sec.compare_exchange_strong(last, now.tv_sec)) {
            printf("[%s,%d]no free buffer\n", "librtsp/rtspd", __LINE__);
            int missed = g_nofree_missed.exchange(0);
            if (missed > 0)
                printf("(%d more frames refused)\n", missed);
        } else {
            g_nofree_missed++;
        }
        return -1;
    }
    MediaFrame *f = &s->frames[s->next_buf];
    memcpy(s->bufs[s->next_buf], data, (size_t)len);
    f->buf = s->bufs[s->next_buf];
    f->len = len;
    f->pts = pts_us;
    f->enq_us = rtsp_now_us();
    if (OSAL_QueuePush(&s->queue, f) != 0)
        return -1;
    s->next_buf = (s->next_buf + 1) % SESSION_FRAME_BUFS;
    uint64_t one = 1;
    ssize_t w = write(s->wake_fd, &one, sizeof(one));
    (void)w;
    return 0;
}

int cdr_rtsp_set_session_params(int session, MediaSessionParamsCallback cb)
{
    if (session < 0 || session >= g_media_session_count.load())
        return -1;
    g_media_session[session].params_cb = cb;
    return 0;
}

bool rtsp_chn_holds(int chn)
{
    if (chn < 0 || chn >= MAX_RTSP_CLIENT || rtsp[chn] == NULL)
        return false;
    return rtsp[chn]->played && !rtsp[chn]->released;
}

bool rtsp_session_bound(const MediaSession *s, int chn)
{
    return s->chn == chn && s->gen == rtsp[chn]->generation;
}

int cdr_rtsp_session_streaming(int session)
{
    if (session < 0 || session >= g_media_session_count.load())
        return 0;
    const MediaSession *s = &g_media_session[session];
    int chn = s->chn;
    return chn >= 0 && rtsp_session_bound(s, chn) && rtsp_chn_holds(chn) ? 1 : 0;
}

/* Tells a client that lost its session to another one that the stream
 * ends (RTCP BYE on the RTCP channel or port its SETUP named), and closes
 * it. The BYE goes out also when the client's streaming has not started
 * yet (its PLAY bound the session a moment ago): over UDP then from a
 * socket of its own, as the set-up thread's may not exist. */
static void displace_channel(int chn, uint32_t gen, int by)
{
    rtsp_chn_t *c = rtsp[chn];
    uint8_t buf[RTCP_BUF_LEN];
    std::lock_guard<std::mutex> lk(rtp_rtcp_lock[chn]);
    if (c->generation != gen || c->released)
        return;
    rtsp_chn_log(chn, stdout, "chn: %d, ip: %s, session taken over by chn %d, closed\n", chn, c->client_ip, by);
    if (c->interleaved) {
        if (c->il_rtcp_v >= 0) {
            int len = rtcp_build_bye(chn, buf, 1);
            send_tcp_pkg(c->rtsp_sock, buf, len, 0);
        }
    } else if (c->sending && c->rtcp_sock_v >= 0) {
        int len = rtcp_build_bye(chn, buf, 0);
        ssize_t w = send(c->rtcp_sock_v, buf, (size_t)len, MSG_NOSIGNAL);
        (void)w;
    } else if (c->cli_rtcp_port_v > 0) {
        rtcp_send_bye_once(chn);
    }
    std::lock_guard<std::mutex> lk2(rtspd_semop_sending_data);
    rtspd_closechn(chn);
}

int rtsp_bind_session(int chn, const char *path, int method)
{
    int n = g_media_session_count.load();
    for (int i = 0; i < n; i++) {
        MediaSession *s = &g_media_session[i];
        if (s->name[0] == '\0' || strstr(path, s->name) == NULL)
            continue;
        int old = -1;
        uint32_t old_gen = 0;
        {
            std::lock_guard<std::mutex> lk(g_bind_lock);
            int cur = s->chn;
            /* A client whose PLAY bound the session holds it before its
             * reply is out: a request of the client it displaced (its
             * TEARDOWN, arriving meanwhile) must not take it back. */
            bool held = cur >= 0 && cur != chn && rtsp_session_bound(s, cur) &&
                        (rtsp_chn_holds(cur) || (rtsp[cur]->play_bound && !rtsp[cur]->released));
            /* Ending a session never takes it from another client. */
            if ((held && method != RTSP_METHOD_PLAY) || (method == RTSP_METHOD_TEARDOWN && cur != chn))
                return i;
            if (held) {
                old = cur;
                old_gen = s->gen;
            }
            s->gen = rtsp[chn]->generation.load();
            s->chn = chn;
            if (method == RTSP_METHOD_PLAY)
                rtsp[chn]->play_bound = 1;
        }
        if (old >= 0)
            displace_channel(old, old_gen, chn);
        return i;
    }
    return -1;
}

void rtspd_free_mediasessions(void)
{
    std::lock_guard<std::mutex> lk(g_session_create_lock);
    /* Sender threads of created sessions live with the process; only the
     * buffers of sessions without one can go. */
    for (int i = g_media_session_count.load(); i < MAX_MEDIA_SESSION; i++)
        free_session_buffers(&g_media_session[i]);
}
