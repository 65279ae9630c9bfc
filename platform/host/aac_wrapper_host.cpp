/* The AAC wrapper on this machine, over libavcodec's AAC-LC encoder and AAC
 * decoder. fdk-aac is not available here; libavcodec keeps what the
 * recorder relies on: the configuration values, one ADTS frame (7-byte
 * header, no CRC) per 1024 samples per channel, AAC-LC. The EAAC types have
 * no encoder here: they are encoded as AAC-LC with their 2048-sample input
 * split into two ADTS frames, which keeps the stream valid. */
#include "platform/aac_wrapper.h"

#include <stdio.h>
#include <string.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#define ADTS_HEADER_LEN   7
#define AAC_FRAME_SAMPLES 1024

/* Sampling-frequency index of the ADTS header; -1 for a rate AAC lacks. */
static int adts_rate_index(int rate)
{
    // The ADTS sampling-frequency index is the position of the rate in this table, so 48000 gives
    // 3 and 44100 gives 4. A rate absent from the table, such as 45000, reaches the final return
    // and makes mpp_aacenc_open refuse the configuration.
    static const int rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000, 7350};
    for (int i = 0; i < (int)(sizeof(rates) / sizeof(rates[0])); i++)
        if (rates[i] == rate)
            return i;
    return -1;
}

/* ADTS header without CRC: MPEG-4, AAC-LC (object type 2), one raw block. */
static void adts_write_header(HI_U8 *h, int rate_index, int channels, int frame_len)
{
    h[0] = 0xFF;
    h[1] = 0xF1;                                   /* MPEG-4, layer 0, no CRC */
    // The top two bits hold the profile as object type minus one, so 1 means AAC-LC. The channel
    // count is split across two bytes: its bit 2 goes here and bits 0 and 1 go into the next byte.
    h[2] = (HI_U8)((1 << 6) | (rate_index << 2) | ((channels >> 2) & 1));
    // The 13-bit frame length, which includes the 7 header bytes, is spread over h[3], h[4] and
    // h[5]. For 371 bytes (0x173) this gives 0 here, 0x2E in h[4] and 0x7F in h[5].
    h[3] = (HI_U8)(((channels & 3) << 6) | ((frame_len >> 11) & 3));
    h[4] = (HI_U8)((frame_len >> 3) & 0xFF);
    h[5] = (HI_U8)(((frame_len & 7) << 5) | 0x1F); /* buffer fullness 0x7FF: VBR */
    // This byte completes the all-ones buffer fullness and sets the raw-block count minus one to
    // zero, so each frame carries one raw block.
    h[6] = 0xFC;
}

// Per-encoder state behind an HAACEncoder handle. pts advances by 1024 for each frame sent, the
// priming frame included, so it counts samples in the 1/sampleRate time base.
typedef struct {
    AVCodecContext *ctx;
    AVFrame *frame;
    AVPacket *pkt;
    int channels_in;
    int channels_out;
    int frames_per_call;    /* 1 for AAC-LC, 2 for the 2048-sample types */
    int rate_index;
    int64_t pts;
} aacenc_host_t;

// Fills defaults that mpp_aacenc_open accepts. coderFormat 0 selects one ADTS frame per call, and
// bandWidth 0 leaves the cutoff to the encoder.
HI_S32 mpp_aacenc_default_config(AACENC_CONFIG *pstConfig)
{
    if (pstConfig == NULL)
        return AAC_WRAPPER_ERR_PARAM;
    memset(pstConfig, 0, sizeof(*pstConfig));
    pstConfig->quality = 2;
    pstConfig->coderFormat = 0;
    pstConfig->bitsPerSample = 16;
    pstConfig->sampleRate = 44100;
    pstConfig->bitRate = 128000;
    pstConfig->nChannelsIn = 2;
    pstConfig->nChannelsOut = 2;
    pstConfig->bandWidth = 0;
    pstConfig->transType = 0;
    return 0;
}

