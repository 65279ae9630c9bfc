/* Audio encoder channels of the simulated platform. Each channel has its
 * own thread that takes captured frames (from the bound microphone or
 * HI_MPI_AENC_SendFrame), calls the channel's encoder (a registered external
 * encoder, or raw PCM for payload 23) and queues what it returns, up to the
 * channel's buffer depth; a full buffer drops new frames. An eventfd is
 * readable exactly while an encoded frame waits to be taken. Queued,
 * dropped and failed frames are counted in the board's "audio_stats". */
#include "platform/host/audio_host.h"
#include "platform/host/sim.h"

#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <deque>
#include <thread>
#include <vector>

namespace {
// ch[1] stays empty for mono frames and for stereo frames sent without a second buffer.
struct pcm_frame {
    HI_U32 bitwidth, soundmode, seq;
    HI_U64 ts;
    std::vector<HI_U8> ch[2];
};
// seq is the channel's own count of queued frames. It is not the input frame's sequence number.
struct enc_frame {
    std::vector<HI_U8> data;
    HI_U64 ts;
    HI_U32 seq;
};

#define AENC_IN_DEPTH 8   /* captured frames waiting for the encoder */

// out holds encoded frames in order, and the first held of them are lent to callers through
// GetStream. buf_frames caps out, lent frames included, and worker drops new frames beyond it.
struct aenc_chn {
    bool created = false;
    bool stopping = false;
    HI_U32 type = 0;
    HI_U32 buf_frames = 0;
    HI_U32 max_frame = 0;
    AENC_ENCODER_S codec = {};   /* external encoder; unused for raw PCM */
    bool external = false;
    HI_VOID *encoder = NULL;
    std::deque<pcm_frame> in;
    std::deque<enc_frame> out;
    size_t held = 0;             /* frames of out handed out, not released */
    HI_U32 seq = 0;
    HI_U32 frames = 0, drops = 0, errors = 0;
    // The eventfd is created on the first CreateChn and kept across DestroyChn. A recreated
    // channel therefore reports the same descriptor.
    int efd = -1;
    std::thread worker;
    std::condition_variable cv_in, cv_out;
};

struct aenc_all {
    std::mutex lock;             /* guards every channel's fields */
    aenc_chn chn[AENC_MAX_CHN_NUM];
};
aenc_all &all()
{
    static aenc_all *a = new aenc_all;
    return *a;
}

/* The eventfd follows "a frame is waiting"; called with the lock held. */
void update_fd(aenc_chn &c)
{
    if (c.efd < 0)
        return;
    uint64_t v;
    // Only frames not yet lent count, so taking the last one with GetStream clears readiness.
    bool waiting = c.out.size() > c.held;
    if (waiting) {
        if (read(c.efd, &v, sizeof(v)) != (ssize_t)sizeof(v)) {
        }
        v = 1;
        if (write(c.efd, &v, sizeof(v)) != (ssize_t)sizeof(v)) {
        }
    } else if (read(c.efd, &v, sizeof(v)) != (ssize_t)sizeof(v)) {
    }
}

/* Encodes one captured frame outside the lock; fills out (maybe empty). */
HI_S32 encode_one(aenc_chn &c, pcm_frame &f, std::vector<HI_U8> &out)
{
    if (!c.external) {
        // Raw PCM passes channel 0 unchanged, and any second channel is dropped.
        out = f.ch[0];
        return 0;
    }
    AUDIO_FRAME_S frm;
    memset(&frm, 0, sizeof(frm));
    frm.enBitwidth = f.bitwidth;
    frm.enSoundmode = f.soundmode;
    frm.pVirAddr[0] = f.ch[0].data();
    frm.pVirAddr[1] = f.ch[1].empty() ? NULL : f.ch[1].data();
    frm.u64TimeStamp = f.ts;
    frm.u32Seq = f.seq;
    frm.u32Len = (HI_U32)f.ch[0].size();
    // out is sized to the encoder's maximum frame before the call, and len goes in as the capacity
    // and comes back as the bytes produced.
    out.resize(c.max_frame);
    HI_U32 len = c.max_frame;
    HI_S32 ret = c.codec.pfnEncodeFrm(c.encoder, &frm, out.data(), &len);
    // The encoder is still collecting input: no frame comes out and nothing counts as an error.
    if (ret == AENC_NEED_MORE_DATA) {
        out.clear();
        return 0;
    }
    if (ret != 0)
        return ret;
    out.resize(len <= c.max_frame ? len : c.max_frame);
    return 0;
}

void worker(int chn)
{
    sim_thread_name("aenc");
    aenc_chn &c = all().chn[chn];
    std::unique_lock<std::mutex> lk(all().lock);
    for (;;) {
        // The wait releases the lock. stopping is tested before the queue, so frames still waiting
        // when DestroyChn begins are discarded unencoded.
        c.cv_in.wait(lk, [&] { return c.stopping || !c.in.empty(); });
        if (c.stopping)
            return;
        pcm_frame f = std::move(c.in.front());
        c.in.pop_front();
        // Encoding runs unlocked so that SendFrame and GetStream are not held up. While the
        // channel exists, only this thread calls the encoder.
        lk.unlock();
        std::vector<HI_U8> out;
        HI_S32 ret = encode_one(c, f, out);
        lk.lock();
        if (ret != 0) {
            /* The platform turns an encoder's error into its own. */
            if (c.errors++ % 100 == 0)
                printf("aenc chn %d: encoder failed with %#x\n", chn, (unsigned)ret);
            audio_stats_aenc(chn, c.frames, c.drops, c.errors);
            continue;
        }
        if (out.empty())
            continue;
        if (c.out.size() >= c.buf_frames) {
            c.drops++;
            audio_stats_aenc(chn, c.frames, c.drops, c.errors);
            continue;
        }
        // seq advances only for queued frames, so dropped frames leave no gap in the sequence
        // numbers.
        c.out.push_back(enc_frame{std::move(out), f.ts, c.seq++});
        c.frames++;
        audio_stats_aenc(chn, c.frames, c.drops, c.errors);
        update_fd(c);
        // Wakes any GetStream waiting for a frame.
        c.cv_out.notify_all();
    }
}
}

