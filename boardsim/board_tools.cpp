/* The board's shell tools as stand-ins, one multi-call program linked under
 * each tool's name in the directory first on the board's PATH: himm and
 * i2c_write write the board state's registers, reboot ends the board, date
 * passes reads through and only records settings, mount and umount have
 * the board's init mount and unmount the card (board_card_mount.h), ifconfig and iwpriv are recorded (iwpriv answers connStatus
 * from the board state's wifi_ap file), wifi_cfg records the Wi-Fi mode,
 * sync flushes the board's own file systems (or the files named). Every
 * call but sync's is journaled before it takes effect. Nothing here touches
 * the host's clock, network or devices. */
#include "boardsim/board_card_mount.h"
#include "boardsim/board_paths.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"

#include <errno.h>
#include <libgen.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

static std::string joined(int argc, char **argv)
{
    std::string s;
    for (int i = 0; i < argc; i++) {
        if (i)
            s += ' ';
        s += argv[i];
    }
    return s;
}

/* Hexadecimal with or without 0x, the whole word, at most max. */
static bool parse_hex(const char *text, uint32_t max, uint32_t *out)
{
    if (!text || !*text)
        return false;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = strtoull(text, &end, 16);
    if (errno || *end || text[0] == '-' || v > max)
        return false;
    *out = (uint32_t)v;
    return true;
}

static const char *first_existing(const char *a, const char *b)
{
    return access(a, X_OK) == 0 ? a : b;
}

static int tool_himm(int argc, char **argv)
{
    if (argc != 2 && argc != 3) {
        fprintf(stderr, "usage: himm ADDR [VALUE]\n");
        return 1;
    }
    if (board_state_open() != 0)
        return 1;
    board_journal("himm", "%s", joined(argc - 1, argv + 1).c_str());
    uint32_t addr, value;
    if (!parse_hex(argv[1], 0xFFFFFFFFu, &addr) || (argc == 3 && !parse_hex(argv[2], 0xFFFFFFFFu, &value))) {
        fprintf(stderr, "himm: bad number\n");
        return 1;
    }
    if (argc == 2) {
        if (board_reg_read(addr, &value) != 0) {
            fprintf(stderr, "himm: 0x%08x is not a register of this board\n", addr);
            return 1;
        }
        printf("0x%08x\n", value);
        return 0;
    }
    if (board_reg_write(addr, value) != 0) {
        fprintf(stderr, "himm: 0x%08x is not a register of this board\n", addr);
        return 1;
    }
    return 0;
}

static int tool_i2c_write(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: i2c_write BUS ADDR REG VALUE\n");
        return 1;
    }
    if (board_state_open() != 0)
        return 1;
    board_journal("i2c_write", "%s", joined(argc - 1, argv + 1).c_str());
    uint32_t bus, dev, reg, value;
    if (!parse_hex(argv[1], 0xFF, &bus) || !parse_hex(argv[2], 0xFF, &dev) || !parse_hex(argv[3], 0xFF, &reg) ||
        !parse_hex(argv[4], 0xFF, &value)) {
        fprintf(stderr, "i2c_write: bad number\n");
        return 1;
    }
    /* The one I2C device of the board: the FM transmitter, 0x58 in the
     * write form of its address, on bus 2. */
    if (bus != 2 || dev != 0x58) {
        fprintf(stderr, "i2c_write: no device 0x%02x on bus %u\n", dev, bus);
        return 1;
    }
    return board_fm_reg_write((int)reg, (int)value) == 0 ? 0 : 1;
}

static bool inside_this_board(void)
{
    struct stat st;
    return stat("/proc/self/ns/pid", &st) == 0 && board_pidns() == (uint64_t)st.st_ino;
}

