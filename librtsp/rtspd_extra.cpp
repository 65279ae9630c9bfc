/* Server-core routines outside the server's flows: the settings file
 * reader, the version text, the frame-rate fields, the idle RTP thread's
 * start, readers of two channel fields, closing the sockets of file
 * streams, the server stop, and a routine that only returns 0.
 *
 * They touch channel records the way the server's threads do: the host
 * field under rtspd_host_lock, sockets under the channel's write lock and
 * rtspd_semop_sending_data (in that order). */
#include "librtsp/rtsp_extra.h"
#include "librtsp/rtspd.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define RTSPD_CFG_LINE 128

/* A whole decimal number within [lo, hi]. */
static bool cfg_number(const char *text, long lo, long hi, long *out)
{
    char *end = NULL;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

/* One key=value line into channel 0's record; false when it is of no use. */
static bool cfg_apply(rtsp_chn_t *c, const char *key, const char *value)
{
    long v;
    if (strcmp(key, "rtpsd_is_unicast") == 0) {
        if (!cfg_number(value, 0, 1, &v))
            return false;
        c->is_unicast = (int32_t)v;
    } else if (strcmp(key, "rtspd_serip") == 0) {
        std::lock_guard<std::mutex> lk(rtspd_host_lock);
        snprintf(c->host, sizeof(c->host), "%s", value);
    } else if (strcmp(key, "rtspd_port") == 0) {
        if (!cfg_number(value, 1, 65535, &v))
            return false;
        c->server_port = (int32_t)v;
    } else if (strcmp(key, "rtspd_vist_file") == 0) {
        snprintf(c->path, sizeof(c->path), "%s", value);
    } else {
        return false;
    }
    return true;
}

int rtspd_read_cfg(const char *file)
{
    FILE *fp = file != NULL ? fopen(file, "r") : NULL;
    if (fp == NULL) {
        printf("rtspd>>Cmd Config File Not Find!\n");
        return -1;
    }
    rtsp_chn_t *c = rtsp[0];
    if (c == NULL) {
        fclose(fp);
        return -1;
    }
    char line[RTSPD_CFG_LINE];
    while (fgets(line, sizeof(line), fp) != NULL) {
        size_t n = strlen(line);
        bool whole = n > 0 && line[n - 1] == '\n';
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = '\0';
        if (!whole && !feof(fp)) {
            /* Longer than a line may be: the rest of it is dropped too. */
            int ch;
            while ((ch = fgetc(fp)) != EOF && ch != '\n') {
            }
            printf("rtspd>>get_sys_value error\n");
            continue;
        }
        if (n == 0)
            continue;
        char *eq = strchr(line, '=');
        if (eq == NULL) {
            printf("rtspd>>get_sys_value error\n");
            continue;
        }
        *eq = '\0';
        if (!cfg_apply(c, line, eq + 1))
            printf("rtspd>>get_sys_value error\n");
    }
    fclose(fp);
    return 0;
}

char *rtspd_get_version(char *buf, size_t n)
{
    if (buf != NULL && n > 0)
        snprintf(buf, n, "%d.%d.%d.%d", 1, 1, 0, 1);
    return buf;
}

static rtsp_chn_t *chn_record(int chn)
{
    return chn >= 0 && chn < MAX_RTSP_CLIENT ? rtsp[chn] : NULL;
}

int rtspd_set_frame_rate(int chn, int fps)
{
    rtsp_chn_t *c = chn_record(chn);
    if (c == NULL)
        return -1;
    /* RTP time stamp steps of the 90 kHz clock per frame. */
    if (fps == 30) {
        c->frame_rate[0] = 3000;
    } else {
        if (fps != 25)
            printf("Default frame rate 25 fpbs\n");
        c->frame_rate[0] = 3600;
    }
    c->frame_rate[1] = 180;
    return 0;
}

int rtspd_start_rtp_thread(int chn)
{
    rtsp_chn_t *c = chn_record(chn);
    if (c == NULL)
        return -1;
    pthread_t t;
    if (rtsp_start_thread(&t, vd_rtp_func, rtsp_chn_arg(chn, c->generation), 0) != 0) {
        printf("pthread_create rtcp error:");
        return -1;
    }
    return 0;
}

int rtspd_get_media_type(int chn)
{
    rtsp_chn_t *c = chn_record(chn);
    return c != NULL ? c->media_type : -1;
}

int rtspd_get_file_flag(int chn)
{
    rtsp_chn_t *c = chn_record(chn);
    return c != NULL ? c->file_flag : -1;
}

void rtspd_close_all(void)
{
    for (int chn = 0; chn < MAX_RTSP_CLIENT; chn++) {
        rtsp_chn_t *c = rtsp[chn];
        if (c == NULL || !c->file_flag)
            continue;
        std::lock_guard<std::mutex> wl(rtp_rtcp_lock[chn]);
        std::lock_guard<std::mutex> sl(rtspd_semop_sending_data);
        int32_t *socks[] = {&c->rtp_sock_v, &c->rtcp_sock_v, &c->rtp_sock_a, &c->rtcp_sock_a};
        for (int32_t *s : socks) {
            /* The RTSP connection itself (interleaved mode) stays: its
             * request thread owns it. */
            if (*s > 0 && *s != c->rtsp_sock)
                close(*s);
            *s = -1;
        }
    }
}

int rtspd_stop(void)
{
    /* The accept, dispatcher, request and sender threads hold pointers into
     * the channel records and session buffers for the life of the
     * process: freeing them under those threads would crash it. */
    if (rtsp[0] != NULL || g_media_session_count.load() > 0) {
        printf("rtspd_stop: the server runs for the life of the process\n");
        return -1;
    }
    return 0;
}

int rtspd_nothing(void)
{
    return 0;
}
