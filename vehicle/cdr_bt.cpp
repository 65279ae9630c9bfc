/* The Bluetooth module's action thread and line control.
 *
 * The action thread owns the muted flag: while the call line is high it
 * keeps the microphone muted and shows pattern 1 on the Bluetooth LED, and
 * it carries out the mailbox's action. The mailbox is written by the remote
 * key callback (2.4 GHz thread) and taken by the action thread in one
 * exchange, so a code posted while an action runs is carried out next
 * instead of being cleared unseen. Power on and off also run on the
 * configuration setter's thread; the GPIO1 lines are written with himm. */
#include "vehicle/cdr_bt.h"
#include "vehicle/cdr_gpio.h"
#include "vehicle/cdr_led.h"
#include "vehicle/cdr_thread.h"
#include "vehicle/cdr_uart.h"

#include "core/cdr_audio.h"
#include "core/cdr_config.h"
#include "core/cdr_util.h"
#include "platform/mpp_sys.h"

#include <stdio.h>
#include <unistd.h>

#include <atomic>

#define CDR_BT_CALL_DATA 0x201A0080u   /* GPIO6_5 */

static std::atomic<int> g_bt_running{0};
static std::atomic<int> g_bt_mailbox{0};
static int g_bt_muted = 0;   /* action thread only */

void cdr_bt_mfb_pulse(int ms)
{
    my_system("himm 0x20150004 0xFF");
    usleep(ms * 1000);
    my_system("himm 0x20150004 0x00");
}

void cdr_bt_power_off(void)
{
    my_system("himm 0x200f0100 0x01");
    cdr_gpio_set_dir(CDR_GPIO_DIR(8), 0, 1);
    my_system("himm 0x201c0004 0xff");
    cdr_led_set_pattern(CDR_LED_BT, 0);
}

void cdr_bt_power_on(void)
{
    printf("open bt...\n");
    my_system("himm 0x200f0100 0x01");
    cdr_gpio_set_dir(CDR_GPIO_DIR(8), 0, 1);
    my_system("himm 0x201c0004 0x00");
    sleep(2);
    cdr_bt_mfb_pulse(1100);
    cdr_led_set_pattern(CDR_LED_BT, 5);
}

int cdr_bt_call_active(void)
{
    HI_U32 value = 0;
    if (mpp_reg_read(CDR_BT_CALL_DATA, &value) != 0)
        return 0;
    return value == 0x20 ? 1 : 0;
}

int cdr_bt_config_enabled(void)
{
    return g_cdr_systemconfig.bluetooth;
}

int cdr_bt_request(int code)
{
    g_bt_mailbox = code;
    return 0;
}

static void cdr_bt_volume_pulse(const char *press, const char *release, const char *msg)
{
    my_system(press);
    usleep(500 * 1000);
    my_system(release);
    printf("%s", msg);
}

void cdr_bt_answer_phone(void)
{
    printf("answer the phone...\r");
    cdr_bt_mfb_pulse(400);
}

void cdr_bt_hold_up_phone(void)
{
    printf("hold up the phone...\r");
    cdr_bt_mfb_pulse(400);
}

static void cdr_bt_do(int code)
{
    switch (code) {
    case CDR_BT_ACT_ON: cdr_bt_power_on(); break;
    case CDR_BT_ACT_OFF: cdr_bt_power_off(); break;
    case CDR_BT_ACT_ANSWER:
        printf("answer or hold up the phone...\r");
        cdr_bt_mfb_pulse(400);
        break;
    case CDR_BT_ACT_REJECT:
        printf("reject the phone");
        cdr_bt_mfb_pulse(1000);
        break;
    case CDR_BT_ACT_HANGUP:
        printf("cut phone ..");
        cdr_bt_mfb_pulse(1000);
        break;
    case CDR_BT_ACT_VOL_UP:
        cdr_bt_volume_pulse("himm 0x20150008 0xFF", "himm 0x20150008 0x00", "vol + ...\r");
        break;
    case CDR_BT_ACT_VOL_DOWN:
        cdr_bt_volume_pulse("himm 0x20150010 0xFF", "himm 0x20150010 0x00", "vol - ...\r");
        break;
    default: break;
    }
}

static void *cdr_bt_handle_thread(void *arg)
{
    while (g_bt_running) {
        int active = cdr_bt_call_active();
        if (active && !g_bt_muted) {
            Set_AI_MuteVolume(0);
            g_bt_muted = 1;
            cdr_led_set_pattern(CDR_LED_BT, 1);
        } else if (!active && g_bt_muted) {
            Set_AI_MuteVolume(1);
            g_bt_muted = 0;
            cdr_led_set_pattern(CDR_LED_BT, 5);
        }
        cdr_bt_do(g_bt_mailbox.exchange(0));
        usleep(10 * 1000);
    }
    return NULL;
}

static void cdr_bt_gpio_init(void)
{
    my_system("himm 0x200f007C 0x0");
    my_system("himm 0x200f0080 0x0");
    my_system("himm 0x200f0084 0x0");
    my_system("himm 0x20150400 0x07");   /* GPIO1_0 to GPIO1_2 outputs */
    my_system("himm 0x2015001C 0x00");   /* all three low */
    my_system("himm 0x200f00d4  0x00");
    cdr_gpio_set_dir(CDR_GPIO_DIR(6), 5, 0);
    cdr_bt_power_off();
}

int cdr_bt_init(void)
{
    cdr_bt_gpio_init();
    g_bt_running = 1;
    if (cdr_thread_start_detached(cdr_bt_handle_thread, NULL) != 0) {
        printf("[%s] cdr_bt_handle_thread failed\n", "cdr_bt_init");
        g_bt_running = 0;
        return -1;
    }
    cdr_led_set_pattern(CDR_LED_BT, 5);
    return 0;
}

void cdr_bt_open_if_enabled(void)
{
    if (cdr_bt_config_enabled() == 1) {
        cdr_bt_power_on();
        cdr_uart_send_string("$TEST,BT,OPEN\r\n");
    } else {
        printf("bluetooth close\n");
    }
}

void cdr_bt_stop(void)
{
    g_bt_running = 0;
}
