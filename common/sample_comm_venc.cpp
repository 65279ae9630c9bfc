/* Video encoder corner of the media platform layer: creates the encoder
 * channels with their codec block and rate control from the picture-size
 * code and the norm, stops them, and binds processing channels to them.
 * The streams themselves are taken by their readers (record, live, photo),
 * not here; the stream savers below serve no flow of the recorder. */
#include "common/sample_comm_venc.h"
#include "common/sample_comm_log.h"
#include "common/sample_comm_sys.h"
#include "platform/mpi_vb.h"
#include "platform/mpp_sys.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

/* Bit rates in kbit/s by picture-size code. */
struct RateRow {
    // By use: H.264 CBR rate, VBR maximum shared by H.264 and H.265, H.265 CBR rate, MJPEG CBR
    // rate and MJPEG VBR value.
    HI_U32 h264_cbr, vbr_max, h265_cbr, mjpeg_cbr, mjpeg_vbr;
};

// Codes without a case share the default row; for PIC_HD1080 an H.264 CBR channel gets 8192 while
// an H.265 CBR one gets 4096.
static RateRow rate_row(PIC_SIZE_E size)
{
    switch (size) {
    case PIC_QCIF: return {256, 768, 256, 1152, 768};
    case PIC_CIF: case PIC_QVGA: return {512, 1536, 512, 2304, 1536};
    case PIC_D1: case PIC_VGA: return {2048, 2048, 2048, 9216, 6144};
    case PIC_HD720: return {2048, 3072, 3072, 15360, 9216};
    case PIC_HD1080: return {8192, 6144, 4096, 30720, 18432};
    case PIC_5M: return {8192, 8192, 8192, 30720, 36864};
    default: return {4096, 4096, 4096, 30720, 12288};
    }
}

/* The picture fields the JPEG and MJPEG encoders share: one frame a
 * packet, in a buffer of the picture rounded up to whole macroblocks. */
template <class JpegAttr>
static void fill_picture(JpegAttr &j, const SIZE_S &pic)
{
    j.u32MaxPicWidth = pic.u32Width;
    j.u32MaxPicHeight = pic.u32Height;
    // Both sides round up to multiples of 16 before multiplying, e.g. 1920x1080 gives 1920 * 1088
    // = 2088960 bytes; the template needs only these field names, so JPEG and MJPEG attributes
    // share it.
    j.u32BufSize = (pic.u32Width + 15) / 16 * 16 * ((pic.u32Height + 15) / 16 * 16);
    j.bByFrame = HI_TRUE;
    j.u32PicWidth = pic.u32Width;
    j.u32PicHeight = pic.u32Height;
}

