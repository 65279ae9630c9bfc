/* The LED thread. Both LEDs are active low: 0 on the masked data address
 * lights one, 0xFF puts it out (the mask keeps the write to its own line).
 * The pattern words are written by the Bluetooth thread and the record
 * thread and read by the LED thread at every step; each is one aligned int,
 * so a step sees either the old or the new pattern. */
#include "vehicle/cdr_led.h"
#include "vehicle/cdr_gpio.h"
#include "vehicle/cdr_thread.h"

#include "core/cdr_util.h"
#include "platform/mpp_sys.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#define CDR_LED_STEPS   10
#define CDR_LED_STEP_US (200 * 1000)

static std::atomic<int> g_led_pattern[2] = {{0}, {0}};

static void cdr_led_write(int bank, int bit, int lit)
{
    mpp_reg_write(CDR_GPIO_DATA(bank, 1u << bit), lit ? 0x00 : 0xFF);
}

static void *cdr_led_thread(void *arg)
{
    for (int step = 0;; step = (step + 1) % CDR_LED_STEPS) {
        mpp_reg_write(0x200f00d8, 0);
        cdr_gpio_set_dir(CDR_GPIO_DIR(6), 6, 1);
        cdr_led_write(6, 6, (g_led_pattern[CDR_LED_RECORD] >> step) & 1);
        cdr_led_write(7, 1, (g_led_pattern[CDR_LED_BT] >> step) & 1);
        usleep(CDR_LED_STEP_US);
    }
    return NULL;
}

int cdr_led_init(void)
{
    my_system("himm 0x200f00d8  0x00");
    cdr_gpio_set_dir(CDR_GPIO_DIR(6), 6, 1);
    my_system("himm 0x201A0100  0x20");   /* GPIO6_6 low: lit until the first step */
    my_system("himm 0x200f00e4  0x00");
    cdr_gpio_set_dir(CDR_GPIO_DIR(7), 1, 1);
    my_system("himm 0x201B0008  0x02");   /* GPIO7_1 high: dark */
    usleep(10 * 1000);

    cdr_thread_start_detached(cdr_led_thread, NULL);
    return 1;
}

int cdr_led_set_pattern(int word, int pattern)
{
    if (word != CDR_LED_BT && word != CDR_LED_RECORD)
        return -1;
    g_led_pattern[word] = pattern;
    return 0;
}
