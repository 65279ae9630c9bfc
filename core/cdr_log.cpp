/* Event log (see cdr_log.h).
 *
 * cdr_add_log runs on several threads (start-up, photo requesters, the
 * shut-down); g_log.lock is held for the whole read-modify-write of the
 * day's file, so items never interleave. Files are loaded with opaque text
 * and saved without line wrapping, so a text such as "Start CDR" stays one
 * text; each save goes to a temporary file that is renamed over the day's
 * file, so a power cut never leaves half a document. The system has no
 * odometer: every mileage is 0. */
#include "core/cdr_log.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_util.h"
#include "vehicle/cdr_gps.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <string>

/* What the gps element holds before any sentence arrived. */
#define CDR_LOG_NO_GPS "$GPRMC,,,,,,,,,,,,A*2C"

static struct {
    std::mutex lock;
    int stopped;
    time_t start_sec;
    int start_mileage;
    time_t stop_sec;
    int end_mileage;
} g_log;

time_t cdr_log_now(void)
{
    return time(NULL);
}

time_t cdr_set_start_sec(void)
{
    g_cdr_start_sec = cdr_log_now();
    return g_cdr_start_sec;
}

time_t cdr_get_start_sec(void)
{
    return g_cdr_start_sec;
}

void cdr_set_stop_sec(time_t sec)
{
    g_log.stop_sec = sec;
}

time_t get_cdr_stop_sec(void)
{
    if (g_log.stop_sec == 0)
        g_log.stop_sec = cdr_log_now();
    printf("get_cdr_stop_sec:%d\n", (int)g_log.stop_sec);
    return g_log.stop_sec;
}

long cdr_get_trip_time(time_t now)
{
    return (long)(now - g_log.start_sec);
}

int cdr_get_cur_mileage(void)
{
    return 0;
}

int cdr_get_start_mileage(void)
{
    return 0;
}

int cdr_get_trip_mileage(void)
{
    return 0;
}

int cdr_get_end_mileage(void)
{
    g_log.end_mileage = 0;
    return 0;
}

int cdr_reset_end_mileage(int value)
{
    g_log.end_mileage = 0;
    return value;
}

mxml_node_t *cdr_xml_add_text(mxml_node_t *parent, const char *name, const char *text)
{
    mxml_node_t *node = mxmlNewElement(MXML_NO_PARENT, name);
    mxmlAdd(parent, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, node);
    mxmlNewOpaque(node, text != NULL ? text : "");
    return node;
}

mxml_node_t *cdr_xml_add_int(mxml_node_t *parent, const char *name, int value)
{
    mxml_node_t *node = mxmlNewElement(MXML_NO_PARENT, name);
    mxmlAdd(parent, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, node);
    mxmlNewInteger(node, value);
    return node;
}

static const char *log_type_text(unsigned int type)
{
    switch (type) {
    case CDR_LOG_PHOTO: return "Photo";
    case CDR_LOG_GPHOTO: return "GPhoto";
    case CDR_LOG_APP_LOGIN: return "App login";
    case CDR_LOG_START: return "Start CDR";
    case CDR_LOG_STOP: return "Stop CDR";
    default: return "";
    }
}

/* Writes the document to path through a temporary file renamed over it
 * (a link at the name is replaced, never written through); 0 or -1. */
static int log_save(mxml_node_t *doc, const std::string &path)
{
    cdr_safe_out_t out;
    FILE *fp = cdr_safe_out_open(&out, path.c_str(), 0644);
    if (fp == NULL) {
        printf("[%s %d] open file fails\n", "cdr_add_log", 286);
        return -1;
    }
    mxmlSetWrapMargin(0);
    if (mxmlSaveFile(doc, fp, MXML_NO_CALLBACK) != 0) {
        cdr_safe_out_discard(&out);
        printf("[%s %d] write file fails\n", "cdr_add_log", 286);
        return -1;
    }
    if (cdr_safe_out_commit(&out) != 0) {
        printf("[%s %d] write file fails\n", "cdr_add_log", 286);
        return -1;
    }
    return 0;
}

int cdr_add_log(unsigned int type, const char *name, const char *value)
{
    std::lock_guard<std::mutex> lock(g_log.lock);
    if (g_log.stopped)
        return 0;

    const char *type_text = log_type_text(type);
    char time_text[CDR_TIME_STR_LEN];
    cdr_log_get_time(time_text);
    const std::string path = std::string(CDR_LOG_DIR "/cdr_log") + std::string(time_text, 8) + ".xml";
    char gps[300];
    cdr_gps_last_sentence(gps, sizeof(gps));
    if (strlen(gps) < 2)
        snprintf(gps, sizeof(gps), "%s", CDR_LOG_NO_GPS);

    mxml_node_t *doc = NULL;
    mxml_node_t *log = NULL;
    if (access(path.c_str(), F_OK) == 0) {
        /* a file that cannot be opened (busy card, no permission) is not a
         * damaged one: it stays, only this item is lost; a link standing
         * in the day file's place is no log at all and is removed below
         * like a damaged file (the link only, never what it points to) */
        FILE *fp = cdr_safe_fopen_read(path.c_str());
        if (fp == NULL && errno != ELOOP) {
            printf("[%s %d] %s cannot be opened: %s: item not written\n", "cdr_add_log", __LINE__, path.c_str(),
                   strerror(errno));
            return -1;
        }
        if (fp != NULL) {
            doc = mxmlLoadFile(NULL, fp, MXML_OPAQUE_CALLBACK);
            fclose(fp);
        }
        if (doc != NULL)
            log = mxmlFindElement(doc, doc, "log", NULL, NULL, MXML_DESCEND);
        if (log == NULL) {
            printf("[%s %d] %s is damaged, removed\n", "cdr_add_log", __LINE__, path.c_str());
            cdr_safe_unlink(path.c_str());
            if (doc != NULL)
                mxmlDelete(doc);
            return -1;
        }
    } else {
        doc = mxmlNewXML("1.0");
        log = mxmlNewElement(doc, "log");
    }

    mxml_node_t *item = mxmlNewElement(MXML_NO_PARENT, "item");
    mxmlAdd(log, MXML_ADD_AFTER, MXML_ADD_TO_PARENT, item);
    cdr_xml_add_text(item, "time", time_text);
    cdr_xml_add_text(item, "type", type_text);
    cdr_xml_add_text(item, "gps", gps);
    if (name != NULL && value != NULL)
        cdr_xml_add_text(item, name, value);

    const time_t now = cdr_log_now();
    if (strcmp(type_text, "Start CDR") == 0) {
        g_log.start_sec = cdr_get_start_sec();
        g_log.start_mileage = cdr_get_start_mileage();
        cdr_xml_add_int(item, "startMileage", g_log.start_mileage);
    } else if (strcmp(type_text, "Stop CDR") == 0) {
        const long trip = cdr_get_trip_time(now);
        cdr_set_stop_sec(now);
        cdr_xml_add_int(item, "endMileage", cdr_get_cur_mileage());
        g_log.end_mileage = 0;
        cdr_xml_add_int(item, "tirpMileage", cdr_get_trip_mileage());
        cdr_xml_add_int(item, "tirpTime", (int)trip);
        g_log.stopped = 1;
    }

    const int ret = log_save(doc, path);
    mxmlDelete(doc);
    return ret;
}
