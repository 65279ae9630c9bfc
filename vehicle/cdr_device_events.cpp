/* Event callbacks of the peripherals. Each runs on its driver's thread: the
 * collision on the accelerometer sampler (its one-second hold includes the
 * time taken here), the remote key on the 2.4 GHz receive thread (the
 * answer to the remote waits for it), the reset key on the key thread (so
 * the whole factory reset, shut-down and reboot run there). */
#include "vehicle/cdr_device_events.h"
#include "vehicle/cdr_bt.h"
#include "net/cdr_app_server.h"
#include "vehicle/cdr_uart.h"

#include "core/cdr_audio.h"
#include "core/cdr_config.h"
#include "core/cdr_photo.h"

#include <stdio.h>

#define CDR_EVENT_VIDEO_SECS 5

int cdr_bma250_cb_pro(int value)
{
    cdr_take_photo(1);
    cdr_photo_with_video(2, CDR_EVENT_VIDEO_SECS);   /* protected */
    cdr_uart_send_string("$TEST,GSENSOR,TRIGGER\r\n");
    return 0;
}

/* Photo with video of mode 1 and the "didi" prompt. */
static void cdr_remote_video_clip(void)
{
    cdr_photo_with_video(1, CDR_EVENT_VIDEO_SECS);
    cdr_audio_play_prompt(14, 0);
}

int cdr_lt8900_cb_pro(int key)
{
    printf("iKeyValue:%02x\n", key);
    bool in_call = cdr_bt_config_enabled() != 0 && cdr_bt_call_active();
    switch (key) {
    case 1:
        if (in_call) {
            cdr_bt_request(CDR_BT_ACT_ANSWER);
            break;
        }
        cdr_uart_send_string("$TEST,2.4G,TRIGGER\r\n");
        cdr_take_photo(0);
        cdr_photo_with_video(g_cdr_systemconfig.photoWithVideo, CDR_EVENT_VIDEO_SECS);
        break;
    case 2:
        if (in_call) {
            cdr_bt_request(CDR_BT_ACT_REJECT);
            break;
        }
        printf("LONG_PRESS ");
        cdr_remote_video_clip();
        break;
    case 3:
        cdr_bt_request(in_call ? CDR_BT_ACT_HANGUP : CDR_BT_ACT_ANSWER);
        break;
    case 4:
        printf("HOLD_KEY ");
        cdr_remote_video_clip();
        break;
    default:
        break;
    }
    return 0;
}

int cdr_key_check_cb_pro(int level)
{
    if (level != 0)
        return -1;
    cdr_audio_play_prompt(7, 0);   /* "reset" */
    printf("key press down.\n");
    cdr_system_reset();
    return 0;
}
