/* Handlers of the vehicle platform's real-time audio/video request
 * (0x9101) and transmission control (0x9102), on the platform's
 * message-processing thread, one message at a time.
 *
 * g_sRealTimeAVBody is written and read only by these handlers. The photo
 * request's flag and URL (g_ucCapturePictureFlag, s_UrlBuff) are set here
 * and read by the photo event on whichever thread takes a photo, so the
 * flag is atomic and the URL has its lock. The push state belongs to the
 * push client (net/cdr_rtsp_push). */
#include "vehicle/bb_handle_av.h"

#include "core/cdr_live_stream.h"
#include "core/cdr_photo.h"
#include "net/cdr_rtsp_push.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

sRealTimeAVBody g_sRealTimeAVBody;

static std::atomic<uint8_t> g_ucCapturePictureFlag{0};
static std::mutex g_url_lock;
static char s_UrlBuff[BB_AV_ADDR_MAX];

int bb_get_capture_picture_flag(void)
{
    int flag = g_ucCapturePictureFlag;
    printf("g_ucCapturePictureFlag:%d\n", flag);
    return flag;
}

void bb_set_capture_picture_flag(int value)
{
    g_ucCapturePictureFlag = (uint8_t)value;
}

int bb_get_upload_url(char *buf, size_t size)
{
    std::lock_guard<std::mutex> guard(g_url_lock);
    if (buf == NULL || size == 0 || strnlen(s_UrlBuff, sizeof(s_UrlBuff)) >= size)
        return -1;
    strcpy(buf, s_UrlBuff);
    return 0;
}

int bb_set_upload_url(const char *bytes, size_t count)
{
    std::lock_guard<std::mutex> guard(g_url_lock);
    if (bytes == NULL || count == 0 || count > sizeof(s_UrlBuff))
        return -1;
    memcpy(s_UrlBuff, bytes, count);
    s_UrlBuff[count - 1] = '\0';
    return 0;
}

/* The request body within the frame: it ends before the check code and
 * the closing flag, and never runs past the header's body length. */
static int av_body(BBMsgBag f, sBBMsgHeaderPack hdr, const uint8_t **body)
{
    int start = 1 + (int)hdr.iHeaderLen;
    int end = f.len - 2;
    if (end > start + (int)hdr.sMsgBodyAttr.MsgBodyLen)
        end = start + (int)hdr.sMsgBodyAttr.MsgBodyLen;
    *body = f.data + start;
    return end > start ? end - start : 0;
}

/* Byte i of the body; fields the frame does not hold read as 0. */
static uint8_t body_u8(const uint8_t *body, int len, int i)
{
    return i < len ? body[i] : 0;
}

static uint16_t body_u16(const uint8_t *body, int len, int i)
{
    return (uint16_t)(body_u8(body, len, i) << 8 | body_u8(body, len, i + 1));
}

/* Tears the running push down for url, as a stop request asks. */
static void av_stop_push(const char *url)
{
    if (g_ucRealtimePushAVFlag != 1)
        return;
    cdr_rtsp_push_teardown(url);
    cdr_rtsp_push_end();
}

int bb_handle_realtime_av(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    const uint8_t *body;
    int len = av_body(frame, hdr, &body);
    sRealTimeAVBody req;
    memset(&req, 0, sizeof(req));
    int n = body_u8(body, len, 0);
    /* The address text must lie inside the frame and fit its field. */
    if (len < 1 || 1 + n > len || n > BB_AV_ADDR_MAX) {
        printf("real-time request refused: address text of %d bytes in a body of %d\n", n, len);
        g_VexaAckBag[0] = 1;
        return 0;
    }
    req.ucServerIPAddrLen = (uint8_t)n;
    memcpy(req.usServerIPAddr, body + 1, (size_t)n);
    req.usServerTCPListenPort = body_u16(body, len, n + 1);
    req.usServerUDPListenPort = body_u16(body, len, n + 3);
    req.ucAVChanlNm = body_u8(body, len, n + 5);
    req.ucMediumType = body_u8(body, len, n + 6);
    req.ucStreamType = body_u8(body, len, n + 7);
    req.ucSwitchFlag = body_u8(body, len, n + 8);
    char shown[sizeof(req.usServerIPAddr) + 16];
    cdr_url_mask(req.usServerIPAddr, shown, sizeof(shown));
    printf("sRealTimeAVBody.usServerIPAddr:%s\n", shown);

    if (req.ucMediumType == 1) {
        if (g_ucRealtimePushAVFlag == 0) {
            cdr_rtsp_push_start(req.usServerIPAddr);
            g_sRealTimeAVBody = req;
        }
    } else if (req.ucMediumType == 2) {
        if (n > BB_AV_PHOTO_URL_MAX) {
            printf("real-time request refused: photo URL longer than %d characters\n", BB_AV_PHOTO_URL_MAX);
            g_VexaAckBag[0] = 1;
            return 0;
        }
        bb_set_capture_picture_flag(1);
        bb_set_upload_url(req.usServerIPAddr, (size_t)n + 1);
        /* The photo event posts the picture and clears the flag. */
        cdr_take_photo(0);
    }

    if (req.ucSwitchFlag == 0)
        av_stop_push(req.usServerIPAddr);
    else if ((req.ucSwitchFlag == 1 || req.ucSwitchFlag == 2) && req.ucMediumType == 1)
        cdr_rtsp_push_keepalive();
    return 0;
}

int bb_handle_av_control(BBMsgBag frame, sBBMsgHeaderPack hdr, sTatoiResultPackage *pkg)
{
    const uint8_t *body;
    int len = av_body(frame, hdr, &body);
    if (len < 2) {
        printf("transmission control refused: body of %d bytes\n", len);
        g_VexaAckBag[0] = 1;
        return 0;
    }
    uint8_t command = body[1];
    if (command == 0)
        av_stop_push(g_sRealTimeAVBody.usServerIPAddr);
    else if (command == 127)
        cdr_rtsp_push_keepalive();
    return 0;
}
