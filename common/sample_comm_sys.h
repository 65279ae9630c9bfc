/* System corner of the media platform layer: picture-size table, buffer
 * block sizes, media-system start and stop, and the small file helpers of
 * snapshots (suffixes, embedded thumbnails). */
#ifndef SAMPLE_COMM_SYS_H
#define SAMPLE_COMM_SYS_H

#include "platform/hi_types.h"
#include "platform/mpi_vb.h"
#include "platform/mpi_video_types.h"

/* The video norm of the system: 1 (480-line family, 30 frames/s), never
 * written. */
extern VIDEO_NORM_E gs_enNorm;
/* Blocks per common pool: 10, never written. */
extern HI_U32 g_u32BlkCnt;

#define SYS_ALIGN_WIDTH 64
#define MAX_THM_SIZE    (64 * 1024)

/* Width and height of a picture-size code under a norm; -1 for an unknown
 * code (out untouched). */
HI_S32 SAMPLE_COMM_SYS_GetPicSize(VIDEO_NORM_E enNorm, PIC_SIZE_E enPicSize, SIZE_S *pstSize);
/* Bytes of one video buffer for a size code, pixel format (22 or 23) and
 * alignment (16, 32, 64); all ones on a bad argument. */
HI_U32 SAMPLE_COMM_SYS_CalcPicVbBlkSize(VIDEO_NORM_E enNorm, PIC_SIZE_E enPicSize, PIXEL_FORMAT_E enPixFmt,
                                        HI_U32 u32AlignWidth);
HI_U32 SAMPLE_COMM_SYS_CalcHistVbBlkSize(VIDEO_NORM_E enNorm, PIC_SIZE_E enPicSize, SIZE_S *pstHistBlkSize,
                                         HI_U32 u32AlignWidth);
/* As SAMPLE_COMM_SYS_CalcPicVbBlkSize from a width and height, without the
 * per-line header. */
HI_U32 VI_COMM_SYS_CalcPicVbBlkSize(HI_U32 u32Width, HI_U32 u32Height, PIXEL_FORMAT_E enPixFmt,
                                    HI_U32 u32AlignWidth);

/* Media system with its common pools; 0 or -1 (earlier steps stay). */
HI_S32 SAMPLE_COMM_SYS_Init(VB_CONF_S *pstVbConf);
HI_S32 SAMPLE_COMM_SYS_Init_With_DCF(VB_CONF_S *pstVbConf);
/* Tear-down of the media system and the pools; safe in signal handlers.
 * Returns mpp_vb_deinit's result. */
HI_S32 SAMPLE_COMM_SYS_Exit(void);
HI_S32 SAMPLE_COMM_SYS_MemConfig(void);

/* ".h264", ".jpg" or ".mjp" for payload 96, 26 or 1002; -1 otherwise. */
HI_S32 SAMPLE_COMM_SYS_Payload2FilePostfix(HI_S32 enPayload, HI_CHAR *szFilePostfix);

/* The thumbnail embedded in a JPEG file (its second SOI to the following
 * EOI), at most MAX_THM_SIZE bytes, into pu8Thm; its length, or -1. */
HI_S32 SAMPLE_COMM_SYS_GetThmFromJpg(const HI_CHAR *pszJpgName, HI_U8 *pu8Thm, HI_U32 u32Size);
/* Writes that thumbnail to pszThmName; 0 or -1. */
HI_S32 SAMPLE_COMM_SYS_SaveThm(const HI_CHAR *pszJpgName, const HI_CHAR *pszThmName);

#endif
