/* The phone-app command server: listener, one receive thread per client
 * slot, idle watchdog, notification sender, and the checks every request
 * passes before its command runs.
 *
 * Threads: the listener (AppServerListen) fills a free slot and starts its
 * receive thread (AppClientMsg), which runs the commands and is the only
 * one to close the slot's socket. The watchdog (AppClientAlive) counts idle
 * seconds (none while the client's own command runs) and ends a silent
 * client, or one not logged in within APP_LOGIN_LIMIT_S, with shutdown, so
 * its receive thread wakes and cleans up. The notification sender (AckClientPro) waits on
 * g_AckCmdlist and pushes each node to the logged-in clients.
 *
 * g_app_slot_lock guards the state words of both slots (socket, active,
 * idle, login, token). Each slot's send lock serialises the sends on its
 * socket (command replies and notifications never mix) and is held by the
 * receive thread while it closes the socket, so no send reaches a reused
 * descriptor. Lock order: send lock, then slot lock. Sends time out after
 * APP_SEND_TIMEOUT_S, so one stuck client stalls neither the other nor the
 * notifications.
 *
 * Guessing and squatting: a wrong login is no activity (the idle count goes
 * on), its answer waits 1 s, then 2 s (doubling, at most
 * APP_LOGIN_DELAY_MAX_S) in the slot's own receive thread, which holds no
 * lock meanwhile, and the APP_LOGIN_TRIES-th wrong login closes the
 * connection. The payload must begin with the whole login text; anything
 * after the password is not looked at.
 *
 * Slots are shared fairly by address. When both are taken, a newcomer
 * waits in line (g_app_waiting) and a connection not logged in gives way
 * to it: one of the newcomer's own address, or of an address that holds
 * more slots than the newcomer's (its waiting newcomers counted); those
 * heard first (a refused login, an unanswered request), then the oldest.
 * One of the newcomer's own address gives way only once it has been
 * heard or has sent nothing for APP_FIRST_REQUEST_GRACE_MS, so that among
 * connections of one address (all that the host board relays from its
 * host) each newcomer's login is read before it gives way; a refused
 * login gives way at once when someone waits (its delay ends as its
 * connection is shut down). The listener never waits: it shuts down the
 * connection that gives way and leaves the newcomer in line; the ending
 * receive thread hands its slot to the first in line. So one address that
 * reconnects at once keeps no phone of another address out, nor an owner
 * of its own address, and holds up no accept. A logged-in client is never
 * displaced; with both logged in, the newcomer is closed at once.
 *
 * The lines a client can repeat at will (accepts, ends, displacements,
 * refusals, requests and replies) go through a quiet log
 * (core/cdr_log_quiet.h) under g_app_log_lock: said up to a budget per
 * kind and period, then counted, the count said by the watchdog by the
 * clock. A failed send to a logged-in client is always said. */
#include "net/cdr_app_server.h"
#include "core/cdr_log.h"
#include "core/cdr_log_quiet.h"

#include "core/cdr_config.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

AppClientSlot g_appclients[APP_CLIENT_MAX];
static std::mutex &g_app_slot_lock = *new std::mutex;
static std::mutex *const g_app_send_lock = new std::mutex[APP_CLIENT_MAX];
/* The sequence number of each slot's last stored request, under the slot
 * lock: notifications carry it, as every reply of the slot does. */
static uint16_t g_app_last_seq[APP_CLIENT_MAX];
/* Per connection, under the slot lock: seconds spent not logged in, wrong
 * logins so far, the number of its accept (the oldest connection has the
 * smallest), when it was accepted (monotonic ms), whether a request of it
 * has been read, whether its receive thread is handling one (a login being
 * checked), and whether it has been shut down to give way to a waiting
 * newcomer. Set at each accept. */
typedef struct {
    int32_t unauth_s;
    int32_t bad_logins;
    uint64_t accept_no;
    int64_t accept_ms;
    bool heard;
    bool busy;
    bool closing;
} AppLoginGuard;
static AppLoginGuard g_app_guard[APP_CLIENT_MAX];
/* A newcomer that waits for a slot: its connection, address, accept
 * number and time. */
typedef struct {
    int fd;
    char addr[20];
    uint64_t accept_no;
    int64_t accept_ms;
} AppWaiting;
/* Newcomers waiting for a slot, in the order of their accepts, under the
 * slot lock: each slot that ends is handed to the first of them, so that
 * the listener never waits for a displaced connection to go. */
