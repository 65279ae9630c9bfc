/* The recorder's audio start: the pipeline built once by the media start
 * (microphone -> AAC encoder channel 0, read by the record thread; decoder
 * channel 0 -> speaker, fed by the prompt player), the speaker volume and
 * microphone set from the configuration, and the signal handler in force
 * for SIGINT and SIGTERM from then on. Nothing built is undone on a failed
 * step: the pipeline stays as far as it got and the player is not started. */
#include "core/cdr_audio.h"

#include "common/audio_aac_adp.h"
#include "common/audio_comm.h"
#include "common/sample_comm_sys.h"
#include "core/cdr_config.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static HI_U32 gs_enPayloadType = PT_AAC;   /* payload of the audio encoder */

void SAMPLE_AUDIO_HandleSig(int signo)
{
    if (signo == SIGINT || signo == SIGTERM) {
        SAMPLE_COMM_AUDIO_DestoryAllTrd();
        SAMPLE_COMM_SYS_Exit();
        printf("\033[0;31mprogram exit abnormally!\033[0;39m\n");
    }
    fflush(stdout);
    /* _exit: no destructors run under threads that are still working. */
    _exit(0);
}

#define AUDIO_STEP_FAILED(ret, line) \
    printf("s32Ret=%#x,fuc:%s,line:%d\n", (unsigned)(ret), "cdr_AUDIO_AiAencAo", line)

/* One mono 16-bit channel: the microphone's and the speaker's device
 * attributes differ only in rate and frame length. */
static AUDIO_DEV_ATTR_S mono_attr(HI_U32 rate, HI_U32 pt_per_frame)
{
    AUDIO_DEV_ATTR_S a;
    memset(&a, 0, sizeof(a));
    a.u32SampleRate = rate;
    a.u32BitWidth = AUDIO_BIT_WIDTH_16;
    a.u32WorkMode = 0;
    a.u32SoundMode = AUDIO_SOUND_MODE_MONO;
    a.u32Flag = 0;
    a.u32FrmNum = 30;
    a.u32PtNumPerFrm = pt_per_frame;
    a.u32ChnCnt = 1;
    a.u32ClkSel = 0;
    return a;
}

int cdr_AUDIO_AiAencAo(void)
{
    const HI_S32 AiDev = 0, AiChn = 0, AeChn = 0;
    const HI_S32 AdChn = 0, AoDev = 0, AoChn = 0;
    HI_S32 s32Ret;

    AUDIO_DEV_ATTR_S stAioAttr = mono_attr(16000, 1024);

    s32Ret = RegisterAACEncoder();
    if (s32Ret != HI_SUCCESS)
        printf("RegisterAACEncoder failed with %#x\n", (unsigned)s32Ret);
    s32Ret = RegisterAACDecoder();
    if (s32Ret != HI_SUCCESS)
        printf("RegisterAACDecoder failed with %#x\n", (unsigned)s32Ret);

    AI_VQE_ATTR_S stAiVqeAttr;
    memset(&stAiVqeAttr, 0, sizeof(stAiVqeAttr));
    stAiVqeAttr.bHpfOpen = 1;
    stAiVqeAttr.bAecOpen = 1;
    stAiVqeAttr.bAnrOpen = 1;
    stAiVqeAttr.bRnrOpen = 0;
    stAiVqeAttr.bAgcOpen = 1;
    stAiVqeAttr.bEqOpen = 0;
    stAiVqeAttr.bHdrOpen = 0;
    stAiVqeAttr.u32WorkSampleRate = 16000;
    stAiVqeAttr.u32FrameSample = 1024;
    stAiVqeAttr.enWorkstate = 2;
    stAiVqeAttr.bHpfUsrMode = 1;
    stAiVqeAttr.u32HpfFreq = 150;
    stAiVqeAttr.bAecUsrMode = 0;   /* AEC, ANR and AGC: platform defaults */
    stAiVqeAttr.bAnrUsrMode = 0;
    stAiVqeAttr.bAgcUsrMode = 0;

    s32Ret = SAMPLE_COMM_AUDIO_CfgAcodec(&stAioAttr);
    if (s32Ret != HI_SUCCESS) {
        AUDIO_STEP_FAILED(s32Ret, 165);
        return HI_FAILURE;
    }
    s32Ret = SAMPLE_COMM_AUDIO_StartAi(AiDev, 1, &stAioAttr, 0, HI_FALSE, &stAiVqeAttr, 1);
    if (s32Ret != HI_SUCCESS) {
        AUDIO_STEP_FAILED(s32Ret, 176);
        return HI_FAILURE;
    }
    s32Ret = SAMPLE_COMM_AUDIO_StartAenc(1, 1024, gs_enPayloadType);
    if (s32Ret != HI_SUCCESS) {
        AUDIO_STEP_FAILED(s32Ret, 187);
        return HI_FAILURE;
    }
    s32Ret = SAMPLE_COMM_AUDIO_BindAiAenc(AiDev, AiChn, AeChn);
    if (s32Ret != HI_SUCCESS) {
        AUDIO_STEP_FAILED(s32Ret, 213);
        return s32Ret;
    }
    printf("Ai(%d,%d) bind to AencChn:%d ok!\n", AiDev, AiChn, AeChn);

    stAioAttr = mono_attr(8000, 320);

    s32Ret = SAMPLE_COMM_AUDIO_StartAdec(AdChn, PT_LPCM);
    if (s32Ret != HI_SUCCESS) {
        AUDIO_STEP_FAILED(s32Ret, 237);
        return HI_FAILURE;
    }
    s32Ret = SAMPLE_COMM_AUDIO_StartAo(AoDev, 1, &stAioAttr, 0, HI_FALSE, NULL, 0);
    if (s32Ret != HI_SUCCESS) {
        AUDIO_STEP_FAILED(s32Ret, 245);
        return HI_FAILURE;
    }
    s32Ret = SAMPLE_COMM_AUDIO_BindAdecAo(AoDev, AoChn, AdChn);
    if (s32Ret != HI_SUCCESS) {
        AUDIO_STEP_FAILED(s32Ret, 252);
        return HI_FAILURE;
    }
    printf("bind adec:%d to ao(%d,%d) ok \n", AdChn, AoDev, AoChn);

    cdr_audio_play_thread_init();
    return HI_SUCCESS;
}

int cdr_audio_init(void)
{
    signal(SIGINT, SAMPLE_AUDIO_HandleSig);
    signal(SIGTERM, SAMPLE_AUDIO_HandleSig);
    gs_enPayloadType = PT_AAC;
    int ret = cdr_AUDIO_AiAencAo();
    Set_VolumeCtrl(g_cdr_systemconfig.volume);
    Set_VolumeRecordingSensitivity(g_cdr_systemconfig.volumeRecordingSensitivity);
    return ret;
}

void cdr_audio_usage(void)
{
    printf("\n\n/************************************/\n");
    printf("please choose the case which you want to run:\n");
    printf("\t0:  start AI to AO loop\n");
    printf("\t1:  send audio frame to AENC channel from AI, save them\n");
    printf("\t2:  read audio stream from file, decode and send AO\n");
    printf("\t3:  start AI(AEC/ANR/ALC process), then send to AO\n");
    printf("\tq:  quit whole audio sample\n\n");
    printf("sample command:");
}

int cdr_audio_nop(void)
{
    return 0;
}
