/* The simulated overlay regions: ARGB1555 bitmaps composited into the
 * pictures of the encoder channels they are attached to, before encoding.
 * A pixel with its top bit set is blended with the foreground alpha, one
 * with it clear with the background alpha (0 transparent .. 128 opaque).
 * A bitmap larger than its region is clipped to the region, a smaller one
 * sits at the region's top left; regions are drawn in layer order. */
#include "platform/mpi_rgn.h"
#include "platform/mpp_sys.h"
#include "platform/host/sim_video.h"

#include <algorithm>
#include <map>
#include <mutex>

// One created region: its creation attributes, the last bitmap set on it and its attachments.
struct Region {
    RGN_ATTR_S attr;
    // ARGB1555 pixels row by row, bw per row; empty until HI_MPI_RGN_SetBitMap, and
    // sim_rgn_composite skips it while empty.
    std::vector<uint16_t> bmp;
    // The bitmap's own size, which may differ from the region's.
    int bw = 0, bh = 0;
    std::map<int, RGN_CHN_ATTR_S> chn;   /* encoder channel -> display attributes */
};

static std::mutex &g_rgn_lock = *new std::mutex;
// Regions by handle. The map's ascending handle order is the drawing order within one layer.
static std::map<RGN_HANDLE, Region> &g_rgn = *new std::map<RGN_HANDLE, Region>;

/* Regions go on encoder channels of device 0. */
static HI_S32 venc_key(const MPP_CHN_S *c, int *key)
{
    // Accepts only channel ids 0..15 of the encoder module on device 0; the id itself becomes the
    // key of Region::chn.
    if (c->enModId != HI_ID_VENC || c->s32DevId != 0 || c->s32ChnId < 0 || c->s32ChnId >= 16)
        return HI_ERR_RGN_INVALID_CHNID;
    *key = c->s32ChnId;
    return HI_SUCCESS;
}

static HI_S32 check_chn_attr(const RGN_CHN_ATTR_S *a)
{
    if (a->enType != OVERLAY_RGN)
        return HI_ERR_RGN_NOT_SUPPORT;
    const OVERLAY_CHN_ATTR_S &o = a->unChnAttr.stOverlayChn;
    // Alphas are on a 0..128 scale, as blend() expects; layers run 0..7 and the point may not be
    // negative.
    if (o.u32FgAlpha > 128 || o.u32BgAlpha > 128 || o.u32Layer > 7 || o.stPoint.s32X < 0 || o.stPoint.s32Y < 0)
        return HI_ERR_RGN_ILLEGAL_PARAM;
    return HI_SUCCESS;
}

/* What the calls on a region's display check first: both pointers, a
 * fault injected for the call, then an encoder channel of device 0. */
static HI_S32 display_call(const char *call, RGN_HANDLE Handle, const MPP_CHN_S *pstChn,
                           const RGN_CHN_ATTR_S *pstChnAttr, int *key)
{
    // Pointers are checked before the fault: sim_fail tries an injection for the call, then one
    // for "call@handle".
    if (pstChn == NULL || pstChnAttr == NULL)
        return HI_ERR_RGN_NULL_PTR;
    if (HI_S32 code = sim_fail(call, (int)Handle))
        return code;
    return venc_key(pstChn, key);
}

/* A region's display attributes on a channel, NULL when the region is not
 * there or not attached to it; called with g_rgn_lock held. */
static RGN_CHN_ATTR_S *display_attr(RGN_HANDLE Handle, int key)
{
    auto it = g_rgn.find(Handle);
    if (it == g_rgn.end())
        return NULL;
    auto c = it->second.chn.find(key);
    // The pointer goes into the region's map and stays valid only while g_rgn_lock is held and the
    // attachment exists.
    return c == it->second.chn.end() ? NULL : &c->second;
}

