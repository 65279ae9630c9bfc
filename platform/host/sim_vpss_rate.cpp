/* The simulated processing groups' frame-rate control and the channels'
 * user queue depth: checked, kept and read back; processing itself does not
 * use them (every group runs at the sensor's rate on the host). Cleared at
 * the next media-system start. */
#include "platform/mpi_vpss.h"
#include "platform/host/sim_video.h"

#include <mutex>

// Indexed by group and channel number, independent of whether the group exists in g_grp.
struct VpssRateState {
    VPSS_FRAME_RATE_S rate[VPSS_MAX_GRP_NUM];
    bool rate_set[VPSS_MAX_GRP_NUM];
    HI_U32 depth[VPSS_MAX_GRP_NUM][VPSS_MAX_CHN_NUM];
};

static std::mutex &g_rate_lock = *new std::mutex;   /* guards g_rate */
// The () value-initializes the arrays, so rate_set starts false and every depth at 0.
static VpssRateState &g_rate = *new VpssRateState();

void sim_vpss_rate_reset(void)
{
    std::lock_guard<std::mutex> lock(g_rate_lock);
    g_rate = VpssRateState();
}

static bool grp_ok(VPSS_GRP g) { return g >= 0 && g < VPSS_MAX_GRP_NUM; }
static bool chn_ok(VPSS_CHN c) { return c >= 0 && c < VPSS_MAX_CHN_NUM; }

HI_S32 HI_MPI_VPSS_SetGrpFrameRate(VPSS_GRP VpssGrp, const VPSS_FRAME_RATE_S *pstVpssFrameRate)
{
    if (!grp_ok(VpssGrp))
        return HI_ERR_VPSS_INVALID_DEVID;
    if (pstVpssFrameRate == NULL)
        return HI_ERR_VPSS_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_VPSS_SetGrpFrameRate", VpssGrp))
        return code;
    if (!sim_sys_ready())
        return HI_ERR_VPSS_SYS_NOTREADY;
    HI_S32 src = pstVpssFrameRate->s32SrcFrmRate, dst = pstVpssFrameRate->s32DstFrmRate;
    /* -1/-1: no control; otherwise 1..240 and never more out than in. */
    if (!(src == -1 && dst == -1) && (src < 1 || src > 240 || dst < 1 || dst > src))
        return HI_ERR_VPSS_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_rate_lock);
    // Stored without looking at whether the group was created.
    g_rate.rate[VpssGrp] = *pstVpssFrameRate;
    g_rate.rate_set[VpssGrp] = true;
    sim_journal("HI_MPI_VPSS_SetGrpFrameRate", "%d %d/%d", VpssGrp, src, dst);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_GetGrpFrameRate(VPSS_GRP VpssGrp, VPSS_FRAME_RATE_S *pstVpssFrameRate)
{
    if (!grp_ok(VpssGrp))
        return HI_ERR_VPSS_INVALID_DEVID;
    if (pstVpssFrameRate == NULL)
        return HI_ERR_VPSS_NULL_PTR;
    std::lock_guard<std::mutex> lock(g_rate_lock);
    // A group never set answers -1/-1, the no-control pair.
    if (!g_rate.rate_set[VpssGrp]) {
        pstVpssFrameRate->s32SrcFrmRate = -1;
        pstVpssFrameRate->s32DstFrmRate = -1;
    } else {
        *pstVpssFrameRate = g_rate.rate[VpssGrp];
    }
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_SetDepth(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, HI_U32 u32Depth)
{
    if (!grp_ok(VpssGrp))
        return HI_ERR_VPSS_INVALID_DEVID;
    if (!chn_ok(VpssChn))
        return HI_ERR_VPSS_INVALID_CHNID;
    if (HI_S32 code = sim_fail("HI_MPI_VPSS_SetDepth", VpssChn))
        return code;
    // The range is 0 to 8. There is no system-state check, and the group need not exist.
    if (u32Depth > 8)
        return HI_ERR_VPSS_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_rate_lock);
    g_rate.depth[VpssGrp][VpssChn] = u32Depth;
    sim_journal("HI_MPI_VPSS_SetDepth", "%d.%d %u", VpssGrp, VpssChn, u32Depth);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_GetDepth(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, HI_U32 *pu32Depth)
{
    if (!grp_ok(VpssGrp))
        return HI_ERR_VPSS_INVALID_DEVID;
    if (!chn_ok(VpssChn))
        return HI_ERR_VPSS_INVALID_CHNID;
    if (pu32Depth == NULL)
        return HI_ERR_VPSS_NULL_PTR;
    std::lock_guard<std::mutex> lock(g_rate_lock);
    *pu32Depth = g_rate.depth[VpssGrp][VpssChn];
    return HI_SUCCESS;
}
