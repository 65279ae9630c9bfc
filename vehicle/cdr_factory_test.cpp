/* The factory self-test. It runs on its caller's thread; the key thread it
 * starts runs on (with the factory callback) after it returns, and the
 * Bluetooth actions it posts are carried out by the Bluetooth thread. */
#include "vehicle/cdr_factory_test.h"
#include "vehicle/cdr_bt.h"
#include "vehicle/cdr_gpio.h"
#include "vehicle/cdr_key_check.h"
#include "vehicle/cdr_lt8900.h"
#include "vehicle/cdr_qn8027.h"
#include "vehicle/cdr_uart.h"

#include "core/cdr_util.h"
#include "net/cdr_wifi_cfg.h"
#include "platform/mpp_sys.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#define CDR_FACTORY_MOUNT_DIR "/mnt/mmc/"

/* /mnt/mmc shows another device than its parent once the card is on it. */
static bool factory_card_mounted(void)
{
    struct stat m, parent;
    return stat(CDR_FACTORY_MOUNT_DIR, &m) == 0 && stat(CDR_FACTORY_MOUNT_DIR "..", &parent) == 0 &&
           m.st_dev != parent.st_dev;
}

/* Both LED lines as GPIO outputs, as the LED set-up makes them, so that
 * the blink shows also when the test runs before any bring-up. */
static void factory_leds_setup(void)
{
    my_system("himm 0x200f00d8  0x00");
    cdr_gpio_set_dir(CDR_GPIO_DIR(6), 6, 1);
    my_system("himm 0x200f00e4  0x00");
    cdr_gpio_set_dir(CDR_GPIO_DIR(7), 1, 1);
}

/* Both LEDs (active low) lit or dark. */
static void factory_leds(int lit)
{
    mpp_reg_write(CDR_GPIO_DATA(6, 1u << 6), lit ? 0x00 : 0xFF);
    mpp_reg_write(CDR_GPIO_DATA(7, 1u << 1), lit ? 0x00 : 0xFF);
}

int cdr_key_cb_pro_factory(int level)
{
    if (level != 0)
        return -1;
    cdr_uart_send_string("$TEST,RESETKEY,TRIGGER\r\n");
    return 0;
}

int cdr_factory_mode_test(void)
{
    int fd = cdr_uart_get_fd();
    int uart = fd >= 0 ? dup(fd) : -1;
    printf("[%s] start\n", __FUNCTION__);

    struct stat st;
    if (stat("/dev/mmcblk0", &st) != 0 || stat("/dev/mmcblk0p1", &st) != 0) {
        printf("[%s] no card\n", __FUNCTION__);
    } else {
        mkdir(CDR_FACTORY_MOUNT_DIR, 0755);
        if (!factory_card_mounted())
            my_system("mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/");
        sleep(1);
    }
    if (factory_card_mounted() && access(CDR_FACTORY_FILE, W_OK) != 0) {
        if (uart >= 0)
            close(uart);
        return 0;
    }

    factory_leds_setup();
    for (int i = 0; i < 6; i++) {
        factory_leds(0);
        usleep(500 * 1000);
        factory_leds(1);
        usleep(500 * 1000);
    }
    cdr_key_check_setevent_callbak(cdr_key_cb_pro_factory);
    cdr_key_check_init();
    lt8900_probe();
    sleep(1);
    cdr_qn8027_factory_init();
    sleep(1);
    cdr_bt_init();
    cdr_bt_request(CDR_BT_ACT_ON);
    sleep(1);
    cdr_bt_request(CDR_BT_ACT_OFF);
    sleep(1);
    cdr_wifi_ap_bringup();
    if (uart >= 0)
        close(uart);
    printf("[%s] end\n", __FUNCTION__);
    return 0;
}
