/* BMP loader of the overlay logos (see loadbmp.h).
 *
 * Headers are read in three reads of 2, 12 and 44 bytes; a short read is
 * taken as "not bitmap file". Widths and heights outside 1..65535 are
 * refused and every size is computed in size_t, so a hostile header cannot
 * make a buffer size wrap. A 32-bit source cannot be copied into a 16-bit
 * surface (each pixel would take twice its room), so that pairing is
 * refused as an unsupported format. */
#include "common/loadbmp.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

static_assert(sizeof(OSD_BITMAPFILEHEADER) == 12, "file header is 12 bytes");
static_assert(sizeof(OSD_BITMAPINFO) == 44, "info record is 44 bytes");

#define BMP_MAX_SIDE 65535

typedef struct {
    int alpha, blue, green, red;
    int bytes;       /* surface bytes a pixel */
    int exists;
} bmp_color_fmt_t;

/* Indexed by colour format code. */
static const bmp_color_fmt_t g_bmp_color_fmt[] = {
    {0, 4, 4, 4, 2, 1}, {4, 4, 4, 4, 2, 1}, {0, 5, 5, 5, 2, 1}, {0, 5, 6, 5, 2, 1},
    {1, 5, 5, 5, 2, 1}, {0, 0, 0, 0, 2, 0}, {0, 8, 8, 8, 4, 1}, {8, 8, 8, 8, 4, 1},
};
#define BMP_COLOR_FMT_NUM (sizeof(g_bmp_color_fmt) / sizeof(g_bmp_color_fmt[0]))

int GetBmpInfo(const char *filename, OSD_BITMAPFILEHEADER *pBmpFileHeader, OSD_BITMAPINFO *pBmpInfo)
{
    if (filename == NULL) {
        printf("OSD_LoadBMP: filename=NULL\n");
        return -1;
    }
    FILE *fp = fopen(filename, "rb");
    if (fp == NULL) {
        printf("Open file faild:%s!\n", filename);
        return -1;
    }
    char sig[2];
    OSD_BITMAPFILEHEADER fh;
    OSD_BITMAPINFO info;
    if (fread(sig, 1, 2, fp) != 2 || sig[0] != 'B' || sig[1] != 'M' || fread(&fh, 1, sizeof(fh), fp) != sizeof(fh) ||
        fread(&info, 1, sizeof(info), fp) != sizeof(info)) {
        printf("not bitmap file\n");
        fclose(fp);
        return -1;
    }
    fclose(fp);
    if (pBmpFileHeader != NULL)
        *pBmpFileHeader = fh;
    if (pBmpInfo != NULL)
        *pBmpInfo = info;
    return 0;
}

/* True when the text after the name's last '.' is exactly "bmp". */
static bool bmp_extension_ok(const char *filename)
{
    if (filename == NULL)
        return false;
    const char *dot = strrchr(filename, '.');
    return dot != NULL && strcmp(dot + 1, "bmp") == 0;
}

/* 24-bit pixel (blue, green, red) packed into a 16-bit format. */
static HI_U16 bmp_pack16(const HI_U8 *src, const bmp_color_fmt_t *f)
{
    unsigned v = (unsigned)(src[0] >> (8 - f->blue)) | ((unsigned)(src[1] >> (8 - f->green)) << f->blue) |
                 ((unsigned)(src[2] >> (8 - f->red)) << (f->blue + f->green));
    if (f->alpha > 0)
        v |= (0xFFFFu << (16 - f->alpha)) & 0xFFFFu;
    return (HI_U16)v;
}

static int bmp_load(const char *filename, OSD_LOGO_T *pVideoLogo, HI_U8 *pVideoAddr)
{
    OSD_BITMAPFILEHEADER fh;
    OSD_BITMAPINFO info;
    if (pVideoLogo == NULL || pVideoAddr == NULL || GetBmpInfo(filename, &fh, &info) != 0)
        return -1;
    const OSD_BITMAPINFOHEADER &h = info.bmiHeader;
    const int bpp = h.biBitCount / 8;
    if (bpp < 2 || pVideoLogo->enColorFmt >= BMP_COLOR_FMT_NUM) {
        printf("bitmap format not supported!\n");
        return -1;
    }
    const bmp_color_fmt_t *fmt = &g_bmp_color_fmt[pVideoLogo->enColorFmt];
    /* A source pixel wider than a surface pixel would overrun the caller's
     * buffer. */
    if (bpp > 4 || (bpp == 4 && fmt->bytes < 4)) {
        printf("bitmap format not supported!\n");
        return -1;
    }
    if (h.biCompression != 0) {
        printf("not support compressed bitmap file!\n");
        return -1;
    }
    if (h.biHeight < 0) {
        printf("bmpInfo.bmiHeader.biHeight < 0\n");
        return -1;
    }
    if (h.biWidth <= 0 || h.biWidth > BMP_MAX_SIDE || h.biHeight == 0 || h.biHeight > BMP_MAX_SIDE) {
        printf("bitmap size %d x %d not supported!\n", h.biWidth, h.biHeight);
        return -1;
    }

    FILE *fp = fopen(filename, "rb");
    if (fp == NULL) {
        printf("Open file faild:%s!\n", filename);
        return -1;
    }
    const size_t width = (size_t)h.biWidth, height = (size_t)h.biHeight;
    const size_t row = ((size_t)bpp * width + 3) & ~(size_t)3;
    std::vector<HI_U8> data;
    try {
        data.assign(height * row, 0);
    } catch (...) {
        printf("not enough memory to malloc!\n");
        fclose(fp);
        return -1;
    }
    if (fseek(fp, (long)fh.bfOffBits, SEEK_SET) != 0 || fread(data.data(), 1, data.size(), fp) != data.size()) {
        /* Reported only: rows the file did not deliver stay black. */
        int err = errno;
        printf("fread (%d*%d)error!line:%d\n", (int)height, (int)row, __LINE__);
        printf("fread:%s\n", strerror(err));
    }
    fclose(fp);

    const size_t stride = width * (size_t)fmt->bytes;
    bool warned = false;
    for (size_t i = 0; i < height; i++) {
        const HI_U8 *src_row = data.data() + (height - 1 - i) * row;
        HI_U8 *dst_row = pVideoAddr + i * stride;
        for (size_t j = 0; j < width; j++) {
            const HI_U8 *src = src_row + j * (size_t)bpp;
            if (bpp != 3) {
                memcpy(dst_row + j * (size_t)bpp, src, (size_t)bpp);
            } else if (!fmt->exists) {
                if (!warned)
                    printf("file(%s), line(%d), no such format!\n", __FILE__, __LINE__);
                warned = true;
            } else if (fmt->bytes == 2) {
                HI_U16 v = bmp_pack16(src, fmt);
                memcpy(dst_row + j * 2, &v, 2);
            } else {
                memcpy(dst_row + j * 4, src, 3);
                dst_row[j * 4 + 3] = 255;
            }
        }
    }
    pVideoLogo->height = (HI_U16)height;
    pVideoLogo->width = (HI_U16)width;
    pVideoLogo->stride = (HI_U16)stride;
    return 0;
}

int LoadBmpToSurface(const char *filename, OSD_LOGO_T *pVideoLogo, HI_U8 *pVideoAddr)
{
    if (!bmp_extension_ok(filename)) {
        printf("not supported image file!\n");
        printf("load bmp error!\n");
        return -1;
    }
    if (bmp_load(filename, pVideoLogo, pVideoAddr) != 0) {
        printf("OSD_LoadBMP error!\n");
        printf("load bmp error!\n");
        return -1;
    }
    return 0;
}
