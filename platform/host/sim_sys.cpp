/* The simulated media system: pool and system configuration, start and
 * tear-down, the binding table, memory zones and buffer blocks.
 *
 * Tear-down (mpp_sys_deinit) may run inside a signal handler: it only flips
 * atomics and writes an eventfd, never takes a lock, so it cannot deadlock
 * against a thread it interrupted. Every blocking call of the platform
 * waits on that eventfd too, so nothing stays blocked after a tear-down.
 * The next HI_MPI_SYS_Init clears what the previous run left. */
#include "platform/mpi_vb.h"
#include "platform/mpp_sys.h"
#include "platform/host/sim_bind.h"
#include "platform/host/sim_video.h"

#include "boardsim/board_state.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

/* System state: atomics only, so the tear-down can run in a handler. */
static std::atomic<bool> g_vb_conf_set{false};
static std::atomic<bool> g_vb_inited{false};
static std::atomic<bool> g_sys_conf_set{false};
static std::atomic<bool> g_sys_inited{false};
static std::atomic<bool> g_torn_down{false};
static int g_teardown_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);

/* Configuration records and the binding table, guarded by g_sys_lock (never
 * taken by the tear-down). Heap objects that live for the process, so that
 * threads still running at exit never see them destroyed. */
static std::mutex &g_sys_lock = *new std::mutex;
static VB_CONF_S g_vb_conf;
static MPP_SYS_CONF_S g_sys_conf;

struct SimBinding {
    MPP_CHN_S src;
    MPP_CHN_S dst;
};
static std::vector<SimBinding> &g_bindings = *new std::vector<SimBinding>;

/* Buffer blocks handed out by HI_MPI_VB_GetBlock: handle = index + 1,
 * physical address = 0x90000000 + handle x 16 MB. */
struct SimBlock {
    VB_POOL pool;
    uint64_t size;
    uint8_t *mem;
};
static std::map<VB_BLK, SimBlock> &g_blocks = *new std::map<VB_BLK, SimBlock>;
static VB_BLK g_next_block = 1;
#define SIM_BLOCK_PHYS(h) (0x90000000u + (h) * 0x01000000u)

/* ---- journal lines of the tear-down ----------------------------------
 * board_journal takes a lock and formats with stdio, neither of which a
 * signal handler may do; the tear-down writes its line by hand to a
 * descriptor opened beforehand (on the first set-up call). */
static std::atomic<int> g_raw_journal_fd{-1};

static void raw_journal_prepare(void)
{
    if (g_raw_journal_fd.load() >= 0)
        return;
    char path[512];
    snprintf(path, sizeof(path), "%s/journal", board_run_dir());
    int fd = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);   /* the board creates it */
    int expected = -1;
    if (fd >= 0 && !g_raw_journal_fd.compare_exchange_strong(expected, fd))
        close(fd);
}

static char *put_uint(char *p, uint64_t v, int min_digits)
{
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0 || n < min_digits);
    while (n > 0)
        *p++ = tmp[--n];
    return p;
}

/* Opened before main too, so the tear-down at the very first set-up (which
 * clears a left-over system) is journaled as well. */
static int g_raw_journal_prepared = (raw_journal_prepare(), 0);

/* "<monotonic s.us> mpp <text>" as board_journal writes it; signal-safe. */
static void raw_journal(const char *text)
{
    int fd = g_raw_journal_fd.load();
    if (fd < 0)
        return;
    char line[128];
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    char *p = put_uint(line, (uint64_t)ts.tv_sec, 1);
    *p++ = '.';
    p = put_uint(p, (uint64_t)(ts.tv_nsec / 1000), 6);
    const char *mid = " mpp ";
    while (*mid)
        *p++ = *mid++;
    while (*text && p < line + sizeof(line) - 1)
        *p++ = *text++;
    *p++ = '\n';
    ssize_t w = write(fd, line, (size_t)(p - line));
    (void)w;
}

bool sim_sys_ready(void)
{
    return g_sys_inited.load() && !g_torn_down.load();
}

bool sim_torn_down(void)
{
    return g_torn_down.load();
}

int sim_wait_fd(int fd, int timeout_ms)
{
    struct pollfd p[2];
    p[0].fd = fd;
    p[0].events = POLLIN;
    p[1].fd = g_teardown_fd;
    p[1].events = POLLIN;
    for (;;) {
        if (g_torn_down.load())
            return -1;
        int r = poll(p, 2, timeout_ms);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (r == 0)
            return 0;
        if (p[1].revents & POLLIN)
            return -1;
        return 1;
    }
}

