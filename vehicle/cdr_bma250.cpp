/* The accelerometer driver and its sampler thread.
 *
 * The sensor is programmed once at bring-up (range +-16 g, 32 raw units per
 * g). The sampler thread owns the sample store and the medians: every cycle
 * it reads the three axes ten times, takes the median of each, and when the
 * magnitude exceeds the threshold calls the callback and holds off one
 * second, so one collision gives at most one event a second. Every 30th
 * cycle with `rotate` 3 it flips the processing channels by the X axis.
 * The threshold is written by the configuration setter and read by the
 * sampler every cycle (one atomic float). The sampler ends when the running
 * flag drops and is not restarted. */
#include "vehicle/cdr_bma250.h"
#include "vehicle/cdr_gpio.h"
#include "vehicle/cdr_spi.h"
#include "vehicle/cdr_thread.h"

#include "core/cdr_config.h"
#include "core/cdr_util.h"
#include "core/cdr_video_pipeline.h"

#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>

#define BMA250_DEV        "/dev/spidev1.1"
#define BMA250_SPI_MODE   3
#define BMA250_SPI_HZ     3000000u
#define BMA250_SAMPLES    10
#define BMA250_ROT_CYCLES 30

/* {sensitivity index, slope threshold byte}; 0 selects low power. */
static const uint8_t ucSensModeArr[4][2] = {{0, 0x00}, {1, 0x30}, {2, 0x04}, {3, 0x02}};

static std::atomic<float> g_bma250_threshold{15.0f};
static std::atomic<DeviceEventCallback> g_bma250_fun_callbak{NULL};

/* The sampler's own state. */
static float g_bma_x[BMA250_SAMPLES], g_bma_y[BMA250_SAMPLES], g_bma_z[BMA250_SAMPLES];
static float g_bma_median_x, g_bma_median_y, g_bma_median_z, g_bma_magnitude;
static int g_bma_cycles;

int bma250_write_reg(uint8_t addr, uint8_t value)
{
    uint8_t tx[2] = {addr, value}, rx[2];
    return cdr_spi_transfer(BMA250_DEV, BMA250_SPI_MODE, BMA250_SPI_HZ, tx, rx, 2) == 2 ? 0 : 0xFFFF;
}

uint8_t bma250_read_reg(uint8_t addr)
{
    uint8_t tx[2] = {(uint8_t)(addr | 0x80), 0xFF}, rx[2];
    return cdr_spi_transfer(BMA250_DEV, BMA250_SPI_MODE, BMA250_SPI_HZ, tx, rx, 2) == 2 ? rx[1] : 0xFF;
}

int bma250_write_verify(uint8_t addr, uint8_t value, uint8_t mask, uint8_t expected)
{
    bma250_write_reg(addr, value);
    usleep(10);
    for (int i = 0; i < 4; i++) {
        if ((bma250_read_reg(addr) & mask) == expected)
            return 1;
        bma250_write_reg(addr, value);
        usleep(10);
    }
    printf("addr:%02x,byte:%02x ERROR\r\n", addr, value);
    return 0;
}

float bma250_median(float *values, int count)
{
    if (count <= 0)
        return 0.0f;
    for (int i = 0; i < count - 1; i++)
        for (int j = 0; j < count - 1 - i; j++)
            if (values[j] > values[j + 1]) {
                float t = values[j];
                values[j] = values[j + 1];
                values[j + 1] = t;
            }
    if (count % 2)
        return values[count / 2];
    return (values[count / 2 - 1] + values[count / 2]) / 2.0f;
}

/* One axis from its low and high data registers, in m/s². */
static float bma250_axis(uint8_t low, uint8_t high)
{
    int raw = (low >> 6) | (high << 2);
    if (raw > 511)
        raw -= 1023;
    return (float)(raw * 9.8 / 32);
}

static void bma250_check_rotation(void)
{
    int flags;
    if (g_bma_median_x < -8.0f)
        flags = 1;
    else if (g_bma_median_x > 8.0f)
        flags = 0;
    else
        return;
    for (int chn = 0; chn < 4; chn++)
        SetVodieFlip(flags, flags, chn, chn);
}