HI_S32 HI_MPI_AENC_CreateChn(HI_S32 AeChn, const AENC_CHN_ATTR_S *pstAttr)
{
    if (HI_S32 ret = audio_host_enter_codec("HI_MPI_AENC_CreateChn", HI_ERRMOD_AENC, AeChn, AENC_MAX_CHN_NUM))
        return ret;
    if (pstAttr == NULL)
        return AENC_ERR(HI_ERR_REASON_NULL_PTR);
    // A zero buffer depth would make every encoded frame a drop, and zero points per frame is
    // refused along with it.
    if (pstAttr->u32BufSize == 0 || pstAttr->u32PtNumPerFrm == 0)
        return AENC_ERR(HI_ERR_REASON_ILLEGAL_PARAM);

    AENC_ENCODER_S codec;
    memset(&codec, 0, sizeof(codec));
    bool external = pstAttr->enType != PT_LPCM;
    if (external && !audio_registry_encoder(pstAttr->enType, &codec)) {
        sim_journal("HI_MPI_AENC_CreateChn", "chn=%d pt=%u refused: no encoder", AeChn, pstAttr->enType);
        return AENC_ERR(HI_ERR_REASON_NOT_SUPPORT);
    }
    {
        std::lock_guard<std::mutex> g(all().lock);
        if (all().chn[AeChn].created)
            return AENC_ERR(HI_ERR_REASON_EXIST);
    }
    HI_VOID *encoder = NULL;
    if (external) {
        HI_S32 ret = codec.pfnOpenEncoder(pstAttr->pValue, &encoder);
        if (ret != 0) {
            sim_journal("HI_MPI_AENC_CreateChn", "chn=%d pt=%u open failed %#x", AeChn, pstAttr->enType,
                        (unsigned)ret);
            return ret;
        }
    }
    std::lock_guard<std::mutex> g(all().lock);
    aenc_chn &c = all().chn[AeChn];
    c.created = true;
    c.stopping = false;
    c.type = pstAttr->enType;
    c.buf_frames = pstAttr->u32BufSize;
    c.max_frame = external ? codec.u32MaxFrmLen : pstAttr->u32PtNumPerFrm * 4;
    c.codec = codec;
    c.external = external;
    c.encoder = encoder;
    c.in.clear();
    c.out.clear();
    c.held = 0;
    c.seq = c.frames = c.drops = c.errors = 0;
    audio_stats_aenc(AeChn, 0, 0, 0);
    // If eventfd fails, efd stays -1: update_fd then does nothing and GetFd returns -1.
    if (c.efd < 0)
        c.efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The thread starts while this function still holds the lock, so it blocks on the lock until
    // CreateChn returns.
    c.worker = std::thread(worker, AeChn);
    sim_journal("HI_MPI_AENC_CreateChn", "chn=%d pt=%u frame=%u buf=%u", AeChn, pstAttr->enType,
                pstAttr->u32PtNumPerFrm, pstAttr->u32BufSize);
    return 0;
}

