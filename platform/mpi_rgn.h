/* Overlay regions: ARGB1555 bitmaps composited into the pictures of the
 * encoder channels they are attached to, before encoding. */
#ifndef MPI_RGN_H
#define MPI_RGN_H

#include "platform/hi_types.h"
#include "platform/mpi_video_types.h"

typedef HI_U32 RGN_HANDLE;
#define RGN_HANDLE_MAX 128

#define OVERLAY_RGN 0

typedef struct {
    PIXEL_FORMAT_E enPixelFmt;   /* PIXEL_FORMAT_RGB_1555 */
    HI_U32 u32BgColor;
    SIZE_S stSize;
} OVERLAY_ATTR_S;

typedef struct {
    HI_S32 enType;               /* OVERLAY_RGN */
    union { OVERLAY_ATTR_S stOverlay; } unAttr;
} RGN_ATTR_S;

typedef struct {
    SIZE_S stInvColArea;         /* size of one inverse-colour cell */
    HI_U32 u32LumThresh;
    HI_S32 enChgMod;
    HI_S32 bInvColEn;
} OVERLAY_INVERT_COLOR_S;

/* Alphas 0 (transparent) to 128 (opaque): a pixel with its top bit set takes
 * the foreground alpha, one with it clear the background alpha. */
typedef struct {
    POINT_S stPoint;
    HI_U32 u32FgAlpha;
    HI_U32 u32BgAlpha;
    HI_U32 u32Layer;
    struct { HI_S32 bAbsQp; HI_S32 s32Qp; } stQpInfo;
    OVERLAY_INVERT_COLOR_S stInvertColor;
} OVERLAY_CHN_ATTR_S;

typedef struct {
    HI_S32 bShow;
    HI_S32 enType;
    union { OVERLAY_CHN_ATTR_S stOverlayChn; } unChnAttr;
} RGN_CHN_ATTR_S;

typedef struct {
    PIXEL_FORMAT_E enPixelFormat;
    HI_U32 u32Width;
    HI_U32 u32Height;
    HI_VOID *pData;              /* copied by the platform */
} BITMAP_S;

#define HI_ERR_RGN_INVALID_CHNID HI_DEF_ERR(HI_ERRMOD_RGN, HI_ERR_REASON_INVALID_CHNID)
#define HI_ERR_RGN_ILLEGAL_PARAM HI_DEF_ERR(HI_ERRMOD_RGN, HI_ERR_REASON_ILLEGAL_PARAM)
#define HI_ERR_RGN_EXIST         HI_DEF_ERR(HI_ERRMOD_RGN, HI_ERR_REASON_EXIST)
#define HI_ERR_RGN_UNEXIST       HI_DEF_ERR(HI_ERRMOD_RGN, HI_ERR_REASON_UNEXIST)
#define HI_ERR_RGN_NULL_PTR      HI_DEF_ERR(HI_ERRMOD_RGN, HI_ERR_REASON_NULL_PTR)
#define HI_ERR_RGN_NOT_SUPPORT   HI_DEF_ERR(HI_ERRMOD_RGN, HI_ERR_REASON_NOT_SUPPORT)
#define HI_ERR_RGN_NOT_PERM      HI_DEF_ERR(HI_ERRMOD_RGN, HI_ERR_REASON_NOT_PERM)
#define HI_ERR_RGN_SYS_NOTREADY  HI_DEF_ERR(HI_ERRMOD_RGN, HI_ERR_REASON_SYS_NOTREADY)

HI_S32 HI_MPI_RGN_Create(RGN_HANDLE Handle, const RGN_ATTR_S *pstRegion);
HI_S32 mpp_rgn_destroy(RGN_HANDLE Handle);
HI_S32 HI_MPI_RGN_AttachToChn(RGN_HANDLE Handle, const MPP_CHN_S *pstChn, const RGN_CHN_ATTR_S *pstChnAttr);
HI_S32 HI_MPI_RGN_DetachFromChn(RGN_HANDLE Handle, const MPP_CHN_S *pstChn);
HI_S32 HI_MPI_RGN_SetBitMap(RGN_HANDLE Handle, const BITMAP_S *pstBitmap);
HI_S32 HI_MPI_RGN_GetDisplayAttr(RGN_HANDLE Handle, const MPP_CHN_S *pstChn, RGN_CHN_ATTR_S *pstChnAttr);
HI_S32 HI_MPI_RGN_SetDisplayAttr(RGN_HANDLE Handle, const MPP_CHN_S *pstChn, const RGN_CHN_ATTR_S *pstChnAttr);

#endif
