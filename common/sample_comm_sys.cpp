/* System corner of the media platform layer: the picture-size table, the
 * block-size arithmetic of the video buffer pools, bring-up and tear-down
 * of the media system, and the snapshot file helpers. */
#include "common/sample_comm_sys.h"
#include "common/sample_comm_log.h"
#include "platform/mpi_venc.h"
#include "platform/mpi_vi.h"
#include "platform/mpi_vpss.h"

#include <stdio.h>
#include <string.h>

#include <vector>

VIDEO_NORM_E gs_enNorm = VIDEO_ENCODING_MODE_NTSC;
HI_U32 g_u32BlkCnt = 10;

// Looks the code up in a table indexed by the enum value itself, so the table order must follow
// PIC_SIZE_E; entries 3, 18 and 19 are zero rows, and those codes fail like out-of-range ones.
HI_S32 SAMPLE_COMM_SYS_GetPicSize(VIDEO_NORM_E enNorm, PIC_SIZE_E enPicSize, SIZE_S *pstSize)
{
    /* Width, and height for norm 0 / any other norm. */
    static const struct { HI_U32 w, h576, h480; } table[] = {
        {176, 144, 120},   {352, 288, 240},   {360, 576, 480},    {0, 0, 0},          {720, 576, 480},
        {960, 576, 480},   {320, 240, 240},   {640, 480, 480},    {1024, 768, 768},   {1400, 1050, 1050},
        {1600, 1200, 1200}, {2048, 1536, 1536}, {854, 480, 480},  {1680, 1050, 1050}, {1920, 1200, 1200},
        {2560, 1600, 1600}, {1280, 720, 720},  {1920, 1080, 1080}, {0, 0, 0},         {0, 0, 0},
        {2592, 1944, 1944},
    };
    // The signed cast catches negative codes and the size-based bound catches codes past the end;
    // both, and zero-width rows, fail before pstSize is looked at.
    if ((int)enPicSize < 0 || (size_t)enPicSize >= sizeof(table) / sizeof(table[0]) || table[enPicSize].w == 0)
        return HI_FAILURE;
    if (pstSize == NULL)
        return HI_FAILURE;
    pstSize->u32Width = table[enPicSize].w;
    // Only the PAL norm picks the first height column; every other norm picks the second. The
    // entry at index 2, for instance, gives 360x576 under PAL and 360x480 otherwise, while most
    // entries carry the same height in both.
    pstSize->u32Height = enNorm == VIDEO_ENCODING_MODE_PAL ? table[enPicSize].h576 : table[enPicSize].h480;
    return HI_SUCCESS;
}

// Rounds v up to the next multiple of a, which must be nonzero; for example align_up(1080, 64) is
// (1080 + 63) / 64 * 64 = 1088.
static HI_U32 align_up(HI_U32 v, HI_U32 a)
{
    return (v + a - 1) / a * a;
}

