/* Video-input corner of the media platform layer: brings the camera path
 * up for one video-input mode (MIPI receiver through /dev/hi_mipi, sensor
 * and 3A libraries registered with the ISP, the ISP and its run thread, VI
 * device 0 and channel 0) and stops it again, plus the binding of the VI
 * channel to processing group 0. Every mode has one device and one channel,
 * so the loops over devices and channels handle device 0 and channel 0. */
#include "common/sample_comm_vi.h"
#include "common/sample_comm_log.h"
#include "common/sample_comm_sys.h"
#include "platform/board_dev.h"
#include "platform/mpi_vb.h"
#include "platform/mpp_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#define MIPI_SET_DEV_ATTR 0x41306D01ul   /* write, type 'm', number 1, 304 bytes */
// Size of every receiver record that mipi_record and SAMPLE_COMM_VI_StartMIPI_BT1120 build. The
// furthest field written, mode 2's 128th sync entry at 48 + 2 * 127 = 302, is 2 bytes long and so
// ends exactly at 304.
#define MIPI_ATTR_SIZE    304

/* ISP state of this module: no lock, start and stop run on the caller's
 * thread. */
static pthread_t gs_IspPid;
// Set only after pthread_create succeeds, so it tells SAMPLE_COMM_ISP_Stop whether gs_IspPid holds
// a thread to join. It is also the value SAMPLE_COMM_ISP_IsRunning reports.
static bool gs_bIspThread = false;
// Becomes 1 only when every step of SAMPLE_COMM_ISP_Init has passed. SAMPLE_COMM_ISP_Stop returns
// at once while it is 0, and clears it only after HI_MPI_ISP_Exit succeeds.
static HI_S32 gs_bIspStarted = 0;

// These same three records are registered for ISP 0 in SAMPLE_COMM_ISP_Init (AE, AWB, AF) and
// unregistered in reverse order (AF, AWB, AE) by SAMPLE_COMM_ISP_Stop.
static const ALG_LIB_S g_ae_lib = {0, "hisi_ae_lib"};
static const ALG_LIB_S g_awb_lib = {0, "hisi_awb_lib"};
static const ALG_LIB_S g_af_lib = {0, "hisi_af_lib"};

// Ignores the mode and reports one device and one channel, each with step 1. Every loop over
// devices or channels in this file therefore runs once, with index 0.
HI_S32 SAMPLE_COMM_VI_Mode2Param(HI_S32 enViMode, HI_S32 *ps32DevCnt, HI_S32 *ps32DevStep, HI_S32 *ps32ChnCnt,
                                 HI_S32 *ps32ChnStep)
{
    (void)enViMode;
    *ps32DevCnt = 1;
    *ps32DevStep = 1;
    *ps32ChnCnt = 1;
    *ps32ChnStep = 1;
    return HI_SUCCESS;
}

// Modes 11, 12 and 13 take the path without an ISP (SAMPLE_COMM_VI_StartBT656 and
// SAMPLE_COMM_VI_StopBT656). Every other mode takes the MIPI-and-ISP path.
static bool is_bt_mode(HI_S32 mode)
{
    return mode >= 11 && mode <= 13;
}

/* ---- MIPI receiver records ----------------------------------------- */

static void put_s32(HI_U8 *rec, size_t off, HI_S32 v)
{
    // Copies the value's bytes in host order at any byte offset; memcpy keeps the store valid even
    // where the offset is not aligned for the type.
    memcpy(rec + off, &v, 4);
}

static void put_s16(HI_U8 *rec, size_t off, int16_t v)
{
    memcpy(rec + off, &v, 2);
}

/* Fills the receiver record of a mode; false when the mode has none. */
static bool mipi_record(HI_S32 mode, HI_U8 rec[MIPI_ATTR_SIZE])
{
    // Zeroing first means that every field a mode leaves out reaches the driver as 0.
    memset(rec, 0, MIPI_ATTR_SIZE);
    switch (mode) {
    // Mode 2 writes 3 at offset 0, the 1920 x 1080 size at 4 and 8, and 3 at offset 20. It then
    // writes eight 16-bit entries at 32 (0, 1, 2, 3, then four -1), and 128 entries at 48 that
    // cycle through 3, 7, 1, 5.
    case 2: {
        static const int16_t sync[4] = {3, 7, 1, 5};
        put_s32(rec, 0, 3);
        put_s32(rec, 4, 1920);
        put_s32(rec, 8, 1080);
        put_s32(rec, 20, 3);
        for (int i = 0; i < 8; i++)
            put_s16(rec, 32 + 2 * i, i < 4 ? (int16_t)i : -1);
        for (int i = 0; i < 128; i++)
            put_s16(rec, 48 + 2 * i, sync[i % 4]);
        return true;
    }
    // These modes write 0 at offset 0 and 3 at offset 4, then eight 16-bit entries at 8: 0 to n-1
    // followed by -1, where n is 4 for mode 10 and 2 otherwise. For example, mode 8 gives 0, 1,
    // -1, -1, -1, -1, -1, -1.
    case 5: case 8: case 9: case 10:
        put_s32(rec, 0, 0);
        put_s32(rec, 4, 3);
        for (int i = 0; i < 8; i++)
            put_s16(rec, 8 + 2 * i, i < (mode == 10 ? 4 : 2) ? (int16_t)i : -1);
        return true;
    // These six modes write only 5 at offset 0; the rest of the record stays zero.
    case 0: case 1: case 3: case 4: case 6: case 7:
        put_s32(rec, 0, 5);
        return true;
    // Modes 11 to 13 and any mode above 13 have no record here, so SAMPLE_COMM_VI_SetMipiAttr
    // fails for them. Modes 12 and 13 are set up through SAMPLE_COMM_VI_StartMIPI_BT1120 instead.
    default:
        return false;
    }
}

// Opens the device for each write and closes it whether or not the ioctl succeeded. A failed open
// and a failed ioctl both give HI_FAILURE.
static HI_S32 mipi_write(const HI_U8 rec[MIPI_ATTR_SIZE])
{
    int fd = dev_open("/dev/hi_mipi", O_RDWR);
    if (fd < 0) {
        printf("warning: open hi_mipi dev failed\n");
        return HI_FAILURE;
    }
    HI_S32 ret = HI_SUCCESS;
    if (dev_ioctl(fd, MIPI_SET_DEV_ATTR, (void *)rec) != 0) {
        printf("set mipi attr failed\n");
        ret = HI_FAILURE;
    }
    dev_close(fd);
    return ret;
}

// enWDRMode is only printed; the record depends on enViMode alone.
HI_S32 SAMPLE_COMM_VI_SetMipiAttr(sample_vi_config_t *pstViConfig)
{
    printf("=============SAMPLE_COMM_VI_SetMipiAttr enWDRMode: %d\n", pstViConfig->enWDRMode);
    HI_U8 rec[MIPI_ATTR_SIZE];
    if (!mipi_record(pstViConfig->enViMode, rec)) {
        printf("Func %s() Line[%d], unsupported enViMode: %d\n", __FUNCTION__, __LINE__, pstViConfig->enViMode);
        return HI_FAILURE;
    }
    return mipi_write(rec);
}