static std::deque<AppWaiting> &g_app_waiting = *new std::deque<AppWaiting>;
#define APP_WAITING_MAX 16
/* How long a connection of the waiting newcomer's own address that has
 * sent nothing yet is kept from giving way: a phone sends its login at
 * once, and one address's connections (all that the host board relays)
 * must not take each other's slots before they have spoken. */
#define APP_FIRST_REQUEST_GRACE_MS 1000
/* Accepts so far, under the slot lock. */
static uint64_t g_app_accepts;
/* Per slot, under the slot lock: a command of the client is running (an
 * update's unpack may take minutes). The client waits for its answer and
 * is not idle meanwhile; set and cleared by the slot's receive thread. */
static bool g_app_cmd_running[APP_CLIENT_MAX];

/* The quiet log of the lines a client can repeat, one record per kind.
 * The lines of a logged-in client's requests and replies are said up to a
 * budget no app in normal use reaches (a command a second on both slots);
 * those of connections not logged in (accepts, ends, refusals, logins,
 * their requests and replies) up to a few per period, enough for a phone
 * that connects again. A failed send to a logged-in client is always said:
 * its line is the only report of a reply lost. */
enum {
    APP_LOG_CONNECT,
    APP_LOG_THREAD,
    APP_LOG_RECV_END,
    APP_LOG_EXIT,
    APP_LOG_DISPLACED,
    APP_LOG_REFUSED,
    APP_LOG_CRC,
    APP_LOG_TOKEN,
    APP_LOG_LOGIN,
    APP_LOG_GUEST_REQUEST,
    APP_LOG_GUEST_SEND,
    APP_LOG_GUEST_SEND_FAILED,
    APP_LOG_REQUEST,
    APP_LOG_SEND,
    APP_LOG_KINDS
};
/* Lines of a kind of connections not logged in said per period. */
#define APP_LOG_GUEST_BUDGET 3
/* Lines of a logged-in client's requests (and of its replies) said per
 * APP_LOG_CLIENT_PERIOD_S. */
#define APP_LOG_CLIENT_BUDGET 120
#define APP_LOG_CLIENT_PERIOD_S 60
static std::mutex &g_app_log_lock = *new std::mutex;
static CdrLogQuiet g_app_log[APP_LOG_KINDS] = {
    cdr_log_quiet_kind("app", "connections accepted", APP_LOG_GUEST_BUDGET, 0),
    cdr_log_quiet_kind("app", "receive threads started", APP_LOG_GUEST_BUDGET, 0),
    cdr_log_quiet_kind("app", "receives ended", APP_LOG_GUEST_BUDGET, 0),
    cdr_log_quiet_kind("app", "clients ended", APP_LOG_GUEST_BUDGET, 0),
    cdr_log_quiet_kind("app", "connections displaced", APP_LOG_GUEST_BUDGET, 0),
    cdr_log_quiet_kind("app", "connections refused with every slot taken", APP_LOG_GUEST_BUDGET, 0),
    cdr_log_quiet_kind("app", "requests with a wrong CRC", APP_LOG_GUEST_BUDGET, 0),
    cdr_log_quiet_kind("app", "requests with a wrong token", APP_LOG_GUEST_BUDGET, 0),
    cdr_log_quiet_kind("app", "wrong logins", APP_LOG_GUEST_BUDGET, 0),
    cdr_log_quiet_kind("app", "requests of clients not logged in", APP_LOG_GUEST_BUDGET, 0),
    cdr_log_quiet_kind("app", "replies to clients not logged in", APP_LOG_GUEST_BUDGET, 0),
    cdr_log_quiet_kind("app", "failed replies to clients not logged in", APP_LOG_GUEST_BUDGET, 0),
    cdr_log_quiet_kind("app", "requests received", APP_LOG_CLIENT_BUDGET, APP_LOG_CLIENT_PERIOD_S),
    cdr_log_quiet_kind("app", "replies sent", APP_LOG_CLIENT_BUDGET, APP_LOG_CLIENT_PERIOD_S),
};
static CdrLogQuietSet g_app_logs = {&g_app_log_lock, g_app_log, APP_LOG_KINDS};

