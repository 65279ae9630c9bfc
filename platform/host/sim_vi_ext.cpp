/* The simulated video input's extension channel 1 and the frame depth of
 * channels 0 and 1. The extension channel delivers no pictures on the host
 * (nothing reads them): its attributes are checked and kept, enabling needs
 * them and an enabled channel 0, and the Get calls answer what was set.
 * Cleared at the next media-system start. */
#include "platform/mpi_vi.h"
#include "platform/host/sim_video.h"

#include <mutex>

struct ViExtState {
    bool attr_set = false;
    bool enabled = false;
    VI_EXT_CHN_ATTR_S attr;
    // One frame depth per channel, indexed directly by the channel number that SetFrameDepth and
    // GetFrameDepth accept.
    HI_U32 depth[2] = {0, 0};
};

static std::mutex &g_vi_ext_lock = *new std::mutex;   /* guards g_vi_ext */
static ViExtState &g_vi_ext = *new ViExtState;

// Forgets the attributes, the enabled flag and both depths. Depths read back as 0 until they are
// set again.
void sim_vi_ext_reset(void)
{
    std::lock_guard<std::mutex> lock(g_vi_ext_lock);
    g_vi_ext = ViExtState();
}

HI_S32 HI_MPI_VI_SetExtChnAttr(VI_CHN ViChn, const VI_EXT_CHN_ATTR_S *pstExtChnAttr)
{
    if (ViChn != VI_EXT_CHN_START)
        return HI_ERR_VI_INVALID_CHNID;
    if (pstExtChnAttr == NULL)
        return HI_ERR_VI_INVALID_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_VI_SetExtChnAttr"))
        return code;
    if (!sim_sys_ready())
        return HI_ERR_VI_SYS_NOTREADY;
    const VI_EXT_CHN_ATTR_S &a = *pstExtChnAttr;
    // The channel may only scale channel 0. Each side must be 64 to 4096, and the format must be
    // semi-planar 4:2:0 or 4:2:2.
    if (a.s32BindChn != 0 || a.stDestSize.u32Width < 64 || a.stDestSize.u32Height < 64 ||
        a.stDestSize.u32Width > 4096 || a.stDestSize.u32Height > 4096 ||
        (a.enPixFormat != PIXEL_FORMAT_YUV_SEMIPLANAR_420 && a.enPixFormat != PIXEL_FORMAT_YUV_SEMIPLANAR_422))
        return HI_ERR_VI_INVALID_PARA;
    std::lock_guard<std::mutex> lock(g_vi_ext_lock);
    // Attributes change only while the channel is disabled, so callers must disable it first.
    if (g_vi_ext.enabled)
        return HI_ERR_VI_NOT_PERM;
    g_vi_ext.attr = a;
    g_vi_ext.attr_set = true;
    sim_journal("HI_MPI_VI_SetExtChnAttr", "%d from %d %ux%u fps=%d/%d fmt=%d", ViChn, a.s32BindChn,
                a.stDestSize.u32Width, a.stDestSize.u32Height, a.s32SrcFrameRate, a.s32DstFrameRate,
                a.enPixFormat);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_GetExtChnAttr(VI_CHN ViChn, VI_EXT_CHN_ATTR_S *pstExtChnAttr)
{
    if (ViChn != VI_EXT_CHN_START)
        return HI_ERR_VI_INVALID_CHNID;
    if (pstExtChnAttr == NULL)
        return HI_ERR_VI_INVALID_NULL_PTR;
    std::lock_guard<std::mutex> lock(g_vi_ext_lock);
    if (!g_vi_ext.attr_set)
        return HI_ERR_VI_FAILED_NOTCONFIG;
    *pstExtChnAttr = g_vi_ext.attr;
    return HI_SUCCESS;
}

// HI_MPI_VI_EnableChn calls this while it holds g_vi_lock, so g_vi_ext_lock is taken inside it and
// must never be held when taking g_vi_lock. sim_fail gets the channel number, so an injected
// failure can target this channel alone.
HI_S32 sim_vi_ext_enable(bool on, bool chn0_enabled)
{
    const char *call = on ? "HI_MPI_VI_EnableChn" : "HI_MPI_VI_DisableChn";
    if (HI_S32 code = sim_fail(call, VI_EXT_CHN_START))
        return code;
    std::lock_guard<std::mutex> lock(g_vi_ext_lock);
    // Disabling needs neither attributes nor channel 0, which is why DisableChn passes false.
    if (on && !g_vi_ext.attr_set)
        return HI_ERR_VI_FAILED_NOTCONFIG;
    if (on && !chn0_enabled)
        return HI_ERR_VI_NOT_PERM;   /* it scales channel 0's pictures */
    g_vi_ext.enabled = on;
    sim_journal(call, "%d", VI_EXT_CHN_START);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_SetFrameDepth(VI_CHN ViChn, HI_U32 u32Depth)
{
    // Accepts channel 0 through VI_EXT_CHN_START, the range the depth array is indexed by.
    if (ViChn < 0 || ViChn > VI_EXT_CHN_START)
        return HI_ERR_VI_INVALID_CHNID;
    if (HI_S32 code = sim_fail("HI_MPI_VI_SetFrameDepth", ViChn))
        return code;
    // Depth 0 to 8. Larger values are rejected before anything is stored.
    if (u32Depth > 8)
        return HI_ERR_VI_INVALID_PARA;
    std::lock_guard<std::mutex> lock(g_vi_ext_lock);
    g_vi_ext.depth[ViChn] = u32Depth;
    sim_journal("HI_MPI_VI_SetFrameDepth", "%d %u", ViChn, u32Depth);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_GetFrameDepth(VI_CHN ViChn, HI_U32 *pu32Depth)
{
    if (ViChn < 0 || ViChn > VI_EXT_CHN_START)
        return HI_ERR_VI_INVALID_CHNID;
    if (pu32Depth == NULL)
        return HI_ERR_VI_INVALID_NULL_PTR;
    std::lock_guard<std::mutex> lock(g_vi_ext_lock);
    *pu32Depth = g_vi_ext.depth[ViChn];
    return HI_SUCCESS;
}