// Also used on a partly built encoder after a failed allocation in open. The libavcodec free
// functions take the address of each pointer and accept null members.
static void aacenc_free(aacenc_host_t *enc)
{
    if (enc == NULL)
        return;
    avcodec_free_context(&enc->ctx);
    av_frame_free(&enc->frame);
    av_packet_free(&enc->pkt);
    delete enc;
}

/* Feeds one 1024-sample frame; interleaved input of channels_in. */
static int aacenc_send(aacenc_host_t *enc, const int16_t *pcm)
{
    // The encoder may still reference the buffer of the previous frame. av_frame_make_writable
    // gives the frame a private buffer before it is overwritten.
    if (av_frame_make_writable(enc->frame) < 0)
        return AAC_WRAPPER_ERR_CODEC;
    float *l = (float *)enc->frame->data[0];
    // FLTP keeps each channel in its own plane: data[0] is the left or mono channel and data[1]
    // the right.
    float *r = enc->channels_out > 1 ? (float *)enc->frame->data[1] : NULL;
    for (int i = 0; i < AAC_FRAME_SAMPLES; i++) {
        float a, b;
        // A null pcm sends silence. Only the priming call in mpp_aacenc_open uses this.
        if (pcm == NULL) {
            a = b = 0.0f;
        } else if (enc->channels_in > 1) {
            a = pcm[2 * i] / 32768.0f;
            b = pcm[2 * i + 1] / 32768.0f;
        } else {
            // Mono input is duplicated into both channels, so mono-in/stereo-out gives identical
            // planes.
            a = b = pcm[i] / 32768.0f;
        }
        if (r != NULL) {
            l[i] = a;
            r[i] = b;
        } else {
            // Stereo input with mono output is averaged. For example, a=0.5 and b=-0.5 give 0.
            l[i] = (a + b) * 0.5f;
        }
    }
    enc->frame->pts = enc->pts;
    enc->pts += AAC_FRAME_SAMPLES;
    return avcodec_send_frame(enc->ctx, enc->frame) < 0 ? AAC_WRAPPER_ERR_CODEC : 0;
}