/* Milliseconds of the monotonic clock. */
static int64_t app_now_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/* Says a line of the kind, or counts it (see the file's opening comment). */
static void app_log(int kind, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void app_log(int kind, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    cdr_log_quiet_vsay(&g_app_logs, kind, stdout, fmt, ap);
    va_end(ap);
}

/* Says the counts of the periods that have ended (the watchdog, every
 * second). */
static void app_log_tick(void)
{
    cdr_log_quiet_tick_set(&g_app_logs);
}

/* Notification list: appended at the tail, taken from the head. */
typedef struct AckCmdNode {
    struct AckCmdNode *next;
    uint8_t cmd;
    char text[APP_NOTIFY_TEXT_MAX];
} AckCmdNode;

/* The lock and condition live as long as the process: the sender thread
 * waits on them until the end, also while static objects are destroyed. */
static AckCmdNode *g_AckCmdlist = NULL;
static std::mutex &g_ack_lock = *new std::mutex;
static std::condition_variable &g_ack_cond = *new std::condition_variable;

/* The token alphabet: 50 printable characters. */
static const char g_token_chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx";

/* The fixed text of a successful login (62 characters). */
static const char g_login_reply[] = "cdrSN:0000000001&cdrSoftwareVersion:211&cdrTime:20170101000000";

/* Fills token (len + 1 bytes) from the system's random source: a token
 * made from the clock could be computed by any client. Bytes of 250 and
 * above are drawn again, so every character is equally likely. 0 or -1. */
static int AppTokenCreate(char *token, int len)
{
    int n = 0;
    while (n < len) {
        uint8_t raw[64];
        ssize_t got = getrandom(raw, sizeof(raw), 0);
        if (got <= 0)
            return -1;
        for (ssize_t i = 0; i < got && n < len; i++) {
            if (raw[i] < 250)
                token[n++] = g_token_chars[raw[i] % 50];
        }
    }
    token[len] = '\0';
    return 0;
}

uint8_t app_req_cmd(int slot)
{
    return g_appclients[slot].request[APP_OFF_CMD];
}

uint16_t app_req_len(int slot)
{
    uint16_t v;
    memcpy(&v, g_appclients[slot].request + APP_OFF_LEN, sizeof(v));
    return v;
}

static uint16_t app_req_seq(int slot)
{
    uint16_t v;
    memcpy(&v, g_appclients[slot].request + APP_OFF_SEQ, sizeof(v));
    return v;
}

const char *app_req_payload(int slot)
{
    return (const char *)g_appclients[slot].request + APP_HEADER_LEN;
}

void AppReplyBuild(int slot, uint8_t cmd, const char *text, int len)
{
    AppClientSlot *c = &g_appclients[slot];
    if (len < 0 || text == NULL)
        len = 0;
    if (len > APP_PAYLOAD_MAX)
        len = APP_PAYLOAD_MAX;
    uint16_t seq = app_req_seq(slot);
    const uint8_t b5to8[4] = {(uint8_t)(seq >> 8), (uint8_t)seq, 0x01, 0x00};
    char token[APP_TOKEN_LEN];
    bool with_token = false;
    {
        /* Only the answer to a successful login carries the token. */
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        if (cmd == 1 && c->login == 1) {
            memcpy(token, c->token, APP_TOKEN_LEN);
            with_token = true;
        }
    }
    memset(c->reply, 0, sizeof(c->reply));
    app_frame_header(c->reply, "ORBS", cmd, b5to8, with_token ? token : NULL, (uint16_t)len);
    if (len > 0)
        memcpy(c->reply + APP_HEADER_LEN, text, len);
}

/* Sends one frame on the slot's socket under its send lock; the send
 * result, or -1 when the slot has no connection. */
static int app_send_frame(int slot, const uint8_t *frame, size_t n, bool logged_in_only)
{
    std::lock_guard<std::mutex> send_lk(g_app_send_lock[slot]);
    int fd;
    bool logged_in;
    {
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        const AppClientSlot *c = &g_appclients[slot];
        if (!c->active || c->socket < 0 || (logged_in_only && c->login != 1))
            return -1;
        fd = c->socket;
        logged_in = c->login == 1;
    }
    int rc = (int)send(fd, frame, n, MSG_NOSIGNAL);
    if (logged_in && rc != (int)n)
        printf("clientIndex:%d Send:%d\n", slot, rc);
    else
        app_log(logged_in ? APP_LOG_SEND : rc == (int)n ? APP_LOG_GUEST_SEND : APP_LOG_GUEST_SEND_FAILED,
                "clientIndex:%d Send:%d\n", slot, rc);
    return rc;
}

int AppReplySend(int slot)
{
    AppClientSlot *c = &g_appclients[slot];
    uint16_t len = (uint16_t)((c->reply[APP_OFF_LEN] << 8) | c->reply[APP_OFF_LEN + 1]);
    size_t n = app_frame_seal(c->reply, len);
    return app_send_frame(slot, c->reply, n, false);
}

static void app_reply(int slot, uint8_t cmd, const char *text)
{
    AppReplyBuild(slot, cmd, text, (int)strlen(text));
    AppReplySend(slot);
}

/* Ends the slot's connection: its receive thread sees the end and frees
 * the slot. Caller holds the slot lock. */
static void app_slot_shutdown(AppClientSlot *c)
{
    if (c->socket >= 0)
        shutdown(c->socket, SHUT_RDWR);
}

static void app_make_room(int64_t now);
static int64_t app_now_ms(void);

/* The wait of s seconds before a wrong login's answer, which ends early
 * when the connection is shut down meanwhile (displaced by a newcomer, or
 * ended by the watchdog): its answer can no longer go out, and the slot is
 * wanted. Runs on the slot's receive thread, the only one to close its
 * socket. */
static void app_login_delay(int slot, int s)
{
    int fd;
    {
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        fd = g_appclients[slot].socket;
    }
    if (fd < 0)
        return;
    const int64_t end = app_now_ms() + (int64_t)s * 1000;
    for (int64_t left = s * 1000; left > 0; left = end - app_now_ms()) {
        /* no events asked: only a hang-up (both ways shut) or an error
         * ends the wait */
        struct pollfd p = {fd, 0, 0};
        int rc = poll(&p, 1, (int)left);
        if (rc > 0 || (rc < 0 && errno != EINTR))
            return;
    }
}

/* Command 1: 0 when the caller sends the built reply, 1 when it was sent
 * here. The payload must begin with the expected text, all of it: what
 * follows the password (a terminator or line end some apps send) is not
 * looked at, and a payload that stops short of the text is refused. The
 * text is built with a bounded format, so a name and password that do not
 * fit it can never log in. A success is activity (the idle count
 * restarts); a wrong login is not, and its answer waits longer each time. */
static int app_login(int slot)
{
    char expect[60];
    int n = snprintf(expect, sizeof(expect), "username:%s&passwd:%s", g_cdr_systemconfig.name,
                     g_cdr_systemconfig.password);
    bool ok = n > 0 && n < (int)sizeof(expect) && app_req_len(slot) >= n &&
              memcmp(app_req_payload(slot), expect, n) == 0;
    int bad;
    bool connected;
    {
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        AppClientSlot *c = &g_appclients[slot];
        connected = c->active && c->socket >= 0;
        c->login = ok ? 1 : 0;
        if (ok) {
            c->idle = 0;
            g_app_guard[slot].bad_logins = 0;
        }
        bad = ok ? 0 : ++g_app_guard[slot].bad_logins;
    }
    if (ok) {
        AppReplyBuild(slot, 1, g_login_reply, (int)strlen(g_login_reply));
        return 0;
    }
    app_log(APP_LOG_LOGIN, "app client %d: login refused (%d of %d)\n", slot, bad, APP_LOGIN_TRIES);
    if (bad >= APP_LOGIN_TRIES) {
        AppReplyBuild(slot, 1, "LOGINERROR", 10);
        AppReplySend(slot);
        /* Said each time: the delays above allow one a slot per 3 s. */
        printf("app client %d: %d wrong logins, closed\n", slot, bad);
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        app_slot_shutdown(&g_appclients[slot]);
        return 1;
    }
    {
        /* a connection refused gives way to a newcomer waiting (its delay
         * then ends at once) */
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        g_app_guard[slot].busy = false;
        app_make_room(app_now_ms());
    }
    /* Only an answer that can go out is held back. */
    int delay = 1 << (bad - 1);
    if (connected)
        app_login_delay(slot, delay < APP_LOGIN_DELAY_MAX_S ? delay : APP_LOGIN_DELAY_MAX_S);
    AppReplyBuild(slot, 1, "LOGINERROR", 10);
    return 0;
}

void AppClientRequest(const uint8_t *buf, int len, int slot)
{
    if (buf == NULL || len <= APP_HEADER_LEN - 1)
        return;
    AppClientSlot *c = &g_appclients[slot];

    uint16_t crc = AppCrc16(buf, (size_t)len - 2);
    if ((uint8_t)(crc >> 8) != buf[len - 2] || (uint8_t)crc != buf[len - 1]) {
        app_log(APP_LOG_CRC, "crc   %02x %02x \nrecv  %02x %02x \n", (crc >> 8) & 0xFF, crc & 0xFF,
                buf[len - 2], buf[len - 1]);
        app_reply(slot, c->request[APP_OFF_CMD], "CRCERROR");
        return;
    }

    memset(c->request, 0, sizeof(c->request));
    memset(c->reply, 0, sizeof(c->reply));
    memcpy(c->request, buf, len < APP_FRAME_LEN ? (size_t)len : APP_FRAME_LEN);
    uint16_t seq = (uint16_t)((buf[APP_OFF_SEQ] << 8) | buf[APP_OFF_SEQ + 1]);
    uint16_t plen = (uint16_t)((buf[APP_OFF_LEN] << 8) | buf[APP_OFF_LEN + 1]);
    memcpy(c->request + APP_OFF_SEQ, &seq, sizeof(seq));
    memcpy(c->request + APP_OFF_LEN, &plen, sizeof(plen));
    uint8_t cmd = c->request[APP_OFF_CMD];
    {
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        g_app_last_seq[slot] = seq;
    }

    if (cmd != 1) {
        bool ok;
        {
            std::lock_guard<std::mutex> lk(g_app_slot_lock);
            ok = c->login == 1 && memcmp(c->request + APP_OFF_TOKEN, c->token, APP_TOKEN_LEN) == 0;
        }
        if (!ok) {
            app_log(APP_LOG_TOKEN, "token error...\r");
            app_reply(slot, cmd, "AUTHERROR");
            return;
        }
    }
    if (g_sdIsOnline == 0) {
        app_reply(slot, cmd, "NOTSD");
        return;
    }
    /* The length field is never trusted past the bytes received. */
    if (memcmp(c->request, "ORBC", 4) != 0 || plen > APP_PAYLOAD_MAX ||
        APP_HEADER_LEN + (int)plen + APP_CRC_LEN > len) {
        app_reply(slot, cmd, "ERROR");
        return;
    }
    memset(c->request + APP_HEADER_LEN + plen, 0, 2);

    /* A login counts as activity only when it succeeds (app_login). The
     * idle count starts again when the command has been answered. */
    if (cmd != 1) {
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        c->idle = 0;
        g_app_cmd_running[slot] = true;
    }
    app_log(cmd == 1 ? APP_LOG_GUEST_REQUEST : APP_LOG_REQUEST, "recv index:%d,CmdID:%d\n", slot, cmd);
    int rc = cmd == 1 ? app_login(slot) : app_cmd_dispatch(slot, cmd);
    if (rc == 0)
        AppReplySend(slot);
    if (cmd != 1) {
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        c->idle = 0;
        g_app_cmd_running[slot] = false;
    }
}

static void *AppClientMsg(void *arg);

/* Gives the slot to connection fd from ip (its accept number no, its
 * accept at accept_ms): the slot cleared, a fresh token. Caller holds the
 * slot lock; false (slot left free) when no token could be made. */
static bool app_install(int slot, int fd, const char *ip, uint64_t no, int64_t accept_ms)
{
    AppClientSlot *c = &g_appclients[slot];
    memset(c, 0, sizeof(*c));
    g_app_last_seq[slot] = 0;
    g_app_guard[slot] = AppLoginGuard{0, 0, no, accept_ms, false, false, false};
    c->index = slot;
    c->socket = fd;
    c->active = 1;
    c->idle = 0;
    snprintf(c->addr, sizeof(c->addr), "%s", ip);
    if (AppTokenCreate(c->token, APP_TOKEN_LEN) != 0) {
        printf("app client %s: no token, closed\n", ip);
        c->active = 0;
        c->socket = -1;
        return false;
    }
    return true;
}

/* Starts the receive thread of a slot just given to connection fd; when it
 * cannot start, the connection is closed and the slot freed. */
static void app_start_client(int slot, int fd)
{
    if (pthread_create(&g_appclients[slot].thread, NULL, AppClientMsg, (void *)(intptr_t)slot) != 0) {
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        close(fd);
        g_appclients[slot].socket = -1;
        g_appclients[slot].active = 0;
    }
}

/* The receive thread of one slot: one read is one request. As it ends it
 * hands the slot to the newcomer that displaced its connection, if one
 * waits. */
static void *AppClientMsg(void *arg)
{
    int slot = (int)(intptr_t)arg;
    AppClientSlot *c = &g_appclients[slot];
    pthread_detach(pthread_self());
    app_log(APP_LOG_THREAD, "app----Create Client %s\n", c->addr);

    int fd;
    {
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        fd = c->socket;
    }
    uint8_t buf[APP_RECV_MAX];
    for (;;) {
        memset(buf, 0, sizeof(buf));
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n <= 0) {
            app_log(APP_LOG_RECV_END, "app recv Error--- %d\n", (int)n);
            break;
        }
        {
            std::lock_guard<std::mutex> lk(g_app_slot_lock);
            g_app_guard[slot].heard = true;
            g_app_guard[slot].busy = true;
        }
        AppClientRequest(buf, (int)n, slot);
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        g_app_guard[slot].busy = false;
        app_make_room(app_now_ms());
    }

    int next_fd = -1;
    {
        std::lock_guard<std::mutex> send_lk(g_app_send_lock[slot]);
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        close(c->socket);
        c->socket = -1;
        c->idle = 0;
        c->active = 0;
        app_log(APP_LOG_EXIT, "app:-----Exit Client %s\n", c->addr);
        while (!g_app_waiting.empty() && next_fd < 0) {
            AppWaiting w = g_app_waiting.front();
            g_app_waiting.pop_front();
            if (app_install(slot, w.fd, w.addr, w.accept_no, w.accept_ms))
                next_fd = w.fd;
            else
                close(w.fd);
        }
        app_make_room(app_now_ms());
    }
    if (next_fd >= 0)
        app_start_client(slot, next_fd);
    return NULL;
}

