/* The USB power check. The USB power input GPIO8_1 is high while the car
 * supplies power; its level is read twice 10 ms apart about every 310 ms and,
 * when both reads agree, handed to the registered callback (2 with power, 0
 * without). A cycle with a failed read is skipped: a failed read must not
 * read as power lost. */
#include "vehicle/cdr_stop_check.h"
#include "vehicle/cdr_gpio.h"
#include "vehicle/cdr_thread.h"

#include "core/cdr_util.h"
#include "platform/mpp_sys.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#define CDR_USB_POWER_BANK 8
#define CDR_USB_POWER_BIT  1

/* Read anew before every use, so a callback registered after the thread has
 * started takes effect at once. */
static std::atomic<DeviceEventCallback> g_stop_check_fun_callbak{NULL};

static void cdr_stop_check_setup(void)
{
    my_system("himm 0x200f0104  0x01");
    cdr_gpio_set_dir(CDR_GPIO_DIR(CDR_USB_POWER_BANK), CDR_USB_POWER_BIT, 0);
    usleep(100);
}

/* The line level, or -1 when the register cannot be read. */
static int cdr_stop_check_read(void)
{
    HI_U32 value = 0;
    if (mpp_reg_read(CDR_GPIO_DATA(CDR_USB_POWER_BANK, 1u << CDR_USB_POWER_BIT), &value) != 0)
        return -1;
    return (int)value;
}

static void *cdr_stop_check_thread(void *arg)
{
    cdr_stop_check_setup();
    for (;;) {
        DeviceEventCallback callback = g_stop_check_fun_callbak;
        usleep(300 * 1000);
        int first = cdr_stop_check_read();
        usleep(10 * 1000);
        int second = cdr_stop_check_read();
        if (first >= 0 && first == second && callback != NULL)
            callback(second);
    }
    return NULL;
}

int cdr_stop_check_init(void)
{
    cdr_stop_check_setup();
    cdr_thread_start_detached(cdr_stop_check_thread, NULL);
    return 1;
}

int cdr_stop_check_setevent_callbak(DeviceEventCallback callback)
{
    if (callback == NULL) {
        printf("[%s->%d] callbak is NULL\r\n", __FUNCTION__, __LINE__);
        return -1;
    }
    g_stop_check_fun_callbak = callback;
    printf("%s register g_stop_check_fun_callbak. \r\n", __FUNCTION__);
    return 0;
}

int cdr_stop_check_callback_imp(int level)
{
    if (level == 0)
        printf("[%s %d] power down\n", __FUNCTION__, __LINE__);
    return 0;
}