// Any failure from the attribute write comes back as plain HI_FAILURE with an extra message.
HI_S32 SAMPLE_COMM_VI_StartMIPI(sample_vi_config_t *pstViConfig)
{
    if (SAMPLE_COMM_VI_SetMipiAttr(pstViConfig) != HI_SUCCESS) {
        printf("%s: mipi init failed!\n", __FUNCTION__);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

// Only modes 12 and 13 pass this check, so mode 11, which is_bt_mode routes here through
// SAMPLE_COMM_VI_StartBT656, fails at this step. The record sent is all zero except 6 at offset 0.
HI_S32 SAMPLE_COMM_VI_StartMIPI_BT1120(HI_S32 enViMode)
{
    if (enViMode != 12 && enViMode != 13) {
        printf("Func %s() Line[%d], unsupported enViMode: %d\n", __FUNCTION__, __LINE__, enViMode);
        return HI_FAILURE;
    }
    HI_U8 rec[MIPI_ATTR_SIZE];
    memset(rec, 0, sizeof(rec));
    put_s32(rec, 0, 6);
    return mipi_write(rec);
}

/* ---- ISP ------------------------------------------------------------ */

HI_S32 SAMPLE_COMM_ISP_Init(HI_S32 enWDRMode)
{
    // The order is: sensor callbacks, the AE, AWB and AF libraries, ISP memory, WDR mode, public
    // attributes, and HI_MPI_ISP_Init last. A failing step returns the platform's code unchanged,
    // and gs_bIspStarted stays 0.
    HI_S32 s32Ret = sensor_register_callback();
    if (s32Ret != HI_SUCCESS) {
        printf("%s: sensor_register_callback failed with %#x!\n", __FUNCTION__, s32Ret);
        return s32Ret;
    }
    s32Ret = HI_MPI_AE_Register(0, &g_ae_lib);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_AE_Register failed!\n", __FUNCTION__);
        return s32Ret;
    }
    s32Ret = HI_MPI_AWB_Register(0, &g_awb_lib);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_AWB_Register failed!\n", __FUNCTION__);
        return s32Ret;
    }
    s32Ret = HI_MPI_AF_Register(0, &g_af_lib);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_AF_Register failed!\n", __FUNCTION__);
        return s32Ret;
    }
    s32Ret = HI_MPI_ISP_MemInit(0);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_ISP_Init failed!\n", __FUNCTION__);
        return s32Ret;
    }
    ISP_WDR_MODE_S wdr = {enWDRMode};
    s32Ret = HI_MPI_ISP_SetWDRMode(0, &wdr);
    if (s32Ret != HI_SUCCESS) {
        printf("start ISP WDR failed!\n");
        return s32Ret;
    }
    // The window is fixed at 1920 x 1080 at 30 fps for every mode, even for the modes whose
    // channel isp_chn_size makes 1280 x 720.
    ISP_PUB_ATTR_S pub;
    memset(&pub, 0, sizeof(pub));
    pub.stWndRect.s32X = 0;
    pub.stWndRect.s32Y = 0;
    pub.stWndRect.u32Width = 1920;
    pub.stWndRect.u32Height = 1080;
    pub.f32FrameRate = 30.0f;
    pub.enBayer = 1;
    s32Ret = HI_MPI_ISP_SetPubAttr(0, &pub);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_ISP_SetPubAttr failed with %#x!\n", __FUNCTION__, s32Ret);
        return s32Ret;
    }
    s32Ret = HI_MPI_ISP_Init(0);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_ISP_Init failed!\n", __FUNCTION__);
        return s32Ret;
    }
    // Only reached when every registration and init step above has succeeded.
    gs_bIspStarted = 1;
    return HI_SUCCESS;
}

/* The ISP run thread: spends its life inside HI_MPI_ISP_Run. */
static void *isp_run_thread(void *arg)
{
    (void)arg;
    // SAMPLE_COMM_ISP_Stop joins this thread only after HI_MPI_ISP_Exit succeeds, and it relies on
    // that exit to make this call return.
    HI_MPI_ISP_Run(0);
    return NULL;
}

