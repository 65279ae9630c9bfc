/* The AAC codec adapter. The platform has no AAC codec of its own; this
 * module registers one for its encoder and decoder channels. The encoder
 * gathers captured PCM across calls until a whole AAC frame is there
 * (answering "need more data" in between) and always feeds the wrapper two
 * channels, a mono capture duplicated, so the stream is two-channel AAC-LC
 * with both channels equal. */
#include "common/audio_aac_adp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// Prints the name the caller passes and the line of the macro's use, then returns to the caller;
// unlike AAC_ASSERT it does not stop, so callers return an error code after it.
#define AAC_PARAM_ERR(func, info) \
    printf("[Func]:%s [Line]:%d [Info]:%s\n", func, __LINE__, info)

/* A null pointer handed to a callback is a programming error of the
 * caller: say where and stop. */
#define AAC_ASSERT(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            printf("\nASSERT failed at:\n  >File name: %s\n  >Function : %s\n"              \
                   "  >Line No. : %d\n  >Condition: %s\n",                                  \
                   __FILE__, __FUNCTION__, __LINE__, #cond);                                \
            fflush(stdout);                                                                 \
            exit(-1);                                                                       \
        }                                                                                   \
    } while (0)

// Encoder state that OpenAACEncoder allocates and the platform keeps as the opaque encoder
// pointer; stAACAttr is the copy of the channel attributes that EncodeAACFrm checks each incoming
// frame against.
typedef struct {
    HAACEncoder hAacEnc;          /* first word: the wrapper stores its handle here */
    AENC_ATTR_AAC_S stAACAttr;
} AENC_AAC_ENCODER_S;

// Decoder state that OpenAACDecoder creates; enTransType is copied from the attributes at open,
// and none of the decode calls shown here read it.
typedef struct {
    HAACDecoder hAacDec;
    HI_U32 enTransType;
} ADEC_AAC_DECODER_S;

/* PCM accumulators, process-wide: the platform runs one AAC encoder
 * channel, called from that channel's thread only, so they need no lock. */
#define AAC_ACC_BYTES 16384
// Row 0 holds left or mono PCM bytes and row 1 holds right bytes. Bytes stay here across calls
// until a whole AAC frame has gathered, and whatever follows that frame is moved to the front.
static HI_U8 s_au8AccBuf[2][AAC_ACC_BYTES];
// Bytes waiting in each row; row 1 changes only while a stereo encoder runs.
static HI_U32 s_au32AccLen[2];
// Set again on every EncodeAACFrm call from the encoder's AAC type: 1024 for AAC-LC and 2048 for
// EAAC and EAAC+. The initial 1024 holds only until the first call.
static HI_U32 s_u32FrameSize = 1024;   /* samples per channel of one AAC frame */

// Shows how far row 0 is from the next frame. For example, after one 640-byte mono 16-bit frame
// reaches an AAC-LC encoder, it returns 640 of the 2048 bytes needed.
HI_U32 AencAACBufferedBytes(void)
{
    return s_au32AccLen[0];
}

// Called by OpenAACEncoder before anything is allocated, so a refusal here leaves nothing to free;
// only the 16-bit width passes.
HI_S32 AencCheckAACAttr(const AENC_ATTR_AAC_S *pstAACAttr)
{
    if (pstAACAttr->enBitWidth != AUDIO_BIT_WIDTH_16) {
        AAC_PARAM_ERR("AencCheckAACAttr", "invalid bitwidth for AAC encoder");
        return HI_ERR_AENC_ILLEGAL_PARAM;
    }
    // Any sound-mode value of 2 or higher is refused; values 0 and 1 pass.
    if (pstAACAttr->enSoundMode >= 2) {
        AAC_PARAM_ERR("AencCheckAACAttr", "invalid sound mode for AAC encoder");
        return HI_ERR_AENC_ILLEGAL_PARAM;
    }
    return 0;
}

/* Bit-rate window of one sample rate; both bounds inclusive. */
typedef struct {
    // Matched exactly against the configured sample rate; a rate with no row in the table is
    // refused by aac_check_window.
    HI_S32 rate;
    HI_S32 min;
    HI_S32 max;
    const char *msg;   /* printed with the bit rate */
} aac_rate_window_t;

