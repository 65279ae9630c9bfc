/* The phone app's set-item command: the parser of its item assignment and
 * the run-time effect of every item.
 *
 * An assignment reads cdrSystemCfg.ITEM="VALUE" or
 * cdrSystemCfg.ITEM.SUBITEM="VALUE". A known item whose value passes the
 * item's check (UTF-8 text without control bytes, integers in the item's
 * range) is applied and saved; the effect is made before the save, so it
 * stays even when the save fails. Only the items the running system reads
 * take the value into the record at once; the FM frequency and the remote's
 * mode act on their devices, and the others (upload switches, psString,
 * the net items and the like) are saved only: the record takes them at
 * the next start.
 * A name or password that would leave no room for the other in the login
 * text is refused, so that a change never locks the app out. */
#include "core/cdr_audio.h"
#include "core/cdr_config.h"
#include "core/cdr_config_items.h"
#include "core/cdr_osd.h"
#include "core/cdr_video_pipeline.h"
#include "vehicle/cdr_bma250.h"
#include "vehicle/cdr_bt.h"
#include "vehicle/cdr_lt8900.h"
#include "vehicle/cdr_qn8027.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Longest command text and longest name or value in it. */
#define CFG_CMD_MAX       200
#define CFG_CMD_FIELD_MAX 39

typedef int (*cfg_effect_fn)(int v);

typedef struct {
    const char *group;
    const char *name;
    int store;              /* 1: the record takes the value first */
    cfg_effect_fn effect;   /* NULL: none */
} cfg_apply_row_t;

static int cfg_effect_volume_recording(int v)
{
    return Set_VolumeRecordingSensitivity(v);
}

static int cfg_effect_volume(int v)
{
    return Set_VolumeCtrl(v);
}

static int cfg_effect_bluetooth(int v)
{
    printf("bluetooth:%d\n", v);
    if (v == 0) {
        cdr_bt_power_off();
    } else if (v == 1) {
        cdr_bt_power_off();
        cdr_bt_power_on();
    }
    return 0;
}

static int cfg_effect_fm_frequency(int v)
{
    cdr_set_qn8027_freq(v);
    return cdr_audio_play_prompt(6, v);
}

static int cfg_effect_telecontroller(int v)
{
    cdr_lt8900_set_mode(v);
    return cdr_audio_play_prompt(11, v);
}

static int cfg_effect_video_type(int v)
{
    return cdr_set_video_type(v & 0xFF);
}

static int cfg_effect_video_mode(int v)
{
    return cdr_set_video_mode(v & 0xFF);
}

static int cfg_effect_video_rotate(int v)
{
    return cdr_set_video_rotate(v & 0xFF);
}

/* The osd items: the overlay reacts to the item number and value. */
static int cfg_effect_osd_logo(int v) { return OSD_Update_Item(2, v & 0xFF); }
static int cfg_effect_osd_time(int v) { return OSD_Update_Item(3, v & 0xFF); }
static int cfg_effect_osd_speed(int v) { return OSD_Update_Item(4, v & 0xFF); }
static int cfg_effect_osd_engine_speed(int v) { return OSD_Update_Item(5, v & 0xFF); }
static int cfg_effect_osd_position(int v) { return OSD_Update_Item(6, v & 0xFF); }
static int cfg_effect_osd_signature(int v) { return OSD_Update_Item(7, v & 0xFF); }

static int cfg_effect_photo_with_video(int v)
{
    return cdr_audio_play_prompt(5, v);
}

/* Items with a run-time effect; an item not here is saved only. */
static const cfg_apply_row_t g_cfg_apply_rows[] = {
    {"cdrSystemCfg", "name", 1, NULL},
    {"cdrSystemCfg", "password", 1, NULL},
    {"cdrSystemCfg", "volumeRecordingSensitivity", 1, cfg_effect_volume_recording},
    {"cdrSystemCfg", "volume", 1, cfg_effect_volume},
    {"cdrSystemCfg", "bootVoice", 0, NULL},
    {"videoRecord", "type", 1, cfg_effect_video_type},
    {"videoRecord", "mode", 1, cfg_effect_video_mode},
    {"videoRecord", "rotate", 1, cfg_effect_video_rotate},
    {"osd", "logo", 1, cfg_effect_osd_logo},
    {"osd", "time", 1, cfg_effect_osd_time},
    {"osd", "speed", 1, cfg_effect_osd_speed},
    {"osd", "engineSpeed", 1, cfg_effect_osd_engine_speed},
    {"osd", "position", 1, cfg_effect_osd_position},
    {"osd", "personalizedSignature", 1, cfg_effect_osd_signature},
    {"cdrSystemCfg", "bluetooth", 1, cfg_effect_bluetooth},
    {"cdrSystemCfg", "fmFrequency", 0, cfg_effect_fm_frequency},
    {"cdrSystemCfg", "telecontroller", 0, cfg_effect_telecontroller},
    {"cdrSystemCfg", "accelerationSensorSensitivity", 1, cdr_bma250_set_sensitivity},
    {"cdrSystemCfg", "photoWithVideo", 1, cfg_effect_photo_with_video},
};

