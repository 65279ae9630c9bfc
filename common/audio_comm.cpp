/* The audio corner of the media platform layer. The recorder's audio
 * pipeline calls these once at start-up: codec set-up through /dev/acodec,
 * microphone input with voice-quality enhancement, AAC encoder channel,
 * raw-PCM decoder channel, speaker output, and the two bindings. None of the
 * start operations undoes its earlier steps when a later one fails: the
 * caller unwinds. The sample workers at the end are not started by the
 * recorder; the tear-down of its signal handler stops any that run. */
#include "platform/acodec.h"
#include "common/audio_comm.h"

#include "core/cdr_config.h"
#include "platform/board_dev.h"
#include "platform/mpp_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>


// Values written to the codec's I2S sample-rate select; SAMPLE_INNER_CODEC_CfgAudio picks one for
// each group of rates listed.
#define ACODEC_FS_8000   24   /* 8000, 11025, 12000 Hz */
#define ACODEC_FS_16000  25   /* 16000, 22050, 24000 Hz */
#define ACODEC_FS_32000  26   /* 32000, 44100, 48000 Hz */
#define ACODEC_FS_64000  27   /* 64000, 96000 Hz */
#define ACODEC_MIXER_IN1 4    /* the microphone input */

// AAC type and bit rate that SAMPLE_COMM_AUDIO_StartAenc copies into the AAC record, so a change
// affects only channels created afterwards. At the fixed 16000 Hz rate, 16000 bit/s lies on the
// lower bound of the AAC-LC window.
HI_U32 gs_enAacType = AAC_TYPE_AACLC;
HI_U32 gs_enAacBps = 16000;

// Maps the configured volume to the codec output value. 0 gives -121; any other value v gives (v +
// 1) / 2 - 44 with integer division. For example, 1 gives -43, 50 gives -19 and 100 gives 6.
HI_S32 SAMPLE_COMM_AUDIO_OutputVolume(HI_S32 s32Volume)
{
    return s32Volume == 0 ? -121 : (s32Volume + 1) / 2 - 44;
}

// Opens the codec device, resets it, then sets the sample rate, microphone input, microphone
// gains, input and output volume and DAC mute, and closes the device. It returns HI_FAILURE only
// for a failed open, an unsupported rate, or a failed rate or input selection; gain, volume and
// mute failures only print. Every step after the open runs even when an earlier step failed.
HI_S32 SAMPLE_INNER_CODEC_CfgAudio(HI_U32 enSample)
{
    HI_S32 fdAcodec = dev_open(ACODEC_FILE, O_RDWR);
    if (fdAcodec < 0) {
        printf("%s: can't open Acodec,%s\n", __FUNCTION__, ACODEC_FILE);
        return HI_FAILURE;
    }
    HI_S32 ret = HI_SUCCESS;
    if (dev_ioctl(fdAcodec, ACODEC_SOFT_RESET_CTRL, NULL) != 0)
        printf("Reset audio codec error\n");

    int i2s_fs_sel;
    switch (enSample) {
    case 8000: case 11025: case 12000:
        i2s_fs_sel = ACODEC_FS_8000;
        break;
    case 16000: case 22050: case 24000:
        i2s_fs_sel = ACODEC_FS_16000;
        break;
    case 32000: case 44100: case 48000:
        i2s_fs_sel = ACODEC_FS_32000;
        break;
    case 64000: case 96000:
        i2s_fs_sel = ACODEC_FS_64000;
        break;
    // After an unsupported rate the remaining steps still run, with a select value of 0, but the
    // function returns HI_FAILURE.
    default:
        printf("%s: not support enSample:%d\n", __FUNCTION__, (int)enSample);
        ret = HI_FAILURE;
        i2s_fs_sel = 0;
        break;
    }
    if (dev_ioctl(fdAcodec, ACODEC_SET_I2S1_FS, &i2s_fs_sel) != 0) {
        printf("%s: set acodec sample rate failed\n", __FUNCTION__);
        ret = HI_FAILURE;
    }
    int input_mode = ACODEC_MIXER_IN1;
    if (dev_ioctl(fdAcodec, ACODEC_SET_MIXER_MIC, &input_mode) != 0) {
        printf("%s: select acodec input_mode failed\n", __FUNCTION__);
        ret = HI_FAILURE;
    }

    // The recording sensitivity times 5, applied equally to both microphone channels; for example,
    // sensitivity 3 gives a gain of 15.
    int gain_mic = g_cdr_systemconfig.volumeRecordingSensitivity * 5;
    if (dev_ioctl(fdAcodec, ACODEC_SET_GAIN_MICL, &gain_mic) != 0)
        printf("ioctl err!\n");
    if (dev_ioctl(fdAcodec, ACODEC_SET_GAIN_MICR, &gain_mic) != 0)
        printf("ioctl err!\n");
    int input_vol = 45;
    if (dev_ioctl(fdAcodec, ACODEC_SET_INPUT_VOL, &input_vol) != 0)
        printf("ioctl err!\n");

    int iVol = SAMPLE_COMM_AUDIO_OutputVolume(g_cdr_systemconfig.volume);
    printf("=================iVol:%d\n", iVol);
    if (dev_ioctl(fdAcodec, ACODEC_SET_OUTPUT_VOL, &iVol) != 0)
        printf("ioctl err!\n");

    // The second word is 1 only when the low byte of the configured volume is 0: volume 0 gives
    // {0, 1} and volume 40 gives {0, 0}. The same array goes to both DAC mute controls.
    int mute[2] = {0, (g_cdr_systemconfig.volume & 0xFF) == 0 ? 1 : 0};
    if (dev_ioctl(fdAcodec, ACODEC_SET_DACL_MUTE, mute) != 0)
        printf("ioctl err!\n");
    if (dev_ioctl(fdAcodec, ACODEC_SET_DACR_MUTE, mute) != 0)
        printf("ioctl err!\n");

    dev_close(fdAcodec);
    return ret;
}

