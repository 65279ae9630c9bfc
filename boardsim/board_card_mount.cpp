/* The card's mount, made by the board's init on request (board_card_mount.h).
 * One request, one reply, on a sequenced-packet socket: a request is the
 * operation and the unmount flags, the reply the init's errno (0: done).
 * Every path is walked a component at a time without following a link, as
 * board programs own the folders on the way (/mnt, /run).
 *
 * The card is mounted once at a time: the init finds the card's mounts in
 * its mount table (every mount of the card's storage but the storage's own,
 * wherever a board program has moved the folders they sit on), refuses a
 * second one as the kernel refuses a device mounted twice on one place, and
 * a pulled card takes every one of them off and ends the card itself
 * (board_card_store), so that no other way to it stays open; the next
 * mount finds a fresh card on the storage. The storage is bound from a
 * descriptor taken under the storage's folder, which the init took before
 * any board program ran. A forced unmount is made as a plain one: on the
 * card's FUSE file system it would abort the server's connection, which
 * every mount of the card shares: the card would fail as if pulled while
 * still in its slot.
 *
 * The init serves its clients from its one poll loop and never waits on
 * one: a board program that connects and says nothing holds up neither the
 * other clients nor the init's signals. */
#include "boardsim/board_card_mount.h"
#include "boardsim/board_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

/* An abstract name: in the board's own network namespace, taken by the
 * init before any board program runs. */
static const char SOCKET_NAME[] = "tavboard-card-mount";

/* The storage's folder (an O_PATH descriptor), taken by the init in
 * board_card_listen before any board program runs; the card's storage in
 * it (the same), its device and its own mount's id, taken again when a
 * fresh card is put there; and where the storage is renewed. */
static int g_hold = -1;
static int g_store = -1;
static dev_t g_store_dev;
static long g_store_mnt = -1;
static const board_card_store *g_renew;

struct card_request {
    char op;
    int flags;
};

static socklen_t socket_address(struct sockaddr_un *sa)
{
    memset(sa, 0, sizeof(*sa));
    sa->sun_family = AF_UNIX;
    memcpy(sa->sun_path + 1, SOCKET_NAME, sizeof(SOCKET_NAME) - 1);
    return (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + sizeof(SOCKET_NAME) - 1);
}

static int64_t card_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* One try: 0 or -1 with errno as board_card_request says; 1 when the init
 * closed the connection without an answer. The init answers every request
 * it reads, so that means it never read this one (it dropped the client
 * as one of too many waiting), and the request can be sent again. */
static int request_once(const card_request &req, int *answer)
{
    struct sockaddr_un sa;
    socklen_t len = socket_address(&sa);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *answer = errno;
        return -1;
    }
    int rc = -1;
    if (connect(fd, (struct sockaddr *)&sa, len) != 0) {
        *answer = errno;
    } else if (send(fd, &req, sizeof(req), MSG_NOSIGNAL) != sizeof(req)) {
        /* dropped before the request went out */
        *answer = errno;
        rc = errno == EPIPE || errno == ECONNRESET ? 1 : -1;
    } else {
        ssize_t n;
        while ((n = recv(fd, answer, sizeof(*answer), 0)) < 0 && errno == EINTR) {
        }
        if (n == (ssize_t)sizeof(*answer))
            rc = *answer == 0 ? 0 : -1;
        else if (n == 0 || (n < 0 && errno == ECONNRESET))
            rc = 1;
        else
            *answer = EIO;
    }
    close(fd);
    return rc;
}

/* How long a request is sent again while the init drops it unread: a
 * flood of other clients pushes one out only now and then. */
#define CARD_RETRY_MS 30000

int board_card_request(board_card_op op, int umount_flags)
{
    card_request req = {(char)op, umount_flags};
    const int64_t give_up = card_now_ms() + CARD_RETRY_MS;
    int answer = EIO;
    int rc;
    while ((rc = request_once(req, &answer)) == 1) {
        if (card_now_ms() >= give_up) {
            answer = EIO;
            rc = -1;
            break;
        }
        sched_yield();
    }
    if (rc != 0)
        errno = answer;
    return rc;
}

/* How long a client may take to say what it wants. */
#define CARD_CLIENT_MS 1000
/* Connections taken at one wake of the init: it turns to its signals in
 * between, however fast clients connect. */
#define CARD_ACCEPTS_PER_WAKE 32

struct card_client {
    int fd;
    int64_t due_ms;   /* dropped then if still silent */
};

struct board_card_service {
    int listen_fd = -1;
    std::deque<card_client> clients;   /* oldest first */
    size_t at_listen = 0, at_clients = 0;   /* indexes in the poll set */
};

