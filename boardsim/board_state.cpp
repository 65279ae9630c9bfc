/* Board state: the memory-mapped /run/board/state shared by every process of
 * one board, with the SoC registers (pin multiplexing, GPIO banks with the
 * board's GPIO semantics), the simple device models and the board settings.
 *
 * Every access takes the state's process-shared robust mutex, so a process
 * killed while holding it (killall -9 tavrec) does not wedge the board. Host
 * tools bound their waits on it (board_state_bound_waits): the board's
 * programs can write over it.
 * Output changes are journaled while the lock is held, so the journal's
 * order is the order in which the lines changed. */
#include "boardsim/board_state.h"
#include "boardsim/board_files.h"
#include "boardsim/board_state_layout.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

static std::atomic<board_state_file *> g_state{nullptr};
static std::mutex g_open_lock;   /* serialises the first mapping */

const char *board_run_dir(void)
{
    const char *o = getenv("BOARD_RUN_DIR_OVERRIDE");
    return (o && *o) ? o : BOARD_RUN_DIR;
}

bool board_rtc_offset_valid(int64_t offset, int64_t now)
{
    /* Compared without the sum, which a wild offset overflows. */
    return offset >= BOARD_RTC_FIRST - now && offset <= BOARD_RTC_LAST - now;
}

bool board_state_sound(const board_state_file *s, int64_t now)
{
    return s->magic == BOARD_STATE_MAGIC && s->version == BOARD_STATE_VERSION && s->size == sizeof(*s) &&
           board_rtc_offset_valid(s->rtc_offset, now);
}

/* The hardware clock is battery-backed on the board: a new state of the same
 * board directory keeps the offset of the previous one, unless that state
 * is damaged (then the clock starts as a new one, at host time). */
static int64_t previous_rtc_offset(const char *run_dir)
{
    int fd = board_open_in(run_dir, BOARD_STATE_NAME, O_RDONLY, 0, BOARD_OPEN_EXISTING);
    if (fd < 0)
        return 0;
    board_state_file old;
    ssize_t n = pread(fd, &old, sizeof(old), 0);
    close(fd);
    if (n != (ssize_t)sizeof(old) || !board_state_sound(&old, (int64_t)time(nullptr))) {
        fprintf(stderr, "boardsim: the board's last state (%s/" BOARD_STATE_NAME ") is damaged: the hardware "
                        "clock starts afresh\n", run_dir);
        return 0;
    }
    return old.rtc_offset;
}