// Aligned area times 2 for semi-planar 4:2:2 or 1.5 for 4:2:0, plus a header per line of the
// unaligned height. Traced: 1920x1080, 4:2:0, alignment 64 gives 1920 * 1088 = 2088960 pixels,
// 3133440 bytes, plus 24 * 1080 = 25920, so 3159360. Each rejection returns HI_FAILURE cast to
// unsigned, so callers must compare against that value rather than test for zero.
HI_U32 SAMPLE_COMM_SYS_CalcPicVbBlkSize(VIDEO_NORM_E enNorm, PIC_SIZE_E enPicSize, PIXEL_FORMAT_E enPixFmt,
                                        HI_U32 u32AlignWidth)
{
    SIZE_S size;
    if (SAMPLE_COMM_SYS_GetPicSize(enNorm, enPicSize, &size) != HI_SUCCESS) {
        SAMPLE_PRT("get picture size[%d] failed!\n", enPicSize);
        return (HI_U32)HI_FAILURE;
    }
    if (enPixFmt != PIXEL_FORMAT_YUV_SEMIPLANAR_422 && enPixFmt != PIXEL_FORMAT_YUV_SEMIPLANAR_420) {
        SAMPLE_PRT("pixel format[%d] input failed!\n", enPixFmt);
        return (HI_U32)HI_FAILURE;
    }
    if (u32AlignWidth != 16 && u32AlignWidth != 32 && u32AlignWidth != 64) {
        SAMPLE_PRT("system align width[%d] input failed!\n", u32AlignWidth);
        return (HI_U32)HI_FAILURE;
    }
    HI_U32 pixels = align_up(size.u32Width, u32AlignWidth) * align_up(size.u32Height, u32AlignWidth);
    double factor = enPixFmt == PIXEL_FORMAT_YUV_SEMIPLANAR_422 ? 2.0 : 1.5;
    HI_U32 bytes = (HI_U32)(pixels * factor);
    /* Per-line header, counted on the picture's own height. */
    HI_U32 header = (enPixFmt == PIXEL_FORMAT_YUV_SEMIPLANAR_422 ? 32 : 24) * size.u32Height;
    return bytes + header;
}

HI_U32 SAMPLE_COMM_SYS_CalcHistVbBlkSize(VIDEO_NORM_E enNorm, PIC_SIZE_E enPicSize, SIZE_S *pstHistBlkSize,
                                         HI_U32 u32AlignWidth)
{
    SIZE_S pic;
    if (SAMPLE_COMM_SYS_GetPicSize(enNorm, enPicSize, &pic) != HI_SUCCESS) {
        SAMPLE_PRT("get picture size[%d] failed!\n", enPicSize);
        return (HI_U32)HI_FAILURE;
    }
    if (u32AlignWidth == 0)
        return (HI_U32)HI_FAILURE;
    // Equals align_up(44, u32AlignWidth): 64 for an alignment of 32 or 64, 48 for 16. The side
    // depends only on the alignment; the picture size is only validated and logged.
    HI_U32 side = (u32AlignWidth + 43) / u32AlignWidth * u32AlignWidth;
    if (pstHistBlkSize != NULL) {
        pstHistBlkSize->u32Width = side;
        pstHistBlkSize->u32Height = side;
    }
    SAMPLE_PRT("picture size %ux%u, histogram %ux%u\n", pic.u32Width, pic.u32Height, side, side);
    // The square side times 64, e.g. 64 * 64 * 64 = 262144 for alignment 64. pstHistBlkSize may be
    // null; the byte count is still returned.
    return side * side * 64;
}

// Same arithmetic as SAMPLE_COMM_SYS_CalcPicVbBlkSize from an explicit width and height, so no
// table lookup and no norm; 1280x720 4:2:0 at alignment 64 gives 1280 * 768 * 1.5 = 1474560.
HI_U32 VI_COMM_SYS_CalcPicVbBlkSize(HI_U32 u32Width, HI_U32 u32Height, PIXEL_FORMAT_E enPixFmt,
                                    HI_U32 u32AlignWidth)
{
    if (enPixFmt != PIXEL_FORMAT_YUV_SEMIPLANAR_422 && enPixFmt != PIXEL_FORMAT_YUV_SEMIPLANAR_420) {
        SAMPLE_PRT("pixel format[%d] input failed!\n", enPixFmt);
        return (HI_U32)HI_FAILURE;
    }
    if (u32AlignWidth != 16 && u32AlignWidth != 32 && u32AlignWidth != 64) {
        SAMPLE_PRT("system align width[%d] input failed!\n", u32AlignWidth);
        return (HI_U32)HI_FAILURE;
    }
    HI_U32 pixels = align_up(u32Width, u32AlignWidth) * align_up(u32Height, u32AlignWidth);
    return (HI_U32)(pixels * (enPixFmt == PIXEL_FORMAT_YUV_SEMIPLANAR_422 ? 2.0 : 1.5));
}

