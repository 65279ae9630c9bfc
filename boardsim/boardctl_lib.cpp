/* boardctl's functions: the board's inputs (USB power, reset key, call line),
 * the card, and read-outs of registers, LEDs and the journal. They act on
 * the board of the calling process through the board state and the board's
 * own paths. */
#include "boardsim/boardctl.h"
#include "boardsim/board_paths.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

int boardctl_usb(int on)
{
    board_journal("boardctl", "usb %s", on ? "on" : "off");
    return board_gpio_drive(BOARD_LINE_USB_BANK, BOARD_LINE_USB_BIT, on ? 1 : 0);
}

int boardctl_key(int down)
{
    board_journal("boardctl", "key %s", down ? "down" : "up");
    return board_gpio_drive(BOARD_LINE_KEY_BANK, BOARD_LINE_KEY_BIT, down ? 0 : 1);
}

int boardctl_btcall(int on)
{
    board_journal("boardctl", "btcall %s", on ? "on" : "off");
    return board_gpio_drive(BOARD_LINE_CALL_BANK, BOARD_LINE_CALL_BIT, on ? 1 : 0);
}

static int touch(const char *path)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    if (fd < 0) {
        fprintf(stderr, "boardctl: cannot create %s: %s\n", path, strerror(errno));
        return -1;
    }
    close(fd);
    return 0;
}

/* A mount point shows another device than its parent directory. */
static bool card_mounted(void)
{
    struct stat m, parent;
    return stat(BOARD_CARD_MOUNT, &m) == 0 && stat(BOARD_CARD_MOUNT "/..", &parent) == 0 &&
           m.st_dev != parent.st_dev;
}

int boardctl_card_insert(void)
{
    if (board_state_open() != 0)
        return -1;
    if (touch(BOARD_CARD_DISK) != 0 || touch(BOARD_CARD_PART) != 0)
        return -1;
    board_set_card_present(1);
    board_journal("boardctl", "card insert");
    return 0;
}

int boardctl_card_remove(void)
{
    if (board_state_open() != 0)
        return -1;
    unlink(BOARD_CARD_PART);
    unlink(BOARD_CARD_DISK);
    board_set_card_present(0);
    /* The mount may be stacked (the recorder mounts again after a restart). */
    for (int i = 0; i < 16 && card_mounted(); i++) {
        if (umount2(BOARD_CARD_MOUNT, MNT_DETACH) != 0) {
            fprintf(stderr, "boardctl: cannot unmount %s: %s\n", BOARD_CARD_MOUNT, strerror(errno));
            return -1;
        }
    }
    board_journal("boardctl", "card remove");
    return 0;
}

int boardctl_led_lit(int led)
{
    int bank, bit;
    switch (led) {
    case BOARD_LED_GPIO7_1: bank = 7; bit = 1; break;
    case BOARD_LED_GPIO6_6: bank = 6; bit = 6; break;
    default: return -1;
    }
    int out = board_gpio_is_output(bank, bit);
    int level = board_gpio_level(bank, bit);
    if (out < 0 || level < 0)
        return -1;
    return out == 1 && level == 0;
}

int boardctl_print_leds(FILE *out)
{
    static const struct {
        int led;
        const char *name;
    } leds[] = {{BOARD_LED_GPIO7_1, "GPIO7_1"}, {BOARD_LED_GPIO6_6, "GPIO6_6"}};
    for (const auto &l : leds) {
        int lit = boardctl_led_lit(l.led);
        if (lit < 0)
            return -1;
        fprintf(out, "%s %s\n", l.name, lit ? "lit" : "dark");
    }
    return 0;
}

