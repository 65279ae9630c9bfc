/* Vehicle-platform replies: the reply bodies by request id, the framing and
 * queueing of a reply, the busy answer, and the reply sender.
 *
 * Replies are queued by processing threads, the receive poller (busy
 * answers) and upload reports. g_reply_lock serialises the taking of the
 * reply serial number with the push of the frame that carries it, so
 * serial numbers are unique and leave in order; the busy answer also reads
 * the serial number it quotes under that lock. The reply poller pops and
 * writes without it. */
#include "vehicle/bb_media_search.h"
#include "vehicle/bb_process.h"
#include "vehicle/cdr_uart.h"

#include <stdio.h>
#include <string.h>

#include <mutex>

/* How long a reply waits for a free slot: the sender frees one every
 * 500 ms, so a full queue drains well within this. */
#define BB_REPLY_SLOT_WAIT_MS 10000

static std::mutex g_reply_lock;

static int put_u16(uint8_t *p, uint16_t v)
{
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
    return 2;
}

static int put_u32_le(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
    return 4;
}

static int put_f32_le(uint8_t *p, float f)
{
    uint32_t v;
    memcpy(&v, &f, 4);
    return put_u32_le(p, v);
}

void bb_build_reply_body(BBMsgBag *body, sBBMsgHeaderPack req, const sTatoiResultPackage *pkg)
{
    uint8_t *p = body->data;
    int n = 0;
    uint16_t r = pkg->sResponsePack.usResponseSerialNm;
    switch (req.usMsgID) {
    case 0x8900:
        p[n++] = 0xFD;
        p[n++] = pkg->ucPassthroughLead[0];
        p[n++] = pkg->ucPassthroughLead[1];
        p[n++] = pkg->ucPassthroughCmd;
        p[n++] = pkg->ucPassthroughSubCmd;
        n += put_u16(p + n, pkg->usPassthroughLen);
        if (pkg->sVeXaRalationBag.ucCmdKey == 0x38) {
            p[n++] = pkg->sVeXaRalationBag.ucCmdKey;
            p[n++] = pkg->sVeXaRalationBag.ucByte[0];
            p[n++] = pkg->sVeXaRalationBag.ucByte[1];
            n += put_u16(p + n, pkg->usAnswerValue);
        }
        break;
    case 0x9101:
    case 0x9102:
        n += put_u16(p + n, r);
        n += put_u16(p + n, pkg->usRequestMsgID);
        p[n++] = g_VexaAckBag[0];
        break;
    case 0x9201:
        /* Nothing: the playback request is acknowledged by a header-only
         * reply. */
        break;
    case 0x9205:
        n += put_u16(p + n, r);
        n += put_u16(p + n, pkg->usMediaDataTatoil);
        for (int i = 0; i < pkg->usMediaDataCnt && i < BB_SEARCH_ITEMS; i++) {
            const sSearchSourceItem *it = &g_sSearchSourceBuf[i];
            p[n++] = it->ucKind;
            bb_time_to_bcd(it->ucStartTime, p + n);
            n += 6;
            bb_time_to_bcd(it->ucEndTime, p + n);
            n += 6;
            memcpy(p + n, it->ucAlarmFlag, 8);
            n += 8;
            p[n++] = it->ucAVType;
            p[n++] = it->ucStreamType;
            p[n++] = it->ucStorageType;
            n += put_u32_le(p + n, it->uiFileSize);
        }
        break;
    case 0xFB81:
        n += put_u16(p + n, r);
        n += put_u16(p + n, pkg->usMediaDataTatoil);
        for (int i = 0; i < pkg->usMediaDataCnt && i < BB_SEARCH_ITEMS; i++) {
            const sSearchPictItem *it = &g_sSearchTotailPictBuf[i];
            n += put_u32_le(p + n, (uint32_t)(i + 1));
            p[n++] = pkg->ucSearchMediaType;
            p[n++] = pkg->ucSearchEcho[0];
            p[n++] = pkg->ucSearchEcho[1];
            p[n++] = 0;
            n += put_f32_le(p + n, it->latitude);
            n += put_f32_le(p + n, it->longitude);
            uint8_t len = it->ucPathLen <= sizeof(it->ucPath) ? it->ucPathLen : sizeof(it->ucPath);
            p[n++] = len;
            memcpy(p + n, it->ucPath, len);
            n += len;
            n += put_u32_le(p + n, it->uiFileSize);
            bb_time_to_bcd(it->ucFileTime, p + n);
            n += 6;
            p[n++] = 0;
            p[n++] = 0;
        }
        break;
    case 0xFB80:
        n += put_u16(p + n, r);
        p[n++] = 1;
        p[n++] = pkg->ucMediaParam;
        bb_time_to_bcd(pkg->ucEarliestTime, p + n);
        n += 6;
        bb_time_to_bcd(pkg->ucLatestTime, p + n);
        n += 6;
        n += put_u16(p + n, pkg->usMediaCount);
        break;
    case 0xFB82:
    case 0xFB83:
        n += put_u16(p + n, r);
        p[n++] = pkg->ucResult;
        break;
    default:
        n += put_u16(p + n, r);
        n += put_u16(p + n, pkg->usRequestMsgID);
        p[n++] = pkg->ucResult;
        break;
    }
    body->len = n;
}

