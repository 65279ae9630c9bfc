/* Video processing corner of the media platform layer: a group's start and
 * stop and its channels' enabling, as the media start builds group 0 with
 * its four channels and as the orientation change re-creates a channel. */
#include "common/sample_comm_vpss.h"
#include "common/sample_comm_log.h"
#include "platform/mpi_vb.h"

#include <string.h>

// The upper bound is inclusive: SAMPLE_VPSS_GRP_MAX itself passes. Outside the range it prints a
// message and returns false, and the public functions turn that into HI_FAILURE.
static bool grp_in_range(VPSS_GRP VpssGrp)
{
    if (VpssGrp < 0 || VpssGrp > SAMPLE_VPSS_GRP_MAX) {
        printf("VpssGrp%d is out of rang[0,%d]. \n", VpssGrp, SAMPLE_VPSS_GRP_MAX);
        return false;
    }
    return true;
}

// Same inclusive check against SAMPLE_VPSS_CHN_MAX, used by EnableChn and DisableChn.
static bool chn_in_range(VPSS_CHN VpssChn)
{
    if (VpssChn < 0 || VpssChn > SAMPLE_VPSS_CHN_MAX) {
        printf("VpssChn%d is out of rang[0,%d]. \n", VpssChn, SAMPLE_VPSS_CHN_MAX);
        return false;
    }
    return true;
}

/* Creates a group, then reads its noise reduction back and writes it
 * unchanged: that takes the group's defaults into effect. */
static HI_S32 create_group(VPSS_GRP VpssGrp, const VPSS_GRP_ATTR_S *pstVpssGrpAttr)
{
    HI_S32 s32Ret = HI_MPI_VPSS_CreateGrp(VpssGrp, pstVpssGrpAttr);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VPSS_CreateGrp failed with %#x!\n", s32Ret);
        return HI_FAILURE;
    }
    // Zeroed so that the union holds defined bytes before the platform fills it.
    VPSS_NR_PARAM_U unNrParam;
    memset(&unNrParam, 0, sizeof(unNrParam));
    s32Ret = HI_MPI_VPSS_GetNRParam(VpssGrp, &unNrParam);
    // Set runs only when Get succeeded, and either failure is reported by the one message below.
    // The group created above is not destroyed on this path.
    if (s32Ret == HI_SUCCESS)
        s32Ret = HI_MPI_VPSS_SetNRParam(VpssGrp, &unNrParam);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("failed with %#x!\n", s32Ret);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

// The order is range check, null check, creation with the noise-reduction pass, then start.
// Channels are not touched here; they are enabled separately through EnableChn.
HI_S32 SAMPLE_COMM_VPSS_StartGroup(VPSS_GRP VpssGrp, VPSS_GRP_ATTR_S *pstVpssGrpAttr)
{
    if (VpssGrp < 0 || VpssGrp > SAMPLE_VPSS_GRP_MAX) {
        printf("VpssGrp%d is out of rang. \n", VpssGrp);
        return HI_FAILURE;
    }
    if (pstVpssGrpAttr == NULL) {
        printf("null ptr,line%d. \n", __LINE__);
        return HI_FAILURE;
    }
    if (create_group(VpssGrp, pstVpssGrpAttr) != HI_SUCCESS)
        return HI_FAILURE;
    HI_S32 s32Ret = HI_MPI_VPSS_StartGrp(VpssGrp);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VPSS_StartGrp failed with %#x\n", s32Ret);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VPSS_EnableChn(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, VPSS_CHN_ATTR_S *pstVpssChnAttr,
                                  VPSS_CHN_MODE_S *pstVpssChnMode, VPSS_EXT_CHN_ATTR_S *pstVpssExtChnAttr)
{
    if (!grp_in_range(VpssGrp) || !chn_in_range(VpssChn))
        return HI_FAILURE;
    // Only both pointers null is rejected. Which pointer is actually needed depends on the channel
    // number checked below.
    if (pstVpssChnAttr == NULL && pstVpssExtChnAttr == NULL) {
        printf("null ptr,line%d. \n", __LINE__);
        return HI_FAILURE;
    }
    HI_S32 s32Ret;
    // Channel numbers at or above VPSS_MAX_PHY_CHN_NUM take the extension attributes. Lower
    // numbers take the ordinary attributes, plus the mode when one is given.
    if (VpssChn >= VPSS_MAX_PHY_CHN_NUM) {
        s32Ret = HI_MPI_VPSS_SetExtChnAttr(VpssGrp, VpssChn, pstVpssExtChnAttr);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("%s failed with %#x\n", "SAMPLE_COMM_VPSS_EnableChn", s32Ret);
            return HI_FAILURE;
        }
    } else {
        s32Ret = HI_MPI_VPSS_SetChnAttr(VpssGrp, VpssChn, pstVpssChnAttr);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_VPSS_SetChnAttr failed with %#x\n", s32Ret);
            return HI_FAILURE;
        }
        if (pstVpssChnMode != NULL) {
            s32Ret = HI_MPI_VPSS_SetChnMode(VpssGrp, VpssChn, pstVpssChnMode);
            if (s32Ret != HI_SUCCESS) {
                SAMPLE_PRT("%s failed with %#x\n", "SAMPLE_COMM_VPSS_EnableChn", s32Ret);
                return HI_FAILURE;
            }
        }
    }
    // Enabling comes last, after the attributes. A failure here leaves the attributes set but the
    // channel disabled.
    s32Ret = HI_MPI_VPSS_EnableChn(VpssGrp, VpssChn);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VPSS_EnableChn failed with %#x\n", s32Ret);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

