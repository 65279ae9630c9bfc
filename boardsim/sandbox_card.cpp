/* The card's contents across runs: loaded from DIR/card into the card's
 * storage when the board starts, saved back when it ends. The save goes to
 * a fresh directory that then takes DIR/card's place, so a failed save
 * leaves the previous contents whole. */
#include "boardsim/board_paths.h"
#include "boardsim/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char *tool(const char *a, const char *b)
{
    return access(a, X_OK) == 0 ? a : b;
}

int sandbox_card_load(const board_dirs &d, std::string *err)
{
    const char *cp = tool("/usr/bin/cp", "/bin/cp");
    if (sandbox_spawn({cp, "-RP", "--preserve=mode,timestamps", "--", d.card + "/.",
                       d.root + BOARD_CARD_STORE + "/"}) != 0) {
        *err = "the card's contents in " + d.card + " cannot be loaded (larger than the card?)";
        return -1;
    }
    return 0;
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
