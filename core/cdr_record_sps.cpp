/* The sequence and picture parameter sets of the recording encoder
 * (channel 0), captured once per process from its stream: every segment's
 * writer starts its video track with them, and playback puts them before
 * every IDR. A set too large for the 64-byte copies is left out, never a
 * reason not to record: the segment loop then hands the stream's own sets
 * to each segment's writer. */
#include "core/cdr_record.h"

#include "platform/mpi_venc.h"
#include "vehicle/cdr_device.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

uint8_t recspsdata[CDR_MP4_PARAM_SET_LEN];
uint8_t recppsdata[CDR_MP4_PARAM_SET_LEN];
int32_t recspslen = 0;
int32_t recppslen = 0;

/* The capture has seen a set it could not keep (record thread only). */
static int s_sps_seen = 0;
static int s_pps_seen = 0;

/* Room for the packs of one frame. */
#define CDR_RECORD_MAX_PACKS 128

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

int update_sps_pps(void)
{
    if (sets_done()) {
        printf("recspslen %d\n", recspslen);
        printf("recppslen %d\n", recppslen);
        return 0;
    }
    const VENC_CHN chn = 0;
    int fd = HI_MPI_VENC_GetFd(chn);
    VENC_PACK_S *packs = (VENC_PACK_S *)calloc(CDR_RECORD_MAX_PACKS, sizeof(VENC_PACK_S));
    if (packs == NULL)
        return -1;

    while (!sets_done() && cdr_device_is_running()) {
        fd_set fds;
        FD_ZERO(&fds);
        struct timeval tv = {2, 0};
        if (fd >= 0)
            FD_SET(fd, &fds);
        if (fd < 0 || select(fd + 1, &fds, NULL, NULL, &tv) <= 0) {
            printf("%s select failed!\n", "update_sps_pps");
            sleep(1);
            fd = HI_MPI_VENC_GetFd(chn);
            continue;
        }
        VENC_CHN_STAT_S stat;
        HI_S32 s32Ret = HI_MPI_VENC_Query(chn, &stat);
        if (s32Ret != HI_SUCCESS) {
            printf("HI_MPI_VENC_Query chn[%d] failed with %#x!\n", chn, s32Ret);
            usleep(1000);
            continue;
        }
        VENC_STREAM_S stream;
        memset(&stream, 0, sizeof(stream));
        stream.pstPack = packs;
        stream.u32PackCount = stat.u32CurPacks < CDR_RECORD_MAX_PACKS ? stat.u32CurPacks : CDR_RECORD_MAX_PACKS;
        s32Ret = HI_MPI_VENC_GetStream(chn, &stream, 1);
        if (s32Ret != HI_SUCCESS) {
            printf("HI_MPI_VENC_GetStream main.. failed with %#x!\n", s32Ret);
            usleep(1000);
            continue;
        }
        take_sets(&stream);
        s32Ret = HI_MPI_VENC_ReleaseStream(chn, &stream);
        if (s32Ret != HI_SUCCESS) {
            printf("[%s]-%d: ", "update_sps_pps", 320);
            printf("HI_MPI_VENC_ReleaseStream chn[%d] main.. failed with %#x!\n", chn, s32Ret);
            usleep(1000);
        }
    }
    free(packs);
    printf("recspslen %d\n", recspslen);
    printf("recppslen %d\n", recppslen);
    return sets_done() ? 0 : -1;
}