HI_S32 mpp_aacenc_open(HAACEncoder *phEncoder, const AACENC_CONFIG *cfg)
{
    if (phEncoder == NULL || cfg == NULL)
        return AAC_WRAPPER_ERR_PARAM;
    *phEncoder = NULL;
    // Every check happens before any libavcodec allocation, so a rejected configuration leaves
    // *phEncoder null and nothing to free.
    int rate_index = adts_rate_index(cfg->sampleRate);
    if (rate_index < 0 || cfg->bitsPerSample != 16 || cfg->nChannelsIn < 1 || cfg->nChannelsIn > 2 ||
        cfg->nChannelsOut < 1 || cfg->nChannelsOut > 2 || cfg->bitRate <= 0) {
        printf("mpp_aacenc_open: unsupported configuration (rate %d, bits %d, in %d, out %d, bit rate %d)\n",
               cfg->sampleRate, cfg->bitsPerSample, cfg->nChannelsIn, cfg->nChannelsOut, cfg->bitRate);
        return AAC_WRAPPER_ERR_PARAM;
    }
    const AVCodec *codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (codec == NULL)
        return AAC_WRAPPER_ERR_CODEC;

    aacenc_host_t *enc = new aacenc_host_t();
    enc->channels_in = cfg->nChannelsIn;
    enc->channels_out = cfg->nChannelsOut;
    // Any nonzero coderFormat counts as a 2048-sample type. Each encode call must then supply 2048
    // samples per channel and produces two ADTS frames.
    enc->frames_per_call = cfg->coderFormat == 0 ? 1 : 2;
    enc->rate_index = rate_index;
    enc->ctx = avcodec_alloc_context3(codec);
    enc->frame = av_frame_alloc();
    enc->pkt = av_packet_alloc();
    if (enc->ctx == NULL || enc->frame == NULL || enc->pkt == NULL) {
        aacenc_free(enc);
        return AAC_WRAPPER_ERR_CODEC;
    }
    AVCodecContext *ctx = enc->ctx;
    ctx->sample_fmt = AV_SAMPLE_FMT_FLTP;
    ctx->sample_rate = cfg->sampleRate;
    // nChannelsOut, already limited to 1 or 2, picks the default mono or stereo layout. The ADTS
    // channel field is written from the same count.
    av_channel_layout_default(&ctx->ch_layout, cfg->nChannelsOut);
    ctx->bit_rate = cfg->bitRate;
    ctx->profile = FF_PROFILE_AAC_LOW;
    ctx->cutoff = cfg->bandWidth;
    ctx->time_base = AVRational{1, cfg->sampleRate};
    ctx->thread_count = 1;
    // The ADTS framing and the per-frame input stride both assume 1024 samples. An encoder that
    // reports a different frame size is refused rather than producing misaligned frames.
    if (avcodec_open2(ctx, codec, NULL) < 0 || ctx->frame_size != AAC_FRAME_SAMPLES) {
        printf("mpp_aacenc_open: cannot open the AAC encoder\n");
        aacenc_free(enc);
        return AAC_WRAPPER_ERR_CODEC;
    }
    enc->frame->format = AV_SAMPLE_FMT_FLTP;
    enc->frame->nb_samples = AAC_FRAME_SAMPLES;
    enc->frame->sample_rate = cfg->sampleRate;
    av_channel_layout_copy(&enc->frame->ch_layout, &ctx->ch_layout);
    // The frame buffer is allocated once here and reused by every aacenc_send.
    if (av_frame_get_buffer(enc->frame, 0) < 0) {
        aacenc_free(enc);
        return AAC_WRAPPER_ERR_CODEC;
    }
    /* The encoder holds back one frame (its look-ahead). Priming it with one
     * frame of silence here makes every later call give exactly one frame. */
    if (aacenc_send(enc, NULL) != 0) {
        aacenc_free(enc);
        return AAC_WRAPPER_ERR_CODEC;
    }
    *phEncoder = enc;
    return 0;
}

// On entry *pOutLen is the capacity of out, and on success it is the number of bytes written. It
// stays 0 on any error, even when some frames were already copied.
HI_S32 mpp_aacenc_encode(HAACEncoder hEncoder, const int16_t *pcm, HI_U8 *out, HI_S32 *pOutLen)
{
    aacenc_host_t *enc = (aacenc_host_t *)hEncoder;
    if (enc == NULL || pcm == NULL || out == NULL || pOutLen == NULL)
        return AAC_WRAPPER_ERR_PARAM;
    int room = *pOutLen;
    int used = 0;
    *pOutLen = 0;
    for (int f = 0; f < enc->frames_per_call; f++) {
        // Each frame's input starts 1024 × channels_in samples further on. For stereo with two
        // frames per call, the second frame begins at pcm[2048].
        int ret = aacenc_send(enc, pcm + (size_t)f * AAC_FRAME_SAMPLES * enc->channels_in);
        if (ret != 0)
            return ret;
        // Because of the priming frame, each send is expected to release exactly one packet. Any
        // failure to receive one, including "try again", is reported as a codec error.
        if (avcodec_receive_packet(enc->ctx, enc->pkt) < 0)
            return AAC_WRAPPER_ERR_CODEC;
        int frame_len = ADTS_HEADER_LEN + enc->pkt->size;
        // When out is too small the encoded packet is discarded. Its samples have already entered
        // the encoder, so that audio is lost.
        if (used + frame_len > room) {
            av_packet_unref(enc->pkt);
            return AAC_WRAPPER_ERR_BUFFER;
        }
        // The ADTS length counts the header too. A 364-byte packet gets frame_len 371.
        adts_write_header(out + used, enc->rate_index, enc->channels_out, frame_len);
        memcpy(out + used + ADTS_HEADER_LEN, enc->pkt->data, (size_t)enc->pkt->size);
        used += frame_len;
        av_packet_unref(enc->pkt);
    }
    *pOutLen = used;
    return 0;
}

