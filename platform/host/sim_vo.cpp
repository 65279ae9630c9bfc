/* The simulated video output: device 0, its layer 0 and the layer's
 * windows. There is no display on the host: the calls check their
 * arguments and the order (attributes before enabling, device before
 * layer, layer before channels), keep what they are given, answer the Get
 * calls from it and journal every change. Everything is cleared at the
 * next media-system start. */
#include "platform/mpi_vo.h"
#include "platform/host/sim_video.h"

#include <mutex>

// One window of the layer. attr_set gates GetChnAttr and enabling the window, and enabled blocks
// disabling the layer.
struct VoChnState {
    bool attr_set = false;
    bool enabled = false;
    VO_CHN_ATTR_S attr;
};

// Kept once, not per id. Every device number below VO_MAX_DEV_NUM reads and writes the same device
// fields, and every valid layer number shares the same layer fields.
struct VoState {
    bool pub_set = false;
    bool dev_enabled = false;
    VO_PUB_ATTR_S pub;
    // Starts at 3, the lowest length SetDispBufLen accepts, so GetDispBufLen answers 3 before any
    // set.
    HI_U32 buf_len = 3;
    bool layer_set = false;
    bool layer_enabled = false;
    VO_VIDEO_LAYER_ATTR_S layer;
    // Indexed by channel number only. The layer number given to the channel calls plays no part in
    // the index.
    VoChnState chn[VO_MAX_CHN_NUM];
};

// Allocated with new and never deleted, so neither the lock nor the state is destroyed at exit,
// and a call made during static destruction still finds them.
static std::mutex &g_vo_lock = *new std::mutex;   /* guards g_vo */
static VoState &g_vo = *new VoState;

void sim_vo_reset(void)
{
    std::lock_guard<std::mutex> lock(g_vo_lock);
    // Assigning a fresh VoState sets every flag back to false, buf_len back to 3 and every window
    // back to unset.
    g_vo = VoState();
}

/* Argument checks shared by the calls: range, injection, system state. */
static HI_S32 vo_check(const char *call, int id, int max, HI_S32 bad_id, const void *ptr = &g_vo)
{
    // The checks run in a fixed order: range, pointer, injected failure, system state. A bad id
    // therefore reports the id error even when the pointer is also NULL. ptr defaults to &g_vo,
    // which is never NULL, so calls that pass no pointer pass this step.
    if (id < 0 || id >= max)
        return bad_id;
    if (ptr == NULL)
        return HI_ERR_VO_NULL_PTR;
    // Any nonzero code that sim_fail gives for this call name and id is returned unchanged, before
    // the system state is looked at.
    if (HI_S32 code = sim_fail(call, id))
        return code;
    if (!sim_sys_ready())
        return HI_ERR_VO_SYS_NOTREADY;
    return HI_SUCCESS;
}

