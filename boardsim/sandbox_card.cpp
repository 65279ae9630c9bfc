/* The card's storage, in a folder only the init enters. Normally DIR/card
 * itself, served with the card's size by the card's file system
 * (sandbox_card_fs.cpp): the host sees every write as it is made, and a
 * killed board loses nothing. A pulled card's server is ended: its
 * connection goes with it, so every mount of it (in any mount namespace)
 * and every working directory or descriptor on it fails from then on, as
 * on a card no longer in the slot; the next mount finds a fresh card file
 * system of the same tree on the storage. Where FUSE cannot be used
 * (no /dev/fuse, or a user that may not open it), the card is a tmpfs of the
 * card's size, loaded from DIR/card when the board starts and saved back
 * when it ends; the save goes to a fresh directory that then takes
 * DIR/card's place, so a failed save leaves the previous contents whole. */
#include "boardsim/board_files.h"
#include "boardsim/board_paths.h"
#include "boardsim/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* The card served by its file system: its server, and what a fresh one
 * needs, taken before the board's root is entered. */
static struct {
    int server = -1;        /* pidfd; -1 once pulled */
    int fuse = -1;          /* /dev/fuse, O_PATH: opened afresh for each card */
    int tree = -1;          /* DIR/card; -1 for a card kept in memory */
    bool on_top = false;    /* a fresh card's mount is on the storage (the first one cannot be taken off) */
    uint64_t bytes = 0;
    uid_t uid = 0;
    gid_t gid = 0;
} g_card;

static const char *tool(const char *a, const char *b)
{
    return access(a, X_OK) == 0 ? a : b;
}

