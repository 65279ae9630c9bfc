/* The table of configuration items, in file order, and the bounded store of
 * an item's text into the record. */
#include "core/cdr_config_items.h"

#include <stdlib.h>
#include <string.h>

#define CFG_INT(group, name, field) \
    {group, #name, CDR_CFG_INT, offsetof(cdr_systemconfig_t, field), sizeof(int32_t), 0}
#define CFG_STR(group, name, field, ro) \
    {group, #name, CDR_CFG_STR, offsetof(cdr_systemconfig_t, field), \
     sizeof(((cdr_systemconfig_t *)0)->field), ro}

const cdr_cfg_item_t g_cdr_cfg_items[] = {
    CFG_INT("cdrSystemCfg", photoWithVideo, photoWithVideo),
    CFG_INT("cdrSystemCfg", collisionVideoUploadAuto, collisionVideoUploadAuto),
    CFG_INT("cdrSystemCfg", photoVideoUploadAuto, photoVideoUploadAuto),
    CFG_STR("cdrSystemCfg", name, name, 0),
    CFG_STR("cdrSystemCfg", password, password, 0),
    CFG_INT("cdrSystemCfg", volumeRecordingSensitivity, volumeRecordingSensitivity),
    CFG_INT("cdrSystemCfg", volume, volume),
    CFG_INT("cdrSystemCfg", bootVoice, bootVoice),
    CFG_INT("cdrSystemCfg", accelerationSensorSensitivity, accelerationSensorSensitivity),
    CFG_INT("cdrSystemCfg", graphicCorrect, graphicCorrect),
    CFG_INT("cdrSystemCfg", cdrPowerDown, cdrPowerDown),
    CFG_INT("cdrSystemCfg", eDog, eDog),
    CFG_INT("cdrSystemCfg", bluetooth, bluetooth),
    CFG_INT("cdrSystemCfg", fmFrequency, fmFrequency),
    CFG_INT("cdrSystemCfg", telecontroller, telecontroller),
    CFG_STR("cdrSystemCfg", rtspLive, rtspLive, 1),
    CFG_STR("cdrSystemCfg", rtspRecord, rtspRecord, 1),

    CFG_STR("cdrSystemInfomation", cdrSoftwareVersion, cdrSoftwareVersion, 1),
    CFG_STR("cdrSystemInfomation", cdrHardwareVersion, cdrHardwareVersion, 1),
    CFG_STR("cdrSystemInfomation", cdrBuildTime, cdrBuildTime, 1),
    CFG_STR("cdrSystemInfomation", cdrDeviceSN, cdrDeviceSN, 1),

    CFG_STR("cdrSystemSDFilePath", pathPhoto, pathPhoto, 1),
    CFG_STR("cdrSystemSDFilePath", pathIndexPic, pathIndexPic, 1),
    CFG_STR("cdrSystemSDFilePath", pathMp4, pathMp4, 1),
    CFG_STR("cdrSystemSDFilePath", pathXml, pathXml, 1),
    CFG_STR("cdrSystemSDFilePath", pathTrail, pathTrail, 1),
    CFG_STR("cdrSystemSDFilePath", pathSystemLog, pathSystemLog, 1),

    CFG_INT("videoRecord", type, videoRecord.type),
    CFG_INT("videoRecord", mode, videoRecord.mode),
    CFG_INT("videoRecord", rotate, videoRecord.rotate),

    CFG_INT("osd", logo, osd.logo),
    CFG_INT("osd", time, osd.time),
    CFG_INT("osd", speed, osd.speed),
    CFG_INT("osd", engineSpeed, osd.engineSpeed),
    CFG_INT("osd", position, osd.position),
    CFG_INT("osd", personalizedSignature, osd.personalizedSignature),
    CFG_STR("osd", psString, psString, 0),

    CFG_INT("net", wifiMode, wifiMode),
    CFG_STR("net", apSsid, apSsid, 0),
    CFG_STR("net", apPasswd, apPasswd, 0),
    CFG_STR("net", staSsid, staSsid, 0),
    CFG_STR("net", staPasswd, staPasswd, 0),
    CFG_INT("net", dhcp, dhcp),
    CFG_STR("net", ipAddr, ipAddr, 0),
    CFG_STR("net", gateway, gateway, 0),
    CFG_STR("net", netmask, netmask, 0),
    CFG_STR("net", dns, dns, 0),

    /* Rewritten at every start; not part of the record. */
    {NULL, "systemstarttime", CDR_CFG_NONE, 0, 20, 0},
};

const size_t g_cdr_cfg_item_count = sizeof(g_cdr_cfg_items) / sizeof(g_cdr_cfg_items[0]);

const cdr_cfg_item_t *cdr_cfg_item_find(const char *item, const char *subitem)
{
    if (item == NULL || item[0] == '\0')
        return NULL;
    bool two_level = subitem != NULL && subitem[0] != '\0';
    for (size_t i = 0; i < g_cdr_cfg_item_count; i++) {
        const cdr_cfg_item_t *it = &g_cdr_cfg_items[i];
        if (two_level) {
            if (it->group != NULL && strcmp(it->group, item) == 0 && strcmp(it->name, subitem) == 0)
                return it;
        } else if (strcmp(it->name, item) == 0) {
            return it;
        }
    }
    return NULL;
}

size_t cdr_cfg_item_max_len(const cdr_cfg_item_t *it)
{
    return it->kind == CDR_CFG_INT ? CDR_CFG_INT_TEXT_MAX : it->size - 1;
}

void cdr_cfg_item_store(const cdr_cfg_item_t *it, cdr_systemconfig_t *rec, const char *value)
{
    char *field = (char *)rec + it->offset;
    switch (it->kind) {
    case CDR_CFG_INT: {
        int32_t v = atoi(value);
        memcpy(field, &v, sizeof(v));
        break;
    }
    case CDR_CFG_STR: {
        memset(field, 0, it->size);
        size_t n = strnlen(value, it->size - 1);
        memcpy(field, value, n);
        break;
    }
    case CDR_CFG_NONE:
        break;
    }
}

int cdr_cfg_name_is_readonly(const char *name)
{
    static const char *const readonly[] = {
        "rtspLive", "rtspRecord", "cdrSystemInfomation", "cdrSystemSDFilePath",
    };
    if (name == NULL)
        return 0;
    for (const char *ro : readonly) {
        if (strncmp(name, ro, strlen(ro)) == 0)
            return 1;
    }
    return 0;
}
