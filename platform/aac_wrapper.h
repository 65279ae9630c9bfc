/* The platform's AAC wrapper: AAC encoder and decoder operations the AAC
 * codec adapter builds on. The encoder takes interleaved 16-bit PCM of
 * channels-in x frame-size samples per call and gives one ADTS frame (7-byte
 * header without CRC) per call; the decoder takes ADTS frames. */
#ifndef AAC_WRAPPER_H
#define AAC_WRAPPER_H

#include "platform/hi_types.h"

/* Encoder configuration. */
typedef struct {
    HI_S32 quality;          /* 0..3 */
    HI_S32 coderFormat;      /* 0 AAC-LC, 1 EAAC, 2 EAACPLUS */
    int16_t bitsPerSample;
    HI_S32 sampleRate;       /* Hz */
    HI_S32 bitRate;          /* bit/s */
    int16_t nChannelsIn;
    int16_t nChannelsOut;
    int16_t bandWidth;        /* Hz */
    HI_S32 transType;        /* 0: ADTS (the only transport) */
} AACENC_CONFIG;

/* Decoder frame information of the last decoded frame. */
typedef struct {
    HI_S32 bitRate;
    HI_S32 nChans;
    HI_S32 sampRateCore;
    HI_S32 sampRateOut;
    HI_S32 bitsPerSample;
    HI_S32 outputSamps;      /* over all channels */
    HI_S32 profile;
    HI_S32 tnsUsed;
    HI_S32 pnsUsed;
} AACFrameInfo;

typedef void *HAACEncoder;
typedef void *HAACDecoder;

/* Result codes of the wrapper (negative). */
#define AAC_WRAPPER_ERR_PARAM     (-1)
#define AAC_WRAPPER_ERR_CODEC     (-2)
#define AAC_WRAPPER_ERR_BUFFER    (-3)
#define AAC_WRAPPER_ERR_UNDERFLOW (-4)

HI_S32 mpp_aacenc_default_config(AACENC_CONFIG *pstConfig);
/* Creates an encoder and stores its handle in *phEncoder. 0 or a code. */
HI_S32 mpp_aacenc_open(HAACEncoder *phEncoder, const AACENC_CONFIG *pstConfig);
/* pcm: interleaved, nChannelsIn x frame size samples (1024 per channel for
 * AAC-LC, 2048 for the EAAC types). *pOutLen: room in, bytes out. */
HI_S32 mpp_aacenc_encode(HAACEncoder hEncoder, const int16_t *pcm, HI_U8 *out, HI_S32 *pOutLen);
HI_S32 mpp_aacenc_close(HAACEncoder hEncoder);

/* A decoder handle, or null. */
HAACDecoder AACInitDecoder(void);
/* Skips to the next ADTS header: offset skipped (>= 0) or below 0 when
 * none is found in the bytes left. */
HI_S32 mpp_aacdec_sync_search(HAACDecoder hDecoder, HI_U8 **ppInbuf, HI_S32 *pBytesLeft);
/* Decodes the ADTS frame at *ppInbuf into interleaved 16-bit PCM; moves the
 * input on by the frame. 0 or a code. */
HI_S32 mpp_aacdec_decode(HAACDecoder hDecoder, HI_U8 **ppInbuf, HI_S32 *pBytesLeft, int16_t *pOutPcm);
HI_S32 mpp_aacdec_frame_info(HAACDecoder hDecoder, AACFrameInfo *pInfo);
void mpp_aacdec_close(HAACDecoder hDecoder);

#endif