static int card_load(const board_options &o, const board_dirs &d, const std::string &store, std::string *err)
{
    if (mount("tmpfs", store.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              ("mode=0755,size=" + std::to_string(o.card_bytes)).c_str()) != 0) {
        *err = "mount tmpfs on " + store + ": " + strerror(errno);
        return -1;
    }
    const char *cp = tool("/usr/bin/cp", "/bin/cp");
    if (sandbox_spawn({cp, "-RP", "--preserve=mode,timestamps", "--", d.card + "/.",
                       store + "/"}) != 0) {
        *err = "the card's contents in " + d.card + " cannot be loaded (larger than the card?)";
        return -1;
    }
    /* The loaded files are the board root's, as on its own card. */
    int fd = open(store.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int rc = fd < 0 ? -1 : board_own_tree(fd, d.owner_uid, d.owner_gid);
    if (fd >= 0)
        close(fd);
    if (rc != 0) {
        *err = "cannot hand the card's contents to the board's root: " + std::string(strerror(errno));
        return -1;
    }
    return 0;
}

int sandbox_card_start(const board_options &o, const board_dirs &d, bool *in_memory, std::string *err)
{
    std::string store = d.root + BOARD_CARD_STORE;
    std::string hold = d.root + BOARD_CARD_HOLD;
    std::string why;
    *in_memory = false;
    /* The storage's folder is the init's (the board's root owns the rest of
     * /run): board programs reach the card only where it is mounted, and
     * not at all once it is pulled. */
    if (chown(hold.c_str(), getuid(), getgid()) != 0 || chmod(hold.c_str(), 0700) != 0) {
        *err = "cannot keep " + hold + " to the init: " + strerror(errno);
        return -1;
    }
    int r = sandbox_card_fs_start("card", d.card, o.card_bytes, d, 0, store, &why, &g_card.server);
    if (r < 0) {
        *err = why;
        return r;
    }
    if (r == 0) {
        g_card.fuse = open("/dev/fuse", O_PATH | O_CLOEXEC);
        g_card.tree = open(d.card.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        g_card.bytes = o.card_bytes;
        g_card.uid = d.owner_uid;
        g_card.gid = d.owner_gid;
        if (g_card.fuse < 0 || g_card.tree < 0) {
            *err = "cannot keep hold of the card's tree: " + std::string(strerror(errno));
            return -1;
        }
        return 0;
    }
    fprintf(stderr, "boardsim: the card cannot be served from %s (%s): it is kept in memory and saved there "
                    "when the board ends\n", d.card.c_str(), why.c_str());
    *in_memory = true;
    return card_load(o, d, store, err);
}

static std::string fd_path(int fd)
{
    return "/proc/self/fd/" + std::to_string(fd);
}

void sandbox_card_pull(int hold_fd)
{
    if (g_card.tree < 0)
        return;
    if (g_card.server >= 0) {
        /* Gone once it has exited: its descriptors are closed by then, the
         * connection's last one among them. */
        syscall(SYS_pidfd_send_signal, g_card.server, SIGKILL, nullptr, 0);
        siginfo_t info;
        while (waitid(P_PIDFD, (id_t)g_card.server, &info, WEXITED) != 0 && errno == EINTR) {
        }
        close(g_card.server);
        g_card.server = -1;
    }
    if (g_card.on_top) {
        int store = openat(hold_fd, "store", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (store >= 0 && umount2(fd_path(store).c_str(), MNT_DETACH) == 0)
            g_card.on_top = false;
        if (store >= 0)
            close(store);
    }
}

int sandbox_card_fresh(int hold_fd)
{
    if (g_card.tree < 0)
        return 0;
    if (g_card.server >= 0) {
        struct pollfd p = {g_card.server, POLLIN, 0};
        if (poll(&p, 1, 0) == 0)
            return 0;   /* still served */
        sandbox_card_pull(hold_fd);   /* its server ended by itself */
    }
    if (g_card.on_top) {
        errno = EBUSY;   /* the last card's mount could not be taken off */
        return -1;
    }
    int fuse = open(fd_path(g_card.fuse).c_str(), O_RDWR | O_CLOEXEC);
    if (fuse < 0)
        return -1;
    int store = openat(hold_fd, "store", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (store < 0) {
        int e = errno;
        close(fuse);
        errno = e;
        return -1;
    }
    std::string why;
    g_card.server = sandbox_card_fs_renew("card", fuse, g_card.tree, g_card.bytes, g_card.uid, g_card.gid, 0,
                                          fd_path(store), &why);
    close(store);
    if (g_card.server < 0) {
        fprintf(stderr, "boardsim: no fresh card: %s\n", why.c_str());
        errno = EIO;
        return -1;
    }
    g_card.on_top = true;
    return 1;
}

/* Runs after every board process is gone, with the board's root as root:
 * the board directory is reached through board_dir_fd only. */
int sandbox_card_save(int board_dir_fd)
{
    const char *cp = tool("/usr/bin/cp", "/bin/cp");
    const char *rm = tool("/usr/bin/rm", "/bin/rm");
    sandbox_spawn({rm, "-rf", "--", "card.new"}, board_dir_fd);
    if (mkdirat(board_dir_fd, "card.new", 0755) != 0) {
        fprintf(stderr, "boardsim: cannot save the card: %s\n", strerror(errno));
        return -1;
    }
    if (sandbox_spawn({cp, "-RP", "--preserve=mode,timestamps", "--", BOARD_CARD_STORE "/.", "card.new"},
                      board_dir_fd) != 0) {
        fprintf(stderr, "boardsim: cannot save the card; the board directory keeps the previous contents\n");
        sandbox_spawn({rm, "-rf", "--", "card.new"}, board_dir_fd);
        return -1;
    }
    if (renameat2(board_dir_fd, "card.new", board_dir_fd, "card", RENAME_EXCHANGE) != 0 &&
        renameat(board_dir_fd, "card.new", board_dir_fd, "card") != 0) {
        fprintf(stderr, "boardsim: cannot put the saved card in place: %s\n", strerror(errno));
        return -1;
    }
    sandbox_spawn({rm, "-rf", "--", "card.new"}, board_dir_fd);
    return 0;
}
