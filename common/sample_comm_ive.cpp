/* Image-analysis and drawing functions of the media platform layer (see
 * the header; the preview is in sample_comm_ive_preview.cpp). Their
 * messages stand alone, without the layer's "[function]-line: " prefix.
 * The only state is the flag of the image-analysis media-system set-up,
 * read and written by the caller's thread. */
#include "common/sample_comm_ive.h"
#include "platform/mpi_vb.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Set only after SAMPLE_IVE_MPI_Init succeeds inside SAMPLE_COMM_IVE_CheckIveMpiInit, and cleared
// at the very start of SAMPLE_COMM_IVE_IveMpiExit. The next check therefore runs the whole set-up
// again, however the exit ended.
static HI_BOOL s_bIveMpiInit = HI_FALSE;

/* ---- media system ---------------------------------------------------- */

HI_S32 SAMPLE_IVE_MPI_Init(HI_VOID)
{
    // Both tear-downs run first and their results are ignored, so the set-up starts from a
    // released media system whether or not something left it running. The system goes down before
    // the pools, the reverse of the set-up order below.
    mpp_sys_deinit();
    mpp_vb_deinit();

    VB_CONF_S vb;
    memset(&vb, 0, sizeof(vb));
    vb.u32MaxPoolCnt = 128;
    // One common pool with a single block of 1920 x 1080 x 3 / 2 = 3110400 bytes. That is one
    // 4:2:0 semi-planar frame of that size: a full luma plane plus a half-size chroma plane.
    vb.astCommPool[0].u32BlkSize = 1920 * 1080 * 3 / 2;
    vb.astCommPool[0].u32BlkCnt = 1;
    HI_S32 s32Ret = HI_MPI_VB_SetConf(&vb);
    if (s32Ret != HI_SUCCESS) {
        printf("HI_MPI_VB_SetConf fail,Error(%#x)\n", s32Ret);
        return s32Ret;
    }
    s32Ret = HI_MPI_VB_Init();
    if (s32Ret != HI_SUCCESS) {
        printf("HI_MPI_VB_Init fail,Error(%#x)\n", s32Ret);
        return s32Ret;
    }
    // The brace initialiser sets the first member of the system configuration to 64 and zeroes the
    // rest.
    MPP_SYS_CONF_S sys = {64};
    s32Ret = HI_MPI_SYS_SetConf(&sys);
    if (s32Ret != HI_SUCCESS) {
        printf("HI_MPI_SYS_SetConf fail,Error(%#x)\n", s32Ret);
        // The pools are already up here, so a failed system step releases them before returning
        // the error code.
        mpp_vb_deinit();
        return s32Ret;
    }
    s32Ret = HI_MPI_SYS_Init();
    if (s32Ret != HI_SUCCESS) {
        printf("HI_MPI_SYS_Init fail,Error(%#x)\n", s32Ret);
        mpp_vb_deinit();
        return s32Ret;
    }
    return HI_SUCCESS;
}

// Lazy set-up: the first call initialises and later calls return at once while the flag holds. A
// failure ends the process with exit(-1) instead of returning, so callers never see an error from
// here.
HI_VOID SAMPLE_COMM_IVE_CheckIveMpiInit(HI_VOID)
{
    if (s_bIveMpiInit)
        return;
    if (SAMPLE_IVE_MPI_Init() != HI_SUCCESS) {
        printf("Ive mpi init failed!\n");
        exit(-1);
    }
    s_bIveMpiInit = HI_TRUE;
}

