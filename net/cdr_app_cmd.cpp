/* The phone-app commands that are not lists or Wi-Fi settings: heartbeat,
 * clip and photo requests, deletion, time, configuration item, format,
 * reset and firmware update, and the clip-done callback.
 *
 * Every handler runs on the receive thread of the client that asked.
 * Outside input never reaches a shell: a path to delete is checked and
 * unlinked in-process (never through a link), a time is parsed into
 * numbers first, a clip is copied in-process, an update archive is
 * unpacked in-process and refused whole when an entry is not a plain file
 * or folder below the card or lies in one of the recorder's folders. */
#include "net/cdr_app_server.h"
#include "net/cdr_app_list.h"
#include "net/cdr_app_update.h"
#include "net/cdr_wifi_cfg.h"

#include "core/cdr_audio.h"
#include "core/cdr_config.h"
#include "core/cdr_mp4_index.h"
#include "core/cdr_photo.h"
#include "core/cdr_rec_play.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_util.h"
#include "vehicle/cdr_device.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#define APP_CARD_DIR    "/mnt/mmc"
#define APP_TMP_DIR     "/mnt/mmc/tmp"
#define APP_UPDATE_ZIP  "/mnt/mmc/tmp/update.zip"
#define APP_IMAGE_ZIP   "/mnt/mmc/cdrfcimage.zip"

/* Longest clip the app may ask for: a clip is cut onto the card. */
#define APP_CLIP_MAX_SECONDS CDR_MP4DIR_CLIP_MAX_SECONDS

/* Reply of command 253. */
static const char g_app_253_text[] = "1491456000000";

static void app_build(int slot, uint8_t cmd, const char *text)
{
    AppReplyBuild(slot, cmd, text, (int)strlen(text));
}

/* Command 6: "TIME_SECONDS"; the clip comes later as notification 6.
 * Longer clips than APP_CLIP_MAX_SECONDS are refused. */
static int app_cmd_clip(int slot)
{
    char time[21] = "";
    int seconds = 0;
    sscanf(app_req_payload(slot), "%20[0-9]_%d", time, &seconds);
    if (seconds > APP_CLIP_MAX_SECONDS ||
        cdr_mp4dir_add_cut(time, seconds, APP_TMP_DIR, cdr_mp4cut_finish, NULL) == -1) {
        app_build(slot, 6, "PARAMERROR");
        return 0;
    }
    return 1;
}

/* 0 when rel names a file inside the card: relative, no "." or ".."
 * component, and its folder resolves (links followed) to the card or a
 * folder below it. */
static int app_card_path_check(const char *rel, std::string *full)
{
    if (rel[0] == '\0' || rel[0] == '/')
        return -1;
    std::string s(rel);
    size_t start = 0;
    for (;;) {
        size_t slash = s.find('/', start);
        std::string comp = s.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (comp == ".." || comp == "." || comp.empty())
            return -1;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    *full = std::string(APP_CARD_DIR "/") + s;
    std::string dir = full->substr(0, full->rfind('/'));
    char real[PATH_MAX];
    if (realpath(dir.c_str(), real) == NULL)
        return 1;
    std::string r(real);
    if (r != APP_CARD_DIR && r.compare(0, strlen(APP_CARD_DIR "/"), APP_CARD_DIR "/") != 0)
        return -1;
    return 0;
}

/* Command 10: deletes one file below the card. */
static int app_cmd_delete(int slot)
{
    std::string full;
    int rc = app_card_path_check(app_req_payload(slot), &full);
    if (rc < 0) {
        printf("app delete: refused %s\n", app_req_payload(slot));
        app_build(slot, 10, "ERROR");
        return 0;
    }
    if (rc > 0 || access(full.c_str(), W_OK) != 0) {
        app_build(slot, 10, "FILENOTEXIST");
        return 0;
    }
    if (cdr_safe_unlink(full.c_str()) != 0) {
        app_build(slot, 10, "ERROR");
        return 0;
    }
    app_build(slot, 10, "OK");
    return 0;
}

/* Command 15: YYYYMMDDhhmm[ss], digits only, a real date and time; the
 * clock is set from the numbers, not from the text received. */
static int app_cmd_time(int slot)
{
    const char *p = app_req_payload(slot);
    int len = app_req_len(slot);
    int v[6] = {0, 0, 0, 0, 0, 0};
    static const int width[6] = {4, 2, 2, 2, 2, 2};
    bool ok = len == 12 || len == 14;
    for (int i = 0, off = 0; ok && off < len; off += width[i], i++) {
        for (int k = 0; k < width[i]; k++) {
            if (p[off + k] < '0' || p[off + k] > '9')
                ok = false;
            else
                v[i] = v[i] * 10 + (p[off + k] - '0');
        }
    }
    if (ok) {
        struct tm tm;
        memset(&tm, 0, sizeof(tm));
        tm.tm_year = v[0] - 1900;
        tm.tm_mon = v[1] - 1;
        tm.tm_mday = v[2];
        tm.tm_hour = v[3];
        tm.tm_min = v[4];
        tm.tm_sec = v[5];
        struct tm back = tm;
        time_t t = timegm(&back);
        ok = v[0] >= 1970 && t != (time_t)-1 && back.tm_year == tm.tm_year && back.tm_mon == tm.tm_mon &&
             back.tm_mday == tm.tm_mday && back.tm_hour == tm.tm_hour && back.tm_min == tm.tm_min &&
             back.tm_sec == tm.tm_sec;
    }
    char text[32];
    snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", v[0] % 10000, v[1] % 100, v[2] % 100, v[3] % 100,
             v[4] % 100, v[5] % 100);
    if (!ok || update_system_time(text, 14) != 0) {
        app_build(slot, 15, "PARAMVALUEERROR");
        return 0;
    }
    app_build(slot, 15, "OK");
    return 0;
}

