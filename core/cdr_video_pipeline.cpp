/* The recorder's media start (cdr_media_init) and its video pipeline.
 *
 * One sensor picture of 1920x1080 at 30 frames/s feeds processing group 0,
 * whose four channels feed four encoder channels:
 *   0: H.264 1920x1080, 8192 kbit/s, recording
 *   1: H.264 640x480, 2048 kbit/s, live stream and push
 *   2: JPEG 1920x1080 on request, photos
 *   3: JPEG 176x120 on request, index pictures and previews
 * A failed step unwinds what was built and the start-up goes on without a
 * picture: the readers then get the platform's errors.
 *
 * The orientation (mirror and flip of the processing channels) changes at
 * run time from the phone app's setting and from the accelerometer; both
 * work on the shared channel records, so one lock serialises them. */
#include "core/cdr_video_pipeline.h"

#include "common/sample_comm_log.h"
#include "common/sample_comm_sys.h"
#include "common/sample_comm_venc.h"
#include "common/sample_comm_vpss.h"
#include "core/cdr_audio.h"
#include "core/cdr_photo.h"
#include "core/cdr_config.h"
#include "core/cdr_osd.h"
#include "core/cdr_live_stream.h"
#include "core/cdr_stream_para.h"
#include "platform/mpi_isp.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <mutex>

sample_vi_config_t stViConfig;
VPSS_GRP VpssGrp;
VPSS_CHN VpssChn;
VPSS_GRP_ATTR_S stVpssGrpAttr;
VPSS_CHN_ATTR_S stVpssChnAttr;
VPSS_CHN_MODE_S stVpssChnMode;

const PIC_SIZE_E g_enVideoPicSize[CDR_VIDEO_CHN_NUM] = {PIC_HD1080, PIC_VGA, PIC_HD1080, PIC_QCIF};

/* Guards stVpssChnAttr, stVpssChnMode and VpssChn for a whole channel
 * change. */
static std::mutex g_video_flip_lock;

/* ---- media start ---------------------------------------------------- */

int cdr_media_init(void)
{
    cdr_stream_callbak_clear();

    /* The encoder channels of the stream readers. Set before the video
     * start, which starts the overlay refresh that reads them. */
    gsrec_stPara.s32VencChn = 0;
    gsrec_stPara.s32FrameRate = 30;
    gslive_stPara.s32FrameRate = 30;
    gslive_stPara.s32VencChn = 1;
    gsjpeg_stPara.s32VencChn = 2;

    cdr_video_init();

    /* AUDIO: audio pipeline, speaker volume, microphone sensitivity and the
     * prompt player; installs the audio signal handler last. */
    cdr_audio_init();

    cdr_isp_init();

    /* The index-picture thread on encoder channel 3. */
    cdr_create_qcif_thread();

    return 0;
}

int cdr_video_init(void)
{
    signal(SIGINT, SAMPLE_VENC_HandleSig);
    signal(SIGTERM, SAMPLE_VENC_HandleSig);

    int ret = Video_SubSystem_Init();

    /* Overlay: fonts, logo, text and band regions, then its refresh. */
    OSD_Init();

    cdr_create_region_update_thread();
    return ret;
}

/* Start-up orientation of every processing channel: mirror and flip, then
 * `rotate` 1 clears the flip and 2 the mirror. */
static void startup_orientation(VPSS_CHN_ATTR_S *attr)
{
    attr->bMirror = HI_TRUE;
    attr->bFlip = HI_TRUE;
    int rotate = g_cdr_systemconfig.videoRecord.rotate;
    if (rotate == 1)
        attr->bFlip = HI_FALSE;
    else if (rotate == 2)
        attr->bMirror = HI_FALSE;
}

/* Unwinding helpers; their results are ignored. */
static void undo_venc(void)
{
    for (int chn = CDR_VIDEO_CHN_NUM - 1; chn >= 0; chn--) {
        SAMPLE_COMM_VENC_UnBindVpss(chn, VpssGrp, chn);
        SAMPLE_COMM_VENC_Stop(chn);
    }
}

