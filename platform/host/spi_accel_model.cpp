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
 * The configuration registers live in this process: only the recorder
 * programs the sensor. */
#include "platform/host/dev_models.h"
#include "platform/host/spi_model.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"

#include <errno.h>
#include <string.h>
#include <time.h>

#include <mutex>

/* Resting vector while nothing is set: gravity along -X. */
static const int32_t ACCEL_REST_DEFAULT[3] = {-32, 0, 0};

static spi_handles &g_accel_handles = *new spi_handles;
static std::mutex &g_accel_lock = *new std::mutex;   /* guards g_accel_regs */
static uint8_t g_accel_regs[0x40];
static bool g_accel_regs_set = false;

static void accel_soft_reset(void)
{
    memset(g_accel_regs, 0, sizeof(g_accel_regs));
    g_accel_regs[0x0F] = 0x03;   /* range +-2 g */
    g_accel_regs[0x10] = 0x1F;   /* widest bandwidth */
    g_accel_regs_set = true;
}

static int64_t now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* The vector the sensor reports now, from the board state. */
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
    bool shock = a.seq != 0 && (a.hold_ms == 0 || now_us() - a.set_at_us < (int64_t)a.hold_ms * 1000);
    if (shock) {
        v[0] = a.x;
        v[1] = a.y;
        v[2] = a.z;
    }
    board_state_unlock();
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
