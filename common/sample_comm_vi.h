/* Video-input corner of the media platform layer: the MIPI receiver, the
 * ISP with its run thread, VI device 0 and channel 0, and their binding to
 * processing group 0, for one numbered video-input mode (the product uses
 * mode 5: MN34222 on two MIPI lanes, 1920x1080 at 30 frames/s). */
#ifndef SAMPLE_COMM_VI_H
#define SAMPLE_COMM_VI_H

#include <stdio.h>

#include "platform/hi_types.h"
#include "platform/mpi_isp.h"
#include "platform/mpi_vi.h"
#include "platform/mpi_video_types.h"

/* The caller-owned VI configuration: five signed 32-bit fields. */
typedef struct {
    HI_S32 enViMode;     /* 0..13 */
    HI_S32 enNorm;       /* not read here */
    HI_S32 enRotate;     /* 0 none, else handed to HI_MPI_VI_SetRotate */
    HI_S32 enViChnSet;   /* 0 none, 1 mirror, 2 flip, 3 both */
    HI_S32 enWDRMode;    /* 0 linear */
} sample_vi_config_t;

#define SAMPLE_VI_MODE_MN34222_MIPI_1080P 5

HI_S32 SAMPLE_COMM_VI_Mode2Param(HI_S32 enViMode, HI_S32 *ps32DevCnt, HI_S32 *ps32DevStep, HI_S32 *ps32ChnCnt,
                                 HI_S32 *ps32ChnStep);
HI_S32 SAMPLE_COMM_VI_StartVi(sample_vi_config_t *pstViConfig);
HI_S32 SAMPLE_COMM_VI_StopVi(sample_vi_config_t *pstViConfig);
HI_S32 SAMPLE_COMM_VI_BindVpss(HI_S32 enViMode);
HI_S32 SAMPLE_COMM_VI_UnBindVpss(HI_S32 enViMode);

/* Inner steps. */
HI_S32 SAMPLE_COMM_VI_SetMipiAttr(sample_vi_config_t *pstViConfig);
HI_S32 SAMPLE_COMM_VI_StartMIPI(sample_vi_config_t *pstViConfig);
HI_S32 SAMPLE_COMM_VI_StartMIPI_BT1120(HI_S32 enViMode);
HI_S32 SAMPLE_COMM_ISP_Init(HI_S32 enWDRMode);   /* the platform's code */
HI_S32 SAMPLE_COMM_ISP_Run(void);
/* Ends the ISP (exit, then join its run thread) and unregisters its
 * libraries; does nothing when the ISP was not started. */
HI_S32 SAMPLE_COMM_ISP_Stop(void);
HI_S32 SAMPLE_COMM_VI_StartDev(VI_DEV ViDev, HI_S32 enViMode);
HI_S32 SAMPLE_COMM_VI_StartChn(VI_CHN ViChn, RECT_S *pstCapRect, SIZE_S *pstTarSize,
                               sample_vi_config_t *pstViConfig);
HI_S32 SAMPLE_COMM_VI_StartIspAndVi(sample_vi_config_t *pstViConfig);
HI_S32 SAMPLE_COMM_VI_StopIsp(sample_vi_config_t *pstViConfig);
HI_S32 SAMPLE_COMM_VI_StartBT656(sample_vi_config_t *pstViConfig);
HI_S32 SAMPLE_COMM_VI_StopBT656(HI_S32 enViMode);

/* 1 while the ISP run thread exists (for checks of the unwind). */
HI_S32 SAMPLE_COMM_ISP_IsRunning(void);

/* Functions no flow of the recorder uses. */
HI_S32 SAMPLE_COMM_ISP_ChangeSensorMode(HI_U8 u8Mode);
HI_S32 SAMPLE_TW2865_CfgV(VIDEO_NORM_E enVideoMode, HI_S32 enWorkMode);
HI_S32 SAMPLE_COMM_VI_ADStart(HI_S32 enViMode, VIDEO_NORM_E enNorm);
HI_S32 SAMPLE_COMM_VI_Mode2Size(HI_S32 enViMode, VIDEO_NORM_E enNorm, SIZE_S *pstSize);
VI_DEV SAMPLE_COMM_VI_GetDev(HI_S32 enViMode, VI_CHN ViChn);
HI_S32 SAMPLE_COMM_VI_MemConfig(HI_S32 enViMode);
HI_S32 SAMPLE_COMM_VI_BindVenc(HI_S32 enViMode);
HI_S32 SAMPLE_COMM_VI_UnBindVenc(HI_S32 enViMode);
HI_S32 SAMPLE_COMM_VI_SwitchResParam(sample_vi_config_t *pstViConfig, ISP_PUB_ATTR_S *pstPubAttr,
                                     RECT_S *pstCapRect);
HI_S32 SAMPLE_COMM_VI_ChangeCapSize(VI_CHN ViChn, HI_U32 u32CapWidth, HI_U32 u32CapHeight, HI_U32 u32Width,
                                    HI_U32 u32Height);
HI_S32 SAMPLE_COMM_VI_GetVFrameFromYUV(FILE *pYUVFile, HI_U32 u32Width, HI_U32 u32Height, HI_U32 u32Stride,
                                       VIDEO_FRAME_INFO_S *pstVFrameInfo);
HI_S32 SAMPLE_COMM_VI_PlanToSemi(HI_U8 *pY, HI_S32 yStride, HI_U8 *pU, HI_S32 uStride, HI_U8 *pV,
                                 HI_S32 vStride, HI_S32 picWidth, HI_S32 picHeight);
HI_S32 SAMPLE_COMM_VI_ReleaseVBToPool(VIDEO_FRAME_INFO_S *pstVFrameInfo);
/* Dark-frame calibration into "./<prefix>_<w>_<h>_16bit.raw", and the
 * correction from such a file. Both wait for the Enter key; the frame
 * record they lend the ISP through the caller's settings is taken back
 * (null) before they return. */
HI_S32 SAMPLE_COMM_VI_FPN_CALIBRATE_CONFIG(const HI_CHAR *pszFilePrefix, ISP_FPN_CALIBRATE_ATTR_S *pstCalibrateAttr);
HI_S32 SAMPLE_COMM_VI_CORRECTION_CONFIG(const HI_CHAR *pszFileName, ISP_FPN_ATTR_S *pstFPNAttr);

/* Mode-table fillers (mode fixed at 5). */
typedef struct { HI_S32 s32Word0; HI_S32 s32Word1; HI_U16 u16Mask; } SAMPLE_VI_MASK_PARAM_S;
typedef struct { HI_S32 as32Word[4]; int16_t as16Value[16]; } SAMPLE_VI_CCM_PARAM_S;
HI_S32 SAMPLE_COMM_VI_GetSizeBySensor(PIC_SIZE_E *penSize);
HI_S32 SAMPLE_COMM_VI_GetMaskParam(SAMPLE_VI_MASK_PARAM_S *pstParam);
HI_S32 SAMPLE_COMM_VI_GetCcmParam(SAMPLE_VI_CCM_PARAM_S *pstParam);

#endif