int board_state_create(const char *run_dir, int speed, const char *mac, int pace_permille, uid_t uid, gid_t gid)
{
    /* The run directory is the board's: whatever its programs left in it
     * is replaced, never followed. */
    std::string path = std::string(run_dir) + "/" BOARD_STATE_NAME;
    std::string tmp = path + ".new";
    int64_t rtc = previous_rtc_offset(run_dir);
    int dir_fd = open(run_dir, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir_fd < 0) {
        fprintf(stderr, "board_state_create: cannot open %s: %s\n", run_dir, strerror(errno));
        return -1;
    }
    struct dir_closer {
        int fd;
        ~dir_closer() { close(fd); }
    } closer{dir_fd};

    int fd = board_open_at(dir_fd, BOARD_STATE_NAME ".new", O_RDWR, 0644, BOARD_OPEN_REPLACE);
    if (fd < 0 || (uid != (uid_t)-1 && fchown(fd, uid, gid) != 0)) {
        fprintf(stderr, "board_state_create: cannot create %s: %s\n", tmp.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (ftruncate(fd, sizeof(board_state_file)) != 0) {
        fprintf(stderr, "board_state_create: cannot size %s: %s\n", tmp.c_str(), strerror(errno));
        close(fd);
        return -1;
    }
    void *p = mmap(nullptr, sizeof(board_state_file), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        fprintf(stderr, "board_state_create: cannot map %s: %s\n", tmp.c_str(), strerror(errno));
        return -1;
    }
    board_state_file *s = static_cast<board_state_file *>(p);
    memset(s, 0, sizeof(*s));
    s->magic = BOARD_STATE_MAGIC;
    s->version = BOARD_STATE_VERSION;
    s->size = sizeof(*s);

    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->lock, &attr);
    pthread_mutexattr_destroy(&attr);

    s->speed = speed;
    s->pace_permille = pace_permille;
    snprintf(s->mac, sizeof(s->mac), "%s", mac ? mac : "02:11:22:33:44:55");
    s->rtc_offset = rtc;

    /* Power-on levels are the safe ones: reset key up, USB power present,
     * no call (GPIO6_5 stays 0). */
    s->gpio[7].input |= 1u << 0;
    s->gpio[8].input |= 1u << 1;

    msync(s, sizeof(*s), MS_SYNC);
    munmap(s, sizeof(*s));
    if (board_rename_over_at(dir_fd, BOARD_STATE_NAME ".new", BOARD_STATE_NAME) != 0) {
        fprintf(stderr, "board_state_create: cannot install %s: %s\n", path.c_str(), strerror(errno));
        unlinkat(dir_fd, BOARD_STATE_NAME ".new", 0);
        return -1;
    }

    std::string journal = std::string(run_dir) + "/" BOARD_JOURNAL_NAME;
    int jfd = board_open_at(dir_fd, BOARD_JOURNAL_NAME, O_WRONLY, 0644, BOARD_OPEN_REPLACE);
    if (jfd < 0 || (uid != (uid_t)-1 && fchown(jfd, uid, gid) != 0)) {
        fprintf(stderr, "board_state_create: cannot create %s: %s\n", journal.c_str(), strerror(errno));
        if (jfd >= 0)
            close(jfd);
        return -1;
    }
    close(jfd);
    if (board_remove_at(dir_fd, BOARD_SPEAKER_NAME) != 0)
        fprintf(stderr, "board_state_create: cannot remove the last speaker capture: %s\n", strerror(errno));
    return 0;
}

int board_state_open(void)
{
    if (g_state.load(std::memory_order_acquire))
        return 0;
    std::lock_guard<std::mutex> guard(g_open_lock);
    if (g_state.load(std::memory_order_relaxed))
        return 0;

    std::string path = std::string(board_run_dir()) + "/" BOARD_STATE_NAME;
    int fd = board_open_in(board_run_dir(), BOARD_STATE_NAME, O_RDWR, 0, BOARD_OPEN_EXISTING);
    if (fd < 0) {
        fprintf(stderr, "*** board state %s cannot be opened: %s: registers and devices are "
                        "unreachable (board code runs inside `boardsim run`)\n",
                path.c_str(), strerror(errno));
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < (off_t)sizeof(board_state_file)) {
        fprintf(stderr, "*** board state %s is truncated or unreadable\n", path.c_str());
        close(fd);
        return -1;
    }
    void *p = mmap(nullptr, sizeof(board_state_file), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
        fprintf(stderr, "*** board state %s cannot be mapped: %s\n", path.c_str(), strerror(errno));
        return -1;
    }
    board_state_file *s = static_cast<board_state_file *>(p);
    if (s->magic != BOARD_STATE_MAGIC || s->version != BOARD_STATE_VERSION) {
        fprintf(stderr, "*** board state %s has an unknown format\n", path.c_str());
        munmap(p, sizeof(board_state_file));
        return -1;
    }
    g_state.store(s, std::memory_order_release);
    return 0;
}

board_state_file *board_state_map(void)
{
    return g_state.load(std::memory_order_acquire);
}

/* The bound of a host tool's waits on the state's lock, 0 for none. */
static std::atomic<int> g_wait_bound_ms{0};

/* A host tool whose state access does not come back in time (the lock's
 * words made such that no lock call returns), or whose mapped state was cut
 * short (SIGBUS): it says so and ends. */
static void state_broken(int)
{
    static const char msg[] = "*** the board's state does not answer: a board program has broken it\n";
    if (write(2, msg, sizeof(msg) - 1) < 0) {
        /* nothing left to tell it with */
    }
    _exit(1);
}

void board_state_bound_waits(int ms)
{
    g_wait_bound_ms.store(ms > 0 ? ms : 0);
    if (ms <= 0)
        return;
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = state_broken;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    sigaction(SIGBUS, &sa, nullptr);
}

static int64_t clock_ms(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

/* The lock, waited for at most bound_ms of the monotonic clock. The wait
 * is made of short timed locks (their deadlines are of the wall clock,
 * which may be set meanwhile); each is a call the thread checkers know. */
static int timed_lock(pthread_mutex_t *m, int bound_ms)
{
    const int64_t end = clock_ms(CLOCK_MONOTONIC) + bound_ms;
    for (;;) {
        const int64_t left = end - clock_ms(CLOCK_MONOTONIC);
        if (left <= 0)
            return ETIMEDOUT;
        const int64_t until_ms = clock_ms(CLOCK_REALTIME) + (left < 100 ? left : 100);
        struct timespec until = {(time_t)(until_ms / 1000), (long)(until_ms % 1000) * 1000000L};
        int r = pthread_mutex_timedlock(m, &until);
        if (r != ETIMEDOUT)
            return r;
    }
}

int board_state_lock(void)
{
    board_state_file *s = board_state_map();
    if (!s)
        return -1;
    const int bound_ms = g_wait_bound_ms.load();
    int r;
    if (bound_ms > 0) {
        /* The timed lock ends the normal waits; the alarm, two seconds
         * past the bound, any other (cleared by the unlock). */
        alarm((unsigned)((bound_ms + 999) / 1000) + 2);
        r = timed_lock(&s->lock, bound_ms);
    } else {
        r = pthread_mutex_lock(&s->lock);
    }
    if (r == EOWNERDEAD) {
        /* The holder died mid-update; the fields are plain words, each
         * consistent on its own, so the state is usable as it is. */
        pthread_mutex_consistent(&s->lock);
        r = 0;
    }
    if (r != 0 && bound_ms > 0) {
        alarm(0);
        if (r == ETIMEDOUT)
            fprintf(stderr, "*** the board's state does not answer: its lock did not come free within %d s (a "
                            "board program holds it, or has written over it)\n", (bound_ms + 999) / 1000);
        else
            fprintf(stderr, "*** the board's state does not answer: its lock is broken (%s; a board program has "
                            "written over it)\n", strerror(r));
    }
    return r == 0 ? 0 : -1;
}

void board_state_unlock(void)
{
    board_state_file *s = board_state_map();
    if (s)
        pthread_mutex_unlock(&s->lock);
    if (g_wait_bound_ms.load() > 0)
        alarm(0);
}

namespace {
/* Opens the state if needed and holds its lock for one access. */
struct state_guard {
    board_state_file *s = nullptr;
    state_guard()
    {
        if (board_state_open() == 0 && board_state_lock() == 0)
            s = board_state_map();
    }
    ~state_guard()
    {
        if (s)
            board_state_unlock();
    }
};
}

/* ---- registers ---- */

enum reg_kind { REG_NONE, REG_PINMUX, REG_GPIO_DATA, REG_GPIO_DIR, REG_GPIO_PLAIN };

struct reg_ref {
    reg_kind kind;
    int bank;
    uint32_t index;   /* pin-mux word, data mask, or plain word */
};

static reg_ref decode(uint32_t addr)
{
    reg_ref r = {REG_NONE, -1, 0};
    if (addr & 3u)
        return r;   /* a 32-bit register access off its word faults on the board */
    if (addr >= BOARD_PINMUX_BASE && addr < BOARD_PINMUX_BASE + BOARD_PINMUX_SIZE) {
        r.kind = REG_PINMUX;
        r.index = (addr - BOARD_PINMUX_BASE) / 4;
        return r;
    }
    if (addr < BOARD_GPIO_BASE || addr >= BOARD_GPIO_BASE + BOARD_GPIO_BANKS * BOARD_GPIO_STRIDE)
        return r;
    uint32_t rel = addr - BOARD_GPIO_BASE;
    uint32_t off = rel % BOARD_GPIO_STRIDE;
    if (off >= BOARD_GPIO_WINDOW)
        return r;
    r.bank = (int)(rel / BOARD_GPIO_STRIDE);
    if (off < BOARD_GPIO_DIR_OFF) {
        r.kind = REG_GPIO_DATA;
        r.index = off / 4;           /* the address carries the mask */
    } else if (off == BOARD_GPIO_DIR_OFF) {
        r.kind = REG_GPIO_DIR;
    } else {
        r.kind = REG_GPIO_PLAIN;
        r.index = off / 4;
    }
    return r;
}

/* What the lines of a bank show: outputs their latch, inputs what is driven. */
static uint32_t bank_levels(const board_gpio_bank &b)
{
    return ((b.dir & b.latch) | (~b.dir & b.input)) & 0xFFu;
}

int board_reg_read(uint32_t addr, uint32_t *value)
{
    reg_ref r = decode(addr);
    if (r.kind == REG_NONE || !value)
        return -1;
    state_guard g;
    if (!g.s)
        return -1;
    switch (r.kind) {
    case REG_PINMUX:     *value = g.s->pinmux[r.index]; break;
    case REG_GPIO_DATA:  *value = bank_levels(g.s->gpio[r.bank]) & r.index; break;
    case REG_GPIO_DIR:   *value = g.s->gpio[r.bank].dir; break;
    case REG_GPIO_PLAIN: *value = g.s->gpio[r.bank].plain[r.index]; break;
    default:             return -1;
    }
    return 0;
}

int board_reg_write(uint32_t addr, uint32_t value)
{
    reg_ref r = decode(addr);
    if (r.kind == REG_NONE)
        return -1;
    state_guard g;
    if (!g.s)
        return -1;
    board_gpio_bank *b = r.bank >= 0 ? &g.s->gpio[r.bank] : nullptr;
    switch (r.kind) {
    case REG_PINMUX:
        g.s->pinmux[r.index] = value;
        break;
    case REG_GPIO_DATA: {
        uint32_t before = bank_levels(*b);
        b->latch = (b->latch & ~r.index) | (value & r.index);
        uint32_t changed = (before ^ bank_levels(*b)) & b->dir;
        for (int bit = 0; bit < 8; bit++)
            if (changed & (1u << bit))
                board_journal("gpio", "GPIO%d_%d %u", r.bank, bit, (b->latch >> bit) & 1u);
        break;
    }
    case REG_GPIO_DIR: {
        uint32_t changed = (b->dir ^ value) & 0xFFu;
        b->dir = value & 0xFFu;
        for (int bit = 0; bit < 8; bit++) {
            if (!(changed & (1u << bit)))
                continue;
            if (b->dir & (1u << bit))
                board_journal("gpio", "GPIO%d_%d out %u", r.bank, bit, (b->latch >> bit) & 1u);
            else
                board_journal("gpio", "GPIO%d_%d in", r.bank, bit);
        }
        break;
    }
    case REG_GPIO_PLAIN:
        b->plain[r.index] = value;
        break;
    default:
        return -1;
    }
    return 0;
}

/* ---- GPIO lines ---- */

static bool valid_line(int bank, int bit)
{
    return bank >= 0 && bank < BOARD_GPIO_BANKS && bit >= 0 && bit < 8;
}

int board_gpio_drive(int bank, int bit, int level)
{
    if (!valid_line(bank, bit) || (level != 0 && level != 1))
        return -1;
    state_guard g;
    if (!g.s)
        return -1;
    board_gpio_bank &b = g.s->gpio[bank];
    uint32_t m = 1u << bit;
    uint32_t before = b.input & m;
    b.input = level ? (b.input | m) : (b.input & ~m);
    if (before != (b.input & m))
        board_journal("gpio", "GPIO%d_%d driven %d", bank, bit, level);
    return 0;
}

int board_gpio_level(int bank, int bit)
{
    if (!valid_line(bank, bit))
        return -1;
    state_guard g;
    if (!g.s)
        return -1;
    return (int)((bank_levels(g.s->gpio[bank]) >> bit) & 1u);
}

int board_gpio_is_output(int bank, int bit)
{
    if (!valid_line(bank, bit))
        return -1;
    state_guard g;
    if (!g.s)
        return -1;
    return (int)((g.s->gpio[bank].dir >> bit) & 1u);
}

/* ---- settings and simple models ---- */

int board_speed(void)
{
    state_guard g;
    return g.s ? g.s->speed : -1;
}

int board_pace_permille(void)
{
    state_guard g;
    if (!g.s)
        return -1;
    return g.s->pace_permille == 0 ? 1000 : g.s->pace_permille;
}

int board_mac(char *buf, size_t len)
{
    if (!buf || len == 0)
        return -1;
    state_guard g;
    if (!g.s)
        return -1;
    snprintf(buf, len, "%s", g.s->mac);
    return 0;
}

int board_card_present(void)
{
    state_guard g;
    return g.s ? g.s->card_present : -1;
}

int board_set_card_present(int present)
{
    state_guard g;
    if (!g.s)
        return -1;
    g.s->card_present = present ? 1 : 0;
    return 0;
}

int64_t board_rtc_offset(void)
{
    state_guard g;
    return g.s ? g.s->rtc_offset : 0;
}

int board_set_rtc_offset(int64_t offset)
{
    if (!board_rtc_offset_valid(offset, (int64_t)time(nullptr))) {
        errno = EINVAL;
        return -1;
    }
    state_guard g;
    if (!g.s)
        return -1;
    g.s->rtc_offset = offset;
    return 0;
}

int board_fm_reg_write(int reg, int value)
{
    if (reg < 0 || reg > 0xFF || value < 0 || value > 0xFF)
        return -1;
    state_guard g;
    if (!g.s)
        return -1;
    g.s->fm_regs[reg] = (uint8_t)value;
    return 0;
}

int board_fm_reg_read(int reg)
{
    if (reg < 0 || reg > 0xFF)
        return -1;
    state_guard g;
    return g.s ? g.s->fm_regs[reg] : -1;
}

int board_set_pidns(uint64_t ino)
{
    state_guard g;
    if (!g.s)
        return -1;
    g.s->pidns_ino = ino;
    return 0;
}

uint64_t board_pidns(void)
{
    state_guard g;
    return g.s ? g.s->pidns_ino : 0;
}
