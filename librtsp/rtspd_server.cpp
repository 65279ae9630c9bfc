/* RTSP server core: the listening socket, the five client channels, the
 * hand-over of a new connection, each client's request loop, the release
 * of a channel and the dispatch of a client's requests to the status
 * callback of the media session it names.
 *
 * Threads: the accept thread claims a free channel (under rtspd_semop) and
 * queues it for the dispatcher, which starts the channel's set-up thread
 * and request thread. The request thread owns the client's sockets: a
 * release by any thread only shuts them down and stops streaming, and the
 * request thread closes them when it ends, under the channel's write lock,
 * after joining the set-up thread. Each use of a slot has its own
 * generation number, so a late thread of an earlier client leaves the
 * record alone.
 *
 * Connections that do not play cannot keep players out of the five slots:
 * one that has had no request answered 10 s after its accept is closed,
 * and so is one that has not played 60 s after its accept, whatever it
 * sends meanwhile (keep-alives included). A play ends only with its
 * connection here (TEARDOWN, a take-over, a lost connection all release
 * the channel), so the accept is the only start of that wait. A client
 * that plays is never closed by either.
 *
 * Nor can one address that reconnects at once keep another's player out:
 * when all five slots are taken, a newcomer may displace a connection that
 * has not played, and only one of an address that holds more slots than
 * the newcomer's address will hold once admitted; the oldest such. The
 * accept thread releases it, waits (bounded) for its request thread to
 * free the slot and gives the slot to the newcomer. A newcomer that may
 * displace none is closed at once, as is every sixth connection among
 * clients of one address (all that the host board relays from its host).
 * A client that plays, or whose PLAY has bound its session, is never
 * displaced.
 *
 * The lines a client can make the server repeat go through the server's
 * quiet log (rtsp_log.cpp): a connection's lines are said for the first
 * connections of each period, a request's up to a budget, refusals and
 * displacements up to theirs; the rest are counted, and the accept thread
 * says the counts as their periods end. So a client that reconnects at
 * once, or floods its connection with requests, does not fill the
 * output. */
#include "librtsp/rtspd.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <string>
#include <new>

rtsp_chn_t *rtsp[MAX_RTSP_CLIENT];
std::mutex rtspd_semop;
std::mutex rtspd_semop_sending_data;
sem_t rtspd_lock[MAX_RTSP_CLIENT];
std::mutex rtp_rtcp_lock[MAX_RTSP_CLIENT];
std::mutex rtspd_host_lock;

/* Accept-to-dispatcher hand-off: channels claimed and not yet started. */
static std::mutex rtspd_mutex;
/* Never destroyed: the dispatcher waits on it until the process ends, and
 * destroying a condition variable with a waiter blocks the exit. */
static std::condition_variable &rtspd_cond = *new std::condition_variable;
static std::deque<int> g_pending;
static pthread_t rtspd_vthread;

/* Pause before retrying a transient accept or select failure. */
#define RTSPD_RETRY_US 100000
/* The longest wait of the accept thread for a displaced connection's
 * request thread to free its slot (it notices within 100 ms, a reply being
 * sent takes at most 120 ms more): generous for a loaded machine. */
#define RTSPD_DISPLACE_WAIT_S 5

/* Signalled (under rtspd_semop) when a channel's in-use flag drops: the
 * accept thread waits on it for a displaced connection to go. Never
 * destroyed, as rtspd_cond. */
static std::condition_variable &rtspd_freed = *new std::condition_variable;

void rtsp_thread_debug(const char *func, int line)
{
    fprintf(stderr, "[thread Debug] func : %s, line : %d, thread ID : %lu\n", func, line,
            (unsigned long)syscall(SYS_gettid));
}