/* A free slot, or -1. Caller holds the slot lock. */
static int app_free_slot(void)
{
    for (int i = 0; i < APP_CLIENT_MAX; i++) {
        if (g_appclients[i].active == 0)
            return i;
    }
    return -1;
}

/* The number of slots held (and not giving way) and of places waiting
 * whose peer is ip. Caller holds the slot lock. */
static int app_slots_of(const char *ip)
{
    int n = 0;
    for (int i = 0; i < APP_CLIENT_MAX; i++)
        n += g_appclients[i].active && !g_app_guard[i].closing && strcmp(g_appclients[i].addr, ip) == 0;
    for (const AppWaiting &w : g_app_waiting)
        n += strcmp(w.addr, ip) == 0;
    return n;
}

/* The slot whose connection gives way to a waiting newcomer from ip, or
 * -1: a connection not logged in, not giving way already and not in the
 * middle of a request, whose address is ip's own or holds more slots than
 * ip (its waiting newcomers counted); one of ip's own address only once it
 * has been heard or has been silent for APP_FIRST_REQUEST_GRACE_MS. Those
 * heard first (a refused login, an unanswered request), then the oldest.
 * Caller holds the slot lock. */
static int app_displaceable(const char *ip, int64_t now)
{
    const int mine = app_slots_of(ip);
    int best = -1;
    for (int i = 0; i < APP_CLIENT_MAX; i++) {
        const AppClientSlot *c = &g_appclients[i];
        const AppLoginGuard *g = &g_app_guard[i];
        if (!c->active || c->login == 1 || g->closing || g->busy)
            continue;
        const bool own = strcmp(c->addr, ip) == 0;
        if (!own && app_slots_of(c->addr) <= mine)
            continue;
        if (own && !g->heard && now - g->accept_ms < APP_FIRST_REQUEST_GRACE_MS)
            continue;
        const AppLoginGuard *b = best < 0 ? NULL : &g_app_guard[best];
        if (b == NULL || (g->heard && !b->heard) || (g->heard == b->heard && g->accept_no < b->accept_no))
            best = i;
    }
    return best;
}