static int tool_reboot(int argc, char **argv)
{
    if (board_state_open() != 0)
        return 1;
    /* Pid 1 is the board's init only inside the board's PID namespace. */
    if (!inside_this_board()) {
        fprintf(stderr, "reboot: not inside the board of %s; refusing\n", board_run_dir());
        return 1;
    }
    board_journal("reboot", "reboot");
    fflush(stdout);
    if (kill(1, SIGUSR1) != 0) {
        fprintf(stderr, "reboot: cannot reach the board's init: %s\n", strerror(errno));
        return 1;
    }
    /* Like the real one, it does not come back: the board's end kills it. */
    for (int i = 0; i < 60; i++)
        sleep(1);
    return 0;
}

static int tool_date(int argc, char **argv)
{
    bool set = false;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (strcmp(a, "-s") == 0 || strncmp(a, "--set", 5) == 0 || (a[0] == '-' && a[1] == 's'))
            set = true;
        else if (a[0] != '-' && a[0] != '+' && (i == 1 || (strcmp(argv[i - 1], "-d") != 0 &&
                                                           strcmp(argv[i - 1], "-f") != 0 &&
                                                           strcmp(argv[i - 1], "-r") != 0)))
            set = true;   /* date MMDDhhmm[[CC]YY][.ss] sets the clock too */
    }
    if (!set) {
        const char *real = first_existing("/usr/bin/date", "/bin/date");
        argv[0] = (char *)"date";
        execv(real, argv);
        fprintf(stderr, "date: cannot run %s: %s\n", real, strerror(errno));
        return 1;
    }
    if (board_state_open() != 0)
        return 1;
    /* The board cannot set the clock; the request is what tests look at. */
    board_journal("date", "%s", joined(argc - 1, argv + 1).c_str());
    return 0;
}

static int tool_mount(int argc, char **argv)
{
    if (argc == 1) {
        const char *real = first_existing("/usr/bin/mount", "/bin/mount");
        execv(real, argv);
        fprintf(stderr, "mount: cannot run %s: %s\n", real, strerror(errno));
        return 1;
    }
    if (board_state_open() != 0)
        return 1;
    board_journal("mount", "%s", joined(argc - 1, argv + 1).c_str());
    std::vector<const char *> pos;
    for (int i = 1; i < argc; i++) {
        if ((strcmp(argv[i], "-t") == 0 || strcmp(argv[i], "-o") == 0) && i + 1 < argc)
            i++;
        else if (argv[i][0] != '-')
            pos.push_back(argv[i]);
    }
    char *target = pos.size() == 2 ? realpath(pos[1], nullptr) : nullptr;
    bool card = target && strcmp(pos[0], BOARD_CARD_PART) == 0 && strcmp(target, BOARD_CARD_MOUNT) == 0;
    free(target);
    if (!card) {
        fprintf(stderr, "mount: only the card (%s %s) can be mounted on this board\n", BOARD_CARD_PART,
                BOARD_CARD_MOUNT);
        return 1;
    }
    struct stat st;
    if (stat(BOARD_CARD_PART, &st) != 0) {
        fprintf(stderr, "mount: mounting %s on %s failed: No such file or directory\n", pos[0], pos[1]);
        return 1;
    }
    if (board_card_request(BOARD_CARD_OP_MOUNT, 0) != 0) {
        fprintf(stderr, "mount: mounting %s on %s failed: %s\n", pos[0], pos[1], strerror(errno));
        return 1;
    }
    return 0;
}

static int tool_umount(int argc, char **argv)
{
    if (board_state_open() != 0)
        return 1;
    board_journal("umount", "%s", joined(argc - 1, argv + 1).c_str());
    int flags = 0;
    const char *target = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-l") == 0)
            flags |= MNT_DETACH;
        else if (strcmp(argv[i], "-f") == 0)
            flags |= MNT_FORCE;
        else if (argv[i][0] != '-')
            target = argv[i];
    }
    if (!target) {
        fprintf(stderr, "usage: umount [-l] [-f] DIR\n");
        return 1;
    }
    char *resolved = realpath(target, nullptr);
    bool card = resolved && strcmp(resolved, BOARD_CARD_MOUNT) == 0;
    free(resolved);
    if (!card) {
        fprintf(stderr, "umount: only the card (%s) can be unmounted on this board\n", BOARD_CARD_MOUNT);
        return 1;
    }
    if (board_card_request(BOARD_CARD_OP_UMOUNT, flags) != 0) {
        fprintf(stderr, "umount: can't unmount %s: %s\n", target, strerror(errno));
        return 1;
    }
    return 0;
}