HI_S32 HI_MPI_AENC_DestroyChn(HI_S32 AeChn)
{
    if (HI_S32 ret = audio_host_enter_codec("HI_MPI_AENC_DestroyChn", HI_ERRMOD_AENC, AeChn, AENC_MAX_CHN_NUM))
        return ret;
    aenc_chn &c = all().chn[AeChn];
    std::thread t;
    {
        std::lock_guard<std::mutex> g(all().lock);
        if (!c.created)
            return AENC_ERR(HI_ERR_REASON_UNEXIST);
        // Both condition variables are notified so that the worker and any waiting GetStream see
        // stopping and leave.
        c.stopping = true;
        c.cv_in.notify_all();
        c.cv_out.notify_all();
        // The thread is moved out and joined after the lock is released, because the worker needs
        // the lock to finish its wait.
        t = std::move(c.worker);
    }
    t.join();
    std::lock_guard<std::mutex> g(all().lock);
    // The encoder is closed only after the join, so no encode can still be using it.
    if (c.external)
        c.codec.pfnCloseEncoder(c.encoder);
    c.encoder = NULL;
    c.created = false;
    c.in.clear();
    c.out.clear();
    c.held = 0;
    // With out empty, update_fd drains the eventfd, so it is not readable after destroy.
    update_fd(c);
    sim_journal("HI_MPI_AENC_DestroyChn", "chn=%d", AeChn);
    return 0;
}

HI_S32 HI_MPI_AENC_SendFrame(HI_S32 AeChn, const AUDIO_FRAME_S *pstFrm)
{
    if (HI_S32 ret = audio_host_enter_codec(NULL, HI_ERRMOD_AENC, AeChn, AENC_MAX_CHN_NUM))
        return ret;
    if (pstFrm == NULL || pstFrm->pVirAddr[0] == NULL)
        return AENC_ERR(HI_ERR_REASON_NULL_PTR);
    pcm_frame f;
    f.bitwidth = pstFrm->enBitwidth;
    f.soundmode = pstFrm->enSoundmode;
    f.seq = pstFrm->u32Seq;
    f.ts = pstFrm->u64TimeStamp;
    const HI_U8 *a = (const HI_U8 *)pstFrm->pVirAddr[0];
    // The caller's buffers are copied, u32Len bytes per channel, so the caller may reuse them as
    // soon as this returns.
    f.ch[0].assign(a, a + pstFrm->u32Len);
    if (pstFrm->enSoundmode == AUDIO_SOUND_MODE_STEREO && pstFrm->pVirAddr[1] != NULL) {
        const HI_U8 *b = (const HI_U8 *)pstFrm->pVirAddr[1];
        f.ch[1].assign(b, b + pstFrm->u32Len);
    }
    std::lock_guard<std::mutex> g(all().lock);
    aenc_chn &c = all().chn[AeChn];
    if (!c.created || c.stopping)
        return AENC_ERR(HI_ERR_REASON_UNEXIST);
    // The input queue is separate from buf_frames. A full queue refuses the frame with BUF_FULL
    // and counts it as a drop.
    if (c.in.size() >= AENC_IN_DEPTH) {
        c.drops++;
        audio_stats_aenc(AeChn, c.frames, c.drops, c.errors);
        return AENC_ERR(HI_ERR_REASON_BUF_FULL);
    }
    c.in.push_back(std::move(f));
    c.cv_in.notify_one();
    return 0;
}