HI_S32 SAMPLE_COMM_ISP_Run(void)
{
    // The thread is created with default attributes, which makes it joinable, so
    // SAMPLE_COMM_ISP_Stop can join it. A second call overwrites gs_IspPid.
    if (pthread_create(&gs_IspPid, NULL, isp_run_thread, NULL) != 0) {
        printf("%s: create isp running thread failed!\n", __FUNCTION__);
        return HI_FAILURE;
    }
    gs_bIspThread = true;
    // Sleeps 1 ms before returning. Nothing here waits for the thread to actually enter
    // HI_MPI_ISP_Run.
    usleep(1000);
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_ISP_Stop(void)
{
    // Returns success when init never completed, or when an earlier stop already succeeded, so a
    // repeated stop after a successful one does nothing.
    if (!gs_bIspStarted)
        return HI_SUCCESS;
    HI_S32 ret = HI_SUCCESS;
    HI_S32 s32Ret = HI_MPI_ISP_Exit(0);
    if (s32Ret != HI_SUCCESS) {
        /* The run thread is still inside HI_MPI_ISP_Run: joining it would
         * hang; keep it and the started flag for a later stop. */
        printf("%s: HI_MPI_ISP_Exit failed with %#x!\n", __FUNCTION__, s32Ret);
        ret = HI_FAILURE;
    } else {
        if (gs_bIspThread) {
            // The thread is joined before the flags are cleared, so a later SAMPLE_COMM_ISP_Run
            // starts from a thread that has ended.
            pthread_join(gs_IspPid, NULL);
            gs_bIspThread = false;
        }
        gs_bIspStarted = 0;
    }
    /* The remaining steps run even after a failed one. */
    if (HI_MPI_AF_UnRegister(0, &g_af_lib) != HI_SUCCESS) {
        printf("%s: HI_MPI_AF_UnRegister failed!\n", __FUNCTION__);
        ret = HI_FAILURE;
    }
    if (HI_MPI_AWB_UnRegister(0, &g_awb_lib) != HI_SUCCESS) {
        printf("%s: HI_MPI_AWB_UnRegister failed!\n", __FUNCTION__);
        ret = HI_FAILURE;
    }
    if (HI_MPI_AE_UnRegister(0, &g_ae_lib) != HI_SUCCESS) {
        printf("%s: HI_MPI_AE_UnRegister failed!\n", __FUNCTION__);
        ret = HI_FAILURE;
    }
    // The sensor callbacks are dropped last, mirroring SAMPLE_COMM_ISP_Init. ret becomes
    // HI_FAILURE if any step failed, but the individual platform codes are only printed.
    s32Ret = sensor_unregister_callback();
    if (s32Ret != HI_SUCCESS) {
        printf("%s: sensor_unregister_callback failed with %#x!\n", __FUNCTION__, s32Ret);
        ret = HI_FAILURE;
    }
    return ret;
}

HI_S32 SAMPLE_COMM_ISP_IsRunning(void)
{
    // Reports the thread flag rather than gs_bIspStarted: it reads 1 from a successful
    // SAMPLE_COMM_ISP_Run until a stop whose HI_MPI_ISP_Exit succeeds.
    return gs_bIspThread ? 1 : 0;
}

/* ---- VI device and channel ----------------------------------------- */

/* The device attribute template of a mode, with its capture rectangle. */
static void dev_template(HI_S32 mode, VI_DEV_ATTR_S *a)
{
    memset(a, 0, sizeof(*a));
    /* Mode 5's template. */
    a->enIntfMode = 6;
    a->enWorkMode = 0;
    a->au32CompMask[0] = 0xFFF00000u;
    a->au32CompMask[1] = 0;
    a->enScanMode = 1;
    for (int i = 0; i < 4; i++)
        a->s32AdChnId[i] = -1;
    a->enDataSeq = 2;
    // s is a reference, so both the lambda and the cases below edit the sync settings inside *a
    // directly.
    auto &s = a->stSynCfg;
    s.enVsync = 1; s.enVsyncNeg = 1; s.enHsync = 0; s.enHsyncNeg = 0; s.enVsyncValid = 1; s.enVsyncValidNeg = 0;
    s.stTimingBlank.u32HsyncAct = 1280;
    s.stTimingBlank.u32VsyncVact = 720;
    a->enDataPath = 1;
    a->enInputDataType = 1;
    a->bDataRev = 0;
    // Default capture rectangle; modes 2, 5, 10 and 13 and any mode above 13 keep it, and the
    // other modes replace it.
    a->stDevRect = {0, 0, 1920, 1080};
    // Switches the template to interface mode 2 with the given first component mask and vsync
    // settings. Each case that uses it then sets its own blanking and rectangle.
    auto parallel = [&](HI_U32 mask0, HI_S32 vs, HI_S32 vsneg) {
        a->enIntfMode = 2;
        a->au32CompMask[0] = mask0;
        s.enVsync = vs;
        s.enVsyncNeg = vsneg;
    };
    switch (mode) {
    // Modes 0/1 and 6/7 differ only in their component mask and vsync polarity; both pairs capture
    // 1280 x 720 from (0, 0).
    case 0: case 1:
        parallel(0x0FFF0000u, 1, 1);
        s.stTimingBlank = {370, 1280, 0, 6, 720, 6, 0, 0, 0};
        a->stDevRect = {0, 0, 1280, 720};
        break;
    case 6: case 7:
        parallel(0x0FFC0000u, 0, 0);
        s.stTimingBlank = {370, 1280, 0, 6, 720, 6, 0, 0, 0};
        a->stDevRect = {0, 0, 1280, 720};
        break;
    // Modes 3 and 4 start their capture at (200, 20) rather than at the origin.
    case 3:
        parallel(0x0FFF0000u, 1, 0);
        s.stTimingBlank = {0, 1920, 0, 0, 1080, 0, 0, 0, 0};
        a->stDevRect = {200, 20, 1920, 1080};
        break;
    case 4:
        parallel(0x0FFF0000u, 1, 0);
        s.stTimingBlank = {0, 1280, 0, 0, 720, 0, 0, 0, 0};
        a->stDevRect = {200, 20, 1280, 720};
        break;
    case 2:
        // Mode 2 changes only the interface mode and keeps the rest of mode 5's template.
        a->enIntfMode = 7;
        break;
    case 8: case 9:
        a->enIntfMode = 5;
        a->stDevRect = {0, 0, 1280, 720};
        break;
    case 10:
        a->enIntfMode = 5;
        break;
    case 11:
        // Mode 11 rebuilds most of the template: it uses one 8-bit component mask, zero blanking,
        // and data path and input type 0.
        a->enIntfMode = 0;
        a->au32CompMask[0] = 0xFF000000u;
        a->enScanMode = 0;
        a->enDataSeq = 3;
        s.enVsync = 0; s.enVsyncNeg = 0; s.enHsync = 0; s.enHsyncNeg = 0; s.enVsyncValid = 1; s.enVsyncValidNeg = 0;
        s.stTimingBlank = {0, 0, 0, 0, 0, 0, 0, 0, 0};
        a->enDataPath = 0;
        a->enInputDataType = 0;
        break;
    case 12: case 13:
        // Modes 12 and 13 use two component masks. Mode 12 gets 1280 x 720 blanking and rectangle;
        // mode 13 keeps zero blanking and the default 1920 x 1080 rectangle.
        a->enIntfMode = 3;
        a->au32CompMask[0] = 0xFF000000u;
        a->au32CompMask[1] = 0x00FF0000u;
        a->enScanMode = 1;
        a->enDataSeq = 1;
        s.enVsync = 1; s.enVsyncNeg = 0; s.enHsync = 0; s.enHsyncNeg = 0; s.enVsyncValid = 0; s.enVsyncValidNeg = 0;
        s.stTimingBlank = {0, mode == 12 ? 1280u : 0u, 0, 0, mode == 12 ? 720u : 0u, 0, 0, 0, 0};
        a->enDataPath = 0;
        a->enInputDataType = 0;
        if (mode == 12)
            a->stDevRect = {0, 0, 1280, 720};
        break;
    default:   /* 5 and modes above 13 */
        break;
    }
}

// Sets the device attributes from dev_template, copies the ISP's WDR mode into VI, then enables
// the device. The WDR read assumes SAMPLE_COMM_ISP_Init has run; only modes 12 and 13 skip it, and
// SAMPLE_COMM_VI_StartBT656 calls this without any ISP init.
HI_S32 SAMPLE_COMM_VI_StartDev(VI_DEV ViDev, HI_S32 enViMode)
{
    VI_DEV_ATTR_S attr;
    dev_template(enViMode, &attr);
    HI_S32 s32Ret = HI_MPI_VI_SetDevAttr(ViDev, &attr);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VI_SetDevAttr failed with %#x!\n", s32Ret);
        return HI_FAILURE;
    }
    if (enViMode != 12 && enViMode != 13) {
        ISP_WDR_MODE_S wdr;
        memset(&wdr, 0, sizeof(wdr));
        s32Ret = HI_MPI_ISP_GetWDRMode(0, &wdr);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_ISP_GetWDRMode failed with %#x!\n", s32Ret);
            return HI_FAILURE;
        }
        VI_WDR_ATTR_S wdr_attr = {wdr.enWDRMode, 0};
        s32Ret = HI_MPI_VI_SetWDRAttr(ViDev, &wdr_attr);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_VI_SetWDRAttr failed with %#x!\n", s32Ret);
            return HI_FAILURE;
        }
    }
    s32Ret = HI_MPI_VI_EnableDev(ViDev);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("HI_MPI_VI_EnableDev failed with %#x!\n", s32Ret);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