HI_S32 sim_fail(const char *call, int chn)
{
    HI_S32 code = sim_injected(call);
    if (code != 0)
        return code;
    char name[96];
    snprintf(name, sizeof(name), "%s@%d", call, chn);
    return sim_injected(name);
}

/* ---- pools ---------------------------------------------------------- */

HI_S32 HI_MPI_VB_SetConf(const VB_CONF_S *pstVbConf)
{
    if (pstVbConf == NULL)
        return HI_ERR_VB_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_VB_SetConf"))
        return code;
    if (g_vb_inited.load())
        return HI_ERR_VB_NOT_PERM;
    if (pstVbConf->u32MaxPoolCnt == 0 || pstVbConf->u32MaxPoolCnt > 256)
        return HI_ERR_VB_ILLEGAL_PARAM;
    raw_journal_prepare();
    std::lock_guard<std::mutex> lock(g_sys_lock);
    g_vb_conf = *pstVbConf;
    g_vb_conf_set = true;
    char desc[256] = "";
    size_t n = 0;
    for (int i = 0; i < VB_MAX_COMM_POOLS; i++) {
        const auto &p = pstVbConf->astCommPool[i];
        if (p.u32BlkSize == 0 || p.u32BlkCnt == 0)
            continue;
        n += (size_t)snprintf(desc + n, n < sizeof(desc) ? sizeof(desc) - n : 0, " %ux%u", p.u32BlkSize, p.u32BlkCnt);
        if (n >= sizeof(desc))
            break;
    }
    sim_journal("HI_MPI_VB_SetConf", "max=%u pools:%s", pstVbConf->u32MaxPoolCnt, desc);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VB_GetConf(VB_CONF_S *pstVbConf)
{
    if (pstVbConf == NULL)
        return HI_ERR_VB_NULL_PTR;
    if (!g_vb_conf_set.load())
        return HI_ERR_VB_NOT_CONFIG;
    std::lock_guard<std::mutex> lock(g_sys_lock);
    *pstVbConf = g_vb_conf;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VB_SetSupplementConf(const VB_SUPPLEMENT_CONF_S *pstSupplementConf)
{
    if (pstSupplementConf == NULL)
        return HI_ERR_VB_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_VB_SetSupplementConf"))
        return code;
    if (g_vb_inited.load())
        return HI_ERR_VB_NOT_PERM;
    sim_journal("HI_MPI_VB_SetSupplementConf", "%u", pstSupplementConf->u32SupplementConf);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_VB_Init(void)
{
    if (HI_S32 code = sim_injected("HI_MPI_VB_Init"))
        return code;
    if (!g_vb_conf_set.load())
        return HI_ERR_VB_NOT_CONFIG;
    if (g_vb_inited.load())
        return HI_ERR_VB_NOT_PERM;
    g_vb_inited = true;
    sim_journal("HI_MPI_VB_Init", NULL);
    return HI_SUCCESS;
}

HI_S32 mpp_vb_deinit(void)
{
    /* No lock and no allocation: runs in signal handlers. */
    if (g_sys_inited.load() && !g_torn_down.load())
        return HI_ERR_VB_BUSY;
    g_vb_inited = false;
    g_vb_conf_set = false;
    raw_journal("mpp_vb_deinit");
    return HI_SUCCESS;
}

VB_BLK HI_MPI_VB_GetBlock(VB_POOL Pool, HI_U64 u64BlkSize, const HI_CHAR *pcMmzName)
{
    if (!g_vb_inited.load() || u64BlkSize == 0)
        return VB_INVALID_HANDLE;
    std::lock_guard<std::mutex> lock(g_sys_lock);
    /* Find a pool whose blocks are large enough and count what is out. */
    for (int i = 0; i < VB_MAX_COMM_POOLS; i++) {
        const auto &p = g_vb_conf.astCommPool[i];
        if (Pool != VB_INVALID_POOLID && Pool != (VB_POOL)i)
            continue;
        if (p.u32BlkSize < u64BlkSize || p.u32BlkCnt == 0)
            continue;
        uint32_t used = 0;
        for (auto &b : g_blocks)
            if (b.second.pool == (VB_POOL)i)
                used++;
        if (used >= p.u32BlkCnt)
            continue;
        uint8_t *mem = (uint8_t *)calloc(1, p.u32BlkSize);
        if (mem == NULL)
            return VB_INVALID_HANDLE;
        VB_BLK h = g_next_block++;
        g_blocks[h] = SimBlock{(VB_POOL)i, p.u32BlkSize, mem};
        return h;
    }
    return VB_INVALID_HANDLE;
}

HI_U32 HI_MPI_VB_Handle2PhysAddr(VB_BLK Block)
{
    std::lock_guard<std::mutex> lock(g_sys_lock);
    return g_blocks.count(Block) ? SIM_BLOCK_PHYS(Block) : 0;
}

VB_POOL HI_MPI_VB_Handle2PoolId(VB_BLK Block)
{
    std::lock_guard<std::mutex> lock(g_sys_lock);
    auto it = g_blocks.find(Block);
    return it == g_blocks.end() ? VB_INVALID_POOLID : it->second.pool;
}

HI_S32 mpp_vb_put_block(VB_BLK Block)
{
    std::lock_guard<std::mutex> lock(g_sys_lock);
    auto it = g_blocks.find(Block);
    if (it == g_blocks.end())
        return HI_ERR_VB_ILLEGAL_PARAM;
    free(it->second.mem);
    g_blocks.erase(it);
    return HI_SUCCESS;
}

HI_VOID *HI_MPI_SYS_Mmap(HI_U32 u32PhyAddr, HI_U32 u32Size)
{
    std::lock_guard<std::mutex> lock(g_sys_lock);
    for (auto &b : g_blocks) {
        uint32_t base = SIM_BLOCK_PHYS(b.first);
        if (u32PhyAddr >= base && (uint64_t)u32PhyAddr + u32Size <= base + b.second.size)
            return b.second.mem + (u32PhyAddr - base);
    }
    return NULL;
}

HI_S32 HI_MPI_SYS_Munmap(HI_VOID *pVirAddr, HI_U32 u32Size)
{
    return pVirAddr == NULL ? HI_ERR_SYS_NULL_PTR : HI_SUCCESS;
}

/* ---- system --------------------------------------------------------- */

HI_S32 HI_MPI_SYS_SetConf(const MPP_SYS_CONF_S *pstSysConf)
{
    if (pstSysConf == NULL)
        return HI_ERR_SYS_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_SYS_SetConf"))
        return code;
    if (g_sys_inited.load() && !g_torn_down.load())
        return HI_ERR_SYS_NOT_PERM;
    HI_U32 a = pstSysConf->u32AlignWidth;
    if (a != 16 && a != 32 && a != 64)
        return HI_ERR_SYS_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_sys_lock);
    g_sys_conf = *pstSysConf;
    g_sys_conf_set = true;
    sim_journal("HI_MPI_SYS_SetConf", "align=%u", a);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_SYS_Init(void)
{
    if (HI_S32 code = sim_injected("HI_MPI_SYS_Init"))
        return code;
    if (!g_sys_conf_set.load())
        return HI_ERR_SYS_NOT_CONFIG;
    if (!g_vb_inited.load())
        return HI_ERR_SYS_NOTREADY;
    if (g_sys_inited.load() && !g_torn_down.load())
        return HI_ERR_SYS_NOT_PERM;
    /* Clear what an earlier run (or a tear-down) left, then come up. */
    sim_vi_reset();
    sim_vpss_reset();
    sim_venc_reset();
    sim_rgn_reset();
    sim_bind_reset();
    sim_vo_reset();
    sim_vgs_reset();
    sim_vi_ext_reset();
    sim_vpss_rate_reset();
    uint64_t v;
    while (read(g_teardown_fd, &v, sizeof(v)) > 0) {
    }
    g_torn_down = false;
    g_sys_inited = true;
    sim_journal("HI_MPI_SYS_Init", NULL);
    return HI_SUCCESS;
}

HI_S32 mpp_sys_deinit(void)
{
    /* Signal-safe: atomics and one write(2). */
    bool was = g_sys_inited.exchange(false);
    g_sys_conf_set = false;
    if (was) {
        g_torn_down = true;
        uint64_t one = 1;
        ssize_t w = write(g_teardown_fd, &one, sizeof(one));
        (void)w;
    }
    raw_journal("mpp_sys_deinit");
    return HI_SUCCESS;
}

HI_S32 HI_MPI_SYS_SetMemConf(const MPP_CHN_S *pstMppChn, const HI_CHAR *pcMmzName)
{
    if (pstMppChn == NULL)
        return HI_ERR_SYS_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_SYS_SetMemConf"))
        return code;
    /* One memory on the host: the zone is only recorded. */
    sim_journal("HI_MPI_SYS_SetMemConf", "%d.%d.%d %s", pstMppChn->enModId, pstMppChn->s32DevId,
                pstMppChn->s32ChnId, pcMmzName ? pcMmzName : "");
    return HI_SUCCESS;
}

/* ---- bindings ------------------------------------------------------- */

static bool chn_eq(const MPP_CHN_S &a, const MPP_CHN_S &b)
{
    return a.enModId == b.enModId && a.s32DevId == b.s32DevId && a.s32ChnId == b.s32ChnId;
}

static bool bind_module_known(HI_S32 mod)
{
    switch (mod) {
    case HI_ID_VPSS: case HI_ID_VENC: case HI_ID_VI: case HI_ID_AI:
    case HI_ID_AO: case HI_ID_AENC: case HI_ID_ADEC:
    case 5 /* VDEC */: case 6 /* video input to group */: case 15 /* VO */:
        return true;
    default:
        return false;
    }
}

/* Injection by name, or by "name@MOD.DEV.CHN" of the destination. */
static HI_S32 bind_injected(const char *call, const MPP_CHN_S *dst)
{
    if (HI_S32 code = sim_injected(call))
        return code;
    char name[96];
    snprintf(name, sizeof(name), "%s@%d.%d.%d", call, dst->enModId, dst->s32DevId, dst->s32ChnId);
    return sim_injected(name);
}

HI_S32 mpp_sys_bind(const MPP_CHN_S *src, const MPP_CHN_S *dst)
{
    if (src == NULL || dst == NULL)
        return HI_ERR_SYS_NULL_PTR;
    if (HI_S32 code = bind_injected("mpp_sys_bind", dst))
        return code;
    if (!sim_sys_ready())
        return HI_ERR_SYS_NOTREADY;
    if (!bind_module_known(src->enModId) || !bind_module_known(dst->enModId))
        return HI_ERR_SYS_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_sys_lock);
    for (auto &b : g_bindings)
        if (chn_eq(b.dst, *dst))
            return HI_ERR_SYS_EXIST;   /* one source per destination */
    g_bindings.push_back(SimBinding{*src, *dst});
    sim_journal("mpp_sys_bind", "%d.%d.%d -> %d.%d.%d", src->enModId, src->s32DevId, src->s32ChnId,
                dst->enModId, dst->s32DevId, dst->s32ChnId);
    return HI_SUCCESS;
}

HI_S32 mpp_sys_unbind(const MPP_CHN_S *src, const MPP_CHN_S *dst)
{
    if (dst == NULL)
        return HI_ERR_SYS_NULL_PTR;
    if (HI_S32 code = bind_injected("mpp_sys_unbind", dst))
        return code;
    std::lock_guard<std::mutex> lock(g_sys_lock);
    for (size_t i = 0; i < g_bindings.size(); i++) {
        if ((src == NULL || chn_eq(g_bindings[i].src, *src)) && chn_eq(g_bindings[i].dst, *dst)) {
            MPP_CHN_S from = g_bindings[i].src;   /* a null source: whatever feeds dst */
            g_bindings.erase(g_bindings.begin() + (long)i);
            sim_journal("mpp_sys_unbind", "%d.%d.%d -> %d.%d.%d", from.enModId, from.s32DevId, from.s32ChnId,
                        dst->enModId, dst->s32DevId, dst->s32ChnId);
            return HI_SUCCESS;
        }
    }
    return HI_ERR_SYS_UNEXIST;
}

int sim_bind_source(const MPP_CHN_S *dst, MPP_CHN_S *src)
{
    std::lock_guard<std::mutex> lock(g_sys_lock);
    for (auto &b : g_bindings) {
        if (chn_eq(b.dst, *dst)) {
            if (src != NULL)
                *src = b.src;
            return 0;
        }
    }
    return -1;
}

int sim_bind_dests(const MPP_CHN_S *src, MPP_CHN_S *out, int max)
{
    std::lock_guard<std::mutex> lock(g_sys_lock);
    int n = 0;
    for (auto &b : g_bindings) {
        if (chn_eq(b.src, *src)) {
            if (n < max)
                out[n] = b.dst;
            n++;
        }
    }
    return n;
}

void sim_bind_reset(void)
{
    std::lock_guard<std::mutex> lock(g_sys_lock);
    g_bindings.clear();
}