// Only the sample rate from the attributes reaches the codec; any failure is passed on unchanged.
HI_S32 SAMPLE_COMM_AUDIO_CfgAcodec(const AUDIO_DEV_ATTR_S *pstAioAttr)
{
    HI_S32 s32Ret = SAMPLE_INNER_CODEC_CfgAudio(pstAioAttr->u32SampleRate);
    if (s32Ret != HI_SUCCESS) {
        printf("%s:SAMPLE_INNER_CODEC_CfgAudio failed\n", __FUNCTION__);
        return s32Ret;
    }
    return HI_SUCCESS;
}

// Sets the device attributes and enables the device. Then, for each channel, it enables the
// channel, optionally enables resampling to enOutSampleRate, and optionally sets and enables
// enhancement. The first failure returns its code and leaves the earlier steps in place.
HI_S32 SAMPLE_COMM_AUDIO_StartAi(HI_S32 AiDevId, HI_S32 s32AiChnCnt, const AUDIO_DEV_ATTR_S *pstAioAttr,
                                 HI_U32 enOutSampleRate, HI_BOOL bResampleEn, const HI_VOID *pstAiVqeAttr,
                                 HI_U32 u32AiVqeType)
{
    HI_S32 s32Ret = HI_MPI_AI_SetPubAttr(AiDevId, pstAioAttr);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_AI_SetPubAttr(%d) failed with %#x\n", __FUNCTION__, AiDevId, (unsigned)s32Ret);
        return s32Ret;
    }
    s32Ret = HI_MPI_AI_Enable(AiDevId);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_AI_Enable(%d) failed with %#x\n", __FUNCTION__, AiDevId, (unsigned)s32Ret);
        return s32Ret;
    }
    for (HI_S32 i = 0; i < s32AiChnCnt; i++) {
        // The loop index divided by sound mode + 1: with sound mode 1, indices 0 and 1 both enable
        // channel 0; with sound mode 0, each index is its own channel. The steps after it still
        // use i.
        s32Ret = HI_MPI_AI_EnableChn(AiDevId, i / (HI_S32)(pstAioAttr->u32SoundMode + 1));
        if (s32Ret != HI_SUCCESS) {
            printf("%s: HI_MPI_AI_EnableChn(%d,%d) failed with %#x\n", __FUNCTION__, AiDevId, i,
                   (unsigned)s32Ret);
            return s32Ret;
        }
        if (bResampleEn == HI_TRUE) {
            s32Ret = HI_MPI_AI_EnableReSmp(AiDevId, i, enOutSampleRate);
            if (s32Ret != HI_SUCCESS) {
                printf("%s: HI_MPI_AI_EnableReSmp(%d,%d) failed with %#x\n", __FUNCTION__, AiDevId, i,
                       (unsigned)s32Ret);
                return s32Ret;
            }
        }
        // When attributes are given, type 0 skips enhancement entirely, type 1 sets it and then
        // enables it, and any other type fails.
        if (pstAiVqeAttr != NULL) {
            HI_BOOL bAiVqe = HI_TRUE;
            switch (u32AiVqeType) {
            case 0:
                s32Ret = HI_SUCCESS;
                bAiVqe = HI_FALSE;
                break;
            case 1:
                /* The echo reference is output device 0, same channel. */
                s32Ret = HI_MPI_AI_SetVqeAttr(AiDevId, i, 0, i, (const AI_VQE_ATTR_S *)pstAiVqeAttr);
                break;
            default:
                s32Ret = HI_FAILURE;
                break;
            }
            if (s32Ret != HI_SUCCESS) {
                printf("%s: SetAiVqe%d(%d,%d) failed with %#x\n", __FUNCTION__, (int)u32AiVqeType, AiDevId, i,
                       (unsigned)s32Ret);
                return s32Ret;
            }
            if (bAiVqe) {
                s32Ret = HI_MPI_AI_EnableVqe(AiDevId, i);
                if (s32Ret != HI_SUCCESS) {
                    printf("%s: HI_MPI_AI_EnableVqe(%d,%d) failed with %#x\n", __FUNCTION__, AiDevId, i,
                           (unsigned)s32Ret);
                    return s32Ret;
                }
            }
        }
    }
    return HI_SUCCESS;
}

// Undoes StartAi channel by channel: resampling and enhancement are disabled only when the flags
// say so, and the device is disabled after all channels. The first failure stops here and leaves
// the remaining channels and the device enabled.
HI_S32 SAMPLE_COMM_AUDIO_StopAi(HI_S32 AiDevId, HI_S32 s32AiChnCnt, HI_BOOL bResampleEn, HI_BOOL bVqeEn)
{
    HI_S32 s32Ret;
    for (HI_S32 i = 0; i < s32AiChnCnt; i++) {
        if (bResampleEn == HI_TRUE) {
            s32Ret = HI_MPI_AI_DisableReSmp(AiDevId, i);
            if (s32Ret != HI_SUCCESS) {
                printf("[Func]:%s [Line]:%d [Info]:%s\n", __FUNCTION__, __LINE__, "failed");
                return s32Ret;
            }
        }
        if (bVqeEn == HI_TRUE) {
            s32Ret = HI_MPI_AI_DisableVqe(AiDevId, i);
            if (s32Ret != HI_SUCCESS) {
                printf("[Func]:%s [Line]:%d [Info]:%s\n", __FUNCTION__, __LINE__, "failed");
                return s32Ret;
            }
        }
        s32Ret = HI_MPI_AI_DisableChn(AiDevId, i);
        if (s32Ret != HI_SUCCESS) {
            printf("[Func]:%s [Line]:%d [Info]:%s\n", __FUNCTION__, __LINE__, "failed");
            return s32Ret;
        }
    }
    s32Ret = HI_MPI_AI_Disable(AiDevId);
    if (s32Ret != HI_SUCCESS) {
        printf("[Func]:%s [Line]:%d [Info]:%s\n", __FUNCTION__, __LINE__, "failed");
        return s32Ret;
    }
    return HI_SUCCESS;
}

