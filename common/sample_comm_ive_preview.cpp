/* Processing groups of the image-analysis functions and their preview:
 * the media system with its pools, video input (with extension channel 1),
 * video output device 0, layer 0 and one window, H.264 encoder channel 0
 * with the stream-saving thread, and one processing group, each behind its
 * flag. A failed step unwinds what was started before it, in reverse order,
 * down to the media-system exit; the stop unwinds everything the same way.
 * Runs on the caller's thread; no state of its own. */
#include "common/sample_comm_ive.h"
#include "common/sample_comm_log.h"
#include "common/sample_comm_sys.h"
#include "common/sample_comm_venc.h"
#include "common/sample_comm_vo.h"
#include "platform/mpi_vi.h"

#include <stdlib.h>
#include <string.h>

/* Stops the process when a count is below 1, naming the condition. */
#define IVE_ASSERT(cond)                                                                                   \
    do {                                                                                                   \
        if (!(cond)) {                                                                                     \
            printf("\nASSERT failed at:\n  >File name: %s\n  >Function : %s\n  >Line No. : %d\n  >Condition: %s\n", \
                   __FILE__, __FUNCTION__, __LINE__, #cond);                                               \
            exit(-1);                                                                                      \
        }                                                                                                  \
    } while (0)

/* ---- processing groups ----------------------------------------------- */

/* The recorder pipeline's group flags (noise reduction, no de-interlace)
 * for pictures of w x h in format 23. */
static void grp_attr(HI_U32 w, HI_U32 h, VPSS_GRP_ATTR_S *attr)
{
    // Members not set below stay zero.
    memset(attr, 0, sizeof(*attr));
    attr->u32MaxW = w;
    attr->u32MaxH = h;
    attr->enPixFmt = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
    attr->bIeEn = HI_FALSE;
    attr->bDciEn = HI_FALSE;
    attr->bNrEn = HI_TRUE;
    attr->bHistEn = HI_FALSE;
    attr->enDieMode = 1;
}

HI_VOID SAMPLE_COMM_IVE_VpssGrpAttr(const SIZE_S *pstSize, VPSS_GRP_ATTR_S *pstGrpAttr)
{
    // Rounds each dimension up to a multiple of 16: 1080 becomes (1080 + 15) & ~15 = 1088, and 720
    // stays 720. The default in SAMPLE_COMM_IVE_VpssStart instead uses astSize[0] without
    // rounding.
    grp_attr((pstSize->u32Width + 15) & ~15u, (pstSize->u32Height + 15) & ~15u, pstGrpAttr);
}

// Prints the failing call and returns HI_FAILURE, dropping its code. Groups and channels set up
// earlier in the same call are not undone.
#define VPSS_TRY(name, call)                                         \
    do {                                                             \
        HI_S32 r_ = (call);                                          \
        if (r_ != HI_SUCCESS) {                                      \
            printf("%s failed with errno: %#x!\n", name, r_);        \
            return HI_FAILURE;                                       \
        }                                                            \
    } while (0)

HI_S32 SAMPLE_COMM_IVE_VpssStart(HI_S32 s32VpssGrpCnt, SIZE_S astSize[], VPSS_CHN aVpssChn[], HI_S32 s32VpssChnCnt,
                                 VPSS_GRP_ATTR_S *pstVpssGrpAttr)
{
    IVE_ASSERT(s32VpssGrpCnt>0);
    IVE_ASSERT(s32VpssChnCnt>0);
    VPSS_GRP_ATTR_S attr;
    // A caller's attribute is copied as it is. NULL builds the default from the size of the first
    // channel.
    if (pstVpssGrpAttr != NULL)
        attr = *pstVpssGrpAttr;
    else
        grp_attr(astSize[0].u32Width, astSize[0].u32Height, &attr);
    // Groups 0 up to count - 1 all get the same attribute and channels. astSize and aVpssChn are
    // indexed by channel position and need s32VpssChnCnt entries each.
    for (VPSS_GRP grp = 0; grp < s32VpssGrpCnt; grp++) {
        VPSS_TRY("HI_MPI_VPSS_CreateGrp", HI_MPI_VPSS_CreateGrp(grp, &attr));
        VPSS_NR_PARAM_U nr;
        memset(&nr, 0, sizeof(nr));
        // Reads the noise-reduction parameters and writes them back unchanged.
        VPSS_TRY("HI_MPI_VPSS_GetNRParam", HI_MPI_VPSS_GetNRParam(grp, &nr));
        VPSS_TRY("HI_MPI_VPSS_SetNRParam", HI_MPI_VPSS_SetNRParam(grp, &nr));
        VPSS_FRAME_RATE_S rate = {30, 30};
        VPSS_TRY("HI_MPI_VPSS_SetGrpFrameRate", HI_MPI_VPSS_SetGrpFrameRate(grp, &rate));
        for (HI_S32 j = 0; j < s32VpssChnCnt; j++) {
            VPSS_CHN_MODE_S mode;
            memset(&mode, 0, sizeof(mode));
            mode.enChnMode = VPSS_CHN_MODE_USER;
            mode.u32Width = astSize[j].u32Width;
            mode.u32Height = astSize[j].u32Height;
            mode.bDouble = HI_FALSE;
            mode.enPixelFormat = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
            mode.enCompressMode = COMPRESS_MODE_NONE;
            VPSS_TRY("HI_MPI_VPSS_SetChnMode", HI_MPI_VPSS_SetChnMode(grp, aVpssChn[j], &mode));
            VPSS_TRY("HI_MPI_VPSS_SetDepth", HI_MPI_VPSS_SetDepth(grp, aVpssChn[j], 1));
            VPSS_TRY("HI_MPI_VPSS_EnableChn", HI_MPI_VPSS_EnableChn(grp, aVpssChn[j]));
        }
        // Each group is started only after all its channels are enabled.
        VPSS_TRY("HI_MPI_VPSS_StartGrp", HI_MPI_VPSS_StartGrp(grp));
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_IVE_StopVpss(HI_S32 s32VpssGrpCnt, HI_S32 s32VpssChnCnt)
{
    for (VPSS_GRP grp = 0; grp < s32VpssGrpCnt; grp++) {
        // Per group: stop, then disable channel ids 0 up to count - 1, then destroy. The first
        // error returns, leaving later groups untouched.
        VPSS_TRY("HI_MPI_VPSS_StopGrp", HI_MPI_VPSS_StopGrp(grp));
        for (VPSS_CHN chn = 0; chn < s32VpssChnCnt; chn++)
            VPSS_TRY("HI_MPI_VPSS_DisableChn", HI_MPI_VPSS_DisableChn(grp, chn));
        VPSS_TRY("HI_MPI_VPSS_DestroyGrp", HI_MPI_VPSS_DestroyGrp(grp));
    }
    return HI_SUCCESS;
}

/* ---- preview --------------------------------------------------------- */

/* Steps of the preview in start order; the unwind stops those reached. */
enum PreviewStage {
    // The value passed to preview_unwind is the stage that failed. Every requested step with a
    // lower value is undone, and STAGE_ALL undoes them all.
    STAGE_SYS,        /* media system and pools */
    STAGE_VI,         /* video input */
    STAGE_VI_EXT,     /* extension channel 1 enabled */
    STAGE_VO_DEV,
    STAGE_VO_LAYER,
    STAGE_VO_CHN,
    STAGE_VENC,       /* encoder channel 0 */
    STAGE_VENC_SAVE,  /* stream-saving thread */
    STAGE_VPSS,
    STAGE_ALL
};

// Copies of the caller's open flags and channel count, so preview_unwind undoes only the steps
// that were requested.
struct PreviewFlags {
    HI_BOOL vi, vi_ext, vo, venc, vpss;
    HI_S32 vpss_chn_num;
};

/* Undoes every step before stage (those its flag selected), in reverse. */
static void preview_unwind(SAMPLE_IVE_SWITCH_S *sw, const PreviewFlags &f, int stage)
{
    // Each step is undone only if its flag was set and the failure came after it. The media-system
    // exit at the end runs in every case, also when SAMPLE_COMM_SYS_Init itself failed.
    if (f.vpss && stage > STAGE_VPSS)
        SAMPLE_COMM_IVE_StopVpss(1, f.vpss_chn_num);
    if (f.venc && stage > STAGE_VENC_SAVE)
        SAMPLE_COMM_VENC_StopGetStream();
    if (f.venc && stage > STAGE_VENC)
        SAMPLE_COMM_VENC_Stop(0);
    if (f.vo && stage > STAGE_VO_CHN)
        SAMPLE_COMM_VO_StopChn(0, VO_MODE_1MUX);
    if (f.vo && stage > STAGE_VO_LAYER)
        SAMPLE_COMM_VO_StopLayer(0);
    if (f.vo && stage > STAGE_VO_DEV)
        SAMPLE_COMM_VO_StopDev(0);
    if (f.vi_ext && stage > STAGE_VI_EXT)
        HI_MPI_VI_DisableChn(VI_EXT_CHN_START);
    if (f.vi && stage > STAGE_VI)
        SAMPLE_COMM_VI_StopVi(&sw->stViConfig);
    SAMPLE_COMM_SYS_Exit();
}

/* Prints a failed step and unwinds the steps before it. */
#define PREVIEW_TRY(stage, name, call)                          \
    do {                                                        \
        HI_S32 r_ = (call);                                     \
        if (r_ != HI_SUCCESS) {                                 \
            SAMPLE_PRT("%s fail,Error(%#x)\n", name, r_);       \
            preview_unwind(pstSwitch, f, stage);                \
            return r_;                                          \
        }                                                       \
    } while (0)

HI_S32 SAMPLE_COMM_IVE_BT1120_720P_PreView(SAMPLE_IVE_SWITCH_S *pstSwitch, HI_BOOL bOpenVi, HI_BOOL bOpenViExt,
                                           HI_BOOL bOpenVo, HI_BOOL bOpenVenc, HI_BOOL bOpenVpss,
                                           HI_S32 s32VpssChnNum)
{
    PreviewFlags f = {bOpenVi, bOpenViExt, bOpenVo, bOpenVenc, bOpenVpss, s32VpssChnNum};
    if (bOpenVpss && s32VpssChnNum > 2) {
        /* The group has two channel ids (0 and 3) and sizes for them. */
        SAMPLE_PRT("s32VpssChnNum %d out of range\n", s32VpssChnNum);
        return HI_FAILURE;
    }
    // The picture size for this norm and size code. It becomes the output layer's image size and
    // the size of processing channel 0.
    SIZE_S pic;
    if (SAMPLE_COMM_SYS_GetPicSize(pstSwitch->enNorm, pstSwitch->enPicSize, &pic) != HI_SUCCESS) {
        SAMPLE_PRT("SAMPLE_COMM_SYS_GetPicSize fail,Error(%#x)\n", HI_FAILURE);
        return HI_FAILURE;
    }

    VB_CONF_S vb;
    memset(&vb, 0, sizeof(vb));
    vb.u32MaxPoolCnt = 64;
    // Pool 0 holds three blocks for the chosen picture size in 4:2:0 semi-planar, with the last
    // argument 64. Pool 1, three blocks of CIF size, exists only when the extension channel or the
    // processing group is opened, since both produce 352 x 288 pictures.
    vb.astCommPool[0].u32BlkSize = SAMPLE_COMM_SYS_CalcPicVbBlkSize(pstSwitch->enNorm, pstSwitch->enPicSize,
                                                                    PIXEL_FORMAT_YUV_SEMIPLANAR_420, 64);
    vb.astCommPool[0].u32BlkCnt = 3;
    if (bOpenViExt || bOpenVpss) {
        vb.astCommPool[1].u32BlkSize =
            SAMPLE_COMM_SYS_CalcPicVbBlkSize(pstSwitch->enNorm, PIC_CIF, PIXEL_FORMAT_YUV_SEMIPLANAR_420, 64);
        vb.astCommPool[1].u32BlkCnt = 3;
    }
    PREVIEW_TRY(STAGE_SYS, "SAMPLE_COMM_SYS_Init", SAMPLE_COMM_SYS_Init(&vb));

    if (bOpenVi) {
        PREVIEW_TRY(STAGE_VI, "SAMPLE_COMM_VI_StartVi", SAMPLE_COMM_VI_StartVi(&pstSwitch->stViConfig));
        // Failures after video input has started pass STAGE_VI_EXT. The unwind then stops video
        // input but does not disable the extension channel, which is not enabled yet.
        PREVIEW_TRY(STAGE_VI_EXT, "HI_MPI_VI_SetFrameDepth", HI_MPI_VI_SetFrameDepth(0, 4));
        VI_CHN_ATTR_S chn;
        PREVIEW_TRY(STAGE_VI_EXT, "HI_MPI_VI_GetChnAttr", HI_MPI_VI_GetChnAttr(0, &chn));
        chn.s32SrcFrameRate = 3;
        chn.s32DstFrameRate = 1;
        PREVIEW_TRY(STAGE_VI_EXT, "HI_MPI_VI_SetChnAttr", HI_MPI_VI_SetChnAttr(0, &chn));
    }
    if (bOpenViExt) {
        VI_EXT_CHN_ATTR_S ext;
        memset(&ext, 0, sizeof(ext));
        ext.s32BindChn = 0;
        ext.stDestSize.u32Width = 352;
        ext.stDestSize.u32Height = 288;
        ext.s32SrcFrameRate = -1;
        ext.s32DstFrameRate = -1;
        ext.enPixFormat = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
        PREVIEW_TRY(STAGE_VI_EXT, "HI_MPI_VI_SetExtChnAttr", HI_MPI_VI_SetExtChnAttr(VI_EXT_CHN_START, &ext));
        PREVIEW_TRY(STAGE_VI_EXT, "HI_MPI_VI_EnableChn", HI_MPI_VI_EnableChn(VI_EXT_CHN_START));
        // The extension channel is enabled by now. This failure passes STAGE_VO_DEV, so the unwind
        // also disables it.
        PREVIEW_TRY(STAGE_VO_DEV, "HI_MPI_VI_SetFrameDepth", HI_MPI_VI_SetFrameDepth(VI_EXT_CHN_START, 4));
    }
    if (bOpenVo) {
        VO_PUB_ATTR_S pub;
        memset(&pub, 0, sizeof(pub));
        pub.u32BgColor = 0xFF;
        pub.enIntfType = pstSwitch->enVoIntfType;
        pub.enIntfSync = 0;
        // Output device 0 with background 0xFF, the caller's interface type and sync 0. A failure
        // here passes STAGE_VO_DEV, so the device is not stopped, since it never started.
        PREVIEW_TRY(STAGE_VO_DEV, "SAMPLE_COMM_VO_StartDev", SAMPLE_COMM_VO_StartDev(0, &pub));
        VO_VIDEO_LAYER_ATTR_S layer;
        memset(&layer, 0, sizeof(layer));
        layer.stDispRect.u32Width = 720;
        layer.stDispRect.u32Height = 576;
        layer.u32DispFrmRt = 60;
        layer.stImageSize = pic;
        layer.enPixFormat = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
        // Layer 0 shows the picture size in a 720 x 576 display rectangle at 60 frames.
        PREVIEW_TRY(STAGE_VO_LAYER, "SAMPLE_COMM_VO_StartLayer", SAMPLE_COMM_VO_StartLayer(0, &layer, 0));
        PREVIEW_TRY(STAGE_VO_CHN, "SAMPLE_COMM_VO_StartChn", SAMPLE_COMM_VO_StartChn(0, VO_MODE_1MUX));
    }
    if (bOpenVenc) {
        PREVIEW_TRY(STAGE_VENC, "SAMPLE_COMM_VENC_Start",
                    SAMPLE_COMM_VENC_Start(0, PT_H264, pstSwitch->enNorm, pstSwitch->enPicSize, SAMPLE_RC_CBR, 0));
        // A failed stream thread stops encoder channel 0, because the stage is past STAGE_VENC.
        PREVIEW_TRY(STAGE_VENC_SAVE, "SAMPLE_COMM_VENC_StartGetStream", SAMPLE_COMM_VENC_StartGetStream(1));
    }
    if (bOpenVpss) {
        // Channel id 0 gets the picture size and id 3 gets 352 x 288. A count of 1 enables only id
        // 0. The NULL attribute makes SAMPLE_COMM_IVE_VpssStart build the default from the picture
        // size.
        SIZE_S sizes[2] = {pic, {352, 288}};
        VPSS_CHN chns[2] = {0, 3};
        // This failure passes STAGE_VPSS, so the unwind undoes every requested step before the
        // processing group but not the group itself.
        PREVIEW_TRY(STAGE_VPSS, "SAMPLE_COMM_IVE_VpssStart",
                    SAMPLE_COMM_IVE_VpssStart(1, sizes, chns, s32VpssChnNum, NULL));
    }
    return HI_SUCCESS;
}

HI_VOID SAMPLE_COMM_IVE_BT1120_720P_Stop(SAMPLE_IVE_SWITCH_S *pstSwitch, HI_BOOL bOpenVi, HI_BOOL bOpenViExt,
                                         HI_BOOL bOpenVo, HI_BOOL bOpenVenc, HI_BOOL bOpenVpss,
                                         HI_S32 s32VpssChnNum)
{
    PreviewFlags f = {bOpenVi, bOpenViExt, bOpenVo, bOpenVenc, bOpenVpss, s32VpssChnNum};
    // Nothing records which steps started, so the flags and count must match those given to the
    // preview. STAGE_ALL then undoes every requested step in reverse, down to the media-system
    // exit.
    preview_unwind(pstSwitch, f, STAGE_ALL);
}
