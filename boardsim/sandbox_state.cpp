/* The board's state file inside the board. The launcher makes it in the
 * board directory's run (board_state_create); the init puts a copy of it on
 * a tmpfs of its own, just big enough for it, and binds that at
 * /run/board/state. Every process of the board, and a host tool that joins
 * the board (boardctl --board-dir), maps the same pages of that copy, while
 * what a board program does to the file (writing past its end, ftruncate)
 * stays in the board's memory, within the tmpfs's size: the host's file
 * keeps its size. When the board ends, the init writes the state back
 * into the board directory (the hardware clock's offset lasts from one boot
 * to the next, as a battery-backed clock does), unless a board program has
 * damaged it (board_state_sound): then the last sound one stays. */
#include "boardsim/board_files.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"
#include "boardsim/sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

/* Where the copy is made before it is bound; gone once it is. */
#define STATE_TMP "/run/.state"

/* The copy, held open by the init from the start: the write-back reads it
 * from here, since once the board has ended /run/board/state can no longer
 * be looked up (the folder's server has gone with the board). */
static int g_copy_fd = -1;

static int state_fail(std::string *err, const std::string &what)
{
    *err = "the board's state: " + what + ": " + strerror(errno);
    return -1;
}

static bool copy_whole(int from, int to, size_t bytes)
{
    std::vector<char> buf(bytes);
    return pread(from, buf.data(), bytes, 0) == (ssize_t)bytes && pwrite(to, buf.data(), bytes, 0) == (ssize_t)bytes;
}

int sandbox_state_start(const std::string &root, const board_dirs &d, std::string *err)
{
    const std::string tmp = root + STATE_TMP;
    const std::string copy = tmp + "/" BOARD_STATE_NAME;
    const long page = sysconf(_SC_PAGESIZE) > 0 ? sysconf(_SC_PAGESIZE) : 4096;
    const size_t bytes = sizeof(board_state_file);
    /* The state's pages and one more: what a board program writes past
     * the end runs out of room there. */
    const size_t room = (bytes + (size_t)page - 1) / (size_t)page * (size_t)page + (size_t)page;
    if (mkdir(tmp.c_str(), 0700) != 0)
        return state_fail(err, "mkdir " + tmp);
    std::string opts = "mode=0700,nr_inodes=4,size=" + std::to_string(room);
    if (mount("tmpfs", tmp.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, opts.c_str()) != 0)
        return state_fail(err, "mount a tmpfs on " + tmp);

    int from = board_open_in(d.run.c_str(), BOARD_STATE_NAME, O_RDONLY, 0, BOARD_OPEN_EXISTING);
    if (from < 0)
        return state_fail(err, "open " + d.run + "/" BOARD_STATE_NAME);
    int to = open(copy.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    int rc = to < 0 ? state_fail(err, "create " + copy) : 0;
    if (rc == 0 && !copy_whole(from, to, bytes))
        rc = state_fail(err, "copy " + d.run + "/" BOARD_STATE_NAME);
    /* The board's programs map it read-write, as the board's root. */
    if (rc == 0 && fchown(to, d.owner_uid, d.owner_gid) != 0)
        rc = state_fail(err, "hand " + copy + " to the board's root");
    if (rc == 0 && (g_copy_fd = open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)) < 0)
        rc = state_fail(err, "open " + copy);
    close(from);
    if (to >= 0)
        close(to);
    if (rc != 0)
        return -1;
    const std::string at = root + BOARD_RUN_DIR "/" BOARD_STATE_NAME;
    if (mount(copy.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
        return state_fail(err, "bind " + copy + " on " + at);
    /* The bound file keeps its tmpfs; the folder it was made in goes. */
    if (umount2(tmp.c_str(), MNT_DETACH) != 0)
        return state_fail(err, "unmount " + tmp);
    rmdir(tmp.c_str());
    return 0;
}

int sandbox_state_save(int board_dir_fd, uid_t owner_uid, gid_t owner_gid)
{
    /* Read, never mapped: a board program may have cut the file short. */
    if (g_copy_fd < 0)
        return -1;
    board_state_file s;
    ssize_t n = pread(g_copy_fd, &s, sizeof(s), 0);
    if (n != (ssize_t)sizeof(s) || !board_state_sound(&s, (int64_t)time(nullptr)))
        return -1;   /* broken by a board program: the one in the directory stays */
    int run = openat(board_dir_fd, "run", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (run < 0)
        return -1;
    int out = board_open_at(run, BOARD_STATE_NAME ".new", O_WRONLY, 0644, BOARD_OPEN_REPLACE);
    int rc = out >= 0 && write(out, &s, sizeof(s)) == (ssize_t)sizeof(s) && fchown(out, owner_uid, owner_gid) == 0
                 ? 0
                 : -1;
    if (out >= 0)
        close(out);
    if (rc == 0 && board_rename_over_at(run, BOARD_STATE_NAME ".new", BOARD_STATE_NAME) != 0)
        rc = -1;
    if (rc != 0)
        board_remove_at(run, BOARD_STATE_NAME ".new");
    close(run);
    return rc;
}
