/* Video processing: groups that take the captured picture and channels that
 * scale it to their own size with mirror and flip. Channels 0 to 3 are
 * physical channels, higher numbers extended channels of a physical one. */
#ifndef MPI_VPSS_H
#define MPI_VPSS_H

#include "platform/hi_types.h"
#include "platform/mpi_video_types.h"

typedef HI_S32 VPSS_GRP;
typedef HI_S32 VPSS_CHN;

/* Group numbers passed to the calls below lie in 0..VPSS_MAX_GRP_NUM - 1. */
#define VPSS_MAX_GRP_NUM     32   /* groups 0..31 exist on the platform */
/* Channel numbers below this count are physical and take VPSS_CHN_ATTR_S; numbers from it up to
   VPSS_MAX_CHN_NUM - 1, that is 4..11, are extended channels and take VPSS_EXT_CHN_ATTR_S. */
#define VPSS_MAX_PHY_CHN_NUM 4
#define VPSS_MAX_CHN_NUM     12   /* channels 0..11 */

/* Given whole to HI_MPI_VPSS_CreateGrp when the group is made. */
typedef struct {
    HI_U32 u32MaxW;
    HI_U32 u32MaxH;
    PIXEL_FORMAT_E enPixFmt;
    HI_S32 bIeEn;       /* image enhancement */
    HI_S32 bDciEn;      /* dynamic contrast */
    HI_S32 bNrEn;       /* noise reduction */
    HI_S32 bHistEn;
    HI_S32 enDieMode;   /* 1: no de-interlace */
} VPSS_GRP_ATTR_S;

/* Each side's width is set on its own, so a border can be uneven. It is drawn only while bBorderEn
   is set in the channel's attributes. */
typedef struct {
    HI_U32 u32TopWidth;
    HI_U32 u32BottomWidth;
    HI_U32 u32LeftWidth;
    HI_U32 u32RightWidth;
    HI_U32 u32Color;
} VPSS_BORDER_S;

typedef struct {
    HI_S32 bSpEn;        /* sharpen */
    HI_S32 bBorderEn;
    HI_S32 bMirror;
    HI_S32 bFlip;
    HI_S32 s32SrcFrameRate;   /* -1: no frame-rate control */
    /* Paired with s32SrcFrameRate. It has no effect while the source rate is -1. */
    HI_S32 s32DstFrameRate;
    VPSS_BORDER_S stBorder;
} VPSS_CHN_ATTR_S;

/* Values for enChnMode in VPSS_CHN_MODE_S. */
#define VPSS_CHN_MODE_AUTO 0
#define VPSS_CHN_MODE_USER 1
/* Read and written by HI_MPI_VPSS_GetChnMode and HI_MPI_VPSS_SetChnMode. u32Width and u32Height
   give the channel's own output size, the size the group's picture is scaled to. */
typedef struct {
    HI_S32 enChnMode;
    HI_U32 u32Width;
    HI_U32 u32Height;
    HI_S32 bDouble;
    PIXEL_FORMAT_E enPixelFormat;
    HI_S32 enCompressMode;
} VPSS_CHN_MODE_S;

/* Given to HI_MPI_VPSS_SetExtChnAttr for a channel numbered VPSS_MAX_PHY_CHN_NUM or above. The
   output size and frame rate here are the extended channel's own, taken from the physical channel
   in s32BindChn. */
typedef struct {
    VPSS_CHN s32BindChn;      /* the physical channel it scales from */
    HI_U32 u32Width;
    HI_U32 u32Height;
    HI_S32 s32SrcFrameRate;
    HI_S32 s32DstFrameRate;
    PIXEL_FORMAT_E enPixelFormat;
    HI_S32 enCompressMode;
} VPSS_EXT_CHN_ATTR_S;

/* Noise-reduction parameters: read and written back whole by the set-up. */
typedef struct {
    /* To change one value without disturbing the rest, call HI_MPI_VPSS_GetNRParam first, alter
       that field and pass the whole struct back. */
    HI_S32 s32YPKStr, s32YSFStr, s32YTFStr, s32TFStrMax;
    HI_S32 s32YSmthStr, s32YSmthRat, s32YSFStrDlt, s32YTFStrDlt, s32YTFStrDl;
    HI_S32 s32YSFBriRat, s32CSFStr, s32CTFstr;
} VPSS_NR_PARAM_U;