/* Shuts down connections that give way until each waiting newcomer has a
 * slot coming (a slot giving way is handed to the first waiting as it
 * ends). Caller holds the slot lock. */
static void app_make_room(int64_t now)
{
    for (;;) {
        size_t closing = 0;
        for (int i = 0; i < APP_CLIENT_MAX; i++)
            closing += g_appclients[i].active && g_app_guard[i].closing;
        if (closing >= g_app_waiting.size())
            return;
        const AppWaiting &w = g_app_waiting[closing];
        int victim = app_displaceable(w.addr, now);
        if (victim < 0)
            return;
        app_log(APP_LOG_DISPLACED, "app client %d (%s): not logged in, displaced by %s\n", victim,
                g_appclients[victim].addr, w.addr);
        g_app_guard[victim].closing = true;
        app_slot_shutdown(&g_appclients[victim]);
    }
}

/* Whether every slot is held by a logged-in client. Caller holds the slot
 * lock. */
static bool app_all_logged_in(void)
{
    for (int i = 0; i < APP_CLIENT_MAX; i++)
        if (!g_appclients[i].active || g_appclients[i].login != 1)
            return false;
    return true;
}

/* Where the newcomer fd from ip goes, never waiting: a free slot, given to
 * it (true, *waiting false), or a place among the newcomers waiting, for
 * which a connection not logged in gives way (app_make_room) now or once it
 * has been heard (true, *waiting true); false when every slot is held by a
 * logged-in client, or every place waits and none is of an address waiting
 * more than ip's (the oldest such is closed for it). Caller holds the slot
 * lock. */
