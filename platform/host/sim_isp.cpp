/* The simulated ISP with the sensor driver's and the 3A libraries'
 * registration: settings are stored and read back; HI_MPI_ISP_Run blocks
 * its thread until HI_MPI_ISP_Exit or the platform's tear-down. The exit
 * is an eventfd write, so Run may also be ended from any thread without
 * a lock the runner holds. */
#include "platform/mpi_isp.h"
#include "platform/host/sim_video.h"

#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

// Holds the simulated ISP's state, and its flags gate the call order. MemInit needs sensor.
// SetWDRMode, Init and the tuning Set/Get pairs need mem_inited. Init and GetPubAttr need pub_set.
// Run and FPNCalibrate need inited. Exit clears only mem_inited, pub_set and inited, so the sensor
// and the AE/AWB/AF registrations last across runs.
struct IspState {
    bool sensor = false;
    bool ae = false, awb = false, af = false;
    bool mem_inited = false;
    bool inited = false;
    // Zero until SetWDRMode. MemInit's defaults and Exit leave it alone, so GetWDRMode returns the
    // last mode stored even after an Exit.
    ISP_WDR_MODE_S wdr = {0};
    bool pub_set = false;
    // Holds no defined value until SetPubAttr. GetPubAttr and Init check pub_set before relying on
    // it.
    ISP_PUB_ATTR_S pub;
    ISP_EXPOSURE_ATTR_S exp;
    ISP_GAMMA_ATTR_S gamma;
    ISP_DRC_ATTR_S drc;
    ISP_DEFOG_ATTR_S defog;
    ISP_FPN_ATTR_S fpn;
};

// The lock and the state are made with new and never deleted, so no destructor runs at program
// exit. A call made while other statics are being torn down still finds both alive.
static std::mutex &g_isp_lock = *new std::mutex;
static IspState &g_isp = *new IspState;
// The eventfd counter starts at 0. Non-blocking mode lets Init's drain loop stop as soon as the
// counter is empty instead of waiting. CLOEXEC keeps the descriptor out of exec'd children.
static int g_isp_exit_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
// Counts the threads currently blocked inside HI_MPI_ISP_Run. It is raised before the wait and
// lowered after it.
static std::atomic<int> g_isp_running{0};

/* Power-on defaults of the tuning records. */
static void isp_defaults(IspState &s)
{
    // Each record is zeroed first, so any field not set below starts at 0.
    memset(&s.exp, 0, sizeof(s.exp));
    s.exp.stAuto.stExpTimeRange = {33333, 10};
    s.exp.stAuto.stAGainRange = {15872, 1024};
    s.exp.stAuto.stDGainRange = {4096, 1024};
    s.exp.stAuto.stISPDGainRange = {4096, 1024};
    s.exp.stAuto.stSysGainRange = {65536, 1024};
    s.exp.stAuto.u8Speed = 64;
    s.exp.stAuto.u8Compensation = 56;
    s.exp.stAuto.u16EVBias = 1024;
    memset(&s.gamma, 0, sizeof(s.gamma));
    s.gamma.bEnable = 1;
    // Builds a linear ramp of 16 per node, capped at 4095. For example, node 100 gets 1600, while
    // node 256 would get 4096 and is clamped to 4095.
    for (int i = 0; i < GAMMA_NODE_NUM; i++)
        s.gamma.u16Table[i] = (HI_U16)(i * 16 > 4095 ? 4095 : i * 16);
    memset(&s.drc, 0, sizeof(s.drc));
    s.drc.enOpType = 1;
    s.drc.u8Strength = 128;
    memset(&s.defog, 0, sizeof(s.defog));
    s.defog.u8HorizontalBlock = 4;
    s.defog.u8VerticalBlock = 4;
    memset(&s.fpn, 0, sizeof(s.fpn));
}

// Only device 0 exists in the simulation; any other number is rejected as an illegal parameter.
static bool isp_dev_ok(ISP_DEV d)
{
    return d == 0;
}

