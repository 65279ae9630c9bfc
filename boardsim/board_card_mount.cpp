/* The card's mount, made by the board's init on request (board_card_mount.h).
 * One request, one reply, on a sequenced-packet socket: a request is the
 * operation and the unmount flags, the reply the init's errno (0: done).
 * Every path is walked a component at a time without following a link, as
 * board programs own the folders on the way (/mnt, /run). */
#include "boardsim/board_card_mount.h"
#include "boardsim/board_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

/* An abstract name: in the board's own network namespace, taken by the
 * init before any board program runs. */
static const char SOCKET_NAME[] = "tavboard-card-mount";

/* How many mounts a pull takes off at most (the recorder mounts again
 * after each restart). */
#define CARD_STACK_MAX 16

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

int board_card_request(board_card_op op, int umount_flags)
{
    struct sockaddr_un sa;
    socklen_t len = socket_address(&sa);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    card_request req = {(char)op, umount_flags};
    int answer = EIO;
    int rc = -1;
    if (connect(fd, (struct sockaddr *)&sa, len) == 0 && send(fd, &req, sizeof(req), MSG_NOSIGNAL) == sizeof(req)) {
        ssize_t n;
        while ((n = recv(fd, &answer, sizeof(answer), 0)) < 0 && errno == EINTR) {
        }
        if (n == (ssize_t)sizeof(answer))
            rc = answer == 0 ? 0 : -1;
        else
            answer = EIO;
    } else {
        answer = errno;
    }
    close(fd);
    if (rc != 0)
        errno = answer;
    return rc;
}

int board_card_listen(void)
{
    struct sockaddr_un sa;
    socklen_t len = socket_address(&sa);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    if (bind(fd, (struct sockaddr *)&sa, len) != 0 || listen(fd, 8) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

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

static int do_mount(void)
{
    int src = open_dir(BOARD_CARD_STORE);
    int dst = src < 0 ? -1 : open_dir(BOARD_CARD_MOUNT);
    int rc = dst < 0 ? errno : 0;
    if (rc == 0 && mount(fd_path(src).c_str(), fd_path(dst).c_str(), nullptr, MS_BIND, nullptr) != 0)
        rc = errno;
    if (src >= 0)
        close(src);
    if (dst >= 0)
        close(dst);
    return rc;
}

/* Unmounts the top mount of the card's mount point, if it is one: 0,
 * EINVAL when nothing is mounted there, or the failure. */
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
    else if (fchdir(dir) != 0 || umount2(name.c_str(), (flags & (MNT_DETACH | MNT_FORCE)) | UMOUNT_NOFOLLOW) != 0)
        rc = errno;
    if (chdir("/") != 0 && rc == 0)
        rc = errno;
    close(dir);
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
        for (int i = 0; i < CARD_STACK_MAX; i++) {
            int rc = do_umount(MNT_DETACH);
            if (rc == EINVAL)
                return 0;
            if (rc != 0)
                return rc;
        }
        return 0;
    default:
        return EINVAL;
    }
}

void board_card_serve(int listen_fd)
{
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        struct pollfd p = {fd, POLLIN, 0};
        card_request req;
        if (poll(&p, 1, 1000) == 1 && recv(fd, &req, sizeof(req), MSG_DONTWAIT) == (ssize_t)sizeof(req)) {
            int answer = handle(req);
            if (send(fd, &answer, sizeof(answer), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
                /* the asker is gone; what it asked is done */
            }
        }
        close(fd);
    }
}
