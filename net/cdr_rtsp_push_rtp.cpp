/* RTP packets of the push (RFC 6184): one NAL unit of the live channel cut
 * into single NAL packets or FU-A fragments of 500 bytes, interleaved on
 * channel 0 of the RTSP connection. Frames come from the live thread only,
 * so the RTP sequence number is that thread's; the connection itself is
 * shared with the requests under the push lock (cdr_rtsp_push.cpp). */
#include "net/cdr_rtsp_push.h"

#include <stdio.h>
#include <string.h>

/* Runs on for the life of the program, across pushes. */
static uint16_t g_push_rtp_seq;

static void rtp_header(uint8_t *p, int marker, uint16_t seq, uint32_t ts)
{
    p[0] = 0x80;
    p[1] = (uint8_t)((marker ? 0x80 : 0) | CDR_PUSH_PAYLOAD_TYPE);
    p[2] = (uint8_t)(seq >> 8);
    p[3] = (uint8_t)seq;
    p[4] = (uint8_t)(ts >> 24);
    p[5] = (uint8_t)(ts >> 16);
    p[6] = (uint8_t)(ts >> 8);
    p[7] = (uint8_t)ts;
    p[8] = (uint8_t)(CDR_PUSH_SSRC >> 24);
    p[9] = (uint8_t)(CDR_PUSH_SSRC >> 16);
    p[10] = (uint8_t)(CDR_PUSH_SSRC >> 8);
    p[11] = (uint8_t)CDR_PUSH_SSRC;
}

void cdr_rtsp_push_packetise(const uint8_t *nal, int len, uint32_t ts, uint16_t *seq, cdr_push_emit_t emit,
                             void *ctx)
{
    if (nal == NULL || len < 1 || seq == NULL || emit == NULL)
        return;
    uint8_t pkt[CDR_PUSH_RTP_HEADER + 2 + CDR_PUSH_FRAGMENT];
    uint8_t nri = nal[0] & 0x60;
    uint8_t type = nal[0] & 0x1F;
    /* A unit whose payload fits one fragment goes whole: a single FU-A
     * fragment would need both its start and end bits, which RFC 6184
     * forbids. */
    if (len - 1 <= CDR_PUSH_FRAGMENT) {
        rtp_header(pkt, 1, (*seq)++, ts);
        pkt[CDR_PUSH_RTP_HEADER] = nri | type;
        memcpy(pkt + CDR_PUSH_RTP_HEADER + 1, nal + 1, (size_t)len - 1);
        emit(ctx, pkt, CDR_PUSH_RTP_HEADER + len);
        return;
    }
    for (int off = 1; off < len;) {
        int chunk = len - off < CDR_PUSH_FRAGMENT ? len - off : CDR_PUSH_FRAGMENT;
        int last = off + chunk == len;
        rtp_header(pkt, last, (*seq)++, ts);
        pkt[CDR_PUSH_RTP_HEADER] = nri | 28;
        pkt[CDR_PUSH_RTP_HEADER + 1] = (uint8_t)(type | (off == 1 ? 0x80 : 0) | (last ? 0x40 : 0));
        memcpy(pkt + CDR_PUSH_RTP_HEADER + 2, nal + off, (size_t)chunk);
        emit(ctx, pkt, CDR_PUSH_RTP_HEADER + 2 + chunk);
        off += chunk;
    }
}

static int push_emit(void *ctx, const uint8_t *packet, int len)
{
    return cdr_rtsp_push_send(packet, len);
}

int cdr_rtsp_push_frame(const uint8_t *data, int len, uint64_t pts)
{
    if (data == NULL || len < 5) {
        printf("this data's lens is not a frame\n");
        return -1;
    }
    /* 90 kHz from the frame's µs time stamp: every unit of a frame (SPS,
     * PPS, slice) shares it, and the stamps follow the encoder's clock. */
    uint32_t ts = (uint32_t)(pts * 9 / 100);
    cdr_rtsp_push_packetise(data + 4, len - 4, ts, &g_push_rtp_seq, push_emit, NULL);
    return 0;
}
