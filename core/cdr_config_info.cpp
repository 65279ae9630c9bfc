/* The device information that every start writes into the configuration
 * file: build time, software and hardware version, the serial number made
 * from the Wi-Fi MAC address, and the start time. */
#include "core/cdr_config.h"
#include "core/cdr_util.h"

#include <net/if.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

/* The serial number is bytes 2 to 6 of the wlan0 MAC address as ten
 * upper-case hex digits. 0, or -1 when the address can't be read. */
static int cfg_read_device_sn(char *sn, size_t size)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        printf("%s socket error\n", "cdr_get_device_SN");
        return -1;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strncpy(ifr.ifr_name, "wlan0", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0) {
        printf("%s ioctl SIOCGIFHWADDR error\n", "cdr_get_device_SN");
        close(fd);
        return -1;
    }
    close(fd);
    const unsigned char *mac = (const unsigned char *)ifr.ifr_hwaddr.sa_data;
    snprintf(sn, size, "%02X%02X%02X%02X%02X", mac[1], mac[2], mac[3], mac[4], mac[5]);
    return 0;
}

int cdr_write_device_info(void)
{
    int rc = 0;
    /* The compiler's form, e.g. "Apr  6 2017 09:43:49". */
    rc |= update_hw_to_xml("cdrSystemInfomation", "cdrBuildTime", __DATE__ " " __TIME__, 1);
    rc |= update_hw_to_xml("cdrSystemInfomation", "cdrSoftwareVersion", CDR_SOFTWARE_VERSION, 1);
    rc |= update_hw_to_xml("cdrSystemInfomation", "cdrHardwareVersion", CDR_HARDWARE_VERSION, 1);

    char sn[16];
    if (cfg_read_device_sn(sn, sizeof(sn)) == 0)
        rc |= update_hw_to_xml("cdrSystemInfomation", "cdrDeviceSN", sn, 1);

    char now[CDR_TIME_STR_LEN];
    cdr_log_get_time(now);
    rc |= update_hw_to_xml("systemstarttime", NULL, now, 0);
    return rc != 0 ? -1 : 0;
}
