/* The simulated sensor's picture: a moving, textured test scene with a
 * frame counter and an asymmetric marker, so that tests can tell motion,
 * frame order and orientation from the decoded pictures.
 *
 * Layout (fractions of the picture, before any mirror or flip):
 * - background: diagonal luma stripes that scroll 4 pixels a frame, with a
 *   little temporal noise so that the encoders spend their bit rate as on a
 *   real road scene; chroma varies slowly by quarter;
 * - marker: a white block in the top-left quarter, x 1/16..3/16 and
 *   y 1/12..3/12 (luma 235), the only bright area of the picture;
 * - frame counter: 16 cells from x 1/4, y 3/4 (1/32 of the width each),
 *   bit 15 first, white for 1 and black for 0;
 * - a dark bar moving left to right across the middle band. */
#include "platform/host/sim_video.h"

#include <algorithm>
#include <mutex>

/* Noise: a fixed pseudo-random table read at a per-frame offset. */
static const size_t kNoiseLen = 1 << 16;
static uint8_t g_noise[kNoiseLen + 4096];
static std::once_flag g_noise_once;

static void noise_init(void)
{
    uint32_t s = 0x2545F491u;
    for (size_t i = 0; i < sizeof(g_noise); i++) {
        s = s * 1664525u + 1013904223u;
        g_noise[i] = (uint8_t)((s >> 24) % 9);  /* 0..8, centred at 4 */
    }
}

static void fill_rect(SimPicture &pic, int x0, int y0, int w, int h, uint8_t y, uint8_t u, uint8_t v)
{
    x0 = std::max(0, x0) & ~1;
    y0 = std::max(0, y0) & ~1;
    int x1 = std::min(pic.w, x0 + w), y1 = std::min(pic.h, y0 + h);
    for (int r = y0; r < y1; r++)
        memset(pic.y() + (size_t)r * pic.w + x0, y, (size_t)(x1 - x0));
    for (int r = y0 / 2; r < y1 / 2; r++) {
        uint8_t *c = pic.uv() + (size_t)r * pic.w;
        for (int x = x0; x + 1 < x1; x += 2) {
            c[x] = u;
            c[x + 1] = v;
        }
    }
}

void sim_scene_render(SimPicture &pic, uint64_t n)
{
    std::call_once(g_noise_once, noise_init);
    const int w = pic.w, h = pic.h;
    const int shift = (int)((n * 4) % 256);
    const size_t noff = (size_t)((n * 7919) % kNoiseLen);

    /* Background luma: stripes 40..167 plus noise. */
    for (int r = 0; r < h; r++) {
        uint8_t *row = pic.y() + (size_t)r * w;
        const uint8_t *nz = g_noise + ((noff + (size_t)r * 613) % kNoiseLen);
        for (int x = 0; x < w; x++) {
            int t = (x + r + shift) & 255;
            int tri = t < 128 ? t : 255 - t;   /* 0..127 */
            row[x] = (uint8_t)(40 + tri + nz[x & 4095] - 4);
        }
    }
    /* Chroma: a soft tint per quarter. */
    for (int r = 0; r < h / 2; r++) {
        uint8_t *row = pic.uv() + (size_t)r * w;
        bool bottom = r >= h / 4;
        for (int x = 0; x + 1 < w; x += 2) {
            bool right = x >= w / 2;
            row[x] = (uint8_t)(right ? 140 : 118);
            row[x + 1] = (uint8_t)(bottom ? 136 : 122);
        }
    }

    /* Moving bar across the middle band. */
    int bar_x = (int)((n * 12) % (uint64_t)std::max(1, w));
    fill_rect(pic, bar_x, h * 5 / 12, w / 24, h / 6, 24, 128, 128);

    /* Marker: the one bright block, top-left quarter. */
    fill_rect(pic, w / 16, h / 12, w / 8, h / 6, 235, 128, 128);

    /* Frame counter. */
    int cell = std::max(2, w / 32);
    for (int b = 0; b < 16; b++) {
        bool on = (n >> (15 - b)) & 1;
        fill_rect(pic, w / 4 + b * cell, h * 3 / 4, cell, cell, on ? 235 : 16, 128, 128);
    }
}
