/* boardctl's functions: the board's inputs (USB power, reset key, call line),
 * the card, and read-outs of registers, LEDs (each one's pattern and what
 * it shows) and the journal (in clock times, optionally followed). They act on
 * the board of the calling process through the board state and the board's
 * own paths. */
#include "boardsim/boardctl.h"
#include "boardsim/board_card_mount.h"
#include "boardsim/board_files.h"
#include "boardsim/board_paths.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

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

/* A card node in the board's /dev ("/dev/NAME"); boardctl may run on the
 * host side, so a link a board program put there is refused. */
static int touch(const char *path)
{
    int fd = board_open_in("/dev", path + strlen("/dev/"), O_WRONLY | O_CREAT, 0660, BOARD_OPEN_EXISTING);
    if (fd < 0) {
        fprintf(stderr, "boardctl: cannot create %s: %s\n", path, strerror(errno));
        return -1;
    }
    close(fd);
    return 0;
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
    /* The init takes off every mount of the card, wherever a board program
     * has moved the folder it sits on; only then is the card out. */
    if (board_card_request(BOARD_CARD_OP_PULL, 0) != 0) {
        fprintf(stderr, "boardctl: cannot unmount %s: %s\n", BOARD_CARD_MOUNT, strerror(errno));
        return -1;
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

/* The LEDs' blinker steps every 200 ms through a 2-s pattern. */
#define LED_STEP_MS     200
#define LED_PERIOD_MS   2000
/* A flash that starts a period follows at least this long a dark spell
 * (the longest gap inside a pattern in use is one step). */
#define LED_START_DARK_MS 600
/* How much of the journal's end is read: many minutes of a busy board. */
#define LED_JOURNAL_TAIL  (1 << 20)

/* What a pattern shows, by LED and number of flashes a period (-1 steady
 * dark, 0 steady lit). */
static const char *led_meaning(int led, int flashes, bool powered)
{
    if (led == BOARD_LED_GPIO7_1) {
        switch (flashes) {
        case -1: return "the Bluetooth module is off";
        case 1: return "a call is active";
        case 2: return "the Bluetooth module is on, no call";
        default: return "not a pattern the recorder sets";
        }
    }
    switch (flashes) {
    case -1: return "no pattern yet (the recorder is starting, or has not found its card's state)";
    case 0: return "lit from the LED set-up until the blinker's first step";
    /* The recorder shows the same pattern while it looks for a card and
     * while it waits for room on a full one. */
    case 1: return "not recording: no SD card, or no room on it to record";
    /* The blinker keeps its last pattern after the shut-down that a power
     * cut starts. */
    case 2: return powered ? "recording" : "the recording pattern, but USB power is off: not recording (the recorder "
                                           "shuts down, or has, and waits for the power)";
    default: return "not a pattern the recorder sets";
    }
}

/* One LED's line as the board's journal has it: a change of its level
 * ("GPIO7_1 0", lit; "GPIO7_1 1", dark) or of its direction ("GPIO7_1 out
 * V", "GPIO7_1 in"), at the board's monotonic time (ms). */
struct led_event {
    int64_t ms;
    bool lit;          /* lit from then on */
    bool lit_before;   /* lit before, as far as the event tells */
};

static int64_t led_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* The events of the LED lines in journal text, oldest first. The journal
 * is the board's: a line that does not read as one is skipped. */
static void led_events_of(const std::string &text, const char *const *lines, int n_lines, std::vector<led_event> *ev)
{
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos)
            break;   /* a line still being written */
        std::string line = text.substr(pos, nl - pos);
        pos = nl + 1;
        long long sec = 0;
        long usec = 0;
        char what[16] = "", arg[8] = "";
        int end = 0;
        int got = sscanf(line.c_str(), "%lld.%6ld gpio %15s %n", &sec, &usec, what, &end);
        if (got != 3 || sec < 0 || usec < 0)
            continue;
        for (int k = 0; k < n_lines; k++) {
            if (strcmp(what, lines[k]) != 0)
                continue;
            std::string rest = line.substr((size_t)end);
            led_event e = {(int64_t)sec * 1000 + usec / 1000, false, false};
            if (rest == "0" || rest == "1") {
                /* a level change of an output: the other level before */
                e.lit = rest == "0";
                e.lit_before = !e.lit;
            } else if (sscanf(rest.c_str(), "out %7s", arg) == 1 && (strcmp(arg, "0") == 0 || strcmp(arg, "1") == 0)) {
                e.lit = arg[0] == '0';   /* an input before: dark */
            } else if (rest == "in") {
                e.lit_before = false;   /* unknown; taken as dark */
            } else {
                continue;
            }
            ev[k].push_back(e);
        }
    }
    for (int k = 0; k < n_lines; k++)
        std::stable_sort(ev[k].begin(), ev[k].end(),
                         [](const led_event &a, const led_event &b) { return a.ms < b.ms; });
}

