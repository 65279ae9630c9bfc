/* The simulated video input: VI device 0 and channel 0, and the sensor
 * thread that captures the scene at 30.00 frames/s on the media clock while
 * the channel is enabled. Like the board's, the sensor is mounted
 * upside-down: it delivers the scene turned half a turn. Frame n is stamped t0 + n x 33,333.3 µs (rounded),
 * so consecutive time stamps are 33,333 or 33,334 µs apart; when the
 * encoders fall behind (a slow machine, --speed), capture waits for them
 * rather than losing pictures, and the time stamps keep their spacing;
 * while it waits, the board's media clock waits too (sim_clock_limit_us),
 * so the microphone cannot run ahead of the picture. */
#include "platform/mpi_vi.h"
#include "platform/mpp_sys.h"
#include "platform/host/sim_bind.h"
#include "platform/host/sim_video.h"

#include <atomic>
#include <mutex>
#include <thread>

struct ViState {
    bool dev_attr_set = false;
    bool dev_enabled = false;
    bool chn_attr_set = false;
    bool chn_enabled = false;
    VI_DEV_ATTR_S dev;
    VI_WDR_ATTR_S wdr;
    VI_CHN_ATTR_S chn;
    HI_S32 rotate = 0;
};

static std::mutex &g_vi_lock = *new std::mutex;   /* guards g_vi and the thread handle */
static ViState &g_vi = *new ViState;
static std::thread &g_sensor = *new std::thread;
static std::atomic<bool> g_sensor_run{false};
/* Pictures the sensor has handed on since it last started. */
static std::atomic<uint64_t> g_vi_frames{0};

uint64_t sim_vi_frames(void)
{
    return g_vi_frames.load();
}

/* The channel's settings come by value: the thread never takes g_vi_lock,
 * which DisableChn holds while it joins the thread. */
static void sensor_main(int w, int h, bool mirror, bool flip)
{
    sim_thread_name("sensor");
    SimPicture pic;
    SimPicture raw;
    raw.alloc(w, h);
    const uint64_t t0 = sim_clock_us();
    auto frame_time = [t0](uint64_t n) { return t0 + (n * 1000000ull + 15) / 30; };
    /* The board's clock may run one frame past the picture in hand and no
     * further, until the encoders have taken it. */
    sim_clock_limit_us(frame_time(1));
    for (uint64_t n = 0; g_sensor_run.load() && !sim_torn_down(); n++) {
        uint64_t t = frame_time(n);
        sim_sleep_until_us(t);
        if (!g_sensor_run.load() || sim_torn_down())
            break;
        raw.pts = t;
        raw.seq = n;
        sim_scene_render(raw, n);
        /* The board's sensor is mounted upside-down: it sees the scene
         * turned half a turn, which the default orientation (mirror and
         * flip on) turns upright again. */
        sim_picture_rotate180(raw);
        const SimPicture *out = &raw;
        if (mirror || flip) {
            sim_picture_scale(raw, pic, w, h, mirror, flip);
            out = &pic;
        }
        MPP_CHN_S src = {HI_ID_VI, 0, 0};
        MPP_CHN_S dst[4];
        int nd = sim_bind_dests(&src, dst, 4);
        for (int i = 0; i < nd && i < 4; i++)
            if (dst[i].enModId == HI_ID_VPSS)
                sim_vpss_deliver(dst[i].s32DevId, *out);
        g_vi_frames.store(n + 1);
        sim_stats_vi(n + 1);
        sim_clock_limit_us(frame_time(n + 2));
    }
    sim_clock_limit_us(UINT64_MAX);
}

static void sensor_stop(void)
{
    g_sensor_run = false;
    if (g_sensor.joinable())
        g_sensor.join();
}

