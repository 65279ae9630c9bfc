/* The table of configuration items, in file order, and the bounded store of
 * an item's text into the record. */
#include "core/cdr_config_items.h"
#include "core/cdr_text.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Builds an integer row: the element name is the stringised token, the field is an int32_t, and
// the item is never read-only.
#define CFG_INT(group, name, field, lo, hi, def) \
    {group, #name, CDR_CFG_INT, offsetof(cdr_systemconfig_t, field), sizeof(int32_t), 0, lo, hi, def}
// Builds a string row: the size is the field's array capacity (sizeof on a member is not
// evaluated), and the integer range and default stay zero.
#define CFG_STR(group, name, field, ro) \
    {group, #name, CDR_CFG_STR, offsetof(cdr_systemconfig_t, field), \
     sizeof(((cdr_systemconfig_t *)0)->field), ro, 0, 0, 0}

/* Integer ranges are what the devices take: the speaker volume 0 to 100
 * (100 is the codec's top, 6 dB), the microphone level 0 to 10 (gain level
 * times 5), the accelerometer's four sensitivities, the FM transmitter's
 * 76.0 to 108.0 MHz (0: not set), the remote's off, on and pairing, the
 * photo-with-video modes, the four orientations; the rest are switches.
 * Defaults are the factory file's values. */

const cdr_cfg_item_t g_cdr_cfg_items[] = {
    CFG_INT("cdrSystemCfg", photoWithVideo, photoWithVideo, 0, 2, 1),
    CFG_INT("cdrSystemCfg", collisionVideoUploadAuto, collisionVideoUploadAuto, 0, 1, 0),
    CFG_INT("cdrSystemCfg", photoVideoUploadAuto, photoVideoUploadAuto, 0, 1, 0),
    CFG_STR("cdrSystemCfg", name, name, 0),
    CFG_STR("cdrSystemCfg", password, password, 0),
    CFG_INT("cdrSystemCfg", volumeRecordingSensitivity, volumeRecordingSensitivity, 0, 10, 3),
    CFG_INT("cdrSystemCfg", volume, volume, 0, 100, 80),
    CFG_INT("cdrSystemCfg", bootVoice, bootVoice, 0, 1, 1),
    CFG_INT("cdrSystemCfg", accelerationSensorSensitivity, accelerationSensorSensitivity, 0, 3, 2),
    CFG_INT("cdrSystemCfg", graphicCorrect, graphicCorrect, 0, 1, 0),
    CFG_INT("cdrSystemCfg", cdrPowerDown, cdrPowerDown, 0, 1, 0),
    CFG_INT("cdrSystemCfg", eDog, eDog, 0, 1, 0),
    CFG_INT("cdrSystemCfg", bluetooth, bluetooth, 0, 1, 0),
    CFG_INT("cdrSystemCfg", fmFrequency, fmFrequency, 0, 1080, 0),
    CFG_INT("cdrSystemCfg", telecontroller, telecontroller, 0, 2, 1),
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

    CFG_INT("videoRecord", type, videoRecord.type, 0, 255, 0),
    CFG_INT("videoRecord", mode, videoRecord.mode, 0, 1, 0),
    CFG_INT("videoRecord", rotate, videoRecord.rotate, 0, 3, 0),

    CFG_INT("osd", logo, osd.logo, 0, 255, 1),   /* other values re-create the text regions */
    CFG_INT("osd", time, osd.time, 0, 1, 1),
    CFG_INT("osd", speed, osd.speed, 0, 1, 1),
    CFG_INT("osd", engineSpeed, osd.engineSpeed, 0, 1, 1),
    CFG_INT("osd", position, osd.position, 0, 1, 1),
    CFG_INT("osd", personalizedSignature, osd.personalizedSignature, 0, 1, 0),
    CFG_STR("osd", psString, psString, 0),

    CFG_INT("net", wifiMode, wifiMode, 0, 2, 0),
    CFG_STR("net", apSsid, apSsid, 0),
    CFG_STR("net", apPasswd, apPasswd, 0),
    CFG_STR("net", staSsid, staSsid, 0),
    CFG_STR("net", staPasswd, staPasswd, 0),
    CFG_INT("net", dhcp, dhcp, 0, 1, 1),
    CFG_STR("net", ipAddr, ipAddr, 0),
    CFG_STR("net", gateway, gateway, 0),
    CFG_STR("net", netmask, netmask, 0),
    CFG_STR("net", dns, dns, 0),

    /* Rewritten at every start; not part of the record. */
    {NULL, "systemstarttime", CDR_CFG_NONE, 0, 20, 0, 0, 0, 0},
};

// The count includes the last row, systemstarttime, which has no field in the record.
const size_t g_cdr_cfg_item_count = sizeof(g_cdr_cfg_items) / sizeof(g_cdr_cfg_items[0]);

const cdr_cfg_item_t *cdr_cfg_item_find(const char *item, const char *subitem)
{
    // An empty item names nothing, so callers treat it as unknown and skip the value check.
    if (item == NULL || item[0] == '\0')
        return NULL;
    bool two_level = subitem != NULL && subitem[0] != '\0';
    for (size_t i = 0; i < g_cdr_cfg_item_count; i++) {
        const cdr_cfg_item_t *it = &g_cdr_cfg_items[i];
        // With a sub-item, both group and name must match, so rows with a NULL group
        // (systemstarttime) are found only without one. Without a sub-item, the first row of that
        // name in table order wins: "time" finds osd.time, since no earlier row has that name.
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
    // String text keeps one byte for the terminator; the systemstarttime row gives 19. The integer
    // limit of 11 fits "-2147483648".
    return it->kind == CDR_CFG_INT ? CDR_CFG_INT_TEXT_MAX : it->size - 1;
}

void cdr_cfg_item_store(const cdr_cfg_item_t *it, cdr_systemconfig_t *rec, const char *value)
{
    // The field is reached by byte offset into the record; a NONE row's offset 0 is never written.
    char *field = (char *)rec + it->offset;
    switch (it->kind) {
    case CDR_CFG_INT: {
        // Out-of-range text gives the item's default rather than being clamped.
        int32_t v = cdr_cfg_int_value(it, value);
        memcpy(field, &v, sizeof(v));
        break;
    }
    case CDR_CFG_STR: {
        // Clearing the whole field first means a shorter value leaves no tail of the old one. Text
        // longer than size-1 is cut, and the last byte stays 0.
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
        // The match is on prefixes, so any name that begins with a listed one, such as
        // "rtspLive2", also counts as read-only.
        if (strncmp(name, ro, strlen(ro)) == 0)
            return 1;
    }
    return 0;
}

/* Leading sign and digits as a 64-bit number, stopping before it could
 * overflow; *digits says whether any digit was read and *end where the
 * number stops. */
static int64_t cfg_leading_number(const char *text, int *digits, const char **end)
{
    const char *p = text;
    // Skips the same white space as isspace in the C locale: space and \t through \r.
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        p++;
    int neg = 0;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    int64_t v = 0;
    *digits = 0;
    // Digits past the cut-off are still counted and consumed but not added. The value stays far
    // below INT64_MAX, so negating it cannot overflow, and a long number stays large enough to
    // fall outside any item's range.
    for (; *p >= '0' && *p <= '9'; p++, (*digits)++) {
        if (v < INT64_MAX / 100)
            v = v * 10 + (*p - '0');
    }
    *end = p;
    return neg ? -v : v;
}

int32_t cdr_cfg_int_value(const cdr_cfg_item_t *it, const char *text)
{
    int digits;
    const char *end;
    // A NULL text reads as 0, and so does text with no digits, which is then kept when the range
    // includes 0: volume "abc" gives 0, while volume "150" gives the default 80.
    int64_t v = text != NULL ? cfg_leading_number(text, &digits, &end) : 0;
    if (v < it->min || v > it->max)
        return it->def;
    return (int32_t)v;
}

int cdr_cfg_value_check(const cdr_cfg_item_t *it, const char *value)
{
    if (value == NULL)
        return -1;
    if (!cdr_text_is_clean(value)) {
        printf("[%s]-%d: value of %s is not UTF-8 text\n", __FUNCTION__, __LINE__, it->name);
        return -1;
    }
    // The length test runs before parsing, so an integer text of more than 11 characters fails
    // here even when it is all digits.
    if (strlen(value) > cdr_cfg_item_max_len(it)) {
        printf("[%s]-%d: value of %s longer than %zu\n", __FUNCTION__, __LINE__, it->name, cdr_cfg_item_max_len(it));
        return -1;
    }
    if (it->kind != CDR_CFG_INT)
        return 0;
    int digits;
    const char *end;
    int64_t v = cfg_leading_number(value, &digits, &end);
    // All of the text must be the number: for volume, "+80" passes, but " 80" (leading space), "80
    // " (trailing character) and "101" (out of range) fail.
    if (digits == 0 || *end != '\0' || value[0] == ' ' || v < it->min || v > it->max) {
        printf("[%s]-%d: %s takes %d to %d, not %s\n", __FUNCTION__, __LINE__, it->name, it->min, it->max, value);
        return -1;
    }
    return 0;
}