static bool app_place(int fd, const char *ip, int *slot, bool *waiting)
{
    const int64_t now = app_now_ms();
    const uint64_t no = ++g_app_accepts;
    *waiting = false;
    *slot = app_free_slot();
    if (*slot >= 0 && g_app_waiting.empty())
        return app_install(*slot, fd, ip, no, now);
    if (app_all_logged_in()) {
        app_log(APP_LOG_REFUSED, "app client %s: every slot taken, closed\n", ip);
        return false;
    }
    if (g_app_waiting.size() >= APP_WAITING_MAX) {
        const int mine = app_slots_of(ip) + 1;
        auto out = g_app_waiting.end();
        for (auto it = g_app_waiting.begin(); it != g_app_waiting.end() && out == g_app_waiting.end(); ++it)
            if (strcmp(it->addr, ip) != 0 && app_slots_of(it->addr) > mine)
                out = it;
        if (out == g_app_waiting.end()) {
            app_log(APP_LOG_REFUSED, "app client %s: every slot taken, closed\n", ip);
            return false;
        }
        close(out->fd);
        g_app_waiting.erase(out);
    }
    AppWaiting w;
    w.fd = fd;
    snprintf(w.addr, sizeof(w.addr), "%s", ip);
    w.accept_no = no;
    w.accept_ms = now;
    g_app_waiting.push_back(w);
    app_make_room(now);
    *waiting = true;
    return true;
}