// enViChnSet 1 mirrors, 2 flips, 3 does both, and any other value (or a null config) does neither.
// The output is always YUV 4:2:0 semi-planar with no compression.
HI_S32 SAMPLE_COMM_VI_StartChn(VI_CHN ViChn, RECT_S *pstCapRect, SIZE_S *pstTarSize,
                               sample_vi_config_t *pstViConfig)
{
    VI_CHN_ATTR_S attr;
    memset(&attr, 0, sizeof(attr));
    attr.stCapRect = *pstCapRect;
    attr.stDestSize = *pstTarSize;
    attr.enCapSel = 2;
    attr.enPixFormat = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
    attr.enCompressMode = COMPRESS_MODE_NONE;
    HI_S32 set = pstViConfig ? pstViConfig->enViChnSet : 0;
    attr.bMirror = (set == 1 || set == 3) ? 1 : 0;
    attr.bFlip = (set == 2 || set == 3) ? 1 : 0;
    attr.s32SrcFrameRate = -1;
    attr.s32DstFrameRate = -1;
    HI_S32 s32Ret = HI_MPI_VI_SetChnAttr(ViChn, &attr);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("failed with %#x!\n", s32Ret);
        return HI_FAILURE;
    }
    // Rotation is applied only when it is non-zero, and before the channel is enabled.
    if (pstViConfig != NULL && pstViConfig->enRotate != 0) {
        s32Ret = HI_MPI_VI_SetRotate(ViChn, pstViConfig->enRotate);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_VI_SetRotate failed with %#x!\n", s32Ret);
            return HI_FAILURE;
        }
    }
    s32Ret = HI_MPI_VI_EnableChn(ViChn);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("failed with %#x!\n", s32Ret);
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

/* The channel's capture size on the ISP path. */
static void isp_chn_size(HI_S32 mode, SIZE_S *size)
{
    // Modes 2, 3, 5 and 10 and above give 1920 x 1080; modes 0, 1, 4 and 6 to 9 give 1280 x 720.
    // These sizes match the widths and heights of the rectangles dev_template gives the same
    // modes.
    bool full = mode == 2 || mode == 3 || mode == 5 || mode >= 10;
    size->u32Width = full ? 1920 : 1280;
    size->u32Height = full ? 1080 : 720;
}

// Starts the MIPI receiver, ISP init, the ISP run thread, each VI device, then each channel. Only
// a failed channel calls SAMPLE_COMM_ISP_Stop; the earlier failures return HI_FAILURE directly.
HI_S32 SAMPLE_COMM_VI_StartIspAndVi(sample_vi_config_t *pstViConfig)
{
    HI_S32 devs, dev_step, chns, chn_step;
    // The return value is ignored because SAMPLE_COMM_VI_Mode2Param always succeeds.
    SAMPLE_COMM_VI_Mode2Param(pstViConfig->enViMode, &devs, &dev_step, &chns, &chn_step);

    if (SAMPLE_COMM_VI_StartMIPI(pstViConfig) != HI_SUCCESS) {
        SAMPLE_PRT("%s: MIPI init failed!\n", __FUNCTION__);
        return HI_FAILURE;
    }
    if (SAMPLE_COMM_ISP_Init(pstViConfig->enWDRMode) != HI_SUCCESS) {
        SAMPLE_PRT("%s: Sensor init failed!\n", __FUNCTION__);
        return HI_FAILURE;
    }
    if (SAMPLE_COMM_ISP_Run() != HI_SUCCESS) {
        SAMPLE_PRT("%s: ISP init failed!\n", __FUNCTION__);
        return HI_FAILURE;
    }
    for (HI_S32 i = 0; i < devs; i++) {
        VI_DEV dev = i * dev_step;
        if (SAMPLE_COMM_VI_StartDev(dev, pstViConfig->enViMode) != HI_SUCCESS) {
            SAMPLE_PRT("%s: start vi dev[%d] failed!\n", __FUNCTION__, dev);
            return HI_FAILURE;
        }
    }
    for (HI_S32 i = 0; i < chns; i++) {
        VI_CHN chn = i * chn_step;
        SIZE_S size;
        isp_chn_size(pstViConfig->enViMode, &size);
        // The capture rectangle equals the destination size, so the channel does not scale.
        RECT_S rect = {0, 0, size.u32Width, size.u32Height};
        if (SAMPLE_COMM_VI_StartChn(chn, &rect, &size, pstViConfig) != HI_SUCCESS) {
            SAMPLE_COMM_ISP_Stop();
            return HI_FAILURE;
        }
    }
    return HI_SUCCESS;
}

// Starts modes 12 and 13 without an ISP. Device 0 and channel 0 are used directly, sized 1280 x
// 720 for mode 12 and 1920 x 1080 otherwise.
HI_S32 SAMPLE_COMM_VI_StartBT656(sample_vi_config_t *pstViConfig)
{
    if (pstViConfig == NULL) {
        SAMPLE_PRT("%s: null ptr\n", __FUNCTION__);
        return HI_FAILURE;
    }
    HI_S32 mode = pstViConfig->enViMode;
    if (SAMPLE_COMM_VI_StartMIPI_BT1120(mode) != HI_SUCCESS) {
        SAMPLE_PRT("%s: MIPI init failed!\n", __FUNCTION__);
        return HI_FAILURE;
    }
    if (SAMPLE_COMM_VI_StartDev(0, mode) != HI_SUCCESS) {
        SAMPLE_PRT("%s: start vi dev[%d] failed!\n", __FUNCTION__, 0);
        return HI_FAILURE;
    }
    SIZE_S size = {mode == 12 ? 1280u : 1920u, mode == 12 ? 720u : 1080u};
    RECT_S rect = {0, 0, size.u32Width, size.u32Height};
    return SAMPLE_COMM_VI_StartChn(0, &rect, &size, pstViConfig);
}

HI_S32 SAMPLE_COMM_VI_StartVi(sample_vi_config_t *pstViConfig)
{
    if (pstViConfig == NULL) {
        SAMPLE_PRT("%s: null ptr\n", __FUNCTION__);
        return HI_FAILURE;
    }
    // Dispatches on is_bt_mode; SAMPLE_COMM_VI_StopVi makes the same choice, so a start and a stop
    // with the same config take matching paths.
    if (is_bt_mode(pstViConfig->enViMode))
        return SAMPLE_COMM_VI_StartBT656(pstViConfig);
    return SAMPLE_COMM_VI_StartIspAndVi(pstViConfig);
}

