/* The audio corner of the media platform layer: the built-in codec's set-up
 * through /dev/acodec, input and output devices, encoder and decoder
 * channels, their bindings, and the sample worker threads (which nothing in
 * the recorder starts, but the tear-down stops). */
#ifndef AUDIO_COMM_H
#define AUDIO_COMM_H

#include <stdio.h>

#include "platform/mpi_audio.h"

#define ACODEC_FILE "/dev/acodec"

/* AAC type and bit rate of encoder channel 0 (AAC-LC, 16 kbit/s). */
extern HI_U32 gs_enAacType;
extern HI_U32 gs_enAacBps;

/* The codec's output volume register value for a configured volume:
 * -121 for 0, else (v + 1) / 2 - 44 (100 gives 6, 1 and 2 give -43). */
HI_S32 SAMPLE_COMM_AUDIO_OutputVolume(HI_S32 s32Volume);

HI_S32 SAMPLE_INNER_CODEC_CfgAudio(HI_U32 enSample);
HI_S32 SAMPLE_COMM_AUDIO_CfgAcodec(const AUDIO_DEV_ATTR_S *pstAioAttr);

HI_S32 SAMPLE_COMM_AUDIO_StartAi(HI_S32 AiDevId, HI_S32 s32AiChnCnt, const AUDIO_DEV_ATTR_S *pstAioAttr,
                                 HI_U32 enOutSampleRate, HI_BOOL bResampleEn, const HI_VOID *pstAiVqeAttr,
                                 HI_U32 u32AiVqeType);
HI_S32 SAMPLE_COMM_AUDIO_StopAi(HI_S32 AiDevId, HI_S32 s32AiChnCnt, HI_BOOL bResampleEn, HI_BOOL bVqeEn);
HI_S32 SAMPLE_COMM_AUDIO_StartAo(HI_S32 AoDevId, HI_S32 s32AoChnCnt, const AUDIO_DEV_ATTR_S *pstAioAttr,
                                 HI_U32 enInSampleRate, HI_BOOL bResampleEn, const HI_VOID *pstAoVqeAttr,
                                 HI_U32 u32AoVqeType);
HI_S32 SAMPLE_COMM_AUDIO_StopAo(HI_S32 AoDevId, HI_S32 s32AoChnCnt, HI_BOOL bResampleEn, HI_BOOL bVqeEn);
HI_S32 SAMPLE_COMM_AUDIO_StartAenc(HI_S32 s32AencChnCnt, HI_U32 u32AencPtNumPerFrm, HI_U32 enType);
HI_S32 SAMPLE_COMM_AUDIO_StopAenc(HI_S32 s32AencChnCnt);
HI_S32 SAMPLE_COMM_AUDIO_StartAdec(HI_S32 AdChn, HI_U32 enType);
HI_S32 SAMPLE_COMM_AUDIO_StopAdec(HI_S32 AdChn);

HI_S32 SAMPLE_COMM_AUDIO_BindAiAenc(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AeChn);
HI_S32 SAMPLE_COMM_AUDIO_AencUnbindAi(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AeChn);
HI_S32 SAMPLE_COMM_AUDIO_BindAdecAo(HI_S32 AoDev, HI_S32 AoChn, HI_S32 AdChn);
HI_S32 SAMPLE_COMM_AUDIO_AoUnbindAdec(HI_S32 AoDev, HI_S32 AoChn, HI_S32 AdChn);
HI_S32 SAMPLE_COMM_AUDIO_AoBindAi(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AoDev, HI_S32 AoChn);
HI_S32 SAMPLE_COMM_AUDIO_AoUnbindAi(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AoDev, HI_S32 AoChn);

/* Sample workers and their starters and stoppers. */
HI_VOID *SAMPLE_COMM_AUDIO_AiProc(HI_VOID *parg);
HI_VOID *SAMPLE_COMM_AUDIO_AencProc(HI_VOID *parg);
HI_VOID *SAMPLE_COMM_AUDIO_AdecProc(HI_VOID *parg);
HI_VOID *SAMPLE_COMM_AUDIO_AoVolProc(HI_VOID *parg);
HI_S32 SAMPLE_COMM_AUDIO_CreatTrdAiAenc(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AeChn);
HI_S32 SAMPLE_COMM_AUDIO_CreatTrdAiAo(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AoDev, HI_S32 AoChn);
HI_S32 SAMPLE_COMM_AUDIO_CreatTrdAencAdec(HI_S32 AeChn, HI_S32 AdChn, FILE *pAecFd);
HI_S32 SAMPLE_COMM_AUDIO_CreatTrdFileAdec(HI_S32 AdChn, FILE *pAdcFd);
HI_S32 SAMPLE_COMM_AUDIO_CreatTrdAoVolCtrl(HI_S32 AoDev);
HI_S32 SAMPLE_COMM_AUDIO_DestoryTrdAi(HI_S32 AiDev, HI_S32 AiChn);
HI_S32 SAMPLE_COMM_AUDIO_DestoryTrdAencAdec(HI_S32 AeChn);
HI_S32 SAMPLE_COMM_AUDIO_DestoryTrdFileAdec(HI_S32 AdChn);
HI_S32 SAMPLE_COMM_AUDIO_DestoryTrdAoVolCtrl(HI_S32 AoDev);
HI_S32 SAMPLE_COMM_AUDIO_DestoryAllTrd(void);

#endif
