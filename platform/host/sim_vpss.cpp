/* The simulated video processing: groups take the captured picture, and
 * each enabled channel scales it to its size with its mirror and flip and
 * hands it to the encoder channels bound to it. A channel is processed only
 * while one of its encoders wants a picture, so idle JPEG channels cost
 * nothing; a channel whose encoder waits for a requested picture (a
 * snapshot) is served before the others. GetChnAttr reads back what was set; a disabled channel delivers
 * nothing once its disable has returned. */
#include "platform/mpi_vpss.h"
#include "platform/mpp_sys.h"
#include "platform/host/sim_bind.h"
#include "platform/host/sim_video.h"

#include <algorithm>
#include <mutex>

// A physical channel is configured with attr and/or mode, an extended one with ext.
struct VpssChnState {
    bool attr_set = false;
    bool enabled = false;
    bool mode_set = false;
    bool ext_set = false;
    // sim_vpss_deliver records gen when it takes a job and compares it again before the hand-over.
    // Any Set, Enable or Disable in between drops that picture for the channel.
    uint32_t gen = 0;          /* bumped by every change of the channel */
    VPSS_CHN_ATTR_S attr;
    VPSS_CHN_MODE_S mode;
    VPSS_EXT_CHN_ATTR_S ext;
};

struct VpssGrpState {
    bool created = false;
    bool started = false;
    VPSS_GRP_ATTR_S attr;
    // Zeroed and then given two default strengths at CreateGrp. SetNRParam replaces it without
    // checking it.
    VPSS_NR_PARAM_U nr;
    VpssChnState chn[VPSS_MAX_CHN_NUM];
};

// Guards g_grp. Lock order: the submit lock may be held while this one is taken (chn_unchanged),
// never the reverse. DisableChn releases this one before taking the submit lock.
static std::mutex &g_vpss_lock = *new std::mutex;
/* Held while a processed picture is checked against its channel and handed
 * to the channel's encoders: a disable waits for that hand-over, so no
 * picture of a channel reaches an encoder once its disable has returned. */
static std::mutex &g_vpss_submit_lock = *new std::mutex;
// A plain array that is never freed, indexed directly by group number after CHECK_GRP.
static VpssGrpState *g_grp = new VpssGrpState[VPSS_MAX_GRP_NUM];

#define CHECK_GRP(g)                                   \
    do {                                               \
        if ((g) < 0 || (g) >= VPSS_MAX_GRP_NUM)        \
            return HI_ERR_VPSS_INVALID_DEVID;          \
    } while (0)
#define CHECK_CHN(c)                                   \
    do {                                               \
        if ((c) < 0 || (c) >= VPSS_MAX_CHN_NUM)        \
            return HI_ERR_VPSS_INVALID_CHNID;          \
    } while (0)