HI_S32 mpp_aacenc_close(HAACEncoder hEncoder)
{
    aacenc_free((aacenc_host_t *)hEncoder);
    return 0;
}

/* ---- decoder ---- */

typedef struct {
    // info keeps the details of the last successful decode for mpp_aacdec_frame_info. A failed
    // decode leaves the previous values in place.
    AVCodecContext *ctx;
    AVPacket *pkt;
    AVFrame *frame;
    AACFrameInfo info;
} aacdec_host_t;

static void aacdec_free(aacdec_host_t *dec)
{
    if (dec == NULL)
        return;
    avcodec_free_context(&dec->ctx);
    av_packet_free(&dec->pkt);
    av_frame_free(&dec->frame);
    delete dec;
}

// Returns NULL on any failure. A partly built decoder is released through aacdec_free.
HAACDecoder AACInitDecoder(void)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    if (codec == NULL)
        return NULL;
    aacdec_host_t *dec = new aacdec_host_t();
    dec->ctx = avcodec_alloc_context3(codec);
    dec->pkt = av_packet_alloc();
    dec->frame = av_frame_alloc();
    if (dec->ctx == NULL || dec->pkt == NULL || dec->frame == NULL) {
        aacdec_free(dec);
        return NULL;
    }
    dec->ctx->thread_count = 1;
    // The requested S16 format is only a preference, and the decoder may still produce float.
    // mpp_aacdec_decode therefore converts from any of the four layouts.
    dec->ctx->request_sample_fmt = AV_SAMPLE_FMT_S16;
    if (avcodec_open2(dec->ctx, codec, NULL) < 0) {
        aacdec_free(dec);
        return NULL;
    }
    return dec;
}

static bool adts_sync_at(const HI_U8 *p)
{
    // The 12-bit sync word is checked together with the two zero layer bits. The mask leaves the
    // MPEG version bit and the protection-absent bit free. The caller must guarantee that two
    // bytes are readable.
    return p[0] == 0xFF && (p[1] & 0xF6) == 0xF0;
}

HI_S32 mpp_aacdec_sync_search(HAACDecoder hDecoder, HI_U8 **ppInbuf, HI_S32 *pBytesLeft)
{
    if (hDecoder == NULL || ppInbuf == NULL || *ppInbuf == NULL || pBytesLeft == NULL)
        return AAC_WRAPPER_ERR_PARAM;
    // i + 1 < *pBytesLeft keeps p[1] inside the buffer. A buffer of 0 or 1 bytes gives underflow,
    // and in that case the pointer and count are not changed.
    for (HI_S32 i = 0; i + 1 < *pBytesLeft; i++) {
        if (adts_sync_at(*ppInbuf + i)) {
            *ppInbuf += i;
            *pBytesLeft -= i;
            return i;
        }
    }
    return AAC_WRAPPER_ERR_UNDERFLOW;
}

static inline int16_t to_s16(float v)
{
    float s = v * 32768.0f;
    if (s > 32767.0f)
        s = 32767.0f;
    if (s < -32768.0f)
        s = -32768.0f;
    return (int16_t)s;
}

