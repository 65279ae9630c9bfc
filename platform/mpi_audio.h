/* Audio calls of the media platform: input device and channels (the
 * microphone), output device and channels (the speaker), encoder and decoder
 * channels, and the registries through which external codecs (the AAC
 * adapter) plug into the encoder and decoder channels.
 *
 * Every call returns 0 or an error code 0xA0MM8000 plus a reason (MM 15 AI,
 * 16 AO, 17 AENC, 18 ADEC). */
#ifndef MPI_AUDIO_H
#define MPI_AUDIO_H

#include "platform/hi_types.h"

/* Payload types of the audio channels. */
#define PT_G711A   19
#define PT_G711U   20
#define PT_ADPCMA  21
#define PT_LPCM    23   /* raw PCM */
#define PT_AAC     37
#define PT_AACLC   42
#define PT_G726    49

/* Sample bit width codes: bytes per sample = code + 1. */
#define AUDIO_BIT_WIDTH_8   0
#define AUDIO_BIT_WIDTH_16  1
#define AUDIO_BIT_WIDTH_24  2

#define AUDIO_SOUND_MODE_MONO    0
#define AUDIO_SOUND_MODE_STEREO  1

/* Encoder result meaning "PCM taken, no frame yet": no output, no error. */
#define AENC_NEED_MORE_DATA ((HI_S32)0xFCFCFCFCu)

#define AIO_MAX_CHN_NUM   16
#define AENC_MAX_CHN_NUM  32
#define ADEC_MAX_CHN_NUM  32

/* Audio device attributes (input and output devices). */
typedef struct {
    HI_U32 u32SampleRate;    /* Hz */
    HI_U32 u32BitWidth;      /* AUDIO_BIT_WIDTH_* */
    HI_U32 u32WorkMode;      /* mode word */
    HI_U32 u32SoundMode;     /* AUDIO_SOUND_MODE_* */
    HI_U32 u32Flag;          /* flag word */
    HI_U32 u32FrmNum;        /* frames buffered by the device */
    HI_U32 u32PtNumPerFrm;   /* samples per frame */
    HI_U32 u32ChnCnt;
    HI_U32 u32ClkSel;        /* clock word */
} AUDIO_DEV_ATTR_S;

/* Voice-quality enhancement of an input channel. The user-settings blocks
 * are opaque to the recorder (it leaves them zero: platform defaults). */
typedef struct {
    HI_U32 bHpfOpen;
    HI_U32 bAecOpen;
    HI_U32 bAnrOpen;
    HI_U32 bRnrOpen;
    HI_U32 bAgcOpen;
    HI_U32 bEqOpen;
    HI_U32 bHdrOpen;
    HI_U32 u32WorkSampleRate;
    HI_U32 u32FrameSample;
    HI_U32 enWorkstate;
    HI_U32 bHpfUsrMode;
    HI_U32 u32HpfFreq;       /* 80, 120 or 150 Hz */
    HI_U32 bAecUsrMode;
    HI_U8  au8AecCfg[48];
    HI_U32 bAnrUsrMode;
    HI_U8  au8AnrCfg[28];
    HI_U32 bAgcUsrMode;
    HI_U8  au8AgcCfg[32];
} AI_VQE_ATTR_S;

/* Voice-quality enhancement of an output channel. */
typedef struct {
    HI_U32 bHpfOpen;
    HI_U32 bAnrOpen;
    HI_U32 bAgcOpen;
    HI_U32 bEqOpen;
    HI_U32 u32WorkSampleRate;
    HI_U32 u32FrameSample;
    HI_U32 enWorkstate;
} AO_VQE_ATTR_S;

/* Parameters of an input channel: how many captured frames it keeps for
 * HI_MPI_AI_GetFrame (0: none, frames only flow to bound channels). */
typedef struct {
    HI_U32 u32UsrFrmDepth;
} AI_CHN_PARAM_S;

/* One captured PCM frame, as handed to encoders and output channels. */
typedef struct {
    HI_U32  enBitwidth;         /* AUDIO_BIT_WIDTH_* */
    HI_U32  enSoundmode;        /* AUDIO_SOUND_MODE_* */
    HI_VOID *pVirAddr[2];       /* samples of the first and second channel */
    HI_U32  u32PhyAddr[2];
    HI_U64  u64TimeStamp;       /* µs, media clock of the first sample */
    HI_U32  u32Seq;
    HI_U32  u32Len;             /* bytes of one channel */
    HI_U32  u32PoolId[2];
} AUDIO_FRAME_S;

/* One encoded frame handed out by an encoder channel, or one block of
 * stream handed to a decoder channel. */
typedef struct {
    HI_U8  *pStream;
    HI_U32 u32PhyAddr;
    HI_U32 u32Len;
    HI_U64 u64TimeStamp;        /* µs */
    HI_U32 u32Seq;
} AUDIO_STREAM_S;

/* Encoder channel attributes: the codec attributes record depends on the
 * payload type (the AAC one for PT_AAC). */