HI_S32 HI_MPI_VPSS_CreateGrp(VPSS_GRP VpssGrp, const VPSS_GRP_ATTR_S *pstGrpAttr)
{
    // The order is range, pointer, injected failure, system state, then sizes of 64 to 4096 per
    // side.
    CHECK_GRP(VpssGrp);
    if (pstGrpAttr == NULL)
        return HI_ERR_VPSS_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_VPSS_CreateGrp", VpssGrp))
        return code;
    if (!sim_sys_ready())
        return HI_ERR_VPSS_SYS_NOTREADY;
    if (pstGrpAttr->u32MaxW < 64 || pstGrpAttr->u32MaxH < 64 || pstGrpAttr->u32MaxW > 4096 ||
        pstGrpAttr->u32MaxH > 4096)
        return HI_ERR_VPSS_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    VpssGrpState &g = g_grp[VpssGrp];
    // A group cannot be created twice. Destroy it first, which needs it stopped.
    if (g.created)
        return HI_ERR_VPSS_EXIST;
    // A fresh state clears every channel and resets gen too. nr is zeroed byte by byte before its
    // two defaults are written.
    g = VpssGrpState();
    memset(&g.nr, 0, sizeof(g.nr));
    g.nr.s32YSFStr = 100;
    g.nr.s32YTFStr = 64;
    g.attr = *pstGrpAttr;
    g.created = true;
    sim_journal("HI_MPI_VPSS_CreateGrp", "%d %ux%u", VpssGrp, pstGrpAttr->u32MaxW, pstGrpAttr->u32MaxH);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_DestroyGrp(VPSS_GRP VpssGrp)
{
    // Unlike CreateGrp, there is no system-state check here. A started group is refused, and
    // destroying also clears all of its channels.
    CHECK_GRP(VpssGrp);
    if (HI_S32 code = sim_fail("HI_MPI_VPSS_DestroyGrp", VpssGrp))
        return code;
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    VpssGrpState &g = g_grp[VpssGrp];
    if (!g.created)
        return HI_ERR_VPSS_UNEXIST;
    if (g.started)
        return HI_ERR_VPSS_NOT_PERM;
    g = VpssGrpState();
    sim_journal("HI_MPI_VPSS_DestroyGrp", "%d", VpssGrp);
    return HI_SUCCESS;
}

// Start and stop only set the flag. Starting a started group or stopping a stopped one succeeds
// and is journalled, and channels keep their settings across a stop.
static HI_S32 grp_run(VPSS_GRP VpssGrp, bool start, const char *call)
{
    CHECK_GRP(VpssGrp);
    if (HI_S32 code = sim_fail(call, VpssGrp))
        return code;
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    VpssGrpState &g = g_grp[VpssGrp];
    if (!g.created)
        return HI_ERR_VPSS_UNEXIST;
    g.started = start;
    sim_journal(call, "%d", VpssGrp);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_StartGrp(VPSS_GRP VpssGrp)
{
    return grp_run(VpssGrp, true, "HI_MPI_VPSS_StartGrp");
}

HI_S32 HI_MPI_VPSS_StopGrp(VPSS_GRP VpssGrp)
{
    return grp_run(VpssGrp, false, "HI_MPI_VPSS_StopGrp");
}

// Answers the defaults set at CreateGrp until SetNRParam replaces them.
HI_S32 HI_MPI_VPSS_GetNRParam(VPSS_GRP VpssGrp, VPSS_NR_PARAM_U *punNrParam)
{
    CHECK_GRP(VpssGrp);
    if (punNrParam == NULL)
        return HI_ERR_VPSS_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_VPSS_GetNRParam", VpssGrp))
        return code;
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    if (!g_grp[VpssGrp].created)
        return HI_ERR_VPSS_UNEXIST;
    *punNrParam = g_grp[VpssGrp].nr;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_SetNRParam(VPSS_GRP VpssGrp, const VPSS_NR_PARAM_U *punNrParam)
{
    CHECK_GRP(VpssGrp);
    if (punNrParam == NULL)
        return HI_ERR_VPSS_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_VPSS_SetNRParam", VpssGrp))
        return code;
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    if (!g_grp[VpssGrp].created)
        return HI_ERR_VPSS_UNEXIST;
    // Stored as given, with no value check and no journal entry.
    g_grp[VpssGrp].nr = *punNrParam;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_SetChnAttr(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, const VPSS_CHN_ATTR_S *pstChnAttr)
{
    CHECK_GRP(VpssGrp);
    CHECK_CHN(VpssChn);
    if (pstChnAttr == NULL)
        return HI_ERR_VPSS_NULL_PTR;
    // From here on, injected failures are keyed by channel number, not group number.
    if (HI_S32 code = sim_fail("HI_MPI_VPSS_SetChnAttr", VpssChn))
        return code;
    if (VpssChn >= VPSS_MAX_PHY_CHN_NUM)
        return HI_ERR_VPSS_NOT_PERM;      /* extended channels take SetExtChnAttr */
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    VpssGrpState &g = g_grp[VpssGrp];
    if (!g.created)
        return HI_ERR_VPSS_UNEXIST;
    // The contents are not validated. Setting them again while enabled bumps gen, so a picture
    // taken with the old settings is dropped at hand-over.
    g.chn[VpssChn].attr = *pstChnAttr;
    g.chn[VpssChn].attr_set = true;
    g.chn[VpssChn].gen++;
    sim_journal("HI_MPI_VPSS_SetChnAttr", "%d.%d mirror=%d flip=%d fps=%d/%d", VpssGrp, VpssChn,
                pstChnAttr->bMirror, pstChnAttr->bFlip, pstChnAttr->s32SrcFrameRate, pstChnAttr->s32DstFrameRate);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_GetChnAttr(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, VPSS_CHN_ATTR_S *pstChnAttr)
{
    CHECK_GRP(VpssGrp);
    CHECK_CHN(VpssChn);
    if (pstChnAttr == NULL)
        return HI_ERR_VPSS_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_VPSS_GetChnAttr", VpssChn))
        return code;
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    VpssGrpState &g = g_grp[VpssGrp];
    // UNEXIST also covers a created group whose channel has no attributes. EnableChn's synthesized
    // attributes count as set.
    if (!g.created || !g.chn[VpssChn].attr_set)
        return HI_ERR_VPSS_UNEXIST;
    *pstChnAttr = g.chn[VpssChn].attr;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_SetChnMode(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, const VPSS_CHN_MODE_S *pstVpssMode)
{
    CHECK_GRP(VpssGrp);
    CHECK_CHN(VpssChn);
    if (pstVpssMode == NULL)
        return HI_ERR_VPSS_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_VPSS_SetChnMode", VpssChn))
        return code;
    if (VpssChn >= VPSS_MAX_PHY_CHN_NUM)
        return HI_ERR_VPSS_NOT_PERM;
    // The size is checked only in user mode, at 16 to 4096 per side. Other modes keep whatever
    // size was given, and sim_vpss_deliver ignores it.
    if (pstVpssMode->enChnMode == VPSS_CHN_MODE_USER &&
        (pstVpssMode->u32Width < 16 || pstVpssMode->u32Height < 16 || pstVpssMode->u32Width > 4096 ||
         pstVpssMode->u32Height > 4096))
        return HI_ERR_VPSS_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    VpssGrpState &g = g_grp[VpssGrp];
    if (!g.created)
        return HI_ERR_VPSS_UNEXIST;
    g.chn[VpssChn].mode = *pstVpssMode;
    g.chn[VpssChn].mode_set = true;
    g.chn[VpssChn].gen++;
    sim_journal("HI_MPI_VPSS_SetChnMode", "%d.%d %ux%u compress=%d", VpssGrp, VpssChn, pstVpssMode->u32Width,
                pstVpssMode->u32Height, pstVpssMode->enCompressMode);
    return HI_SUCCESS;
}

// No injected failure or system-state check here, unlike the other channel calls.
HI_S32 HI_MPI_VPSS_GetChnMode(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, VPSS_CHN_MODE_S *pstVpssMode)
{
    CHECK_GRP(VpssGrp);
    CHECK_CHN(VpssChn);
    if (pstVpssMode == NULL)
        return HI_ERR_VPSS_NULL_PTR;
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    VpssGrpState &g = g_grp[VpssGrp];
    if (!g.created || !g.chn[VpssChn].mode_set)
        return HI_ERR_VPSS_UNEXIST;
    *pstVpssMode = g.chn[VpssChn].mode;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_SetExtChnAttr(VPSS_GRP VpssGrp, VPSS_CHN VpssChn, const VPSS_EXT_CHN_ATTR_S *pstExtChnAttr)
{
    CHECK_GRP(VpssGrp);
    CHECK_CHN(VpssChn);
    if (pstExtChnAttr == NULL)
        return HI_ERR_VPSS_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_VPSS_SetExtChnAttr", VpssChn))
        return code;
    // Only extended channel ids are taken, and they must read from a physical channel; a physical
    // id here reports ILLEGAL_PARAM. The size is not checked.
    if (VpssChn < VPSS_MAX_PHY_CHN_NUM || pstExtChnAttr->s32BindChn < 0 ||
        pstExtChnAttr->s32BindChn >= VPSS_MAX_PHY_CHN_NUM)
        return HI_ERR_VPSS_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    VpssGrpState &g = g_grp[VpssGrp];
    if (!g.created)
        return HI_ERR_VPSS_UNEXIST;
    g.chn[VpssChn].ext = *pstExtChnAttr;
    g.chn[VpssChn].ext_set = true;
    g.chn[VpssChn].gen++;
    sim_journal("HI_MPI_VPSS_SetExtChnAttr", "%d.%d from %d %ux%u", VpssGrp, VpssChn, pstExtChnAttr->s32BindChn,
                pstExtChnAttr->u32Width, pstExtChnAttr->u32Height);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_EnableChn(VPSS_GRP VpssGrp, VPSS_CHN VpssChn)
{
    CHECK_GRP(VpssGrp);
    CHECK_CHN(VpssChn);
    if (HI_S32 code = sim_fail("HI_MPI_VPSS_EnableChn", VpssChn))
        return code;
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    VpssGrpState &g = g_grp[VpssGrp];
    if (!g.created)
        return HI_ERR_VPSS_UNEXIST;
    VpssChnState &c = g.chn[VpssChn];
    // Once synthesized, these attributes count as set, so GetChnAttr returns them afterwards.
    if (VpssChn < VPSS_MAX_PHY_CHN_NUM && !c.attr_set && c.mode_set) {
        /* Given only its mode: no mirror, flip or frame-rate control. */
        c.attr = VPSS_CHN_ATTR_S();
        c.attr.s32SrcFrameRate = -1;
        c.attr.s32DstFrameRate = -1;
        c.attr_set = true;
    }
    // An extended channel may be enabled while its source channel is disabled; sim_vpss_deliver
    // then skips it.
    if (VpssChn < VPSS_MAX_PHY_CHN_NUM ? !c.attr_set : !c.ext_set)
        return HI_ERR_VPSS_NOT_PERM;    /* not configured */
    c.enabled = true;
    c.gen++;
    sim_journal("HI_MPI_VPSS_EnableChn", "%d.%d", VpssGrp, VpssChn);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VPSS_DisableChn(VPSS_GRP VpssGrp, VPSS_CHN VpssChn)
{
    CHECK_GRP(VpssGrp);
    CHECK_CHN(VpssChn);
    if (HI_S32 code = sim_fail("HI_MPI_VPSS_DisableChn", VpssChn))
        return code;
    {
        std::lock_guard<std::mutex> lock(g_vpss_lock);
        VpssGrpState &g = g_grp[VpssGrp];
        if (!g.created)
            return HI_ERR_VPSS_UNEXIST;
        // No check that the channel was configured or enabled: disabling any channel of a created
        // group succeeds.
        g.chn[VpssChn].enabled = false;
        g.chn[VpssChn].gen++;
    }
    /* a picture being handed over meanwhile reaches its encoder first */
    std::lock_guard<std::mutex> handed(g_vpss_submit_lock);
    sim_journal("HI_MPI_VPSS_DisableChn", "%d.%d", VpssGrp, VpssChn);
    return HI_SUCCESS;
}

/* ---- processing ------------------------------------------------------ */

/* The channel is still enabled with the settings a job was made from. */
static bool chn_unchanged(int grp, int chn, uint32_t gen)
{
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    const VpssChnState &s = g_grp[grp].chn[chn];
    return s.enabled && s.gen == gen;
}

// A snapshot of one enabled channel's settings, taken under g_vpss_lock so scaling can run without
// it.
struct ChnJob {
    int chn;
    int w, h;
    bool mirror, flip;
    int from;                  /* -1: the group's input, else a physical channel */
    uint32_t gen;
    MPP_CHN_S dests[4];
    int ndest;
};

// Called with each captured picture of a group. Nothing happens for an out-of-range, uncreated or
// stopped group.
void sim_vpss_deliver(int grp, const SimPicture &pic)
{
    if (grp < 0 || grp >= VPSS_MAX_GRP_NUM)
        return;
    /* Take the channels' settings under the lock, process outside it, so
     * a channel change waits for at most one picture. */
    ChnJob jobs[VPSS_MAX_CHN_NUM];
    int njobs = 0;
    {
        std::lock_guard<std::mutex> lock(g_vpss_lock);
        VpssGrpState &g = g_grp[grp];
        if (!g.created || !g.started)
            return;
        // Jobs are collected in channel-index order. That order is the fallback processing order
        // below.
        for (int c = 0; c < VPSS_MAX_CHN_NUM; c++) {
            VpssChnState &s = g.chn[c];
            if (!s.enabled)
                continue;
            ChnJob j;
            j.chn = c;
            j.gen = s.gen;
            if (c < VPSS_MAX_PHY_CHN_NUM) {
                // In user mode the channel gets the mode's size, otherwise the input's size. For
                // example, with a 1920x1080 input, user mode 640x360 scales down, while auto mode
                // keeps 1920x1080.
                bool user = s.mode_set && s.mode.enChnMode == VPSS_CHN_MODE_USER;
                j.w = user ? (int)s.mode.u32Width : pic.w;
                j.h = user ? (int)s.mode.u32Height : pic.h;
                j.mirror = s.attr.bMirror != 0;
                j.flip = s.attr.bFlip != 0;
                j.from = -1;
            } else {
                // Checked at snapshot time: an extended channel whose source is disabled produces
                // nothing this picture.
                if (!g.chn[s.ext.s32BindChn].enabled)
                    continue;
                j.w = (int)s.ext.u32Width;
                j.h = (int)s.ext.u32Height;
                j.mirror = j.flip = false;
                j.from = s.ext.s32BindChn;
            }
            jobs[njobs++] = j;
        }
    }
    // Indexed by channel number and private to the calling thread. An extended channel reads its
    // source's entry, filled earlier in the same call.
    thread_local SimPicture out[VPSS_MAX_CHN_NUM];   /* reused: no 3 MB allocation a frame */
    // done marks channels scaled in this call, and handled marks channels already chosen. Each job
    // is chosen at most once.
    bool done[VPSS_MAX_CHN_NUM] = {false};
    bool handled[VPSS_MAX_CHN_NUM] = {false};
    MPP_CHN_S dst[VPSS_MAX_CHN_NUM][4];
    int ndst[VPSS_MAX_CHN_NUM];
    for (int i = 0; i < njobs; i++) {
        MPP_CHN_S src = {HI_ID_VPSS, grp, jobs[i].chn};
        // Clamped to the 4 slots of dst[i], whatever count sim_bind_dests reports.
        ndst[i] = std::min(sim_bind_dests(&src, dst[i], 4), 4);
    }
    // True when any bound encoder waits for a requested picture. Bindings to other modules never
    // count.
    auto requested = [&](int i) {
        for (int k = 0; k < ndst[i]; k++)
            if (dst[i][k].enModId == HI_ID_VENC && sim_venc_requested(dst[i][k].s32ChnId))
                return true;
        return false;
    };
    /* Physical channels first: extended channels scale from them. Within
     * a pass, a channel whose encoder waits for a requested picture (a
     * snapshot with a deadline) goes next, looked for again after every
     * channel: a submit may wait for a busy H.264 encoder meanwhile. */
    for (int pass = 0; pass < 2; pass++) {
        // Each round picks one unhandled job of this pass's kind. A requested one is taken first,
        // otherwise the lowest index. For example, with channels 0, 1 and 2 where only 2 is
        // requested, the order is 2, 0, 1. The loop ends when none is left.
        for (;;) {
            int next = -1;
            for (int i = 0; i < njobs; i++) {
                // Pass 0 takes physical jobs (from < 0) and pass 1 takes extended ones, so sources
                // are scaled before their extended channels.
                if (handled[i] || (pass == 0) != (jobs[i].from < 0))
                    continue;
                if (requested(i)) {
                    next = i;
                    break;
                }
                if (next < 0)
                    next = i;
            }
            if (next < 0)
                break;
            handled[next] = true;
            ChnJob &j = jobs[next];
            bool wanted = false;
            for (int k = 0; k < ndst[next]; k++)
                if (dst[next][k].enModId == HI_ID_VENC && sim_venc_wants(dst[next][k].s32ChnId))
                    wanted = true;
            // A physical channel feeding an extended job is scaled even when its own encoders want
            // nothing.
            bool feeds_ext = false;
            for (int e = 0; e < njobs; e++)
                if (jobs[e].from == j.chn)
                    feeds_ext = true;
            // A skipped channel stays handled and not done, so it is not reconsidered this
            // picture.
            if (!wanted && !feeds_ext)
                continue;
            const SimPicture *in = &pic;
            if (j.from >= 0) {
                // An extended channel only reads an output scaled in this same call.
                if (!done[j.from])
                    continue;
                in = &out[j.from];
            }
            // Scaling runs outside both locks, so Set and Enable calls on the channel are not held
            // up by it.
            sim_picture_scale(*in, out[j.chn], j.w, j.h, j.mirror, j.flip);
            done[j.chn] = true;
            // Held from the check through every submit and released at the end of this iteration.
            // DisableChn waits here.
            std::lock_guard<std::mutex> handing(g_vpss_submit_lock);
            if (!chn_unchanged(grp, j.chn, j.gen))
                continue;   /* re-created or disabled meanwhile: the next picture has the new settings */
            // wants is asked again at hand-over, so an encoder that stopped wanting during scaling
            // gets nothing. Non-encoder destinations never receive a picture.
            for (int k = 0; k < ndst[next]; k++)
                if (dst[next][k].enModId == HI_ID_VENC && sim_venc_wants(dst[next][k].s32ChnId))
                    sim_venc_submit(dst[next][k].s32ChnId, out[j.chn]);
        }
    }
}

void sim_vpss_reset(void)
{
    std::lock_guard<std::mutex> lock(g_vpss_lock);
    for (int i = 0; i < VPSS_MAX_GRP_NUM; i++)
        g_grp[i] = VpssGrpState();
}