// Builds the attributes in a zeroed local and copies them into pstAttr only at the end, so every
// failure leaves the caller's struct untouched. Messages carry the name SAMPLE_COMM_VENC_Start,
// its caller here.
HI_S32 SAMPLE_COMM_VENC_FillAttr(PAYLOAD_TYPE_E enType, VIDEO_NORM_E enNorm, PIC_SIZE_E enSize, HI_S32 enRcMode,
                                 HI_U32 u32Profile, VENC_CHN_ATTR_S *pstAttr)
{
    SIZE_S pic;
    if (SAMPLE_COMM_SYS_GetPicSize(enNorm, enSize, &pic) != HI_SUCCESS) {
        printf("[%s]-%d: Get picture size failed!\n", "SAMPLE_COMM_VENC_Start", __LINE__);
        return HI_FAILURE;
    }
    // PAL gets 25 and every other norm 30; this one value fills each fps slot of the rate-control
    // structs below.
    const HI_U32 fps = enNorm == VIDEO_ENCODING_MODE_PAL ? 25 : 30;
    const RateRow rate = rate_row(enSize);
    VENC_CHN_ATTR_S a;
    memset(&a, 0, sizeof(a));
    a.stVeAttr.enType = enType;
    switch (enType) {
    case PT_H264:
    case PT_H265: {
        // H.265 shares the stAttrH264e member and the H.264-named rate-control members; the type,
        // enRcMode, buffer size, profile and CBR rate set the two apart.
        VENC_ATTR_H264_S &h = a.stVeAttr.stAttrH264e;
        h.u32MaxPicWidth = pic.u32Width;
        h.u32MaxPicHeight = pic.u32Height;
        // One byte per pixel for H.264 and two for H.265: 1920x1080 gives 2073600 or 4147200
        // bytes.
        h.u32BufSize = pic.u32Width * pic.u32Height * (enType == PT_H265 ? 2 : 1);
        // The caller's profile reaches only H.264 channels; H.265 gets 0.
        h.u32Profile = enType == PT_H265 ? 0 : u32Profile;
        h.bByFrame = HI_TRUE;
        h.u32PicWidth = pic.u32Width;
        h.u32PicHeight = pic.u32Height;
        h.u32BFrameNum = 0;
        h.u32RefNum = 1;
        bool h265 = enType == PT_H265;
        if (enRcMode == SAMPLE_RC_CBR) {
            a.stRcAttr.enRcMode = h265 ? VENC_RC_MODE_H265CBR : VENC_RC_MODE_H264CBR;
            // The structs are set by position; only the bit-rate value comes from the size row,
            // e.g. 2048 for PIC_HD720 H.264 CBR and 3072 for PIC_HD720 VBR.
            a.stRcAttr.stAttrH264Cbr = {fps, 1, fps, fps, h265 ? rate.h265_cbr : rate.h264_cbr, 0};
        } else if (enRcMode == SAMPLE_RC_VBR) {
            a.stRcAttr.enRcMode = h265 ? VENC_RC_MODE_H265VBR : VENC_RC_MODE_H264VBR;
            a.stRcAttr.stAttrH264Vbr = {fps, 1, fps, fps, rate.vbr_max, 40, 10};
        } else if (enRcMode == SAMPLE_RC_FIXQP) {
            a.stRcAttr.enRcMode = h265 ? VENC_RC_MODE_H265FIXQP : VENC_RC_MODE_H264FIXQP;
            // Fixed-QP takes nothing from the row; its constants are the same for every picture
            // size.
            a.stRcAttr.stAttrH264FixQp = {fps, fps, fps, 20, 23};
        } else {
            // An unknown mode fails here with HI_FAILURE and no message, unlike the MJPEG branch.
            return HI_FAILURE;
        }
        break;
    }
    case PT_MJPEG: {
        VENC_ATTR_MJPEG_S &m = a.stVeAttr.stAttrMjpeg;
        fill_picture(m, pic);
        if (enRcMode == SAMPLE_RC_CBR) {
            a.stRcAttr.enRcMode = VENC_RC_MODE_MJPEGCBR;
            a.stRcAttr.stAttrMjpegeCbr = {1, fps, fps, rate.mjpeg_cbr, 0};
        } else if (enRcMode == SAMPLE_RC_VBR) {
            a.stRcAttr.enRcMode = VENC_RC_MODE_MJPEGVBR;
            // MJPEG VBR uses the row's mjpeg_vbr value, e.g. 18432 for PIC_HD1080.
            a.stRcAttr.stAttrMjpegeVbr = {1, fps, 5, rate.mjpeg_vbr, 95, 50};
        } else if (enRcMode == SAMPLE_RC_FIXQP) {
            a.stRcAttr.enRcMode = VENC_RC_MODE_MJPEGFIXQP;
            a.stRcAttr.stAttrMjpegeFixQp = {fps, fps, 90};
        } else {
            printf("[%s]-%d: cann't support other mode in this version!\n", "SAMPLE_COMM_VENC_Start", __LINE__);
            return HI_FAILURE;
        }
        break;
    }
    case PT_JPEG: {
        VENC_ATTR_JPEG_S &j = a.stVeAttr.stAttrJpeg;
        fill_picture(j, pic);
        // JPEG through this path sets no rate control, so stRcAttr stays zeroed, and DCF is off;
        // SAMPLE_COMM_VENC_SnapStart is where the caller chooses DCF.
        j.bSupportDCF = HI_FALSE;
        break;
    }
    default:
        printf("[%s]-%d: HI_ERR_VENC_NOT_SUPPORT\r", "SAMPLE_COMM_VENC_Start", __LINE__);
        // An unsupported type returns HI_ERR_VENC_NOT_SUPPORT rather than HI_FAILURE, and pstAttr
        // is not written.
        return HI_ERR_VENC_NOT_SUPPORT;
    }
    *pstAttr = a;
    return HI_SUCCESS;
}