typedef struct {
    HI_U32  enType;             /* payload type */
    HI_U32  u32PtNumPerFrm;
    HI_U32  u32BufSize;         /* frames buffered */
    HI_VOID *pValue;            /* codec attributes */
} AENC_CHN_ATTR_S;

#define ADEC_MODE_PACK    0
#define ADEC_MODE_STREAM  1

typedef struct {
    HI_U32  enType;             /* payload type */
    HI_U32  u32BufSize;
    HI_U32  enMode;             /* ADEC_MODE_* */
    HI_VOID *pValue;            /* codec attributes */
} ADEC_CHN_ATTR_S;

/* AAC codec attributes of an encoder channel. */
#define AAC_TYPE_AACLC     0
#define AAC_TYPE_EAAC      1
#define AAC_TYPE_EAACPLUS  2

typedef struct {
    HI_U32 enAACType;
    HI_U32 enBitRate;           /* bit/s */
    HI_U32 enSmpRate;           /* Hz */
    HI_U32 enBitWidth;          /* AUDIO_BIT_WIDTH_* */
    HI_U32 enSoundMode;         /* AUDIO_SOUND_MODE_* */
} AENC_ATTR_AAC_S;

typedef struct {
    HI_U32 enTransType;         /* first word of the decoder attributes */
} ADEC_ATTR_AAC_S;

/* Registry entry of an external encoder. The platform copies the entry and
 * calls the callbacks from the encoder channel's own thread. */
typedef struct {
    HI_U32 enType;
    HI_U32 u32MaxFrmLen;
    HI_CHAR aszName[16];
    HI_S32 (*pfnOpenEncoder)(HI_VOID *pEncoderAttr, HI_VOID **ppEncoder);
    HI_S32 (*pfnEncodeFrm)(HI_VOID *pEncoder, const AUDIO_FRAME_S *pstData,
                           HI_U8 *pu8Outbuf, HI_U32 *pu32OutLen);
    HI_S32 (*pfnCloseEncoder)(HI_VOID *pEncoder);
} AENC_ENCODER_S;

/* Registry entry of an external decoder. */
typedef struct {
    HI_U32 enType;
    HI_CHAR aszName[16];
    HI_S32 (*pfnOpenDecoder)(HI_VOID *pDecoderAttr, HI_VOID **ppDecoder);
    HI_S32 (*pfnDecodeFrm)(HI_VOID *pDecoder, HI_U8 **ppu8Inbuf, HI_S32 *ps32LeftByte,
                           HI_U16 *pu16Outbuf, HI_U32 *pu32OutLen, HI_U32 *pu32Chns);
    HI_S32 (*pfnGetFrmInfo)(HI_VOID *pDecoder, HI_VOID *pInfo);
    HI_S32 (*pfnCloseDecoder)(HI_VOID *pDecoder);
    HI_S32 (*pfnResetDecoder)(HI_VOID *pDecoder);
} ADEC_DECODER_S;

/* Registries: a payload type may be registered once; a second registration
 * is refused (reason EXIST). The handle names the entry. */
HI_S32 mpp_aenc_register_encoder(HI_S32 *ps32Handle, const AENC_ENCODER_S *pstEncoder);
HI_S32 mpp_adec_register_decoder(HI_S32 *ps32Handle, const ADEC_DECODER_S *pstDecoder);

/* Audio input (microphone). */
HI_S32 HI_MPI_AI_SetPubAttr(HI_S32 AiDev, const AUDIO_DEV_ATTR_S *pstAttr);
HI_S32 HI_MPI_AI_GetPubAttr(HI_S32 AiDev, AUDIO_DEV_ATTR_S *pstAttr);
HI_S32 HI_MPI_AI_Enable(HI_S32 AiDev);
HI_S32 HI_MPI_AI_Disable(HI_S32 AiDev);
HI_S32 HI_MPI_AI_EnableChn(HI_S32 AiDev, HI_S32 AiChn);
HI_S32 HI_MPI_AI_DisableChn(HI_S32 AiDev, HI_S32 AiChn);
HI_S32 HI_MPI_AI_EnableReSmp(HI_S32 AiDev, HI_S32 AiChn, HI_U32 enOutSampleRate);
HI_S32 HI_MPI_AI_DisableReSmp(HI_S32 AiDev, HI_S32 AiChn);
HI_S32 HI_MPI_AI_SetVqeAttr(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AoDev, HI_S32 AoChn,
                            const AI_VQE_ATTR_S *pstVqeAttr);
HI_S32 HI_MPI_AI_EnableVqe(HI_S32 AiDev, HI_S32 AiChn);
HI_S32 HI_MPI_AI_DisableVqe(HI_S32 AiDev, HI_S32 AiChn);
HI_S32 HI_MPI_AI_SetChnParam(HI_S32 AiDev, HI_S32 AiChn, const AI_CHN_PARAM_S *pstParam);
HI_S32 HI_MPI_AI_GetChnParam(HI_S32 AiDev, HI_S32 AiChn, AI_CHN_PARAM_S *pstParam);
/* Readable while a kept frame is waiting (needs a frame depth above 0). */
HI_S32 HI_MPI_AI_GetFd(HI_S32 AiDev, HI_S32 AiChn);
/* s32MilliSec: -1 blocks, 0 returns at once, otherwise waits at most that. */
HI_S32 HI_MPI_AI_GetFrame(HI_S32 AiDev, HI_S32 AiChn, AUDIO_FRAME_S *pstFrm, HI_S32 s32MilliSec);
HI_S32 HI_MPI_AI_ReleaseFrame(HI_S32 AiDev, HI_S32 AiChn, const AUDIO_FRAME_S *pstFrm);

