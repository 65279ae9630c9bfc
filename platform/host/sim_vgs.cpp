/* The simulated graphics engine: jobs of cover tasks. A job keeps the
 * covers it is given (each checked against its output frame) and journals
 * them; ending or cancelling it forgets the job. Jobs left open are dropped
 * at the next media-system start. */
#include "platform/mpi_vgs.h"
#include "platform/host/sim_video.h"

#include <map>
#include <mutex>
#include <vector>

// The mutex and the map are made with new and never deleted, so the references stay valid even for
// calls that run while static objects are being destroyed.
static std::mutex &g_vgs_lock = *new std::mutex;   /* guards the jobs */
// Each open job maps to the covers added to it so far. An entry exists from BeginJob until EndJob,
// mpp_vgs_abort_job or sim_vgs_reset removes it.
static std::map<VGS_HANDLE, std::vector<VGS_ADD_COVER_S>> &g_jobs =
    *new std::map<VGS_HANDLE, std::vector<VGS_ADD_COVER_S>>;
// Handles count up from 0 and are never handed out twice. sim_vgs_reset clears the jobs but not
// this counter, so handles keep rising after a media-system restart.
static VGS_HANDLE g_vgs_next = 0;

void sim_vgs_reset(void)
{
    std::lock_guard<std::mutex> lock(g_vgs_lock);
    g_jobs.clear();
}

HI_S32 HI_MPI_VGS_BeginJob(VGS_HANDLE *phHandle)
{
    if (phHandle == NULL)
        return HI_ERR_VGS_NULL_PTR;
    // An injected failure is checked after the null check but before the ready check, so it
    // overrides a system that is not ready.
    if (HI_S32 code = sim_injected("HI_MPI_VGS_BeginJob"))
        return code;
    if (!sim_sys_ready())
        return HI_ERR_VGS_SYS_NOTREADY;
    std::lock_guard<std::mutex> lock(g_vgs_lock);
    // At most 128 jobs may be open at once. The 129th BeginJob gets NOBUF until some job ends.
    if (g_jobs.size() >= 128)
        return HI_ERR_VGS_NOBUF;
    *phHandle = g_vgs_next++;
    // operator[] creates the empty cover list that AddCoverTask and job_end look the handle up in.
    g_jobs[*phHandle];
    sim_journal("HI_MPI_VGS_BeginJob", "%d", *phHandle);
    return HI_SUCCESS;
}

static bool point_inside(const POINT_S &p, const VIDEO_FRAME_S &f)
{
    return p.s32X >= 0 && p.s32Y >= 0 && (HI_U32)p.s32X < f.u32Width && (HI_U32)p.s32Y < f.u32Height;
}

// A rectangle must be non-empty and lie inside the frame; the 64-bit sums keep a large offset plus
// width from wrapping. In a 640-wide frame, x 600 with width 40 passes (640 <= 640), while width
// 41 fails. A quad needs a thickness or the solid flag, and all four corners inside. Any other
// cover type is rejected.
static bool cover_ok(const VGS_ADD_COVER_S &c, const VIDEO_FRAME_S &out)
{
    if (c.enCoverType == COVER_RECT) {
        const RECT_S &r = c.stDstRect;
        return r.s32X >= 0 && r.s32Y >= 0 && r.u32Width > 0 && r.u32Height > 0 &&
               (uint64_t)r.s32X + r.u32Width <= out.u32Width && (uint64_t)r.s32Y + r.u32Height <= out.u32Height;
    }
    if (c.enCoverType == COVER_QUAD_RANGLE) {
        if (c.stQuadRangle.u32Thick == 0 && !c.stQuadRangle.bSolid)
            return false;
        for (const POINT_S &p : c.stQuadRangle.stPoint)
            if (!point_inside(p, out))
                return false;
        return true;
    }
    return false;
}

HI_S32 HI_MPI_VGS_AddCoverTask(VGS_HANDLE hHandle, const VGS_TASK_ATTR_S *pstTask,
                               const VGS_ADD_COVER_S *pstVgsAddCover)
{
    if (pstTask == NULL || pstVgsAddCover == NULL)
        return HI_ERR_VGS_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_VGS_AddCoverTask"))
        return code;
    const VIDEO_FRAME_S &out = pstTask->stImgOut.stVFrame;
    // The cover is checked before the lock and before the handle lookup, so a bad cover on an
    // unknown handle returns ILLEGAL_PARAM, not UNEXIST.
    if (out.u32Width == 0 || out.u32Height == 0 || !cover_ok(*pstVgsAddCover, out))
        return HI_ERR_VGS_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_vgs_lock);
    auto it = g_jobs.find(hHandle);
    if (it == g_jobs.end())
        return HI_ERR_VGS_UNEXIST;
    if (it->second.size() >= VGS_MAX_TASKS_PER_JOB)
        return HI_ERR_VGS_NOBUF;
    it->second.push_back(*pstVgsAddCover);
    const VGS_ADD_COVER_S &c = *pstVgsAddCover;
    // cover_ok has already let through only rectangles and quads, so the else branch is always a
    // quad.
    if (c.enCoverType == COVER_RECT) {
        sim_journal("HI_MPI_VGS_AddCoverTask", "%d rect %d,%d,%ux%u color=%#x", hHandle, c.stDstRect.s32X,
                    c.stDstRect.s32Y, c.stDstRect.u32Width, c.stDstRect.u32Height, c.u32Color);
    } else {
        const POINT_S *p = c.stQuadRangle.stPoint;
        sim_journal("HI_MPI_VGS_AddCoverTask", "%d quad %d,%d %d,%d %d,%d %d,%d solid=%d thick=%u color=%#x",
                    hHandle, p[0].s32X, p[0].s32Y, p[1].s32X, p[1].s32Y, p[2].s32X, p[2].s32Y, p[3].s32X,
                    p[3].s32Y, c.stQuadRangle.bSolid, c.stQuadRangle.u32Thick, c.u32Color);
    }
    return HI_SUCCESS;
}

// Shared by EndJob and the abort call: both journal the cover count under the caller's name and
// forget the job alike.
static HI_S32 job_end(const char *call, VGS_HANDLE hHandle)
{
    if (HI_S32 code = sim_injected(call))
        return code;
    std::lock_guard<std::mutex> lock(g_vgs_lock);
    auto it = g_jobs.find(hHandle);
    if (it == g_jobs.end())
        return HI_ERR_VGS_UNEXIST;
    sim_journal(call, "%d covers=%zu", hHandle, it->second.size());
    g_jobs.erase(it);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VGS_EndJob(VGS_HANDLE hHandle)
{
    return job_end("HI_MPI_VGS_EndJob", hHandle);
}

HI_S32 mpp_vgs_abort_job(VGS_HANDLE hHandle)
{
    return job_end("mpp_vgs_abort_job", hHandle);
}
