/* tavrec: the recorder program of the dash camera.
 *
 * main starts every subsystem in a fixed order, then waits while the USB
 * power is present. When it goes, the device shut-down runs once; if the
 * power comes back the board reboots, otherwise the recorder idles until the
 * power dies. Results of the start-up steps are not tested: a failed step
 * leaves its function missing and the rest runs. */
#include "core/cdr_config.h"
#include "core/cdr_live_stream.h"
#include "core/cdr_mp4_index.h"
#include "core/cdr_rec_play.h"
#include "core/cdr_record.h"
#include "core/cdr_util.h"
#include "core/cdr_video_pipeline.h"
#include "librtsp/cdr_rtsp.h"
#include "net/cdr_app_server.h"
#include "net/cdr_pc_discovery.h"
#include "net/cdr_upload.h"
#include "vehicle/cdr_device.h"

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(void)
{
    /* Lines reach the console as they are written, also through a pipe. */
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("Software Compiled Time: %s %s\r\n", __DATE__, __TIME__);
    signal(SIGPIPE, SIG_IGN);
    /* libcurl's global set-up is not thread-safe: done here, before the
     * threads that upload exist. */
    cdr_upload_init();

    cdr_load_syscfg();
    cdr_set_start_time();

    cdr_media_init();
    cdr_record_start();
    cdr_init_mp4dir("/mnt/mmc/VIDEO");

    /* The phone-app server; it also creates the card folders, writes the
     * device information and logs "Start CDR". */
    cdr_get_device_SN();

    PCCmdUdpStart();
    cdr_rtsp_init(554);
    cdr_rec_stream_start();
    cdr_live_stream_start();

    cdr_device_init();
    cdr_device_wait_stop();
    cdr_device_deinit();

    for (;;) {
        if (cdr_device_is_running()) {
            printf("reboot system");
            fflush(stdout);     /* the board goes down with the reboot */
            my_system("reboot");
        }
        printf("cdr wait for end..\r");
        usleep(1000000);
    }
    return 0;
}