static void undo_vpss_chn(void)
{
    for (int chn = CDR_VIDEO_CHN_NUM - 1; chn >= 0; chn--)
        SAMPLE_COMM_VPSS_DisableChn(VpssGrp, chn);
}

int Video_SubSystem_Init(void)
{
    std::lock_guard<std::mutex> lock(g_video_flip_lock);
    HI_S32 s32Ret;
    SIZE_S stSize;

    /* 1. Buffer pools: one per entry of the picture-size list. */
    VB_CONF_S stVbConf;
    memset(&stVbConf, 0, sizeof(stVbConf));
    stVbConf.u32MaxPoolCnt = 128;
    for (int i = 0; i < CDR_VIDEO_CHN_NUM; i++) {
        stVbConf.astCommPool[i].u32BlkSize = SAMPLE_COMM_SYS_CalcPicVbBlkSize(
            gs_enNorm, g_enVideoPicSize[i], PIXEL_FORMAT_YUV_SEMIPLANAR_420, SYS_ALIGN_WIDTH);
        stVbConf.astCommPool[i].u32BlkCnt = g_u32BlkCnt;
    }
    s32Ret = SAMPLE_COMM_SYS_Init(&stVbConf);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("system init failed with %d!\n", s32Ret);
        goto END_0;
    }

    /* 2. Video input: MN34222 over MIPI, 1080p30, no WDR. */
    stViConfig.enViMode = SAMPLE_VI_MODE_MN34222_MIPI_1080P;
    stViConfig.enNorm = 2;
    stViConfig.enRotate = 0;
    stViConfig.enViChnSet = 0;
    stViConfig.enWDRMode = 0;
    s32Ret = SAMPLE_COMM_VI_StartVi(&stViConfig);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("start vi failed!\n");
        goto END_1;
    }

    /* 3. Size of list entry 0. */
    s32Ret = SAMPLE_COMM_SYS_GetPicSize(gs_enNorm, g_enVideoPicSize[0], &stSize);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("SAMPLE_COMM_SYS_GetPicSize failed!\n");
        goto END_1;
    }

    /* 4. Processing group 0. */
    VpssGrp = 0;
    memset(&stVpssGrpAttr, 0, sizeof(stVpssGrpAttr));
    stVpssGrpAttr.u32MaxW = stSize.u32Width;
    stVpssGrpAttr.u32MaxH = stSize.u32Height;
    stVpssGrpAttr.enPixFmt = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
    stVpssGrpAttr.bIeEn = HI_FALSE;
    stVpssGrpAttr.bDciEn = HI_FALSE;
    stVpssGrpAttr.bNrEn = HI_TRUE;
    stVpssGrpAttr.bHistEn = HI_FALSE;
    stVpssGrpAttr.enDieMode = 1;
    s32Ret = SAMPLE_COMM_VPSS_StartGroup(VpssGrp, &stVpssGrpAttr);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("Start Vpss failed!\n");
        goto END_2;
    }

    /* 5. Video input to the group. */
    s32Ret = SAMPLE_COMM_VI_BindVpss(stViConfig.enViMode);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("Vi bind Vpss failed!\n");
        goto END_3;
    }

    /* 6. Processing channels 0 to 3. */
    for (int chn = 0; chn < CDR_VIDEO_CHN_NUM; chn++) {
        VpssChn = chn;
        if (chn > 0) {
            s32Ret = SAMPLE_COMM_SYS_GetPicSize(gs_enNorm, g_enVideoPicSize[chn], &stSize);
            if (s32Ret != HI_SUCCESS) {
                SAMPLE_PRT("SAMPLE_COMM_SYS_GetPicSize failed!\n");
                goto END_4;
            }
        }
        memset(&stVpssChnAttr, 0, sizeof(stVpssChnAttr));
        startup_orientation(&stVpssChnAttr);
        /* The H.264 channels run at 30/30; the JPEG channels take every
         * picture they ask for. */
        stVpssChnAttr.s32SrcFrameRate = chn < 2 ? 30 : -1;
        stVpssChnAttr.s32DstFrameRate = chn < 2 ? 30 : -1;
        memset(&stVpssChnMode, 0, sizeof(stVpssChnMode));
        stVpssChnMode.enChnMode = VPSS_CHN_MODE_USER;
        stVpssChnMode.u32Width = stSize.u32Width;
        stVpssChnMode.u32Height = stSize.u32Height;
        stVpssChnMode.bDouble = HI_FALSE;
        stVpssChnMode.enPixelFormat = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
        stVpssChnMode.enCompressMode = chn < 2 ? COMPRESS_MODE_SEG : COMPRESS_MODE_NONE;
        s32Ret = SAMPLE_COMM_VPSS_EnableChn(VpssGrp, VpssChn, &stVpssChnAttr, &stVpssChnMode, NULL);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("Enable vpss chn failed!\n");
            goto END_4;
        }
    }

    /* 7, 8. H.264 channels 0 and 1, constant bit rate, baseline. */
    for (int chn = 0; chn < 2; chn++) {
        s32Ret = SAMPLE_COMM_VENC_Start(chn, PT_H264, gs_enNorm, g_enVideoPicSize[chn], SAMPLE_RC_CBR, 0);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("Start Venc failed!\n");
            goto END_5;
        }
        s32Ret = SAMPLE_COMM_VENC_BindVpss(chn, VpssGrp, chn);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("Start Venc failed!\n");
            goto END_5;
        }
    }

    /* 9, 10. JPEG channels 2 and 3, one picture on request. */
    for (int chn = 2; chn < CDR_VIDEO_CHN_NUM; chn++) {
        s32Ret = SAMPLE_COMM_SYS_GetPicSize(gs_enNorm, g_enVideoPicSize[chn], &stSize);
        if (s32Ret == HI_SUCCESS)
            s32Ret = SAMPLE_COMM_VENC_SnapStart(chn, &stSize, HI_FALSE);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("Start snap failed!\n");
            goto END_5;
        }
        s32Ret = SAMPLE_COMM_VENC_BindVpss(chn, VpssGrp, chn);
        if (s32Ret != HI_SUCCESS) {
            SAMPLE_PRT("Start Venc failed!\n");
            goto END_5;
        }
    }

    printf("%s OK \r\n", "Video_SubSystem_Init");
    return HI_SUCCESS;

