/* BMP loader of the overlay logos: reads a Windows BMP file's headers and
 * converts its pixels into a caller's 16-bit (or 32-bit) pixel buffer, rows
 * turned from the file's bottom-up order into top-down order; plain and
 * canvas variants of the load. Stateless; any thread. */
#ifndef LOADBMP_H
#define LOADBMP_H

#include "platform/hi_types.h"

/* The 12 bytes after the "BM" signature, as stored (little-endian). */
typedef struct __attribute__((packed)) {
    HI_U32 bfSize;
    HI_U16 bfReserved1;
    HI_U16 bfReserved2;
    HI_U32 bfOffBits;
} OSD_BITMAPFILEHEADER;

typedef struct __attribute__((packed)) {
    HI_U32 biSize;
    HI_S32 biWidth;
    HI_S32 biHeight;
    HI_U16 biPlanes;
    HI_U16 biBitCount;
    HI_U32 biCompression;
    HI_U32 biSizeImage;
    HI_U32 biXPelsPerMeter;
    HI_U32 biYPelsPerMeter;
    HI_U32 biClrUsed;
    HI_U32 biClrImportant;
} OSD_BITMAPINFOHEADER;

typedef struct __attribute__((packed)) {
    HI_U8 rgbBlue;
    HI_U8 rgbGreen;
    HI_U8 rgbRed;
    HI_U8 rgbReserved;
} OSD_RGBQUAD;

/* The 44 bytes after the file header: info header and first palette entry. */
typedef struct __attribute__((packed)) {
    OSD_BITMAPINFOHEADER bmiHeader;
    OSD_RGBQUAD bmiColors[1];
} OSD_BITMAPINFO;

/* Colour format codes of the surface. */
typedef enum {
    OSD_COLOR_FMT_RGB444 = 0,
    OSD_COLOR_FMT_RGB4444 = 1,
    OSD_COLOR_FMT_RGB555 = 2,
    OSD_COLOR_FMT_RGB565 = 3,
    OSD_COLOR_FMT_RGB1555 = 4,
    OSD_COLOR_FMT_RGB888 = 6,
    OSD_COLOR_FMT_RGB8888 = 7,
} OSD_COLOR_FMT_E;

/* The caller's logo record: the colour format goes in; height, width and
 * stride (bytes per surface row) come out. */
typedef struct {
    HI_U32 enColorFmt;
    HI_U32 u32Reserved;
    HI_U16 height;
    HI_U16 width;
    HI_U16 stride;
} OSD_LOGO_T;

/* A pixel buffer of width x height pixels whose rows are u32Stride bytes
 * apart; owned by the caller. As a load's output its sizes are filled, as
 * a canvas they bound the load. */
typedef struct {
    HI_U32 u32Width;
    HI_U32 u32Height;
    HI_U32 u32Stride;
    HI_U8 *pu8Data;
} OSD_SURFACE_S;

/* Reads the headers of a BMP file; 0, or -1 after printing why. */
int GetBmpInfo(const char *filename, OSD_BITMAPFILEHEADER *pBmpFileHeader, OSD_BITMAPINFO *pBmpInfo);

/* Loads a BMP file (extension "bmp") into pVideoAddr, which holds at least
 * stride x height bytes (stride: width x 2 for the 16-bit formats, width x 4
 * for the 32-bit ones); fills height, width and stride of pVideoLogo.
 * 0, or -1 after printing why. */
int LoadBmpToSurface(const char *filename, OSD_LOGO_T *pVideoLogo, HI_U8 *pVideoAddr);

/* Loads a BMP file into pSurface->pu8Data without conversion: 2 bytes a
 * surface pixel for 16-bit sources, 4 for 24- and 32-bit ones with the
 * fourth byte 128; fills the surface's width, height and stride. The
 * buffer holds at least stride x height bytes. 0, or -1 after printing
 * why. */
int LoadBmpPlain(const char *filename, OSD_SURFACE_S *pSurface);

/* Loads a BMP file in pVideoLogo's colour format into a canvas, rows
 * u32Stride bytes apart; a bitmap larger than the canvas is refused. Fills
 * height and width of the bitmap and the canvas's stride. 0 or -1. */
int LoadBmpToCanvas(const char *filename, OSD_LOGO_T *pVideoLogo, const OSD_SURFACE_S *pCanvas);

/* The two loads above behind the "bmp" extension check. */
int LoadBmpPlainChecked(const char *filename, OSD_SURFACE_S *pSurface);
int LoadBmpToCanvasChecked(const char *filename, OSD_LOGO_T *pVideoLogo, const OSD_SURFACE_S *pCanvas);

/* The plain load into a canvas's pixel buffer, refused when the bitmap
 * does not fit the canvas; extension checked. 0 or -1. */
int LoadBmpPlainToCanvas(const char *filename, const OSD_SURFACE_S *pCanvas);

/* The checked canvas load; pVideoLogo then takes the canvas's width,
 * height and stride. 0 or -1. */
int CreateSurfaceFromCanvas(const char *filename, OSD_LOGO_T *pVideoLogo, const OSD_SURFACE_S *pCanvas);

#endif