/* The listener: gives each connection a free slot, or the slot of a
 * connection it displaces (app_place), or closes it at once; it never
 * waits for a displaced connection to go. */
static void *AppServerListen(void *arg)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return (void *)(intptr_t)-1;
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        close(fd);
        return (void *)(intptr_t)-1;
    }
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(APP_SERVER_PORT);
    if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, 5) != 0) {
        close(fd);
        return (void *)(intptr_t)-2;
    }

    for (;;) {
        struct sockaddr_in peer;
        socklen_t plen = sizeof(peer);
        int cfd = accept4(fd, (struct sockaddr *)&peer, &plen, SOCK_CLOEXEC);
        if (cfd < 0)
            break;
        char ip[20];
        inet_ntop(AF_INET, &peer.sin_addr, ip, sizeof(ip));
        app_log(APP_LOG_CONNECT, "<<<<app Client %s Connected...\n", ip);
        int sndbuf = 1024;
        if (setsockopt(cfd, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof(sndbuf)) != 0)
            printf("RTSP:!!!!!! Enalarge socket sending buffer error !!!!!!");
        struct timeval tv = {APP_SEND_TIMEOUT_S, 0};
        setsockopt(cfd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));

        int slot;
        bool placed, waiting;
        {
            std::lock_guard<std::mutex> lk(g_app_slot_lock);
            placed = app_place(cfd, ip, &slot, &waiting);
        }
        if (!placed)
            close(cfd);
        else if (!waiting)
            app_start_client(slot, cfd);
    }
    printf("----- AppServerListen() Exit !! ");
    close(fd);
    return NULL;
}

/* Once a second (the watchdog, holding the slot lock): newcomers that can
 * no longer have a slot (every slot held by a logged-in client, or waiting
 * longer than a connection may stay without logging in) are closed; the
 * others get the slots that connections silent past their grace give up,
 * and a slot left free (its client's thread not started) goes to the first
 * of them. */
static void app_tend_waiting(void)
{
    const int64_t now = app_now_ms();
    const bool full = app_all_logged_in();
    for (auto it = g_app_waiting.begin(); it != g_app_waiting.end();) {
        if (full || now - it->accept_ms >= APP_LOGIN_LIMIT_S * 1000) {
            close(it->fd);
            it = g_app_waiting.erase(it);
        } else {
            ++it;
        }
    }
    int slot = app_free_slot();
    while (slot >= 0 && !g_app_waiting.empty()) {
        AppWaiting w = g_app_waiting.front();
        g_app_waiting.pop_front();
        if (!app_install(slot, w.fd, w.addr, w.accept_no, w.accept_ms)) {
            close(w.fd);
            continue;
        }
        if (pthread_create(&g_appclients[slot].thread, NULL, AppClientMsg, (void *)(intptr_t)slot) != 0) {
            close(w.fd);
            g_appclients[slot].socket = -1;
            g_appclients[slot].active = 0;
        }
        slot = app_free_slot();
    }
    app_make_room(now);
}

/* The idle watchdog: a client without an accepted request for 70 s, or
 * not logged in for 15 s since its accept, is shut down; its receive
 * thread then sees the end and frees the slot. A client whose command is
 * running is not idle. It also says the quiet log's counts when their
 * periods end. */
