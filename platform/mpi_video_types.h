/* Picture records shared by the video modules of the media platform: the
 * picture-size codes, pixel formats, sizes, rectangles and the video frame
 * record that buffer-pool users fill. */
#ifndef MPI_VIDEO_TYPES_H
#define MPI_VIDEO_TYPES_H

#include "platform/hi_types.h"

/* Picture-size codes: the one currency for picture sizes between the media
 * start, the buffer pools and the encoder set-up. Codes 3, 18 and 19 have no
 * size. Heights of codes 0, 1, 2, 4 and 5 depend on the video norm. */
typedef enum {
    PIC_QCIF = 0,      /* 176 x 144 / 120 */
    PIC_CIF = 1,       /* 352 x 288 / 240 */
    PIC_2CIF = 2,      /* 360 x 576 / 480 */
    PIC_HD1 = 3,       /* no size */
    PIC_D1 = 4,        /* 720 x 576 / 480 */
    PIC_960H = 5,      /* 960 x 576 / 480 */
    PIC_QVGA = 6,      /* 320 x 240 */
    PIC_VGA = 7,       /* 640 x 480 */
    PIC_XGA = 8,       /* 1024 x 768 */
    PIC_SXGA = 9,      /* 1400 x 1050 */
    PIC_UXGA = 10,     /* 1600 x 1200 */
    PIC_QXGA = 11,     /* 2048 x 1536 */
    PIC_WVGA = 12,     /* 854 x 480 */
    PIC_WSXGA = 13,    /* 1680 x 1050 */
    PIC_WUXGA = 14,    /* 1920 x 1200 */
    PIC_WQXGA = 15,    /* 2560 x 1600 */
    PIC_HD720 = 16,    /* 1280 x 720 */
    PIC_HD1080 = 17,   /* 1920 x 1080 */
    PIC_2304x1296 = 18,/* no size */
    PIC_2592x1520 = 19,/* no size */
    PIC_5M = 20,       /* 2592 x 1944 */
    PIC_BUTT
} PIC_SIZE_E;

/* Video norm: 0 selects the 576-line family, any other value the 480-line
 * family (30 frames/s). */
typedef HI_S32 VIDEO_NORM_E;
#define VIDEO_ENCODING_MODE_PAL  0
#define VIDEO_ENCODING_MODE_NTSC 1

/* Pixel formats the video path uses. */
#define PIXEL_FORMAT_RGB_1555            3   /* ARGB1555 overlay bitmaps */
#define PIXEL_FORMAT_YUV_SEMIPLANAR_422  22  /* 2 bytes a pixel */
#define PIXEL_FORMAT_YUV_SEMIPLANAR_420  23  /* 1.5 bytes a pixel (NV12 layout) */
typedef HI_S32 PIXEL_FORMAT_E;

#define COMPRESS_MODE_NONE 0
#define COMPRESS_MODE_SEG  1

typedef struct { HI_U32 u32Width; HI_U32 u32Height; } SIZE_S;
typedef struct { HI_S32 s32X; HI_S32 s32Y; } POINT_S;
typedef struct { HI_S32 s32X; HI_S32 s32Y; HI_U32 u32Width; HI_U32 u32Height; } RECT_S;

/* One picture in a video buffer: luma plane [0], interleaved chroma [1]. */
typedef struct {
    HI_U32 u32Width;
    HI_U32 u32Height;
    HI_S32 enField;
    PIXEL_FORMAT_E enPixelFormat;
    HI_S32 enVideoFormat;
    HI_S32 enCompressMode;
    HI_U32 u32PhyAddr[3];
    HI_VOID *pVirAddr[3];
    HI_U32 u32Stride[3];
    HI_U64 u64pts;
    HI_U32 u32TimeRef;
} VIDEO_FRAME_S;

typedef struct {
    VIDEO_FRAME_S stVFrame;
    HI_U32 u32PoolId;
} VIDEO_FRAME_INFO_S;

#endif
