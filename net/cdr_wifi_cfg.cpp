/* Wi-Fi settings: command 252 on the receive thread of the client that
 * sent it, and the daemons' files, written at start-up (before the server
 * runs) and after every change; and the factory self-test's access point,
 * brought up directly with iwpriv.
 *
 * The files are edited in-process: read, drop the lines to be replaced,
 * insert the new ones, write a temporary file and rename it over the old.
 * Every deletion is made before any insertion, so a name holding "ssid",
 * "channel" or "psk" keeps its line; texts with control characters or a
 * double quote are refused, so no setting can add a line of its own. Pass
 * phrases are never printed. */
#include "net/cdr_wifi_cfg.h"
#include "net/cdr_app_server.h"

#include "core/cdr_config.h"
#include "core/cdr_util.h"

#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

/* 0 with the wlan0 MAC in mac, 2 when no socket can be made, 3 when the
 * request fails; what failed is printed with what. */
static int wlan0_mac(uint8_t mac[6], const char *what)
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror(what ? what : "socket ");
        return 2;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strncpy(ifr.ifr_name, "wlan0", IFNAMSIZ - 1);
    int rc = ioctl(fd, SIOCGIFHWADDR, &ifr);
    close(fd);
    if (rc < 0) {
        perror("ioctl ");
        return 3;
    }
    memcpy(mac, ifr.ifr_hwaddr.sa_data, 6);
    return 0;
}