/* An absolute folder, opened (O_PATH) without following a link. */
static int open_dir(const char *path)
{
    int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::string rest = path;
    size_t pos = 0;
    while (fd >= 0 && pos < rest.size()) {
        size_t slash = rest.find('/', pos);
        std::string part = rest.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        pos = slash == std::string::npos ? rest.size() : slash + 1;
        if (part.empty())
            continue;
        int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int e = errno;
        close(fd);
        errno = e;
        fd = next;
    }
    return fd;
}

static std::string fd_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

/* The mount id of what fd refers to (fdinfo's "mnt_id"), or -1. */
static long mount_id(int fd)
{
    FILE *f = fopen(("/proc/self/fdinfo/" + std::to_string(fd)).c_str(), "re");
    if (!f)
        return -1;
    long id = -1;
    char line[256];
    while (fgets(line, sizeof(line), f))
        if (sscanf(line, "mnt_id: %ld", &id) == 1)
            break;
    fclose(f);
    return id;
}

/* A mount table path: "\040" and the like back to their bytes. */
static std::string unescape(const char *p)
{
    std::string out;
    for (; *p; p++) {
        if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] >= '0' && p[2] <= '7' && p[3] >= '0' && p[3] <= '7') {
            out += (char)(((p[1] - '0') << 6) | ((p[2] - '0') << 3) | (p[3] - '0'));
            p += 3;
        } else {
            out += *p;
        }
    }
    return out;
}

struct card_mount {
    long id;
    std::string path;
};

/* The card's mounts in the init's mount table, the storage's own left out;
 * false when the table cannot be read. */
static bool card_mounts(std::vector<card_mount> *found)
{
    found->clear();
    FILE *f = fopen("/proc/self/mountinfo", "re");
    if (!f)
        return false;
    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) > 0) {
        long id, parent;
        unsigned maj, min;
        int at = 0;
        if (sscanf(line, "%ld %ld %u:%u %*s %n", &id, &parent, &maj, &min, &at) != 4 || at == 0)
            continue;
        if (makedev(maj, min) != g_store_dev || id == g_store_mnt)
            continue;
        std::string rest = line + at;
        std::string point = rest.substr(0, rest.find(' '));
        found->push_back({id, unescape(point.c_str())});
    }
    free(line);
    fclose(f);
    return true;
}