// Returns from the calling function with the first nonzero code. The ## before __VA_ARGS__ drops
// the comma when no pointer is passed, so vo_check's default argument applies.
#define VO_CHECK(call, id, max, bad, ...)                           \
    do {                                                            \
        if (HI_S32 c_ = vo_check(call, id, max, bad, ##__VA_ARGS__)) \
            return c_;                                              \
    } while (0)

/* ---- device ---------------------------------------------------------- */

HI_S32 HI_MPI_VO_SetPubAttr(VO_DEV VoDev, const VO_PUB_ATTR_S *pstPubAttr)
{
    // Argument checks happen before the lock is taken, so a refused argument never waits for
    // another call.
    VO_CHECK("HI_MPI_VO_SetPubAttr", VoDev, VO_MAX_DEV_NUM, HI_ERR_VO_INVALID_DEVID, pstPubAttr);
    if (pstPubAttr->enIntfType == 0 || pstPubAttr->enIntfSync < 0)
        return HI_ERR_VO_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_vo_lock);
    // The device attributes can change only while the device is disabled. Disable it first, then
    // set them again.
    if (g_vo.dev_enabled)
        return HI_ERR_VO_NOT_PERM;
    g_vo.pub = *pstPubAttr;
    g_vo.pub_set = true;
    sim_journal("HI_MPI_VO_SetPubAttr", "%d bg=%#x intf=%#x sync=%d", VoDev, pstPubAttr->u32BgColor,
                (unsigned)pstPubAttr->enIntfType, pstPubAttr->enIntfSync);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VO_GetPubAttr(VO_DEV VoDev, VO_PUB_ATTR_S *pstPubAttr)
{
    VO_CHECK("HI_MPI_VO_GetPubAttr", VoDev, VO_MAX_DEV_NUM, HI_ERR_VO_INVALID_DEVID, pstPubAttr);
    std::lock_guard<std::mutex> lock(g_vo_lock);
    // Before any SetPubAttr, the caller's struct is left untouched and NOT_CONFIG is returned.
    if (!g_vo.pub_set)
        return HI_ERR_VO_NOT_CONFIG;
    *pstPubAttr = g_vo.pub;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VO_Enable(VO_DEV VoDev)
{
    VO_CHECK("HI_MPI_VO_Enable", VoDev, VO_MAX_DEV_NUM, HI_ERR_VO_INVALID_DEVID);
    std::lock_guard<std::mutex> lock(g_vo_lock);
    // Enabling needs attributes but not a disabled device: a second Enable succeeds and is
    // journalled again.
    if (!g_vo.pub_set)
        return HI_ERR_VO_NOT_CONFIG;
    g_vo.dev_enabled = true;
    sim_journal("HI_MPI_VO_Enable", "%d", VoDev);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VO_Disable(VO_DEV VoDev)
{
    VO_CHECK("HI_MPI_VO_Disable", VoDev, VO_MAX_DEV_NUM, HI_ERR_VO_INVALID_DEVID);
    std::lock_guard<std::mutex> lock(g_vo_lock);
    // Disabling an already disabled device succeeds. Only an enabled layer refuses it.
    if (g_vo.layer_enabled)
        return HI_ERR_VO_NOT_PERM;   /* its layer first */
    g_vo.dev_enabled = false;
    sim_journal("HI_MPI_VO_Disable", "%d", VoDev);
    return HI_SUCCESS;
}

/* ---- layer ----------------------------------------------------------- */

HI_S32 HI_MPI_VO_SetDispBufLen(VO_LAYER VoLayer, HI_U32 u32BufLen)
{
    VO_CHECK("HI_MPI_VO_SetDispBufLen", VoLayer, VO_MAX_LAYER_NUM, HI_ERR_VO_INVALID_LAYERID);
    // The range is checked before the enabled state. While the layer is enabled, a length of 2 or
    // 16 reports ILLEGAL_PARAM rather than NOT_PERM.
    if (u32BufLen < 3 || u32BufLen > 15)
        return HI_ERR_VO_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_vo_lock);
    if (g_vo.layer_enabled)
        return HI_ERR_VO_NOT_PERM;
    g_vo.buf_len = u32BufLen;
    sim_journal("HI_MPI_VO_SetDispBufLen", "%d %u", VoLayer, u32BufLen);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VO_GetDispBufLen(VO_LAYER VoLayer, HI_U32 *pu32BufLen)
{
    VO_CHECK("HI_MPI_VO_GetDispBufLen", VoLayer, VO_MAX_LAYER_NUM, HI_ERR_VO_INVALID_LAYERID, pu32BufLen);
    // Never fails for want of configuration: it gives 3 or the last length set.
    std::lock_guard<std::mutex> lock(g_vo_lock);
    *pu32BufLen = g_vo.buf_len;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VO_SetVideoLayerAttr(VO_LAYER VoLayer, const VO_VIDEO_LAYER_ATTR_S *pstLayerAttr)
{
    VO_CHECK("HI_MPI_VO_SetVideoLayerAttr", VoLayer, VO_MAX_LAYER_NUM, HI_ERR_VO_INVALID_LAYERID, pstLayerAttr);
    const VO_VIDEO_LAYER_ATTR_S &a = *pstLayerAttr;
    // Display size must be nonzero, image size 1 to 4096 on each side, and frame rate 1 to 240.
    // The image size stored here later bounds every window in SetChnAttr.
    if (a.stDispRect.u32Width == 0 || a.stDispRect.u32Height == 0 || a.stImageSize.u32Width == 0 ||
        a.stImageSize.u32Height == 0 || a.stImageSize.u32Width > 4096 || a.stImageSize.u32Height > 4096 ||
        a.u32DispFrmRt == 0 || a.u32DispFrmRt > 240)
        return HI_ERR_VO_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_vo_lock);
    // Layer attributes are frozen while the layer is enabled, but changing them does not recheck
    // windows already stored.
    if (g_vo.layer_enabled)
        return HI_ERR_VO_NOT_PERM;
    g_vo.layer = a;
    g_vo.layer_set = true;
    sim_journal("HI_MPI_VO_SetVideoLayerAttr", "%d disp=%ux%u@%u image=%ux%u fmt=%d", VoLayer,
                a.stDispRect.u32Width, a.stDispRect.u32Height, a.u32DispFrmRt, a.stImageSize.u32Width,
                a.stImageSize.u32Height, a.enPixFormat);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VO_GetVideoLayerAttr(VO_LAYER VoLayer, VO_VIDEO_LAYER_ATTR_S *pstLayerAttr)
{
    VO_CHECK("HI_MPI_VO_GetVideoLayerAttr", VoLayer, VO_MAX_LAYER_NUM, HI_ERR_VO_INVALID_LAYERID, pstLayerAttr);
    std::lock_guard<std::mutex> lock(g_vo_lock);
    if (!g_vo.layer_set)
        return HI_ERR_VO_NOT_CONFIG;
    *pstLayerAttr = g_vo.layer;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VO_EnableVideoLayer(VO_LAYER VoLayer)
{
    VO_CHECK("HI_MPI_VO_EnableVideoLayer", VoLayer, VO_MAX_LAYER_NUM, HI_ERR_VO_INVALID_LAYERID);
    std::lock_guard<std::mutex> lock(g_vo_lock);
    // NOT_CONFIG is tested before the device state, so an unconfigured layer on a disabled device
    // reports NOT_CONFIG.
    if (!g_vo.layer_set)
        return HI_ERR_VO_NOT_CONFIG;
    if (!g_vo.dev_enabled)
        return HI_ERR_VO_NOT_PERM;
    g_vo.layer_enabled = true;
    sim_journal("HI_MPI_VO_EnableVideoLayer", "%d", VoLayer);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VO_DisableVideoLayer(VO_LAYER VoLayer)
{
    VO_CHECK("HI_MPI_VO_DisableVideoLayer", VoLayer, VO_MAX_LAYER_NUM, HI_ERR_VO_INVALID_LAYERID);
    std::lock_guard<std::mutex> lock(g_vo_lock);
    // Any enabled window blocks this, since every window belongs to the one layer.
    for (auto &c : g_vo.chn)
        if (c.enabled)
            return HI_ERR_VO_NOT_PERM;   /* its channels first */
    g_vo.layer_enabled = false;
    sim_journal("HI_MPI_VO_DisableVideoLayer", "%d", VoLayer);
    return HI_SUCCESS;
}

/* ---- channels -------------------------------------------------------- */

HI_S32 HI_MPI_VO_SetChnAttr(VO_LAYER VoLayer, VO_CHN VoChn, const VO_CHN_ATTR_S *pstChnAttr)
{
    VO_CHECK("HI_MPI_VO_SetChnAttr", VoLayer, VO_MAX_LAYER_NUM, HI_ERR_VO_INVALID_LAYERID, pstChnAttr);
    // The layer id is checked first, so a bad layer id wins over a bad channel id.
    if (VoChn < 0 || VoChn >= VO_MAX_CHN_NUM)
        return HI_ERR_VO_INVALID_CHNID;
    std::lock_guard<std::mutex> lock(g_vo_lock);
    // The layer attributes are needed because the window is measured against the layer's image
    // size.
    if (!g_vo.layer_set)
        return HI_ERR_VO_NOT_CONFIG;
    const RECT_S &r = pstChnAttr->stRect;
    const SIZE_S &img = g_vo.layer.stImageSize;
    // A window needs an even, non-negative origin and even sizes of at least 2, and it must lie
    // inside the image. The uint64_t sums cannot wrap. For example, on a 1920x1080 image, x=1280
    // y=720 640x360 fits exactly (1280+640=1920), while a width of 641 is refused as odd.
    if (r.s32X < 0 || r.s32Y < 0 || r.u32Width < 2 || r.u32Height < 2 || (r.s32X | r.s32Y) & 1 ||
        (r.u32Width | r.u32Height) & 1 || (uint64_t)r.s32X + r.u32Width > img.u32Width ||
        (uint64_t)r.s32Y + r.u32Height > img.u32Height)
        return HI_ERR_VO_ILLEGAL_PARAM;
    // Unlike the device and the layer, a window's attributes are replaced even while it is
    // enabled.
    g_vo.chn[VoChn].attr = *pstChnAttr;
    g_vo.chn[VoChn].attr_set = true;
    sim_journal("HI_MPI_VO_SetChnAttr", "%d.%d %d,%d,%ux%u prio=%u", VoLayer, VoChn, r.s32X, r.s32Y, r.u32Width,
                r.u32Height, pstChnAttr->u32Priority);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VO_GetChnAttr(VO_LAYER VoLayer, VO_CHN VoChn, VO_CHN_ATTR_S *pstChnAttr)
{
    VO_CHECK("HI_MPI_VO_GetChnAttr", VoLayer, VO_MAX_LAYER_NUM, HI_ERR_VO_INVALID_LAYERID, pstChnAttr);
    if (VoChn < 0 || VoChn >= VO_MAX_CHN_NUM)
        return HI_ERR_VO_INVALID_CHNID;
    std::lock_guard<std::mutex> lock(g_vo_lock);
    // Each window answers only after its own SetChnAttr.
    if (!g_vo.chn[VoChn].attr_set)
        return HI_ERR_VO_NOT_CONFIG;
    *pstChnAttr = g_vo.chn[VoChn].attr;
    return HI_SUCCESS;
}

// Serves both enable and disable. Enabling needs the window's attributes (checked first) and an
// enabled layer. Disabling has no precondition, so disabling an unset or already disabled window
// succeeds.
static HI_S32 chn_enable(const char *call, VO_LAYER VoLayer, VO_CHN VoChn, bool on)
{
    VO_CHECK(call, VoLayer, VO_MAX_LAYER_NUM, HI_ERR_VO_INVALID_LAYERID);
    if (VoChn < 0 || VoChn >= VO_MAX_CHN_NUM)
        return HI_ERR_VO_INVALID_CHNID;
    std::lock_guard<std::mutex> lock(g_vo_lock);
    if (on && !g_vo.chn[VoChn].attr_set)
        return HI_ERR_VO_NOT_CONFIG;
    if (on && !g_vo.layer_enabled)
        return HI_ERR_VO_NOT_PERM;
    g_vo.chn[VoChn].enabled = on;
    // Journalled under the public call's name passed in by the caller.
    sim_journal(call, "%d.%d", VoLayer, VoChn);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VO_EnableChn(VO_LAYER VoLayer, VO_CHN VoChn)
{
    return chn_enable("HI_MPI_VO_EnableChn", VoLayer, VoChn, true);
}

HI_S32 HI_MPI_VO_DisableChn(VO_LAYER VoLayer, VO_CHN VoChn)
{
    return chn_enable("HI_MPI_VO_DisableChn", VoLayer, VoChn, false);
}