HI_S32 HI_MPI_RGN_Create(RGN_HANDLE Handle, const RGN_ATTR_S *pstRegion)
{
    if (pstRegion == NULL)
        return HI_ERR_RGN_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_RGN_Create", (int)Handle))
        return code;
    if (!sim_sys_ready())
        return HI_ERR_RGN_SYS_NOTREADY;
    if (Handle >= RGN_HANDLE_MAX)
        return HI_ERR_RGN_ILLEGAL_PARAM;
    if (pstRegion->enType != OVERLAY_RGN)
        return HI_ERR_RGN_NOT_SUPPORT;
    const OVERLAY_ATTR_S &o = pstRegion->unAttr.stOverlay;
    // Sizes are limited to 1..4096 on each side, the same bounds HI_MPI_RGN_SetBitMap applies.
    if (o.enPixelFmt != PIXEL_FORMAT_RGB_1555 || o.stSize.u32Width == 0 || o.stSize.u32Height == 0 ||
        o.stSize.u32Width > 4096 || o.stSize.u32Height > 4096)
        return HI_ERR_RGN_ILLEGAL_PARAM;
    std::lock_guard<std::mutex> lock(g_rgn_lock);
    // A handle can be created only once until mpp_rgn_destroy removes it.
    if (g_rgn.count(Handle))
        return HI_ERR_RGN_EXIST;
    Region &r = g_rgn[Handle];
    r.attr = *pstRegion;
    sim_journal("HI_MPI_RGN_Create", "%u %ux%u", Handle, o.stSize.u32Width, o.stSize.u32Height);
    return HI_SUCCESS;
}