int PCGetWlanMac(char *buf)
{
    uint8_t m[6];
    if (buf == NULL || wlan0_mac(m, "socket ") != 0)
        return -1;
    snprintf(buf, 13, "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return 0;
}

int cdr_wifi_get_mac_suffix(char *buf)
{
    uint8_t m[6];
    int rc = wlan0_mac(m, "socket ");
    if (rc != 0)
        return rc;
    char hex[13];
    snprintf(hex, sizeof(hex), "%02X%02X%02X%02X%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    memcpy(buf, hex + 7, 6);
    return 0;
}

/* 1 when the text can stand in a daemon's line: no control character and
 * no double quote. */
static int wifi_text_ok(const char *s)
{
    for (; *s; s++) {
        if ((unsigned char)*s < 0x20 || *s == 0x7f || *s == '"')
            return 0;
    }
    return 1;
}

/* Replaces path by text: a temporary file, synced, renamed over it. */
static int wifi_write_file(const char *path, const std::string &text)
{
    std::string tmp = std::string(path) + ".tmp";
    FILE *fp = fopen(tmp.c_str(), "w");
    if (fp == NULL)
        return -1;
    bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size();
    ok = fflush(fp) == 0 && ok;
    ok = fsync(fileno(fp)) == 0 && ok;
    ok = fclose(fp) == 0 && ok;
    if (!ok || rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return -1;
    }
    return 0;
}

/* Rewrites path: lines containing any of drop go; after each remaining
 * line containing anchor the lines of add follow. Written to a temporary
 * file and renamed over path. 0 or -1. */
static int wifi_file_edit(const char *path, const std::vector<std::string> &drop, const char *anchor,
                          const std::vector<std::string> &add)
{
    std::ifstream in(path);
    if (!in) {
        printf("[%s] %s can't be read\n", "wifi_file_edit", path);
        return -1;
    }
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
        bool gone = false;
        for (const std::string &d : drop)
            gone = gone || line.find(d) != std::string::npos;
        if (gone)
            continue;
        out << line << '\n';
        if (anchor != NULL && line.find(anchor) != std::string::npos) {
            for (const std::string &a : add)
                out << a << '\n';
        }
    }
    in.close();
    return wifi_write_file(path, out.str());
}

int cdr_wifi_set_hostapd(const char *ssid, const char *pwd)
{
    if (ssid == NULL || pwd == NULL || strlen(ssid) < 2 || strlen(pwd) < 8 || !wifi_text_ok(ssid) ||
        !wifi_text_ok(pwd))
        return -1;
    srand((unsigned)time(NULL));
    int channel = rand() % 10 + 1;
    wifi_file_edit(WIFI_HOSTAPD_CONF, {"ssid", "channel"}, "driver",
                   {std::string("ssid=") + ssid, "channel=" + std::to_string(channel)});
    wifi_write_file(WIFI_HOSTAPD_PSK, std::string("00:00:00:00:00:00 ") + pwd + "\n");
    my_system("sync");
    return 0;
}

int cdr_wifi_set_wpa_supplicant(const char *ssid, const char *pwd)
{
    if (ssid == NULL || pwd == NULL || !wifi_text_ok(ssid) || !wifi_text_ok(pwd))
        return -1;
    wifi_file_edit(WIFI_WPA_CONF, {"ssid", "psk"}, "network",
                   {std::string("ssid=\"") + ssid + "\"", std::string("psk=\"") + pwd + "\""});
    my_system("sync");
    return 0;
}

/* The access point's default pass phrase: the setting of the factory
 * configuration (net/apPasswd of /usr/cdr_syscfg.xml). 0 or -1. */
static int wifi_default_ap_passwd(char *buf, size_t size)
{
    FILE *fp = fopen(CDR_SYSCFG_DEFAULT_FILE, "r");
    if (fp == NULL)
        return -1;
    mxml_node_t *tree = mxmlLoadFile(NULL, fp, MXML_OPAQUE_CALLBACK);
    fclose(fp);
    if (tree == NULL)
        return -1;
    mxml_node_t *net = mxmlFindElement(tree, tree, "net", NULL, NULL, MXML_DESCEND);
    int rc = cdr_get_item_value_str(net, "apPasswd", buf, size);
    mxmlDelete(tree);
    return rc;
}

int cdr_wifi_set_default_ap(void)
{
    char suffix[6];
    if (cdr_wifi_get_mac_suffix(suffix) != 0)
        return -1;
    char pwd[40];
    if (wifi_default_ap_passwd(pwd, sizeof(pwd)) != 0) {
        printf("[%s] no default pass phrase in %s\n", "cdr_wifi_set_default_ap", CDR_SYSCFG_DEFAULT_FILE);
        return -1;
    }
    char ssid[40];
    snprintf(ssid, sizeof(ssid), "VEXA_%s", suffix);
    printf("access point named %s\n", ssid);
    cdr_wifi_set_hostapd(ssid, pwd);
    snprintf(g_cdr_systemconfig.apSsid, sizeof(g_cdr_systemconfig.apSsid), "%s", ssid);
    snprintf(g_cdr_systemconfig.apPasswd, sizeof(g_cdr_systemconfig.apPasswd), "%s", pwd);
    cdr_set_item_value_str("net", "apSsid", ssid, 1);
    cdr_set_item_value_str("net", "apPasswd", pwd, 1);
    return 0;
}

int cdr_wifi_apply_config(void)
{
    if (strcmp(g_cdr_systemconfig.apSsid, WIFI_AP_PLACEHOLDER) != 0)
        cdr_wifi_set_hostapd(g_cdr_systemconfig.apSsid, g_cdr_systemconfig.apPasswd);
    else
        cdr_wifi_set_default_ap();
    cdr_wifi_set_wpa_supplicant(g_cdr_systemconfig.staSsid, g_cdr_systemconfig.staPasswd);
    my_system("sync");
    return 0;
}

int AppWifiCfgParse(const char *payload, int len, WifiCfgRecord *rec)
{
    struct {
        char *dst;
        size_t width;
    } f[10] = {{rec->ucWifiMode, sizeof(rec->ucWifiMode)}, {rec->ucApSsid, sizeof(rec->ucApSsid)},
               {rec->ucApPwd, sizeof(rec->ucApPwd)},       {rec->ucStaSsid, sizeof(rec->ucStaSsid)},
               {rec->ucStaPwd, sizeof(rec->ucStaPwd)},     {rec->ucDhcp, sizeof(rec->ucDhcp)},
               {rec->ucIpAddr, sizeof(rec->ucIpAddr)},     {rec->ucGateWay, sizeof(rec->ucGateWay)},
               {rec->ucNetMask, sizeof(rec->ucNetMask)},   {rec->ucDns, sizeof(rec->ucDns)}};
    memset(rec, 0, sizeof(*rec));
    int start = 0;
    for (int k = 0; k < 10; k++) {
        int end = start;
        if (k < 9) {
            while (end < len && payload[end] != ',')
                end++;
            if (end >= len)
                break;
        } else {
            end = len;
        }
        if ((size_t)(end - start) > f[k].width - 1)
            break;
        memcpy(f[k].dst, payload + start, end - start);
        if (k == 9) {
            return 0;
        }
        start = end + 1;
    }
    printf("ssid and pwd  lens  too long");
    memset(rec, 0, sizeof(*rec));
    return -1;
}

int AppWifiIpCheck(const char *text)
{
    int a = -1, b = -1, c = -1, d = -1;
    char extra;
    int n = sscanf(text, "%d . %d . %d . %d %c", &a, &b, &c, &d, &extra);
    if (n < 4) {
        printf("expect 4 field,get %d\n", n < 0 ? 0 : n);
        return -1;
    }
    if (n > 4) {
        printf("ip address mixed with non number/n");
        return -1;
    }
    if (a < 0 || a > 255 || b < 0 || b > 255 || c < 0 || c > 255 || d < 0 || d > 255) {
        printf("not good ip %d:%d:%d:%d/n", a, b, c, d);
        return -1;
    }
    printf("ip %d:%d:%d:%d/n", a, b, c, d);
    return 0;
}

static int AppWifiIpCheckAll(const WifiCfgRecord *r)
{
    return AppWifiIpCheck(r->ucIpAddr) == 0 && AppWifiIpCheck(r->ucGateWay) == 0 &&
                   AppWifiIpCheck(r->ucNetMask) == 0 && AppWifiIpCheck(r->ucDns) == 0
               ? 0
               : -1;
}

static WifiCfgRecord g_sWifiCfgNumber;

int cdr_wifi_ap_bringup(void)
{
    char suffix[6];
    if (strcmp(g_sWifiCfgNumber.ucWifiMode, "0") != 0 || cdr_wifi_get_mac_suffix(suffix) != 0)
        return -1;
    char pwd[40];
    if (wifi_default_ap_passwd(pwd, sizeof(pwd)) != 0 || !wifi_text_ok(pwd)) {
        printf("[%s] no default pass phrase in %s\n", "cdr_wifi_ap_bringup", CDR_SYSCFG_DEFAULT_FILE);
        return -1;
    }
    /* The name is five hex digits after a fixed prefix: safe in a line of
     * the script and in a command line. */
    char ssid[16];
    snprintf(ssid, sizeof(ssid), "VEXA_%s", suffix);
    std::string set_ssid = std::string("iwpriv wlan0 set SSID=\"") + ssid + "\"";
    wifi_file_edit(WIFI_AP_INIT_SCRIPT, {"SSID"}, "EncrypType", {set_ssid});
    my_system("sync");
    my_system("ifconfig wlan0 down");
    my_system("ifconfig wlan0 192.168.100.2");
    my_system("iwpriv wlan0 set AuthMode=WPA2PSK");
    my_system("iwpriv wlan0 set EncrypType=AES");
    my_system(set_ssid.c_str());
    /* The pass phrase goes as one argument (as the shell passes it once its
     * quotes are taken off), never through a shell line. */
    std::string psk = std::string("WPAPSK=") + pwd;
    const char *const argv[] = {"iwpriv", "wlan0", "set", psk.c_str(), NULL};
    my_system_argv(argv);
    my_system("ifconfig wlan0 192.168.100.2 up");
    return 0;
}

/* Copies a field of the record (width bytes, terminated within) into a
 * configuration text of size bytes. */
static void wifi_copy(char *dst, size_t size, const char *field, size_t width)
{
    size_t n = strnlen(field, width);
    if (n >= size)
        n = size - 1;
    memcpy(dst, field, n);
    dst[n] = '\0';
}

static void wifi_reply(int slot, const char *text)
{
    AppReplyBuild(slot, 252, text, (int)strlen(text));
    AppReplySend(slot);
}

int AppCmdSetWifi(int slot)
{
    WifiCfgRecord *r = &g_sWifiCfgNumber;
    AppWifiCfgParse(app_req_payload(slot), app_req_len(slot), r);
    /* Names and addresses only: the pass phrases are not printed. */
    printf("wifi mode:%s apSsid:%s staSsid:%s dhcp:%s ip:%s gateway:%s netmask:%s dns:%s\n", r->ucWifiMode,
           r->ucApSsid, r->ucStaSsid, r->ucDhcp, r->ucIpAddr, r->ucGateWay, r->ucNetMask, r->ucDns);

    const char *texts[] = {r->ucWifiMode, r->ucApSsid, r->ucApPwd,   r->ucStaSsid, r->ucStaPwd,
                           r->ucDhcp,     r->ucIpAddr, r->ucGateWay, r->ucNetMask, r->ucDns};
    for (const char *t : texts) {
        if (!wifi_text_ok(t)) {
            wifi_reply(slot, "PARAMERROR");
            return 0;
        }
    }
    if (strcmp(r->ucDhcp, "0") == 0) {
        if (AppWifiIpCheckAll(r) != 0) {
            wifi_reply(slot, "PARAMERROR");
            return 0;
        }
    } else if (strcmp(r->ucDhcp, "1") == 0) {
        printf("dhcp mode\n");
    } else {
        printf("hdcp invalid\n");
        wifi_reply(slot, "PARAMERROR");
        return 0;
    }

    const char *script;
    if (r->ucWifiMode[0] == '1' || r->ucWifiMode[0] == '2') {
        const char *const items[][2] = {{"wifiMode", r->ucWifiMode}, {"staSsid", r->ucStaSsid},
                                        {"staPasswd", r->ucStaPwd},  {"dhcp", r->ucDhcp},
                                        {"ipAddr", r->ucIpAddr},     {"gateway", r->ucGateWay},
                                        {"netmask", r->ucNetMask},   {"dns", r->ucDns}};
        for (const auto &it : items)
            cdr_set_item_value_str("net", it[0], it[1], 1);
        g_cdr_systemconfig.wifiMode = 1;
        wifi_copy(g_cdr_systemconfig.staSsid, sizeof(g_cdr_systemconfig.staSsid), r->ucStaSsid, sizeof(r->ucStaSsid));
        wifi_copy(g_cdr_systemconfig.staPasswd, sizeof(g_cdr_systemconfig.staPasswd), r->ucStaPwd, sizeof(r->ucStaPwd));
        script = "/bin/sh /app/wifi/wifi_cfg.sh sta";
    } else if (r->ucWifiMode[0] == '0') {
        const char *const items[][2] = {{"wifiMode", r->ucWifiMode}, {"apSsid", r->ucApSsid}, {"apPasswd", r->ucApPwd}};
        for (const auto &it : items)
            cdr_set_item_value_str("net", it[0], it[1], 1);
        g_cdr_systemconfig.wifiMode = 0;
        wifi_copy(g_cdr_systemconfig.apSsid, sizeof(g_cdr_systemconfig.apSsid), r->ucApSsid, sizeof(r->ucApSsid));
        wifi_copy(g_cdr_systemconfig.apPasswd, sizeof(g_cdr_systemconfig.apPasswd), r->ucApPwd, sizeof(r->ucApPwd));
        script = "/bin/sh /app/wifi/wifi_cfg.sh ap";
    } else {
        wifi_reply(slot, "ERROR");
        return 0;
    }
    cdr_wifi_apply_config();
    my_system(script);
    wifi_reply(slot, "OK");
    return 0;
}