/* Command 11: the card is formatted by the next start. */
static int app_cmd_format(int slot)
{
    my_system("touch /home/formatsd");
    app_build(slot, 11, "OK");
    AppReplySend(slot);
    sleep(3);
    my_system("reboot");
    return 1;
}

/* Command 17: unpacks the update archive onto the card and reboots. An
 * archive that is refused stays in /mnt/mmc/tmp and nothing of it is
 * written. */
static int app_cmd_update(int slot)
{
    if (access(APP_UPDATE_ZIP, F_OK) != 0) {
        app_build(slot, 17, "FILENOTEXIST");
        return 0;
    }
    if (app_zip_check(APP_UPDATE_ZIP, APP_CARD_DIR) != 0) {
        printf("app update: %s refused\n", APP_UPDATE_ZIP);
        app_build(slot, 17, "ERROR");
        return 0;
    }
    /* An earlier image's files are replaced. */
    if (cdr_safe_rename(APP_UPDATE_ZIP, APP_IMAGE_ZIP) != 0) {
        printf("app update: unpacking %s failed\n", APP_IMAGE_ZIP);
        app_build(slot, 17, "ERROR");
        return 0;
    }
    if (app_zip_unpack(APP_IMAGE_ZIP, APP_CARD_DIR) != 0) {
        printf("app update: unpacking %s failed\n", APP_IMAGE_ZIP);
        cdr_safe_rename(APP_IMAGE_ZIP, APP_UPDATE_ZIP);
        app_build(slot, 17, "ERROR");
        return 0;
    }
    app_build(slot, 17, "OK");
    AppReplySend(slot);
    my_system("sync");
    sleep(2);
    my_system("reboot");
    return 1;
}

int cdr_parse_cfg_item(int slot)
{
    return cdr_parse_cfg_payload(app_req_payload(slot), app_req_len(slot));
}

int AppCmdSetCfgItem(int slot)
{
    app_build(slot, 14, cdr_parse_cfg_item(slot) == 0 ? "OK" : "PARAMERROR");
    return 0;
}

int cdr_system_reset(void)
{
    printf("[%s %d] cdr_system_reset\n", "cdr_system_reset", __LINE__);
    g_cdr_device_app_stop_flag = 0;
    my_system("cp -rf /usr/cdr_syscfg.xml /home/");
    my_system("cp -rf /usr/cdr_syscfg.xml /mnt/cfg/");
    my_system("sync");
    cdr_device_deinit();
    sleep(2);
    my_system("reboot");
    return 0;
}

int cdr_mp4cut_finish(const char *path, void *user)
{
    free(user);
    if (path == NULL)
        return 0;
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    /* the app hears only of a clip that is on the card */
    if (access(path, F_OK) != 0) {
        printf("[%s %d] %s was not made, no notification\n", "cdr_mp4cut_finish", __LINE__, path);
        return 0;
    }
    if (strstr(path, "GVIDEO") != NULL) {
        std::string copy = std::string(APP_TMP_DIR "/") + name;
        if (cdr_safe_copy_file(path, copy.c_str()) != 0)
            printf("[%s %d] copy of %s failed\n", "cdr_mp4cut_finish", __LINE__, path);
    }
    AckClipNotify(name);
    return 0;
}

int app_cmd_dispatch(int slot, uint8_t cmd)
{
    switch (cmd) {
    case 2:
    case 5:
        app_build(slot, cmd, "OK");
        return 0;
    case 3:
        return AppCmdIndexList(slot);
    case 4:
        return AppCmdMp4List(slot);
    case 6:
        return app_cmd_clip(slot);
    case 7:
        cdr_take_photo(0);
        cdr_photo_with_video(g_cdr_systemconfig.photoWithVideo, 5);
        return 1;
    case 8:
        return AppCmdJpgList(slot);
    case 9:
        return AppCmdSdInfo(slot);
    case 10:
        return app_cmd_delete(slot);
    case 11:
        return app_cmd_format(slot);
    case 12: {
        /* The playback position of "rec.sdp": a 14-digit time text. */
        char when[15];
        int n = app_req_len(slot) < 14 ? app_req_len(slot) : 14;
        memcpy(when, app_req_payload(slot), n > 0 ? (size_t)n : 0);
        when[n > 0 ? n : 0] = '\0';
        cdr_rec_settime(when);
        app_build(slot, 12, "OK");
        return 0;
    }
    case 13:
        return AppCmdCfgCopy(slot);
    case 14:
        return AppCmdSetCfgItem(slot);
    case 15:
        cdr_audio_play_prompt(9, 0);
        return app_cmd_time(slot);
    case 16:
        cdr_audio_play_prompt(7, 0);
        app_build(slot, 16, "OK");
        AppReplySend(slot);
        cdr_system_reset();
        return 1;
    case 17:
        cdr_audio_play_prompt(10, 0);
        return app_cmd_update(slot);
    case 18:
        return AppCmdGpsList(slot);
    case 252:
        AppCmdSetWifi(slot);
        return 1;
    case 253:
        app_build(slot, 253, g_app_253_text);
        return 0;
    default:
        return 1;
    }
}
