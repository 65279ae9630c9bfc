/* Stand-in for the factory reset until the phone-app server, which owns it,
 * is in this build. Defined weak, so the server's own definition takes its
 * place as soon as it is linked. It clears the running flag first, so main
 * and the record thread stop, then restores the default configuration,
 * runs the shut-down (once per process, shared with main) and reboots. */
#include "vehicle/cdr_system_reset.h"
#include "vehicle/cdr_device.h"

#include "core/cdr_util.h"

#include <stdio.h>
#include <unistd.h>

__attribute__((weak)) int cdr_system_reset(void)
{
    printf("[%s %d] cdr_system_reset\n", __FUNCTION__, __LINE__);
    g_cdr_device_app_stop_flag = 0;
    my_system("cp -rf /usr/cdr_syscfg.xml /home/");
    my_system("cp -rf /usr/cdr_syscfg.xml /mnt/cfg/");
    my_system("sync");
    cdr_device_deinit();
    sleep(2);
    my_system("reboot");
    return 0;
}
