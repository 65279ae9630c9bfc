/* PC discovery: one detached thread owns the UDP socket, the address a
 * reply goes to, the address text of the reply, the requests waiting for
 * their reply and the counts of its log; it runs until the process ends.
 * Only the first five bytes of a datagram are looked at. The thread
 * receives datagram after datagram without a pause and drops junk at
 * once, so no flood of junk delays the answer to a real request; it
 * pauses only when a receive failed.
 *
 * Replies go out at most once per PC_REPLY_GAP_MS (20 a second), so a
 * flood of requests gets no more replies than that. A request that comes
 * sooner waits for its turn, in arrival order, while junk goes on being
 * drained. Senders are served in turn: one already waiting is not queued
 * twice, so one answered goes behind every sender that waits, and a PC
 * asking beside n flooding sockets is answered within about n gaps. When
 * PC_PENDING_MAX senders wait, a newcomer takes the place of the waiting
 * sender answered most recently, if that one was answered since the
 * newcomer last was (never answered counts as longest ago; the last
 * PC_ANSWERED_MAX answers are remembered); otherwise it is dropped (a PC
 * asks again). So flooders from more sockets than there are places cannot
 * keep a PC out: each goes behind the senders answered longer ago.
 *
 * Nor does a flood fill the log: the first junk datagram (and the first
 * request) is said with its line; more of the same kind within a period
 * of that line are only counted, and the count is said once per period,
 * by the clock, also when the flood has stopped (the quiet log of
 * core/cdr_log_quiet.h). After a period with none, the next one is said
 * again. */
#include "net/cdr_pc_discovery.h"
#include "core/cdr_log_quiet.h"
#include "net/cdr_app_frame.h"
#include "net/cdr_wifi_cfg.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#define PC_RECV_MAX 300
/* The receive loop's pause after a receive that failed. */
#define PC_IDLE_PAUSE_US 50000
/* Least time between two replies (ms of the monotonic clock). */
#define PC_REPLY_GAP_MS 50
/* Senders whose request waits for its reply. */
#define PC_PENDING_MAX 64
/* Answers remembered with their sender, to know who was answered last. */
#define PC_ANSWERED_MAX 256

/* The log of one kind of datagram (discovery thread only). */
static CdrLogQuiet g_junk_log = {"discovery", "junk datagrams dropped", false, 0, 0};
static CdrLogQuiet g_request_log = {"discovery", "requests received", false, 0, 0};

static int PcCmdSocket = -1;
static int HiPCRevcPort = PC_DISCOVERY_PORT;
static struct sockaddr_in boastfrom;
static char g_addressBuffer[16];
/* A sender waiting for its reply, or one answered: its address and the
 * number of the answer it last had (0: none remembered). */
struct PcSender {
    struct sockaddr_in from;
    uint64_t answered;
};
/* Requests waiting for their reply, oldest first; the last answers, a
 * ring by answer number; when the last reply went out (discovery thread
 * only). */
static PcSender g_pending[PC_PENDING_MAX];
static int g_pending_count;
static PcSender g_answered[PC_ANSWERED_MAX];
static uint64_t g_answer_count;
static int64_t g_last_reply_ms = INT64_MIN / 2;