/* Frames a reply body to req and queues it; the caller holds g_reply_lock,
 * which covers the serial number the header takes. */
static void bb_queue_reply_locked(sBBMsgHeaderPack req, const BBMsgBag *body, uint8_t sub, uint16_t total,
                                  uint16_t index)
{
    sBBMsgHeaderPack reply;
    bb_build_reply_header(req, &reply, sub, (uint16_t)body->len, total, index);
    uint8_t hdr_buf[20] = {0};
    BBMsgBag hdr = {0, hdr_buf};
    bb_encode_header(&hdr, reply);
    static uint8_t frame_buf[BB_FRAME_MAX_ESCAPED];   /* used under g_reply_lock only */
    memset(frame_buf, 0, sizeof(frame_buf));
    BBMsgBag frame = {0, frame_buf};
    if (bb_pack_message(hdr.len, hdr.data, body->len, body->data, &frame) != 0)
        return;
    bb_bag_queue_push_wait(&stRetuBagQueue, frame.data, frame.len, BB_REPLY_SLOT_WAIT_MS);
}

void bb_send_response(sBBMsgHeaderPack req, sTatoiResultPackage pkg)
{
    uint8_t body_buf[BB_BODY_MAX] = {0};
    BBMsgBag body = {0, body_buf};
    bb_build_reply_body(&body, req, &pkg);
    std::lock_guard<std::mutex> guard(g_reply_lock);
    bb_queue_reply_locked(req, &body, (uint8_t)bb_need_sub_package((uint16_t)body.len), 0, 0);
}

void bb_send_response_package(sBBMsgHeaderPack req, sTatoiResultPackage pkg, uint8_t sub, uint16_t total,
                              uint16_t index)
{
    uint8_t body_buf[BB_BODY_MAX] = {0};
    BBMsgBag body = {0, body_buf};
    bb_build_reply_body(&body, req, &pkg);
    std::lock_guard<std::mutex> guard(g_reply_lock);
    bb_queue_reply_locked(req, &body, sub, total, index);
}

void bb_send_busy_answer(BBMsgBag frame)
{
    uint8_t buf[BB_RECV_FRAME_MAX + 1] = {0};
    BBMsgBag f;
    sBBMsgHeaderPack req;
    bb_open_frame(frame, buf, &f, &req);

    std::lock_guard<std::mutex> guard(g_reply_lock);
    /* The body quotes the serial number this answer itself carries. */
    uint8_t body_buf[3];
    put_u16(body_buf, bb_peek_response_serial());
    body_buf[2] = 5;
    BBMsgBag body = {3, body_buf};
    bb_queue_reply_locked(req, &body, 0, 0, 0);
}

void bb_send_pending_reply(void)
{
    static uint8_t frame[BB_FRAME_MAX_ESCAPED];   /* reply poller only */
    int len = bb_bag_queue_pop(&stRetuBagQueue, frame, sizeof(frame));
    if (len <= 0)
        return;
    printf("\xe5\x91\xbd\xe4\xbb\xa4\xe5\x9b\x9e\xe5\xa4\x8d:\n");   /* "command reply" */
    bb_dump_hex(frame, len);
    bb_uart_write_frame(frame, len);
}

int bb_uart_write_frame(const uint8_t *bytes, int len)
{
    return cdr_uart_send_data(bytes, len);
}
