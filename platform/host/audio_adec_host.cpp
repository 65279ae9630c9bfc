/* Audio decoder channels of the simulated platform. Payload 23 is raw PCM,
 * passed straight to the bound output channel; other payloads use a
 * registered external decoder, whose output (first channel) is played the
 * same way. A blocking send is paced by the speaker. */
#include "platform/host/audio_host.h"
#include "platform/host/sim.h"

#include <string.h>

#include <vector>

namespace {
struct adec_chn {
    bool created = false;
    HI_U32 type = 0;
    bool external = false;
    ADEC_DECODER_S codec = {};
    HI_VOID *decoder = NULL;
    std::vector<HI_U8> pending;    /* external decoder: bytes not yet decoded */
    std::mutex send_lock;          /* one sender at a time per channel */
};
struct adec_all {
    std::mutex lock;
    adec_chn chn[ADEC_MAX_CHN_NUM];
};
adec_all &all()
{
    static adec_all *a = new adec_all;
    return *a;
}
/* Decodes what is pending and plays each decoded frame; called under the
 * channel's send lock. */
HI_S32 decode_and_play(adec_chn &c, int aodev, int aochn, HI_S32 s32MilliSec)
{
    static HI_U16 pcm[2 * 2048 * 2];
    HI_U8 *p = c.pending.data();
    HI_S32 left = (HI_S32)c.pending.size();
    HI_S32 ret = 0;
    while (left > 0) {
        HI_U8 *before = p;
        HI_U32 out_len = 0, chns = 0;
        HI_S32 r = c.codec.pfnDecodeFrm(c.decoder, &p, &left, pcm, &out_len, &chns);
        if (r != 0 || p == before)
            break;   /* incomplete frame: keep it for the next send */
        if (chns > 1) {
            /* Mono speaker: keep the first channel of interleaved output. */
            HI_U32 n = out_len / 2;
            for (HI_U32 i = 0; i < n; i++)
                pcm[i] = pcm[i * chns];
        }
        ret = ao_host_play(aodev, aochn, (const HI_U8 *)pcm, out_len, s32MilliSec);
        if (ret != 0)
            break;
    }
    c.pending.erase(c.pending.begin(), c.pending.begin() + (p - c.pending.data()));
    return ret;
}
}

HI_S32 HI_MPI_ADEC_CreateChn(HI_S32 AdChn, const ADEC_CHN_ATTR_S *pstAttr)
{
    if (HI_S32 ret = audio_host_enter_codec("HI_MPI_ADEC_CreateChn", HI_ERRMOD_ADEC, AdChn, ADEC_MAX_CHN_NUM))
        return ret;
    if (pstAttr == NULL)
        return ADEC_ERR(HI_ERR_REASON_NULL_PTR);
    ADEC_DECODER_S codec;
    memset(&codec, 0, sizeof(codec));
    bool external = pstAttr->enType != PT_LPCM;
    if (external && !audio_registry_decoder(pstAttr->enType, &codec)) {
        sim_journal("HI_MPI_ADEC_CreateChn", "chn=%d pt=%u refused: no decoder", AdChn, pstAttr->enType);
        return ADEC_ERR(HI_ERR_REASON_NOT_SUPPORT);
    }
    adec_chn &c = all().chn[AdChn];
    {
        std::lock_guard<std::mutex> g(all().lock);
        if (c.created)
            return ADEC_ERR(HI_ERR_REASON_EXIST);
    }
    HI_VOID *decoder = NULL;
    if (external) {
        HI_S32 ret = codec.pfnOpenDecoder(pstAttr->pValue, &decoder);
        if (ret != 0)
            return ret;
    }
    std::lock_guard<std::mutex> g(all().lock);
    c.created = true;
    c.type = pstAttr->enType;
    c.external = external;
    c.codec = codec;
    c.decoder = decoder;
    c.pending.clear();
    sim_journal("HI_MPI_ADEC_CreateChn", "chn=%d pt=%u mode=%u buf=%u", AdChn, pstAttr->enType, pstAttr->enMode,
                pstAttr->u32BufSize);
    return 0;
}

HI_S32 HI_MPI_ADEC_DestroyChn(HI_S32 AdChn)
{
    if (HI_S32 ret = audio_host_enter_codec("HI_MPI_ADEC_DestroyChn", HI_ERRMOD_ADEC, AdChn, ADEC_MAX_CHN_NUM))
        return ret;
    adec_chn &c = all().chn[AdChn];
    std::lock_guard<std::mutex> s(c.send_lock);
    std::lock_guard<std::mutex> g(all().lock);
    if (!c.created)
        return ADEC_ERR(HI_ERR_REASON_UNEXIST);
    if (c.external)
        c.codec.pfnCloseDecoder(c.decoder);
    c.decoder = NULL;
    c.created = false;
    c.pending.clear();
    sim_journal("HI_MPI_ADEC_DestroyChn", "chn=%d", AdChn);
    return 0;
}

HI_S32 HI_MPI_ADEC_SendStream(HI_S32 AdChn, const AUDIO_STREAM_S *pstStream, HI_BOOL bBlock)
{
    if (HI_S32 ret = audio_host_enter_codec("HI_MPI_ADEC_SendStream", HI_ERRMOD_ADEC, AdChn, ADEC_MAX_CHN_NUM))
        return ret;
    if (pstStream == NULL || (pstStream->pStream == NULL && pstStream->u32Len > 0))
        return ADEC_ERR(HI_ERR_REASON_NULL_PTR);
    adec_chn &c = all().chn[AdChn];
    std::lock_guard<std::mutex> s(c.send_lock);
    {
        std::lock_guard<std::mutex> g(all().lock);
        if (!c.created)
            return ADEC_ERR(HI_ERR_REASON_UNEXIST);
    }
    int aodev, aochn;
    if (!audio_route_adec_ao(AdChn, &aodev, &aochn))
        return ADEC_ERR(HI_ERR_REASON_NOT_PERM);   /* nowhere to play */
    HI_S32 timeout = bBlock ? -1 : 0;
    if (!c.external) {
        HI_S32 ret = ao_host_play(aodev, aochn, pstStream->pStream, pstStream->u32Len, timeout);
        /* The output's codes are the decoder's to report. */
        return ret == 0 ? 0 : ADEC_ERR(ret == AO_ERR(HI_ERR_REASON_BUF_FULL) ? HI_ERR_REASON_BUF_FULL
                                                                              : HI_ERR_REASON_NOT_PERM);
    }
    c.pending.insert(c.pending.end(), pstStream->pStream, pstStream->pStream + pstStream->u32Len);
    HI_S32 ret = decode_and_play(c, aodev, aochn, timeout);
    return ret == 0 ? 0 : ADEC_ERR(HI_ERR_REASON_NOT_PERM);
}

HI_S32 HI_MPI_ADEC_SendEndOfStream(HI_S32 AdChn, HI_BOOL bInstant)
{
    if (HI_S32 ret = audio_host_enter_codec(NULL, HI_ERRMOD_ADEC, AdChn, ADEC_MAX_CHN_NUM))
        return ret;
    adec_chn &c = all().chn[AdChn];
    std::lock_guard<std::mutex> s(c.send_lock);
    std::lock_guard<std::mutex> g(all().lock);
    if (!c.created)
        return ADEC_ERR(HI_ERR_REASON_UNEXIST);
    c.pending.clear();   /* an incomplete last frame cannot be decoded */
    return 0;
}

HI_S32 HI_MPI_ADEC_ClearChnBuf(HI_S32 AdChn)
{
    return HI_MPI_ADEC_SendEndOfStream(AdChn, HI_TRUE);
}
