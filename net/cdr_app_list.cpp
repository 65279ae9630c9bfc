/* The phone app's list files and the card usage.
 *
 * Each list is one pass over one card folder, in the order the directory
 * returns its entries, one small write per item. The side files the
 * recorder keeps beside its recordings and photos (cdr_sd_side_file: a
 * segment's side index, pending event and recovery copy, an EXIF
 * insertion's temporary file) are never listed or counted: the app sees
 * the card's layout only. Names found on the card are escaped before they
 * go into the XML. A name that XML 1.0 cannot carry (control bytes, bytes
 * that are not UTF-8, U+FFFE or U+FFFF; the recorder never gives one) is
 * left out of every list and count: one such name would make a strict
 * parser refuse the whole file, and the app would show nothing. The SD
 * information is one pass over each folder it measures, VIDEO's also
 * naming the recordings; each size is taken relative to the open folder. The lists are written on
 * the receive thread of the client that asked; g_app_list_lock serialises
 * the writing, so two clients asking at once never write one file
 * together.
 * Each file is written under a temporary name and renamed over the old
 * list (cdr_safe_file.h), so a link planted at a list's name on the card
 * is replaced, never written through.
 * g_SdParam's words are written without a lock, as the record thread
 * does. */
#include "net/cdr_app_list.h"
#include "net/cdr_app_server.h"

#include "core/cdr_gps_trail.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_sd.h"
#include "core/cdr_text.h"
#include "core/cdr_util.h"

#include <dirent.h>
#include <fcntl.h>
#include <mxml.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>

#include <mutex>
#include <string>

static std::mutex &g_app_list_lock = *new std::mutex;   /* lives as long as the process */

/* A plain list: root element, folder, which names are taken, and the item
 * tags. */
typedef struct {
    const char *file;
    const char *root;
    const char *dir;
    bool (*take)(const char *name);
    const char *item_open;
    const char *item_close;
} app_list_kind_t;

static bool take_mp4(const char *n) { return strstr(n, "_") && strstr(n, "MP4"); }
static bool take_jpg(const char *n) { return !strstr(n, "tmp") && strstr(n, "."); }
static bool take_index(const char *n) { return strstr(n, "jpg") != NULL; }

static const app_list_kind_t g_list_mp4 = {XMLFILE_MP4_LIST, "cdrMp4", CDR_SD_VIDEO_DIR, take_mp4,
                                           "<mp4>\n", "</mp4>\n"};
static const app_list_kind_t g_list_jpg = {XMLFILE_JPG_LIST, "cdJpg", CDR_SD_PHOTO_DIR, take_jpg,
                                           "<jpg>\n", "</jpg>"};
static const app_list_kind_t g_list_index = {XMLFILE_INDEX_LIST, "cdrIndex", CDR_SD_INDEX_DIR, take_index,
                                             "<jpg>\n", "</jpg>"};

/* The name with &, <, >, " and ' as character references. */
static std::string xml_escape(const char *s)
{
    std::string out;
    for (; *s; s++) {
        switch (*s) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += *s; break;
        }
    }
    return out;
}

