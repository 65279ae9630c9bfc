/* Wi-Fi settings: phone-app command 252, the Wi-Fi daemons' files written
 * from the configuration, the access point named from the MAC address,
 * and the wlan0 MAC address itself. */
#ifndef CDR_WIFI_CFG_H
#define CDR_WIFI_CFG_H

#include <stdint.h>

#define WIFI_HOSTAPD_CONF   "/app/wifi/hostapd.conf"
#define WIFI_HOSTAPD_PSK    "/app/wifi/hostapd-psk"
#define WIFI_WPA_CONF       "/app/wifi/wpa_supplicant.conf"
#define WIFI_AP_PLACEHOLDER "UZJJ_56182"
#define WIFI_AP_INIT_SCRIPT "/home/wifi/init_wifi_ap_7601.sh"

/* The ten fields of command 252, each NUL-terminated. */
typedef struct {
    char ucWifiMode[2];
    char ucApSsid[20];
    char ucApPwd[20];
    char ucStaSsid[20];
    char ucStaPwd[20];
    char ucDhcp[2];
    char ucIpAddr[16];
    char ucGateWay[16];
    char ucNetMask[16];
    char ucDns[16];
} WifiCfgRecord;

/* Splits "f1,...,f10" (len bytes) into rec: 0, or -1 (all fields left
 * empty) when a comma is missing or a field is too long for its place. */
int AppWifiCfgParse(const char *payload, int len, WifiCfgRecord *rec);
/* Dotted-quad check: 0 passes, -1 fails. */
int AppWifiIpCheck(const char *text);

/* Command 252: builds and sends its own reply. Returns 0. */
int AppCmdSetWifi(int slot);

/* Writes the daemons' files from the configuration; names the access
 * point from the MAC while it has the placeholder name. Returns 0. */
int cdr_wifi_apply_config(void);
/* -1 (nothing written) for a name under 2 or a pass phrase under 8
 * characters, or a text the files can't hold; else 0. */
int cdr_wifi_set_hostapd(const char *ssid, const char *pwd);
/* -1 (nothing written) for a text the file can't hold; else 0. */
int cdr_wifi_set_wpa_supplicant(const char *ssid, const char *pwd);
int cdr_wifi_set_default_ap(void);
/* The last five of the twelve hex digits of the wlan0 MAC (6 bytes):
 * 0, 2 when no socket can be made, 3 when the request fails. */
int cdr_wifi_get_mac_suffix(char *buf);
/* The access point brought up directly with iwpriv, named from the MAC,
 * when the last command 252 chose access-point mode: 0, else -1. */
int cdr_wifi_ap_bringup(void);
/* The wlan0 MAC as twelve upper-case hex digits (13 bytes): 0 or -1. */
int PCGetWlanMac(char *buf);

#endif