HI_S32 mpp_aacdec_decode(HAACDecoder hDecoder, HI_U8 **ppInbuf, HI_S32 *pBytesLeft, int16_t *pOutPcm)
{
    aacdec_host_t *dec = (aacdec_host_t *)hDecoder;
    if (dec == NULL || ppInbuf == NULL || *ppInbuf == NULL || pBytesLeft == NULL || pOutPcm == NULL)
        return AAC_WRAPPER_ERR_PARAM;
    const HI_U8 *p = *ppInbuf;
    // A frame needs its whole 7-byte header before its length can be read. Buffers that do not
    // start at a sync word are rejected, so mpp_aacdec_sync_search is meant to run first.
    if (*pBytesLeft < ADTS_HEADER_LEN || !adts_sync_at(p))
        return AAC_WRAPPER_ERR_UNDERFLOW;
    // This reads back the 13-bit length written by adts_write_header: 0, 0x2E and 0x7F give 371.
    int frame_len = ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5);
    // A frame that is only partly in the buffer returns underflow without consuming anything, so
    // the caller can append more bytes and retry.
    if (frame_len < ADTS_HEADER_LEN || frame_len > *pBytesLeft)
        return AAC_WRAPPER_ERR_UNDERFLOW;
    if (av_new_packet(dec->pkt, frame_len) < 0)
        return AAC_WRAPPER_ERR_CODEC;
    // The input is consumed before decoding. A frame that then fails to decode is skipped rather
    // than retried.
    memcpy(dec->pkt->data, p, (size_t)frame_len);
    *ppInbuf += frame_len;
    *pBytesLeft -= frame_len;
    int ret = avcodec_send_packet(dec->ctx, dec->pkt);
    av_packet_unref(dec->pkt);
    // One packet must yield one frame at once. If the decoder holds the packet back, the call
    // fails even though its bytes were consumed.
    if (ret < 0 || avcodec_receive_frame(dec->ctx, dec->frame) < 0)
        return AAC_WRAPPER_ERR_CODEC;

    AVFrame *fr = dec->frame;
    int nch = fr->ch_layout.nb_channels;
    int n = fr->nb_samples;
    // The output is interleaved 16-bit, so pOutPcm must hold nb_samples × channels values. A
    // format outside the four handled ones writes zeros.
    for (int i = 0; i < n; i++) {
        for (int c = 0; c < nch; c++) {
            int16_t s = 0;
            switch (fr->format) {
            case AV_SAMPLE_FMT_FLTP: s = to_s16(((const float *)fr->extended_data[c])[i]); break;
            case AV_SAMPLE_FMT_FLT:  s = to_s16(((const float *)fr->data[0])[i * nch + c]); break;
            case AV_SAMPLE_FMT_S16P: s = ((const int16_t *)fr->extended_data[c])[i]; break;
            case AV_SAMPLE_FMT_S16:  s = ((const int16_t *)fr->data[0])[i * nch + c]; break;
            default: break;
            }
            pOutPcm[i * nch + c] = s;
        }
    }
    dec->info.nChans = nch;
    dec->info.sampRateCore = fr->sample_rate;
    dec->info.sampRateOut = fr->sample_rate;
    dec->info.bitsPerSample = 16;
    dec->info.outputSamps = n * nch;
    // This is the ADTS profile field (object type minus one), so AAC-LC reports 1.
    dec->info.profile = (p[2] >> 6) & 3;
    // The bit rate is estimated from this frame alone. For 371 bytes at 44100 Hz and 1024 samples:
    // 371·8·44100/1024 gives 127821. The 64-bit product avoids overflow.
    dec->info.bitRate = n > 0 ? (HI_S32)((int64_t)frame_len * 8 * fr->sample_rate / n) : 0;
    dec->info.tnsUsed = 0;
    dec->info.pnsUsed = 0;
    // The frame is unreferenced so that the next receive starts from a clean frame.
    av_frame_unref(fr);
    return 0;
}

HI_S32 mpp_aacdec_frame_info(HAACDecoder hDecoder, AACFrameInfo *pInfo)
{
    aacdec_host_t *dec = (aacdec_host_t *)hDecoder;
    if (dec == NULL || pInfo == NULL)
        return AAC_WRAPPER_ERR_PARAM;
    *pInfo = dec->info;
    return 0;
}

void mpp_aacdec_close(HAACDecoder hDecoder)
{
    aacdec_free((aacdec_host_t *)hDecoder);
}
