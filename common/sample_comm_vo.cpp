/* Video-output functions of the media platform layer (see the header).
 * Each function prints the failed platform call's code and returns -1; a
 * start does not undo its earlier steps (the caller unwinds). No state. */
#include "common/sample_comm_vo.h"
#include "common/sample_comm_log.h"
#include "platform/mpi_vb.h"
#include "platform/mpp_sys.h"

#include <stdio.h>

/* Output timings by sync code: width, height, frames/s (0: no timing). */
struct VoTiming {
    // One timing row. A row whose fps is 0 marks a sync code with no timing, and GetWH rejects
    // that code.
    HI_U32 w, h, fps;
};
// The sync code is the array index, so row order must match code order. For example, code 4 gives
// 1920x1080 at 30, while codes 22, 23, 24 and 28 hit the zero rows and are refused. There are 30
// rows, so the valid codes are 0 to 29.
static const VoTiming kVoTimings[] = {
    {720, 576, 25},    {720, 480, 30},    {1920, 1080, 24}, {1920, 1080, 25}, {1920, 1080, 30},
    {1280, 720, 50},   {1280, 720, 60},   {1920, 1080, 50}, {1920, 1080, 60}, {1920, 1080, 50},
    {1920, 1080, 60},  {720, 576, 50},    {720, 480, 60},   {800, 600, 60},   {1024, 768, 60},
    {1280, 1024, 60},  {1366, 768, 60},   {1440, 900, 60},  {1280, 800, 60},  {1600, 1200, 60},
    {1680, 1050, 60},  {1920, 1200, 60},  {0, 0, 0},        {0, 0, 0},        {0, 0, 0},
    {320, 240, 30},    {320, 240, 50},    {240, 320, 50},   {0, 0, 0},        {720, 576, 25},
};

// Writes nothing to the three outputs unless it succeeds. A negative code, a code at or past the
// table's end, or a zero row all print a message and return HI_FAILURE.
HI_S32 SAMPLE_COMM_VO_GetWH(HI_S32 enIntfSync, HI_U32 *pu32W, HI_U32 *pu32H, HI_U32 *pu32Frm)
{
    // n is taken from the array itself, so adding rows to kVoTimings widens the accepted range
    // without any other change.
    const int n = (int)(sizeof(kVoTimings) / sizeof(kVoTimings[0]));
    if (enIntfSync < 0 || enIntfSync >= n || kVoTimings[enIntfSync].fps == 0) {
        SAMPLE_PRT("vo enIntfSync not support!\n");
        return HI_FAILURE;
    }
    *pu32W = kVoTimings[enIntfSync].w;
    *pu32H = kVoTimings[enIntfSync].h;
    *pu32Frm = kVoTimings[enIntfSync].fps;
    return HI_SUCCESS;
}

// Worked example: a 1920x1080 layer, square 2, i 3 gives a cell of 960x540. The column is 3%2=1,
// so x is 960, and the row is 3/2=1, so y is 540. With a width of 1366 the cell is 683 wide, which
// the masks turn into a width of 682 and an x of 682 for column 1.
HI_VOID SAMPLE_COMM_VO_GetChnRect(HI_U32 u32Width, HI_U32 u32Height, HI_U32 u32Square, HI_S32 i, RECT_S *pstRect)
{
    HI_U32 w = u32Width / u32Square, h = u32Height / u32Square;
    // Masking with ~1u clears the low bit, which rounds the position down to an even number.
    pstRect->s32X = (HI_S32)((w * ((HI_U32)i % u32Square)) & ~1u);
    pstRect->s32Y = (HI_S32)((h * ((HI_U32)i / u32Square)) & ~1u);
    pstRect->u32Width = w & ~1u;
    pstRect->u32Height = h & ~1u;
}

/* Grid size and window count of a layout; -1 for an unknown layout. */
static HI_S32 layout_grid(HI_S32 enMode, HI_U32 *square, HI_S32 *count)
{
    // Only these two layouts exist. StartChn and StopChn refuse any other value before they make a
    // single platform call.
    switch (enMode) {
    case VO_MODE_1MUX: *square = 1; *count = 1; return HI_SUCCESS;
    case VO_MODE_2MUX: *square = 2; *count = 2; return HI_SUCCESS;
    default: return HI_FAILURE;
    }
}

/* Prints the failure of a platform call; HI_SUCCESS or HI_FAILURE. */
#define VO_TRY(call)                                      \
    do {                                                  \
        HI_S32 r_ = (call);                               \
        if (r_ != HI_SUCCESS) {                           \
            SAMPLE_PRT("failed with %#x!\n", r_);         \
            return HI_FAILURE;                            \
        }                                                 \
    } while (0)

