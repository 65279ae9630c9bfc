/* The card's storage, in a folder only the init enters. Normally DIR/card
 * itself, served with the card's size by the card's file system
 * (sandbox_card_fs.cpp): the host sees every write as it is made, and a killed board loses nothing. Where FUSE cannot be used
 * (no /dev/fuse, or a user that may not open it), the card is a tmpfs of the
 * card's size, loaded from DIR/card when the board starts and saved back
 * when it ends; the save goes to a fresh directory that then takes
 * DIR/card's place, so a failed save leaves the previous contents whole. */
#include "boardsim/board_files.h"
#include "boardsim/board_paths.h"
#include "boardsim/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
    int r = sandbox_card_fs_start("card", d.card, o.card_bytes, d, 0, store, &why);
    if (r <= 0) {
        *err = why;
        return r;
    }
    fprintf(stderr, "boardsim: the card cannot be served from %s (%s): it is kept in memory and saved there "
                    "when the board ends\n", d.card.c_str(), why.c_str());
    *in_memory = true;
    return card_load(o, d, store, err);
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
