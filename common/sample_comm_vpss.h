/* Video processing corner of the media platform layer: start and stop of a
 * processing group, enabling and disabling its channels. */
#ifndef SAMPLE_COMM_VPSS_H
#define SAMPLE_COMM_VPSS_H

#include "platform/mpi_vpss.h"

#define SAMPLE_VPSS_GRP_MAX 32   /* groups 0..32 pass the range check */
#define SAMPLE_VPSS_CHN_MAX 12   /* channels 0..12 pass the range check */

HI_S32 SAMPLE_COMM_VPSS_StartGroup(VPSS_GRP VpssGrp, VPSS_GRP_ATTR_S *pstVpssGrpAttr);
/* Channels 0..3 take the channel attributes (and the mode when given);
 * higher channels the extended attributes only. */
HI_S32 SAMPLE_COMM_VPSS_EnableChn(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, VPSS_CHN_ATTR_S *pstVpssChnAttr,
                                  VPSS_CHN_MODE_S *pstVpssChnMode, VPSS_EXT_CHN_ATTR_S *pstVpssExtChnAttr);
HI_S32 SAMPLE_COMM_VPSS_StopGroup(VPSS_GRP VpssGrp);
HI_S32 SAMPLE_COMM_VPSS_DisableChn(VPSS_GRP VpssGrp, VPSS_CHN VpssChn);

HI_S32 SAMPLE_COMM_VPSS_MemConfig(void);
/* Creates and starts s32GrpCnt groups of the given size (default group
 * attributes of format 23 when pstGrpAttr is NULL) with s32ChnCnt channels
 * each; and the reverse. */
HI_S32 SAMPLE_COMM_VPSS_Start(HI_S32 s32GrpCnt, SIZE_S *pstSize, HI_S32 s32ChnCnt, VPSS_GRP_ATTR_S *pstGrpAttr);
HI_S32 SAMPLE_COMM_VPSS_Stop(HI_S32 s32GrpCnt, HI_S32 s32ChnCnt);

#endif
