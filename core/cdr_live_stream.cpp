/* The live stream of encoder channel 1. The live thread (cdr_live_thread_pro)
 * idles while nobody plays "live.sdp" and no push runs; otherwise it takes
 * each frame of channel 1, starts at a sequence parameter set and hands
 * every NAL unit to slot 1 (the "live.sdp" session) and, during a push,
 * slot 4 (the RTSP push client). The status callback of "live.sdp" runs
 * on the RTSP server's request threads; the flags are atomics shared with
 * playback. */
#include "core/cdr_live_stream.h"

#include "core/cdr_rec_play.h"
#include "librtsp/cdr_rtsp.h"
#include "net/cdr_rtsp_push.h"
#include "platform/mpi_venc.h"

#include <pthread.h>
#include <stdio.h>
#include <sys/select.h>
#include <unistd.h>

#define LIVE_VENC_CHN 1
#define LIVE_MAX_PACKS 128

cdr_stream_callbak_t g_fun_callbak[CDR_STREAM_CALLBAK_SLOTS];
std::atomic<int32_t> g_nLivePlayFlag{0};
std::atomic<uint8_t> g_ucRealtimePushAVFlag{0};
int32_t g_nLiveSession = -1;
std::atomic<int32_t> g_nLiveSessionStatus{0};

/* Set while frames arrive that nobody plays: forwarding to "live.sdp"
 * then resumes at the next SPS, so the client gets a decodable start. */
static std::atomic<int> g_live_restart{0};

void cdr_stream_callbak_clear(void)
{
    for (int i = 0; i < CDR_STREAM_CALLBAK_SLOTS; i++)
        g_fun_callbak[i] = NULL;
}

int cdr_stream_setevent_callbak(int slot, cdr_stream_callbak_t cb)
{
    if (cb == NULL) {
        printf("[%s->%d] callbak is NULL\r\n", "cdr_stream_setevent_callbak", 478);
        return -1;
    }
    if (slot < 0 || slot >= CDR_STREAM_CALLBAK_SLOTS)
        return -1;
    g_fun_callbak[slot] = cb;
    for (int i = 0; i < CDR_STREAM_CALLBAK_SLOTS; i++)
        if (g_fun_callbak[i] != NULL)
            printf("%s g_fun_callbak[%d] is register.\n", "cdr_stream_setevent_callbak", i);
    return 0;
}

int live_stream_callbak(void *ctx, const uint8_t *data, int len, cdr_frame_info_t info)
{
    if (g_nLivePlayFlag != 1) {
        g_live_restart = 1;
        return 0;
    }
    if (g_live_restart && info.nal_type != H264E_NALU_SPS)
        return 0;
    cdr_rtsp_send_frame(g_nLiveSession, data, len, info.pts);
    g_live_restart = 0;
    return 0;
}

int push_stream_callbak(void *ctx, const uint8_t *data, int len, cdr_frame_info_t info)
{
    cdr_rtsp_push_frame(data, len, info.pts);
    return 0;
}

int cdr_live_rtsp_cb(int status)
{
    g_nLiveSessionStatus = status;
    if (status == RTSP_METHOD_PLAY) {
        cdr_rec_pause();
        /* Every new player, also one taking the session over from another,
         * starts at a sequence parameter set. */
        g_live_restart = 1;
        g_nLivePlayFlag = 1;
    } else if (status == RTSP_METHOD_TEARDOWN) {
        g_nLivePlayFlag = 0;
    }
    printf("%s nStatus:%d\r\n", "cdr_live_rtsp_cb", status);
    return 0;
}

static bool live_wanted(void)
{
    return g_nLivePlayFlag == 1 || g_ucRealtimePushAVFlag == 1;
}

/* Hands the packs of one frame to the callbacks; *started tracks the
 * start at an SPS. */
static void live_deliver(const VENC_STREAM_S *stream, bool *started)
{
    for (HI_U32 i = 0; i < stream->u32PackCount; i++) {
        const VENC_PACK_S *pack = &stream->pstPack[i];
        uint16_t type = (uint16_t)pack->DataType.enH264EType;
        if (!*started && type != H264E_NALU_SPS)
            continue;
        *started = true;
        const uint8_t *data = pack->pu8Addr ? pack->pu8Addr + pack->u32Offset : NULL;
        int len = (int)(pack->u32Len - pack->u32Offset);
        if (data == NULL || len <= 4 || len > CDR_LIVE_FRAME_MAX)
            continue;
        cdr_frame_info_t info = {type, 0, pack->u64PTS};
        if (g_fun_callbak[1] != NULL)
            g_fun_callbak[1](NULL, data, len, info);
        if (g_ucRealtimePushAVFlag == 1 && g_fun_callbak[4] != NULL)
            g_fun_callbak[4](NULL, data, len, info);
    }
}

