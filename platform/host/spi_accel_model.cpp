/* The accelerometer behind /dev/spidev1.1: a three-axis sensor in SPI mode
 * 3. A transfer is two bytes: the register address (bit 7 set to read)
 * and the value; a read answers in the second byte. Register writes are
 * journaled (source "accel"); the data registers 0x02 to 0x07 give the
 * vector the board state holds, as 10-bit two's-complement values, low
 * bits in the top two bits of the low register.
 *
 * The vector: `boardctl accel X Y Z` sets the resting vector; with a hold
 * time it is a shock that lasts that long and then gives way to the resting
 * vector again. Until anything is set the sensor rests with gravity along
 * -X (-32 raw at 32 per g), the way the camera hangs on the windscreen.
 * Reserved words of the model's state: 0 to 2 the resting vector, 3 set
 * once one was given, 4 a count of data-register reads, 5 set while the
 * sensor is unplugged (its node cannot be opened).
 *
 * A shock's length is the board's own time, not the host's: it starts at
 * the first data read after it was set and lasts its hold time of the
 * board's media clock (so at --pace 0.5 it covers as many frames as at
 * pace 1), counted only over the time the reading thread could run. The
 * time that thread waited for a CPU of the host (its run-queue delay,
 * from /proc/thread-self/schedstat) is not counted: a board's sampler is
 * never kept from its sensor that way, so a busy host gives the sampler
 * the same samples of a shock as an idle one, and a shock felt on eight
 * idle cores is felt on two busy ones. Its own sleeps (the hold-off after
 * an event) count as on the board.
 * The configuration registers and the shock's timing live in this
 * process: only the recorder programs and samples the sensor. */
#include "platform/host/dev_models.h"
#include "platform/host/spi_model.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"

#include "platform/host/sim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

/* Resting vector while nothing is set: gravity along -X. */
static const int32_t ACCEL_REST_DEFAULT[3] = {-32, 0, 0};

static spi_handles &g_accel_handles = *new spi_handles;
static std::mutex &g_accel_lock = *new std::mutex;   /* guards g_accel_regs and g_shock */
static uint8_t g_accel_regs[0x40];
static bool g_accel_regs_set = false;

static void accel_soft_reset(void)
{
    memset(g_accel_regs, 0, sizeof(g_accel_regs));
    g_accel_regs[0x0F] = 0x03;   /* range +-2 g */
    g_accel_regs[0x10] = 0x1F;   /* widest bandwidth */
    g_accel_regs_set = true;
}

/* How long the calling thread has waited for a CPU since it started, in
 * ns (the second figure of its schedstat); 0 where the kernel does not
 * tell, so that nothing is taken off the shock's time. The file stays
 * open for the thread's life. */
static uint64_t thread_run_wait_ns(void)
{
    struct schedstat_file {
        int fd = -1;
        bool tried = false;
        ~schedstat_file()
        {
            if (fd >= 0)
                close(fd);
        }
    };
    thread_local schedstat_file f;
    if (!f.tried) {
        f.tried = true;
        f.fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    }
    char buf[96];
    ssize_t n = f.fd >= 0 ? pread(f.fd, buf, sizeof(buf) - 1, 0) : -1;
    if (n <= 0)
        return 0;
    buf[n] = '\0';
    unsigned long long run_ns, wait_ns;
    return sscanf(buf, "%llu %llu", &run_ns, &wait_ns) == 2 ? (uint64_t)wait_ns : 0;
}

/* The timing of the shock being felt, under g_accel_lock: which one
 * (the state's seq), whether it still lasts, the board's time counted of
 * it so far, and the media clock and the reader's run-queue delay at the
 * previous data read. */
struct accel_shock_time {
    uint32_t seq = 0;
    bool lasting = false;
    uint64_t counted_us = 0;
    uint64_t board_us = 0;
    uint64_t wait_ns = 0;
    long reader = 0;
};
static accel_shock_time g_shock;

static int64_t now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* Whether the shock of the state (seq, hold_ms, set at set_at_us on the
 * monotonic clock) is felt at this data read; under g_accel_lock. */