// Like StartAi for output, plus a mix track mode that is read back for the log and a fixed device
// volume. Failures before the channel loop, and failures of channel enable or resampling, return
// HI_FAILURE instead of the platform code.
HI_S32 SAMPLE_COMM_AUDIO_StartAo(HI_S32 AoDevId, HI_S32 s32AoChnCnt, const AUDIO_DEV_ATTR_S *pstAioAttr,
                                 HI_U32 enInSampleRate, HI_BOOL bResampleEn, const HI_VOID *pstAoVqeAttr,
                                 HI_U32 u32AoVqeType)
{
    HI_S32 s32Ret = HI_MPI_AO_SetPubAttr(AoDevId, pstAioAttr);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_AO_SetPubAttr(%d) failed with %#x!\n", __FUNCTION__, AoDevId, (unsigned)s32Ret);
        return HI_FAILURE;
    }
    s32Ret = HI_MPI_AO_Enable(AoDevId);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_AO_Enable(%d) failed with %#x!\n", __FUNCTION__, AoDevId, (unsigned)s32Ret);
        return HI_FAILURE;
    }
    HI_U32 enTrackMode = AUDIO_TRACK_MIX;
    s32Ret = HI_MPI_AO_SetTrackMode(AoDevId, enTrackMode);
    if (s32Ret != HI_SUCCESS) {
        printf("Ao set track mode failure! AoDev: %d, enTrackMode: %d, s32Ret:0x%x.\n", AoDevId,
               (int)enTrackMode, (unsigned)s32Ret);
        return s32Ret;
    }
    s32Ret = HI_MPI_AO_GetTrackMode(AoDevId, &enTrackMode);
    if (s32Ret != HI_SUCCESS) {
        printf("Ao get track mode failure! AoDev: %d, s32Ret: 0x%x.\n", AoDevId, (unsigned)s32Ret);
        return s32Ret;
    }
    printf("HI_MPI_AO_GetTrackMode:%d\r\n", (int)enTrackMode);
    // Fixed device volume of 6; a failure here only prints and start-up continues.
    s32Ret = HI_MPI_AO_SetVolume(AoDevId, 6);
    if (s32Ret != HI_SUCCESS)
        printf("%s: HI_MPI_AO_SetVolume(%d), failed with %#x!\n", __FUNCTION__, AoDevId, (unsigned)s32Ret);

    for (HI_S32 i = 0; i < s32AoChnCnt; i++) {
        // Same channel index as in StartAi: the loop index divided by sound mode + 1.
        s32Ret = HI_MPI_AO_EnableChn(AoDevId, i / (HI_S32)(pstAioAttr->u32SoundMode + 1));
        if (s32Ret != HI_SUCCESS) {
            printf("%s: HI_MPI_AO_EnableChn(%d) failed with %#x!\n", __FUNCTION__, i, (unsigned)s32Ret);
            return HI_FAILURE;
        }
        if (bResampleEn == HI_TRUE) {
            // Disables any earlier resampling first; if that disable fails, the enable is skipped
            // and the start fails.
            s32Ret = HI_MPI_AO_DisableReSmp(AoDevId, i);
            if (s32Ret == HI_SUCCESS)
                s32Ret = HI_MPI_AO_EnableReSmp(AoDevId, i, enInSampleRate);
            if (s32Ret != HI_SUCCESS) {
                printf("%s: HI_MPI_AO_EnableReSmp(%d,%d) failed with %#x!\n", __FUNCTION__, AoDevId, i,
                       (unsigned)s32Ret);
                return HI_FAILURE;
            }
        }
        if (pstAoVqeAttr != NULL) {
            HI_BOOL bAoVqe = HI_TRUE;
            switch (u32AoVqeType) {
            case 0:
                s32Ret = HI_SUCCESS;
                bAoVqe = HI_FALSE;
                break;
            case 1:
                s32Ret = HI_MPI_AO_SetVqeAttr(AoDevId, i, (const AO_VQE_ATTR_S *)pstAoVqeAttr);
                break;
            default:
                s32Ret = HI_FAILURE;
                break;
            }
            if (s32Ret != HI_SUCCESS) {
                printf("%s: SetAoVqe%d(%d,%d) failed with %#x\n", __FUNCTION__, (int)u32AoVqeType, AoDevId, i,
                       (unsigned)s32Ret);
                return s32Ret;
            }
            if (bAoVqe) {
                s32Ret = HI_MPI_AO_EnableVqe(AoDevId, i);
                if (s32Ret != HI_SUCCESS) {
                    printf("[Func]:%s [Line]:%d [Info]:%s\n", __FUNCTION__, __LINE__, "failed");
                    return s32Ret;
                }
            }
        }
    }
    return HI_SUCCESS;
}