HI_S32 SAMPLE_COMM_VO_MemConfig(VO_DEV VoDev, const HI_CHAR *pcMmzName)
{
    // The memory zone is set per output device, keyed by the VO module, the device and channel 0.
    MPP_CHN_S chn = {HI_ID_VO, VoDev, 0};
    HI_S32 s32Ret = HI_MPI_SYS_SetMemConf(&chn, pcMmzName);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_SYS_SetMemConf ERR !\n");
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VO_StartDev(VO_DEV VoDev, VO_PUB_ATTR_S *pstPubAttr)
{
    // The public attributes must be in place before the device is enabled. If setting them fails,
    // Enable is not reached.
    VO_TRY(HI_MPI_VO_SetPubAttr(VoDev, pstPubAttr));
    VO_TRY(HI_MPI_VO_Enable(VoDev));
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VO_StopDev(VO_DEV VoDev)
{
    VO_TRY(HI_MPI_VO_Disable(VoDev));
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VO_StartLayer(VO_LAYER VoLayer, const VO_VIDEO_LAYER_ATTR_S *pstLayerAttr, HI_S32 bDispBufSet)
{
    // A nonzero bDispBufSet leaves the layer's display buffer length as it already is.
    if (bDispBufSet == 0)
        VO_TRY(HI_MPI_VO_SetDispBufLen(VoLayer, 3));
    VO_TRY(HI_MPI_VO_SetVideoLayerAttr(VoLayer, pstLayerAttr));
    VO_TRY(HI_MPI_VO_EnableVideoLayer(VoLayer));
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VO_StopLayer(VO_LAYER VoLayer)
{
    VO_TRY(HI_MPI_VO_DisableVideoLayer(VoLayer));
    return HI_SUCCESS;
}

// The windows are sized from the layer's current image size, so the layer's attributes must be set
// before this runs. If channel k fails, channels 0..k-1 stay enabled.
HI_S32 SAMPLE_COMM_VO_StartChn(VO_LAYER VoLayer, HI_S32 enMode)
{
    HI_U32 square;
    HI_S32 count;
    if (layout_grid(enMode, &square, &count) != HI_SUCCESS) {
        SAMPLE_PRT("failed with %#x!\n", 0);
        return HI_FAILURE;
    }
    VO_VIDEO_LAYER_ATTR_S layer;
    VO_TRY(HI_MPI_VO_GetVideoLayerAttr(VoLayer, &layer));
    HI_U32 w = layer.stImageSize.u32Width, h = layer.stImageSize.u32Height;
    printf("u32Width:%d, u32Square:%d\n", (int)w, (int)square);
    for (HI_S32 i = 0; i < count; i++) {
        // Zero-initialised, so every field that is not set below stays 0.
        VO_CHN_ATTR_S attr = {};
        SAMPLE_COMM_VO_GetChnRect(w, h, square, i, &attr.stRect);
        attr.u32Priority = 0;
        attr.bDeflicker = HI_FALSE;
        HI_S32 s32Ret = HI_MPI_VO_SetChnAttr(VoLayer, i, &attr);
        if (s32Ret != HI_SUCCESS) {
            printf("%s(%d):failed with %#x!\n", __FUNCTION__, __LINE__, s32Ret);
            return HI_FAILURE;
        }
        VO_TRY(HI_MPI_VO_EnableChn(VoLayer, i));
    }
    return HI_SUCCESS;
}

// Disables channels 0..count-1 in order. At the first failure it returns, and the later channels
// stay enabled.
HI_S32 SAMPLE_COMM_VO_StopChn(VO_LAYER VoLayer, HI_S32 enMode)
{
    HI_U32 square;
    HI_S32 count;
    if (layout_grid(enMode, &square, &count) != HI_SUCCESS) {
        SAMPLE_PRT("failed with %#x!\n", 0);
        return HI_FAILURE;
    }
    for (HI_S32 i = 0; i < count; i++)
        VO_TRY(HI_MPI_VO_DisableChn(VoLayer, i));
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VO_BindVpss(VO_LAYER VoLayer, VO_CHN VoChn, VPSS_GRP VpssGrp, VPSS_CHN VpssChn)
{
    // The processing channel is the source and the output channel is the destination. The unbind
    // below builds the same pair.
    MPP_CHN_S src = {HI_ID_VPSS, VpssGrp, VpssChn}, dst = {HI_ID_VO, VoLayer, VoChn};
    VO_TRY(mpp_sys_bind(&src, &dst));
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VO_UnBindVpss(VO_LAYER VoLayer, VO_CHN VoChn, VPSS_GRP VpssGrp, VPSS_CHN VpssChn)
{
    MPP_CHN_S src = {HI_ID_VPSS, VpssGrp, VpssChn}, dst = {HI_ID_VO, VoLayer, VoChn};
    VO_TRY(mpp_sys_unbind(&src, &dst));
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VO_BindVi(VO_LAYER VoLayer, VO_CHN VoChn, HI_S32 ViChn)
{
    MPP_CHN_S src = {HI_ID_VI, 0, ViChn}, dst = {HI_ID_VO, VoLayer, VoChn};
    // Passes on the platform's own return code rather than HI_FAILURE, and prints nothing on
    // failure.
    return mpp_sys_bind(&src, &dst);
}

HI_S32 SAMPLE_COMM_VO_UnBindVi(VO_LAYER VoLayer, VO_CHN VoChn)
{
    MPP_CHN_S dst = {HI_ID_VO, VoLayer, VoChn};
    // Only the destination is given, and the platform's code is returned unchanged.
    return mpp_sys_unbind(NULL, &dst);
}