END_5:
    undo_venc();
    SAMPLE_COMM_VI_UnBindVpss(stViConfig.enViMode);
END_4:
    undo_vpss_chn();
END_3:
    SAMPLE_COMM_VI_UnBindVpss(stViConfig.enViMode);
END_2:
    SAMPLE_COMM_VPSS_StopGroup(VpssGrp);
END_1:
    SAMPLE_COMM_VI_StopVi(&stViConfig);
END_0:
    SAMPLE_COMM_SYS_Exit();
    return s32Ret;
}

/* ---- orientation ----------------------------------------------------- */

int SetVodieFlip(unsigned int mirror, unsigned int flip, int chn, int size_index)
{
    std::lock_guard<std::mutex> lock(g_video_flip_lock);
    /* The size list has four entries: anything else would read past it. */
    if (size_index < 0 || size_index >= CDR_VIDEO_CHN_NUM)
        return -1;

    memset(&stVpssChnAttr, 0, sizeof(stVpssChnAttr));
    HI_S32 s32Ret = HI_MPI_VPSS_GetChnAttr(VpssGrp, chn, &stVpssChnAttr);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("%s failed with %#x\n", "SetVodieFlip", s32Ret);
        return -1;
    }
    VpssChn = chn;
    SAMPLE_COMM_VPSS_DisableChn(VpssGrp, VpssChn);

    SIZE_S stSize;
    s32Ret = SAMPLE_COMM_SYS_GetPicSize(gs_enNorm, g_enVideoPicSize[size_index], &stSize);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("SAMPLE_COMM_SYS_GetPicSize failed!\n");
        return -1;
    }
    memset(&stVpssChnMode, 0, sizeof(stVpssChnMode));
    stVpssChnMode.enChnMode = VPSS_CHN_MODE_USER;
    stVpssChnMode.u32Width = stSize.u32Width;
    stVpssChnMode.u32Height = stSize.u32Height;
    stVpssChnMode.bDouble = HI_FALSE;
    stVpssChnMode.enPixelFormat = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
    stVpssChnMode.enCompressMode = COMPRESS_MODE_NONE;
    if (mirror < 2)
        stVpssChnAttr.bMirror = (HI_S32)mirror;
    if (flip < 2)
        stVpssChnAttr.bFlip = (HI_S32)flip;
    stVpssChnAttr.s32SrcFrameRate = 30;
    stVpssChnAttr.s32DstFrameRate = 30;
    s32Ret = SAMPLE_COMM_VPSS_EnableChn(VpssGrp, VpssChn, &stVpssChnAttr, &stVpssChnMode, NULL);
    if (s32Ret != HI_SUCCESS) {
        SAMPLE_PRT("Enable vpss chn failed!\n");
        return -1;
    }
    return 0;
}