// Rows for coder format 0. For example, the 16000 Hz channel at the 16000 bit/s of gs_enAacBps
// sits on the lower bound and passes, because both bounds are inclusive.
static const aac_rate_window_t s_aacLcWindows[] = {
    {8000, 8000, 96000, "AACLC 8000 Hz bitRate(%d) should be 8000 ~ 96000\n"},
    {16000, 16000, 96000, "AACLC 16000 Hz bitRate(%d) should be 16000 ~ 96000\n"},
    {22050, 16000, 128000, "AACLC 22025 Hz bitRate(%d) should be 16000 ~ 128000\n"},
    {24000, 20000, 128000, "AACLC 24000 Hz bitRate(%d) should be 20000 ~ 128000\n"},
    {32000, 24000, 256000, "AACLC 32000 Hz bitRate(%d) should be 24000 ~ 256000\n"},
    {44100, 32000, 320000, "AACLC 44100 Hz bitRate(%d) should be 32000 ~ 320000\n"},
    /* 48 kHz admits from 32000 bit/s, like 44.1 kHz: the stream needs no
     * more at the higher rate. */
    {48000, 32000, 320000, "AACLC 48000 Hz bitRate(%d) should be 32000 ~ 320000\n"},
};
// Rows for coder format 1; only the three listed rates have rows, so 16000 Hz is refused for this
// format.
static const aac_rate_window_t s_eaacWindows[] = {
    {32000, 18000, 23000, "EAAC 32000 Hz bitRate(%d) should be 18000 ~ 23000\n"},
    {44100, 24000, 51000, "EAAC 44100 Hz bitRate(%d) should be 24000 ~ 51000\n"},
    {48000, 24000, 51000, "EAAC 48000 Hz bitRate(%d) should be 24000 ~ 51000\n"},
};
// Rows for coder format 2, the format that OpenAACEncoder pairs with one output channel.
static const aac_rate_window_t s_eaacPlusWindows[] = {
    {32000, 10000, 17000, "EAACPLUS 32000 Hz bitRate(%d) should  be 10000 ~ 17000\n"},
    {44100, 12000, 35000, "EAACPLUS 44100 Hz bitRate(%d) should  be 12000 ~ 35000\n"},
    {48000, 12000, 35000, "EAACPLUS 48000 Hz bitRate(%d) should  be 12000 ~ 35000\n"},
};

// Scans the table linearly for the row of cfg->sampleRate, and the first match decides. A bit rate
// inside [min, max] returns 0; one outside prints that row's message with the bit rate. When no
// row matches, bad_rate_msg is printed with the sample rate. Both refusals return
// HI_ERR_AENC_ILLEGAL_PARAM. Example: 44100 Hz at 20000 bit/s in the AAC-LC table fails because
// 20000 < 32000.
static HI_S32 aac_check_window(const aac_rate_window_t *w, size_t n, const AACENC_CONFIG *cfg,
                               const char *bad_rate_msg)
{
    for (size_t i = 0; i < n; i++) {
        if (w[i].rate != cfg->sampleRate)
            continue;
        if (cfg->bitRate < w[i].min || cfg->bitRate > w[i].max) {
            printf(w[i].msg, cfg->bitRate);
            return HI_ERR_AENC_ILLEGAL_PARAM;
        }
        return 0;
    }
    printf(bad_rate_msg, cfg->sampleRate);
    return HI_ERR_AENC_ILLEGAL_PARAM;
}

// Counts the elements of a real array; a pointer would give a wrong count, so only the static
// tables are passed to it.
#define N_OF(a) (sizeof(a) / sizeof((a)[0]))