int rtsp_start_thread(pthread_t *tid, void *(*fn)(void *), void *arg, int realtime)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (realtime) {
        /* Round-robin at top priority is asked for without explicit
         * scheduling, so the thread keeps its creator's policy. */
        struct sched_param sp;
        sp.sched_priority = sched_get_priority_max(SCHED_RR);
        pthread_attr_setschedpolicy(&attr, SCHED_RR);
        pthread_attr_setschedparam(&attr, &sp);
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(tid, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    return rc;
}

bool rtsp_transient_errno(int err)
{
    return err == EINTR || err == ECONNABORTED || err == EMFILE || err == ENFILE || err == ENOBUFS ||
           err == ENOMEM || err == EPROTO || err == EAGAIN;
}

static void rtsp_init_sigint(int sig)
{
    static const char msg[] = "RTSP Server caught SIGTERM: shutting down\n";
    ssize_t r = write(2, msg, sizeof(msg) - 1);
    (void)r;
}

/* ---- start and stop ---------------------------------------------------- */

static void rtspd_deinit(void)
{
    if (rtsp[0] != NULL && rtsp[0]->listen_sock > 0)
        close(rtsp[0]->listen_sock);
    for (int i = 0; i < MAX_RTSP_CLIENT; i++) {
        if (rtsp[i] != NULL) {
            sem_destroy(&rtspd_lock[i]);
            rtsp[i]->~rtsp_chn_t();
            free(rtsp[i]);
            rtsp[i] = NULL;
        }
    }
}

static int rtspd_init(void)
{
    for (int i = 0; i < MAX_RTSP_CLIENT; i++) {
        void *mem = calloc(1, sizeof(rtsp_chn_t));
        if (mem == NULL) {
            printf("init rtspd memory error");
            rtspd_deinit();
            return -1;
        }
        rtsp[i] = new (mem) rtsp_chn_t();
        rtsp[i]->chn = i;
        rtsp[i]->rtsp_sock = -1;
        sem_init(&rtspd_lock[i], 0, 0);
    }
    return 0;
}

int rtsp_bound_socket(int type, int port)
{
    int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (s < 0)
        return -2;
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (type == SOCK_STREAM) {
        int size = 32768;
        setsockopt(s, SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    }
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    if (bind(s, (struct sockaddr *)&a, sizeof(a)) != 0) {
        int err = errno;
        close(s);
        errno = err;
        return -1;
    }
    return s;
}

static int create_sercmd_socket(int port)
{
    int s = rtsp_bound_socket(SOCK_STREAM, port);
    if (s == -2) {
        printf("socket() error in create_sercmd_socket.");
        return -1;
    }
    if (s < 0) {
        printf("bind rtsp server port error:%s\n", strerror(errno));
        return -1;
    }
    if (listen(s, 5) != 0) {
        printf("listen rtsp server port error:%s\n", strerror(errno));
        close(s);
        return -1;
    }
    printf("rtsp server listen sucess\n");
    return s;
}

static void *vd_rtsp_procin(void *arg);
static void *vd_rtspd_func(void *arg);

int cdr_rtsp_init(int port)
{
    signal(SIGINT, rtsp_init_sigint);
    if (rtspd_init() != 0) {
        rtspd_free_mediasessions();
        return -1;
    }
    char name[33] = {0};
    gethostname(name, 32);
    {
        std::lock_guard<std::mutex> lk(rtspd_host_lock);
        snprintf(rtsp[0]->host, RTSP_FIELD_LEN, "%s", name);
    }
    rtsp[0]->server_port = port;
    rtsp[0]->listen_sock = create_sercmd_socket(port);
    if (rtsp[0]->listen_sock < 0)
        goto fail;
    if (rtsp_start_thread(&rtsp[0]->accept_thread, vd_rtsp_procin, NULL, 0) != 0) {
        printf("pthread_create vd_rtsp_procin thread error");
        goto fail;
    }
    if (rtsp_start_thread(&rtspd_vthread, vd_rtspd_func, NULL, 0) != 0) {
        printf("pthread_create vd_rtspd_func error:");
        /* The accept thread is running on the socket: leave the records. */
        return -1;
    }
    return 0;
fail:
    rtspd_deinit();
    rtspd_free_mediasessions();
    return -1;
}

/* ---- accept and dispatch ---------------------------------------------- */

/* Under rtspd_semop: a fresh use of the slot for connection fd. */
static void prepare_channel(int chn, int fd, const struct sockaddr_in *peer)
{
    rtsp_chn_t *c = rtsp[chn];
    c->generation++;
    c->chn = chn;
    c->rtsp_sock = fd;
    c->il_rtp_v = c->il_rtp_a = c->il_rtcp_v = c->il_rtcp_a = -1;
    c->cli_rtp_port_v = c->cli_rtp_port_a = c->cli_rtcp_port_v = c->cli_rtcp_port_a = -1;
    c->rtp_sock_v = c->rtcp_sock_v = c->rtp_sock_a = c->rtcp_sock_a = -1;
    c->sending = 0;
    c->interleaved = 0;
    c->zero_send_count = 0;
    c->video_req = c->audio_req = 0;
    c->played = 0;
    c->play_bound = 0;
    c->released = 0;
    c->setup_started = 0;
    c->answered = 0;
    c->accepted_us = rtsp_now_us();
    c->play_us = INT64_MAX;
    memset(c->request, 0, sizeof(c->request));
    /* No set-up thread of an earlier use is alive (its request thread
     * joined it), so the wake-up count can start again from 0. */
    while (sem_trywait(&rtspd_lock[chn]) == 0) {
    }
    inet_ntop(AF_INET, &peer->sin_addr, c->client_ip, sizeof(c->client_ip));
}

/* Under rtspd_semop: the number of channels in use whose client is ip. */
static int chn_count_of(const char *ip)
{
    int n = 0;
    for (int i = 0; i < MAX_RTSP_CLIENT; i++)
        n += rtsp[i]->in_use && strcmp(rtsp[i]->client_ip, ip) == 0;
    return n;
}

/* Under rtspd_semop, every channel in use: the channel a newcomer from ip
 * may displace, or -1. It has not played (nor had its PLAY bind a
 * session), and its address holds more channels than ip will hold once
 * admitted; the oldest such. */
static int chn_displaceable(const char *ip)
{
    const int after = chn_count_of(ip) + 1;
    int oldest = -1;
    for (int i = 0; i < MAX_RTSP_CLIENT; i++) {
        const rtsp_chn_t *c = rtsp[i];
        if (c->played || c->play_bound || chn_count_of(c->client_ip) <= after)
            continue;
        if (oldest < 0 || c->accepted_us < rtsp[oldest]->accepted_us)
            oldest = i;
    }
    return oldest;
}

/* Under rtspd_semop (held in lk): a free channel for a newcomer from ip,
 * or, with every one in use, the channel chn_displaceable names once its
 * request thread has freed it; -1 when none may be had. The client total
 * is recounted meanwhile, and the clients listed in list. */
static int take_channel(std::unique_lock<std::mutex> &lk, const char *ip, std::string *list)
{
    rtsp[0]->client_total = 1;
    int chn = -1;
    for (int i = 0; i < MAX_RTSP_CLIENT; i++) {
        if (rtsp[i]->in_use) {
            rtsp[0]->client_total++;
            char line[RTSP_FIELD_LEN + 32];
            snprintf(line, sizeof(line), "client id %d IP %s\n", i, rtsp[i]->client_ip);
            *list += line;
        } else if (chn < 0) {
            chn = i;
        }
    }
    if (chn >= 0)
        return chn;
    int victim = chn_displaceable(ip);
    if (victim < 0)
        return -1;
    rtsp_chn_t *v = rtsp[victim];
    if (rtsp_log_take(RTSP_LOG_DISPLACED))
        printf("chn: %d, ip: %s, not played, displaced by %s\n", victim, v->client_ip, ip);
    {
        /* Its request thread then sees the read fail and ends (state 18).
         * Nothing that holds rtspd_semop_sending_data waits for
         * rtspd_semop. */
        std::lock_guard<std::mutex> sk(rtspd_semop_sending_data);
        rtspd_closechn(victim);
    }
    rtspd_freed.wait_for(lk, std::chrono::seconds(RTSPD_DISPLACE_WAIT_S), [v] { return !v->in_use; });
    for (int i = 0; i < MAX_RTSP_CLIENT; i++)
        if (!rtsp[i]->in_use)
            return i;
    return -1;
}

/* Waits until the listening socket ls has a connection (or an error) for
 * accept, saying the quiet log's counts as their periods end. */
static void accept_wait(int ls)
{
    for (;;) {
        int wait = rtsp_log_tick();
        struct pollfd p = {ls, POLLIN, 0};
        if (poll(&p, 1, wait) != 0)
            return;
    }
}

static void *vd_rtsp_procin(void *arg)
{
    rtsp_thread_debug(__func__, __LINE__);
    int ls = rtsp[0]->listen_sock;
    /* Each pass's wait is said when the connection accepted (or refused)
     * last was. */
    bool said = true;
    for (;;) {
        if (said)
            printf("server waiting \n");
        accept_wait(ls);
        struct sockaddr_in peer;
        socklen_t plen = sizeof(peer);
        int fd = accept4(ls, (struct sockaddr *)&peer, &plen, SOCK_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            if (rtsp_transient_errno(err)) {
                usleep(RTSPD_RETRY_US);
                continue;
            }
            printf("==========rtsp server accept error==========\n");
            fprintf(stderr, "rtsp server accept error: %s\n", strerror(err));
            kill(getpid(), SIGINT);
            sleep(3);
            printf("==========rtsp server accept exit==========\n");
            exit(-1);
        }
        char ip[RTSP_FIELD_LEN];
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof(ip));
        int chn;
        std::string list;
        {
            std::unique_lock<std::mutex> lk(rtspd_semop);
            chn = take_channel(lk, ip, &list);
            if (chn >= 0) {
                rtsp[chn]->in_use = 1;
                prepare_channel(chn, fd, &peer);
                said = rtsp_log_connection(chn);
            }
        }
        if (chn < 0) {
            said = rtsp_log_take(RTSP_LOG_REFUSED);
            if (said) {
                fputs(list.c_str(), stdout);
                printf("waring: maximum number of connections\n");
                printf("total client : %d\n", rtsp[0]->client_total - 1);
            }
            close(fd);
            continue;
        }
        if (said)
            printf("%snow connect client %d ip: %s, total client %d\n", list.c_str(), chn, rtsp[chn]->client_ip,
                   rtsp[0]->client_total);
        std::lock_guard<std::mutex> lk(rtspd_mutex);
        g_pending.push_back(chn);
        rtspd_cond.notify_one();
    }
    return NULL;
}

static void *vd_rtsp_proc(void *arg);
static void *rtp_rtcp_init(void *arg);

/* Ends a claimed channel whose threads could not be started. */
static void abandon_channel(int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    {
        std::lock_guard<std::mutex> lk(rtp_rtcp_lock[chn]);
        c->released = 1;
        close(c->rtsp_sock);
        c->rtsp_sock = -1;
    }
    std::lock_guard<std::mutex> lk(rtspd_semop);
    c->in_use = 0;
    rtspd_freed.notify_all();
}

static void *vd_rtspd_func(void *arg)
{
    rtsp_thread_debug(__func__, __LINE__);
    /* Each pass's wait is said when the connection dispatched last was. */
    bool said = true;
    for (;;) {
        if (said)
            printf("rtsp_callback func wait.............\n");
        int chn;
        {
            std::unique_lock<std::mutex> lk(rtspd_mutex);
            rtspd_cond.wait(lk, [] { return !g_pending.empty(); });
            chn = g_pending.front();
            g_pending.pop_front();
        }
        rtsp_chn_t *c = rtsp[chn];
        said = c->log_said;
        rtsp_chn_log(chn, stdout, "[rtsp Debug] chn:%d, ip : %s\n", chn, c->client_ip);
        void *targ = rtsp_chn_arg(chn, c->generation);
        /* The set-up thread is joined by the request thread, so it starts
         * first. */
        if (pthread_create(&c->setup_thread, NULL, rtp_rtcp_init, targ) != 0) {
            rtsp_chn_log(chn, stdout, "pthread_create rtp_rtcp_proc thread error");
            abandon_channel(chn);
            continue;
        }
        c->setup_started = 1;
        if (rtsp_start_thread(&c->req_thread, vd_rtsp_proc, targ, 0) != 0) {
            rtsp_chn_log(chn, stdout, "pthread_create vd_rtsp_proc thread error");
            sem_post(&rtspd_lock[chn]);
            pthread_join(c->setup_thread, NULL);
            abandon_channel(chn);
        }
    }
    return NULL;
}

/* ---- a client's requests ---------------------------------------------- */

void rtspd_closechn(int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    c->sending = 0;
    c->il_rtp_v = c->il_rtp_a = c->il_rtcp_v = c->il_rtcp_a = -1;
    if (!c->released.exchange(1) && c->rtsp_sock >= 0)
        shutdown(c->rtsp_sock, SHUT_RDWR);
}

/* Sets a failure state and releases the channel. */
static void release_with_state(int chn, int state)
{
    std::lock_guard<std::mutex> lk(rtspd_semop_sending_data);
    rtsp[chn]->state = state;
    rtspd_closechn(chn);
}

/* Reads one request into the channel's buffer: its length, or -1 (read
 * error, client gone, channel released). */
static int tcp_read(int chn)
{
    rtsp_chn_t *c = rtsp[chn];
    for (;;) {
        if (c->released)
            return -1;
        int64_t now = rtsp_now_us();
        if (!c->answered && now - c->accepted_us >= RTSP_FIRST_REQUEST_US) {
            rtsp_chn_log(chn, stdout, "chn: %d, ip: %s, no request within %d s, closed\n", chn, c->client_ip,
                         RTSP_FIRST_REQUEST_US / 1000000);
            return -1;
        }
        if (!c->played && now - c->accepted_us >= RTSP_PLAY_LIMIT_US) {
            rtsp_chn_log(chn, stdout, "chn: %d, ip: %s, not played within %d s, closed\n", chn, c->client_ip,
                         RTSP_PLAY_LIMIT_US / 1000000);
            return -1;
        }
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(c->rtsp_sock, &rfds);
        struct timeval tv = {0, 100000};
        int rc = select(c->rtsp_sock + 1, &rfds, NULL, NULL, &tv);
        if (rc == 0)
            continue;
        if (rc < 0) {
            if (rtsp_transient_errno(errno)) {
                usleep(errno == EINTR ? 0 : RTSPD_RETRY_US);
                continue;
            }
            rtsp_chn_log(chn, stdout, "read rtsp socket timeout, select return -1........\n");
            return -1;
        }
        ssize_t n;
        do {
            n = read(c->rtsp_sock, c->request, RTSP_BUFFERSIZE);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            rtsp_chn_log(chn, stderr, "tcp_read: %s\n", strerror(errno));
            return -1;
        }
        if (n == 0)
            return -1;
        c->request[n] = '\0';
        return (int)n;
    }
}

/* The end of a client (5) is reported only by the client the session is
 * bound to: one that another client took the session from must not stop
 * that client's feed. */
void cdr_rtsp_session_notify(int chn, int method)
{
    int n = g_media_session_count.load();
    for (int i = 0; i < n; i++) {
        MediaSession *s = &g_media_session[i];
        if (s->name[0] != '\0' && strstr(rtsp[chn]->path, s->name) != NULL && s->cb != NULL) {
            if (method == RTSP_METHOD_TEARDOWN && !rtsp_session_bound(s, chn)) {
                rtsp_chn_log(chn, stdout, "chn: %d, ip: %s, no longer bound to %s\n", chn, rtsp[chn]->client_ip,
                             s->name);
                return;
            }
            s->cb(method);
            return;
        }
    }
}

static const char *const method_names[] = {"", "options", "describe", "setup", "play", "terardown"};

/* Acts on one request: 1 to go on reading, 0 when the channel ended. */
static int rtsp_cmd_match(int chn, int method)
{
    rtsp_chn_t *c = rtsp[chn];
    int rc = 0;
    switch (method) {
    case RTSP_METHOD_OPTIONS: rc = rtsp_options(chn); break;
    case RTSP_METHOD_DESCRIBE: rc = rtsp_describe(chn); break;
    case RTSP_METHOD_SETUP: rc = rtsp_setup(chn); break;
    case RTSP_METHOD_PLAY: rc = rtsp_play(chn); break;
    case RTSP_METHOD_TEARDOWN: rc = rtsp_teardown(chn); break;
    default:
        if (c->sending)
            return 1;
        release_with_state(chn, RTSP_STATE_NOMATCH);
        rtsp_chn_log(chn, stdout, "chn: %d, ip: %s, not match rtsp command\n", chn, c->client_ip);
        return 0;
    }
    rtsp_req_log(chn, "chn: %d, ip: %s, %s command response  %s\n", chn, c->client_ip, method_names[method],
                 rc > 0 ? "sucessful" : "not sucessful");
    if (method == RTSP_METHOD_TEARDOWN) {
        release_with_state(chn, rc > 0 ? RTSP_STATE_TEARDOWN : RTSP_STATE_TEARDOWN_FAIL);
        return 0;
    }
    if (rc <= 0) {
        if (method == RTSP_METHOD_OPTIONS)
            rtsp_req_log(chn, "[rtsp Debug] options error, sem_post\n");
        release_with_state(chn, 2 * method - 1);
        return 0;
    }
    c->state = 2 * method;
    c->answered = 1;
    if (method == RTSP_METHOD_PLAY) {
        c->play_us = rtsp_now_us();
        c->played = 1;
        sem_post(&rtspd_lock[chn]);
    }
    cdr_rtsp_session_notify(chn, method);
    return 1;
}

/* A request that fills the whole buffer without ending is refused. */
static bool request_oversize(const rtsp_chn_t *c, int n)
{
    return n >= RTSP_BUFFERSIZE && c->request[0] != '$' && strstr(c->request, "\r\n\r\n") == NULL;
}

static void *vd_rtsp_proc(void *arg)
{
    int chn = rtsp_arg_chn(arg);
    rtsp_chn_t *c = rtsp[chn];
    rtsp_chn_thread_debug(chn, __func__, __LINE__);
    int method = 0;
    for (;;) {
        int n = tcp_read(chn);
        if (n < 0) {
            rtsp_chn_log(chn, stdout, "tcp read %d error, ip : %s\n", chn, c->client_ip);
            rtsp_chn_log(chn, stderr, "read error\n");
            release_with_state(chn, RTSP_STATE_READ_FAIL);
            break;
        }
        rtsp_log_request(chn);
        if (request_oversize(c, n)) {
            rtsp_chn_log(chn, stdout, "chn: %d, ip: %s, request larger than %d bytes\n", chn, c->client_ip, RTSP_BUFFERSIZE);
            send_rtspd_reply(400, chn);
            release_with_state(chn, RTSP_STATE_NOMATCH);
            break;
        }
        rtsp_take_cseq(chn);
        method = rtsp_cmd_parse(chn);
        if (!rtsp_cmd_match(chn, method))
            break;
    }
    /* Status 5 once for a client that played or tore down. */
    if (c->played || method == RTSP_METHOD_TEARDOWN)
        cdr_rtsp_session_notify(chn, RTSP_METHOD_TEARDOWN);
    sem_post(&rtspd_lock[chn]);
    if (c->setup_started)
        pthread_join(c->setup_thread, NULL);
    {
        std::lock_guard<std::mutex> lk(rtp_rtcp_lock[chn]);
        int socks[] = {c->rtp_sock_v, c->rtcp_sock_v, c->rtp_sock_a, c->rtcp_sock_a};
        for (int s : socks)
            if (s >= 0 && s != c->rtsp_sock)
                close(s);
        close(c->rtsp_sock);
        c->rtp_sock_v = c->rtcp_sock_v = c->rtp_sock_a = c->rtcp_sock_a = -1;
        c->rtsp_sock = -1;
    }
    rtsp_chn_log(chn, stdout, "chn: %d, ip: %s, thread vd_rtsp_proc exit\n", chn, c->client_ip);
    std::lock_guard<std::mutex> lk(rtspd_semop);
    c->in_use = 0;
    rtspd_freed.notify_all();
    return NULL;
}

/* ---- the set-up thread: RTP and RTCP after PLAY ------------------------ */

static void *rtp_rtcp_init(void *arg)
{
    int chn = rtsp_arg_chn(arg);
    uint32_t gen = rtsp_arg_gen(arg);
    rtsp_chn_t *c = rtsp[chn];
    rtsp_chn_thread_debug(chn, __func__, __LINE__);
    rtsp_chn_log(chn, stdout, "****************chn: %d, ip: %s, wait rtsp message complete****************\n", chn,
                 c->client_ip);
    while (sem_wait(&rtspd_lock[chn]) != 0 && errno == EINTR) {
    }
    /* played is set before the post of a successful PLAY; the state may
     * already have moved on with a later request. */
    if (!c->played || c->released) {
        rtsp_chn_log(chn, stdout, "Waring: rtsp chn[%d], ip: %s, status is 0x%x\n", chn, c->client_ip,
                     c->state.load());
        return NULL;
    }
    int rtp_v = -1, rtp_a = -1, rtcp_v = -1, rtcp_a = -1;
    bool rtcp_ok = true;
    if (c->interleaved) {
        int on = 1, off = 0;
        setsockopt(c->rtsp_sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        setsockopt(c->rtsp_sock, IPPROTO_TCP, TCP_CORK, &off, sizeof(off));
        rtp_v = rtp_a = rtcp_v = rtcp_a = c->rtsp_sock;
    } else {
        if (rtp_socket_pair(chn, 0) != 0) {
            release_with_state(chn, c->state);
            rtsp_chn_log(chn, stdout, "Create rtp socket error\n");
            return NULL;
        }
        rtp_v = c->rtp_sock_v;
        rtp_a = c->rtp_sock_a;
        if (rtp_socket_pair(chn, 1) != 0) {
            rtsp_chn_log(chn, stdout, "Create rtcp socket error\n");
            rtcp_ok = false;
        }
    }
    {
        std::lock_guard<std::mutex> lk(rtspd_semop_sending_data);
        if (c->released || c->generation != gen)
            return NULL;    /* the request thread closes what is stored */
        c->rtp_sock_v = rtp_v;
        c->rtp_sock_a = rtp_a;
        if (c->interleaved) {
            c->rtcp_sock_v = rtcp_v;
            c->rtcp_sock_a = rtcp_a;
        }
        c->sending = 1;
    }
    rtcp_thread_arg_t *ra = rtcp_ok ? (rtcp_thread_arg_t *)malloc(sizeof(rtcp_thread_arg_t)) : NULL;
    if (ra != NULL) {
        ra->chn = chn;
        ra->gen = gen;
        snprintf(ra->ip, sizeof(ra->ip), "%s", c->client_ip);
        pthread_t t;
        if (rtsp_start_thread(&t, c->interleaved ? vd_rtcp_tcp_send : vd_rtcp_send, ra, 0) != 0) {
            rtsp_chn_log(chn, stdout, "pthread_create rtcp error:");
            free(ra);
        }
    }
    rtsp_chn_log(chn, stdout, "chn: %d, ip: %s, thread rtp_rtcp_init exit\n", chn, c->client_ip);
    return NULL;
}