// Create, then start receiving; a create failure passes the platform code through, a start failure
// returns HI_FAILURE. SAMPLE_COMM_VENC_Stop undoes both in reverse order.
HI_S32 SAMPLE_COMM_VENC_Start(VENC_CHN VencChn, PAYLOAD_TYPE_E enType, VIDEO_NORM_E enNorm, PIC_SIZE_E enSize,
                              HI_S32 enRcMode, HI_U32 u32Profile)
{
    VENC_CHN_ATTR_S attr;
    HI_S32 s32Ret = SAMPLE_COMM_VENC_FillAttr(enType, enNorm, enSize, enRcMode, u32Profile, &attr);
    if (s32Ret != HI_SUCCESS)
        return s32Ret;
    s32Ret = HI_MPI_VENC_CreateChn(VencChn, &attr);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VENC_CreateChn [%d] faild with %#x!\n", VencChn, s32Ret);
        return s32Ret;
    }
    s32Ret = HI_MPI_VENC_StartRecvPic(VencChn);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VENC_StartRecvPic faild with%#x!\n", s32Ret);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

// Creates a JPEG channel sized to *pstSize, which must be non-null, without starting to receive;
// SAMPLE_COMM_VENC_SnapProcess starts and stops receiving around each snap.
HI_S32 SAMPLE_COMM_VENC_SnapStart(VENC_CHN VencChn, SIZE_S *pstSize, HI_S32 bSupportDCF)
{
    VENC_CHN_ATTR_S attr;
    memset(&attr, 0, sizeof(attr));
    attr.stVeAttr.enType = PT_JPEG;
    VENC_ATTR_JPEG_S &j = attr.stVeAttr.stAttrJpeg;
    fill_picture(j, *pstSize);
    j.bSupportDCF = bSupportDCF;
    HI_S32 s32Ret = HI_MPI_VENC_CreateChn(VencChn, &attr);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VENC_CreateChn [%d] faild with %#x!\n", VencChn, s32Ret);
        return s32Ret;
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VENC_Stop(VENC_CHN VencChn)
{
    // Receiving stops before the channel is destroyed; if stopping fails, destroy is not
    // attempted.
    HI_S32 s32Ret = HI_MPI_VENC_StopRecvPic(VencChn);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VENC_StopRecvPic vechn[%d] failed with %#x!\n", VencChn, s32Ret);
        return HI_FAILURE;
    }
    s32Ret = HI_MPI_VENC_DestroyChn(VencChn);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VENC_DestroyChn vechn[%d] failed with %#x!\n", VencChn, s32Ret);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

/* Binds or unbinds (op is mpp_sys_bind or mpp_sys_unbind) one pair. */
static HI_S32 bind_pair(const char *func, MPP_CHN_S src, MPP_CHN_S dst,
                        HI_S32 (*op)(const MPP_CHN_S *, const MPP_CHN_S *))
{
    // src and dst are taken by value so callers can pass braced literals; func only labels the
    // message.
    HI_S32 s32Ret = op(&src, &dst);
    if (s32Ret != HI_SUCCESS) {
        printf("[%s]-%d: failed with %#x!\n", func, __LINE__, s32Ret);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VENC_BindVpss(VENC_CHN VeChn, VPSS_GRP VpssGrp, VPSS_CHN VpssChn)
{
    // The VPSS group and channel are the source; encoder channel VeChn on device 0 is the
    // destination.
    return bind_pair("SAMPLE_COMM_VENC_BindVpss", {HI_ID_VPSS, VpssGrp, VpssChn}, {HI_ID_VENC, 0, VeChn}, mpp_sys_bind);
}

HI_S32 SAMPLE_COMM_VENC_UnBindVpss(VENC_CHN VeChn, VPSS_GRP VpssGrp, VPSS_CHN VpssChn)
{
    return bind_pair("SAMPLE_COMM_VENC_UnBindVpss", {HI_ID_VPSS, VpssGrp, VpssChn}, {HI_ID_VENC, 0, VeChn}, mpp_sys_unbind);
}

/* ---- functions no flow uses ---------------------------------------- */

HI_S32 SAMPLE_COMM_VENC_MemConfig(void)
{
    // Walks channels 0 to 63 of the encoder on device 0, each to the default zone; the first
    // failure ends the walk.
    for (VENC_CHN chn = 0; chn < 64; chn++) {
        MPP_CHN_S mpp = {HI_ID_VENC, 0, chn};
        HI_S32 s32Ret = HI_MPI_SYS_SetMemConf(&mpp, NULL);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_SYS_SetMemConf with %#x!\n", s32Ret);
            return HI_FAILURE;
        }
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VENC_BindVo(HI_S32 VoDev, HI_S32 VoChn, VENC_CHN VeChn)
{
    return bind_pair("SAMPLE_COMM_VENC_BindVo", {15, VoDev, VoChn}, {HI_ID_VENC, 0, VeChn}, mpp_sys_bind);
}

HI_S32 SAMPLE_COMM_VENC_UnBindVo(VENC_CHN VeChn, HI_S32 VoDev, HI_S32 VoChn)
{
    return bind_pair("SAMPLE_COMM_VENC_UnBindVo", {15, VoDev, VoChn}, {HI_ID_VENC, 0, VeChn}, mpp_sys_unbind);
}

HI_S32 SAMPLE_COMM_VDEC_BindVenc(HI_S32 VdChn, VENC_CHN VeChn)
{
    // The decoder side is always device 0, channel VdChn.
    return bind_pair("SAMPLE_COMM_VDEC_BindVenc", {5, 0, VdChn}, {HI_ID_VENC, 0, VeChn}, mpp_sys_bind);
}

HI_S32 SAMPLE_COMM_VDEC_UnBindVenc(HI_S32 VdChn, VENC_CHN VeChn)
{
    return bind_pair("SAMPLE_COMM_VDEC_UnBindVenc", {5, 0, VdChn}, {HI_ID_VENC, 0, VeChn}, mpp_sys_unbind);
}

HI_S32 SAMPLE_COMM_VENC_GetFilePostfix(PAYLOAD_TYPE_E enPayload, char *szFilePostfix)
{
    const char *s;
    // Covers more payloads than SAMPLE_COMM_SYS_Payload2FilePostfix, adding .h265 and .mp4; the
    // buffer needs six bytes and stays untouched on an unknown type.
    switch (enPayload) {
    case PT_JPEG: s = ".jpg"; break;
    case PT_H264: s = ".h264"; break;
    case PT_MP4VIDEO: s = ".mp4"; break;
    case PT_H265: s = ".h265"; break;
    case PT_MJPEG: s = ".mjp"; break;
    default:
        SAMPLE_PRT("payload type err!\n");
        return HI_FAILURE;
    }
    strcpy(szFilePostfix, s);
    return HI_SUCCESS;
}

/* Every saver writes each pack's payload (from its offset) and flushes. */
HI_S32 SAMPLE_COMM_VENC_SaveFile(FILE *pFd, VENC_STREAM_S *pstStream)
{
    for (HI_U32 i = 0; i < pstStream->u32PackCount; i++) {
        const VENC_PACK_S &p = pstStream->pstPack[i];
        // Each pack's payload starts u32Offset bytes into its buffer, so u32Len - u32Offset bytes
        // are written; fwrite's result is not checked, so the function always returns HI_SUCCESS.
        fwrite(p.pu8Addr + p.u32Offset, p.u32Len - p.u32Offset, 1, pFd);
        fflush(pFd);
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VENC_SaveMJpeg(FILE *f, VENC_STREAM_S *s) { return SAMPLE_COMM_VENC_SaveFile(f, s); }
HI_S32 SAMPLE_COMM_VENC_SaveJpeg(FILE *f, VENC_STREAM_S *s) { return SAMPLE_COMM_VENC_SaveFile(f, s); }
HI_S32 SAMPLE_COMM_VENC_SaveH264(FILE *f, VENC_STREAM_S *s) { return SAMPLE_COMM_VENC_SaveFile(f, s); }
HI_S32 SAMPLE_COMM_VENC_SaveH265(FILE *f, VENC_STREAM_S *s) { return SAMPLE_COMM_VENC_SaveFile(f, s); }

HI_S32 SAMPLE_COMM_VENC_SaveStream(PAYLOAD_TYPE_E enType, FILE *pFd, VENC_STREAM_S *pstStream)
{
    // JPEG has no case here and fails; SAMPLE_COMM_VENC_SaveSnap calls SAMPLE_COMM_VENC_SaveJpeg
    // directly instead.
    switch (enType) {
    case PT_H264: return SAMPLE_COMM_VENC_SaveH264(pFd, pstStream);
    case PT_H265: return SAMPLE_COMM_VENC_SaveH265(pFd, pstStream);
    case PT_MJPEG: return SAMPLE_COMM_VENC_SaveMJpeg(pFd, pstStream);
    default: return HI_FAILURE;
    }
}

// Numbers the snap files; it advances only after a fully successful save, so a failed snap's
// number is taken again by the next one.
static HI_S32 gs_s32SnapCnt = 0;

HI_S32 SAMPLE_COMM_VENC_SaveSnap(VENC_STREAM_S *pstStream, HI_S32 bSaveJpg, HI_S32 bSaveThm)
{
    // With neither flag set nothing is written and the counter stays.
    if (!bSaveJpg && !bSaveThm)
        return HI_SUCCESS;
    char name[64];
    snprintf(name, sizeof(name), "snap_%d.jpg", gs_s32SnapCnt);
    FILE *f = fopen(name, "wb");
    if (f == NULL) {
        SAMPLE_PRT("open file err\n");
        return HI_FAILURE;
    }
    // The JPEG is written even when only bSaveThm is set, because the thumbnail is read back from
    // that file.
    HI_S32 s32Ret = SAMPLE_COMM_VENC_SaveJpeg(f, pstStream);
    fclose(f);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("save snap picture failed!\n");
        return HI_FAILURE;
    }
    if (bSaveThm) {
        char thm[64];
        snprintf(thm, sizeof(thm), "snap_thm_%d.jpg", gs_s32SnapCnt);
        if (SAMPLE_COMM_SYS_SaveThm(name, thm) != HI_SUCCESS) {
            SAMPLE_PRT("save thm picture failed!\n");
            return HI_FAILURE;
        }
    }
    gs_s32SnapCnt++;
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VENC_SnapStop(VENC_CHN VencChn)
{
    return SAMPLE_COMM_VENC_Stop(VencChn);
}

HI_S32 SAMPLE_COMM_VENC_SnapProcess(VENC_CHN VencChn, HI_S32 bSaveJpg, HI_S32 bSaveThm)
{
    printf("press the Enter key to snap one pic\n");
    int c;
    while ((c = getchar()) != '\n' && c != EOF) {
    }
    // First member set to 1, any others zeroed. Receiving starts only after Enter is read and is
    // stopped at the end of a snap that got packs.
    VENC_RECV_PIC_PARAM_S recv = {1};
    HI_S32 s32Ret = HI_MPI_VENC_StartRecvPicEx(VencChn, &recv);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VENC_StartRecvPic faild with%#x!\n", s32Ret);
        return HI_FAILURE;
    }
    HI_S32 fd = HI_MPI_VENC_GetFd(VencChn);
    if (fd < 0)
        return HI_FAILURE;
    fd_set fds;
    FD_ZERO(&fds);
    FD_SET(fd, &fds);
    // Waits at most two seconds for the channel's descriptor to become readable.
    struct timeval tv = {2, 0};
    s32Ret = select(fd + 1, &fds, NULL, NULL, &tv);
    if (s32Ret < 0) {
        SAMPLE_PRT("snap select failed!\n");
        return HI_FAILURE;
    }
    if (s32Ret == 0) {
        SAMPLE_PRT("snap time out!\n");
        return HI_FAILURE;
    }
    VENC_CHN_STAT_S stat;
    s32Ret = HI_MPI_VENC_Query(VencChn, &stat);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VENC_Query failed with %#x!\n", s32Ret);
        return HI_FAILURE;
    }
    // With no packs the call reports success without saving and returns before
    // HI_MPI_VENC_StopRecvPic.
    if (stat.u32CurPacks == 0) {
        SAMPLE_PRT("NOTE: Current  frame is NULL!\n");
        return HI_SUCCESS;
    }
    VENC_STREAM_S stream;
    memset(&stream, 0, sizeof(stream));
    stream.pstPack = (VENC_PACK_S *)calloc(stat.u32CurPacks, sizeof(VENC_PACK_S));
    if (stream.pstPack == NULL) {
        SAMPLE_PRT("malloc memory failed!\n");
        return HI_FAILURE;
    }
    stream.u32PackCount = stat.u32CurPacks;
    // Blocks with timeout -1 until the stream is delivered into the pack array sized from the
    // query.
    s32Ret = HI_MPI_VENC_GetStream(VencChn, &stream, -1);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VENC_GetStream failed with %#x!\n", s32Ret);
        free(stream.pstPack);
        return HI_FAILURE;
    }
    s32Ret = SAMPLE_COMM_VENC_SaveSnap(&stream, bSaveJpg, bSaveThm);
    // A save failure is only logged; the stream is still released and receiving stopped, and the
    // result then reflects only StopRecvPic.
    if (s32Ret != HI_SUCCESS)
        SAMPLE_PRT("HI_MPI_VENC_GetStream failed with %#x!\n", s32Ret);
    // Released back to the encoder before the pack array that describes it is freed.
    HI_MPI_VENC_ReleaseStream(VencChn, &stream);
    free(stream.pstPack);
    s32Ret = HI_MPI_VENC_StopRecvPic(VencChn);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VENC_StopRecvPic failed with %#x!\n", s32Ret);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

/* ---- the stream-saving thread --------------------------------------- */

struct GetStreamPara {
    // Set by start_saver and cleared by SAMPLE_COMM_VENC_StopGetStream from another thread;
    // volatile makes the saver loop reread it each round.
    volatile HI_S32 bThreadStart;
    // Number of channels to save, channels 0 to s32Cnt - 1.
    HI_S32 s32Cnt;
};
static GetStreamPara gs_stPara;
static pthread_t gs_VencPid;

// Which layer files take a frame of a reference type: layer 0 takes types 0 and 2, layer 1 adds 3,
// layer 2 takes every type. A type-1 frame goes only to layer 2; a type-3 frame to layers 1 and 2.
int SAMPLE_COMM_VENC_SvcLayerTakes(HI_S32 enRefType, int layer)
{
    switch (layer) {
    case 0: return enRefType == 0 || enRefType == 2;
    case 1: return enRefType == 0 || enRefType == 2 || enRefType == 3;
    case 2: return 1;
    default: return 0;
    }
}

/* The body of both savers: layers is 1 (one file "stream_chn<N><suffix>"
 * per channel, every frame) or 3 (files "Tid<N*10+layer><suffix>", each
 * frame to the layers that take its reference type). */
static void *venc_save_streams(int layers)
{
    // Reads the shared static rather than the thread argument; start_saver passes the same object,
    // and the count is read once at thread start.
    GetStreamPara *para = &gs_stPara;
    HI_S32 cnt = para->s32Cnt;
    if (cnt >= VENC_MAX_CHN_NUM) {
        SAMPLE_PRT("input count invaild\n");
        return NULL;
    }
    // Zero-initialised so the final close loop can walk all three slots and skip those never
    // opened in one-layer mode.
    FILE *files[VENC_MAX_CHN_NUM][3] = {};
    HI_S32 fds[VENC_MAX_CHN_NUM];
    PAYLOAD_TYPE_E types[VENC_MAX_CHN_NUM];
    HI_S32 maxfd = 0;
    for (HI_S32 i = 0; i < cnt; i++) {
        VENC_CHN_ATTR_S attr;
        if (HI_MPI_VENC_GetChnAttr(i, &attr) != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_VENC_GetChnAttr chn[%d] failed\n", i);
            return NULL;
        }
        types[i] = attr.stVeAttr.enType;
        char suffix[16];
        if (SAMPLE_COMM_VENC_GetFilePostfix(types[i], suffix) != HI_SUCCESS)
            return NULL;
        char name[64];
        for (int l = 0; l < layers; l++) {
            if (layers > 1)
                snprintf(name, sizeof(name), "Tid%d%s", i * 10 + l, suffix);
            else
                snprintf(name, sizeof(name), "stream_chn%d%s", i, suffix);
            files[i][l] = fopen(name, "wb");
            if (files[i][l] == NULL) {
                SAMPLE_PRT("open file[%s] failed!\n", name);
                return NULL;
            }
        }
        fds[i] = HI_MPI_VENC_GetFd(i);
        printf("%s %d -- VencFd[%d]:%d\r\n", __FUNCTION__, __LINE__, i, fds[i]);
        // Tracks the highest descriptor, since select takes it plus one.
        if (fds[i] > maxfd)
            maxfd = fds[i];
    }
    // The flag is checked once a round; with the two-second select timeout, a stop can take about
    // two seconds to be seen.
    while (para->bThreadStart == HI_TRUE) {
        fd_set set;
        // Rebuilt each round because select leaves only ready descriptors in the set.
        FD_ZERO(&set);
        for (HI_S32 i = 0; i < cnt; i++)
            FD_SET(fds[i], &set);
        struct timeval tv = {2, 0};
        HI_S32 r = select(maxfd + 1, &set, NULL, NULL, &tv);
        if (r < 0) {
            SAMPLE_PRT("select failed!\n");
            break;
        }
        // A timeout just goes round again so the flag is rechecked.
        if (r == 0)
            continue;
        for (HI_S32 i = 0; i < cnt; i++) {
            if (!FD_ISSET(fds[i], &set))
                continue;
            VENC_CHN_STAT_S stat;
            if (HI_MPI_VENC_Query(i, &stat) != HI_SUCCESS || stat.u32CurPacks == 0)
                continue;
            VENC_STREAM_S stream;
            memset(&stream, 0, sizeof(stream));
            stream.pstPack = (VENC_PACK_S *)calloc(stat.u32CurPacks, sizeof(VENC_PACK_S));
            // An allocation failure ends only this round's channel walk; the outer loop carries
            // on.
            if (stream.pstPack == NULL)
                break;
            stream.u32PackCount = stat.u32CurPacks;
            if (HI_MPI_VENC_GetStream(i, &stream, HI_TRUE) == HI_SUCCESS) {
                for (int l = 0; l < layers; l++)
                    if (layers == 1 || SAMPLE_COMM_VENC_SvcLayerTakes(stream.stH264Info.enRefType, l))
                        SAMPLE_COMM_VENC_SaveStream(types[i], files[i][l], &stream);
                HI_MPI_VENC_ReleaseStream(i, &stream);
            }
            free(stream.pstPack);
        }
    }
    // Closes every opened file once the loop has ended, by the stop flag or a select failure.
    for (HI_S32 i = 0; i < cnt; i++)
        for (int l = 0; l < 3; l++)
            if (files[i][l] != NULL)
                fclose(files[i][l]);
    return NULL;
}

void *SAMPLE_COMM_VENC_GetVencStreamProc(void *p)
{
    (void)p;
    return venc_save_streams(1);
}

void *SAMPLE_COMM_VENC_GetVencStreamProc_Svc_t(void *p)
{
    (void)p;
    return venc_save_streams(3);
}

static HI_S32 start_saver(HI_S32 s32Cnt, void *(*body)(void *))
{
    // The flag and count are set before pthread_create so the new thread sees them; a second start
    // overwrites gs_VencPid and gs_stPara, so StopGetStream joins only the latest thread.
    gs_stPara.bThreadStart = HI_TRUE;
    gs_stPara.s32Cnt = s32Cnt;
    return pthread_create(&gs_VencPid, NULL, body, &gs_stPara) == 0 ? HI_SUCCESS : HI_FAILURE;
}

HI_S32 SAMPLE_COMM_VENC_StartGetStream(HI_S32 s32Cnt)
{
    return start_saver(s32Cnt, SAMPLE_COMM_VENC_GetVencStreamProc);
}

HI_S32 SAMPLE_COMM_VENC_StartGetStream_Svc_t(HI_S32 s32Cnt)
{
    return start_saver(s32Cnt, SAMPLE_COMM_VENC_GetVencStreamProc_Svc_t);
}

HI_S32 SAMPLE_COMM_VENC_StopGetStream(void)
{
    // A stop without a start finds the zero-initialised flag and does nothing; a saver that left
    // early during setup still leaves the flag set, and the join then returns once that thread has
    // ended.
    if (gs_stPara.bThreadStart == HI_TRUE) {
        gs_stPara.bThreadStart = HI_FALSE;
        pthread_join(gs_VencPid, NULL);
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VENC_ReadOneFrame(FILE *fp, HI_U8 *pY, HI_U8 *pU, HI_U8 *pV, HI_U32 width, HI_U32 height,
                                     HI_U32 stride, HI_U32 stride2)
{
    // Reads a planar 4:2:0 frame row by row: height rows of width luma bytes at stride, then
    // height/2 rows of width/2 bytes for U and then V at stride2. A 640x480 frame reads 480 rows
    // of 640, then 240 rows of 320 twice. The first short read fails the call, leaving earlier
    // rows written.
    for (HI_U32 r = 0; r < height; r++)
        if (fread(pY + r * stride, width, 1, fp) != 1)
            return HI_FAILURE;
    for (HI_U32 r = 0; r < height / 2; r++)
        if (fread(pU + r * stride2, width / 2, 1, fp) != 1)
            return HI_FAILURE;
    for (HI_U32 r = 0; r < height / 2; r++)
        if (fread(pV + r * stride2, width / 2, 1, fp) != 1)
            return HI_FAILURE;
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VENC_PlanToSemi(HI_U8 *pY, HI_S32 yStride, HI_U8 *pU, HI_S32 uStride, HI_U8 *pV,
                                   HI_S32 vStride, HI_S32 picWidth, HI_S32 picHeight)
{
    (void)pY;
    (void)yStride;
    // Turns the separate U and V planes into one interleaved chroma plane in pU, V first in each
    // pair: for column 0, pU gets V then U. Y is not touched, and pU needs ch rows at 2 * uStride.
    HI_S32 cw = picWidth / 2, ch = picHeight / 2;
    HI_U8 *u = (HI_U8 *)malloc((size_t)(cw * ch));
    HI_U8 *v = (HI_U8 *)malloc((size_t)(cw * ch));
    if (u == NULL || v == NULL) {
        printf("malloc buf failed\n");
        free(u);
        free(v);
        return HI_FAILURE;
    }
    // Both planes go to scratch buffers first; U must, since interleaved row r starts at 2 * r *
    // uStride and overwrites source rows not yet read.
    for (HI_S32 r = 0; r < ch; r++) {
        memcpy(u + r * cw, pU + r * uStride, (size_t)cw);
        memcpy(v + r * cw, pV + r * vStride, (size_t)cw);
    }
    for (HI_S32 r = 0; r < ch; r++) {
        for (HI_S32 c = 0; c < cw; c++) {
            pU[r * uStride * 2 + 2 * c] = v[r * cw + c];
            pU[r * uStride * 2 + 2 * c + 1] = u[r * cw + c];
        }
    }
    free(u);
    free(v);
    return HI_SUCCESS;
}