HI_S32 AencAACCheckConfig(const AACENC_CONFIG *pstConfig)
{
    if (pstConfig == NULL) {
        printf("pconfig is null\n");
        return HI_ERR_AENC_NULL_PTR;
    }
    /* Warnings only: the wrapper copes or refuses on its own. */
    if (pstConfig->coderFormat != 0 && pstConfig->coderFormat != 1 && pstConfig->coderFormat != 2)
        printf("aacenc coderFormat(%d) invalid\n", pstConfig->coderFormat);
    if (pstConfig->quality < 0 || pstConfig->quality > 3)
        printf("aacenc quality(%d) invalid\n", pstConfig->quality);
    if (pstConfig->bitsPerSample != 16)
        printf("aacenc bitsPerSample(%d) should be 16\n", pstConfig->bitsPerSample);
    if (pstConfig->nChannelsIn != 2)
        printf("aacenc ChannelsIn(%d) should be 2\n", pstConfig->nChannelsIn);

    // For each format the output channel count is checked before the rate window, so a wrong
    // channel count is reported even when the rate would also fail.
    switch (pstConfig->coderFormat) {
    case 0:
        if (pstConfig->nChannelsOut != 2) {
            printf("AACLC nChannelsOut(%d) should be 2\n", pstConfig->nChannelsOut);
            return HI_ERR_AENC_ILLEGAL_PARAM;
        }
        return aac_check_window(s_aacLcWindows, N_OF(s_aacLcWindows), pstConfig,
                                "AACLC invalid samplerate(%d) should be 8000~48000\n");
    case 1:
        if (pstConfig->nChannelsOut != 2) {
            printf("EAAC nChannelsOut(%d) should be 2\n", pstConfig->nChannelsOut);
            return HI_ERR_AENC_ILLEGAL_PARAM;
        }
        return aac_check_window(s_eaacWindows, N_OF(s_eaacWindows), pstConfig,
                                "EAAC invalid samplerate(%d) should be 32000/44100/48000\n");
    case 2:
        if (pstConfig->nChannelsOut != 1) {
            printf("EAACPLUS nChannelsOut(%d) should be 1\n", pstConfig->nChannelsOut);
            return HI_ERR_AENC_ILLEGAL_PARAM;
        }
        return aac_check_window(s_eaacPlusWindows, N_OF(s_eaacPlusWindows), pstConfig,
                                "EAACPLUS invalid samplerate(%d) should be 32000/44100/48000\n");
    // Formats other than 0, 1 and 2 were only warned about above, and they pass here.
    default:
        return 0;
    }
}

/* The platform does not close an encoder whose open failed: free its state
 * here so a refused open leaves nothing behind. */
static HI_S32 open_failed(AENC_AAC_ENCODER_S *pstEncoder, HI_VOID **ppEncoder, HI_S32 s32Ret)
{
    free(pstEncoder);
    *ppEncoder = NULL;
    return s32Ret;
}