HI_S32 sensor_register_callback(void)
{
    // A failure injected for this call is returned before the state is touched. Here it is checked
    // before anything else, since the call has no arguments to validate.
    if (HI_S32 code = sim_injected("sensor_register_callback"))
        return code;
    std::lock_guard<std::mutex> lock(g_isp_lock);
    // A second registration without an unregister fails with HI_ERR_ISP_EXIST and changes nothing.
    if (g_isp.sensor)
        return HI_ERR_ISP_EXIST;
    g_isp.sensor = true;
    sim_journal("sensor_register_callback", NULL);
    return HI_SUCCESS;
}

HI_S32 sensor_unregister_callback(void)
{
    if (HI_S32 code = sim_injected("sensor_unregister_callback"))
        return code;
    std::lock_guard<std::mutex> lock(g_isp_lock);
    if (!g_isp.sensor)
        return HI_ERR_ISP_UNEXIST;
    g_isp.sensor = false;
    sim_journal("sensor_unregister_callback", NULL);
    return HI_SUCCESS;
}

// Shared by the six AE/AWB/AF entry points. reg true sets *flag and false clears it. Checks run in
// this order: device, null pointer, injected failure, library name, then the flag under the lock.
// For example, registering AE twice makes the second call find *flag == reg == true, so it returns
// HI_ERR_ISP_EXIST.
static HI_S32 lib_register(const char *call, ISP_DEV dev, const ALG_LIB_S *lib, const char *want, bool *flag,
                           bool reg)
{
    if (!isp_dev_ok(dev))
        return HI_ERR_ISP_ILLEGAL_PARAM;
    if (lib == NULL)
        return HI_ERR_ISP_NULL_PTR;
    if (HI_S32 code = sim_injected(call))
        return code;
    // The name must match the expected library name. The compare stops at ALG_LIB_NAME_SIZE_MAX,
    // so a name without a terminator is not read past that length.
    if (strncmp(lib->acLibName, want, ALG_LIB_NAME_SIZE_MAX) != 0)
        return HI_ERR_ISP_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_isp_lock);
    if (*flag == reg)
        return reg ? HI_ERR_ISP_EXIST : HI_ERR_ISP_UNEXIST;
    *flag = reg;
    sim_journal(call, "%d %d %s", dev, lib->s32Id, want);
    return HI_SUCCESS;
}

// The flag's address is taken without the lock, but lib_register reads and writes the flag only
// while holding g_isp_lock.
HI_S32 HI_MPI_AE_Register(ISP_DEV d, const ALG_LIB_S *l) { return lib_register("HI_MPI_AE_Register", d, l, "hisi_ae_lib", &g_isp.ae, true); }
HI_S32 HI_MPI_AE_UnRegister(ISP_DEV d, const ALG_LIB_S *l) { return lib_register("HI_MPI_AE_UnRegister", d, l, "hisi_ae_lib", &g_isp.ae, false); }
HI_S32 HI_MPI_AWB_Register(ISP_DEV d, const ALG_LIB_S *l) { return lib_register("HI_MPI_AWB_Register", d, l, "hisi_awb_lib", &g_isp.awb, true); }
HI_S32 HI_MPI_AWB_UnRegister(ISP_DEV d, const ALG_LIB_S *l) { return lib_register("HI_MPI_AWB_UnRegister", d, l, "hisi_awb_lib", &g_isp.awb, false); }
HI_S32 HI_MPI_AF_Register(ISP_DEV d, const ALG_LIB_S *l) { return lib_register("HI_MPI_AF_Register", d, l, "hisi_af_lib", &g_isp.af, true); }
HI_S32 HI_MPI_AF_UnRegister(ISP_DEV d, const ALG_LIB_S *l) { return lib_register("HI_MPI_AF_UnRegister", d, l, "hisi_af_lib", &g_isp.af, false); }