int cdr_set_video_type(int value)
{
    g_cdr_systemconfig.videoRecord.type = value;
    return 0;
}

int cdr_set_video_mode(int value)
{
    g_cdr_systemconfig.videoRecord.mode = value;
    return 0;
}

int cdr_set_video_rotate(int value)
{
    g_cdr_systemconfig.videoRecord.rotate = value;
    unsigned int mirror, flip;
    switch (value) {
    case 0: mirror = 1; flip = 1; break;
    case 1: mirror = 3; flip = 0; break;   /* flip cleared, mirror kept */
    case 2: mirror = 0; flip = 3; break;   /* mirror cleared, flip kept */
    default: return 0;                     /* 3 (automatic) and others */
    }
    for (int chn = 0; chn < CDR_VIDEO_CHN_NUM; chn++)
        SetVodieFlip(mirror, flip, chn, chn);
    return 0;
}

/* ---- ISP exposure ----------------------------------------------------- */

int cdr_isp_init(void)
{
    cdr_isp_set_exposure();
    return 0;
}

int cdr_isp_set_exposure(void)
{
    ISP_EXPOSURE_ATTR_S stExpAttr;
    memset(&stExpAttr, 0, sizeof(stExpAttr));
    HI_MPI_ISP_GetExposureAttr(0, &stExpAttr);
    /* Gains in 1/1024: keep noise down at night, a little below neutral
     * exposure so that headlights do not burn out. */
    stExpAttr.stAuto.stAGainRange.u32Max = 4096;
    stExpAttr.stAuto.stAGainRange.u32Min = 1024;
    stExpAttr.stAuto.stDGainRange.u32Max = 2048;
    stExpAttr.stAuto.stDGainRange.u32Min = 1024;
    stExpAttr.stAuto.stISPDGainRange.u32Max = 2048;
    stExpAttr.stAuto.stISPDGainRange.u32Min = 1024;
    stExpAttr.stAuto.stSysGainRange.u32Max = 8192;
    stExpAttr.stAuto.stSysGainRange.u32Min = 1024;
    stExpAttr.stAuto.u16EVBias = 900;
    HI_MPI_ISP_SetExposureAttr(0, &stExpAttr);
    return 0;
}

int cdr_create_region_update_thread(void)
{
    pthread_t tid;
    int err = pthread_create(&tid, NULL, region_update_thread_pro, NULL);
    if (err != 0) {
        printf("pthread_create failed, %d, %s\n", err, strerror(err));
        return -1;
    }
    pthread_detach(tid);
    return 0;
}

/* ---- signals ------------------------------------------------------------ */

void SAMPLE_VENC_HandleSig(int signo)
{
    if (signo == SIGINT || signo == SIGTSTP) {
        SAMPLE_COMM_SYS_Exit();
        printf("\033[0;31mprogram termination abnormally!\033[0;39m\n");
    }
    fflush(stdout);
    /* _exit: no destructors run under threads that are still working. */
    _exit(-1);
}

