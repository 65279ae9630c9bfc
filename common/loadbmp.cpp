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

/* A BMP file's picture, checked and read: rows bottom-up as in the file. */
typedef struct {
    size_t width, height;
    size_t row;            /* source bytes a row, padded to 4 */
    int bpp;               /* source bytes a pixel: 2, 3 or 4 */
    std::vector<HI_U8> data;
} bmp_pixels_t;

/* Reads the headers, checks them and reads the pixel data. surface_bytes is
 * the surface's bytes a pixel (2 or 4), or 0 for the plain load, whose
 * surface takes 4 bytes for sources of 24 bits and more. */
static int bmp_read(const char *filename, int surface_bytes, bmp_pixels_t *px)
{
    OSD_BITMAPFILEHEADER fh;
    OSD_BITMAPINFO info;
    if (GetBmpInfo(filename, &fh, &info) != 0)
        return -1;
    const OSD_BITMAPINFOHEADER &h = info.bmiHeader;
    const int bpp = h.biBitCount / 8;
    /* A source pixel wider than a surface pixel would overrun the caller's
     * buffer. */
    if (bpp < 2 || bpp > 4 || (bpp == 4 && surface_bytes == 2)) {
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
    px->width = (size_t)h.biWidth;
    px->height = (size_t)h.biHeight;
    px->bpp = bpp;
    px->row = ((size_t)bpp * px->width + 3) & ~(size_t)3;
    try {
        px->data.assign(px->height * px->row, 0);
    } catch (...) {
        printf("not enough memory to malloc!\n");
        fclose(fp);
        return -1;
    }
    if (fseek(fp, (long)fh.bfOffBits, SEEK_SET) != 0 || fread(px->data.data(), 1, px->data.size(), fp) != px->data.size()) {
        /* Reported only: rows the file did not deliver stay black. */
        int err = errno;
        printf("fread (%d*%d)error!line:%d\n", (int)px->height, (int)px->row, __LINE__);
        printf("fread:%s\n", strerror(err));
    }
    fclose(fp);
    return 0;
}

/* Source row of surface row i (the file is bottom-up). */
static const HI_U8 *bmp_src_row(const bmp_pixels_t *px, size_t i)
{
    return px->data.data() + (px->height - 1 - i) * px->row;
}

/* Converts the picture into dst, rows dst_stride bytes apart, in colour
 * format fmt. */
static void bmp_convert(const bmp_pixels_t *px, const bmp_color_fmt_t *fmt, HI_U8 *dst, size_t dst_stride)
{
    bool warned = false;
    for (size_t i = 0; i < px->height; i++) {
        const HI_U8 *src_row = bmp_src_row(px, i);
        HI_U8 *dst_row = dst + i * dst_stride;
        for (size_t j = 0; j < px->width; j++) {
            const HI_U8 *src = src_row + j * (size_t)px->bpp;
            if (px->bpp != 3) {
                memcpy(dst_row + j * (size_t)px->bpp, src, (size_t)px->bpp);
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
}

static const bmp_color_fmt_t *bmp_fmt(const OSD_LOGO_T *pVideoLogo)
{
    if (pVideoLogo == NULL || pVideoLogo->enColorFmt >= BMP_COLOR_FMT_NUM) {
        printf("bitmap format not supported!\n");
        return NULL;
    }
    return &g_bmp_color_fmt[pVideoLogo->enColorFmt];
}

static int bmp_load(const char *filename, OSD_LOGO_T *pVideoLogo, HI_U8 *pVideoAddr)
{
    const bmp_color_fmt_t *fmt = bmp_fmt(pVideoLogo);
    bmp_pixels_t px;
    if (fmt == NULL || pVideoAddr == NULL || bmp_read(filename, fmt->bytes, &px) != 0)
        return -1;
    const size_t stride = px.width * (size_t)fmt->bytes;
    bmp_convert(&px, fmt, pVideoAddr, stride);
    pVideoLogo->height = (HI_U16)px.height;
    pVideoLogo->width = (HI_U16)px.width;
    pVideoLogo->stride = (HI_U16)stride;
    return 0;
}

/* Refuses a bitmap of the given size that does not fit the canvas. */
static int bmp_fits_canvas(size_t width, size_t height, size_t stride, const OSD_SURFACE_S *pCanvas)
{
    if (stride > pCanvas->u32Stride) {
        printf("Bitmap's stride(%d) is bigger than canvas's stide(%d). Load bitmap error!\n", (int)stride,
               (int)pCanvas->u32Stride);
        return -1;
    }
    if (height > pCanvas->u32Height) {
        printf("Bitmap's height(%d) is bigger than canvas's height(%d). Load bitmap error!\n", (int)height,
               (int)pCanvas->u32Height);
        return -1;
    }
    if (width > pCanvas->u32Width) {
        printf("Bitmap's width(%d) is bigger than canvas's width(%d). Load bitmap error!\n", (int)width,
               (int)pCanvas->u32Width);
        return -1;
    }
    return 0;
}

/* The plain load; when pCanvas is given, the bitmap must fit it. */
static int bmp_load_plain(const char *filename, OSD_SURFACE_S *pSurface, const OSD_SURFACE_S *pCanvas)
{
    bmp_pixels_t px;
    if (pSurface == NULL || pSurface->pu8Data == NULL || bmp_read(filename, 0, &px) != 0)
        return -1;
    const size_t bytes = px.bpp < 3 ? 2 : 4;
    const size_t stride = px.width * bytes;
    if (pCanvas != NULL && bmp_fits_canvas(px.width, px.height, stride, pCanvas) != 0)
        return -1;
    for (size_t i = 0; i < px.height; i++) {
        const HI_U8 *src_row = bmp_src_row(&px, i);
        HI_U8 *dst_row = pSurface->pu8Data + i * stride;
        for (size_t j = 0; j < px.width; j++) {
            memcpy(dst_row + j * bytes, src_row + j * (size_t)px.bpp, (size_t)px.bpp);
            if (bytes == 4)
                dst_row[j * 4 + 3] = 128;
        }
    }
    pSurface->u32Width = (HI_U32)px.width;
    pSurface->u32Height = (HI_U32)px.height;
    pSurface->u32Stride = (HI_U32)stride;
    return 0;
}

int LoadBmpPlain(const char *filename, OSD_SURFACE_S *pSurface)
{
    return bmp_load_plain(filename, pSurface, NULL);
}

int LoadBmpToCanvas(const char *filename, OSD_LOGO_T *pVideoLogo, const OSD_SURFACE_S *pCanvas)
{
    const bmp_color_fmt_t *fmt = bmp_fmt(pVideoLogo);
    bmp_pixels_t px;
    if (fmt == NULL || pCanvas == NULL || pCanvas->pu8Data == NULL || bmp_read(filename, fmt->bytes, &px) != 0)
        return -1;
    const size_t stride = px.width * (size_t)fmt->bytes;
    if (bmp_fits_canvas(px.width, px.height, stride, pCanvas) != 0)
        return -1;
    bmp_convert(&px, fmt, pCanvas->pu8Data, pCanvas->u32Stride);
    pVideoLogo->height = (HI_U16)px.height;
    pVideoLogo->width = (HI_U16)px.width;
    pVideoLogo->stride = (HI_U16)pCanvas->u32Stride;
    return 0;
}

/* The "bmp" extension check in front of a load: -1 after the messages of a
 * refused name or a failed load. */
static int bmp_checked(const char *filename, int ret_of_load(const char *, void *, void *), void *a, void *b)
{
    if (!bmp_extension_ok(filename)) {
        printf("not supported image file!\n");
        return -1;
    }
    if (ret_of_load(filename, a, b) != 0) {
        printf("OSD_LoadBMP error!\n");
        return -1;
    }
    return 0;
}

static int bmp_plain_fn(const char *filename, void *surface, void *)
{
    return LoadBmpPlain(filename, (OSD_SURFACE_S *)surface);
}

static int bmp_canvas_fn(const char *filename, void *logo, void *canvas)
{
    return LoadBmpToCanvas(filename, (OSD_LOGO_T *)logo, (const OSD_SURFACE_S *)canvas);
}

static int bmp_plain_canvas_fn(const char *filename, void *canvas, void *)
{
    const OSD_SURFACE_S *c = (const OSD_SURFACE_S *)canvas;
    if (c == NULL)
        return -1;
    OSD_SURFACE_S surface = {0, 0, 0, c->pu8Data};
    return bmp_load_plain(filename, &surface, c);
}

int LoadBmpPlainChecked(const char *filename, OSD_SURFACE_S *pSurface)
{
    return bmp_checked(filename, bmp_plain_fn, pSurface, NULL);
}

int LoadBmpToCanvasChecked(const char *filename, OSD_LOGO_T *pVideoLogo, const OSD_SURFACE_S *pCanvas)
{
    return bmp_checked(filename, bmp_canvas_fn, pVideoLogo, (void *)pCanvas);
}

int LoadBmpPlainToCanvas(const char *filename, const OSD_SURFACE_S *pCanvas)
{
    return bmp_checked(filename, bmp_plain_canvas_fn, (void *)pCanvas, NULL);
}

int CreateSurfaceFromCanvas(const char *filename, OSD_LOGO_T *pVideoLogo, const OSD_SURFACE_S *pCanvas)
{
    if (LoadBmpToCanvasChecked(filename, pVideoLogo, pCanvas) != 0) {
        printf("load bmp error!\n");
        return -1;
    }
    pVideoLogo->width = (HI_U16)pCanvas->u32Width;
    pVideoLogo->height = (HI_U16)pCanvas->u32Height;
    pVideoLogo->stride = (HI_U16)pCanvas->u32Stride;
    return 0;
}

int LoadBmpToSurface(const char *filename, OSD_LOGO_T *pVideoLogo, HI_U8 *pVideoAddr)
{
    if (bmp_checked(filename, [](const char *f, void *logo, void *addr) {
            return bmp_load(f, (OSD_LOGO_T *)logo, (HI_U8 *)addr);
        }, pVideoLogo, pVideoAddr) != 0) {
        printf("load bmp error!\n");
        return -1;
    }
    return 0;
}