// On a failed system deinit this returns HI_FAILURE without touching the pools. The flag is
// already cleared either way.
HI_S32 SAMPLE_COMM_IVE_IveMpiExit(HI_VOID)
{
    s_bIveMpiInit = HI_FALSE;
    if (mpp_sys_deinit() != HI_SUCCESS) {
        printf("Sys exit failed!\n");
        return HI_FAILURE;
    }
    if (mpp_vb_deinit() != HI_SUCCESS) {
        printf("Vb exit failed!\n");
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

/* ---- images and memory ----------------------------------------------- */

HI_U16 SAMPLE_COMM_IVE_CalcStride(HI_U16 u16Width)
{
    // Adds the distance to the next multiple of 16; the outer % 16 turns that distance into 0 for
    // widths already aligned. Example: 100 % 16 = 4 and (16 - 4) % 16 = 12, giving stride 112; 96
    // gives (16 - 0) % 16 = 0, giving stride 96. The sum is made in int and then cast, so
    // unaligned widths from 65521 up wrap in the 16-bit result.
    return (HI_U16)(u16Width + (16 - u16Width % 16) % 16);
}

/* Bytes per pixel of a type's first plane (0: a type without memory) and
 * the extra plane of the two semi-planar types (rows, in luma rows x 1/2). */
static HI_U32 type_bytes(HI_S32 enType)
{
    // The two semi-planar types report 1 byte for their luma plane only; SAMPLE_COMM_IVE_ImageSize
    // adds their chroma plane itself. Every type not listed, the planar three-channel one
    // included, gets 0 and so no memory.
    switch (enType) {
    case IVE_IMAGE_TYPE_U8C1: case IVE_IMAGE_TYPE_S8C1:
    case IVE_IMAGE_TYPE_YUV420SP: case IVE_IMAGE_TYPE_YUV422SP:
        return 1;
    case IVE_IMAGE_TYPE_S16C1: case IVE_IMAGE_TYPE_U16C1:
        return 2;
    case IVE_IMAGE_TYPE_U8C3_PACKAGE:
        return 3;
    case IVE_IMAGE_TYPE_S32C1: case IVE_IMAGE_TYPE_U32C1:
        return 4;
    case IVE_IMAGE_TYPE_S64C1: case IVE_IMAGE_TYPE_U64C1:
        return 8;
    default:
        return 0;
    }
}

HI_U32 SAMPLE_COMM_IVE_ImageSize(HI_S32 enType, HI_U16 u16Stride, HI_U16 u16Height)
{
    // Widened to 32 bits before the multiply, so stride x height cannot overflow 16 bits. Example:
    // YUV420SP at stride 1920 and height 1080 gives 2073600 x 3 / 2 = 3110400 bytes. U16C1 at
    // stride 112 and height 10 gives 1120 x 2 = 2240 bytes.
    HI_U32 plane = (HI_U32)u16Stride * u16Height;
    if (enType == IVE_IMAGE_TYPE_YUV420SP)
        return plane * 3 / 2;
    if (enType == IVE_IMAGE_TYPE_YUV422SP)
        return plane * 2;
    return plane * type_bytes(enType);
}

// The signature that the plain and the cached media-memory allocators share, so create_image can
// take either of them.
typedef HI_S32 (*mmz_alloc_fn)(HI_U32 *, HI_VOID **, const HI_CHAR *, const HI_CHAR *, HI_U32);

/* Type, size and first stride of an image; no memory yet. */
static HI_S32 fill_image(IVE_IMAGE_S *pstImg, HI_S32 enType, HI_U16 u16Width, HI_U16 u16Height)
{
    if (pstImg == NULL) {
        printf("pstImg is null\n");
        return HI_FAILURE;
    }
    // Zeroing first leaves the addresses of unused planes NULL and their strides 0. planes_mapped
    // relies on a NULL address to refuse file transfers into an image without memory.
    memset(pstImg, 0, sizeof(*pstImg));
    pstImg->enType = enType;
    pstImg->u16Width = u16Width;
    pstImg->u16Height = u16Height;
    pstImg->u16Stride[0] = SAMPLE_COMM_IVE_CalcStride(u16Width);
    return HI_SUCCESS;
}

/* Fills the image and takes its memory with alloc (none for the types
 * that have no size). */
static HI_S32 create_image(IVE_IMAGE_S *pstImg, HI_S32 enType, HI_U16 u16Width, HI_U16 u16Height,
                           mmz_alloc_fn alloc)
{
    if (fill_image(pstImg, enType, u16Width, u16Height) != HI_SUCCESS)
        return HI_FAILURE;
    // A size of 0, from a type of 0 bytes per pixel or from a zero width or height, returns
    // success with the addresses still NULL and allocates nothing.
    HI_U32 size = SAMPLE_COMM_IVE_ImageSize(enType, pstImg->u16Stride[0], u16Height);
    if (size == 0)
        return HI_SUCCESS;
    HI_VOID *virt = NULL;
    // One allocation holds every plane; the two NULL arguments are handed to the allocator as they
    // are.
    HI_S32 s32Ret = alloc(&pstImg->u32PhyAddr[0], &virt, NULL, NULL, size);
    if (s32Ret != HI_SUCCESS) {
        printf("Mmz Alloc fail,Error(%#x)\n", s32Ret);
        return s32Ret;
    }
    pstImg->pu8VirAddr[0] = (HI_U8 *)virt;
    // For the semi-planar types the chroma plane starts right after the luma plane in the same
    // block and keeps the same stride. Example: stride 112 and height 10 give a 1120-byte luma
    // plane, so plane 1 begins 1120 bytes in.
    HI_U32 luma = (HI_U32)pstImg->u16Stride[0] * u16Height;
    if (enType == IVE_IMAGE_TYPE_YUV420SP || enType == IVE_IMAGE_TYPE_YUV422SP) {
        pstImg->u16Stride[1] = pstImg->u16Stride[0];
        pstImg->u32PhyAddr[1] = pstImg->u32PhyAddr[0] + luma;
        pstImg->pu8VirAddr[1] = pstImg->pu8VirAddr[0] + luma;
    } else if (enType == IVE_IMAGE_TYPE_U8C3_PACKAGE) {
        for (int i = 1; i < 3; i++) {
            pstImg->u16Stride[i] = pstImg->u16Stride[0];
            pstImg->u32PhyAddr[i] = pstImg->u32PhyAddr[0] + (HI_U32)i;
            pstImg->pu8VirAddr[i] = pstImg->pu8VirAddr[0] + i;
        }
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_IVE_CreateImage(IVE_IMAGE_S *pstImg, HI_S32 enType, HI_U16 u16Width, HI_U16 u16Height)
{
    return create_image(pstImg, enType, u16Width, u16Height, mpp_mmz_alloc);
}

HI_S32 SAMPLE_COMM_IVE_CreateImageByCached(IVE_IMAGE_S *pstImg, HI_S32 enType, HI_U16 u16Width,
                                           HI_U16 u16Height)
{
    // Only the single-channel types get cached memory. The semi-planar and packed types get a
    // filled record with NULL addresses, which SAMPLE_COMM_IVE_ReadFile and
    // SAMPLE_COMM_IVE_WriteFile then refuse.
    switch (enType) {
    case IVE_IMAGE_TYPE_U8C1: case IVE_IMAGE_TYPE_S8C1: case IVE_IMAGE_TYPE_S16C1: case IVE_IMAGE_TYPE_U16C1:
    case IVE_IMAGE_TYPE_S32C1: case IVE_IMAGE_TYPE_U32C1: case IVE_IMAGE_TYPE_S64C1: case IVE_IMAGE_TYPE_U64C1:
        return create_image(pstImg, enType, u16Width, u16Height, mpp_mmz_alloc_cached);
    default:
        /* Other types take no cached memory: the record only. */
        return fill_image(pstImg, enType, u16Width, u16Height);
    }
}

HI_S32 SAMPLE_COMM_IVE_CreateMemInfo(IVE_MEM_INFO_S *pstMemInfo, HI_U32 u32Size)
{
    if (pstMemInfo == NULL) {
        printf("pstMemInfo is null\n");
        return HI_FAILURE;
    }
    // The size is stored before the allocation, so it stays in the record even when the allocation
    // fails. The virtual address is written only on success.
    pstMemInfo->u32Size = u32Size;
    HI_VOID *virt = NULL;
    HI_S32 s32Ret = mpp_mmz_alloc(&pstMemInfo->u32PhyAddr, &virt, NULL, NULL, u32Size);
    if (s32Ret != HI_SUCCESS) {
        printf("Mmz Alloc fail,Error(%#x)\n", s32Ret);
        return s32Ret;
    }
    pstMemInfo->pu8VirAddr = (HI_U8 *)virt;
    return HI_SUCCESS;
}

/* ---- image files ----------------------------------------------------- */

/* The planes of an image as a file holds them, one after the other:
 * plane index, bytes per row, rows, bytes between rows in memory. */
struct FilePlane {
    int plane;
    size_t row_bytes;
    HI_U32 rows;
    // planes_mapped requires pitch >= row_bytes. The gap between them is stride padding that file
    // transfers skip.
    size_t pitch;
};

/* The planes of a type that files carry; false for other types. */
static bool file_planes(const IVE_IMAGE_S *img, bool writing, FilePlane out[3], int *n)
{
    // The writing flag decides which types each direction accepts. S8C1 and U32C1 are accepted
    // only for writing, the packed and planar three-channel types only for reading, and U8C1, both
    // semi-planar types and the 16-bit types for both.
    size_t w = img->u16Width, h = img->u16Height;
    size_t s0 = img->u16Stride[0];
    *n = 0;
    switch (img->enType) {
    case IVE_IMAGE_TYPE_U8C1:
        out[(*n)++] = {0, w, (HI_U32)h, s0};
        return true;
    case IVE_IMAGE_TYPE_S8C1:
        if (!writing)
            return false;
        out[(*n)++] = {0, w, (HI_U32)h, s0};
        return true;
    case IVE_IMAGE_TYPE_YUV420SP:
    case IVE_IMAGE_TYPE_YUV422SP:
        out[(*n)++] = {0, w, (HI_U32)h, s0};
        // The chroma plane has half the luma rows for 4:2:0 and all of them for 4:2:2, each w
        // bytes wide. Example: width 64 and height 48 in 4:2:0 move 48 luma rows, then 24 chroma
        // rows of 64 bytes.
        out[(*n)++] = {1, w, (HI_U32)(img->enType == IVE_IMAGE_TYPE_YUV420SP ? h / 2 : h), img->u16Stride[1]};
        return true;
    case IVE_IMAGE_TYPE_S16C1:
    case IVE_IMAGE_TYPE_U16C1:
        // Widths and strides count pixels, so the 2-byte types double both. Example: width 100 and
        // stride 112 give 200 bytes per file row, 224 bytes apart in memory.
        out[(*n)++] = {0, w * 2, (HI_U32)h, s0 * 2};
        return true;
    case IVE_IMAGE_TYPE_U8C3_PACKAGE:
        if (writing)
            return false;
        out[(*n)++] = {0, w * 3, (HI_U32)h, s0 * 3};
        return true;
    case IVE_IMAGE_TYPE_U8C3_PLANAR:
        if (writing)
            return false;
        for (int i = 0; i < 3; i++)
            out[(*n)++] = {i, w, (HI_U32)h, img->u16Stride[i]};
        return true;
    case IVE_IMAGE_TYPE_U32C1:
        if (!writing)
            return false;
        out[(*n)++] = {0, w * 4, (HI_U32)h, s0 * 4};
        return true;
    default:
        return false;
    }
}

/* The planes have memory (an image created without any, such as a planar
 * type, must not be read into). */
static bool planes_mapped(const IVE_IMAGE_S *img, const FilePlane *p, int n)
{
    // Refuses a plane without memory, or one whose memory step is shorter than a file row, where
    // consecutive rows would overlap.
    for (int i = 0; i < n; i++)
        if (img->pu8VirAddr[p[i].plane] == NULL || p[i].pitch < p[i].row_bytes)
            return false;
    return true;
}

HI_S32 SAMPLE_COMM_IVE_ReadFile(IVE_IMAGE_S *pstImg, FILE *pFp)
{
    FilePlane planes[3];
    int n;
    // A null argument or a type without a file layout returns success after reading nothing. Only
    // an unmapped plane or a short read is reported as an error.
    if (pstImg == NULL || pFp == NULL || !file_planes(pstImg, false, planes, &n))
        return HI_SUCCESS;   /* other types read nothing */
    if (!planes_mapped(pstImg, planes, n)) {
        printf("Read file fail\n");
        return HI_FAILURE;
    }
    // Peeks at one byte. At end of file the stream is rewound to the start, so repeated calls loop
    // over a file of whole frames. Otherwise the byte is pushed back and reading continues from
    // where it was.
    int c = fgetc(pFp);
    if (c == EOF) {
        printf("end of file!\n");
        if (fseek(pFp, 0, SEEK_SET) != 0) {
            printf("Read file fail\n");
            return HI_FAILURE;
        }
    } else {
        ungetc(c, pFp);
    }
    // Planes are read in order, one row_bytes block per row, stepping pitch bytes in memory. A
    // short read fails the call, with the earlier rows already stored in the image.
    for (int i = 0; i < n; i++) {
        HI_U8 *p = pstImg->pu8VirAddr[planes[i].plane];
        for (HI_U32 row = 0; row < planes[i].rows; row++, p += planes[i].pitch) {
            if (fread(p, planes[i].row_bytes, 1, pFp) != 1) {
                printf("Read file fail\n");
                return HI_FAILURE;
            }
        }
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_IVE_WriteFile(IVE_IMAGE_S *pstImg, FILE *pFp)
{
    FilePlane planes[3];
    int n;
    if (pstImg == NULL || pFp == NULL || !file_planes(pstImg, true, planes, &n))
        return HI_SUCCESS;
    if (!planes_mapped(pstImg, planes, n)) {
        printf("Write file fail\n");
        return HI_FAILURE;
    }
    // Uses the same plane layout as reading, so a written file reads back as the same type only
    // for the types both directions accept.
    for (int i = 0; i < n; i++) {
        const HI_U8 *p = pstImg->pu8VirAddr[planes[i].plane];
        for (HI_U32 row = 0; row < planes[i].rows; row++, p += planes[i].pitch) {
            if (fwrite(p, planes[i].row_bytes, 1, pFp) != 1) {
                printf("Write file fail\n");
                return HI_FAILURE;
            }
        }
    }
    return HI_SUCCESS;
}

/* ---- direct copy ----------------------------------------------------- */

HI_S32 SAMPLE_COMM_DmaImage(IVE_IMAGE_S *pstSrc, IVE_IMAGE_S *pstDst, HI_BOOL bInstant)
{
    // Only plane 0's address, stride, width and height are handed to the engine.
    IVE_DATA_S src = {pstSrc->u32PhyAddr[0], pstSrc->pu8VirAddr[0], pstSrc->u16Stride[0], pstSrc->u16Width,
                      pstSrc->u16Height};
    IVE_DATA_S dst = {pstDst->u32PhyAddr[0], pstDst->pu8VirAddr[0], pstDst->u16Stride[0], pstDst->u16Width,
                      pstDst->u16Height};
    IVE_DMA_CTRL_S ctrl;
    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.enMode = IVE_DMA_MODE_DIRECT_COPY;
    IVE_HANDLE handle;
    HI_S32 s32Ret = HI_MPI_IVE_DMA(&handle, &src, &dst, &ctrl, bInstant);
    if (s32Ret != HI_SUCCESS) {
        printf("HI_MPI_IVE_DMA fail,Error(%#x)\n", s32Ret);
        return s32Ret;
    }
    // With bInstant false the call returns right after the job is submitted. With it true this
    // blocks on the query and retries every 100 microseconds while it times out; any other error
    // is returned.
    if (bInstant) {
        HI_BOOL finished = HI_FALSE;
        s32Ret = HI_MPI_IVE_Query(handle, &finished, HI_TRUE);
        while (s32Ret == HI_ERR_IVE_QUERY_TIMEOUT) {
            usleep(100);
            s32Ret = HI_MPI_IVE_Query(handle, &finished, HI_TRUE);
        }
        if (s32Ret != HI_SUCCESS) {
            printf("HI_MPI_IVE_Query fail,Error(%#x)\n", s32Ret);
            return s32Ret;
        }
    }
    return HI_SUCCESS;
}

/* ---- regions to rectangles ------------------------------------------- */

static HI_U32 regions_above(const IVE_CCBLOB_S *blob, HI_U32 thr)
{
    // Counts over all IVE_MAX_REGION_NUM slots, not just u8RegionNum of them, so any slot with an
    // area above thr counts.
    HI_U32 n = 0;
    for (int i = 0; i < IVE_MAX_REGION_NUM; i++)
        if (blob->astRegion[i].u32Area > thr)
            n++;
    return n;
}

/* A coordinate scaled by dst / src and made even. */
static HI_S32 scale_even(HI_U16 v, HI_U16 dst, HI_U16 src)
{
    // The float product is truncated, and & ~1 then clears the low bit, rounding a non-negative
    // result down to even. Example: v 5, dst 960, src 320 gives 5 x 3.0 = 15, which becomes 14.
    return (HI_S32)((float)v * ((float)dst / (float)src)) & ~1;
}

HI_S32 SAMPLE_COMM_IVE_BlobToRect(const IVE_CCBLOB_S *pstBlob, SAMPLE_RECT_ARRAY_S *pstRect, HI_U16 u16RectMaxNum,
                                  HI_U16 u16AreaThrStep, HI_U16 u16SrcWidth, HI_U16 u16SrcHeight,
                                  HI_U16 u16DstWidth, HI_U16 u16DstHeight)
{
    if (pstBlob == NULL || pstRect == NULL || u16SrcWidth == 0 || u16SrcHeight == 0)
        return HI_FAILURE;
    /* Raise the threshold until few enough regions pass; the 16-bit
     * threshold stops at its maximum, and a step of 0 cannot raise it. */
    HI_U32 thr = 0;
    // When there are no more regions than allowed, thr stays 0 and every region with a positive
    // area is kept. Otherwise the search starts from the blob's own current threshold.
    if (pstBlob->u8RegionNum > u16RectMaxNum) {
        thr = pstBlob->u16CurAreaThr;
        // Example: threshold 100, step 50 and a maximum of 10 try 100, 150, 200 and so on, until
        // at most 10 areas lie above one of them or the value reaches 0xFFFF.
        while (regions_above(pstBlob, thr) > u16RectMaxNum && u16AreaThrStep != 0 && thr < 0xFFFF)
            thr = thr + u16AreaThrStep > 0xFFFF ? 0xFFFF : thr + u16AreaThrStep;
    }
    // Bounded by the loop over IVE_MAX_REGION_NUM slots, the same as the capacity of astRect.
    HI_U16 kept = 0;
    for (int i = 0; i < IVE_MAX_REGION_NUM; i++) {
        const IVE_REGION_S &r = pstBlob->astRegion[i];
        if (r.u32Area <= thr)
            continue;
        HI_S32 l = scale_even(r.u16Left, u16DstWidth, u16SrcWidth);
        HI_S32 rt = scale_even(r.u16Right, u16DstWidth, u16SrcWidth);
        HI_S32 t = scale_even(r.u16Top, u16DstHeight, u16SrcHeight);
        HI_S32 b = scale_even(r.u16Bottom, u16DstHeight, u16SrcHeight);
        /* The four corners are pairwise distinct exactly when the
         * rectangle has a width and a height. */
        if (l == rt || t == b)
            continue;
        SAMPLE_RECT_S &q = pstRect->astRect[kept++];
        q.astPoint[0] = {l, t};
        q.astPoint[1] = {rt, t};
        q.astPoint[2] = {rt, b};
        q.astPoint[3] = {l, b};
    }
    // Sets the count of this call; entries past it keep whatever they held before.
    pstRect->u16Num = kept;
    return HI_SUCCESS;
}

/* ---- drawing --------------------------------------------------------- */

/* An image as a frame of pixel format 23 for the graphics engine. */
static void image_frame(const IVE_IMAGE_S *img, VIDEO_FRAME_INFO_S *f)
{
    // The format is fixed at 4:2:0 semi-planar whatever the image type says, and only planes 0 and
    // 1 are passed. The engine reads both images in that layout.
    memset(f, 0, sizeof(*f));
    f->stVFrame.u32Width = img->u16Width;
    f->stVFrame.u32Height = img->u16Height;
    f->stVFrame.enPixelFormat = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
    for (int i = 0; i < 2; i++) {
        f->stVFrame.u32PhyAddr[i] = img->u32PhyAddr[i];
        f->stVFrame.pVirAddr[i] = img->pu8VirAddr[i];
        f->stVFrame.u32Stride[i] = img->u16Stride[i];
    }
}

// Neither begins nor ends a job: the caller owns VgsHandle, and this only adds cover tasks. On a
// failed add it aborts the caller's whole job.
HI_S32 SAMPLE_COMM_VGS_AddDrawRectJob(VGS_HANDLE VgsHandle, IVE_IMAGE_S *pstSrc, IVE_IMAGE_S *pstDst,
                                      RECT_S *pstRect, HI_U16 u16RectNum)
{
    VGS_TASK_ATTR_S task;
    memset(&task, 0, sizeof(task));
    image_frame(pstSrc, &task.stImgIn);
    image_frame(pstDst, &task.stImgOut);
    for (HI_U16 i = 0; i < u16RectNum; i++) {
        VGS_ADD_COVER_S cover;
        memset(&cover, 0, sizeof(cover));
        cover.enCoverType = COVER_RECT;
        // Position and size are rounded down to even numbers. A rectangle that starts at a
        // negative coordinate or reaches past the destination's width or height is skipped, not
        // clipped. Example: x 101 and width 51 become x 100 and width 50, which fits a 1280-wide
        // image.
        cover.stDstRect.s32X = pstRect[i].s32X & ~1;
        cover.stDstRect.s32Y = pstRect[i].s32Y & ~1;
        cover.stDstRect.u32Width = pstRect[i].u32Width & ~1u;
        cover.stDstRect.u32Height = pstRect[i].u32Height & ~1u;
        cover.u32Color = 0x00FF00;
        const RECT_S &r = cover.stDstRect;
        // The sums are formed in 64 bits, so x + width cannot wrap before the comparison.
        if (r.s32X < 0 || r.s32Y < 0 || (uint64_t)r.s32X + r.u32Width > pstDst->u16Width ||
            (uint64_t)r.s32Y + r.u32Height > pstDst->u16Height)
            continue;   /* outside the destination */
        HI_S32 s32Ret = HI_MPI_VGS_AddCoverTask(VgsHandle, &task, &cover);
        if (s32Ret != HI_SUCCESS) {
            printf("HI_MPI_VGS_AddCoverTask fail,Error(%#x)\n", s32Ret);
            mpp_vgs_abort_job(VgsHandle);
            return s32Ret;
        }
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VGS_FillRect(VIDEO_FRAME_INFO_S *pstFrmInfo, SAMPLE_RECT_ARRAY_S *pstRect, HI_U32 u32Color)
{
    // An empty array returns at once, without starting a job.
    if (pstRect->u16Num == 0)
        return HI_SUCCESS;
    VGS_HANDLE handle;
    HI_S32 s32Ret = HI_MPI_VGS_BeginJob(&handle);
    if (s32Ret != HI_SUCCESS) {
        printf("Vgs begin job fail,Error(%#x)\n", s32Ret);
        return s32Ret;
    }
    VGS_TASK_ATTR_S task;
    memset(&task, 0, sizeof(task));
    // Input and output are the same frame, so the outlines are drawn in place.
    task.stImgIn = *pstFrmInfo;
    task.stImgOut = *pstFrmInfo;
    // The count is clamped to the capacity of astRect.
    HI_U16 n = pstRect->u16Num < IVE_MAX_REGION_NUM ? pstRect->u16Num : IVE_MAX_REGION_NUM;
    for (HI_U16 i = 0; i < n; i++) {
        VGS_ADD_COVER_S cover;
        memset(&cover, 0, sizeof(cover));
        // A hollow quadrilateral, 2 pixels thick, through the rectangle's four points in their
        // stored order.
        cover.enCoverType = COVER_QUAD_RANGLE;
        cover.stQuadRangle.bSolid = HI_FALSE;
        cover.stQuadRangle.u32Thick = 2;
        memcpy(cover.stQuadRangle.stPoint, pstRect->astRect[i].astPoint, sizeof(cover.stQuadRangle.stPoint));
        cover.u32Color = u32Color;
        s32Ret = HI_MPI_VGS_AddCoverTask(handle, &task, &cover);
        if (s32Ret != HI_SUCCESS) {
            printf("HI_MPI_VGS_AddCoverTask fail,Error(%#x)\n", s32Ret);
            mpp_vgs_abort_job(handle);
            return s32Ret;
        }
    }
    // Ending the job submits all added covers. If that fails, the handle is aborted.
    s32Ret = HI_MPI_VGS_EndJob(handle);
    if (s32Ret != HI_SUCCESS) {
        printf("HI_MPI_VGS_EndJob fail,Error(%#x)\n", s32Ret);
        mpp_vgs_abort_job(handle);
        return s32Ret;
    }
    return HI_SUCCESS;
}
