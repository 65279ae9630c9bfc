/* Image-analysis and drawing corner of the media platform layer: images
 * and memory in media memory, image files, the engine's direct copy, the
 * conversion of connected-component regions to rectangles, cover drawing on
 * frames, the media-system set-up for image analysis, processing groups of
 * their own, and a preview that combines video input, output, an encoder
 * channel and processing. Nothing in the recorder calls them. */
#ifndef SAMPLE_COMM_IVE_H
#define SAMPLE_COMM_IVE_H

#include <stdio.h>

#include "common/sample_comm_vi.h"
#include "platform/hi_types.h"
#include "platform/mpi_ive.h"
#include "platform/mpi_vgs.h"
#include "platform/mpi_video_types.h"
#include "platform/mpi_vpss.h"

/* One quadrilateral: (left, top), (right, top), (right, bottom),
 * (left, bottom). */
typedef struct {
    POINT_S astPoint[4];
} SAMPLE_RECT_S;

typedef struct {
    HI_U16 u16Num;
    SAMPLE_RECT_S astRect[IVE_MAX_REGION_NUM];
} SAMPLE_RECT_ARRAY_S;

/* What the preview starts: video input with this configuration, output on
 * this interface type, pictures of this size code under this norm. */
typedef struct {
    sample_vi_config_t stViConfig;
    HI_S32 enVoIntfType;
    VIDEO_NORM_E enNorm;
    PIC_SIZE_E enPicSize;
} SAMPLE_IVE_SWITCH_S;

/* Stride rule: the width rounded up to a multiple of 16, in 16 bits. */
HI_U16 SAMPLE_COMM_IVE_CalcStride(HI_U16 u16Width);
/* Bytes of media memory an image of this type takes (all planes), 0 for a
 * type that gets none. */
HI_U32 SAMPLE_COMM_IVE_ImageSize(HI_S32 enType, HI_U16 u16Stride, HI_U16 u16Height);

HI_S32 SAMPLE_IVE_MPI_Init(HI_VOID);
HI_VOID SAMPLE_COMM_IVE_CheckIveMpiInit(HI_VOID);
HI_S32 SAMPLE_COMM_IVE_IveMpiExit(HI_VOID);

HI_S32 SAMPLE_COMM_IVE_CreateImage(IVE_IMAGE_S *pstImg, HI_S32 enType, HI_U16 u16Width, HI_U16 u16Height);
HI_S32 SAMPLE_COMM_IVE_CreateImageByCached(IVE_IMAGE_S *pstImg, HI_S32 enType, HI_U16 u16Width,
                                           HI_U16 u16Height);
HI_S32 SAMPLE_COMM_IVE_CreateMemInfo(IVE_MEM_INFO_S *pstMemInfo, HI_U32 u32Size);
HI_S32 SAMPLE_COMM_IVE_ReadFile(IVE_IMAGE_S *pstImg, FILE *pFp);
HI_S32 SAMPLE_COMM_IVE_WriteFile(IVE_IMAGE_S *pstImg, FILE *pFp);
HI_S32 SAMPLE_COMM_DmaImage(IVE_IMAGE_S *pstSrc, IVE_IMAGE_S *pstDst, HI_BOOL bInstant);

/* Regions of the result with an area above the threshold as rectangles
 * scaled from the source to the destination size; 0, or -1 for a source
 * size of 0. */
HI_S32 SAMPLE_COMM_IVE_BlobToRect(const IVE_CCBLOB_S *pstBlob, SAMPLE_RECT_ARRAY_S *pstRect, HI_U16 u16RectMaxNum,
                                  HI_U16 u16AreaThrStep, HI_U16 u16SrcWidth, HI_U16 u16SrcHeight,
                                  HI_U16 u16DstWidth, HI_U16 u16DstHeight);

HI_S32 SAMPLE_COMM_VGS_AddDrawRectJob(VGS_HANDLE VgsHandle, IVE_IMAGE_S *pstSrc, IVE_IMAGE_S *pstDst,
                                      RECT_S *pstRect, HI_U16 u16RectNum);
HI_S32 SAMPLE_COMM_VGS_FillRect(VIDEO_FRAME_INFO_S *pstFrmInfo, SAMPLE_RECT_ARRAY_S *pstRect, HI_U32 u32Color);

/* A processing-group attribute for pictures of this size. */
HI_VOID SAMPLE_COMM_IVE_VpssGrpAttr(const SIZE_S *pstSize, VPSS_GRP_ATTR_S *pstGrpAttr);
HI_S32 SAMPLE_COMM_IVE_VpssStart(HI_S32 s32VpssGrpCnt, SIZE_S astSize[], VPSS_CHN aVpssChn[], HI_S32 s32VpssChnCnt,
                                 VPSS_GRP_ATTR_S *pstVpssGrpAttr);
HI_S32 SAMPLE_COMM_IVE_StopVpss(HI_S32 s32VpssGrpCnt, HI_S32 s32VpssChnCnt);

HI_S32 SAMPLE_COMM_IVE_BT1120_720P_PreView(SAMPLE_IVE_SWITCH_S *pstSwitch, HI_BOOL bOpenVi, HI_BOOL bOpenViExt,
                                           HI_BOOL bOpenVo, HI_BOOL bOpenVenc, HI_BOOL bOpenVpss,
                                           HI_S32 s32VpssChnNum);
HI_VOID SAMPLE_COMM_IVE_BT1120_720P_Stop(SAMPLE_IVE_SWITCH_S *pstSwitch, HI_BOOL bOpenVi, HI_BOOL bOpenViExt,
                                         HI_BOOL bOpenVo, HI_BOOL bOpenVenc, HI_BOOL bOpenVpss,
                                         HI_S32 s32VpssChnNum);

#endif