/* Takes hold of the card's storage in its folder: 0 or an errno. */
static int take_store(void)
{
    int fd = openat(g_hold, "store", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    long id = -1;
    if (fd < 0 || fstat(fd, &st) != 0 || (id = mount_id(fd)) < 0) {
        int e = fd < 0 || id >= 0 ? errno : EIO;
        if (fd >= 0)
            close(fd);
        return e;
    }
    if (g_store >= 0)
        close(g_store);
    g_store = fd;
    g_store_dev = st.st_dev;
    g_store_mnt = id;
    return 0;
}

static int do_mount(void)
{
    if (g_store < 0)
        return ENODEV;
    /* A pulled card: a fresh one on the storage first. */
    int fresh = g_renew ? g_renew->fresh(g_hold) : 0;
    if (fresh < 0)
        return errno;
    if (fresh > 0 && take_store() != 0)
        return ENODEV;
    std::vector<card_mount> mounts;
    if (!card_mounts(&mounts))
        return errno;
    /* Already mounted (here, or where a board program moved it). */
    if (!mounts.empty())
        return EBUSY;
    int dst = open_dir(BOARD_CARD_MOUNT);
    if (dst < 0)
        return errno;
    int rc = 0;
    if (mount(fd_path(g_store).c_str(), fd_path(dst).c_str(), nullptr, MS_BIND, nullptr) != 0)
        rc = errno;
    close(dst);
    return rc;
}

/* Unmounts the top mount of the card's mount point, if it is one: 0,
 * EINVAL when nothing is mounted there, or the failure. Only a lazy
 * unmount is passed on (see above for a forced one). */
static int do_umount(int flags)
{
    std::string path = BOARD_CARD_MOUNT;
    std::string parent = path.substr(0, path.rfind('/'));
    std::string name = path.substr(path.rfind('/') + 1);
    int dir = open_dir(parent.c_str());
    if (dir < 0)
        return errno;
    struct stat up, at;
    int rc = 0;
    if (fstat(dir, &up) != 0 || fstatat(dir, name.c_str(), &at, AT_SYMLINK_NOFOLLOW) != 0)
        rc = errno;
    else if (!S_ISDIR(at.st_mode) || at.st_dev == up.st_dev)
        rc = EINVAL;
    /* Unmounted by name in its folder: a descriptor of the mount itself
     * would keep it busy. */
    else if (fchdir(dir) != 0 || umount2(name.c_str(), (flags & MNT_DETACH) | UMOUNT_NOFOLLOW) != 0)
        rc = errno;
    if (chdir("/") != 0 && rc == 0)
        rc = errno;
    close(dir);
    return rc;
}

/* Takes off every mount of the card, then ends the card: 0 once no mount
 * is left, or the failure (EBUSY when one stays). Each is reached by its
 * path without following a link and unmounted through the descriptor only
 * when that is the very mount the table named. */
static int do_pull(void)
{
    std::vector<card_mount> mounts;
    for (int round = 0; round < 4; round++) {
        if (!card_mounts(&mounts))
            break;
        if (mounts.empty())
            break;
        /* The top mounts first: the table lists a mount after its parent. */
        for (auto m = mounts.rbegin(); m != mounts.rend(); ++m) {
            int fd = open_dir(m->path.c_str());
            if (fd < 0)
                continue;
            if (mount_id(fd) == m->id && umount2(fd_path(fd).c_str(), MNT_DETACH) != 0) {
                /* left for the check below */
            }
            close(fd);
        }
    }
    int rc = card_mounts(&mounts) ? (mounts.empty() ? 0 : EBUSY) : errno;
    /* Whatever mount is left, in this namespace or another, the card is
     * gone from it now. */
    if (g_renew)
        g_renew->pull(g_hold);
    return rc;
}

static int handle(const card_request &req)
{
    switch (req.op) {
    case BOARD_CARD_OP_MOUNT:
        return do_mount();
    case BOARD_CARD_OP_UMOUNT:
        return do_umount(req.flags);
    case BOARD_CARD_OP_PULL:
        return do_pull();
    default:
        return EINVAL;
    }
}

board_card_service *board_card_listen(const board_card_store *store)
{
    if (g_store < 0) {
        g_hold = open_dir(BOARD_CARD_HOLD);
        int e = g_hold < 0 ? errno : take_store();
        if (e != 0) {
            errno = e;
            return nullptr;
        }
        g_renew = store;
    }
    struct sockaddr_un sa;
    socklen_t len = socket_address(&sa);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return nullptr;
    if (bind(fd, (struct sockaddr *)&sa, len) != 0 || listen(fd, 8) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    board_card_service *s = new board_card_service;
    s->listen_fd = fd;
    return s;
}

void board_card_fill_poll(board_card_service *s, std::vector<struct pollfd> *fds)
{
    s->at_listen = fds->size();
    fds->push_back({s->listen_fd, POLLIN, 0});
    s->at_clients = fds->size();
    for (const card_client &c : s->clients)
        fds->push_back({c.fd, POLLIN, 0});
}

int board_card_timeout_ms(const board_card_service *s)
{
    if (s->clients.empty())
        return -1;
    int64_t due = s->clients.front().due_ms;
    for (const card_client &c : s->clients)
        due = std::min(due, c.due_ms);
    return (int)std::max<int64_t>(0, due - card_now_ms());
}

/* Answers a client whose request has come: true when it is done with (its
 * request answered, or it hung up or sent something else), false while it
 * has said nothing yet. */
static bool answer(int fd)
{
    card_request req;
    ssize_t n = recv(fd, &req, sizeof(req), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return false;
    if (n == (ssize_t)sizeof(req)) {
        int result = handle(req);
        if (send(fd, &result, sizeof(result), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
            /* the asker is gone; what it asked is done */
        }
    }
    return true;
}

void board_card_serve(board_card_service *s, const std::vector<struct pollfd> &fds)
{
    /* The clients of this poll set, in its order. */
    const int64_t now = card_now_ms();
    std::deque<card_client> waiting;
    for (size_t i = 0; i < s->clients.size(); i++) {
        const card_client &c = s->clients[i];
        size_t at = s->at_clients + i;
        bool ready = at < fds.size() && fds[at].fd == c.fd && (fds[at].revents & (POLLIN | POLLHUP | POLLERR));
        if ((ready && answer(c.fd)) || now >= c.due_ms)
            close(c.fd);   /* answered, gone, or silent too long */
        else
            waiting.push_back(c);
    }
    s->clients.swap(waiting);

    if (s->at_listen >= fds.size() || !(fds[s->at_listen].revents & POLLIN))
        return;
    for (int i = 0; i < CARD_ACCEPTS_PER_WAKE; i++) {
        int fd = accept4(s->listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        /* A request sent with the connection is answered at once. */
        if (answer(fd)) {
            close(fd);
            continue;
        }
        /* The oldest makes room, answered if its request has come by now:
         * a client that sent at once is not the one pushed out. */
        if (s->clients.size() >= BOARD_CARD_CLIENTS) {
            answer(s->clients.front().fd);
            close(s->clients.front().fd);
            s->clients.pop_front();
        }
        s->clients.push_back({fd, card_now_ms() + CARD_CLIENT_MS});
    }
}
