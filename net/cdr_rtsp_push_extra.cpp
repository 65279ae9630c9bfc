/* Socket and link helpers kept with the push client that nothing in the
 * recorder calls: TCP keep-alive options, RTP over a TCP connection of its
 * own, the link state of an interface by ethtool, a link report of the
 * Wi-Fi interface, and the Wi-Fi station's connection state. Each runs on
 * its caller's thread; g_RtpSessionTcpSock belongs to whoever connects it. */
#include "net/cdr_rtsp_push.h"

#include "core/cdr_util.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

int g_RtpSessionTcpSock = -1;

int cdr_rtsp_push_tcp_keepalive(int sock)
{
    static const struct {
        int level, name, value;
        const char *text;
    } opts[] = {
        {SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"},
        {IPPROTO_TCP, TCP_KEEPIDLE, 24, "TCP_KEEPIDLE"},
        {IPPROTO_TCP, TCP_KEEPINTVL, 2, "TCP_KEEPINTVL"},
        {IPPROTO_TCP, TCP_KEEPCNT, 10, "TCP_KEEPCNT"},
    };
    for (const auto &o : opts)
        if (setsockopt(sock, o.level, o.name, &o.value, sizeof(o.value)) != 0) {
            printf("It is %s WRONG! %d %d\n", o.text, sock, errno);
            return -1;
        }
    return 0;
}

int cdr_rtsp_push_rtp_tcp_connect(const char *addr, int port)
{
    printf("rtsp sever ip:%s sever port :%d\n", addr != NULL ? addr : "", port);
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    if (addr == NULL || port < 1 || port > 65535 || inet_pton(AF_INET, addr, &sa.sin_addr) != 1)
        return 0;
    sa.sin_port = htons((uint16_t)port);
    int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        printf("socket failed! %d \n", errno);
        return 0;
    }
    if (connect(sock, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        printf("Connect failed! errno %d \n", errno);
        close(sock);
        return 0;
    }
    if (g_RtpSessionTcpSock >= 0)
        close(g_RtpSessionTcpSock);
    g_RtpSessionTcpSock = sock;
    printf("rtp over tcp session connect ok!\n");
    /* A large buffer first, then the system's smallest: packets leave at
     * once instead of piling up behind a slow server. */
    int big = 0x200000, none = 0;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &none, sizeof(none));
    return 1;
}

/* ETHTOOL_GLINK on sock for ifname: 0 up, 1 down, 2 when it fails. */
static int link_state_on(int sock, const char *ifname)
{
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    if (ifname == NULL || strlen(ifname) >= sizeof(ifr.ifr_name)) {
        printf("ETHTOOL_GLINK failed \n");
        return 2;
    }
    struct ethtool_value ev;
    memset(&ev, 0, sizeof(ev));
    ev.cmd = ETHTOOL_GLINK;
    strncpy(ifr.ifr_name, ifname, sizeof(ifr.ifr_name) - 1);
    ifr.ifr_data = (char *)&ev;
    if (ioctl(sock, SIOCETHTOOL, &ifr) != 0) {
        printf("ETHTOOL_GLINK failed \n");
        return 2;
    }
    return ev.data ? 0 : 1;
}

int cdr_net_link_state(const char *ifname)
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        printf("ETHTOOL_GLINK failed \n");
        return 2;
    }
    int rc = link_state_on(sock, ifname);
    close(sock);
    return rc;
}

/* The name of the first interface of /proc/net/dev whose line holds "ra0";
 * 0, or -1 when there is none. */
static int wifi_ifname(char *out, size_t size)
{
    FILE *fp = fopen("/proc/net/dev", "r");
    if (fp == NULL)
        return -1;
    char line[512];
    int rc = -1;
    while (rc != 0 && fgets(line, sizeof(line), fp) != NULL) {
        char *colon = strchr(line, ':');
        if (colon == NULL || strstr(line, "ra0") == NULL)
            continue;
        *colon = '\0';
        const char *name = line + strspn(line, " \t");
        if (*name != '\0' && strlen(name) < size) {
            memcpy(out, name, strlen(name) + 1);
            rc = 0;
        }
    }
    fclose(fp);
    return rc;
}

int cdr_net_link_report(void)
{
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        /* The caller decides what a missing socket means: the recorder
         * goes on. */
        printf("link report: socket failed! %d \n", errno);
        return -1;
    }
    char name[IFNAMSIZ];
    int rc = 2;
    if (wifi_ifname(name, sizeof(name)) == 0) {
        char path[64], carrier[8] = "";
        snprintf(path, sizeof(path), "/sys/class/net/%s/carrier", name);
        FILE *fp = fopen(path, "r");
        if (fp != NULL) {
            if (fgets(carrier, sizeof(carrier), fp) == NULL)
                carrier[0] = '\0';
            fclose(fp);
        }
        rc = link_state_on(sock, name);
        /* A driver without ethtool still shows its carrier. */
        if (rc == 2 && (carrier[0] == '0' || carrier[0] == '1'))
            rc = carrier[0] == '1' ? 0 : 1;
        if (rc != 2)
            printf(rc == 0 ? "%s : link up\n" : "%s : link down\n", name);
    }
    if (rc == 2)
        printf("Detect Error\n");
    close(sock);
    return rc;
}

int cdr_wifi_conn_status(void)
{
    const char *const argv[] = {"iwpriv", "ra0", "connStatus", NULL};
    char out[512];
    if (my_system_argv_output(argv, out, sizeof(out)) != 0)
        out[0] = '\0';
    char status[21] = "";
    const char *p = strchr(out, ':');
    if (p != NULL) {
        p++;
        size_t n = strcspn(p, "(\r\n");
        if (n < sizeof(status)) {
            memcpy(status, p, n);
            status[n] = '\0';
        }
    }
    printf("status:%s\n", status);
    return strcmp(status, "Connected") == 0 ? 0 : 255;
}