void cdr_video_exit_sig(int signo)
{
    if (signo == SIGINT || signo == SIGTSTP) {
        SAMPLE_COMM_SYS_Exit();
        printf("\033[0;31mprogram exit abnormally!\033[0;39m\n");
    }
    fflush(stdout);
    _exit(0);
}

/* ---- functions no flow uses ------------------------------------------- */

int cdr_video_deinit(void)
{
    for (int chn = CDR_VIDEO_CHN_NUM - 1; chn >= 0; chn--) {
        SAMPLE_COMM_VENC_UnBindVpss(chn, 0, chn);
        SAMPLE_COMM_VENC_Stop(chn);
    }
    SAMPLE_COMM_VI_UnBindVpss(SAMPLE_VI_MODE_MN34222_MIPI_1080P);
    for (int chn = CDR_VIDEO_CHN_NUM - 1; chn >= 0; chn--)
        SAMPLE_COMM_VPSS_DisableChn(0, chn);
    SAMPLE_COMM_VPSS_StopGroup(0);
    sample_vi_config_t cfg = {SAMPLE_VI_MODE_MN34222_MIPI_1080P, 2, 0, 0, 0};
    SAMPLE_COMM_VI_StopVi(&cfg);
    SAMPLE_COMM_SYS_Exit();
    return 0;
}

int cdr_video_exit(void)
{
    cdr_video_deinit();
    return 0;
}

int cdr_video_stop_all(void)
{
    for (int chn = 0; chn < CDR_VIDEO_CHN_NUM; chn++) {
        SAMPLE_COMM_VENC_UnBindVpss(chn, 0, chn);
        SAMPLE_COMM_VENC_Stop(chn);
    }
    for (int chn = 0; chn < CDR_VIDEO_CHN_NUM; chn++)
        SAMPLE_COMM_VPSS_DisableChn(0, chn);
    SAMPLE_COMM_VI_UnBindVpss(stViConfig.enViMode);
    SAMPLE_COMM_VPSS_StopGroup(0);
    SAMPLE_COMM_VI_StopVi(&stViConfig);
    return 0;
}

int cdr_printf_gama(void)
{
    ISP_GAMMA_ATTR_S stGammaAttr;
    memset(&stGammaAttr, 0, sizeof(stGammaAttr));
    HI_S32 s32Ret = HI_MPI_ISP_GetGammaAttr(0, &stGammaAttr);
    if (s32Ret != HI_SUCCESS) {
        printf("[%s]-%d: ", "cdr_printf_gama", __LINE__);
        printf("HI_MPI_VENC_GetH264Dblk failed with %#x!\n", s32Ret);
        return -1;
    }
    printf("stGammaAttr.bEnable:%d\n", stGammaAttr.bEnable);
    printf("stGammaAttr.enCurveType:%d\n", stGammaAttr.enCurveType);
    for (int i = 0; i < GAMMA_NODE_NUM; i++) {
        printf("%d ", stGammaAttr.u16Table[i]);
        if (i % 16 == 15)
            printf("\n");
    }
    printf("\n");
    return 0;
}

int cdr_isp_set_drc(void)
{
    ISP_DRC_ATTR_S stDRC;
    memset(&stDRC, 0, sizeof(stDRC));
    HI_MPI_ISP_GetDRCAttr(0, &stDRC);
    stDRC.bEnable = HI_TRUE;
    stDRC.enOpType = 0;
    HI_MPI_ISP_SetDRCAttr(0, &stDRC);
    return 0;
}

int cdr_isp_set_defog(void)
{
    ISP_DEFOG_ATTR_S stDefog;
    memset(&stDefog, 0, sizeof(stDefog));
    HI_MPI_ISP_GetDeFogAttr(0, &stDefog);
    stDefog.bEnable = HI_TRUE;
    stDefog.u8HorizontalBlock = 6;
    stDefog.u8VerticalBlock = 6;
    stDefog.enOpType = 0;
    stDefog.stAuto.u8strength = 128;
    HI_MPI_ISP_SetDeFogAttr(0, &stDefog);
    return 0;
}

int cdr_video_nop(void)
{
    return 0;
}