// The order of steps matters. The attributes are checked before allocating. The state is published
// through ppEncoder. A default configuration is then overwritten from the attributes and checked
// before the wrapper opens. The attributes are copied into the state last, only after the wrapper
// has accepted the configuration.
HI_S32 OpenAACEncoder(HI_VOID *pEncoderAttr, HI_VOID **ppEncoder)
{
    AAC_ASSERT(pEncoderAttr != NULL);
    AAC_ASSERT(ppEncoder != NULL);
    const AENC_ATTR_AAC_S *pstAttr = (const AENC_ATTR_AAC_S *)pEncoderAttr;

    HI_S32 s32Ret = AencCheckAACAttr(pstAttr);
    if (s32Ret != 0)
        return s32Ret;

    AENC_AAC_ENCODER_S *pstEncoder = (AENC_AAC_ENCODER_S *)calloc(1, sizeof(AENC_AAC_ENCODER_S));
    if (pstEncoder == NULL) {
        AAC_PARAM_ERR("OpenAACEncoder", "no memory");
        return HI_ERR_AENC_NOMEM;
    }
    *ppEncoder = pstEncoder;

    AACENC_CONFIG config;
    // Supplies the wrapper's values for every field not assigned below.
    s32Ret = mpp_aacenc_default_config(&config);
    if (s32Ret != 0) {
        printf("[Func]:%s [Line]:%d [Info]:mpp_aacenc_default_config failed with %#x\n",
               "OpenAACEncoder", __LINE__, (unsigned)s32Ret);
        return open_failed(pstEncoder, ppEncoder, s32Ret);
    }
    config.coderFormat = (HI_S32)pstAttr->enAACType;
    config.bitRate = (HI_S32)pstAttr->enBitRate;
    // Turns the width value into bits as 8 << width; AencAACCheckConfig expects the result to be
    // 16.
    config.bitsPerSample = (int16_t)(8 << pstAttr->enBitWidth);
    config.sampleRate = (HI_S32)pstAttr->enSmpRate;
    // The bandwidth is half the sample rate; for example, the 16000 Hz channel set up in
    // audio_comm.cpp gets 8000.
    config.bandWidth = (int16_t)(pstAttr->enSmpRate / 2);
    config.nChannelsIn = 2;   /* mono is fed duplicated */
    // EAAC+ is the one format that AencAACCheckConfig wants with one output channel; the other
    // formats need two.
    config.nChannelsOut = pstAttr->enAACType == AAC_TYPE_EAACPLUS ? 1 : 2;
    config.quality = 1;

    if (AencAACCheckConfig(&config) != 0) {
        printf("[Func]:%s [Line]:%d [Info]:%s\n", "OpenAACEncoder", __LINE__, "AACCheckConfig failed");
        return open_failed(pstEncoder, ppEncoder, HI_ERR_AENC_ILLEGAL_PARAM);
    }
    // The wrapper writes its handle into hAacEnc inside the allocated state, and CloseAACEncoder
    // later passes it back.
    s32Ret = mpp_aacenc_open(&pstEncoder->hAacEnc, &config);
    if (s32Ret != 0) {
        printf("[Func]:%s [Line]:%d [Info]:mpp_aacenc_open failed with %#x\n", "OpenAACEncoder",
               __LINE__, (unsigned)s32Ret);
        return open_failed(pstEncoder, ppEncoder, s32Ret);
    }
    memcpy(&pstEncoder->stAACAttr, pstAttr, sizeof(AENC_ATTR_AAC_S));
    return 0;
}