static const cfg_apply_row_t *cfg_apply_row_of(const cdr_cfg_item_t *it)
{
    for (const cfg_apply_row_t &row : g_cfg_apply_rows) {
        if (strcmp(row.group, it->group) == 0 && strcmp(row.name, it->name) == 0)
            return &row;
    }
    return NULL;
}

int cdr_cfg_item_apply(const char *item, const char *subitem, const char *value)
{
    if (subitem == NULL || value == NULL)
        return -1;
    const cdr_cfg_item_t *it = cdr_cfg_item_find(item, subitem);
    if (it == NULL || it->readonly || it->kind == CDR_CFG_NONE)
        return 0;
    const cfg_apply_row_t *row = cfg_apply_row_of(it);
    if (row == NULL)
        return 0;
    if (row->store)
        cdr_cfg_item_store(it, &g_cdr_systemconfig, value);
    if (row->effect != NULL)
        row->effect(atoi(value));
    return 0;
}

/* -1 when value as the new name or password makes name and password
 * together too long for the login text. */
static int cfg_login_check(const cdr_cfg_item_t *it, const char *value)
{
    const char *other;
    if (it->offset == offsetof(cdr_systemconfig_t, name))
        other = g_cdr_systemconfig.password;
    else if (it->offset == offsetof(cdr_systemconfig_t, password))
        other = g_cdr_systemconfig.name;
    else
        return 0;
    if (strlen(value) + strnlen(other, sizeof(g_cdr_systemconfig.name)) > CDR_LOGIN_NAME_PASSWORD_MAX) {
        printf("[%s]-%d: %s too long for the login with the other of name and password\n", __FUNCTION__, __LINE__,
               it->name);
        return -1;
    }
    return 0;
}

/* Splits the assignment into group, item, sub-item and value; each field
 * at most CFG_CMD_FIELD_MAX characters. Returns the number of levels (1 or
 * 2), or -1 when the text is malformed. */
static int cfg_cmd_split(const char *text, char *group, char *item, char *subitem, char *value)
{
    int dots = 0;
    for (const char *p = text; *p != '\0' && *p != '"'; p++)
        dots += *p == '.';

    /* %n after the closing quote proves the whole assignment matched and no
     * field was cut at its width. */
    int end = -1;
    if (dots == 2) {
        if (sscanf(text, "%39[^.].%39[^.].%39[^=]=\"%39[^\"]\"%n", group, item, subitem, value, &end) == 4 && end > 0)
            return 2;
    } else if (dots == 1) {
        if (sscanf(text, "%39[^.].%39[^=]=\"%39[^\"]\"%n", group, item, value, &end) == 3 && end > 0)
            return 1;
    }
    return -1;
}

int cdr_parse_cfg_payload(const char *payload, int len)
{
    char text[CFG_CMD_MAX + 1];
    char group[CFG_CMD_FIELD_MAX + 1] = "";
    char item[CFG_CMD_FIELD_MAX + 1] = "";
    char subitem[CFG_CMD_FIELD_MAX + 1] = "";
    char value[CFG_CMD_FIELD_MAX + 1] = "";

    memset(text, 0, sizeof(text));
    if (payload != NULL && len > 0)
        memcpy(text, payload, len < CFG_CMD_MAX ? (size_t)len : CFG_CMD_MAX);

    int levels = cfg_cmd_split(text, group, item, subitem, value);
    if (strcmp(group, "cdrSystemCfg") != 0) {
        printf("cfgName:%s\r\n", group);
        return -1;
    }
    if (levels < 0) {
        printf("[%s]-%d: malformed item %s\n", __FUNCTION__, __LINE__, text);
        return -1;
    }
    const cdr_cfg_item_t *it = cdr_cfg_item_find(item, subitem);
    if (it == NULL) {
        printf("[%s]-%d: unknown item %s.%s\n", __FUNCTION__, __LINE__, item, subitem);
        return -1;
    }
    /* Checked before any effect: a value the file or the device cannot
     * take changes nothing. */
    if (cdr_cfg_value_check(it, value) != 0 || cfg_login_check(it, value) != 0)
        return -1;

    cdr_cfg_item_apply(item, subitem, value);
    return cdr_set_item_value_str(item, subitem, value, levels == 2 ? 1 : 0);
}