HI_S32 HI_MPI_VI_SetDevAttr(VI_DEV ViDev, const VI_DEV_ATTR_S *pstDevAttr)
{
    if (ViDev != 0)
        return HI_ERR_VI_INVALID_DEVID;
    if (pstDevAttr == NULL)
        return HI_ERR_VI_INVALID_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_VI_SetDevAttr"))
        return code;
    if (!sim_sys_ready())
        return HI_ERR_VI_SYS_NOTREADY;
    std::lock_guard<std::mutex> lock(g_vi_lock);
    if (g_vi.dev_enabled)
        return HI_ERR_VI_NOT_PERM;
    g_vi.dev = *pstDevAttr;
    g_vi.dev_attr_set = true;
    sim_journal("HI_MPI_VI_SetDevAttr", "%d intf=%d rect=%d,%d,%ux%u", ViDev, pstDevAttr->enIntfMode,
                pstDevAttr->stDevRect.s32X, pstDevAttr->stDevRect.s32Y, pstDevAttr->stDevRect.u32Width,
                pstDevAttr->stDevRect.u32Height);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_GetDevAttr(VI_DEV ViDev, VI_DEV_ATTR_S *pstDevAttr)
{
    if (ViDev != 0)
        return HI_ERR_VI_INVALID_DEVID;
    if (pstDevAttr == NULL)
        return HI_ERR_VI_INVALID_NULL_PTR;
    std::lock_guard<std::mutex> lock(g_vi_lock);
    if (!g_vi.dev_attr_set)
        return HI_ERR_VI_FAILED_NOTCONFIG;
    *pstDevAttr = g_vi.dev;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_SetWDRAttr(VI_DEV ViDev, const VI_WDR_ATTR_S *pstWDRAttr)
{
    if (ViDev != 0)
        return HI_ERR_VI_INVALID_DEVID;
    if (pstWDRAttr == NULL)
        return HI_ERR_VI_INVALID_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_VI_SetWDRAttr"))
        return code;
    std::lock_guard<std::mutex> lock(g_vi_lock);
    g_vi.wdr = *pstWDRAttr;
    sim_journal("HI_MPI_VI_SetWDRAttr", "%d wdr=%d compress=%d", ViDev, pstWDRAttr->enWDRMode, pstWDRAttr->bCompress);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_EnableDev(VI_DEV ViDev)
{
    if (ViDev != 0)
        return HI_ERR_VI_INVALID_DEVID;
    if (HI_S32 code = sim_injected("HI_MPI_VI_EnableDev"))
        return code;
    std::lock_guard<std::mutex> lock(g_vi_lock);
    if (!g_vi.dev_attr_set)
        return HI_ERR_VI_FAILED_NOTCONFIG;
    g_vi.dev_enabled = true;
    sim_journal("HI_MPI_VI_EnableDev", "%d", ViDev);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_DisableDev(VI_DEV ViDev)
{
    if (ViDev != 0)
        return HI_ERR_VI_INVALID_DEVID;
    if (HI_S32 code = sim_injected("HI_MPI_VI_DisableDev"))
        return code;
    std::lock_guard<std::mutex> lock(g_vi_lock);
    if (g_vi.chn_enabled)
        return HI_ERR_VI_NOT_PERM;     /* the channel goes first */
    g_vi.dev_enabled = false;
    sim_journal("HI_MPI_VI_DisableDev", "%d", ViDev);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_SetChnAttr(VI_CHN ViChn, const VI_CHN_ATTR_S *pstAttr)
{
    if (ViChn != 0)
        return HI_ERR_VI_INVALID_CHNID;
    if (pstAttr == NULL)
        return HI_ERR_VI_INVALID_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_VI_SetChnAttr"))
        return code;
    if (pstAttr->stDestSize.u32Width < 64 || pstAttr->stDestSize.u32Height < 64 ||
        pstAttr->stDestSize.u32Width > 4096 || pstAttr->stDestSize.u32Height > 4096)
        return HI_ERR_VI_INVALID_PARA;
    std::lock_guard<std::mutex> lock(g_vi_lock);
    g_vi.chn = *pstAttr;
    g_vi.chn_attr_set = true;
    sim_journal("HI_MPI_VI_SetChnAttr", "%d %ux%u fmt=%d mirror=%d flip=%d", ViChn, pstAttr->stDestSize.u32Width,
                pstAttr->stDestSize.u32Height, pstAttr->enPixFormat, pstAttr->bMirror, pstAttr->bFlip);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_GetChnAttr(VI_CHN ViChn, VI_CHN_ATTR_S *pstAttr)
{
    if (ViChn != 0)
        return HI_ERR_VI_INVALID_CHNID;
    if (pstAttr == NULL)
        return HI_ERR_VI_INVALID_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_VI_GetChnAttr"))
        return code;
    std::lock_guard<std::mutex> lock(g_vi_lock);
    if (!g_vi.chn_attr_set)
        return HI_ERR_VI_FAILED_NOTCONFIG;
    *pstAttr = g_vi.chn;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_SetRotate(VI_CHN ViChn, HI_S32 enRotate)
{
    if (ViChn != 0)
        return HI_ERR_VI_INVALID_CHNID;
    if (HI_S32 code = sim_injected("HI_MPI_VI_SetRotate"))
        return code;
    if (enRotate < 0 || enRotate > 3)
        return HI_ERR_VI_INVALID_PARA;
    std::lock_guard<std::mutex> lock(g_vi_lock);
    g_vi.rotate = enRotate;   /* stored; the sensor picture is not turned */
    sim_journal("HI_MPI_VI_SetRotate", "%d %d", ViChn, enRotate);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_EnableChn(VI_CHN ViChn)
{
    if (ViChn == VI_EXT_CHN_START) {
        std::lock_guard<std::mutex> lock(g_vi_lock);
        return sim_vi_ext_enable(true, g_vi.chn_enabled);
    }
    if (ViChn != 0)
        return HI_ERR_VI_INVALID_CHNID;
    if (HI_S32 code = sim_injected("HI_MPI_VI_EnableChn"))
        return code;
    std::lock_guard<std::mutex> lock(g_vi_lock);
    if (!g_vi.chn_attr_set || !g_vi.dev_enabled)
        return HI_ERR_VI_FAILED_NOTCONFIG;
    if (!g_vi.chn_enabled) {
        g_vi.chn_enabled = true;
        if (g_sensor.joinable())
            g_sensor.join();   /* a sensor thread ended by a tear-down */
        g_sensor_run = true;
        g_sensor = std::thread(sensor_main, (int)g_vi.chn.stDestSize.u32Width & ~1,
                               (int)g_vi.chn.stDestSize.u32Height & ~1, g_vi.chn.bMirror != 0, g_vi.chn.bFlip != 0);
    }
    sim_journal("HI_MPI_VI_EnableChn", "%d", ViChn);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VI_DisableChn(VI_CHN ViChn)
{
    if (ViChn == VI_EXT_CHN_START)
        return sim_vi_ext_enable(false, false);
    if (ViChn != 0)
        return HI_ERR_VI_INVALID_CHNID;
    if (HI_S32 code = sim_injected("HI_MPI_VI_DisableChn"))
        return code;
    std::lock_guard<std::mutex> lock(g_vi_lock);
    sensor_stop();
    g_vi.chn_enabled = false;
    sim_journal("HI_MPI_VI_DisableChn", "%d", ViChn);
    return HI_SUCCESS;
}

void sim_vi_reset(void)
{
    std::lock_guard<std::mutex> lock(g_vi_lock);
    sensor_stop();
    g_vi = ViState();
}