// Checks the frame against the stored attributes, picks the frame size from the AAC type and
// appends the frame's PCM to the shared accumulators. It returns AENC_NEED_MORE_DATA until one AAC
// frame of samples has gathered. It then interleaves exactly one frame, removes it from the
// accumulators and encodes it. Only one frame is encoded per call, and any bytes beyond it wait
// for the next call.
HI_S32 EncodeAACFrm(HI_VOID *pEncoder, const AUDIO_FRAME_S *pstData, HI_U8 *pu8Outbuf, HI_U32 *pu32OutLen)
{
    AAC_ASSERT(pEncoder != NULL);
    AAC_ASSERT(pstData != NULL);
    AAC_ASSERT(pu8Outbuf != NULL);
    AAC_ASSERT(pu32OutLen != NULL);
    AENC_AAC_ENCODER_S *pstEncoder = (AENC_AAC_ENCODER_S *)pEncoder;
    // A mono encoder also accepts stereo frames; only channel 0 of such a frame is copied.
    const HI_BOOL bStereo = pstEncoder->stAACAttr.enSoundMode == AUDIO_SOUND_MODE_STEREO;

    if (bStereo && pstData->enSoundmode != AUDIO_SOUND_MODE_STEREO) {
        AAC_PARAM_ERR("EncodeAACFrm", "AAC encode receive a frame which not match its Soundmode");
        return HI_ERR_AENC_ILLEGAL_PARAM;
    }
    /* The interleave below reads 16-bit samples only. */
    if (pstData->enBitwidth != pstEncoder->stAACAttr.enBitWidth) {
        AAC_PARAM_ERR("EncodeAACFrm", "AAC encode receive a frame which not match its Bitwidth");
        return HI_ERR_AENC_ILLEGAL_PARAM;
    }
    if (pstEncoder->stAACAttr.enAACType == AAC_TYPE_AACLC) {
        s_u32FrameSize = 1024;
    } else if (pstEncoder->stAACAttr.enAACType == AAC_TYPE_EAAC ||
               pstEncoder->stAACAttr.enAACType == AAC_TYPE_EAACPLUS) {
        s_u32FrameSize = 2048;
    } else {
        AAC_PARAM_ERR("EncodeAACFrm", "invalid AAC coder type");
        return HI_ERR_AENC_ILLEGAL_PARAM;
    }

    // The width value plus one: 2 bytes for the 16-bit width, which the check above requires to
    // match the encoder's width.
    const HI_U32 u32BytesPerSample = pstData->enBitwidth + 1;
    // Samples per channel in this frame. A frame holding more than one AAC frame of samples is
    // refused, for example 1025 samples sent to an AAC-LC encoder.
    const HI_U32 u32PtNums = pstData->u32Len / u32BytesPerSample;
    if (u32PtNums > s_u32FrameSize) {
        printf("[Func]:%s [Line]:%d [Info]:invalid u32PtNums%d for AAC_TYPE_AACLC\n", "EncodeAACFrm",
               __LINE__, (int)u32PtNums);
        return HI_ERR_AENC_ILLEGAL_PARAM;
    }
    // Bytes of one channel that make one AAC frame: 2 * 1024 = 2048 for AAC-LC and 2 * 2048 = 4096
    // for EAAC and EAAC+.
    const HI_U32 u32Needed = u32BytesPerSample * s_u32FrameSize;
    // A channel pointer may be null only when the frame carries no samples.
    AAC_ASSERT(u32PtNums == 0 || pstData->pVirAddr[0] != NULL);
    AAC_ASSERT(!bStereo || u32PtNums == 0 || pstData->pVirAddr[1] != NULL);
    /* The remainder is always below one frame, so a whole frame more fits. */
    if (s_au32AccLen[0] + pstData->u32Len > AAC_ACC_BYTES ||
        (bStereo && s_au32AccLen[1] + pstData->u32Len > AAC_ACC_BYTES)) {
        AAC_PARAM_ERR("EncodeAACFrm", "AAC encode buffer overflow");
        return HI_ERR_AENC_ILLEGAL_PARAM;
    }

    memcpy(s_au8AccBuf[0] + s_au32AccLen[0], pstData->pVirAddr[0], pstData->u32Len);
    s_au32AccLen[0] += pstData->u32Len;
    if (bStereo) {
        memcpy(s_au8AccBuf[1] + s_au32AccLen[1], pstData->pVirAddr[1], pstData->u32Len);
        s_au32AccLen[1] += pstData->u32Len;
    }
    // Row 0 alone decides, because each accepted call adds the same u32Len to both rows of a
    // stereo encoder.
    if (s_au32AccLen[0] < u32Needed)
        return AENC_NEED_MORE_DATA;

    // Static scratch for one interleaved frame: two channels of up to 2048 samples (8192 bytes).
    // Like the accumulators, it is shared by every call.
    static int16_t s_as16Interleaved[2 * 2048];
    const int16_t *ps16Left = (const int16_t *)s_au8AccBuf[0];
    // For mono, the right slot repeats the left sample, giving the two equal channels that
    // nChannelsIn = 2 expects.
    const int16_t *ps16Right = bStereo ? (const int16_t *)s_au8AccBuf[1] : ps16Left;
    for (HI_U32 i = 0; i < s_u32FrameSize; i++) {
        s_as16Interleaved[2 * i] = ps16Left[i];
        s_as16Interleaved[2 * i + 1] = ps16Right[i];
    }
    // Drops exactly one frame from each row in use and moves the remainder to the front. For
    // example, 2560 bytes gathered by AAC-LC leave 512 bytes.
    for (int c = 0; c < (bStereo ? 2 : 1); c++) {
        s_au32AccLen[c] -= u32Needed;
        memmove(s_au8AccBuf[c], s_au8AccBuf[c] + u32Needed, s_au32AccLen[c]);
    }

    // Starts as the caller's value and is written back to *pu32OutLen only when encoding succeeds.
    HI_S32 s32OutLen = (HI_S32)*pu32OutLen;
    HI_S32 s32Ret = mpp_aacenc_encode(pstEncoder->hAacEnc, s_as16Interleaved, pu8Outbuf, &s32OutLen);
    // By this point the frame's PCM has already left the accumulators, so a failed encode does not
    // retry those samples.
    if (s32Ret != 0) {
        AAC_PARAM_ERR("EncodeAACFrm", "AAC encode failed");
        return s32Ret;
    }
    *pu32OutLen = (HI_U32)s32OutLen;
    return 0;
}