HI_S32 SAMPLE_COMM_VI_StopIsp(sample_vi_config_t *pstViConfig)
{
    HI_S32 devs, dev_step, chns, chn_step;
    SAMPLE_COMM_VI_Mode2Param(pstViConfig->enViMode, &devs, &dev_step, &chns, &chn_step);
    HI_S32 ret = HI_SUCCESS;
    /* Every step runs even after a failed one, so that the ISP always ends
     * and its run thread is joined. */
    for (HI_S32 i = 0; i < chns; i++) {
        HI_S32 s32Ret = HI_MPI_VI_DisableChn(i * chn_step);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_VI_DisableChn failed with %#x\n", s32Ret);
            ret = HI_FAILURE;
        }
    }
    for (HI_S32 i = 0; i < devs; i++) {
        HI_S32 s32Ret = HI_MPI_VI_DisableDev(i * dev_step);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("HI_MPI_VI_DisableDev failed with %#x\n", s32Ret);
            ret = HI_FAILURE;
        }
    }
    if (SAMPLE_COMM_ISP_Stop() != HI_SUCCESS)
        ret = HI_FAILURE;
    return ret;
}

// Unlike SAMPLE_COMM_VI_StopIsp, this stops at the first failure. There is no ISP to stop on this
// path.
HI_S32 SAMPLE_COMM_VI_StopBT656(HI_S32 enViMode)
{
    HI_S32 devs, dev_step, chns, chn_step;
    SAMPLE_COMM_VI_Mode2Param(enViMode, &devs, &dev_step, &chns, &chn_step);
    for (HI_S32 i = 0; i < chns; i++) {
        HI_S32 s32Ret = HI_MPI_VI_DisableChn(i * chn_step);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("SAMPLE_COMM_VI_StopChn failed with %#x\n", s32Ret);
            return HI_FAILURE;
        }
    }
    for (HI_S32 i = 0; i < devs; i++) {
        HI_S32 s32Ret = HI_MPI_VI_DisableDev(i * dev_step);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("SAMPLE_COMM_VI_StopDev failed with %#x\n", s32Ret);
            return HI_FAILURE;
        }
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VI_StopVi(sample_vi_config_t *pstViConfig)
{
    if (pstViConfig == NULL) {
        SAMPLE_PRT("%s: null ptr\n", __FUNCTION__);
        return HI_FAILURE;
    }
    if (is_bt_mode(pstViConfig->enViMode))
        return SAMPLE_COMM_VI_StopBT656(pstViConfig->enViMode);
    return SAMPLE_COMM_VI_StopIsp(pstViConfig);
}

/* ---- bindings ------------------------------------------------------- */

static HI_S32 vi_bind(const char *func, HI_S32 enViMode, HI_S32 dst_mod, bool bind)
{
    // Binds or unbinds each VI channel to group i, channel 0 of the destination module. With one
    // channel, this links VI device 0, channel 0 to group 0, channel 0. The first failure returns,
    // and earlier bindings stay as they are.
    HI_S32 devs, dev_step, chns, chn_step;
    SAMPLE_COMM_VI_Mode2Param(enViMode, &devs, &dev_step, &chns, &chn_step);
    for (HI_S32 i = 0; i < chns; i++) {
        VI_CHN chn = i * chn_step;
        MPP_CHN_S src = {HI_ID_VI, SAMPLE_COMM_VI_GetDev(enViMode, chn), chn};
        MPP_CHN_S dst = {dst_mod, i, 0};
        HI_S32 s32Ret = bind ? mpp_sys_bind(&src, &dst) : mpp_sys_unbind(&src, &dst);
        if (s32Ret != HI_SUCCESS) {
            printf("[%s]-%d: failed with %#x!\n", func, __LINE__, s32Ret);
            return HI_FAILURE;
        }
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VI_BindVpss(HI_S32 enViMode)
{
    return vi_bind("SAMPLE_COMM_VI_BindVpss", enViMode, HI_ID_VPSS, true);
}

HI_S32 SAMPLE_COMM_VI_UnBindVpss(HI_S32 enViMode)
{
    return vi_bind("SAMPLE_COMM_VI_UnBindVpss", enViMode, HI_ID_VPSS, false);
}

HI_S32 SAMPLE_COMM_VI_BindVenc(HI_S32 enViMode)
{
    // Runs the same loop as the processing binding, with module id 6 as the destination.
    return vi_bind("SAMPLE_COMM_VI_BindVenc", enViMode, 6, true);
}

HI_S32 SAMPLE_COMM_VI_UnBindVenc(HI_S32 enViMode)
{
    return vi_bind("SAMPLE_COMM_VI_UnBindVenc", enViMode, 6, false);
}

/* ---- functions no flow uses ---------------------------------------- */

HI_S32 SAMPLE_COMM_ISP_ChangeSensorMode(HI_U8 u8Mode)
{
    // u8Mode is passed directly as the WDR mode of ISP 0.
    ISP_WDR_MODE_S wdr = {u8Mode};
    HI_S32 s32Ret = HI_MPI_ISP_SetWDRMode(0, &wdr);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_ISP_SetWDRMode failed with %#x!\n", __FUNCTION__, s32Ret);
        return s32Ret;
    }
    return HI_SUCCESS;
}

// Accepts any arguments, does nothing, and reports success.
HI_S32 SAMPLE_TW2865_CfgV(VIDEO_NORM_E enVideoMode, HI_S32 enWorkMode)
{
    (void)enVideoMode;
    (void)enWorkMode;
    return HI_SUCCESS;
}

// Mode 11 calls the no-op SAMPLE_TW2865_CfgV, modes 12 and 13 succeed at once, and every other
// mode fails.
HI_S32 SAMPLE_COMM_VI_ADStart(HI_S32 enViMode, VIDEO_NORM_E enNorm)
{
    if (enViMode == 11) {
        HI_S32 s32Ret = SAMPLE_TW2865_CfgV(enNorm, 0);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("SAMPLE_TW2865_CfgV failed with %#x!\n", s32Ret);
            return HI_FAILURE;
        }
        return HI_SUCCESS;
    }
    if (enViMode == 12 || enViMode == 13)
        return HI_SUCCESS;
    SAMPLE_PRT("AD not support!\n");
    return HI_FAILURE;
}