/* Current UTC time as 14 digits. */
static void list_now(char *buf, size_t size)
{
    time_t now = time(NULL);
    struct tm tm;
    gmtime_r(&now, &tm);
    snprintf(buf, size, "%04d%02d%02d%02d%02d%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

static void list_begin(FILE *fp, const char *root)
{
    char now[32];
    list_now(now, sizeof(now));
    fprintf(fp, "<%s>\n<xmlUpdateTime>%s</xmlUpdateTime>", root, now);
}

static void list_item(FILE *fp, const char *open, int index, const char *name)
{
    fprintf(fp, "%s<index>%d</index>\n<fileName>%s</fileName>\n", open, index, xml_escape(name).c_str());
}

static int write_plain_list(const app_list_kind_t *k)
{
    std::lock_guard<std::mutex> lk(g_app_list_lock);
    cdr_safe_dir_make(APP_LIST_DIR);
    cdr_safe_out_t out;
    FILE *fp = cdr_safe_out_open(&out, k->file, 0644);
    if (fp == NULL)
        return -1;
    list_begin(fp, k->root);
    DIR *d = opendir(k->dir);
    if (d != NULL) {
        int index = 0;
        while (struct dirent *de = readdir(d)) {
            if (de->d_type != DT_REG || cdr_sd_side_file(de->d_name) || !cdr_text_is_clean(de->d_name) ||
                !k->take(de->d_name))
                continue;
            list_item(fp, k->item_open, index++, de->d_name);
            fputs(k->item_close, fp);
        }
        closedir(d);
    }
    fprintf(fp, "</%s>\n", k->root);
    return cdr_safe_out_commit(&out);
}

int update_mp4_list_xml(void) { return write_plain_list(&g_list_mp4); }
int update_jpg_list_xml(void) { return write_plain_list(&g_list_jpg); }
int update_index_list_xml(void) { return write_plain_list(&g_list_index); }

/* Trip time of an archive "gps_<14 digits>_<n>.zip": the digits from
 * position 19 up to the dot before the first "z"; more than seven digits,
 * or anything but digits, reads as 0. */
static int gps_trip_time(const char *name)
{
    const char *z = strchr(name, 'z');
    int i = z ? (int)(z - name) : -1;
    char trip[8] = "";
    int n = i - 1 - 19;
    if (n > 0 && n <= 7 && (int)strlen(name) > 19) {
        memcpy(trip, name + 19, n);
        trip[n] = '\0';
        for (int k = 0; k < n; k++) {
            if (trip[k] < '0' || trip[k] > '9')
                trip[0] = '\0';
        }
    }
    int value = atoi(trip);
    printf("i:%d", i);
    printf("ucTripTime:%s\n", trip);
    printf("iTripTime:%d\n", value);
    return value;
}

int update_gps_list_cfg_xml(void)
{
    std::lock_guard<std::mutex> lk(g_app_list_lock);
    cdr_safe_dir_make(APP_LIST_DIR);
    cdr_safe_out_t out;
    FILE *fp = cdr_safe_out_open(&out, XMLFILE_GPS_LIST, 0644);
    if (fp == NULL) {
        printf("[%s,%d] fopen XMLFILE_GPS_LIST fails\n", "update_gps_list_cfg_xml", __LINE__);
        return -1;
    }
    list_begin(fp, "cdrGps");
    char trail[160] = "";
    cdr_gps_trail_get_name(trail);
    list_item(fp, "<gps>\n", 0, trail);
    fputs("</gps>\n", fp);

    DIR *d = opendir("/mnt/mmc/GPSTrail");
    if (d != NULL) {
        int index = 0;
        while (struct dirent *de = readdir(d)) {
            if (de->d_type != DT_REG || !strstr(de->d_name, "gps_") || !strstr(de->d_name, ".zip") ||
                !cdr_text_is_clean(de->d_name))
                continue;
            list_item(fp, "<zip>\n", index++, de->d_name);
            /* The system has no odometer: every mileage the trail reports
             * is 0. */
            fputs("<startMileage>0</startMileage>\n<endMileage>0</endMileage>\n<tirpMileage>0</tirpMileage>\n", fp);
            fprintf(fp, "<tirpTime>%d</tirpTime>\n</zip>\n", gps_trip_time(de->d_name));
        }
        closedir(d);
    }
    fputs("</cdrGps>\n", fp);
    return cdr_safe_out_commit(&out);
}

/* One pass over the regular files directly in dir (none when it cannot
 * be opened): the sum of their sizes in bytes, each size taken relative to
 * the open folder (an entry whose stat fails counts nothing); each name is
 * also handed to each when given. */
static uint64_t dir_size_pass(const char *dir, void (*each)(const char *name, void *arg), void *arg)
{
    DIR *d = opendir(dir);
    if (d == NULL)
        return 0;
    uint64_t total = 0;
    while (struct dirent *de = readdir(d)) {
        if (de->d_type != DT_REG)
            continue;
        struct stat st;
        if (fstatat(dirfd(d), de->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            total += (uint64_t)st.st_size;
        if (each != NULL)
            each(de->d_name, arg);
    }
    closedir(d);
    return total;
}

int cdr_dir_size_mb(const char *dir)
{
    return (int)(dir_size_pass(dir, NULL, NULL) >> 20);
}

/* The card usage into g_SdParam; the pass over VIDEO hands each name to
 * video_each when given. */
static int sd_usage_measure(void (*video_each)(const char *name, void *arg), void *arg)
{
    struct statfs fs;
    if (statfs(CDR_SD_MOUNT_DIR, &fs) != 0) {
        printf("error, statfs failed !");
        return -1;
    }
    g_SdParam.total = (int32_t)((fs.f_bsize / 1024) * (fs.f_blocks / 1024));
    g_SdParam.free = (int32_t)((fs.f_bsize / 1024) * (fs.f_bfree / 1024));
    g_SdParam.used = g_SdParam.total - g_SdParam.free;
    g_SdParam.video = (int32_t)(dir_size_pass(CDR_SD_VIDEO_DIR, video_each, arg) >> 20);
    g_SdParam.protect = cdr_dir_size_mb(CDR_SD_GVIDEO_DIR);   /* where the protected clips are */
    g_SdParam.photo = cdr_dir_size_mb(CDR_SD_PHOTO_DIR);
    g_SdParam.other = g_SdParam.total - g_SdParam.video - g_SdParam.protect - g_SdParam.photo - g_SdParam.free;
    printf("allSize=%ld...leftSize=%ld...haveUse=%ld \n", (long)g_SdParam.total, (long)g_SdParam.free,
           (long)g_SdParam.used);
    printf("iVideoSize=%ld...uiProtectSize=%ld...uiPhotoSize=%ld uiOtherSize=%ld\n", (long)g_SdParam.video,
           (long)g_SdParam.protect, (long)g_SdParam.photo, (long)g_SdParam.other);
    return 0;
}

int cdr_sd_usage_measure(void)
{
    return sd_usage_measure(NULL, NULL);
}

static void xml_text(mxml_node_t *parent, const char *name, const char *text)
{
    mxmlNewText(mxmlNewElement(parent, name), 0, text);
}

static void xml_int(mxml_node_t *parent, const char *name, int v)
{
    mxmlNewInteger(mxmlNewElement(parent, name), v);
}

/* The recordings the SD information names: how many, the bytewise
 * smallest and largest name. */
struct sd_records_t {
    std::string first, last;
    int count;
};

static void sd_record_seen(const char *name, void *arg)
{
    sd_records_t *r = (sd_records_t *)arg;
    if (strchr(name, '_') == NULL || cdr_sd_side_file(name) || !cdr_text_is_clean(name))
        return;
    if (r->count++ == 0) {
        r->first = r->last = name;
    } else if (strcmp(name, r->first.c_str()) < 0) {
        r->first = name;
    } else if (strcmp(name, r->last.c_str()) > 0) {
        r->last = name;
    }
}

int update_sdinfo_xml(void)
{
    std::lock_guard<std::mutex> lk(g_app_list_lock);
    cdr_safe_dir_make(APP_LIST_DIR);
    /* The recordings are counted in the same pass over VIDEO that
     * measures its size: one pass per folder, as a list makes. When the
     * card cannot be measured, VIDEO is still read for them. */
    sd_records_t rec{"", "", 0};
    if (sd_usage_measure(sd_record_seen, &rec) != 0)
        dir_size_pass(CDR_SD_VIDEO_DIR, sd_record_seen, &rec);
    const std::string &first = rec.first, &last = rec.last;
    const int count = rec.count;

    char now[32];
    list_now(now, sizeof(now));
    mxml_node_t *xml = mxmlNewXML("1.0");
    mxml_node_t *root = mxmlNewElement(xml, "cdrSDInformation");
    xml_text(root, "xmlUpdateTime", now);
    xml_int(root, "size", g_SdParam.total);
    xml_int(root, "use", g_SdParam.used);
    xml_int(root, "free", g_SdParam.free);
    xml_int(root, "recVideoSize", g_SdParam.video);
    xml_int(root, "protectVideoSize", g_SdParam.protect);
    xml_int(root, "photoSize", g_SdParam.photo);
    xml_int(root, "other", g_SdParam.other);
    mxml_node_t *media = mxmlNewElement(root, "mediaInfomation");
    /* mxml escapes the names when it saves them. */
    xml_text(media, "firstRecord", first.c_str());
    xml_text(media, "lastRecord", last.c_str());
    xml_int(media, "recFileCount", count);

    int rc = 0;
    cdr_safe_out_t out;
    FILE *fp = cdr_safe_out_open(&out, XMLFILE_SDINFO, 0644);
    if (fp == NULL) {
        printf("open file fails");
        rc = -1;
    } else if (mxmlSaveFile(xml, fp, MXML_NO_CALLBACK) != 0) {
        cdr_safe_out_discard(&out);
        rc = -1;
    } else {
        rc = cdr_safe_out_commit(&out);
    }
    mxmlDelete(xml);
    return rc;
}

static int list_reply(int slot, uint8_t cmd, int (*write)(void), const char *name)
{
    write();
    AppReplyBuild(slot, cmd, name, (int)strlen(name));
    return 0;
}

static int cfg_copy(void)
{
    cdr_safe_dir_make(APP_LIST_DIR);
    return cdr_safe_copy_file("/home/cdr_syscfg.xml", APP_LIST_DIR "/cdr_syscfg.xml");
}

int AppCmdIndexList(int slot) { return list_reply(slot, 3, update_index_list_xml, "index_list.xml"); }
int AppCmdMp4List(int slot) { return list_reply(slot, 4, update_mp4_list_xml, "mp4_list.xml"); }
int AppCmdJpgList(int slot) { return list_reply(slot, 8, update_jpg_list_xml, "jpg_list.xml"); }
int AppCmdSdInfo(int slot) { return list_reply(slot, 9, update_sdinfo_xml, "cdr_sdinfo.xml"); }
int AppCmdCfgCopy(int slot) { return list_reply(slot, 13, cfg_copy, "cdr_syscfg.xml"); }
int AppCmdGpsList(int slot) { return list_reply(slot, 18, update_gps_list_cfg_xml, "cdr_gps_list.xml"); }
