/* Video-output corner of the media platform layer: the output timing
 * table, device, layer and channel start and stop, and bindings of output
 * channels to processing channels or to video input. The product has no
 * display: only the image-analysis preview uses these functions. */
#ifndef SAMPLE_COMM_VO_H
#define SAMPLE_COMM_VO_H

#include "platform/hi_types.h"
#include "platform/mpi_vo.h"
#include "platform/mpi_vpss.h"

/* Channel layouts: one window on a 1x1 grid, or two on a 2x2 grid. */
#define VO_MODE_1MUX 0
#define VO_MODE_2MUX 1

/* Width, height and frame rate of an interface-sync code; -1 for a code
 * without timing. */
HI_S32 SAMPLE_COMM_VO_GetWH(HI_S32 enIntfSync, HI_U32 *pu32W, HI_U32 *pu32H, HI_U32 *pu32Frm);
/* Window i of an n x n grid on a layer of u32Width x u32Height, corners
 * and size made even. */
HI_VOID SAMPLE_COMM_VO_GetChnRect(HI_U32 u32Width, HI_U32 u32Height, HI_U32 u32Square, HI_S32 i, RECT_S *pstRect);

HI_S32 SAMPLE_COMM_VO_MemConfig(VO_DEV VoDev, const HI_CHAR *pcMmzName);
HI_S32 SAMPLE_COMM_VO_StartDev(VO_DEV VoDev, VO_PUB_ATTR_S *pstPubAttr);
HI_S32 SAMPLE_COMM_VO_StopDev(VO_DEV VoDev);
/* bDispBufSet 0: the layer's display buffer count is first set to 3. */
HI_S32 SAMPLE_COMM_VO_StartLayer(VO_LAYER VoLayer, const VO_VIDEO_LAYER_ATTR_S *pstLayerAttr, HI_S32 bDispBufSet);
HI_S32 SAMPLE_COMM_VO_StopLayer(VO_LAYER VoLayer);
HI_S32 SAMPLE_COMM_VO_StartChn(VO_LAYER VoLayer, HI_S32 enMode);
HI_S32 SAMPLE_COMM_VO_StopChn(VO_LAYER VoLayer, HI_S32 enMode);
HI_S32 SAMPLE_COMM_VO_BindVpss(VO_LAYER VoLayer, VO_CHN VoChn, VPSS_GRP VpssGrp, VPSS_CHN VpssChn);
HI_S32 SAMPLE_COMM_VO_UnBindVpss(VO_LAYER VoLayer, VO_CHN VoChn, VPSS_GRP VpssGrp, VPSS_CHN VpssChn);
/* Video input channel to an output channel, and the reverse (whatever
 * feeds the output channel); the platform's code. */
HI_S32 SAMPLE_COMM_VO_BindVi(VO_LAYER VoLayer, VO_CHN VoChn, HI_S32 ViChn);
HI_S32 SAMPLE_COMM_VO_UnBindVi(VO_LAYER VoLayer, VO_CHN VoChn);

#endif