/* Recorded only: the Wi-Fi module is not simulated. */
static int tool_recorded(const char *name, int argc, char **argv)
{
    if (board_state_open() != 0)
        return 1;
    board_journal(name, "%s", joined(argc - 1, argv + 1).c_str());
    return 0;
}

/* Recorded; "iwpriv ra0 connStatus" answers as the module does, connected
 * to the access point named in the board state's wifi_ap file. */
static int tool_iwpriv(int argc, char **argv)
{
    if (tool_recorded("iwpriv", argc, argv) != 0)
        return 1;
    if (argc != 3 || strcmp(argv[1], "ra0") != 0 || strcmp(argv[2], "connStatus") != 0)
        return 0;
    std::string path = std::string(board_run_dir()) + "/" BOARD_WIFI_AP_NAME;
    char ap[64] = "";
    FILE *fp = fopen(path.c_str(), "r");
    if (fp != nullptr) {
        if (fgets(ap, sizeof(ap), fp) == nullptr)
            ap[0] = '\0';
        fclose(fp);
    }
    ap[strcspn(ap, "\r\n")] = '\0';
    if (ap[0] != '\0')
        printf("ra0       connStatus:Connected(AP: %s)\n", ap);
    else
        printf("ra0       connStatus:Disconnected\n");
    return 0;
}

static int tool_wifi_cfg(int argc, char **argv)
{
    if (board_state_open() != 0)
        return 1;
    board_journal("wifi_cfg.sh", "%s", joined(argc - 1, argv + 1).c_str());
    if (argc != 2 || (strcmp(argv[1], "ap") != 0 && strcmp(argv[1], "sta") != 0)) {
        fprintf(stderr, "usage: wifi_cfg.sh ap|sta\n");
        return 1;
    }
    return 0;
}

/* sync [FILE...]: the files named, or the board's own file systems. */
static int tool_sync(int argc, char **argv)
{
    int rc = 0, files = 0;
    for (int i = 1; i < argc; i++) {
        if (argv[i][0] == '-')
            continue;
        files++;
        int fd = open(argv[i], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0) {
            fprintf(stderr, "sync: error syncing '%s': %s\n", argv[i], strerror(errno));
            rc = 1;
        }
        if (fd >= 0)
            close(fd);
    }
    if (files == 0)
        board_sync_filesystems();
    return rc;
}

int main(int argc, char **argv)
{
    std::string name = basename(argv[0]);
    if (name == "boardtool" && argc > 1) {
        argv++;
        argc--;
        name = basename(argv[0]);
    }
    if (name == "himm")
        return tool_himm(argc, argv);
    if (name == "i2c_write")
        return tool_i2c_write(argc, argv);
    if (name == "reboot")
        return tool_reboot(argc, argv);
    if (name == "date")
        return tool_date(argc, argv);
    if (name == "mount")
        return tool_mount(argc, argv);
    if (name == "umount")
        return tool_umount(argc, argv);
    if (name == "ifconfig")
        return tool_recorded(name.c_str(), argc, argv);
    if (name == "iwpriv")
        return tool_iwpriv(argc, argv);
    if (name == "sync")
        return tool_sync(argc, argv);
    if (name == "wifi_cfg" || name == "wifi_cfg.sh")
        return tool_wifi_cfg(argc, argv);
    fprintf(stderr, "boardtool: unknown tool '%s'\n", name.c_str());
    return 1;
}