// Closes the wrapper handle before freeing the state that holds it. The shared accumulators are
// not touched, so bytes left by this encoder are still there for the next encoder opened.
HI_S32 CloseAACEncoder(HI_VOID *pEncoder)
{
    AAC_ASSERT(pEncoder != NULL);
    AENC_AAC_ENCODER_S *pstEncoder = (AENC_AAC_ENCODER_S *)pEncoder;
    mpp_aacenc_close(pstEncoder->hAacEnc);
    free(pstEncoder);
    return 0;
}

// Allocates the state, publishes it through ppDecoder, then creates the decoder. If creation
// fails, the state is freed and *ppDecoder is reset, matching open_failed on the encoder side.
HI_S32 OpenAACDecoder(HI_VOID *pDecoderAttr, HI_VOID **ppDecoder)
{
    AAC_ASSERT(pDecoderAttr != NULL);
    AAC_ASSERT(ppDecoder != NULL);
    ADEC_AAC_DECODER_S *pstDecoder = (ADEC_AAC_DECODER_S *)calloc(1, sizeof(ADEC_AAC_DECODER_S));
    if (pstDecoder == NULL) {
        AAC_PARAM_ERR("OpenAACDecoder", "no memory");
        return HI_ERR_ADEC_NOMEM;
    }
    *ppDecoder = pstDecoder;
    pstDecoder->hAacDec = AACInitDecoder();
    if (pstDecoder->hAacDec == NULL) {
        AAC_PARAM_ERR("OpenAACDecoder", "AACInitDecoder failed");
        free(pstDecoder);
        *ppDecoder = NULL;
        return -1;
    }
    pstDecoder->enTransType = ((const ADEC_ATTR_AAC_S *)pDecoderAttr)->enTransType;
    return 0;
}

// Finds the next sync header, decodes one frame into pu16Outbuf, then reads the frame info to set
// the lengths. Both wrapper calls take the input pointer and remaining byte count by address, so
// the caller sees any position they move to.
HI_S32 DecodeAACFrm(HI_VOID *pDecoder, HI_U8 **ppu8Inbuf, HI_S32 *ps32LeftByte,
                    HI_U16 *pu16Outbuf, HI_U32 *pu32OutLen, HI_U32 *pu32Chns)
{
    AAC_ASSERT(pDecoder != NULL);
    AAC_ASSERT(ppu8Inbuf != NULL);
    AAC_ASSERT(ps32LeftByte != NULL);
    AAC_ASSERT(pu16Outbuf != NULL);
    AAC_ASSERT(pu32OutLen != NULL);
    AAC_ASSERT(pu32Chns != NULL);
    ADEC_AAC_DECODER_S *pstDecoder = (ADEC_AAC_DECODER_S *)pDecoder;

    *pu32Chns = 1;
    if (mpp_aacdec_sync_search(pstDecoder->hAacDec, ppu8Inbuf, ps32LeftByte) < 0) {
        AAC_PARAM_ERR("DecodeAACFrm", "AAC decoder can't find sync header");
        return HI_ERR_ADEC_DECODER_ERR;
    }
    HI_S32 s32Ret = mpp_aacdec_decode(pstDecoder->hAacDec, ppu8Inbuf, ps32LeftByte, (int16_t *)pu16Outbuf);
    if (s32Ret != 0) {
        AAC_PARAM_ERR("DecodeAACFrm", "AAC decode failed");
        return s32Ret;
    }
    AACFrameInfo stInfo;
    mpp_aacdec_frame_info(pstDecoder->hAacDec, &stInfo);
    /* A stream without channels is no decoded frame (and would divide by 0). */
    if (stInfo.nChans <= 0) {
        AAC_PARAM_ERR("DecodeAACFrm", "AAC decode failed");
        return HI_ERR_ADEC_DECODER_ERR;
    }
    // Samples per channel from the total; for example, 2048 output samples over 2 channels give
    // 1024, reported as 2048 bytes.
    HI_U32 u32SamplesPerChn = (HI_U32)(stInfo.outputSamps / stInfo.nChans);
    *pu32OutLen = u32SamplesPerChn * sizeof(HI_U16);
    *pu32Chns = (HI_U32)stInfo.nChans;
    return 0;
}

