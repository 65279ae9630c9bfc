/* The reset key thread. Every cycle reads GPIO7_0, waits 3 s and reads it
 * again: the callback gets the level when both reads agree (1 while the key
 * is up, 0 for a key held across both reads). A first read that finds the
 * key down writes "$TEST,RESETKEY,TRIGGER" to UART2 at once, whatever the
 * second read finds. A failed read counts as 0, i.e. as pressed. The
 * callback runs on this thread; the reset it may start (shut-down and
 * reboot) runs here too. */
#include "vehicle/cdr_key_check.h"
#include "vehicle/cdr_thread.h"
#include "vehicle/cdr_uart.h"

#include "core/cdr_util.h"
#include "platform/mpp_sys.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>

#define CDR_KEY_DATA 0x201B0004u   /* GPIO7_0 */

/* Read anew before every use. */
static std::atomic<DeviceEventCallback> g_key_check_fun_callbak{NULL};

static int cdr_key_read(void)
{
    HI_U32 value = 0;
    if (mpp_reg_read(CDR_KEY_DATA, &value) != 0)
        value = 0;
    return value ? 1 : 0;
}

static void *cdr_key_check_thread(void *arg)
{
    for (;;) {
        DeviceEventCallback callback = g_key_check_fun_callbak;
        usleep(300 * 1000);
        int first = cdr_key_read();
        if (first == 0)
            cdr_uart_send_string("$TEST,RESETKEY,TRIGGER\r\n");
        sleep(3);
        int second = cdr_key_read();
        if (first == second && callback != NULL)
            callback(second);
    }
    return NULL;
}

int cdr_key_check_init(void)
{
    my_system("himm  0x200f00e0  0x00");
    my_system("himm  0x201B0400  0x02");   /* GPIO7_1 output, the rest of GPIO7 input */
    usleep(100);
    cdr_thread_start_detached(cdr_key_check_thread, NULL);
    return 1;
}

int cdr_key_check_setevent_callbak(DeviceEventCallback callback)
{
    if (callback == NULL) {
        printf("[%s->%d] callbak is NULL\r\n", __FUNCTION__, __LINE__);
        return -1;
    }
    g_key_check_fun_callbak = callback;
    printf("%s register g_key_check_fun_callbak .\r\n", __FUNCTION__);
    return 0;
}

int cdr_key_check_callback_imp(int level)
{
    if (level == 0)
        printf("[%s %d] key down\n", __FUNCTION__, __LINE__);
    return 0;
}