HI_S32 SAMPLE_COMM_VI_Mode2Size(HI_S32 enViMode, VIDEO_NORM_E enNorm, SIZE_S *pstSize)
{
    switch (enViMode) {
    case 12: pstSize->u32Width = 1280; pstSize->u32Height = 720; break;
    case 13: pstSize->u32Width = 1920; pstSize->u32Height = 1080; break;
    case 11:
        pstSize->u32Width = 720;
        // Mode 11 is 720 wide; its height is 576 for PAL and 480 for any other norm.
        pstSize->u32Height = enNorm != VIDEO_ENCODING_MODE_PAL ? 480 : 576;
        break;
    default:
        SAMPLE_PRT("vi mode invaild!\n");
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

VI_DEV SAMPLE_COMM_VI_GetDev(HI_S32 enViMode, VI_CHN ViChn)
{
    HI_S32 devs, dev_step, chns, chn_step;
    SAMPLE_COMM_VI_Mode2Param(enViMode, &devs, &dev_step, &chns, &chn_step);
    // With SAMPLE_COMM_VI_Mode2Param's ones, this is ViChn / 1 / (1 / 1) * 1, so the channel
    // number itself; for channel 0 it gives device 0. All the divisions are integer divisions.
    return ViChn / chn_step / (chns / devs) * dev_step;
}

HI_S32 SAMPLE_COMM_VI_MemConfig(HI_S32 enViMode)
{
    HI_S32 devs, dev_step, chns, chn_step;
    SAMPLE_COMM_VI_Mode2Param(enViMode, &devs, &dev_step, &chns, &chn_step);
    for (HI_S32 i = 0; i < chns; i++) {
        VI_CHN chn = i * chn_step;
        VI_DEV dev = SAMPLE_COMM_VI_GetDev(enViMode, chn);
        if (dev < 0) {
            SAMPLE_PRT("get vi dev failed !\n");
            return HI_FAILURE;
        }
        MPP_CHN_S mpp = {HI_ID_VI, 0, chn};
        // Odd channels are placed in "ddr1", even ones get NULL. Only channel 0 is configured, so
        // NULL is what gets passed.
        HI_S32 s32Ret = HI_MPI_SYS_SetMemConf(&mpp, (chn % 2) ? "ddr1" : NULL);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("VI HI_MPI_SYS_SetMemConf failed with %#x!\n", s32Ret);
            return HI_FAILURE;
        }
    }
    return HI_SUCCESS;
}

// Toggles the mode in place between 3 and 4 and fills the matching window size, 30 fps and capture
// rectangle into the caller's records. Nothing is applied to the ISP or VI here.
HI_S32 SAMPLE_COMM_VI_SwitchResParam(sample_vi_config_t *pstViConfig, ISP_PUB_ATTR_S *pstPubAttr,
                                     RECT_S *pstCapRect)
{
    if (pstViConfig == NULL || pstPubAttr == NULL || pstCapRect == NULL) {
        SAMPLE_PRT("func:%s,line:%d, NULL pointer\n", __FUNCTION__, __LINE__);
        return HI_FAILURE;
    }
    HI_U32 w, h;
    if (pstViConfig->enViMode == 3) {
        pstViConfig->enViMode = 4;
        w = 1280;
        h = 720;
    } else if (pstViConfig->enViMode == 4) {
        pstViConfig->enViMode = 3;
        w = 1920;
        h = 1080;
    } else {
        SAMPLE_PRT("This sensor type is not surpport!\n");
        return HI_FAILURE;
    }
    pstPubAttr->stWndRect.u32Width = w;
    pstPubAttr->stWndRect.u32Height = h;
    pstPubAttr->f32FrameRate = 30.0f;
    *pstCapRect = {0, 0, w, h};
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VI_ChangeCapSize(VI_CHN ViChn, HI_U32 u32CapWidth, HI_U32 u32CapHeight, HI_U32 u32Width,
                                    HI_U32 u32Height)
{
    // Only the capture and destination sizes change; every other field is the one
    // HI_MPI_VI_GetChnAttr returned.
    VI_CHN_ATTR_S attr;
    memset(&attr, 0, sizeof(attr));
    if (HI_MPI_VI_GetChnAttr(ViChn, &attr) != HI_SUCCESS)
        SAMPLE_PRT("HI_MPI_VI_GetChnAttr failed\n");
    attr.stCapRect.u32Width = u32CapWidth;
    attr.stCapRect.u32Height = u32CapHeight;
    attr.stDestSize.u32Width = u32Width;
    attr.stDestSize.u32Height = u32Height;
    if (HI_MPI_VI_SetChnAttr(ViChn, &attr) != HI_SUCCESS)
        SAMPLE_PRT("HI_MPI_VI_SetChnAttr failed\n");
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VI_PlanToSemi(HI_U8 *pY, HI_S32 yStride, HI_U8 *pU, HI_S32 uStride, HI_U8 *pV,
                                 HI_S32 vStride, HI_S32 picWidth, HI_S32 picHeight)
{
    (void)pY;
    (void)yStride;
    (void)vStride;
    // Copies picWidth * picHeight / 4 bytes from each of pU and pV, then writes V,U pairs into
    // pU's room, pair row r starting at r * uStride * 2. For a 4 x 2 picture, the single row
    // becomes V0 U0 V1 U1. The V rows are read as packed, picWidth / 2 bytes apart, whatever
    // vStride says.
    HI_S32 chroma = picWidth * picHeight / 4;
    // The copies are needed because the pairs written into pU overwrite U bytes that the loop has
    // not read yet.
    HI_U8 *u = (HI_U8 *)malloc((size_t)chroma);
    HI_U8 *v = (HI_U8 *)malloc((size_t)chroma);
    if (u == NULL || v == NULL) {
        printf("Func: %s() Line[%d], malloc failed\n", __FUNCTION__, __LINE__);
        free(u);
        free(v);
        return HI_FAILURE;
    }
    memcpy(u, pU, (size_t)chroma);
    memcpy(v, pV, (size_t)chroma);
    /* Interleave into the U plane's room as V, U pairs. */
    HI_U8 *dst = pU;
    for (HI_S32 r = 0; r < picHeight / 2; r++) {
        for (HI_S32 c = 0; c < picWidth / 2; c++) {
            dst[r * uStride * 2 + 2 * c] = v[r * (picWidth / 2) + c];
            dst[r * uStride * 2 + 2 * c + 1] = u[r * (picWidth / 2) + c];
        }
    }
    free(u);
    free(v);
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VI_GetVFrameFromYUV(FILE *pYUVFile, HI_U32 u32Width, HI_U32 u32Height, HI_U32 u32Stride,
                                       VIDEO_FRAME_INFO_S *pstVFrameInfo)
{
    // The block holds stride * height luma bytes plus half as much chroma. For example, stride
    // 1920 and height 1080 give 1920 * 1080 * 3 / 2 = 3110400 bytes.
    HI_U32 size = u32Stride * u32Height * 3 / 2;
    VB_BLK blk = HI_MPI_VB_GetBlock(VB_INVALID_POOLID, size, NULL);
    if (blk == VB_INVALID_HANDLE) {
        SAMPLE_PRT("HI_MPI_VB_GetBlock err! size:%d\n", size);
        return HI_FAILURE;
    }
    HI_U32 phys = HI_MPI_VB_Handle2PhysAddr(blk);
    HI_U8 *virt = (HI_U8 *)HI_MPI_SYS_Mmap(phys, size);
    if (virt == NULL) {
        mpp_vb_put_block(blk);
        return HI_FAILURE;
    }
    VB_POOL pool = HI_MPI_VB_Handle2PoolId(blk);
    printf("pool id :%d, phyAddr:%x,virAddr:%x\n", pool, phys, (unsigned)(uintptr_t)virt);
    memset(pstVFrameInfo, 0, sizeof(*pstVFrameInfo));
    VIDEO_FRAME_S &f = pstVFrameInfo->stVFrame;
    pstVFrameInfo->u32PoolId = pool;
    f.u32Width = u32Width;
    f.u32Height = u32Height;
    f.enPixelFormat = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
    f.u32PhyAddr[0] = phys;
    // The chroma plane starts right after stride * height luma bytes, in both the physical and the
    // mapped address.
    f.u32PhyAddr[1] = phys + u32Stride * u32Height;
    f.pVirAddr[0] = virt;
    f.pVirAddr[1] = virt + u32Stride * u32Height;
    f.u32Stride[0] = f.u32Stride[1] = f.u32Stride[2] = u32Stride;
    /* Planar file: Y rows, then U and V planes; chroma goes semi-planar. */
    HI_U8 *y = virt;
    for (HI_U32 r = 0; r < u32Height; r++)
        if (fread(y + r * u32Stride, 1, u32Width, pYUVFile) != u32Width)
            break;
    HI_U8 *uv = virt + u32Stride * u32Height;
    HI_U32 cw = u32Width / 2, ch = u32Height / 2;
    // V is staged outside the block because the chroma area first receives the packed U rows and
    // is then interleaved in place.
    std::vector<HI_U8> vplane((size_t)cw * ch);
    // U rows are stored cw bytes apart, which is the packed layout SAMPLE_COMM_VI_PlanToSemi
    // reads. Passing uStride = stride / 2 makes its pair row r land at r * stride; with stride
    // 1920, that is r * 1920.
    for (HI_U32 r = 0; r < ch; r++)
        if (fread(uv + r * cw, 1, cw, pYUVFile) != cw)
            break;
    if (fread(vplane.data(), 1, vplane.size(), pYUVFile) != vplane.size())
        memset(vplane.data(), 128, vplane.size());
    SAMPLE_COMM_VI_PlanToSemi(y, (HI_S32)u32Stride, uv, (HI_S32)(u32Stride / 2), vplane.data(), (HI_S32)cw,
                              (HI_S32)u32Width, (HI_S32)u32Height);
    HI_MPI_SYS_Munmap(virt, size);
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VI_ReleaseVBToPool(VIDEO_FRAME_INFO_S *pstVFrameInfo)
{
    /* Blocks are found by their physical address. */
    HI_U32 phys = pstVFrameInfo->stVFrame.u32PhyAddr[0];
    return mpp_vb_put_block((phys - 0x90000000u) / 0x01000000u);
}

static void wait_enter(void)
{
    int c;
    while ((c = getchar()) != '\n' && c != EOF) {
    }
}

HI_S32 SAMPLE_COMM_VI_FPN_CALIBRATE_CONFIG(const HI_CHAR *pszFilePrefix, ISP_FPN_CALIBRATE_ATTR_S *pstCalibrateAttr)
{
    VI_CHN_ATTR_S chn;
    if (HI_MPI_VI_GetChnAttr(0, &chn) != HI_SUCCESS) {
        printf("get vi chn attr failed!\n");
        return HI_FAILURE;
    }
    // The stride is twice the width rounded down to a multiple of 16: a width of 1920 gives 3840,
    // and 1282 gives 2564 rounded down to 2560. The block size is stride times height.
    HI_U32 stride = (chn.stCapRect.u32Width * 2) / 16 * 16;
    printf("u32Stride: %d\n", stride);
    HI_U32 size = stride * chn.stCapRect.u32Height;
    printf("===============FPN VB Size: %d\n", size);
    VB_BLK blk = HI_MPI_VB_GetBlock(VB_INVALID_POOLID, size, NULL);
    if (blk == VB_INVALID_HANDLE) {
        printf("alloc mem failed!\n");
        return HI_FAILURE;
    }
    VIDEO_FRAME_INFO_S frame;
    memset(&frame, 0, sizeof(frame));
    frame.stVFrame.u32Width = chn.stCapRect.u32Width;
    frame.stVFrame.u32Height = chn.stCapRect.u32Height;
    frame.stVFrame.u32PhyAddr[0] = HI_MPI_VB_Handle2PhysAddr(blk);
    frame.stVFrame.pVirAddr[0] = HI_MPI_SYS_Mmap(frame.stVFrame.u32PhyAddr[0], size);
    frame.stVFrame.u32Stride[0] = stride;
    printf("==========let isp fly ====================");
    printf("\n please turn off camera aperture to start calibrate!");
    printf("---------------press the Enter key to exit!---------------");
    wait_enter();
    // Channel 0 is disabled only around the calibration call and is re-enabled right after it.
    HI_MPI_VI_DisableChn(0);
    /* The frame record lives only for this call: the caller's settings
     * lend it to the calibration and take it back before the return. */
    pstCalibrateAttr->pstFpnFrameInfo = &frame;
    HI_S32 s32Ret = HI_MPI_ISP_FPNCalibrate(0, pstCalibrateAttr);
    pstCalibrateAttr->pstFpnFrameInfo = NULL;
    if (s32Ret != HI_SUCCESS)
        printf("HI_MPI_ISP_FPNCalibrate err: 0x%x\n", s32Ret);
    HI_MPI_VI_EnableChn(0);
    wait_enter();
    char name[256];
    // For example, prefix "fpn" at 1920 x 1080 gives "./fpn_1920_1080_16bit.raw".
    snprintf(name, sizeof(name), "./%s_%d_%d_%dbit.raw", pszFilePrefix, chn.stCapRect.u32Width,
             chn.stCapRect.u32Height, 16);
    FILE *f = fopen(name, "wb");
    if (f != NULL && frame.stVFrame.pVirAddr[0] != NULL) {
        fwrite(frame.stVFrame.pVirAddr[0], 1, size, f);
        // The trailer order is offset, compression flag, size, ISO.
        // SAMPLE_COMM_VI_CORRECTION_CONFIG reads these back from the end, finding the ISO at -4
        // and the offset at -16.
        HI_U32 trailer[4] = {pstCalibrateAttr->u32Offset, frame.stVFrame.enCompressMode ? 1u : 0u, size,
                             pstCalibrateAttr->u32Iso};
        fwrite(trailer, sizeof(HI_U32), 4, f);
        printf("\nsaved dark frame!");
    }
    if (f != NULL)
        fclose(f);
    if (frame.stVFrame.pVirAddr[0] != NULL)
        HI_MPI_SYS_Munmap(frame.stVFrame.pVirAddr[0], size);
    mpp_vb_put_block(blk);
    // The result follows the calibration alone; a failed open or write of the file changes only
    // what is printed.
    return s32Ret == HI_SUCCESS ? HI_SUCCESS : HI_FAILURE;
}

HI_S32 SAMPLE_COMM_VI_CORRECTION_CONFIG(const HI_CHAR *pszFileName, ISP_FPN_ATTR_S *pstFPNAttr)
{
    VI_CHN_ATTR_S chn;
    if (HI_MPI_VI_GetChnAttr(0, &chn) != HI_SUCCESS) {
        printf("get vi chn attr failed!\n");
        return HI_FAILURE;
    }
    printf("\nhit the Enter key,start read dark frame");
    wait_enter();
    printf("open dark frame file: %s. \n", pszFileName);
    FILE *f = fopen(pszFileName, "rb");
    if (f == NULL) {
        printf("open file -> %s fail \n", pszFileName);
        return HI_FAILURE;
    }
    /* Trailer from the end: ISO, size, compression flag, offset. */
    HI_U32 iso = 0, size = 0, compress = 0, offset = 0;
    // Each field is read by seeking relative to the end of the file. The first seek or read that
    // fails closes the file and returns HI_FAILURE.
    struct { long pos; HI_U32 *v; const char *what; } fields[] = {
        {-4, &iso, "get iso failed"}, {-8, &size, "get frame size failed"},
        {-12, &compress, "get compress flag failed"}, {-16, &offset, "get fpn offset failed"}};
    for (auto &fl : fields) {
        if (fseek(f, fl.pos, SEEK_END) != 0 || fread(fl.v, 4, 1, f) != 1) {
            printf("Func: %s(), line: [%d], %s:  %s\n", __FUNCTION__, __LINE__, fl.what, strerror(errno));
            fclose(f);
            return HI_FAILURE;
        }
    }
    VB_BLK blk = HI_MPI_VB_GetBlock(VB_INVALID_POOLID, size, NULL);
    if (blk == VB_INVALID_HANDLE) {
        fclose(f);
        printf("alloc mem failed!\n");
        return HI_FAILURE;
    }
    VIDEO_FRAME_INFO_S frame;
    memset(&frame, 0, sizeof(frame));
    frame.stVFrame.u32PhyAddr[0] = HI_MPI_VB_Handle2PhysAddr(blk);
    frame.stVFrame.pVirAddr[0] = HI_MPI_SYS_Mmap(frame.stVFrame.u32PhyAddr[0], size);
    // The frame data is read from the start of the file, using the size taken from the trailer.
    rewind(f);
    if (frame.stVFrame.pVirAddr[0] != NULL && fread(frame.stVFrame.pVirAddr[0], 1, size, f) != size)
        printf("open file -> %s fail \n", pszFileName);
    fclose(f);
    /* 16 bits a pixel, plus 4 bits per 16 pixels and 128 bits when
     * compressed, in whole 16-byte units. */
    HI_U32 bits = chn.stCapRect.u32Width * 16;
    if (compress)
        bits += chn.stCapRect.u32Width / 16 * 4 + 128;
    // For a width of 1920, uncompressed: 30720 bits gives 3840 bytes and a stride of 3840.
    // Compressed: 30720 + 480 + 128 = 31328 bits, 3916 bytes, rounded up to 3920.
    HI_U32 stride = (bits / 8 + 15) / 16 * 16;
    frame.stVFrame.u32Width = chn.stCapRect.u32Width;
    frame.stVFrame.u32Height = chn.stCapRect.u32Height;
    frame.stVFrame.u32Stride[0] = stride;
    frame.stVFrame.enCompressMode = compress ? COMPRESS_MODE_SEG : COMPRESS_MODE_NONE;
    printf("\nread u32Offset  = 0x%x, u32iso = %d\n", offset, iso);
    printf("FrmSize: %d, stride: %d, compress mode: %d\n", size, stride, compress);
    printf("hit the Enter key,start correction");
    wait_enter();
    pstFPNAttr->bEnable = HI_TRUE;
    pstFPNAttr->u32Offset = offset;
    pstFPNAttr->u32Iso = iso;
    // The frame record is a local, so the pointer is cleared after the call, before the block is
    // unmapped and returned to its pool.
    pstFPNAttr->pstFpnFrameInfo = &frame;
    HI_S32 s32Ret = HI_MPI_ISP_SetFPNAttr(0, pstFPNAttr);
    if (s32Ret != HI_SUCCESS)
        printf("fpn correction fail 0x%x\n", s32Ret);
    pstFPNAttr->pstFpnFrameInfo = NULL;
    if (frame.stVFrame.pVirAddr[0] != NULL)
        HI_MPI_SYS_Munmap(frame.stVFrame.pVirAddr[0], size);
    HI_S32 r = mpp_vb_put_block(blk);
    if (r != HI_SUCCESS)
        printf("SAMPLE_COMM_VI_ReleaseVBToPool fail 0x%x\n", r);
    return s32Ret;
}

HI_S32 SAMPLE_COMM_VI_GetSizeBySensor(PIC_SIZE_E *penSize)
{
    if (penSize == NULL)
        return HI_FAILURE;
    // The mode is a fixed constant from the header, not the running configuration, so the result
    // depends on that constant alone.
    const HI_S32 mode = SAMPLE_VI_MODE_MN34222_MIPI_1080P;
    switch (mode) {
    case 2: case 3: case 5: case 10: *penSize = PIC_HD1080; break;
    case 0: case 1: case 4: case 6: case 7: case 8: case 9: *penSize = PIC_HD720; break;
    default:
        printf("not support this sensor\n");
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VI_GetMaskParam(SAMPLE_VI_MASK_PARAM_S *pstParam)
{
    if (pstParam == NULL)
        return HI_FAILURE;
    const HI_S32 mode = SAMPLE_VI_MODE_MN34222_MIPI_1080P;
    // Mode 9 is tested first because it falls inside the later up-to-10 range. Modes up to 4 get
    // 0x0FFF, modes 5 to 8 and 10 get 0x0EFF, and modes above 10 fail.
    if (mode == 9)
        *pstParam = {1, 0, 0x0FBF};
    else if (mode <= 4)
        *pstParam = {0, 0, 0x0FFF};
    else if (mode <= 10)
        *pstParam = {1, 0, 0x0EFF};
    else {
        printf("not support this sensor\n");
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_VI_GetCcmParam(SAMPLE_VI_CCM_PARAM_S *pstParam)
{
    if (pstParam == NULL)
        return HI_FAILURE;
    // The same table is returned every time, whatever the sensor mode.
    static const SAMPLE_VI_CCM_PARAM_S mode5 = {
        {0, 1, 1, 0}, {256, 298, 0, 21, 24, 280, 18, 3, 12, 259, -260, -265, -235, -20, -30, -5}};
    *pstParam = mode5;
    return HI_SUCCESS;
}
