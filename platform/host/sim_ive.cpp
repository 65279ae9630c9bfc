/* The simulated media memory and image-analysis engine. Media memory is
 * ordinary heap memory with a made-up physical address, found again by
 * that address or its mapping when freed. The engine's direct copy runs at
 * once when the task is started, so every later query answers "finished";
 * tasks are numbered per process. */
#include "platform/mpi_ive.h"
#include "platform/mpi_vb.h"
#include "platform/host/sim_video.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <mutex>

/* Media memory blocks by physical address; guarded by g_mmz_lock. */
static std::mutex &g_mmz_lock = *new std::mutex;
static std::map<HI_U32, HI_U8 *> &g_mmz = *new std::map<HI_U32, HI_U8 *>;
static HI_U32 g_mmz_next = 0xC0000000u;   /* next physical address, 4 KB aligned */

// Rounds the request up to whole 4 KB pages for the address space but allocates only len zeroed
// bytes; for example, len 5000 gives span 8192, so the next block starts 0x2000 higher. The fault
// check runs before the length check, so an injected code wins even for len 0.
static HI_S32 mmz_alloc(const char *call, HI_U32 *phys, HI_VOID **virt, HI_U32 len)
{
    if (phys == NULL || virt == NULL)
        return HI_ERR_SYS_NULL_PTR;
    if (HI_S32 code = sim_injected(call))
        return code;
    if (len == 0)
        return HI_ERR_SYS_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_mmz_lock);
    uint64_t span = ((uint64_t)len + 4095u) & ~(uint64_t)4095u;
    // Refuses any block whose span would reach past 0xFFFFF000, which keeps g_mmz_next from
    // wrapping in its 32 bits. Addresses are never reused after a free.
    if ((uint64_t)g_mmz_next + span > 0xFFFFF000u)
        return HI_ERR_SYS_NOMEM;
    HI_U8 *mem = (HI_U8 *)calloc(1, len);
    if (mem == NULL)
        return HI_ERR_SYS_NOMEM;
    *phys = g_mmz_next;
    *virt = mem;
    // The map key is the address returned in *phys; mpp_mmz_free looks the block up by it.
    g_mmz[g_mmz_next] = mem;
    g_mmz_next += (HI_U32)span;
    return HI_SUCCESS;
}

HI_S32 mpp_mmz_alloc(HI_U32 *pu32PhyAddr, HI_VOID **ppVirAddr, const HI_CHAR *pszName, const HI_CHAR *pszZone,
                     HI_U32 u32Len)
{
    // The name and zone play no part here; both variants allocate the same way.
    return mmz_alloc("mpp_mmz_alloc", pu32PhyAddr, ppVirAddr, u32Len);
}

HI_S32 mpp_mmz_alloc_cached(HI_U32 *pu32PhyAddr, HI_VOID **ppVirAddr, const HI_CHAR *pszName,
                            const HI_CHAR *pszZone, HI_U32 u32Len)
{
    return mmz_alloc("mpp_mmz_alloc_cached", pu32PhyAddr, ppVirAddr, u32Len);
}

HI_S32 mpp_mmz_free(HI_U32 u32PhyAddr, HI_VOID *pVirAddr)
{
    std::lock_guard<std::mutex> lock(g_mmz_lock);
    auto it = g_mmz.find(u32PhyAddr);
    // Both halves of the pair must match what mmz_alloc returned. A wrong pointer with a known
    // address is refused and the block stays allocated.
    if (it == g_mmz.end() || it->second != pVirAddr)
        return HI_ERR_SYS_ILLEGAL_PARAM;
    free(it->second);
    g_mmz.erase(it);
    return HI_SUCCESS;
}

/* ---- engine ---------------------------------------------------------- */

static std::mutex &g_ive_lock = *new std::mutex;   /* guards g_ive_last */
static IVE_HANDLE g_ive_last = -1;                  /* last task started */

static bool data_ok(const IVE_DATA_S &d)
{
    // A plane needs memory, nonzero size and a stride of at least one row; the buffer's length
    // itself cannot be checked here.
    return d.pu8VirAddr != NULL && d.u16Width > 0 && d.u16Height > 0 && d.u16Stride >= d.u16Width;
}

HI_S32 HI_MPI_IVE_DMA(IVE_HANDLE *pIveHandle, const IVE_DATA_S *pstSrc, const IVE_DATA_S *pstDst,
                      const IVE_DMA_CTRL_S *pstDmaCtrl, HI_BOOL bInstant)
{
    if (pIveHandle == NULL || pstSrc == NULL || pstDst == NULL || pstDmaCtrl == NULL)
        return HI_ERR_IVE_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_IVE_DMA"))
        return code;
    if (!sim_sys_ready())
        return HI_ERR_IVE_SYS_NOTREADY;
    if (pstDmaCtrl->enMode != IVE_DMA_MODE_DIRECT_COPY)
        return HI_ERR_IVE_NOT_SUPPORT;
    // Only equal sizes are copied, so each of the u16Height rows moves exactly u16Width bytes at
    // each side's own stride.
    if (!data_ok(*pstSrc) || !data_ok(*pstDst) || pstSrc->u16Width != pstDst->u16Width ||
        pstSrc->u16Height != pstDst->u16Height)
        return HI_ERR_IVE_ILLEGAL_PARAM;
    // memmove rather than memcpy, so source and destination rows may overlap.
    for (HI_U32 row = 0; row < pstSrc->u16Height; row++)
        memmove(pstDst->pu8VirAddr + (size_t)row * pstDst->u16Stride,
                pstSrc->pu8VirAddr + (size_t)row * pstSrc->u16Stride, pstSrc->u16Width);
    // The copy is already done; the lock only numbers the task, so handles rise by one from 0 in
    // call order.
    std::lock_guard<std::mutex> lock(g_ive_lock);
    *pIveHandle = ++g_ive_last;
    sim_journal("HI_MPI_IVE_DMA", "%d %ux%u instant=%d", *pIveHandle, pstSrc->u16Width, pstSrc->u16Height,
                bInstant);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_IVE_Query(IVE_HANDLE IveHandle, HI_BOOL *pbFinish, HI_BOOL bBlock)
{
    if (pbFinish == NULL)
        return HI_ERR_IVE_NULL_PTR;
    if (HI_S32 code = sim_injected("HI_MPI_IVE_Query"))
        return code;
    std::lock_guard<std::mutex> lock(g_ive_lock);
    // Valid handles are 0 through the last one started; before any DMA, g_ive_last is -1 and every
    // handle is refused.
    if (IveHandle < 0 || IveHandle > g_ive_last)
        return HI_ERR_IVE_ILLEGAL_PARAM;
    *pbFinish = HI_TRUE;
    return HI_SUCCESS;
}
