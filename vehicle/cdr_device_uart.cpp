/* The UART receive callback and what it drives: GPS sentences into
 * g_GpsInfo with the clock set at the first fix, the answer to the factory
 * command "$TEST,START", and platform frames into the receive bag queue;
 * also the "$TEST,DEVICE" line of the bring-up.
 *
 * The callback runs on the UART reader thread, which alone writes the
 * first-fix flag. The RMC parser keeps the last sentence for the event log
 * and feeds the GPS trail. */
#include "vehicle/cdr_device.h"
#include "vehicle/bb_frame.h"
#include "vehicle/cdr_gps.h"
#include "vehicle/cdr_uart.h"

#include "core/cdr_audio.h"
#include "core/cdr_config.h"
#include "core/cdr_util.h"
#include "net/cdr_wifi_cfg.h"

#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

static uint8_t g_gps_first_fix_flag;   /* set once the clock came from GPS */

void cdr_gps_first_fix(const cdr_gps_info_t *info)
{
    if (info == NULL || info->fix != 1 || g_gps_first_fix_flag)
        return;
    /* A fix whose time does not form a valid date keeps the first fix for
     * a later sentence. */
    char text[CDR_TIME_STR_LEN];
    if (cdr_gps_clock_text(info, text, sizeof(text)) != 0)
        return;
    cdr_audio_play_prompt(15, 0);   /* "gpsok" */
    g_gps_first_fix_flag = 1;
    update_system_time_now(text, 14);
}

int cdr_uart_cb_pro(const uint8_t *buf, int last)
{
    static uint8_t out[CDR_UART_TOKEN_MAX];
    int ret = -1;
    /* Every token of this read, so a second frame is not held back until
     * the next read. */
    for (;;) {
        int rc = cdr_uart_get_frame(&stUartQueue, out);
        if (rc < 0)
            break;
        ret = rc;
        if (rc == CDR_UART_TOKEN_RMC) {
            cdr_gps_info_t info;
            cdr_gps_update_from_rmc((const char *)out, &info);
            cdr_gps_first_fix(&info);
        } else if (rc == CDR_UART_TOKEN_START) {
            cdr_uart_send_string("$TEST,START,OK\r\n");
        } else if (rc == CDR_UART_TOKEN_FRAME) {
            printf("\xe6\x8e\xa5\xe6\x94\xb6\xe6\x95\xb0\xe6\x8d\xae:\n");   /* "received data" */
            int len = cdr_uart_frame_len();
            bb_dump_hex(out, len);
            bb_bag_queue_push(&stRecvBagQueue, out, len);
        }
        memset(out, 0, sizeof(out));
    }
    return ret;
}

void cdr_device_info_line(void)
{
    char mac[16];
    if (PCGetWlanMac(mac) != 0)
        mac[0] = '\0';   /* the line goes out without the address */
    /* The compiler's "Apr  6 2017 09:43:49" as 20170406094349. */
    char built[CDR_TIME_STR_LEN] = "";
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    if (strptime(__DATE__ " " __TIME__, "%b %d %Y %H:%M:%S", &tm) != NULL)
        strftime(built, sizeof(built), "%Y%m%d%H%M%S", &tm);
    char line[100];
    snprintf(line, sizeof(line), "$TEST,DEVICE,%s,%s,%s,%s\r\n", g_cdr_systemconfig.apSsid, mac,
             CDR_SOFTWARE_VERSION, built);
    cdr_uart_send_string(line);
}