int boardctl_print_regs(FILE *out)
{
    if (board_state_open() != 0 || board_state_lock() != 0)
        return -1;
    board_state_file copy = *board_state_map();
    board_state_unlock();

    for (uint32_t i = 0; i < BOARD_PINMUX_SIZE / 4; i++)
        if (copy.pinmux[i])
            fprintf(out, "pinmux 0x%08x = 0x%08x\n", BOARD_PINMUX_BASE + i * 4, copy.pinmux[i]);
    for (int n = 0; n < BOARD_GPIO_BANKS; n++) {
        const board_gpio_bank &b = copy.gpio[n];
        uint32_t levels = ((b.dir & b.latch) | (~b.dir & b.input)) & 0xFFu;
        fprintf(out, "GPIO%d 0x%08x dir=0x%02x latch=0x%02x input=0x%02x levels=0x%02x\n", n,
                BOARD_GPIO_BASE + n * BOARD_GPIO_STRIDE, b.dir, b.latch & 0xFFu, b.input & 0xFFu, levels);
        for (uint32_t i = BOARD_GPIO_DIR_OFF / 4 + 1; i < BOARD_GPIO_WINDOW / 4; i++)
            if (b.plain[i])
                fprintf(out, "  0x%08x = 0x%08x\n", BOARD_GPIO_BASE + n * BOARD_GPIO_STRIDE + i * 4, b.plain[i]);
    }
    return 0;
}

int boardctl_print_journal(FILE *out)
{
    std::string path = std::string(board_run_dir()) + "/" BOARD_JOURNAL_NAME;
    FILE *in = fopen(path.c_str(), "r");
    if (!in) {
        fprintf(stderr, "boardctl: cannot read %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), in)) > 0)
        fwrite(buf, 1, n, out);
    fclose(in);
    return 0;
}

/* ---- command line ---- */

static int on_off(const char *word, const char *on, const char *off)
{
    if (word && strcmp(word, on) == 0)
        return 1;
    if (word && strcmp(word, off) == 0)
        return 0;
    return -1;
}

static int cmd_usb(int argc, char **argv)
{
    int v = argc == 2 ? on_off(argv[1], "on", "off") : -1;
    return v < 0 ? 2 : (boardctl_usb(v) == 0 ? 0 : 1);
}

static int cmd_key(int argc, char **argv)
{
    int v = argc == 2 ? on_off(argv[1], "down", "up") : -1;
    return v < 0 ? 2 : (boardctl_key(v) == 0 ? 0 : 1);
}

static int cmd_btcall(int argc, char **argv)
{
    int v = argc == 2 ? on_off(argv[1], "on", "off") : -1;
    return v < 0 ? 2 : (boardctl_btcall(v) == 0 ? 0 : 1);
}

static int cmd_card(int argc, char **argv)
{
    int v = argc == 2 ? on_off(argv[1], "insert", "remove") : -1;
    if (v < 0)
        return 2;
    return (v ? boardctl_card_insert() : boardctl_card_remove()) == 0 ? 0 : 1;
}

static int cmd_regs(int argc, char **argv)
{
    return argc != 1 ? 2 : (boardctl_print_regs(stdout) == 0 ? 0 : 1);
}

static int cmd_leds(int argc, char **argv)
{
    return argc != 1 ? 2 : (boardctl_print_leds(stdout) == 0 ? 0 : 1);
}

static int cmd_journal(int argc, char **argv)
{
    return argc != 1 ? 2 : (boardctl_print_journal(stdout) == 0 ? 0 : 1);
}

static const struct boardctl_cmd {
    const char *name;
    const char *args;
    int (*run)(int argc, char **argv);
} g_cmds[] = {
    {"usb", "on|off", cmd_usb},
    {"key", "down|up", cmd_key},
    {"btcall", "on|off", cmd_btcall},
    {"accel", "X Y Z [MS]", boardctl_cmd_accel},
    {"remote", "key CODE|pair", boardctl_cmd_remote},
    {"card", "insert|remove", cmd_card},
    {"regs", "", cmd_regs},
    {"leds", "", cmd_leds},
    {"journal", "", cmd_journal},
};

void boardctl_usage(FILE *out)
{
    fprintf(out, "usage: boardctl [--board-dir DIR] COMMAND\ncommands:\n");
    for (const auto &c : g_cmds)
        fprintf(out, "  %s %s\n", c.name, c.args);
}

int boardctl_run(int argc, char **argv)
{
    if (argc < 1) {
        boardctl_usage(stderr);
        return 2;
    }
    for (const auto &c : g_cmds) {
        if (strcmp(argv[0], c.name) != 0)
            continue;
        int rc = c.run(argc, argv);
        if (rc == 2)
            fprintf(stderr, "usage: boardctl %s %s\n", c.name, c.args);
        return rc;
    }
    fprintf(stderr, "boardctl: unknown command '%s'\n", argv[0]);
    boardctl_usage(stderr);
    return 2;
}