/* The events of both LEDs from the end of the board's journal. */
static void led_events(const char *const lines[2], std::vector<led_event> ev[2])
{
    int fd = board_open_in(board_run_dir(), BOARD_JOURNAL_NAME, O_RDONLY, 0, BOARD_OPEN_EXISTING);
    if (fd < 0)
        return;
    struct stat st;
    std::string tail;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        off_t from = st.st_size > LED_JOURNAL_TAIL ? st.st_size - LED_JOURNAL_TAIL : 0;
        tail.resize((size_t)(st.st_size - from));
        ssize_t n = pread(fd, &tail[0], tail.size(), from);
        tail.resize(n > 0 ? (size_t)n : 0);
        if (from > 0)   /* the first line is cut */
            tail.erase(0, tail.find('\n') == std::string::npos ? tail.size() : tail.find('\n') + 1);
    }
    close(fd);
    led_events_of(tail, lines, 2, ev);
}

/* An LED's pattern at `now` from its journal events (`lit_now` when none
 * tells), as one who watches it counts: the flashes of its last whole
 * burst (flashes apart by less than a long dark spell, with such a spell
 * after it) and the time lit in them, so that a busy board's late or
 * caught-up steps count as they showed and no flash is counted twice.
 * An LED that has not changed for a period and a step is steady: flashes
 * -1 dark, 0 lit. */
static void led_pattern(const std::vector<led_event> &ev, bool lit_now, int64_t now, int *flashes, long *on_ms)
{
    struct burst {
        int flashes;
        long on;
        int64_t rise, end;   /* the last rise; the last fall (-1 none yet) */
    };
    bool level = ev.empty() ? lit_now : ev.front().lit_before;
    int64_t last_change = -1;
    burst cur = {0, 0, 0, -1}, done = {0, 0, 0, -1};
    bool have_cur = false, have_done = false;
    if (level && !ev.empty()) {   /* lit before the journal tells: a flash under way */
        cur = {1, 0, ev.front().ms, -1};
        have_cur = true;
    }
    for (const led_event &e : ev) {
        if (e.ms > now)
            break;
        if (e.lit == level)
            continue;
        last_change = e.ms;
        if (e.lit) {
            if (have_cur && cur.end >= 0 && e.ms - cur.end >= LED_START_DARK_MS) {
                done = cur;
                have_done = true;
                have_cur = false;
            }
            if (!have_cur) {
                cur = {0, 0, 0, -1};
                have_cur = true;
            }
            cur.flashes++;
            cur.rise = e.ms;
        } else if (have_cur) {
            cur.on += (long)(e.ms - cur.rise);
            cur.end = e.ms;
        }
        level = e.lit;
    }
    if (last_change < 0 || now - last_change > LED_PERIOD_MS + LED_STEP_MS) {
        *flashes = level ? 0 : -1;
        *on_ms = level ? LED_PERIOD_MS : 0;
        return;
    }
    /* The burst under way counts once a long dark spell has followed it,
     * or when it is all there is. */
    if (have_cur && !level && cur.end >= 0 && now - cur.end >= LED_START_DARK_MS) {
        done = cur;
        have_done = true;
    }
    const burst &b = have_done ? done : cur;
    *flashes = b.flashes;
    *on_ms = b.on + (!have_done && level ? (long)(now - b.rise) : 0);
}

void boardctl_led_pattern(const std::string &journal, const char *line, bool lit_now, int64_t now_ms, int *flashes,
                          long *on_ms)
{
    std::vector<led_event> ev[1];
    led_events_of(journal, &line, 1, ev);
    led_pattern(ev[0], lit_now, now_ms, flashes, on_ms);
}