/* Each code joins the VPSS module with a common reason. A caller can therefore tell a VPSS refusal
   apart from another module's refusal for the same reason. */
#define HI_ERR_VPSS_INVALID_DEVID HI_DEF_ERR(HI_ERRMOD_VPSS, HI_ERR_REASON_INVALID_DEVID)
#define HI_ERR_VPSS_INVALID_CHNID HI_DEF_ERR(HI_ERRMOD_VPSS, HI_ERR_REASON_INVALID_CHNID)
#define HI_ERR_VPSS_ILLEGAL_PARAM HI_DEF_ERR(HI_ERRMOD_VPSS, HI_ERR_REASON_ILLEGAL_PARAM)
#define HI_ERR_VPSS_EXIST         HI_DEF_ERR(HI_ERRMOD_VPSS, HI_ERR_REASON_EXIST)
#define HI_ERR_VPSS_UNEXIST       HI_DEF_ERR(HI_ERRMOD_VPSS, HI_ERR_REASON_UNEXIST)
#define HI_ERR_VPSS_NULL_PTR      HI_DEF_ERR(HI_ERRMOD_VPSS, HI_ERR_REASON_NULL_PTR)
#define HI_ERR_VPSS_NOT_PERM      HI_DEF_ERR(HI_ERRMOD_VPSS, HI_ERR_REASON_NOT_PERM)
#define HI_ERR_VPSS_SYS_NOTREADY  HI_DEF_ERR(HI_ERRMOD_VPSS, HI_ERR_REASON_SYS_NOTREADY)

HI_S32 HI_MPI_VPSS_CreateGrp(VPSS_GRP VpssGrp, const VPSS_GRP_ATTR_S *pstGrpAttr);
HI_S32 HI_MPI_VPSS_DestroyGrp(VPSS_GRP VpssGrp);
HI_S32 HI_MPI_VPSS_StartGrp(VPSS_GRP VpssGrp);
HI_S32 HI_MPI_VPSS_StopGrp(VPSS_GRP VpssGrp);
HI_S32 HI_MPI_VPSS_GetNRParam(VPSS_GRP VpssGrp, VPSS_NR_PARAM_U *punNrParam);
HI_S32 HI_MPI_VPSS_SetNRParam(VPSS_GRP VpssGrp, const VPSS_NR_PARAM_U *punNrParam);
HI_S32 HI_MPI_VPSS_SetChnAttr(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, const VPSS_CHN_ATTR_S *pstChnAttr);
HI_S32 HI_MPI_VPSS_GetChnAttr(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, VPSS_CHN_ATTR_S *pstChnAttr);
HI_S32 HI_MPI_VPSS_SetChnMode(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, const VPSS_CHN_MODE_S *pstVpssMode);
HI_S32 HI_MPI_VPSS_GetChnMode(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, VPSS_CHN_MODE_S *pstVpssMode);
HI_S32 HI_MPI_VPSS_SetExtChnAttr(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, const VPSS_EXT_CHN_ATTR_S *pstExtChnAttr);
/* Frame-rate pair for a whole group, read and written by the two calls that follow. */
typedef struct {
    HI_S32 s32SrcFrmRate;
    HI_S32 s32DstFrmRate;
} VPSS_FRAME_RATE_S;
HI_S32 HI_MPI_VPSS_SetGrpFrameRate(VPSS_GRP VpssGrp, const VPSS_FRAME_RATE_S *pstVpssFrameRate);
HI_S32 HI_MPI_VPSS_GetGrpFrameRate(VPSS_GRP VpssGrp, VPSS_FRAME_RATE_S *pstVpssFrameRate);
/* Pictures a channel keeps for the user (0..8). */
HI_S32 HI_MPI_VPSS_SetDepth(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, HI_U32 u32Depth);
/* Reads back the depth set by HI_MPI_VPSS_SetDepth. */
HI_S32 HI_MPI_VPSS_GetDepth(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, HI_U32 *pu32Depth);
/* Turns a channel's output on or off without dropping its attributes. */
HI_S32 HI_MPI_VPSS_EnableChn(VPSS_GRP VpssGrp, VPSS_CHN VpssChn);
HI_S32 HI_MPI_VPSS_DisableChn(VPSS_GRP VpssGrp, VPSS_CHN VpssChn);

#endif