static void *cdr_bma250_sample_thread(void *arg)
{
    while (cdr_device_is_running()) {
        DeviceEventCallback callback = g_bma250_fun_callbak;
        usleep(10 * 1000);
        for (int i = 0; i < BMA250_SAMPLES; i++) {
            uint8_t r[6];
            for (int k = 0; k < 6; k++)
                r[k] = bma250_read_reg((uint8_t)(0x02 + k));
            g_bma_x[i] = bma250_axis(r[0], r[1]);
            g_bma_y[i] = bma250_axis(r[2], r[3]);
            g_bma_z[i] = bma250_axis(r[4], r[5]);
            usleep(1000);
        }
        g_bma_median_x = bma250_median(g_bma_x, BMA250_SAMPLES);
        g_bma_median_y = bma250_median(g_bma_y, BMA250_SAMPLES);
        g_bma_median_z = bma250_median(g_bma_z, BMA250_SAMPLES);
        g_bma_magnitude = sqrtf(g_bma_median_x * g_bma_median_x + g_bma_median_y * g_bma_median_y +
                                g_bma_median_z * g_bma_median_z);
        if (callback != NULL && g_bma_magnitude > g_bma250_threshold) {
            callback(0);
            sleep(1);
        }
        if (++g_bma_cycles >= BMA250_ROT_CYCLES) {
            g_bma_cycles = 0;
            if (g_cdr_systemconfig.videoRecord.rotate == 3)
                bma250_check_rotation();
        }
    }
    return NULL;
}

/* The nine registers of the collision set-up; the last takes the slope
 * threshold. */
static int bma250_program(uint8_t threshold)
{
    static const struct {
        uint8_t reg, value, mask, expected;
    } regs[] = {
        {0x0F, 0x0C, 0x0F, 0x0C},   /* range +-16 g */
        {0x10, 0x0C, 0x1F, 0x0C},   /* bandwidth 125 Hz */
        {0x16, 0x07, 0xFF, 0x07},   /* slope interrupt on X, Y and Z */
        {0x19, 0x04, 0xFF, 0x04},   /* slope to pin 1 */
        {0x1B, 0x02, 0xFF, 0x02},   /* pin 2 mapping */
        {0x20, 0x05, 0x0F, 0x05},   /* both pins active high */
        {0x21, 0x83, 0x0F, 0x03},   /* reset the interrupt, 1 s latch */
        {0x27, 0x03, 0x03, 0x03},   /* slope duration */
    };
    for (const auto &r : regs)
        if (!bma250_write_verify(r.reg, r.value, r.mask, r.expected))
            return 0;
    return bma250_write_verify(0x28, threshold, 0xFF, threshold);
}

int cdr_bma250_init(int sens_index)
{
    my_system("himm 0x200f0050  0x01");
    my_system("himm 0x200f0054  0x01");
    my_system("himm 0x200f0058  0x01");
    my_system("himm 0x200f005C  0x01");
    my_system("himm 0x200f00F0  0x02");
    my_system("himm 0x200f0078  0x00");
    cdr_gpio_set_dir(CDR_GPIO_DIR(0), 2, 0);
    usleep(10 * 1000);

    uint8_t threshold = ucSensModeArr[sens_index >= 0 && sens_index < 4 ? sens_index : 1][1];
    if (threshold != 0) {
        bool programmed = false, answered = false;
        for (int attempt = 0; attempt < 4 && !programmed; attempt++) {
            answered |= bma250_write_reg(0x14, 0xB6) == 0;   /* soft reset */
            usleep(10 * 1000);
            programmed = bma250_program(threshold) != 0;
        }
        if (!answered)
            printf("[%s %d] accelerometer does not answer on %s\n", __FUNCTION__, __LINE__, BMA250_DEV);
    } else {
        bma250_write_verify(0x11, 0x4A, 0xFF, 0x4A);   /* low-power mode */
    }
    /* The sampler runs whatever the set-up gave: a sensor that answers
     * later is read as it is. */
    cdr_thread_start_detached(cdr_bma250_sample_thread, NULL);
    return 1;
}

int cdr_bma250_setevent_callbak(DeviceEventCallback callback)
{
    if (callback == NULL) {
        printf("[%s->%d] callbak is NULL\r\n", __FUNCTION__, __LINE__);
        return -1;
    }
    g_bma250_fun_callbak = callback;
    printf("%s register g_bma250_fun_callbak . \r\n", __FUNCTION__);
    return 0;
}

int cdr_bma250_set_sensitivity(int level)
{
    float t;
    switch (level) {
    case 0: t = 19000.0f; break;   /* never reached: detection off */
    case 1: t = 19.0f; break;
    case 2: t = 15.0f; break;
    case 3: t = 12.0f; break;
    default: t = 15.0f; break;
    }
    g_bma250_threshold = t;
    return level;
}