HI_S32 mpp_rgn_destroy(RGN_HANDLE Handle)
{
    if (HI_S32 code = sim_fail("mpp_rgn_destroy", (int)Handle))
        return code;
    std::lock_guard<std::mutex> lock(g_rgn_lock);
    // Erasing the region also drops every attachment it had, so it stops being drawn at once.
    if (g_rgn.erase(Handle) == 0)
        return HI_ERR_RGN_UNEXIST;
    sim_journal("mpp_rgn_destroy", "%u", Handle);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_RGN_AttachToChn(RGN_HANDLE Handle, const MPP_CHN_S *pstChn, const RGN_CHN_ATTR_S *pstChnAttr)
{
    int key;
    if (HI_S32 code = display_call("HI_MPI_RGN_AttachToChn", Handle, pstChn, pstChnAttr, &key))
        return code;
    if (HI_S32 code = check_chn_attr(pstChnAttr))
        return code;
    std::lock_guard<std::mutex> lock(g_rgn_lock);
    auto it = g_rgn.find(Handle);
    if (it == g_rgn.end())
        return HI_ERR_RGN_UNEXIST;
    // One attachment per region and channel; later changes go through HI_MPI_RGN_SetDisplayAttr.
    if (it->second.chn.count(key))
        return HI_ERR_RGN_EXIST;
    it->second.chn[key] = *pstChnAttr;
    const OVERLAY_CHN_ATTR_S &o = pstChnAttr->unChnAttr.stOverlayChn;
    sim_journal("HI_MPI_RGN_AttachToChn", "%u venc %d at %d,%d alpha=%u/%u layer=%u", Handle, key, o.stPoint.s32X,
                o.stPoint.s32Y, o.u32FgAlpha, o.u32BgAlpha, o.u32Layer);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_RGN_DetachFromChn(RGN_HANDLE Handle, const MPP_CHN_S *pstChn)
{
    if (pstChn == NULL)
        return HI_ERR_RGN_NULL_PTR;
    int key;
    if (HI_S32 code = venc_key(pstChn, &key))
        return code;
    std::lock_guard<std::mutex> lock(g_rgn_lock);
    auto it = g_rgn.find(Handle);
    // An unknown region and a region not attached to this channel both give HI_ERR_RGN_UNEXIST.
    if (it == g_rgn.end() || it->second.chn.erase(key) == 0)
        return HI_ERR_RGN_UNEXIST;
    sim_journal("HI_MPI_RGN_DetachFromChn", "%u venc %d", Handle, key);
    return HI_SUCCESS;
}

HI_S32 HI_MPI_RGN_SetBitMap(RGN_HANDLE Handle, const BITMAP_S *pstBitmap)
{
    if (pstBitmap == NULL || pstBitmap->pData == NULL)
        return HI_ERR_RGN_NULL_PTR;
    if (HI_S32 code = sim_fail("HI_MPI_RGN_SetBitMap", (int)Handle))
        return code;
    if (pstBitmap->enPixelFormat != PIXEL_FORMAT_RGB_1555 || pstBitmap->u32Width == 0 ||
        pstBitmap->u32Height == 0 || pstBitmap->u32Width > 4096 || pstBitmap->u32Height > 4096)
        return HI_ERR_RGN_ILLEGAL_PARAM;
    // Reads u32Width × u32Height 16-bit pixels from pData, whatever the region's size; the copy is
    // made before locking, so the lock is held only for the swap.
    size_t n = (size_t)pstBitmap->u32Width * pstBitmap->u32Height;
    std::vector<uint16_t> copy((const uint16_t *)pstBitmap->pData, (const uint16_t *)pstBitmap->pData + n);
    std::lock_guard<std::mutex> lock(g_rgn_lock);
    auto it = g_rgn.find(Handle);
    if (it == g_rgn.end())
        return HI_ERR_RGN_UNEXIST;
    // Swapping replaces the whole bitmap and its size together under the lock, so drawing never
    // sees a new bitmap with old dimensions.
    it->second.bmp.swap(copy);
    it->second.bw = (int)pstBitmap->u32Width;
    it->second.bh = (int)pstBitmap->u32Height;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_RGN_GetDisplayAttr(RGN_HANDLE Handle, const MPP_CHN_S *pstChn, RGN_CHN_ATTR_S *pstChnAttr)
{
    int key;
    if (HI_S32 code = display_call("HI_MPI_RGN_GetDisplayAttr", Handle, pstChn, pstChnAttr, &key))
        return code;
    std::lock_guard<std::mutex> lock(g_rgn_lock);
    RGN_CHN_ATTR_S *c = display_attr(Handle, key);
    if (c == NULL)
        return HI_ERR_RGN_UNEXIST;
    *pstChnAttr = *c;
    return HI_SUCCESS;
}

HI_S32 HI_MPI_RGN_SetDisplayAttr(RGN_HANDLE Handle, const MPP_CHN_S *pstChn, const RGN_CHN_ATTR_S *pstChnAttr)
{
    int key;
    if (HI_S32 code = display_call("HI_MPI_RGN_SetDisplayAttr", Handle, pstChn, pstChnAttr, &key))
        return code;
    if (HI_S32 code = check_chn_attr(pstChnAttr))
        return code;
    std::lock_guard<std::mutex> lock(g_rgn_lock);
    RGN_CHN_ATTR_S *c = display_attr(Handle, key);
    if (c == NULL)
        return HI_ERR_RGN_UNEXIST;
    *c = *pstChnAttr;
    return HI_SUCCESS;
}

/* ---- compositing ----------------------------------------------------- */

struct Yuv {
    uint8_t y, u, v;
};

static Yuv rgb555_to_yuv(uint16_t p)
{
    // Widens 5 bits to 8 by repeating the top bits, so 31 becomes 255 and 0 stays 0. The BT.601
    // limited-range formula then maps white (255,255,255) to Y 235 and U, V 128.
    int r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
    r = (r << 3) | (r >> 2);
    g = (g << 3) | (g >> 2);
    b = (b << 3) | (b >> 2);
    Yuv o;
    o.y = (uint8_t)(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8));
    o.u = (uint8_t)(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8));
    o.v = (uint8_t)(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8));
    return o;
}