// Copies the info of the last decoded frame. stInfo is zeroed first, so any field the wrapper does
// not fill reads 0.
HI_S32 GetAACFrmInfo(HI_VOID *pDecoder, HI_VOID *pInfo)
{
    AAC_ASSERT(pDecoder != NULL);
    AAC_ASSERT(pInfo != NULL);
    ADEC_AAC_DECODER_S *pstDecoder = (ADEC_AAC_DECODER_S *)pDecoder;
    AAC_FRAME_INFO_S *pstInfo = (AAC_FRAME_INFO_S *)pInfo;
    AACFrameInfo stInfo;
    memset(&stInfo, 0, sizeof(stInfo));
    mpp_aacdec_frame_info(pstDecoder->hAacDec, &stInfo);
    pstInfo->s32Samplerate = stInfo.sampRateOut;
    pstInfo->s32BitRate = stInfo.bitRate;
    pstInfo->s32Profile = stInfo.profile;
    pstInfo->s32TnsUsed = stInfo.tnsUsed;
    pstInfo->s32PnsUsed = stInfo.pnsUsed;
    return 0;
}

HI_S32 CloseAACDecoder(HI_VOID *pDecoder)
{
    AAC_ASSERT(pDecoder != NULL);
    ADEC_AAC_DECODER_S *pstDecoder = (ADEC_AAC_DECODER_S *)pDecoder;
    mpp_aacdec_close(pstDecoder->hAacDec);
    free(pstDecoder);
    return 0;
}

// Fills an encoder record with this file's three callbacks and MAX_AAC_MAINBUF_SIZE as the largest
// output frame. The handle the registry returns is not kept.
static HI_S32 register_encoder(HI_U32 enType, const char *pszName)
{
    AENC_ENCODER_S stAac;
    HI_S32 s32Handle;
    memset(&stAac, 0, sizeof(stAac));
    stAac.enType = enType;
    stAac.u32MaxFrmLen = MAX_AAC_MAINBUF_SIZE;
    // snprintf cuts an overlong name to the record's field and always terminates it.
    snprintf(stAac.aszName, sizeof(stAac.aszName), "%s", pszName);
    stAac.pfnOpenEncoder = OpenAACEncoder;
    stAac.pfnEncodeFrm = EncodeAACFrm;
    stAac.pfnCloseEncoder = CloseAACEncoder;
    return mpp_aenc_register_encoder(&s32Handle, &stAac);
}

// Registers the same callbacks under two payload types. The second is tried only after the first
// succeeds, and a failure of the second leaves the first registered.
HI_S32 RegisterAACEncoder(void)
{
    HI_S32 s32Ret = register_encoder(PT_AAC, "Aac");
    if (s32Ret != 0)
        return s32Ret;
    return register_encoder(PT_AACLC, "Aaclc");
}

// Same pattern as register_encoder, plus a frame-info callback and no reset callback.
static HI_S32 register_decoder(HI_U32 enType, const char *pszName)
{
    ADEC_DECODER_S stAac;
    HI_S32 s32Handle;
    memset(&stAac, 0, sizeof(stAac));
    stAac.enType = enType;
    snprintf(stAac.aszName, sizeof(stAac.aszName), "%s", pszName);
    stAac.pfnOpenDecoder = OpenAACDecoder;
    stAac.pfnDecodeFrm = DecodeAACFrm;
    stAac.pfnGetFrmInfo = GetAACFrmInfo;
    stAac.pfnCloseDecoder = CloseAACDecoder;
    stAac.pfnResetDecoder = NULL;
    return mpp_adec_register_decoder(&s32Handle, &stAac);
}

// Same order and the same partial-failure behaviour as RegisterAACEncoder.
HI_S32 RegisterAACDecoder(void)
{
    HI_S32 s32Ret = register_decoder(PT_AAC, "Aac");
    if (s32Ret != 0)
        return s32Ret;
    return register_decoder(PT_AACLC, "Aaclc");
}