/* Audio output (speaker). */
#define AUDIO_TRACK_NORMAL       0
#define AUDIO_TRACK_BOTH_LEFT    1
#define AUDIO_TRACK_BOTH_RIGHT   2
#define AUDIO_TRACK_EXCHANGE     3
#define AUDIO_TRACK_MIX          4
#define AUDIO_TRACK_LEFT_MUTE    5
#define AUDIO_TRACK_RIGHT_MUTE   6
#define AUDIO_TRACK_BOTH_MUTE    7

HI_S32 HI_MPI_AO_SetPubAttr(HI_S32 AoDev, const AUDIO_DEV_ATTR_S *pstAttr);
HI_S32 HI_MPI_AO_GetPubAttr(HI_S32 AoDev, AUDIO_DEV_ATTR_S *pstAttr);
HI_S32 HI_MPI_AO_Enable(HI_S32 AoDev);
HI_S32 HI_MPI_AO_Disable(HI_S32 AoDev);
HI_S32 HI_MPI_AO_EnableChn(HI_S32 AoDev, HI_S32 AoChn);
HI_S32 HI_MPI_AO_DisableChn(HI_S32 AoDev, HI_S32 AoChn);
HI_S32 HI_MPI_AO_EnableReSmp(HI_S32 AoDev, HI_S32 AoChn, HI_U32 enInSampleRate);
HI_S32 HI_MPI_AO_DisableReSmp(HI_S32 AoDev, HI_S32 AoChn);
HI_S32 HI_MPI_AO_SetTrackMode(HI_S32 AoDev, HI_U32 enTrackMode);
HI_S32 HI_MPI_AO_GetTrackMode(HI_S32 AoDev, HI_U32 *penTrackMode);
/* Output volume in dB steps, -121 to 6. */
HI_S32 HI_MPI_AO_SetVolume(HI_S32 AoDev, HI_S32 s32VolumeDb);
HI_S32 HI_MPI_AO_GetVolume(HI_S32 AoDev, HI_S32 *ps32VolumeDb);
HI_S32 HI_MPI_AO_SetMute(HI_S32 AoDev, HI_BOOL bEnable);
HI_S32 HI_MPI_AO_SetVqeAttr(HI_S32 AoDev, HI_S32 AoChn, const AO_VQE_ATTR_S *pstVqeAttr);
HI_S32 HI_MPI_AO_EnableVqe(HI_S32 AoDev, HI_S32 AoChn);
HI_S32 HI_MPI_AO_DisableVqe(HI_S32 AoDev, HI_S32 AoChn);
/* Plays one PCM frame; s32MilliSec as for GetFrame when the buffer is full. */
HI_S32 HI_MPI_AO_SendFrame(HI_S32 AoDev, HI_S32 AoChn, const AUDIO_FRAME_S *pstData, HI_S32 s32MilliSec);

/* Audio encoder channels. */
HI_S32 HI_MPI_AENC_CreateChn(HI_S32 AeChn, const AENC_CHN_ATTR_S *pstAttr);
HI_S32 HI_MPI_AENC_DestroyChn(HI_S32 AeChn);
HI_S32 HI_MPI_AENC_SendFrame(HI_S32 AeChn, const AUDIO_FRAME_S *pstFrm);
/* Readable exactly while an encoded frame is waiting. */
HI_S32 HI_MPI_AENC_GetFd(HI_S32 AeChn);
/* One encoded frame; valid until its ReleaseStream. s32MilliSec as above. */
HI_S32 HI_MPI_AENC_GetStream(HI_S32 AeChn, AUDIO_STREAM_S *pstStream, HI_S32 s32MilliSec);
HI_S32 HI_MPI_AENC_ReleaseStream(HI_S32 AeChn, const AUDIO_STREAM_S *pstStream);

/* Audio decoder channels. */
HI_S32 HI_MPI_ADEC_CreateChn(HI_S32 AdChn, const ADEC_CHN_ATTR_S *pstAttr);
HI_S32 HI_MPI_ADEC_DestroyChn(HI_S32 AdChn);
/* bBlock 1: waits while the bound output is busy (paced by the speaker). */
HI_S32 HI_MPI_ADEC_SendStream(HI_S32 AdChn, const AUDIO_STREAM_S *pstStream, HI_BOOL bBlock);
HI_S32 HI_MPI_ADEC_SendEndOfStream(HI_S32 AdChn, HI_BOOL bInstant);
HI_S32 HI_MPI_ADEC_ClearChnBuf(HI_S32 AdChn);

#endif
