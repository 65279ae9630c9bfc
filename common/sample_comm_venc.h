/* Video encoder corner of the media platform layer: H.264 (or Motion-JPEG)
 * channels that run continuously, JPEG snapshot channels that encode a
 * picture only when asked, their stop, and the binding of a processing
 * channel to an encoder channel; plus stream-saving helpers that no flow of
 * the recorder uses. */
#ifndef SAMPLE_COMM_VENC_H
#define SAMPLE_COMM_VENC_H

#include <stdio.h>

#include "platform/hi_types.h"
#include "platform/mpi_venc.h"
#include "platform/mpi_video_types.h"
#include "platform/mpi_vpss.h"

/* Rate-control choices. */
#define SAMPLE_RC_CBR   0
#define SAMPLE_RC_VBR   1
#define SAMPLE_RC_FIXQP 2

HI_S32 SAMPLE_COMM_VENC_Start(VENC_CHN VencChn, PAYLOAD_TYPE_E enType, VIDEO_NORM_E enNorm, PIC_SIZE_E enSize,
                              HI_S32 enRcMode, HI_U32 u32Profile);
HI_S32 SAMPLE_COMM_VENC_SnapStart(VENC_CHN VencChn, SIZE_S *pstSize, HI_S32 bSupportDCF);
HI_S32 SAMPLE_COMM_VENC_Stop(VENC_CHN VencChn);
HI_S32 SAMPLE_COMM_VENC_BindVpss(VENC_CHN VeChn, VPSS_GRP VpssGrp, VPSS_CHN VpssChn);
HI_S32 SAMPLE_COMM_VENC_UnBindVpss(VENC_CHN VeChn, VPSS_GRP VpssGrp, VPSS_CHN VpssChn);

/* Fills the channel attribute as SAMPLE_COMM_VENC_Start does (exposed for
 * checks of the tables); 0, -1, or the not-supported code. */
HI_S32 SAMPLE_COMM_VENC_FillAttr(PAYLOAD_TYPE_E enType, VIDEO_NORM_E enNorm, PIC_SIZE_E enSize, HI_S32 enRcMode,
                                 HI_U32 u32Profile, VENC_CHN_ATTR_S *pstAttr);

/* Functions no flow of the recorder uses. */
HI_S32 SAMPLE_COMM_VENC_MemConfig(void);
HI_S32 SAMPLE_COMM_VENC_BindVo(HI_S32 VoDev, HI_S32 VoChn, VENC_CHN VeChn);
HI_S32 SAMPLE_COMM_VENC_UnBindVo(VENC_CHN VeChn, HI_S32 VoDev, HI_S32 VoChn);
HI_S32 SAMPLE_COMM_VDEC_BindVenc(HI_S32 VdChn, VENC_CHN VeChn);
HI_S32 SAMPLE_COMM_VDEC_UnBindVenc(HI_S32 VdChn, VENC_CHN VeChn);
HI_S32 SAMPLE_COMM_VENC_GetFilePostfix(PAYLOAD_TYPE_E enPayload, char *szFilePostfix);
HI_S32 SAMPLE_COMM_VENC_SaveMJpeg(FILE *fpMJpegFile, VENC_STREAM_S *pstStream);
HI_S32 SAMPLE_COMM_VENC_SaveJpeg(FILE *fpJpegFile, VENC_STREAM_S *pstStream);
HI_S32 SAMPLE_COMM_VENC_SaveH264(FILE *fpH264File, VENC_STREAM_S *pstStream);
HI_S32 SAMPLE_COMM_VENC_SaveH265(FILE *fpH265File, VENC_STREAM_S *pstStream);
HI_S32 SAMPLE_COMM_VENC_SaveFile(FILE *pFd, VENC_STREAM_S *pstStream);
HI_S32 SAMPLE_COMM_VENC_SaveStream(PAYLOAD_TYPE_E enType, FILE *pFd, VENC_STREAM_S *pstStream);
HI_S32 SAMPLE_COMM_VENC_SaveSnap(VENC_STREAM_S *pstStream, HI_S32 bSaveJpg, HI_S32 bSaveThm);
HI_S32 SAMPLE_COMM_VENC_SnapStop(VENC_CHN VencChn);
HI_S32 SAMPLE_COMM_VENC_SnapProcess(VENC_CHN VencChn, HI_S32 bSaveJpg, HI_S32 bSaveThm);
/* The stream savers' thread bodies: every frame of each channel to one
 * file, or (layered) to the layer files that take its reference type. */
void *SAMPLE_COMM_VENC_GetVencStreamProc(void *p);
void *SAMPLE_COMM_VENC_GetVencStreamProc_Svc_t(void *p);
/* 1 when the layered saver writes a frame of reference type enRefType to
 * layer 0, 1 or 2: layer 0 takes types 0 and 2, layer 1 types 0, 2 and 3,
 * layer 2 every frame. */
int SAMPLE_COMM_VENC_SvcLayerTakes(HI_S32 enRefType, int layer);
HI_S32 SAMPLE_COMM_VENC_StartGetStream(HI_S32 s32Cnt);
HI_S32 SAMPLE_COMM_VENC_StartGetStream_Svc_t(HI_S32 s32Cnt);
HI_S32 SAMPLE_COMM_VENC_StopGetStream(void);
HI_S32 SAMPLE_COMM_VENC_ReadOneFrame(FILE *fp, HI_U8 *pY, HI_U8 *pU, HI_U8 *pV, HI_U32 width, HI_U32 height,
                                     HI_U32 stride, HI_U32 stride2);
HI_S32 SAMPLE_COMM_VENC_PlanToSemi(HI_U8 *pY, HI_S32 yStride, HI_U8 *pU, HI_S32 uStride, HI_U8 *pV,
                                   HI_S32 vStride, HI_S32 picWidth, HI_S32 picHeight);

#endif