int PCCmdUdpSockInit(int port)
{
    PcCmdSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (PcCmdSocket < 0) {
        printf(" socket error [%s,%d]\r\n", __FUNCTION__, __LINE__);
        return -1;
    }
    int on = 1;
    if (setsockopt(PcCmdSocket, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0) {
        printf("set socket opt error [%s,%d]\r\n", __FUNCTION__, __LINE__);
        return -1;
    }
    if (setsockopt(PcCmdSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        perror("setsockopet error\n");
        return -1;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons((uint16_t)port);
    if (bind(PcCmdSocket, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        printf(" bind error [%s,%d]\r\n", __FUNCTION__, __LINE__);
        return -1;
    }
    return 0;
}

/* The text of the last IPv4 address in the interface list. */
static void PCGetIpAddr(char *buf, size_t size)
{
    buf[0] = '\0';
    struct ifaddrs *list = NULL;
    if (getifaddrs(&list) != 0)
        return;
    for (struct ifaddrs *ifa = list; ifa != NULL; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == NULL || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        inet_ntop(AF_INET, &((struct sockaddr_in *)ifa->ifa_addr)->sin_addr, buf, (socklen_t)size);
    }
    freeifaddrs(list);
}

static void PCCmdSendDiscoveryReply(void)
{
    PCGetIpAddr(g_addressBuffer, sizeof(g_addressBuffer));
    char mac[13] = "";
    if (PCGetWlanMac(mac) != 0)
        mac[0] = '\0';
    char payload[40];
    int len = snprintf(payload, sizeof(payload), "%s,%s", g_addressBuffer, mac);

    uint8_t frame[APP_HEADER_LEN + sizeof(payload) + APP_CRC_LEN];
    const uint8_t b5to8[4] = {0x01, 0x00, 0x00, 0x01};
    app_frame_header(frame, "ORBS", 0xFF, b5to8, NULL, (uint16_t)len);
    memcpy(frame + APP_HEADER_LEN, payload, len);
    size_t n = app_frame_seal(frame, (uint16_t)len);
    sendto(PcCmdSocket, frame, n, 0, (struct sockaddr *)&boastfrom, sizeof(boastfrom));
}

/* One datagram of n bytes from the text address from: said, or counted. */
static void pc_log_datagram(CdrLogQuiet *q, const char *from, int n, int64_t now)
{
    if (cdr_log_quiet_take(q, now))
        printf("%s iRecvCount:%d\r\n", from, n);
}

/* Waits for a datagram, until a period of the log ends (to say its
 * count) or until the next waiting request's reply is due: true when a
 * datagram can be received. */
static bool pc_wait_datagram(void)
{
    int64_t now = cdr_log_quiet_now_ms();
    cdr_log_quiet_tick(&g_junk_log, now);
    cdr_log_quiet_tick(&g_request_log, now);
    int a = cdr_log_quiet_wait_ms(&g_junk_log, now), b = cdr_log_quiet_wait_ms(&g_request_log, now);
    int wait = a < 0 ? b : b < 0 ? a : std::min(a, b);
    if (g_pending_count > 0) {
        int due = (int)std::max<int64_t>(0, g_last_reply_ms + PC_REPLY_GAP_MS - now);
        wait = wait < 0 ? due : std::min(wait, due);
    }
    struct pollfd p = {PcCmdSocket, POLLIN, 0};
    return poll(&p, 1, wait) > 0;
}

static bool pc_same_sender(const struct sockaddr_in &a, const struct sockaddr_in &b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

/* The number of the last answer remembered for from; 0 for none. */
static uint64_t pc_last_answer(const struct sockaddr_in &from)
{
    const uint64_t oldest = g_answer_count > PC_ANSWERED_MAX ? g_answer_count - PC_ANSWERED_MAX : 0;
    for (uint64_t n = g_answer_count; n > oldest; n--) {
        const PcSender &a = g_answered[n % PC_ANSWERED_MAX];
        if (pc_same_sender(a.from, from))
            return n;
    }
    return 0;
}

/* Queues the request of from for its reply; false when it is dropped
 * (that sender already waits, or every place is held by a sender answered
 * no more recently than it). */
static bool pc_pending_add(const struct sockaddr_in &from)
{
    for (int i = 0; i < g_pending_count; i++) {
        if (pc_same_sender(g_pending[i].from, from))
            return false;
    }
    const uint64_t answered = pc_last_answer(from);
    if (g_pending_count == PC_PENDING_MAX) {
        int latest = 0;
        for (int i = 1; i < g_pending_count; i++) {
            if (g_pending[i].answered > g_pending[latest].answered)
                latest = i;
        }
        if (g_pending[latest].answered <= answered)
            return false;
        g_pending_count--;
        memmove(g_pending + latest, g_pending + latest + 1, sizeof(g_pending[0]) * (size_t)(g_pending_count - latest));
    }
    g_pending[g_pending_count++] = {from, answered};
    return true;
}

/* Sends the reply of the oldest waiting request when one waits and the
 * gap since the last reply has passed, and remembers the answer. */
static void pc_reply_due(void)
{
    int64_t now = cdr_log_quiet_now_ms();
    if (g_pending_count == 0 || now - g_last_reply_ms < PC_REPLY_GAP_MS)
        return;
    boastfrom = g_pending[0].from;
    g_pending_count--;
    memmove(g_pending, g_pending + 1, sizeof(g_pending[0]) * (size_t)g_pending_count);
    g_last_reply_ms = now;
    g_answer_count++;
    g_answered[g_answer_count % PC_ANSWERED_MAX] = {boastfrom, g_answer_count};
    PCCmdSendDiscoveryReply();
}

static void *PCUDPCmdRevcThread(void *arg)
{
    uint8_t buf[PC_RECV_MAX];
    for (;;) {
        /* No socket: the thread receives nothing. */
        if (PcCmdSocket < 0) {
            sleep(1);
            continue;
        }
        pc_reply_due();
        if (!pc_wait_datagram())
            continue;
        struct sockaddr_in from;
        socklen_t alen = sizeof(from);
        ssize_t n = recvfrom(PcCmdSocket, buf, sizeof(buf), MSG_DONTWAIT, (struct sockaddr *)&from, &alen);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                usleep(PC_IDLE_PAUSE_US);
            continue;
        }
        if (n == 0)
            continue;   /* an empty datagram starts the loop again, unsaid */
        const bool request = n >= 5 && memcmp(buf, "ORBC", 4) == 0 && buf[4] == 0xFF;
        char text[20];
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
        pc_log_datagram(request ? &g_request_log : &g_junk_log, text, (int)n, cdr_log_quiet_now_ms());
        if (request)
            pc_pending_add(from);
        memset(buf, 0, sizeof(buf));
    }
    return NULL;
}

void PCCmdUdpStart(void)
{
    HiPCRevcPort = PC_DISCOVERY_PORT;
    PCCmdUdpSockInit(HiPCRevcPort);
    pthread_t tid;
    if (pthread_create(&tid, NULL, PCUDPCmdRevcThread, NULL) == 0)
        pthread_detach(tid);
}
