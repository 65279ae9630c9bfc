/* The FM transmitter. Every register write is one run of
 * "i2c_write 0x02 0x58 REG VALUE". The channel is counted in 50-kHz steps
 * from 76.0 MHz: ch = 2 f - 1520 for f in 0.1 MHz, its low eight bits in
 * register 0x01 and its two high bits in register 0x00 beside the transmit
 * bit 0x20. The shell's results are not reported back: a missing
 * transmitter shows only in the tool's output. Runs on the bring-up thread
 * and the configuration setter's thread, which never overlap in time at
 * start-up. */
#include "vehicle/cdr_qn8027.h"

#include "core/cdr_util.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>

static std::atomic<int> g_fm_freq{760};      /* remembered frequency */

static void qn8027_write(int reg, int value)
{
    char cmd[64];
    snprintf(cmd, sizeof(cmd), "i2c_write 0x02 0x58 0x%02X 0x%02X", reg & 0xFF, value & 0xFF);
    my_system(cmd);
}

/* Pin set-up and register initialisation with reg3/reg4 in registers
 * 0x03 and 0x04. */
static void qn8027_setup(int reg3, int reg4)
{
    my_system("himm 0x200f0060 0x1");
    my_system("himm 0x200f0064 0x1");
    sleep(1);
    qn8027_write(0x00, 0x81);
    usleep(20 * 1000);
    qn8027_write(0x03, reg3);
    qn8027_write(0x04, reg4);
    qn8027_write(0x00, 0x41);
    qn8027_write(0x00, 0x01);
    usleep(20 * 1000);
    qn8027_write(0x18, 0xE4);
    qn8027_write(0x1B, 0xF0);
}

void cdr_qn8027_init(void)
{
    qn8027_setup(0x10, 0x33);
}

void cdr_qn8027_factory_init(void)
{
    qn8027_setup(0x20, 0x21);
    qn8027_write(0x01, 0x7E);
    qn8027_write(0x02, 0xB9);
    qn8027_write(0x00, 0x22);
    printf("\n\n\n\n");
    const int ch = 2 * 1000 - 1520;   /* 100.0 MHz */
    const int reg0 = ((ch >> 8) & 0xDF) | 0x20, reg1 = ch & 0xFF;
    printf("QN8027_Send[0x01] %02x QN8027_Send[0x02]%02X\r\n", reg0, reg1);
    qn8027_write(0x01, reg1);
    qn8027_write(0x00, reg0);
    g_fm_freq = 1000;
}

int cdr_set_qn8027_freq(int freq)
{
    if (freq != 0 && (freq < 760 || freq > 1080)) {
        printf("[%s %d] invalid argument!\n", __FUNCTION__, __LINE__);
        return -1;
    }
    if (freq == 0) {
        qn8027_write(0x00, 0x12);   /* carrier off */
        return 0;
    }
    qn8027_write(0x01, 0x7E);
    qn8027_write(0x02, 0xB9);
    qn8027_write(0x00, 0x22);
    int ch = 2 * freq - 1520;
    qn8027_write(0x01, ch & 0xFF);
    qn8027_write(0x00, ((ch >> 8) & 0xDF) | 0x20);
    g_fm_freq = freq;
    return 0;
}

int cdr_qn8027_restart(int kind)
{
    if (kind == 1) {
        cdr_qn8027_init();
        cdr_set_qn8027_freq(g_fm_freq);
    } else if (kind == 2) {
        qn8027_write(0x00, 0x81);
    }
    return 0;
}
