/* Small routines of the request side outside the server's flows: the media
 * type of a path, the host and server names, the NTP time text, base64, a
 * random session number, a second random identifier and word packing.
 * Base64 itself is libavutil's; the checks around it are the server's. */
#include "librtsp/rtsp_extra.h"
#include "librtsp/rtspd.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

extern "C" {
#include <libavutil/base64.h>
}

/* Seconds from 1900 (NTP's epoch) to 1970. */
#define NTP_UNIX_OFFSET 2208988800UL

static bool ends_with(const char *s, const char *tail)
{
    size_t n = strlen(s), m = strlen(tail);
    return n >= m && strcmp(s + n - m, tail) == 0;
}

int rtsp_media_type_of_path(const char *path)
{
    if (path == NULL)
        return -1;
    if (ends_with(path, ".264") || ends_with(path, ".H264"))
        return 0;
    if (ends_with(path, ".ps"))
        return 1;
    if (strstr(path, "h264stream") != NULL)
        return 2;
    return -1;
}

int rtsp_set_media_type(int chn, const char *path)
{
    int type = rtsp_media_type_of_path(path);
    if (type >= 0 && chn >= 0 && chn < MAX_RTSP_CLIENT && rtsp[chn] != NULL)
        rtsp[chn]->media_type = type;
    return type;
}

int rtsp_get_host_name(void)
{
    if (rtsp[0] == NULL)
        return -1;
    char name[RTSP_FIELD_LEN] = {0};
    if (gethostname(name, sizeof(name) - 1) != 0)
        return -1;
    std::lock_guard<std::mutex> lk(rtspd_host_lock);
    snprintf(rtsp[0]->host, sizeof(rtsp[0]->host), "%s", name);
    return 0;
}

char *rtsp_get_server_name(char *buf, size_t n)
{
    if (buf != NULL && n > 0)
        snprintf(buf, n, "%s", RTSP_SERVER_NAME);
    return buf;
}

char *rtsp_ntp_time_text(time_t t, char *buf, size_t n)
{
    /* Single precision, as the text has always been made: at today's
     * values it moves in steps of 256 seconds. */
    float ntp = (float)((double)t + (double)NTP_UNIX_OFFSET);
    if (buf != NULL && n > 0)
        snprintf(buf, n, "%.0f", (double)ntp);
    return buf;
}

char *rtsp_get_ntp_time(char *buf, size_t n)
{
    return rtsp_ntp_time_text(time(NULL), buf, n);
}

int b64_encode(const uint8_t *src, int srclen, char *dst, int dstlen)
{
    if (dst == NULL || dstlen <= 0 || srclen < 0 || (src == NULL && srclen > 0)) {
        printf("b64_encode: Assertion `dst != ((void *)0) && dstlen > 0 && srclen >= 0' failed.\n");
        return -1;
    }
    if ((long)AV_BASE64_SIZE(srclen) > (long)dstlen)
        return -1;
    static const uint8_t none = 0;
    if (av_base64_encode(dst, dstlen, srclen > 0 ? src : &none, srclen) == NULL)
        return -1;
    return (int)strlen(dst);
}

static bool b64_char(char c)
{
    return isalnum((unsigned char)c) || c == '+' || c == '/';
}

/* The 6-bit value of an alphabet character. */
static int b64_value(char c)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char *p = strchr(alphabet, c);
    return p != NULL && c != '\0' ? (int)(p - alphabet) : -1;
}

int b64_decode(const char *src, uint8_t *dst, int dstlen)
{
    if (dst == NULL || dstlen <= 0) {
        printf("b64_decode: Assertion `dst != ((void *)0) && dstlen > 0' failed.\n");
        return -1;
    }
    if (src == NULL)
        return -1;
    const char *b = src;
    while (*b != '\0' && isspace((unsigned char)*b))
        b++;
    size_t n = strlen(b);
    while (n > 0 && isspace((unsigned char)b[n - 1]))
        n--;
    if (n % 4 != 0)
        return -1;
    /* The alphabet throughout, "=" only as the last one or two. */
    size_t pad = n >= 1 && b[n - 1] == '=' ? (n >= 2 && b[n - 2] == '=' ? 2 : 1) : 0;
    for (size_t i = 0; i < n - pad; i++)
        if (!b64_char(b[i]))
            return -1;
    /* The bits below the last byte are zero in a canonical text: one text
     * per byte string. */
    if ((pad == 1 && (b64_value(b[n - 2]) & 0x3) != 0) || (pad == 2 && (b64_value(b[n - 3]) & 0xF) != 0))
        return -1;
    size_t out = n / 4 * 3 - pad;
    if (out > (size_t)dstlen)
        return -1;
    if (n == 0)
        return 0;
    std::string text(b, n);
    int got = av_base64_decode(dst, text.c_str(), dstlen);
    return got == (int)out ? got : -1;
}

int rtsp_random_session(int chn)
{
    if (chn < 0 || chn >= MAX_RTSP_CLIENT || rtsp[chn] == NULL)
        return -1;
    int32_t id = (int32_t)((uint64_t)rtp_random_number() * 10 / 100001) + 1;
    if (id == 0)
        id = 1;
    rtsp[chn]->session_id = id;
    return id;
}

uint32_t rtsp_random32_second(int type)
{
    /* The same digest of process state as the first identifier, with the
     * same MD5. */
    return rtsp_random32(type);
}

uint32_t rtsp_pack_words(uint16_t hi, uint16_t lo)
{
    return (uint32_t)hi << 16 | lo;
}