// Stops the group before destroying it. Its channels are not disabled here.
HI_S32 SAMPLE_COMM_VPSS_StopGroup(VPSS_GRP VpssGrp)
{
    if (!grp_in_range(VpssGrp))
        return HI_FAILURE;
    HI_S32 s32Ret = HI_MPI_VPSS_StopGrp(VpssGrp);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("%s failed with %#x\n", "SAMPLE_COMM_VPSS_StopGroup", s32Ret);
        return HI_FAILURE;
    }
    s32Ret = HI_MPI_VPSS_DestroyGrp(VpssGrp);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("%s failed with %#x\n", "SAMPLE_COMM_VPSS_StopGroup", s32Ret);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VPSS_DisableChn(VPSS_GRP VpssGrp, VPSS_CHN VpssChn)
{
    if (!grp_in_range(VpssGrp) || !chn_in_range(VpssChn))
        return HI_FAILURE;
    HI_S32 s32Ret = HI_MPI_VPSS_DisableChn(VpssGrp, VpssChn);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("%s failed with %#x\n", "SAMPLE_COMM_VPSS_DisableChn", s32Ret);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VPSS_MemConfig(void)
{
    // Visits groups 0..63 and assigns the 32 odd ones (1, 3, ..., 63). The first failure ends the
    // loop, so groups after it keep their previous zone.
    for (VPSS_GRP grp = 0; grp < 64; grp++) {
        /* Odd groups to the second memory zone. */
        if (grp % 2 == 0)
            continue;
        MPP_CHN_S chn = {HI_ID_VPSS, grp, 0};
        if (HI_MPI_SYS_SetMemConf(&chn, "ddr1") != HI_SUCCESS) {
            SAMPLE_PRT("Vpss HI_MPI_SYS_SetMemConf ERR !\n");
            return HI_FAILURE;
        }
    }
    return HI_SUCCESS;
}

// Builds groups 0..s32GrpCnt-1, each with channels 0..s32ChnCnt-1. A group's channels are enabled
// before the group starts. Counts of zero or less build nothing and return HI_SUCCESS. On failure,
// the groups and channels already made stay in place.
HI_S32 SAMPLE_COMM_VPSS_Start(HI_S32 s32GrpCnt, SIZE_S *pstSize, HI_S32 s32ChnCnt, VPSS_GRP_ATTR_S *pstGrpAttr)
{
    if (pstSize == NULL)
        return HI_FAILURE;
    VPSS_GRP_ATTR_S attr;
    if (pstGrpAttr != NULL) {
        // The attributes are copied, so the caller's struct is never written.
        attr = *pstGrpAttr;
    } else {
        memset(&attr, 0, sizeof(attr));
        // Defaults for the case without attributes: maximum size from pstSize, semi-planar 4:2:0,
        // noise reduction on, enDieMode 1.
        attr.u32MaxW = pstSize->u32Width;
        attr.u32MaxH = pstSize->u32Height;
        attr.enPixFmt = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
        attr.bNrEn = HI_TRUE;
        attr.enDieMode = 1;
    }
    for (VPSS_GRP grp = 0; grp < s32GrpCnt; grp++) {
        if (create_group(grp, &attr) != HI_SUCCESS)
            return HI_FAILURE;
        HI_S32 s32Ret;
        for (VPSS_CHN chn = 0; chn < s32ChnCnt; chn++) {
            VPSS_CHN_ATTR_S ca;
            memset(&ca, 0, sizeof(ca));
            // Both frame rates are -1. Every other channel field stays zero from the memset.
            ca.s32SrcFrameRate = -1;
            ca.s32DstFrameRate = -1;
            s32Ret = HI_MPI_VPSS_SetChnAttr(grp, chn, &ca);
            if (s32Ret == HI_SUCCESS)
                s32Ret = HI_MPI_VPSS_EnableChn(grp, chn);
            if (s32Ret != HI_SUCCESS) {
                SAMPLE_PRT("failed with %#x!\n", s32Ret);
                return HI_FAILURE;
            }
        }
        s32Ret = HI_MPI_VPSS_StartGrp(grp);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_VPSS_StartGrp failed with %#x\n", s32Ret);
            return HI_FAILURE;
        }
    }
    return HI_SUCCESS;
}

// For each group: stop it, disable its channels, then destroy it. The first failure returns at
// once, leaving that group and all later ones in place.
HI_S32 SAMPLE_COMM_VPSS_Stop(HI_S32 s32GrpCnt, HI_S32 s32ChnCnt)
{
    for (VPSS_GRP grp = 0; grp < s32GrpCnt; grp++) {
        HI_S32 s32Ret = HI_MPI_VPSS_StopGrp(grp);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("failed with %#x!\n", s32Ret);
            return HI_FAILURE;
        }
        for (VPSS_CHN chn = 0; chn < s32ChnCnt; chn++) {
            s32Ret = HI_MPI_VPSS_DisableChn(grp, chn);
            if (s32Ret != HI_SUCCESS) {
                SAMPLE_PRT("failed with %#x!\n", s32Ret);
                return HI_FAILURE;
            }
        }
        s32Ret = HI_MPI_VPSS_DestroyGrp(grp);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("failed with %#x!\n", s32Ret);
            return HI_FAILURE;
        }
    }
    return HI_SUCCESS;
}
