/* Picture scaling for the processing channels: libswscale for the size,
 * a row-order flip and a per-row reversal for mirror. */
#include "platform/host/sim_video.h"

#include <algorithm>
#include <mutex>

extern "C" {
#include <libswscale/swscale.h>
}

/* Mirror in place: reverse each luma row, and each chroma row in U/V pairs. */
static void mirror_nv12(SimPicture &p)
{
    for (int r = 0; r < p.h; r++) {
        uint8_t *row = p.y() + (size_t)r * p.w;
        std::reverse(row, row + p.w);
    }
    for (int r = 0; r < p.h / 2; r++) {
        uint16_t *row = (uint16_t *)(p.uv() + (size_t)r * p.w);
        std::reverse(row, row + p.w / 2);
    }
}

static void copy_rows(const uint8_t *src, uint8_t *dst, int w, int rows, bool flip)
{
    for (int r = 0; r < rows; r++) {
        int sr = flip ? rows - 1 - r : r;
        memcpy(dst + (size_t)r * w, src + (size_t)sr * w, (size_t)w);
    }
}

void sim_picture_scale(const SimPicture &in, SimPicture &out, int ow, int oh, bool mirror, bool flip)
{
    ow &= ~1;
    oh &= ~1;
    out.alloc(ow, oh);
    out.pts = in.pts;
    out.seq = in.seq;
    if (ow == in.w && oh == in.h) {
        copy_rows(in.y(), out.y(), in.w, in.h, flip);
        copy_rows(in.uv(), out.uv(), in.w, in.h / 2, flip);
    } else {
        /* One cached context per thread (the sensor thread does all
         * scaling), freed when that thread ends. */
        struct ThreadScaler {
            SwsContext *ctx = NULL;
            ~ThreadScaler() { sws_freeContext(ctx); }
        };
        thread_local ThreadScaler scaler;
        SwsContext *&ctx = scaler.ctx;
        ctx = sws_getCachedContext(ctx, in.w, in.h, AV_PIX_FMT_NV12, ow, oh, AV_PIX_FMT_NV12,
                                   SWS_BILINEAR, NULL, NULL, NULL);
        if (ctx == NULL) {
            memset(out.data.data(), 16, out.data.size());
            return;
        }
        const uint8_t *src[4];
        int sstride[4] = {in.w, in.w, 0, 0};
        if (flip) {
            /* Bottom row first with negative strides flips for free. */
            src[0] = in.y() + (size_t)(in.h - 1) * in.w;
            src[1] = in.uv() + (size_t)(in.h / 2 - 1) * in.w;
            sstride[0] = -in.w;
            sstride[1] = -in.w;
        } else {
            src[0] = in.y();
            src[1] = in.uv();
        }
        src[2] = src[3] = NULL;
        uint8_t *dst[4] = {out.y(), out.uv(), NULL, NULL};
        int dstride[4] = {ow, ow, 0, 0};
        sws_scale(ctx, src, sstride, 0, in.h, dst, dstride);
    }
    if (mirror)
        mirror_nv12(out);
}

void sim_picture_rotate180(SimPicture &pic)
{
    /* Half a turn reverses the order of the luma bytes and of the
     * interleaved chroma pairs. */
    std::reverse(pic.y(), pic.y() + (size_t)pic.w * pic.h);
    uint8_t *uv = pic.uv();
    for (size_t a = 0, b = (size_t)pic.w * pic.h / 2 - 2; a < b; a += 2, b -= 2) {
        std::swap(uv[a], uv[b]);
        std::swap(uv[a + 1], uv[b + 1]);
    }
}
