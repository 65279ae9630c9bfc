/* The AAC codec adapter: an AAC encoder and decoder registered with the
 * media platform's external-codec registries (payload types 37 "Aac" and
 * 42 "Aaclc"), built on the platform's AAC wrapper. */
#ifndef AUDIO_AAC_ADP_H
#define AUDIO_AAC_ADP_H

#include "platform/aac_wrapper.h"
#include "platform/mpi_audio.h"

/* Codes of the adapter, in the platform's form. */
#define HI_ERR_AENC_ILLEGAL_PARAM  ((HI_S32)0xA0178003u)
#define HI_ERR_AENC_NULL_PTR       ((HI_S32)0xA0178006u)
#define HI_ERR_AENC_NOMEM          ((HI_S32)0xA017800Cu)
#define HI_ERR_ADEC_NOMEM          ((HI_S32)0xA018800Cu)
#define HI_ERR_ADEC_DECODER_ERR    ((HI_S32)0xA0188041u)

#define MAX_AAC_MAINBUF_SIZE 1536   /* largest encoded frame, bytes */

/* Frame information given by GetAACFrmInfo. */
typedef struct {
    HI_S32 s32Samplerate;
    HI_S32 s32BitRate;
    HI_S32 s32Profile;
    HI_S32 s32TnsUsed;
    HI_S32 s32PnsUsed;
} AAC_FRAME_INFO_S;

HI_S32 RegisterAACEncoder(void);
HI_S32 RegisterAACDecoder(void);

/* Encoder callbacks (pEncoderAttr: AENC_ATTR_AAC_S). */
HI_S32 OpenAACEncoder(HI_VOID *pEncoderAttr, HI_VOID **ppEncoder);
HI_S32 EncodeAACFrm(HI_VOID *pEncoder, const AUDIO_FRAME_S *pstData, HI_U8 *pu8Outbuf, HI_U32 *pu32OutLen);
HI_S32 CloseAACEncoder(HI_VOID *pEncoder);

/* Decoder callbacks (pDecoderAttr: ADEC_ATTR_AAC_S). */
HI_S32 OpenAACDecoder(HI_VOID *pDecoderAttr, HI_VOID **ppDecoder);
HI_S32 DecodeAACFrm(HI_VOID *pDecoder, HI_U8 **ppu8Inbuf, HI_S32 *ps32LeftByte,
                    HI_U16 *pu16Outbuf, HI_U32 *pu32OutLen, HI_U32 *pu32Chns);
HI_S32 GetAACFrmInfo(HI_VOID *pDecoder, HI_VOID *pInfo);
HI_S32 CloseAACDecoder(HI_VOID *pDecoder);

/* Checks of an open: the channel attributes, then the wrapper
 * configuration (0, or 0xA0178003 / 0xA0178006 with the message). */
HI_S32 AencCheckAACAttr(const AENC_ATTR_AAC_S *pstAACAttr);
HI_S32 AencAACCheckConfig(const AACENC_CONFIG *pstConfig);

/* Bytes waiting in the first PCM accumulator (shared by all encoders). */
HI_U32 AencAACBufferedBytes(void);

#endif