int boardctl_print_leds(FILE *out)
{
    static const struct {
        int led;
        const char *name, *line;
    } leds[] = {{BOARD_LED_GPIO7_1, "Bluetooth LED", "GPIO7_1"}, {BOARD_LED_GPIO6_6, "recording LED", "GPIO6_6"}};
    /* One period (and a step) goes by; then the board's journal tells what
     * each LED did, at the times the board wrote them: a busy host that
     * looks late still reads what the LEDs showed. */
    const int64_t until = led_now_ms() + LED_PERIOD_MS + LED_STEP_MS;
    for (int64_t t = led_now_ms(); t < until; t = led_now_ms())
        usleep((useconds_t)(until - t) * 1000);
    int lit_now[2];
    for (int k = 0; k < 2; k++)
        if ((lit_now[k] = boardctl_led_lit(leds[k].led)) < 0)
            return -1;
    const int64_t now = led_now_ms();
    const char *const lines[2] = {leds[0].line, leds[1].line};
    std::vector<led_event> ev[2];
    led_events(lines, ev);
    int power = board_gpio_level(BOARD_LINE_USB_BANK, BOARD_LINE_USB_BIT);
    if (power < 0)
        return -1;
    for (int k = 0; k < 2; k++) {
        int flashes;
        long on_ms;
        led_pattern(ev[k], lit_now[k] == 1, now, &flashes, &on_ms);
        if (flashes == -1) {
            fprintf(out, "%s (%s): off: %s\n", leds[k].name, leds[k].line, led_meaning(leds[k].led, -1, power));
        } else if (flashes == 0) {
            fprintf(out, "%s (%s): on: %s\n", leds[k].name, leds[k].line, led_meaning(leds[k].led, 0, power));
        } else {
            long ms = (on_ms / flashes + 50) / 100 * 100;
            fprintf(out, "%s (%s): blinking, %d flash%s of about %ld ms every 2 s: %s\n", leds[k].name,
                    leds[k].line, flashes, flashes == 1 ? "" : "es", ms, led_meaning(leds[k].led, flashes, power));
        }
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

/* The LEDs' blinking: a level change of either LED line every few hundred
 * milliseconds, left out of the journal's default view. */
static bool journal_is_blink(const std::string &line)
{
    size_t src = line.find(' ');
    if (src == std::string::npos || line.compare(src + 1, 5, "gpio ") != 0)
        return false;
    std::string rest = line.substr(src + 6);
    return rest == "GPIO7_1 0" || rest == "GPIO7_1 1" || rest == "GPIO6_6 0" || rest == "GPIO6_6 1";
}

/* "<monotonic s.us> <source> <text>" as "<HH:MM:SS.mmm> <source> <text>",
 * the host's local time of the event. */
static std::string journal_clock_line(const std::string &line, double mono_to_real)
{
    char *end = nullptr;
    double mono = strtod(line.c_str(), &end);
    if (end == line.c_str() || *end != ' ')
        return line;
    double real = mono + mono_to_real;
    time_t sec = (time_t)real;
    struct tm tm;
    localtime_r(&sec, &tm);
    char stamp[32];
    snprintf(stamp, sizeof(stamp), "%02d:%02d:%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
             (int)((real - (double)sec) * 1000));
    return stamp + std::string(end);
}

/* Board programs write what they like into the journal; none of it may act
 * on the operator's terminal. */
std::string boardctl_visible(const std::string &line)
{
    std::string v;
    for (unsigned char c : line) {
        if (c >= 0x80) {
            v += "M-";
            c &= 0x7f;
        }
        if (c == '\t' || (c >= 0x20 && c < 0x7f))
            v += (char)c;
        else if (c == 0x7f)
            v += "^?";
        else
            v += std::string("^") + (char)(c + 0x40);
    }
    return v;
}

int boardctl_print_journal(FILE *out, bool follow, bool all)
{
    std::string path = std::string(board_run_dir()) + "/" BOARD_JOURNAL_NAME;
    int fd = board_open_in(board_run_dir(), BOARD_JOURNAL_NAME, O_RDONLY, 0, BOARD_OPEN_EXISTING);
    FILE *in = fd < 0 ? nullptr : fdopen(fd, "r");
    if (!in) {
        if (fd >= 0)
            close(fd);
        fprintf(stderr, "boardctl: cannot read %s: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    struct timespec mono, real;
    clock_gettime(CLOCK_MONOTONIC, &mono);
    clock_gettime(CLOCK_REALTIME, &real);
    const double mono_to_real = (double)(real.tv_sec - mono.tv_sec) + (real.tv_nsec - mono.tv_nsec) / 1e9;
    /* Without following, the journal as long as it is now: board programs
     * that go on writing to it do not keep the reader going. */
    struct stat st;
    long long left = !follow && fstat(fd, &st) == 0 ? (long long)st.st_size : -1;
    std::string partial;
    char buf[4096];
    for (;;) {
        size_t want = left < 0 || left > (long long)sizeof(buf) ? sizeof(buf) : (size_t)left;
        size_t n = want == 0 ? 0 : fread(buf, 1, want, in);
        if (left > 0)
            left -= (long long)n;
        if (n == 0) {
            if (!follow)
                break;
            clearerr(in);
            fflush(out);
            usleep(200 * 1000);
            continue;
        }
        partial.append(buf, n);
        size_t start = 0, nl;
        bool down = false;
        while ((nl = partial.find('\n', start)) != std::string::npos) {
            std::string line = partial.substr(start, nl - start);
            start = nl + 1;
            if (!all && journal_is_blink(line))
                continue;
            fprintf(out, "%s\n", boardctl_visible(journal_clock_line(line, mono_to_real)).c_str());
            /* The board's last line: nothing follows it. */
            size_t src = line.find(' ');
            down = down || (src != std::string::npos && line.compare(src + 1, 11, "board down ") == 0);
        }
        partial.erase(0, start);
        if (follow && down)
            break;
    }
    fclose(in);
    fflush(out);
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

/* A command's status, with its one line on success. */
static int done(int rc, const char *said)
{
    if (rc != 0)
        return 1;
    printf("boardctl: %s\n", said);
    return 0;
}

static int cmd_usb(int argc, char **argv)
{
    int v = argc == 2 ? on_off(argv[1], "on", "off") : -1;
    if (v < 0)
        return 2;
    return done(boardctl_usb(v), v ? "USB power on (ignition on): the recorder boots, or reboots if it had shut down"
                                   : "USB power off (ignition off): the recorder closes its segment and shuts down");
}

static int cmd_key(int argc, char **argv)
{
    int v = argc == 2 ? on_off(argv[1], "down", "up") : -1;
    if (v < 0)
        return 2;
    return done(boardctl_key(v), v ? "reset key down (held about 7 s, it restores the default settings)"
                                   : "reset key up");
}

static int cmd_btcall(int argc, char **argv)
{
    int v = argc == 2 ? on_off(argv[1], "on", "off") : -1;
    if (v < 0)
        return 2;
    return done(boardctl_btcall(v), v ? "Bluetooth call line on (a call in progress)" : "Bluetooth call line off (no call)");
}

static int cmd_card(int argc, char **argv)
{
    int v = argc == 2 ? on_off(argv[1], "insert", "remove") : -1;
    if (v < 0)
        return 2;
    return done(v ? boardctl_card_insert() : boardctl_card_remove(), v ? "card inserted" : "card removed");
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
    bool follow = false, all = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "-f") == 0 || strcmp(argv[i], "--follow") == 0)
            follow = true;
        else if (strcmp(argv[i], "--all") == 0)
            all = true;
        else
            return 2;
    }
    return boardctl_print_journal(stdout, follow, all) == 0 ? 0 : 1;
}

static const struct boardctl_cmd {
    const char *name;
    const char *args;
    int (*run)(int argc, char **argv);
    const char *what;
} g_cmds[] = {
    {"usb", "on|off", cmd_usb, "USB power, the car's ignition: off shuts the recorder down, on again reboots it"},
    {"key", "down|up", cmd_key, "the reset key: held down about 7 s it restores the default settings and reboots"},
    {"btcall", "on|off", cmd_btcall, "the Bluetooth module's call line (a call in progress)"},
    {"accel", "X Y Z [MS]", boardctl_cmd_accel,
     "the accelerometer (32 per g): with MS a shock lasting MS ms, at most 5000 (over the sensitivity: a protected clip)"},
    {"remote", "key CODE|pair", boardctl_cmd_remote,
     "the 2.4 GHz remote: key 1 takes a photo; pair needs the recorder's pairing mode"},
    {"card", "insert|remove", cmd_card, "the SD card"},
    {"regs", "", cmd_regs, "the registers"},
    {"leds", "", cmd_leds, "watches 2 s: each LED's pattern and what it shows"},
    {"journal", "[-f] [--all]", cmd_journal, "the board's events in clock times; -f follows, --all adds the LEDs' blinking"},
};

void boardctl_usage(FILE *out)
{
    fprintf(out, "usage: boardctl [--board-dir DIR] COMMAND\ncommands:\n");
    for (const auto &c : g_cmds) {
        std::string cmd = std::string(c.name) + (c.args[0] ? " " : "") + c.args;
        fprintf(out, "  %-22s %s\n", cmd.c_str(), c.what);
    }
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
