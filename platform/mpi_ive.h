/* Image-analysis engine and media memory: images and memory blocks taken
 * from the media memory zones, and the engine's direct-copy task with its
 * completion query. Only the layer's unused image-analysis functions reach
 * these calls. */
#ifndef MPI_IVE_H
#define MPI_IVE_H

#include "platform/hi_types.h"

#define HI_ERRMOD_IVE 0x1D

typedef HI_S32 IVE_HANDLE;

/* Image types and what one pixel takes. */
typedef enum {
    IVE_IMAGE_TYPE_U8C1 = 0,          /* 1 byte */
    IVE_IMAGE_TYPE_S8C1 = 1,          /* 1 byte */
    IVE_IMAGE_TYPE_YUV420SP = 2,      /* luma + interleaved chroma of half the height */
    IVE_IMAGE_TYPE_YUV422SP = 3,      /* luma + interleaved chroma of the full height */
    IVE_IMAGE_TYPE_YUV420P = 4,
    IVE_IMAGE_TYPE_YUV422P = 5,
    IVE_IMAGE_TYPE_S8C2_PACKAGE = 6,
    IVE_IMAGE_TYPE_S8C2_PLANAR = 7,
    IVE_IMAGE_TYPE_S16C1 = 8,         /* 2 bytes */
    IVE_IMAGE_TYPE_U16C1 = 9,         /* 2 bytes */
    IVE_IMAGE_TYPE_U8C3_PACKAGE = 10, /* 3 interleaved bytes */
    IVE_IMAGE_TYPE_U8C3_PLANAR = 11,  /* 3 separate planes */
    IVE_IMAGE_TYPE_S32C1 = 12,        /* 4 bytes */
    IVE_IMAGE_TYPE_U32C1 = 13,        /* 4 bytes */
    IVE_IMAGE_TYPE_S64C1 = 14,        /* 8 bytes */
    IVE_IMAGE_TYPE_U64C1 = 15,        /* 8 bytes */
    IVE_IMAGE_TYPE_BUTT
} IVE_IMAGE_TYPE_E;

typedef struct {
    HI_S32 enType;
    HI_U32 u32PhyAddr[3];
    HI_U8 *pu8VirAddr[3];
    HI_U16 u16Stride[3];
    HI_U16 u16Width;
    HI_U16 u16Height;
} IVE_IMAGE_S;

typedef struct {
    HI_U32 u32PhyAddr;
    HI_U8 *pu8VirAddr;
    HI_U32 u32Size;
} IVE_MEM_INFO_S;

/* One plane of bytes as the direct copy sees it. */
typedef struct {
    HI_U32 u32PhyAddr;
    HI_U8 *pu8VirAddr;
    HI_U16 u16Stride;
    HI_U16 u16Width;    /* bytes of a row */
    HI_U16 u16Height;
} IVE_DATA_S;

#define IVE_DMA_MODE_DIRECT_COPY 0
typedef struct {
    HI_S32 enMode;
    HI_U64 u64Val;
    HI_U8 u8HorSegSize;
    HI_U8 u8ElemSize;
    HI_U8 u8VerSegRows;
} IVE_DMA_CTRL_S;

/* Connected-component result: the input of the region-to-rectangle
 * conversion. */
#define IVE_MAX_REGION_NUM 254
typedef struct {
    HI_U32 u32Area;
    HI_U16 u16Left;
    HI_U16 u16Right;
    HI_U16 u16Top;
    HI_U16 u16Bottom;
} IVE_REGION_S;

typedef struct {
    HI_U16 u16CurAreaThr;
    int8_t s8LabelStatus;
    HI_U8 u8RegionNum;
    IVE_REGION_S astRegion[IVE_MAX_REGION_NUM];
} IVE_CCBLOB_S;

#define HI_ERR_IVE_INVALID_DEVID HI_DEF_ERR(HI_ERRMOD_IVE, HI_ERR_REASON_INVALID_DEVID)
#define HI_ERR_IVE_ILLEGAL_PARAM HI_DEF_ERR(HI_ERRMOD_IVE, HI_ERR_REASON_ILLEGAL_PARAM)
#define HI_ERR_IVE_NULL_PTR      HI_DEF_ERR(HI_ERRMOD_IVE, HI_ERR_REASON_NULL_PTR)
#define HI_ERR_IVE_NOT_SUPPORT   HI_DEF_ERR(HI_ERRMOD_IVE, HI_ERR_REASON_NOT_SUPPORT)
#define HI_ERR_IVE_SYS_NOTREADY  HI_DEF_ERR(HI_ERRMOD_IVE, HI_ERR_REASON_SYS_NOTREADY)
#define HI_ERR_IVE_UNEXIST       HI_DEF_ERR(HI_ERRMOD_IVE, HI_ERR_REASON_UNEXIST)
/* The task is still running: ask again. */
#define HI_ERR_IVE_QUERY_TIMEOUT HI_DEF_ERR(HI_ERRMOD_IVE, 0x41)

/* Media memory of u32Len bytes (pszZone NULL: the default zone), mapped
 * into the process; non-cached or cached. Freed by mpp_mmz_free. */
HI_S32 mpp_mmz_alloc(HI_U32 *pu32PhyAddr, HI_VOID **ppVirAddr, const HI_CHAR *pszName, const HI_CHAR *pszZone,
                     HI_U32 u32Len);
HI_S32 mpp_mmz_alloc_cached(HI_U32 *pu32PhyAddr, HI_VOID **ppVirAddr, const HI_CHAR *pszName,
                            const HI_CHAR *pszZone, HI_U32 u32Len);
HI_S32 mpp_mmz_free(HI_U32 u32PhyAddr, HI_VOID *pVirAddr);

/* Starts a copy of src into dst (same width and height); *pIveHandle names
 * the task for HI_MPI_IVE_Query. bInstant asks for a completion record. */
HI_S32 HI_MPI_IVE_DMA(IVE_HANDLE *pIveHandle, const IVE_DATA_S *pstSrc, const IVE_DATA_S *pstDst,
                      const IVE_DMA_CTRL_S *pstDmaCtrl, HI_BOOL bInstant);
/* *pbFinish 1 when the task has ended; HI_ERR_IVE_QUERY_TIMEOUT while it
 * runs (bBlock waits a while first). */
HI_S32 HI_MPI_IVE_Query(IVE_HANDLE IveHandle, HI_BOOL *pbFinish, HI_BOOL bBlock);

#endif
