/* Video input: device 0 (the sensor interface) and channel 0 (the captured
 * picture), with the records the video-input set-up hands over unchanged. */
#ifndef MPI_VI_H
#define MPI_VI_H

#include "platform/hi_types.h"
#include "platform/mpi_video_types.h"

typedef HI_S32 VI_DEV;
typedef HI_S32 VI_CHN;

#define VI_MAX_DEV_NUM 1
#define VI_MAX_CHN_NUM 1
/* Extension channel 1: a scaled copy of channel 0 (not used by the
 * recorder's pipeline). */
#define VI_EXT_CHN_START 1

/* Device attributes: 32 signed 32-bit words, in this order. */
typedef struct {
    HI_S32 enIntfMode;        /* interface code (6: MIPI, 2: parallel, ...) */
    HI_S32 enWorkMode;
    HI_U32 au32CompMask[2];
    HI_S32 enScanMode;        /* 1 progressive */
    HI_S32 s32AdChnId[4];
    HI_S32 enDataSeq;
    struct {
        HI_S32 enVsync, enVsyncNeg, enHsync, enHsyncNeg, enVsyncValid, enVsyncValidNeg;
        struct {
            HI_U32 u32HsyncHfb, u32HsyncAct, u32HsyncHbb;
            HI_U32 u32VsyncVfb, u32VsyncVact, u32VsyncVbb;
            HI_U32 u32VsyncVbfb, u32VsyncVbact, u32VsyncVbbb;
        } stTimingBlank;
    } stSynCfg;
    HI_S32 enDataPath;        /* 1 through the ISP */
    HI_S32 enInputDataType;   /* 1 raw */
    HI_S32 bDataRev;
    RECT_S stDevRect;         /* capture rectangle */
} VI_DEV_ATTR_S;

typedef struct {
    HI_S32 enWDRMode;
    HI_S32 bCompress;
} VI_WDR_ATTR_S;

/* Channel attributes: 13 signed 32-bit words, in this order. */
typedef struct {
    RECT_S stCapRect;
    SIZE_S stDestSize;
    HI_S32 enCapSel;          /* 2 both fields */
    PIXEL_FORMAT_E enPixFormat;
    HI_S32 enCompressMode;
    HI_S32 bMirror;
    HI_S32 bFlip;
    HI_S32 s32SrcFrameRate;   /* -1: no frame-rate control */
    HI_S32 s32DstFrameRate;
} VI_CHN_ATTR_S;

#define HI_ERR_VI_INVALID_DEVID HI_DEF_ERR(HI_ERRMOD_VI, HI_ERR_REASON_INVALID_DEVID)
#define HI_ERR_VI_INVALID_CHNID HI_DEF_ERR(HI_ERRMOD_VI, HI_ERR_REASON_INVALID_CHNID)
#define HI_ERR_VI_INVALID_PARA  HI_DEF_ERR(HI_ERRMOD_VI, HI_ERR_REASON_ILLEGAL_PARAM)
#define HI_ERR_VI_INVALID_NULL_PTR HI_DEF_ERR(HI_ERRMOD_VI, HI_ERR_REASON_NULL_PTR)
#define HI_ERR_VI_FAILED_NOTCONFIG HI_DEF_ERR(HI_ERRMOD_VI, HI_ERR_REASON_NOT_CONFIG)
#define HI_ERR_VI_NOT_PERM      HI_DEF_ERR(HI_ERRMOD_VI, HI_ERR_REASON_NOT_PERM)
#define HI_ERR_VI_SYS_NOTREADY  HI_DEF_ERR(HI_ERRMOD_VI, HI_ERR_REASON_SYS_NOTREADY)

HI_S32 HI_MPI_VI_SetDevAttr(VI_DEV ViDev, const VI_DEV_ATTR_S *pstDevAttr);
HI_S32 HI_MPI_VI_GetDevAttr(VI_DEV ViDev, VI_DEV_ATTR_S *pstDevAttr);
HI_S32 HI_MPI_VI_SetWDRAttr(VI_DEV ViDev, const VI_WDR_ATTR_S *pstWDRAttr);
HI_S32 HI_MPI_VI_EnableDev(VI_DEV ViDev);
HI_S32 HI_MPI_VI_DisableDev(VI_DEV ViDev);
HI_S32 HI_MPI_VI_SetChnAttr(VI_CHN ViChn, const VI_CHN_ATTR_S *pstAttr);
HI_S32 HI_MPI_VI_GetChnAttr(VI_CHN ViChn, VI_CHN_ATTR_S *pstAttr);
/* Rotation code handed over unchanged (0 none). */
HI_S32 HI_MPI_VI_SetRotate(VI_CHN ViChn, HI_S32 enRotate);
HI_S32 HI_MPI_VI_EnableChn(VI_CHN ViChn);
/* Pictures a channel keeps for a reader of its frames (0..8). */
HI_S32 HI_MPI_VI_SetFrameDepth(VI_CHN ViChn, HI_U32 u32Depth);
HI_S32 HI_MPI_VI_GetFrameDepth(VI_CHN ViChn, HI_U32 *pu32Depth);

typedef struct {
    VI_CHN s32BindChn;
    SIZE_S stDestSize;
    HI_S32 s32SrcFrameRate;
    HI_S32 s32DstFrameRate;
    PIXEL_FORMAT_E enPixFormat;
    HI_S32 enCompressMode;
} VI_EXT_CHN_ATTR_S;
HI_S32 HI_MPI_VI_SetExtChnAttr(VI_CHN ViChn, const VI_EXT_CHN_ATTR_S *pstExtChnAttr);
HI_S32 HI_MPI_VI_GetExtChnAttr(VI_CHN ViChn, VI_EXT_CHN_ATTR_S *pstExtChnAttr);
HI_S32 HI_MPI_VI_DisableChn(VI_CHN ViChn);

#endif