static void *AppClientAlive(void *arg)
{
    pthread_detach(pthread_self());
    for (;;) {
        sleep(1);
        app_log_tick();
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        for (int i = 0; i < APP_CLIENT_MAX; i++) {
            AppClientSlot *c = &g_appclients[i];
            if (!c->active || c->socket < 0 || g_app_cmd_running[i])
                continue;
            if (++c->idle > APP_IDLE_LIMIT_S - 1) {
                printf("[%s %d]g_appclients[%d] link over timer\n", "AppClientAlive", __LINE__, i);
                app_slot_shutdown(c);
                c->idle = 0;
            } else if (c->login != 1 && ++g_app_guard[i].unauth_s == APP_LOGIN_LIMIT_S) {
                printf("[%s %d]g_appclients[%d] not logged in within %d s\n", "AppClientAlive", __LINE__, i,
                       APP_LOGIN_LIMIT_S);
                app_slot_shutdown(c);
            }
        }
        app_tend_waiting();
    }
    return NULL;
}

int AckCmdListAppend(uint8_t cmd, const char *text)
{
    if (text == NULL || strlen(text) >= APP_NOTIFY_TEXT_MAX) {
        printf("[%s %d] notification text refused\n", "AckCmdListAppend", __LINE__);
        return -1;
    }
    AckCmdNode *node = (AckCmdNode *)calloc(1, sizeof(*node));
    if (node == NULL)
        return -1;
    node->cmd = cmd;
    snprintf(node->text, sizeof(node->text), "%s", text);
    {
        std::lock_guard<std::mutex> lk(g_ack_lock);
        AckCmdNode **tail = &g_AckCmdlist;
        while (*tail != NULL)
            tail = &(*tail)->next;
        *tail = node;
    }
    g_ack_cond.notify_one();
    return 0;
}

void AckPhotoNotify(const char *name)
{
    if (name != NULL)
        AckCmdListAppend(7, name);
}

void AckClipNotify(const char *name)
{
    if (name != NULL)
        AckCmdListAppend(6, name);
}

/* The notification sender: each node goes to every logged-in client, with
 * the sequence number of that client's last stored request, or is dropped
 * when none is logged in. */
static void *AckClientPro(void *arg)
{
    pthread_detach(pthread_self());
    for (;;) {
        AckCmdNode *node;
        {
            std::unique_lock<std::mutex> lk(g_ack_lock);
            g_ack_cond.wait(lk, [] { return g_AckCmdlist != NULL; });
            node = g_AckCmdlist;
            g_AckCmdlist = node->next;
        }
        uint16_t len = (uint16_t)strlen(node->text);
        uint8_t frame[APP_HEADER_LEN + APP_NOTIFY_TEXT_MAX + APP_CRC_LEN];
        for (int i = 0; i < APP_CLIENT_MAX; i++) {
            uint16_t seq;
            {
                std::lock_guard<std::mutex> lk(g_app_slot_lock);
                seq = g_app_last_seq[i];
            }
            const uint8_t b5to8[4] = {(uint8_t)(seq >> 8), (uint8_t)seq, 0x01, 0x00};
            app_frame_header(frame, "ORBS", node->cmd, b5to8, NULL, len);
            memcpy(frame + APP_HEADER_LEN, node->text, len);
            size_t n = app_frame_seal(frame, len);
            app_send_frame(i, frame, n, true);
        }
        free(node);
    }
    return NULL;
}

int cdr_get_device_SN(void)
{
    {
        std::lock_guard<std::mutex> lk(g_app_slot_lock);
        memset(g_appclients, 0, sizeof(g_appclients));
        for (int i = 0; i < APP_CLIENT_MAX; i++) {
            g_appclients[i].index = i;
            g_appclients[i].socket = -1;
        }
    }
    pthread_t tid;
    if (pthread_create(&tid, NULL, AppServerListen, NULL) == 0)
        pthread_detach(tid);
    if (pthread_create(&tid, NULL, AppClientAlive, NULL) != 0)
        printf("[%s %d] AppClientAlive not started\n", "cdr_get_device_SN", __LINE__);
    if (pthread_create(&tid, NULL, AckClientPro, NULL) != 0)
        printf("[%s %d] AckClientPro not started\n", "cdr_get_device_SN", __LINE__);

    cdr_safe_dir_make("/mnt/mmc/tmp");
    cdr_safe_dir_make("/mnt/mmc/log");
    cdr_safe_dir_make("/mnt/mmc/GPSTrail");
    cdr_write_device_info();

    return cdr_add_log(CDR_LOG_START, NULL, NULL);
}