/* The shared start; with_dcf adds the supplementary (DCF) block information
 * between pool configuration and pool start. */
static HI_S32 sys_init(VB_CONF_S *pstVbConf, bool with_dcf)
{
    /* Clear a system left by an earlier run. */
    mpp_sys_deinit();
    mpp_vb_deinit();
    // Checked only after both tear-downs, so even a rejected call leaves whatever was running
    // stopped; the tear-down results are ignored.
    if (pstVbConf == NULL) {
        SAMPLE_PRT("input parameter is null, it is invaild!\n");
        return HI_FAILURE;
    }
    // The pool configuration and the optional supplement go in before HI_MPI_VB_Init, and the
    // system configuration only after it; both entry points share this order.
    if (HI_MPI_VB_SetConf(pstVbConf) != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VB_SetConf failed!\n");
        return HI_FAILURE;
    }
    if (with_dcf) {
        // Aggregate initialisation sets the first member to 1 and zeroes any others.
        VB_SUPPLEMENT_CONF_S supp = {1};
        if (HI_MPI_VB_SetSupplementConf(&supp) != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_VB_SetSupplementConf failed!\n");
            return HI_FAILURE;
        }
    }
    if (HI_MPI_VB_Init() != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VB_Init failed!\n");
        return HI_FAILURE;
    }
    MPP_SYS_CONF_S sys;
    // Zeroed so every field but the alignment has a defined value; the alignment of 64 is one the
    // block-size calculators accept.
    memset(&sys, 0, sizeof(sys));
    sys.u32AlignWidth = SYS_ALIGN_WIDTH;
    if (HI_MPI_SYS_SetConf(&sys) != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_SYS_SetConf failed\n");
        return HI_FAILURE;
    }
    if (HI_MPI_SYS_Init() != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_SYS_Init failed!\n");
        return HI_FAILURE;
    }
    // A failure at any step returns at once; the next init call clears the earlier steps through
    // its own leading tear-down.
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_SYS_Init(VB_CONF_S *pstVbConf)
{
    return sys_init(pstVbConf, false);
}

HI_S32 SAMPLE_COMM_SYS_Init_With_DCF(VB_CONF_S *pstVbConf)
{
    return sys_init(pstVbConf, true);
}

// Stops the system before the pools, the reverse of sys_init; only the pool tear-down's result
// reaches the caller.
HI_S32 SAMPLE_COMM_SYS_Exit(void)
{
    mpp_sys_deinit();
    return mpp_vb_deinit();
}

HI_S32 SAMPLE_COMM_SYS_MemConfig(void)
{
    /* Odd channels to the second memory zone, even ones to the default. */
    struct { HI_S32 mod, dev_max, chn_max; bool per_dev; } mods[] = {
        {HI_ID_VI, 1, VI_MAX_CHN_NUM, false},
        {HI_ID_VPSS, VPSS_MAX_GRP_NUM, 1, true},
        {HI_ID_VENC, 1, VENC_MAX_CHN_NUM, false},
    };
    for (auto &m : mods) {
        // Per-device modules walk devices on channel 0, the others walk channels on device 0; the
        // index i alone decides the zone.
        int n = m.per_dev ? m.dev_max : m.chn_max;
        for (int i = 0; i < n; i++) {
            // For example VPSS group 3 becomes {HI_ID_VPSS, 3, 0} and goes to the second zone,
            // while encoder channel 4 becomes {HI_ID_VENC, 0, 4} and stays on the default.
            MPP_CHN_S chn = {m.mod, m.per_dev ? i : 0, m.per_dev ? 0 : i};
            const char *zone = (i % 2) ? "ddr1" : NULL;
            // The first failure ends the walk; channels configured before it keep their zone.
            if (HI_MPI_SYS_SetMemConf(&chn, zone) != HI_SUCCESS) {
                SAMPLE_PRT("HI_MPI_SYS_SetMemConf ERR !\n");
                return HI_FAILURE;
            }
        }
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_SYS_Payload2FilePostfix(HI_S32 enPayload, HI_CHAR *szFilePostfix)
{
    // The caller's buffer needs room for six bytes, ".h264" and its terminator; on an unknown
    // payload it is left untouched.
    if (szFilePostfix == NULL)
        return HI_FAILURE;
    switch (enPayload) {
    case PT_H264: strcpy(szFilePostfix, ".h264"); break;
    case PT_JPEG: strcpy(szFilePostfix, ".jpg"); break;
    case PT_MJPEG: strcpy(szFilePostfix, ".mjp"); break;
    default:
        SAMPLE_PRT("payload type err!\n");
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_SYS_GetThmFromJpg(const HI_CHAR *pszJpgName, HI_U8 *pu8Thm, HI_U32 u32Size)
{
    // The whole file is read into memory in 64 KiB chunks; a null name or failed open leaves data
    // empty and ends in the same failure as a file under four bytes.
    std::vector<HI_U8> data;
    FILE *f = pszJpgName ? fopen(pszJpgName, "rb") : NULL;
    if (f != NULL) {
        HI_U8 buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            data.insert(data.end(), buf, buf + n);
        fclose(f);
    }
    if (data.size() < 4 || pu8Thm == NULL) {
        printf("get .thm 11 fail!\n");
        return HI_FAILURE;
    }
    /* The thumbnail is the second SOI of the file, up to its EOI. */
    size_t start = 0, end = 0;
    // Scanning from offset 2 skips the file's own leading start marker and lets start == 0 mean
    // not found.
    for (size_t i = 2; i + 1 < data.size(); i++) {
        if (data[i] == 0xFF && data[i + 1] == 0xD8) {
            start = i;
            break;
        }
    }
    if (start != 0) {
        // The first end marker after the second start marker closes the thumbnail; end is
        // exclusive and takes in the marker's two bytes, so a start at 100 and an end marker at
        // 1098 give end 1100 and length 1000.
        for (size_t i = start + 2; i + 1 < data.size(); i++) {
            if (data[i] == 0xFF && data[i + 1] == 0xD9) {
                end = i + 2;
                break;
            }
        }
    }
    if (start == 0 || end == 0) {
        printf("NO DCF info, get .thm 33 fail!\n");
        return HI_FAILURE;
    }
    size_t len = end - start;
    // The limit is the smaller of MAX_THM_SIZE and u32Size; on success the length, at least 4, is
    // returned instead of HI_SUCCESS.
    if (len > MAX_THM_SIZE || len > u32Size) {
        printf("Thm is too large than MAX_THM_SIZE, get .thm 22 fail!\n");
        return HI_FAILURE;
    }
    memcpy(pu8Thm, data.data() + start, len);
    return (HI_S32)len;
}

HI_S32 SAMPLE_COMM_SYS_SaveThm(const HI_CHAR *pszJpgName, const HI_CHAR *pszThmName)
{
    // Sized to MAX_THM_SIZE, so only GetThmFromJpg's own limit applies.
    std::vector<HI_U8> thm(MAX_THM_SIZE);
    HI_S32 len = SAMPLE_COMM_SYS_GetThmFromJpg(pszJpgName, thm.data(), (HI_U32)thm.size());
    // GetThmFromJpg returns -1 or a positive length, so a negative result is the only failure.
    if (len < 0) {
        printf("fail to get thm\n");
        return HI_FAILURE;
    }
    FILE *f = pszThmName ? fopen(pszThmName, "wb") : NULL;
    if (f == NULL) {
        printf("file to create file %s\n", pszThmName ? pszThmName : "(null)");
        return HI_FAILURE;
    }
    size_t w = fwrite(thm.data(), 1, (size_t)len, f);
    // Closed before the write is checked, so a short write leaves a partial file behind and
    // returns HI_FAILURE.
    fclose(f);
    if (w != (size_t)len) {
        printf("fail to wirte file, rtn=%d\n", (int)w);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}