// Requires a registered sensor. On the first MemInit since start-up or the last Exit, it loads the
// power-on tuning defaults.
HI_S32 HI_MPI_ISP_MemInit(ISP_DEV IspDev)
{
    if (!isp_dev_ok(IspDev))
        return HI_ERR_ISP_ILLEGAL_PARAM;
    if (HI_S32 code = sim_injected("HI_MPI_ISP_MemInit"))
        return code;
    std::lock_guard<std::mutex> lock(g_isp_lock);
    if (!g_isp.sensor)
        return HI_ERR_ISP_SNS_UNREGISTER;
    // A repeated MemInit keeps tuning records already set. Only after Exit clears mem_inited does
    // the next MemInit reset them.
    if (!g_isp.mem_inited)
        isp_defaults(g_isp);
    g_isp.mem_inited = true;
    sim_journal("HI_MPI_ISP_MemInit", "%d", IspDev);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_ISP_SetWDRMode(ISP_DEV IspDev, const ISP_WDR_MODE_S *m)
{
    if (!isp_dev_ok(IspDev))
        return HI_ERR_ISP_ILLEGAL_PARAM;
    if (m == NULL)
        return HI_ERR_ISP_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_ISP_SetWDRMode"))
        return code;
    std::lock_guard<std::mutex> lock(g_isp_lock);
    if (!g_isp.mem_inited)
        return HI_ERR_ISP_MEM_NOT_INIT;
    g_isp.wdr = *m;
    sim_journal("HI_MPI_ISP_SetWDRMode", "%d %d", IspDev, m->enWDRMode);
    return HI_SUCCESS;
}

// Unlike SetWDRMode, this needs no MemInit. It returns whatever mode is stored, which is all zero
// before the first set.
HI_S32 HI_MPI_ISP_GetWDRMode(ISP_DEV IspDev, ISP_WDR_MODE_S *m)
{
    if (!isp_dev_ok(IspDev))
        return HI_ERR_ISP_ILLEGAL_PARAM;
    if (m == NULL)
        return HI_ERR_ISP_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_ISP_GetWDRMode"))
        return code;
    std::lock_guard<std::mutex> lock(g_isp_lock);
    *m = g_isp.wdr;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_ISP_SetPubAttr(ISP_DEV IspDev, const ISP_PUB_ATTR_S *a)
{
    if (!isp_dev_ok(IspDev))
        return HI_ERR_ISP_ILLEGAL_PARAM;
    if (a == NULL)
        return HI_ERR_ISP_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_ISP_SetPubAttr"))
        return code;
    // Checked after the injected failure and before the lock. A zero width or height, or a frame
    // rate of 0 or below, is refused and nothing is stored.
    if (a->stWndRect.u32Width == 0 || a->stWndRect.u32Height == 0 || a->f32FrameRate <= 0.0f)
        return HI_ERR_ISP_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_isp_lock);
    g_isp.pub = *a;
    g_isp.pub_set = true;
    sim_journal("HI_MPI_ISP_SetPubAttr", "%d %ux%u@%.1f bayer=%d", IspDev, a->stWndRect.u32Width,
                a->stWndRect.u32Height, (double)a->f32FrameRate, a->enBayer);
    return HI_SUCCESS;
}

// Has no injected-failure hook. It fails with HI_ERR_ISP_NOT_INIT until SetPubAttr succeeds, and
// again after Exit clears pub_set.
HI_S32 HI_MPI_ISP_GetPubAttr(ISP_DEV IspDev, ISP_PUB_ATTR_S *a)
{
    if (!isp_dev_ok(IspDev))
        return HI_ERR_ISP_ILLEGAL_PARAM;
    if (a == NULL)
        return HI_ERR_ISP_NULL_PTR;
    std::lock_guard<std::mutex> lock(g_isp_lock);
    if (!g_isp.pub_set)
        return HI_ERR_ISP_NOT_INIT;
    *a = g_isp.pub;
    return HI_SUCCESS;
}

// The required order is sensor registration, MemInit, SetPubAttr, then Init. A second Init before
// Exit returns HI_ERR_ISP_EXIST.
HI_S32 HI_MPI_ISP_Init(ISP_DEV IspDev)
{
    if (!isp_dev_ok(IspDev))
        return HI_ERR_ISP_ILLEGAL_PARAM;
    if (HI_S32 code = sim_injected("HI_MPI_ISP_Init"))
        return code;
    std::lock_guard<std::mutex> lock(g_isp_lock);
    if (!g_isp.mem_inited)
        return HI_ERR_ISP_MEM_NOT_INIT;
    if (!g_isp.pub_set)
        return HI_ERR_ISP_NOT_INIT;
    if (g_isp.inited)
        return HI_ERR_ISP_EXIST;
    /* A fresh run: forget an exit request left from the last one. */
    uint64_t v;
    // A read returns the eventfd counter and resets it to 0. The next read fails with EAGAIN
    // because the descriptor is non-blocking, which ends the loop. An Exit issued while no Run was
    // waiting therefore cannot end the next Run at once.
    while (read(g_isp_exit_fd, &v, sizeof(v)) > 0) {
    }
    g_isp.inited = true;
    sim_journal("HI_MPI_ISP_Init", "%d", IspDev);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_ISP_Run(ISP_DEV IspDev)
{
    if (!isp_dev_ok(IspDev))
        return HI_ERR_ISP_ILLEGAL_PARAM;
    if (HI_S32 code = sim_injected("HI_MPI_ISP_Run"))
        return code;
    {
        // The lock is held only for this check and released before blocking, so Exit can take it
        // while Run waits.
        std::lock_guard<std::mutex> lock(g_isp_lock);
        if (!g_isp.inited)
            return HI_ERR_ISP_NOT_INIT;
    }
    g_isp_running++;
    sim_journal("HI_MPI_ISP_Run", "%d start", IspDev);
    /* Until HI_MPI_ISP_Exit or the platform's tear-down. */
    sim_wait_fd(g_isp_exit_fd, -1);
    // Run returns success once woken, whatever state Exit left behind.
    g_isp_running--;
    sim_journal("HI_MPI_ISP_Run", "%d end", IspDev);
    return HI_SUCCESS;
}

// Does not check inited. Calling it with nothing running still succeeds and leaves a count in the
// eventfd, which the next Init drains.
HI_S32 HI_MPI_ISP_Exit(ISP_DEV IspDev)
{
    if (!isp_dev_ok(IspDev))
        return HI_ERR_ISP_ILLEGAL_PARAM;
    if (HI_S32 code = sim_injected("HI_MPI_ISP_Exit"))
        return code;
    std::lock_guard<std::mutex> lock(g_isp_lock);
    // To run again, the caller must repeat MemInit (which reloads the defaults), SetPubAttr and
    // Init. The sensor and library registrations stay in place.
    g_isp.inited = false;
    g_isp.mem_inited = false;
    g_isp.pub_set = false;
    /* Journaled before the run thread can wake and journal its end. */
    sim_journal("HI_MPI_ISP_Exit", "%d", IspDev);
    uint64_t one = 1;
    // Adds 1 to the eventfd counter, which makes it readable and wakes the thread waiting in Run.
    // The result of the write is not used.
    ssize_t w = write(g_isp_exit_fd, &one, sizeof(one));
    (void)w;
    return HI_SUCCESS;
}

/* Tuning records: stored and read back. */
#define ISP_GETSET(NAME, TYPE, FIELD)                                              \
    HI_S32 HI_MPI_ISP_Set##NAME(ISP_DEV IspDev, const TYPE *p)                     \
    {                                                                              \
        if (!isp_dev_ok(IspDev))                                                   \
            return HI_ERR_ISP_ILLEGAL_PARAM;                                       \
        if (p == NULL)                                                             \
            return HI_ERR_ISP_NULL_PTR;                                            \
        if (HI_S32 code = sim_injected("HI_MPI_ISP_Set" #NAME))                    \
            return code;                                                           \
        std::lock_guard<std::mutex> lock(g_isp_lock);                              \
        if (!g_isp.mem_inited)                                                     \
            return HI_ERR_ISP_MEM_NOT_INIT;                                        \
        g_isp.FIELD = *p;                                                          \
        sim_journal("HI_MPI_ISP_Set" #NAME, "%d", IspDev);                         \
        return HI_SUCCESS;                                                         \
    }                                                                              \
    HI_S32 HI_MPI_ISP_Get##NAME(ISP_DEV IspDev, TYPE *p)                           \
    {                                                                              \
        if (!isp_dev_ok(IspDev))                                                   \
            return HI_ERR_ISP_ILLEGAL_PARAM;                                       \
        if (p == NULL)                                                             \
            return HI_ERR_ISP_NULL_PTR;                                            \
        if (HI_S32 code = sim_injected("HI_MPI_ISP_Get" #NAME))                    \
            return code;                                                           \
        std::lock_guard<std::mutex> lock(g_isp_lock);                              \
        if (!g_isp.mem_inited)                                                     \
            return HI_ERR_ISP_MEM_NOT_INIT;                                        \
        *p = g_isp.FIELD;                                                          \
        return HI_SUCCESS;                                                         \
    }

// Each line expands to a Set/Get pair. Both need device 0, a non-null pointer, no injected
// failure, and a MemInit since the last Exit. Set copies the whole record in and journals it. Get
// copies it out without journaling, so it shows the defaults until a Set replaces them.
ISP_GETSET(ExposureAttr, ISP_EXPOSURE_ATTR_S, exp)
ISP_GETSET(GammaAttr, ISP_GAMMA_ATTR_S, gamma)
ISP_GETSET(DRCAttr, ISP_DRC_ATTR_S, drc)
ISP_GETSET(DeFogAttr, ISP_DEFOG_ATTR_S, defog)

HI_S32 HI_MPI_ISP_FPNCalibrate(ISP_DEV IspDev, ISP_FPN_CALIBRATE_ATTR_S *a)
{
    // Needs a completed Init, which is stricter than the tuning records, which need only MemInit.
    if (!isp_dev_ok(IspDev))
        return HI_ERR_ISP_ILLEGAL_PARAM;
    if (a == NULL || a->pstFpnFrameInfo == NULL)
        return HI_ERR_ISP_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_ISP_FPNCalibrate"))
        return code;
    std::lock_guard<std::mutex> lock(g_isp_lock);
    if (!g_isp.inited)
        return HI_ERR_ISP_NOT_INIT;
    /* The simulated sensor has no fixed-pattern noise: an empty dark frame. */
    a->u32Offset = 0;
    // Reports offset 0 and ISO 100. The caller's frame info is not written.
    a->u32Iso = 100;
    sim_journal("HI_MPI_ISP_FPNCalibrate", "%d", IspDev);
    return HI_SUCCESS;
}

// Unlike the macro setters, this has no mem_inited check. A record set before the first MemInit,
// or before the first MemInit after an Exit, is zeroed by that MemInit's defaults.
HI_S32 HI_MPI_ISP_SetFPNAttr(ISP_DEV IspDev, const ISP_FPN_ATTR_S *a)
{
    if (!isp_dev_ok(IspDev))
        return HI_ERR_ISP_ILLEGAL_PARAM;
    if (a == NULL)
        return HI_ERR_ISP_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_ISP_SetFPNAttr"))
        return code;
    std::lock_guard<std::mutex> lock(g_isp_lock);
    g_isp.fpn = *a;
    sim_journal("HI_MPI_ISP_SetFPNAttr", "%d enable=%d", IspDev, a->bEnable);
    return HI_SUCCESS;
}