// Same order and the same first-failure stop as SAMPLE_COMM_AUDIO_StopAi, for output.
HI_S32 SAMPLE_COMM_AUDIO_StopAo(HI_S32 AoDevId, HI_S32 s32AoChnCnt, HI_BOOL bResampleEn, HI_BOOL bVqeEn)
{
    HI_S32 s32Ret;
    for (HI_S32 i = 0; i < s32AoChnCnt; i++) {
        if (bResampleEn == HI_TRUE) {
            s32Ret = HI_MPI_AO_DisableReSmp(AoDevId, i);
            if (s32Ret != HI_SUCCESS) {
                printf("%s: HI_MPI_AO_DisableReSmp failed with %#x!\n", __FUNCTION__, (unsigned)s32Ret);
                return s32Ret;
            }
        }
        if (bVqeEn == HI_TRUE) {
            s32Ret = HI_MPI_AO_DisableVqe(AoDevId, i);
            if (s32Ret != HI_SUCCESS) {
                printf("[Func]:%s [Line]:%d [Info]:%s\n", __FUNCTION__, __LINE__, "failed");
                return s32Ret;
            }
        }
        s32Ret = HI_MPI_AO_DisableChn(AoDevId, i);
        if (s32Ret != HI_SUCCESS) {
            printf("%s: HI_MPI_AO_DisableChn failed with %#x!\n", __FUNCTION__, (unsigned)s32Ret);
            return s32Ret;
        }
    }
    s32Ret = HI_MPI_AO_Disable(AoDevId);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_AO_Disable failed with %#x!\n", __FUNCTION__, (unsigned)s32Ret);
        return s32Ret;
    }
    return HI_SUCCESS;
}

/* Codec records for the payload types the corner knows; the AAC one is
 * kept for the life of the channel (the platform reads it at creation). */
static AENC_ATTR_AAC_S s_stAencAac;
static HI_U32 s_au32AdpcmType = 7;   /* payload 21: one word holding 7 */
static HI_U32 s_au32G726Bps = 0;     /* payload 49: one word holding 0 */
static HI_U32 s_au32Empty[1] = {0};  /* payloads 19, 20, 23: empty record */