HI_S32 HI_MPI_AENC_GetFd(HI_S32 AeChn)
{
    if (HI_S32 ret = audio_host_enter_codec(NULL, HI_ERRMOD_AENC, AeChn, AENC_MAX_CHN_NUM))
        return ret;
    std::lock_guard<std::mutex> g(all().lock);
    aenc_chn &c = all().chn[AeChn];
    if (!c.created)
        return AENC_ERR(HI_ERR_REASON_UNEXIST);
    return c.efd;
}

HI_S32 HI_MPI_AENC_GetStream(HI_S32 AeChn, AUDIO_STREAM_S *pstStream, HI_S32 s32MilliSec)
{
    if (HI_S32 ret = audio_host_enter_codec("HI_MPI_AENC_GetStream", HI_ERRMOD_AENC, AeChn, AENC_MAX_CHN_NUM))
        return ret;
    if (pstStream == NULL)
        return AENC_ERR(HI_ERR_REASON_NULL_PTR);
    aenc_chn &c = all().chn[AeChn];
    std::unique_lock<std::mutex> lk(all().lock);
    if (!c.created)
        return AENC_ERR(HI_ERR_REASON_UNEXIST);
    // audio_host_wait's result selects the error: negative gives SYS_NOTREADY and 0 gives
    // BUF_EMPTY for a timeout.
    int got = audio_host_wait(c.cv_out, lk, s32MilliSec,
                              [&] { return c.stopping || c.out.size() > c.held; });
    // This is checked before the wait result, so a channel destroyed during the wait reports
    // UNEXIST rather than a timeout.
    if (c.stopping || !c.created)
        return AENC_ERR(HI_ERR_REASON_UNEXIST);
    if (got < 0)
        return AENC_ERR(HI_ERR_REASON_SYS_NOTREADY);
    if (got == 0)
        return AENC_ERR(HI_ERR_REASON_BUF_EMPTY);
    // The stream points into the queued frame's own storage. It stays valid until ReleaseStream
    // pops that frame, and frames are lent strictly in queue order.
    enc_frame &f = c.out[c.held++];
    memset(pstStream, 0, sizeof(*pstStream));
    pstStream->pStream = f.data.data();
    pstStream->u32Len = (HI_U32)f.data.size();
    pstStream->u64TimeStamp = f.ts;
    pstStream->u32Seq = f.seq;
    update_fd(c);
    return 0;
}

HI_S32 HI_MPI_AENC_ReleaseStream(HI_S32 AeChn, const AUDIO_STREAM_S *pstStream)
{
    if (HI_S32 ret = audio_host_enter_codec("HI_MPI_AENC_ReleaseStream", HI_ERRMOD_AENC, AeChn, AENC_MAX_CHN_NUM))
        return ret;
    if (pstStream == NULL)
        return AENC_ERR(HI_ERR_REASON_NULL_PTR);
    std::lock_guard<std::mutex> g(all().lock);
    aenc_chn &c = all().chn[AeChn];
    if (!c.created)
        return AENC_ERR(HI_ERR_REASON_UNEXIST);
    /* Frames go back in the order they were taken. */
    if (c.held == 0 || c.out.front().data.data() != pstStream->pStream)
        return AENC_ERR(HI_ERR_REASON_ILLEGAL_PARAM);
    // Popping frees the frame's data, so the pointer the caller was given is invalid after this.
    c.out.pop_front();
    c.held--;
    update_fd(c);
    return 0;
}
