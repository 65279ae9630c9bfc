/* The recorder's configuration: the record every subsystem reads, its file
 * /home/cdr_syscfg.xml with the factory default /usr/cdr_syscfg.xml, and the
 * operations that load it at start-up and change it one item at a time.
 *
 * The record is filled once by cdr_load_syscfg before any other thread
 * exists; afterwards single fields are changed by the run-time apply of an
 * item (cdr_cfg_item_apply) and by their owners' setters. Fields are plain
 * words read without a lock. The file is changed only through
 * cdr_set_item_value_str and update_hw_to_xml, which serialise on one lock
 * and replace the file atomically, then refresh the copies in /mnt/cfg/ and
 * /mnt/mmc/tmp/. */
#ifndef CDR_CONFIG_H
#define CDR_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#include <mxml.h>

#define CDR_SYSCFG_FILE         "/home/cdr_syscfg.xml"
#define CDR_SYSCFG_DEFAULT_FILE "/usr/cdr_syscfg.xml"

/* Build strings that the recorder writes into the information items. */
#define CDR_SOFTWARE_VERSION    "vs.2.1-11"
#define CDR_HARDWARE_VERSION    "vh.1.1"

/* The phone-app login text "username:%s&passwd:%s" holds name and password
 * together in at most this many characters. */
#define CDR_LOGIN_NAME_PASSWORD_MAX 42

typedef struct {
    /* cdrSystemCfg */
    int32_t photoWithVideo;
    int32_t collisionVideoUploadAuto;
    int32_t photoVideoUploadAuto;
    char name[256];                     /* phone-app login user */
    char password[256];                 /* phone-app login password */
    int32_t volumeRecordingSensitivity; /* microphone gain */
    int32_t volume;                     /* speaker volume */
    int32_t bootVoice;
    int32_t accelerationSensorSensitivity;
    int32_t graphicCorrect;
    int32_t cdrPowerDown;
    int32_t eDog;
    int32_t bluetooth;
    int32_t fmFrequency;                /* 0.1 MHz units, 0 = carrier off */
    int32_t telecontroller;
    char rtspLive[256];
    char rtspRecord[256];
    /* cdrSystemInfomation */
    char cdrSoftwareVersion[20];
    char cdrHardwareVersion[20];
    char cdrBuildTime[20];
    char cdrDeviceSN[20];
    /* cdrSystemSDFilePath */
    char pathPhoto[20];
    char pathIndexPic[20];
    char pathMp4[20];
    char pathXml[20];
    char pathTrail[20];
    char pathSystemLog[20];
    /* videoRecord */
    struct {
        int32_t type;
        int32_t mode;                   /* 1 = banded overlay */
        int32_t rotate;                 /* 0-2 fixed, 3 automatic */
    } videoRecord;
    /* osd */
    struct {
        int32_t logo;
        int32_t time;
        int32_t speed;
        int32_t engineSpeed;
        int32_t position;
        int32_t personalizedSignature;
    } osd;
    char psString[256];
    /* net */
    int32_t wifiMode;                   /* 0 access point, 1 station */
    char apSsid[40];
    char apPasswd[40];
    char staSsid[40];
    char staPasswd[40];
    int32_t dhcp;
    char ipAddr[20];
    char gateway[20];
    char netmask[20];
    char dns[20];
} cdr_systemconfig_t;

extern cdr_systemconfig_t g_cdr_systemconfig;

/* Loads the live file; when it is unusable restores the default into
 * /home/ and /mnt/cfg/ and reboots. Then writes the Wi-Fi daemons' files.
 * Returns 0. */
int cdr_load_syscfg(void);

/* Reads /home/cdr_syscfg.xml into g_cdr_systemconfig: 0, or -1 when the
 * file can't be opened or parsed or has no cdrSystemCfg (record unchanged). */
int cdr_parse_syscfg(void);

/* Reads the configuration file at path into *out as the start-up does: 0,
 * or -1 (out untouched) when it can't be opened, parsed, or has no
 * cdrSystemCfg. */
int cdr_cfg_parse_file(const char *path, cdr_systemconfig_t *out);

/* Copies the text of the first element called name below node into dest
 * (at most size - 1 bytes, terminated): 0, or -1 for a null argument or an
 * absent element (dest untouched). */
int cdr_get_item_value_str(mxml_node_t *node, const char *name, char *dest, size_t size);
/* The decimal value of that text (as atoi); 0 when absent. */
int cdr_get_item_value_int(mxml_node_t *node, const char *name);

/* Sets the text of one element of the file and saves it. two_level 0: the
 * first element named item in the document; 1: the first element named
 * subitem below it. Items of the read-only groups are refused. 0 or -1. */
int cdr_set_item_value_str(const char *item, const char *subitem, const char *value, int two_level);

/* Replaces one element of the file by a fresh element of the same name
 * holding value, appended to its former parent, and saves. 0 or -1. */
int update_hw_to_xml(const char *item, const char *subitem, const char *value, int two_level);

/* Reads one element's text straight from the file into dest (size bytes).
 * 0 or -1. */
int read_cfg_from_xml(const char *item, const char *subitem, char *dest, size_t size, int two_level);

/* The run-time effect of one item: the items the running system reads are
 * stored into the record, and the item is applied to its device; the rest
 * have no effect. -1 when subitem or value is null, else 0. */
int cdr_cfg_item_apply(const char *item, const char *subitem, const char *value);

/* Parses one item assignment of the phone app's set-item command,
 * "cdrSystemCfg.ITEM[.SUBITEM]=\"VALUE\"" (len bytes, not terminated),
 * applies and saves it. 0, or -1 for a malformed, unknown, read-only or
 * over-long item or a failed save. */
int cdr_parse_cfg_payload(const char *payload, int len);

/* Writes the device information into the file at start-up: build time,
 * software and hardware version, the serial number made from the wlan0 MAC
 * address, and systemstarttime. 0, or -1 when a write failed. */
int cdr_write_device_info(void);

int cdr_get_bootvoice(void);

#endif