static inline uint8_t blend(uint8_t under, uint8_t over, unsigned a)
{
    // Rounds to nearest on the 0..128 scale: a = 128 gives over, a = 0 under, a = 64 over under
    // 100 and over 200 gives (6400 + 12800 + 64) >> 7 = 150.
    return (uint8_t)((under * (128 - a) + over * a + 64) >> 7);
}

static void draw(const Region &r, const OVERLAY_CHN_ATTR_S &o, SimPicture &pic)
{
    int rw = (int)r.attr.unAttr.stOverlay.stSize.u32Width;
    int rh = (int)r.attr.unAttr.stOverlay.stSize.u32Height;
    // Draws only where bitmap and region overlap; a smaller bitmap leaves the rest of the region
    // untouched.
    int w = std::min(rw, r.bw), h = std::min(rh, r.bh);
    // The origin is rounded down to even so luma pixel pairs line up with the interleaved chroma
    // pairs of NV12.
    int x0 = o.stPoint.s32X & ~1, y0 = o.stPoint.s32Y & ~1;
    // Clips at the picture's right and bottom edges; an origin beyond an edge makes the count zero
    // or negative, so nothing is drawn.
    w = std::min(w, pic.w - x0);
    h = std::min(h, pic.h - y0);
    for (int y = 0; y < h; y++) {
        const uint16_t *src = r.bmp.data() + (size_t)y * r.bw;
        uint8_t *ly = pic.y() + (size_t)(y0 + y) * pic.w + x0;
        // Chroma holds one row per two luma rows, so only even bitmap rows write it; y0 is even,
        // so these are even picture rows.
        uint8_t *luv = (y & 1) ? NULL : pic.uv() + (size_t)((y0 + y) / 2) * pic.w + x0;
        for (int x = 0; x < w; x++) {
            uint16_t p = src[x];
            // The top bit picks the alpha; a pixel whose alpha is 0 changes neither luma nor
            // chroma.
            unsigned a = (p & 0x8000) ? o.u32FgAlpha : o.u32BgAlpha;
            if (a == 0)
                continue;
            Yuv c = rgb555_to_yuv(p);
            ly[x] = blend(ly[x], c.y, a);
            // Each chroma pair takes its U and V from the pixel at the even x. The bound keeps the
            // V byte inside the picture row.
            if (luv != NULL && !(x & 1) && x + 1 < pic.w - x0) {
                luv[x] = blend(luv[x], c.u, a);
                luv[x + 1] = blend(luv[x + 1], c.v, a);
            }
        }
    }
}

void sim_rgn_composite(int venc_chn, SimPicture &pic)
{
    std::lock_guard<std::mutex> lock(g_rgn_lock);
    if (g_rgn.empty())
        return;
    // Each entry pairs the layer with the region and its attributes on this channel. The pointers
    // stay valid because the lock is held until drawing ends.
    std::vector<std::pair<unsigned, std::pair<const Region *, const OVERLAY_CHN_ATTR_S *>>> list;
    for (auto &kv : g_rgn) {
        auto c = kv.second.chn.find(venc_chn);
        // A region is skipped when it is not attached here, is hidden by bShow, or has no bitmap
        // yet.
        if (c == kv.second.chn.end() || !c->second.bShow || kv.second.bmp.empty())
            continue;
        list.push_back({c->second.unChnAttr.stOverlayChn.u32Layer,
                        {&kv.second, &c->second.unChnAttr.stOverlayChn}});
    }
    // Ascending layer, so higher layers are drawn later and land on top; the stable sort keeps
    // handle order within one layer.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    for (auto &e : list)
        draw(*e.second.first, *e.second.second, pic);
}

void sim_rgn_reset(void)
{
    std::lock_guard<std::mutex> lock(g_rgn_lock);
    // Drops every region with its bitmap and attachments; HI_MPI_SYS_Init calls this before the
    // system comes up.
    g_rgn.clear();
}
