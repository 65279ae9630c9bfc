/* Device bring-up and shut-down, and the running flag.
 *
 * The bring-up starts the peripheral drivers in their fixed order with their
 * event callbacks; the shut-down stops what must be stopped before the power
 * dies, once per process, whoever asks first (main when the running flag
 * drops, or a factory reset). Along the bring-up go the factory-test lines
 * on UART2, each with its zero byte. Steps whose drivers are not in this
 * build are marked in place, keeping the order. */
#include "vehicle/cdr_device.h"
#include "vehicle/cdr_bma250.h"
#include "vehicle/cdr_bt.h"
#include "vehicle/cdr_device_events.h"
#include "vehicle/cdr_key_check.h"
#include "vehicle/cdr_led.h"
#include "vehicle/cdr_lt8900.h"
#include "vehicle/cdr_qn8027.h"
#include "vehicle/cdr_stop_check.h"
#include "vehicle/cdr_uart.h"

#include "core/cdr_audio.h"
#include "core/cdr_config.h"
#include "core/cdr_gps_trail.h"
#include "core/cdr_log.h"
#include "core/cdr_mp4_index.h"
#include "core/cdr_rec_play.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"

#include <stdio.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

std::atomic<uint8_t> g_cdr_device_app_stop_flag{1};

/* The shut-down's once rule: the first caller moves the state from not run
 * to running; later callers wait until it is done. */
enum cdr_deinit_state { CDR_DEINIT_NOT_RUN, CDR_DEINIT_RUNNING, CDR_DEINIT_DONE };
static std::mutex g_deinit_lock;
static std::condition_variable g_deinit_done;
static cdr_deinit_state g_deinit_state = CDR_DEINIT_NOT_RUN;

/* Set by the status hook at status 4; nothing reads it. */
static std::atomic<uint8_t> g_device_status_flag{0};

int cdr_device_status_hook(int status)
{
    if (status != 4)
        return 0;
    uint8_t unset = 0;
    return g_device_status_flag.compare_exchange_strong(unset, 1) ? 1 : 0;
}

int cdr_device_is_running(void)
{
    return g_cdr_device_app_stop_flag;
}

void cdr_device_wait_stop(void)
{
    while (cdr_device_is_running())
        sleep(1);
}

int cdr_stop_check_cb_pro(int level)
{
    if (level != 0) {
        g_cdr_device_app_stop_flag = 1;
        return -1;
    }
    /* Called about three times a second while the power is off: the
     * banner marks the change, once. */
    if (g_cdr_device_app_stop_flag.exchange(0) != 0) {
        printf("******************************************\r");
        printf("***********CDR USB POWER OFF**************\r");
        printf("******************************************\r");
    }
    return 0;
}

int cdr_device_init(void)
{
    cdr_uart_init();
    cdr_uart_setevent_callbak(cdr_uart_cb_pro);
    cdr_device_info_line();
    cdr_bt_init();
    cdr_lt8900_init();
    cdr_lt8900_setevent_callbak(cdr_lt8900_cb_pro);
    cdr_stop_check_init();
    cdr_stop_check_setevent_callbak(cdr_stop_check_cb_pro);
    cdr_bma250_init(1);
    cdr_bma250_setevent_callbak(cdr_bma250_cb_pro);
    cdr_bma250_set_sensitivity(g_cdr_systemconfig.accelerationSensorSensitivity);
    cdr_led_init();
    cdr_uart_send_string("$TEST,LED,OPEN\r\n");
    cdr_key_check_init();
    cdr_key_check_setevent_callbak(cdr_key_check_cb_pro);
    cdr_qn8027_init();
    cdr_set_qn8027_freq(g_cdr_systemconfig.fmFrequency);
    cdr_uart_send_string("$TEST,FM,OPEN\r\n");   /* whatever the FM set-up gave */
    cdr_bt_open_if_enabled();   /* with "$TEST,BT,OPEN" when enabled */
    if (g_sdIsOnline == CDR_SD_MOUNTED)
        cdr_uart_send_string("$TEST,SD,OK\r\n");
    return 0;
}

static void cdr_device_shutdown_steps(void)
{
    cdr_audio_play_prompt(13, 0);   /* "usbout" */
    cdr_add_log(CDR_LOG_STOP, NULL, NULL);
    cdr_gps_trail_close();
    my_system("ifconfig wlan0 down");
    cdr_bt_stop();
    lt8900_power_off();
    cdr_rec_stop();
    cdr_deinit_mp4dir();
    sleep(4);
    cdr_sd_umount();
    printf("[%s %d]\r\n", "cdr_device_deinit", __LINE__);
}

int cdr_device_deinit(void)
{
    {
        std::unique_lock<std::mutex> lock(g_deinit_lock);
        if (g_deinit_state != CDR_DEINIT_NOT_RUN) {
            g_deinit_done.wait(lock, [] { return g_deinit_state == CDR_DEINIT_DONE; });
            return 0;
        }
        g_deinit_state = CDR_DEINIT_RUNNING;
    }
    cdr_device_shutdown_steps();
    {
        std::lock_guard<std::mutex> lock(g_deinit_lock);
        g_deinit_state = CDR_DEINIT_DONE;
    }
    g_deinit_done.notify_all();
    return 0;
}