// Builds one attribute record and creates channels 0 to s32AencChnCnt - 1 with it. The AAC case
// writes the shared static record, so every AAC channel points at that same record and a later
// call rewrites it. The first failed create returns and leaves the earlier channels in place.
HI_S32 SAMPLE_COMM_AUDIO_StartAenc(HI_S32 s32AencChnCnt, HI_U32 u32AencPtNumPerFrm, HI_U32 enType)
{
    AENC_CHN_ATTR_S stAencAttr;
    memset(&stAencAttr, 0, sizeof(stAencAttr));
    stAencAttr.enType = enType;
    stAencAttr.u32BufSize = 30;
    stAencAttr.u32PtNumPerFrm = u32AencPtNumPerFrm;
    switch (enType) {
    case PT_ADPCMA:
        stAencAttr.pValue = &s_au32AdpcmType;
        break;
    case PT_G711A:
    case PT_G711U:
    case PT_LPCM:
        stAencAttr.pValue = s_au32Empty;
        break;
    case PT_G726:
        stAencAttr.pValue = &s_au32G726Bps;
        break;
    case PT_AAC:
        s_stAencAac.enAACType = gs_enAacType;
        s_stAencAac.enBitRate = gs_enAacBps;
        // Fixed 16 kHz, 16-bit mono. With AAC-LC this gives OpenAACEncoder an 8000 Hz bandwidth
        // and frames of 1024 samples, or 2048 bytes.
        s_stAencAac.enSmpRate = 16000;
        s_stAencAac.enBitWidth = AUDIO_BIT_WIDTH_16;
        s_stAencAac.enSoundMode = AUDIO_SOUND_MODE_MONO;
        stAencAttr.pValue = &s_stAencAac;
        break;
    default:
        printf("%s: invalid aenc payload type:%d\n", __FUNCTION__, (int)enType);
        return HI_FAILURE;
    }
    for (HI_S32 i = 0; i < s32AencChnCnt; i++) {
        HI_S32 s32Ret = HI_MPI_AENC_CreateChn(i, &stAencAttr);
        if (s32Ret != HI_SUCCESS) {
            printf("%s: HI_MPI_AENC_CreateChn(%d) failed with %#x!\n", __FUNCTION__, i, (unsigned)s32Ret);
            return s32Ret;
        }
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_AUDIO_StopAenc(HI_S32 s32AencChnCnt)
{
    for (HI_S32 i = 0; i < s32AencChnCnt; i++) {
        HI_S32 s32Ret = HI_MPI_AENC_DestroyChn(i);
        if (s32Ret != HI_SUCCESS) {
            printf("%s: HI_MPI_AENC_DestroyChn(%d) failed with %#x!\n", __FUNCTION__, i, (unsigned)s32Ret);
            return s32Ret;
        }
    }
    return HI_SUCCESS;
}

// Creates one decoder channel: raw PCM uses pack mode and the other types use stream mode. There
// is no AAC case here, so this call refuses AAC even though the adapter registers an AAC decoder.
HI_S32 SAMPLE_COMM_AUDIO_StartAdec(HI_S32 AdChn, HI_U32 enType)
{
    ADEC_CHN_ATTR_S stAdecAttr;
    memset(&stAdecAttr, 0, sizeof(stAdecAttr));
    stAdecAttr.enType = enType;
    stAdecAttr.u32BufSize = 20;
    stAdecAttr.enMode = enType == PT_LPCM ? ADEC_MODE_PACK : ADEC_MODE_STREAM;
    switch (enType) {
    case PT_ADPCMA:
        stAdecAttr.pValue = &s_au32AdpcmType;
        break;
    case PT_G711A:
    case PT_G711U:
    case PT_LPCM:
        stAdecAttr.pValue = s_au32Empty;
        break;
    case PT_G726:
        stAdecAttr.pValue = &s_au32G726Bps;
        break;
    default:
        printf("%s: invalid aenc payload type:%d\n", __FUNCTION__, (int)enType);
        return HI_FAILURE;
    }
    HI_S32 s32Ret = HI_MPI_ADEC_CreateChn(AdChn, &stAdecAttr);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_ADEC_CreateChn(%d) failed with %#x!\n", __FUNCTION__, AdChn, (unsigned)s32Ret);
        return s32Ret;
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_AUDIO_StopAdec(HI_S32 AdChn)
{
    // The destroy's code is returned as it is, after the message.
    HI_S32 s32Ret = HI_MPI_ADEC_DestroyChn(AdChn);
    if (s32Ret != HI_SUCCESS) {
        printf("%s: HI_MPI_ADEC_DestroyChn(%d) failed with %#x!\n", __FUNCTION__, AdChn, (unsigned)s32Ret);
        return s32Ret;
    }
    return HI_SUCCESS;
}

/* ---- bindings ---- */

HI_S32 SAMPLE_COMM_AUDIO_BindAiAenc(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AeChn)
{
    // The source is the input device's channel and the destination is the encoder channel on
    // device 0; SAMPLE_COMM_AUDIO_AencUnbindAi must receive the same three numbers.
    MPP_CHN_S stSrcChn = {HI_ID_AI, AiDev, AiChn};
    MPP_CHN_S stDestChn = {HI_ID_AENC, 0, AeChn};
    return mpp_sys_bind(&stSrcChn, &stDestChn);
}

HI_S32 SAMPLE_COMM_AUDIO_AencUnbindAi(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AeChn)
{
    MPP_CHN_S stSrcChn = {HI_ID_AI, AiDev, AiChn};
    MPP_CHN_S stDestChn = {HI_ID_AENC, 0, AeChn};
    return mpp_sys_unbind(&stSrcChn, &stDestChn);
}

HI_S32 SAMPLE_COMM_AUDIO_BindAdecAo(HI_S32 AoDev, HI_S32 AoChn, HI_S32 AdChn)
{
    // Decoder output feeds the output channel; SAMPLE_COMM_AUDIO_AoUnbindAdec takes the same
    // arguments.
    MPP_CHN_S stSrcChn = {HI_ID_ADEC, 0, AdChn};
    MPP_CHN_S stDestChn = {HI_ID_AO, AoDev, AoChn};
    return mpp_sys_bind(&stSrcChn, &stDestChn);
}

HI_S32 SAMPLE_COMM_AUDIO_AoUnbindAdec(HI_S32 AoDev, HI_S32 AoChn, HI_S32 AdChn)
{
    MPP_CHN_S stSrcChn = {HI_ID_ADEC, 0, AdChn};
    MPP_CHN_S stDestChn = {HI_ID_AO, AoDev, AoChn};
    return mpp_sys_unbind(&stSrcChn, &stDestChn);
}

HI_S32 SAMPLE_COMM_AUDIO_AoBindAi(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AoDev, HI_S32 AoChn)
{
    // Loops the input channel straight to the output channel, with no encoder or decoder in
    // between.
    MPP_CHN_S stSrcChn = {HI_ID_AI, AiDev, AiChn};
    MPP_CHN_S stDestChn = {HI_ID_AO, AoDev, AoChn};
    return mpp_sys_bind(&stSrcChn, &stDestChn);
}

HI_S32 SAMPLE_COMM_AUDIO_AoUnbindAi(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AoDev, HI_S32 AoChn)
{
    MPP_CHN_S stSrcChn = {HI_ID_AI, AiDev, AiChn};
    MPP_CHN_S stDestChn = {HI_ID_AO, AoDev, AoChn};
    return mpp_sys_unbind(&stSrcChn, &stDestChn);
}

/* ---- sample workers (not started by the recorder) ---- */

typedef struct {
    // Run flag: the starter sets it before creating the thread, the stopper clears it, and the
    // worker polls it on every loop.
    std::atomic<int> bStart;
    HI_S32 AiDev, AiChn, AencChn, AoDev, AoChn;
    // Where AiProc forwards each captured frame; both may be set at the same time.
    HI_BOOL bSendAenc, bSendAo;
    pthread_t stAiPthid;
} SAMPLE_AI_S;

typedef struct {
    std::atomic<int> bStart;
    pthread_t stAencPthid;
    HI_S32 AeChn, AdChn;
    // Belongs to the worker once it starts; the worker closes it on exit and sets it to NULL.
    FILE *pfd;
    HI_BOOL bSendAdChn;
} SAMPLE_AENC_S;

typedef struct {
    std::atomic<int> bStart;
    HI_S32 AdChn;
    FILE *pfd;
    pthread_t stAdPthid;
} SAMPLE_ADEC_S;

typedef struct {
    HI_S32 AoDev;
    std::atomic<int> bStart;
    pthread_t stAoPthid;
} SAMPLE_AO_S;

#define AUDIO_WORKER_AI_DEVS 1   /* the board's one input device */

/* Run flags are cleared by the stoppers only, so a worker that ended on
 * its own is still joined by its stopper. */
static SAMPLE_AI_S gs_stSampleAi[AUDIO_WORKER_AI_DEVS * AIO_MAX_CHN_NUM];
// Indexed by encoder channel number.
static SAMPLE_AENC_S gs_stSampleAenc[AENC_MAX_CHN_NUM];
// Indexed by decoder channel number.
static SAMPLE_ADEC_S gs_stSampleAdec[ADEC_MAX_CHN_NUM];
// A single volume worker, whatever device number the caller gives.
static SAMPLE_AO_S gs_stSampleAoVolCtrl;

/* Waits at most 1 s for fd; 1 readable, 0 time-out, -1 error. */
static int wait_readable(int fd)
{
    fd_set rfds;
    FD_ZERO(&rfds);
    FD_SET(fd, &rfds);
    // Rebuilt on every call, because select may change the timeval it is given.
    struct timeval tv = {1, 0};
    // A signal that interrupts select also gives -1 here, which ends the calling worker's loop.
    int r = select(fd + 1, &rfds, NULL, NULL, &tv);
    return r < 0 ? -1 : (r == 0 ? 0 : 1);
}

// Sets the channel's user frame depth to 30 before reading. The loop waits up to 1 s per frame and
// ends on a select error or a time-out as well as on a cleared flag. Each fetched frame is
// released after forwarding, whether or not forwarding succeeded.
HI_VOID *SAMPLE_COMM_AUDIO_AiProc(HI_VOID *parg)
{
    SAMPLE_AI_S *pstAiCtl = (SAMPLE_AI_S *)parg;
    AI_CHN_PARAM_S stAiChnPara;
    if (HI_MPI_AI_GetChnParam(pstAiCtl->AiDev, pstAiCtl->AiChn, &stAiChnPara) != HI_SUCCESS) {
        printf("%s: Get ai chn param failed\n", __FUNCTION__);
        return NULL;
    }
    stAiChnPara.u32UsrFrmDepth = 30;
    if (HI_MPI_AI_SetChnParam(pstAiCtl->AiDev, pstAiCtl->AiChn, &stAiChnPara) != HI_SUCCESS) {
        printf("%s: set ai chn param failed\n", __FUNCTION__);
        return NULL;
    }
    HI_S32 AiFd = HI_MPI_AI_GetFd(pstAiCtl->AiDev, pstAiCtl->AiChn);
    while (pstAiCtl->bStart) {
        int r = wait_readable(AiFd);
        if (r < 0)
            break;
        if (r == 0) {
            printf("%s: get ai frame select time out\n", __FUNCTION__);
            break;
        }
        AUDIO_FRAME_S stFrame;
        // Time-out 0, because select has just reported the channel readable; a failed fetch goes
        // straight to the next wait.
        HI_S32 s32Ret = HI_MPI_AI_GetFrame(pstAiCtl->AiDev, pstAiCtl->AiChn, &stFrame, 0);
        if (s32Ret != HI_SUCCESS)
            continue;
        if (pstAiCtl->bSendAenc == HI_TRUE) {
            s32Ret = HI_MPI_AENC_SendFrame(pstAiCtl->AencChn, &stFrame);
            if (s32Ret != HI_SUCCESS)
                printf("%s: HI_MPI_AENC_SendFrame(%d), failed with %#x!\n", __FUNCTION__, pstAiCtl->AencChn,
                       (unsigned)s32Ret);
        }
        if (pstAiCtl->bSendAo == HI_TRUE) {
            s32Ret = HI_MPI_AO_SendFrame(pstAiCtl->AoDev, pstAiCtl->AoChn, &stFrame, 1000);
            if (s32Ret != HI_SUCCESS)
                printf("%s: HI_MPI_AO_SendFrame(%d, %d), failed with %#x!\n", __FUNCTION__, pstAiCtl->AoDev,
                       pstAiCtl->AoChn, (unsigned)s32Ret);
        }
        HI_MPI_AI_ReleaseFrame(pstAiCtl->AiDev, pstAiCtl->AiChn, &stFrame);
    }
    return NULL;
}

// Waits the same way as AiProc. Each stream goes to the decoder when bSendAdChn is set and to pfd
// when it is non-NULL. A fetch failure or a 1 s gap ends the loop, and the file is closed on every
// exit path.
HI_VOID *SAMPLE_COMM_AUDIO_AencProc(HI_VOID *parg)
{
    SAMPLE_AENC_S *pstAencCtl = (SAMPLE_AENC_S *)parg;
    HI_S32 AencFd = HI_MPI_AENC_GetFd(pstAencCtl->AeChn);
    while (pstAencCtl->bStart) {
        int r = wait_readable(AencFd);
        if (r < 0)
            break;
        if (r == 0) {
            printf("%s: get aenc stream select time out\n", __FUNCTION__);
            break;
        }
        AUDIO_STREAM_S stStream;
        HI_S32 s32Ret = HI_MPI_AENC_GetStream(pstAencCtl->AeChn, &stStream, 0);
        if (s32Ret != HI_SUCCESS) {
            printf("%s: HI_MPI_AENC_GetStream(%d), failed with %#x!\n", __FUNCTION__, pstAencCtl->AeChn,
                   (unsigned)s32Ret);
            break;
        }
        if (pstAencCtl->bSendAdChn == HI_TRUE) {
            s32Ret = HI_MPI_ADEC_SendStream(pstAencCtl->AdChn, &stStream, HI_TRUE);
            if (s32Ret != HI_SUCCESS)
                printf("%s: HI_MPI_ADEC_SendStream(%d), failed with %#x!\n", __FUNCTION__, pstAencCtl->AdChn,
                       (unsigned)s32Ret);
        }
        printf("%s stStream.u32Len:%d\r\n", __FUNCTION__, (int)stStream.u32Len);
        if (pstAencCtl->pfd != NULL)
            fwrite(stStream.pStream, 1, stStream.u32Len, pstAencCtl->pfd);
        HI_MPI_AENC_ReleaseStream(pstAencCtl->AeChn, &stStream);
    }
    if (pstAencCtl->pfd != NULL) {
        fclose(pstAencCtl->pfd);
        pstAencCtl->pfd = NULL;
    }
    return NULL;
}

// Read block size in bytes for file playback; the last block of the file may be shorter.
#define AUDIO_ADEC_BLOCK 640

// Sends the file in blocks of up to 640 bytes. At end of file it marks end of stream and rewinds,
// so playback loops until the flag clears or a send fails. A read error also returns 0 and is
// handled as end of file.
HI_VOID *SAMPLE_COMM_AUDIO_AdecProc(HI_VOID *parg)
{
    SAMPLE_ADEC_S *pstAdecCtl = (SAMPLE_ADEC_S *)parg;
    HI_U8 au8Buf[AUDIO_ADEC_BLOCK];
    while (pstAdecCtl->bStart) {
        size_t n = fread(au8Buf, 1, sizeof(au8Buf), pstAdecCtl->pfd);
        if (n == 0) {
            /* End of the file: mark the end of stream and play it again. */
            HI_MPI_ADEC_SendEndOfStream(pstAdecCtl->AdChn, HI_FALSE);
            fseek(pstAdecCtl->pfd, 0, SEEK_SET);
            continue;
        }
        AUDIO_STREAM_S stAudioStream;
        memset(&stAudioStream, 0, sizeof(stAudioStream));
        stAudioStream.pStream = au8Buf;
        stAudioStream.u32Len = (HI_U32)n;
        HI_S32 s32Ret = HI_MPI_ADEC_SendStream(pstAdecCtl->AdChn, &stAudioStream, HI_TRUE);
        if (s32Ret != HI_SUCCESS) {
            printf("%s: HI_MPI_ADEC_SendStream(%d) failed with %#x!\n", __FUNCTION__, pstAdecCtl->AdChn,
                   (unsigned)s32Ret);
            break;
        }
    }
    if (pstAdecCtl->pfd != NULL) {
        fclose(pstAdecCtl->pfd);
        pstAdecCtl->pfd = NULL;
    }
    return NULL;
}

// Cycles the device volume from 0 up to 6, down to -15 and back up to 0, then mutes and unmutes,
// sleeping 2 s per step: 7 + 21 + 15 + 2 = 45 sleeps, or 90 s per round. The flag is rechecked
// between steps.
HI_VOID *SAMPLE_COMM_AUDIO_AoVolProc(HI_VOID *parg)
{
    SAMPLE_AO_S *pstAoCtl = (SAMPLE_AO_S *)parg;
    HI_S32 s32Volume;
    while (pstAoCtl->bStart) {
        for (s32Volume = 0; s32Volume <= 6 && pstAoCtl->bStart; s32Volume++) {
            HI_MPI_AO_SetVolume(pstAoCtl->AoDev, s32Volume);
            printf("set volume %d\n", s32Volume);
            sleep(2);
        }
        for (s32Volume = 5; s32Volume >= -15 && pstAoCtl->bStart; s32Volume--) {
            HI_MPI_AO_SetVolume(pstAoCtl->AoDev, s32Volume);
            printf("set volume %d\n", s32Volume);
            sleep(2);
        }
        for (s32Volume = -14; s32Volume <= 0 && pstAoCtl->bStart; s32Volume++) {
            HI_MPI_AO_SetVolume(pstAoCtl->AoDev, s32Volume);
            printf("set volume %d\n", s32Volume);
            sleep(2);
        }
        if (!pstAoCtl->bStart)
            break;
        HI_MPI_AO_SetMute(pstAoCtl->AoDev, HI_TRUE);
        printf("set Ao mute\n");
        sleep(2);
        HI_MPI_AO_SetMute(pstAoCtl->AoDev, HI_FALSE);
        printf("set Ao unmute\n");
        sleep(2);
    }
    return NULL;
}

// Maps a device and channel to slot dev * AIO_MAX_CHN_NUM + chn; only device 0 has slots, so any
// other device or an out-of-range channel gives NULL.
static SAMPLE_AI_S *ai_ctl(HI_S32 AiDev, HI_S32 AiChn)
{
    if (AiDev < 0 || AiDev >= AUDIO_WORKER_AI_DEVS || AiChn < 0 || AiChn >= AIO_MAX_CHN_NUM)
        return NULL;
    return &gs_stSampleAi[AiDev * AIO_MAX_CHN_NUM + AiChn];
}

// Refuses an out-of-range slot or a slot whose flag is still set. The fields are filled before the
// flag and the thread start, and the flag is set back if the thread cannot be created.
static HI_S32 start_ai_worker(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AeChn, HI_S32 AoDev, HI_S32 AoChn,
                              HI_BOOL bSendAenc, HI_BOOL bSendAo)
{
    SAMPLE_AI_S *pstAi = ai_ctl(AiDev, AiChn);
    if (pstAi == NULL || pstAi->bStart)
        return HI_FAILURE;
    pstAi->AiDev = AiDev;
    pstAi->AiChn = AiChn;
    pstAi->AencChn = AeChn;
    pstAi->AoDev = AoDev;
    pstAi->AoChn = AoChn;
    pstAi->bSendAenc = bSendAenc;
    pstAi->bSendAo = bSendAo;
    pstAi->bStart = HI_TRUE;
    if (pthread_create(&pstAi->stAiPthid, NULL, SAMPLE_COMM_AUDIO_AiProc, pstAi) != 0) {
        pstAi->bStart = HI_FALSE;
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_AUDIO_CreatTrdAiAenc(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AeChn)
{
    return start_ai_worker(AiDev, AiChn, AeChn, 0, 0, HI_TRUE, HI_FALSE);
}

HI_S32 SAMPLE_COMM_AUDIO_CreatTrdAiAo(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AoDev, HI_S32 AoChn)
{
    return start_ai_worker(AiDev, AiChn, 0, AoDev, AoChn, HI_FALSE, HI_TRUE);
}

// On success the worker owns pAecFd and closes it when it ends; on refusal or a failed thread
// start the caller still owns it.
HI_S32 SAMPLE_COMM_AUDIO_CreatTrdAencAdec(HI_S32 AeChn, HI_S32 AdChn, FILE *pAecFd)
{
    if (AeChn < 0 || AeChn >= AENC_MAX_CHN_NUM || pAecFd == NULL)
        return HI_FAILURE;
    SAMPLE_AENC_S *pstAenc = &gs_stSampleAenc[AeChn];
    if (pstAenc->bStart)
        return HI_FAILURE;
    pstAenc->AeChn = AeChn;
    pstAenc->AdChn = AdChn;
    pstAenc->bSendAdChn = HI_TRUE;
    pstAenc->pfd = pAecFd;
    pstAenc->bStart = HI_TRUE;
    if (pthread_create(&pstAenc->stAencPthid, NULL, SAMPLE_COMM_AUDIO_AencProc, pstAenc) != 0) {
        pstAenc->bStart = HI_FALSE;
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

// Same ownership rule for pAdcFd: the worker closes it once started, and the caller keeps it on
// failure.
HI_S32 SAMPLE_COMM_AUDIO_CreatTrdFileAdec(HI_S32 AdChn, FILE *pAdcFd)
{
    if (AdChn < 0 || AdChn >= ADEC_MAX_CHN_NUM || pAdcFd == NULL)
        return HI_FAILURE;
    SAMPLE_ADEC_S *pstAdec = &gs_stSampleAdec[AdChn];
    if (pstAdec->bStart)
        return HI_FAILURE;
    pstAdec->AdChn = AdChn;
    pstAdec->pfd = pAdcFd;
    pstAdec->bStart = HI_TRUE;
    if (pthread_create(&pstAdec->stAdPthid, NULL, SAMPLE_COMM_AUDIO_AdecProc, pstAdec) != 0) {
        pstAdec->bStart = HI_FALSE;
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

// Only one volume worker can run at a time; the device number is stored for it to use.
HI_S32 SAMPLE_COMM_AUDIO_CreatTrdAoVolCtrl(HI_S32 AoDev)
{
    SAMPLE_AO_S *pstAo = &gs_stSampleAoVolCtrl;
    if (pstAo->bStart)
        return HI_FAILURE;
    pstAo->AoDev = AoDev;
    pstAo->bStart = HI_TRUE;
    if (pthread_create(&pstAo->stAoPthid, NULL, SAMPLE_COMM_AUDIO_AoVolProc, pstAo) != 0) {
        pstAo->bStart = HI_FALSE;
        return HI_FAILURE;
    }
    return HI_SUCCESS;
}

// Clears the flag and joins the worker. The join can take up to the worker's 1 s select wait, and
// a frame already in hand is still forwarded in that time.
HI_S32 SAMPLE_COMM_AUDIO_DestoryTrdAi(HI_S32 AiDev, HI_S32 AiChn)
{
    SAMPLE_AI_S *pstAi = ai_ctl(AiDev, AiChn);
    if (pstAi == NULL)
        return HI_FAILURE;
    if (pstAi->bStart) {
        pstAi->bStart = HI_FALSE;
        pthread_join(pstAi->stAiPthid, NULL);
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_AUDIO_DestoryTrdAencAdec(HI_S32 AeChn)
{
    if (AeChn < 0 || AeChn >= AENC_MAX_CHN_NUM)
        return HI_FAILURE;
    SAMPLE_AENC_S *pstAenc = &gs_stSampleAenc[AeChn];
    if (pstAenc->bStart) {
        pstAenc->bStart = HI_FALSE;
        pthread_join(pstAenc->stAencPthid, NULL);
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_AUDIO_DestoryTrdFileAdec(HI_S32 AdChn)
{
    if (AdChn < 0 || AdChn >= ADEC_MAX_CHN_NUM)
        return HI_FAILURE;
    SAMPLE_ADEC_S *pstAdec = &gs_stSampleAdec[AdChn];
    if (pstAdec->bStart) {
        pstAdec->bStart = HI_FALSE;
        pthread_join(pstAdec->stAdPthid, NULL);
    }
    return HI_SUCCESS;
}

HI_S32 SAMPLE_COMM_AUDIO_DestoryTrdAoVolCtrl(HI_S32 AoDev)
{
    SAMPLE_AO_S *pstAo = &gs_stSampleAoVolCtrl;
    if (pstAo->bStart) {
        pstAo->bStart = HI_FALSE;
        // The cancel cuts short the worker's 2 s sleep, since sleep is a cancellation point; the
        // join then reaps the thread.
        pthread_cancel(pstAo->stAoPthid);
        pthread_join(pstAo->stAoPthid, NULL);
    }
    return HI_SUCCESS;
}

// Stops every device-0 input slot, every encoder and decoder slot and the volume worker. Slots
// whose flag is clear are skipped, so it can be called whatever is running.
HI_S32 SAMPLE_COMM_AUDIO_DestoryAllTrd(void)
{
    for (HI_S32 i = 0; i < AIO_MAX_CHN_NUM; i++)
        SAMPLE_COMM_AUDIO_DestoryTrdAi(0, i);
    for (HI_S32 i = 0; i < AENC_MAX_CHN_NUM; i++)
        SAMPLE_COMM_AUDIO_DestoryTrdAencAdec(i);
    for (HI_S32 i = 0; i < ADEC_MAX_CHN_NUM; i++)
        SAMPLE_COMM_AUDIO_DestoryTrdFileAdec(i);
    // The stopper does not use the device argument, because there is one volume worker.
    SAMPLE_COMM_AUDIO_DestoryTrdAoVolCtrl(0);
    return HI_SUCCESS;
}