/* Frames the channel kept while nobody watched are seconds old: they are
 * released unsent, so the client starts at the present picture. */
static void live_drain(int fd, VENC_PACK_S *packs)
{
    for (int n = 0; fd >= 0 && n < 1024; n++) {
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(fd, &rfds);
        struct timeval tv = {0, 0};
        VENC_CHN_STAT_S stat;
        if (select(fd + 1, &rfds, NULL, NULL, &tv) <= 0 || HI_MPI_VENC_Query(LIVE_VENC_CHN, &stat) != 0)
            return;
        VENC_STREAM_S stream;
        stream.pstPack = packs;
        stream.u32PackCount = stat.u32CurPacks < LIVE_MAX_PACKS ? stat.u32CurPacks : LIVE_MAX_PACKS;
        if (HI_MPI_VENC_GetStream(LIVE_VENC_CHN, &stream, 0) != 0)
            return;
        HI_MPI_VENC_ReleaseStream(LIVE_VENC_CHN, &stream);
    }
}

void *cdr_live_thread_pro(void *arg)
{
    int fd = HI_MPI_VENC_GetFd(LIVE_VENC_CHN);
    static VENC_PACK_S packs[LIVE_MAX_PACKS];
    bool started = false;
    for (;;) {
        if (!live_wanted()) {
            while (!live_wanted()) {
                usleep(1000000);
                started = false;
            }
            live_drain(fd, packs);
        }
        fd_set rfds;
        FD_ZERO(&rfds);
        struct timeval tv = {2, 0};
        int rc = -1;
        if (fd >= 0) {
            FD_SET(fd, &rfds);
            rc = select(fd + 1, &rfds, NULL, NULL, &tv);
        }
        if (rc <= 0) {
            printf("%s select failed!\n", "cdr_live_thread_pro");
            usleep(1000000);
            if (fd < 0)
                fd = HI_MPI_VENC_GetFd(LIVE_VENC_CHN);
            continue;
        }
        VENC_CHN_STAT_S stat;
        HI_S32 ret = HI_MPI_VENC_Query(LIVE_VENC_CHN, &stat);
        if (ret != 0) {
            printf("HI_MPI_VENC_Query chn[%d] failed with %#x!\n", LIVE_VENC_CHN, ret);
            continue;
        }
        VENC_STREAM_S stream;
        stream.pstPack = packs;
        stream.u32PackCount = stat.u32CurPacks < LIVE_MAX_PACKS ? stat.u32CurPacks : LIVE_MAX_PACKS;
        ret = HI_MPI_VENC_GetStream(LIVE_VENC_CHN, &stream, 1);
        if (ret != 0) {
            printf("HI_MPI_VENC_GetStream .. failed with %#x!\n", ret);
            continue;
        }
        live_deliver(&stream, &started);
        ret = HI_MPI_VENC_ReleaseStream(LIVE_VENC_CHN, &stream);
        if (ret != 0) {
            printf("[%s]-%d: ", "cdr_live_thread_pro", 936);
            printf("HI_MPI_VENC_ReleaseStream chn[%d] .. failed with %#x!\n", LIVE_VENC_CHN, ret);
        }
    }
    return NULL;
}

int cdr_create_live_thread(void)
{
    pthread_t tid;
    if (pthread_create(&tid, NULL, cdr_live_thread_pro, NULL) != 0) {
        printf("[%s - %d]: ", "cdr_create_live_thread", 960);
        printf("cdr_create_live_thread failed!\n");
        return -1;
    }
    pthread_detach(tid);
    return 0;
}

int cdr_live_stream_start(void)
{
    cdr_create_live_thread();
    cdr_stream_setevent_callbak(1, live_stream_callbak);
    cdr_stream_setevent_callbak(4, push_stream_callbak);
    g_nLiveSession = cdr_rtsp_create_mediasession("live.sdp", CDR_LIVE_FRAME_MAX, cdr_live_rtsp_cb);
    return g_nLiveSession < 0 ? -1 : 0;
}
