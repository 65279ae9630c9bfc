/* The sequence and picture parameter sets of the recording encoder
 * (channel 0), captured once per process from the first key frame the
 * segment loop takes (the encoder repeats them before every IDR): every
 * segment's writer starts its video track with them, and playback puts
 * them before every IDR. Taking them from the recording's own frame, not
 * from one read for the purpose, lets the first segment start at the
 * encoder's first IDR instead of a whole GOP later. A set too large for
 * the 64-byte copies is left out, never a reason not to record: the
 * segment loop then hands the stream's own sets to each segment's
 * writer. */
#include "core/cdr_record.h"

#include "platform/mpi_venc.h"

#include <stdio.h>
#include <string.h>

uint8_t recspsdata[CDR_MP4_PARAM_SET_LEN];
uint8_t recppsdata[CDR_MP4_PARAM_SET_LEN];
int32_t recspslen = 0;
int32_t recppslen = 0;

/* The capture has seen a set it could not keep (record thread only). */
static int s_sps_seen = 0;
static int s_pps_seen = 0;

int cdr_record_take_param_set(uint8_t *dst, int32_t *dst_len, const uint8_t *src, int len)
{
    if (dst == NULL || dst_len == NULL || src == NULL || len <= 0 || len > CDR_RECORD_PARAM_SET_MAX) {
        printf("[%s]-%d: parameter set of %d bytes refused\n", "update_sps_pps", __LINE__, len);
        return -1;
    }
    memcpy(dst, src, (size_t)len);
    *dst_len = len;
    return 0;
}

/* Takes the SPS and PPS out of one frame's packs; a set that can't be
 * kept counts as seen. */
static void take_sets(const VENC_STREAM_S *stream)
{
    for (HI_U32 i = 0; i < stream->u32PackCount; i++) {
        const VENC_PACK_S *pack = &stream->pstPack[i];
        int type = pack->DataType.enH264EType;
        if (type != H264E_NALU_SPS && type != H264E_NALU_PPS)
            continue;
        /* the payload after the pack's offset begins with a 4-byte start code */
        int len = (int)pack->u32Len - (int)pack->u32Offset - 4;
        const uint8_t *data = pack->pu8Addr + pack->u32Offset + 4;
        if (type == H264E_NALU_SPS)
            s_sps_seen |= cdr_record_take_param_set(recspsdata, &recspslen, data, len) != 0;
        else
            s_pps_seen |= cdr_record_take_param_set(recppsdata, &recppslen, data, len) != 0;
    }
}

/* Both sets are captured, or were seen and can't be kept. */
static int sets_done(void)
{
    return (recspslen > 0 || s_sps_seen) && (recppslen > 0 || s_pps_seen);
}

int update_sps_pps(const VENC_STREAM_S *stream)
{
    if (stream == NULL || stream->pstPack == NULL)
        return -1;
    if (sets_done())
        return 0;
    take_sets(stream);
    if (sets_done()) {
        printf("recspslen %d\n", recspslen);
        printf("recppslen %d\n", recppslen);
    }
    return 0;
}