static bool shock_felt(uint32_t seq, int32_t hold_ms, int64_t set_at_us)
{
    const uint64_t board = sim_clock_us();
    const uint64_t wait = thread_run_wait_ns();
    const long reader = syscall(SYS_gettid);
    if (g_shock.reader == 0) {
        /* This process's first read: a shock given before it started (to
         * a recorder that ran before) is felt only for what is left of it. */
        int64_t since = now_us() - set_at_us;
        g_shock.seq = seq;
        g_shock.counted_us = since > 0 ? (uint64_t)since * (uint64_t)sim_rate_permille() / 1000 : 0;
        g_shock.lasting = seq != 0 && hold_ms > 0 && g_shock.counted_us < (uint64_t)hold_ms * 1000;
    } else if (seq != g_shock.seq) {
        g_shock.seq = seq;
        g_shock.lasting = seq != 0 && hold_ms > 0;
        g_shock.counted_us = 0;
    } else if (g_shock.lasting) {
        uint64_t gap = board - g_shock.board_us;
        /* the host's delay of this reader, in the board's time */
        uint64_t kept = 0;
        if (reader == g_shock.reader && wait > g_shock.wait_ns)
            kept = (wait - g_shock.wait_ns) / 1000 * (uint64_t)sim_rate_permille() / 1000;
        g_shock.counted_us += gap > kept ? gap - kept : 0;
        g_shock.lasting = g_shock.counted_us < (uint64_t)hold_ms * 1000;
    }
    g_shock.board_us = board;
    g_shock.wait_ns = wait;
    g_shock.reader = reader;
    return g_shock.lasting;
}

/* The vector the sensor reports now, from the board state; under
 * g_accel_lock. */
static void accel_vector(int32_t v[3])
{
    memcpy(v, ACCEL_REST_DEFAULT, sizeof(ACCEL_REST_DEFAULT));
    if (board_state_open() != 0 || board_state_lock() != 0)
        return;
    board_accel_model &a = board_state_map()->accel;
    a.reserved[4]++;   /* data reads, so tests can wait for the sampler */
    if (a.reserved[3])   /* a resting vector was set */
        for (int i = 0; i < 3; i++)
            v[i] = (int32_t)a.reserved[i];
    const int32_t shock[3] = {a.x, a.y, a.z};
    const uint32_t seq = a.seq;
    const int32_t hold_ms = a.hold_ms;
    const int64_t set_at_us = a.set_at_us;
    board_state_unlock();
    if (shock_felt(seq, hold_ms, set_at_us))
        memcpy(v, shock, sizeof(shock));
}

/* One data register: axis (reg - 2) / 2, low register for even addresses. */
static uint8_t accel_data_reg(int reg, const int32_t v[3])
{
    int32_t raw = v[(reg - 2) / 2];
    if (raw > 511)
        raw = 511;
    if (raw < -512)
        raw = -512;
    uint32_t bits = (uint32_t)raw & 0x3FFu;
    return (reg & 1) ? (uint8_t)(bits >> 2) : (uint8_t)(((bits & 3u) << 6) | 1u);   /* bit 0: new data */
}

static int accel_open(int flags)
{
    if (board_state_open() == 0 && board_state_lock() == 0) {
        bool unplugged = board_state_map()->accel.reserved[5] != 0;
        board_state_unlock();
        if (unplugged) {
            errno = ENODEV;
            return -1;
        }
    }
    return spi_model_open(&g_accel_handles);
}

static int accel_close(int handle)
{
    return spi_model_close(&g_accel_handles, handle);
}

static int accel_ioctl(int handle, unsigned long request, void *arg)
{
    return spi_model_ioctl(&g_accel_handles, handle, request, arg);
}

static int accel_transfer(int handle, const uint8_t *tx, uint8_t *rx, size_t len)
{
    spi_settings s;
    if (!spi_model_settings(&g_accel_handles, handle, &s)) {
        errno = EBADF;
        return -1;
    }
    memset(rx, 0xFF, len);
    if (len < 2 || s.mode != 3)
        return (int)len;
    int reg = tx[0] & 0x3F;
    if (tx[0] & 0x80) {
        if (reg >= 0x02 && reg <= 0x07) {
            int32_t v[3];
            std::lock_guard<std::mutex> guard(g_accel_lock);
            accel_vector(v);
            rx[1] = accel_data_reg(reg, v);
        } else {
            std::lock_guard<std::mutex> guard(g_accel_lock);
            if (!g_accel_regs_set)
                accel_soft_reset();
            rx[1] = g_accel_regs[reg];
        }
        return (int)len;
    }
    board_journal("accel", "write 0x%02x 0x%02x", reg, tx[1]);
    std::lock_guard<std::mutex> guard(g_accel_lock);
    if (!g_accel_regs_set)
        accel_soft_reset();
    if (reg == 0x14 && tx[1] == 0xB6)
        accel_soft_reset();
    else if (reg == 0x21)
        g_accel_regs[reg] = tx[1] & 0x0F;   /* bit 7 resets the latched interrupt, reads 0 */
    else
        g_accel_regs[reg] = tx[1];
    return (int)len;
}

const struct dev_model dev_model_accel = {"/dev/spidev1.1", accel_open, accel_ioctl, accel_transfer, accel_close};
