/* Audio input of the simulated platform: the microphone. An enabled input
 * channel captures one frame of u32PtNumPerFrm samples per frame period on
 * the media clock (1024 samples at 16 kHz: every 64 ms, faster with the
 * board's speed), stamped with the media-clock time of its first sample,
 * the same clock as the video's time stamps. It hears a tone (the codec
 * model's, 1000 Hz unless set) and silence while the codec mutes the input.
 * Frames flow to the bound encoder and output channels, and are kept for
 * HI_MPI_AI_GetFrame when the channel has a frame depth; captured frames
 * and frames pushed out of that queue unread are counted in the board's
 * "audio_stats". */
#include "platform/host/acodec_model.h"
#include "platform/host/audio_host.h"
#include "platform/host/sim.h"

#include <math.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

// 8000 against the 16-bit peak of 32767, so the tone's samples run between -8000 and 8000 and
// never clip.
#define MIC_AMPLITUDE 8000.0   /* about a quarter of full scale */

namespace {
// A frame kept for HI_MPI_AI_GetFrame. It holds the header and its own copy of the samples,
// because the capture loop reuses one sample buffer for every frame.
struct kept_frame {
    AUDIO_FRAME_S frm;
    std::vector<HI_U8> pcm;
};

// State of one input channel, guarded by all().lock except stop, which the capture thread polls
// without the lock. kept holds frames oldest first. The first held of them have been handed out by
// HI_MPI_AI_GetFrame and await HI_MPI_AI_ReleaseFrame; the rest are unread.
struct ai_chn {
    bool enabled = false;
    // Set by HI_MPI_AI_DisableChn and checked before and after each frame period's sleep, so the
    // thread ends within one period.
    std::atomic<bool> stop{false};
    std::thread mic;
    AI_CHN_PARAM_S param = {0};
    bool vqe_set = false, vqe_on = false;
    // The rate asked for by HI_MPI_AI_EnableReSmp, or 0 when off. Capture itself stays at the
    // device rate.
    HI_U32 resample_rate = 0;
    std::deque<kept_frame> kept;
    size_t held = 0;
    // Eventfd created on the first enable and kept across disables, so the number HI_MPI_AI_GetFd
    // returns stays the same. update_fd keeps it readable exactly while an unread frame waits.
    int efd = -1;
    // Notified when a frame is kept and when the channel is disabled, so a waiting
    // HI_MPI_AI_GetFrame rechecks its condition.
    std::condition_variable cv;
};

struct ai_dev {
    bool attr_set = false;
    bool enabled = false;
    AUDIO_DEV_ATTR_S attr = {};
    ai_chn chn[AIO_MAX_CHN_NUM];
};

struct ai_all {
    std::mutex lock;
    ai_dev dev[AUDIO_HOST_DEVS];
};
// Allocated once and never destroyed, so a capture thread still running at exit never locks a
// destroyed mutex.
ai_all &all()
{
    static ai_all *a = new ai_all;
    return *a;
}

// Makes the eventfd's readiness follow the queue. The read drains the counter; a read that fails
// because the counter is already 0 is ignored, the fd being non-blocking. Then 1 is written only
// when kept has more frames than held. Callers hold all().lock.
void update_fd(ai_chn &c)
{
    if (c.efd < 0)
        return;
    uint64_t v;
    if (read(c.efd, &v, sizeof(v)) != (ssize_t)sizeof(v)) {
    }
    if (c.kept.size() > c.held) {
        v = 1;
        if (write(c.efd, &v, sizeof(v)) != (ssize_t)sizeof(v)) {
        }
    }
}

/* The capture loop of one channel. */
void mic_loop(int dev, int chn, AUDIO_DEV_ATTR_S attr)
{
    sim_thread_name("mic");
    ai_chn &c = all().dev[dev].chn[chn];
    const HI_U32 n = attr.u32PtNumPerFrm;
    const HI_U32 rate = attr.u32SampleRate;
    const bool stereo = attr.u32SoundMode == AUDIO_SOUND_MODE_STEREO;
    std::vector<int16_t> pcm(n);
    // Each frame's times come from t0 and the sample count rather than from adding a period per
    // frame, so rounding never accumulates. At 16000 Hz with 1024 samples, frame 0 is stamped t0
    // and due at t0+64000 µs; frame 1 is stamped t0+64000 and due at t0+128000.
    const HI_U64 t0 = sim_clock_us();
    HI_U64 sample = 0;      /* index of the next frame's first sample */
    double phase = 0.0;
    uint64_t captured = 0, lost = 0;   /* this channel's "audio_stats" line */
    // Zeroes this channel's stats line each time the channel is enabled.
    audio_stats_ai(dev, chn, 0, 0);
    for (HI_U32 seq = 0; !c.stop.load(); seq++) {
        HI_U64 ts = t0 + sample * 1000000u / rate;
        sample += n;
        /* The frame is there once its last sample has been captured. */
        sim_sleep_until_us(t0 + sample * 1000000u / rate);
        // Rechecked after the sleep, so a disable that arrived during it produces no further
        // frame.
        if (c.stop.load())
            break;
        // The skipped frame still advances sample and seq, so capture resumes on the same time
        // grid, leaving a gap in the sequence numbers.
        if (sim_torn_down())
            continue;   /* a torn-down platform captures nothing */
        const bool muted = acodec_model_mic_muted();
        // Mute state and tone are read once per frame, so a change applies from the next frame.
        // For example, 1000 Hz at 16000 Hz gives a step of 2π/16: 16 samples per cycle, or exactly
        // 64 cycles in a 1024-sample frame.
        const double step = 2.0 * M_PI * acodec_model_mic_tone() / rate;
        for (HI_U32 i = 0; i < n; i++) {
            pcm[i] = muted ? 0 : (int16_t)lrint(MIC_AMPLITUDE * sin(phase));
            phase += step;
        }
        // Phase carries over between frames so the tone stays continuous, and wrapping it keeps
        // the argument of sin small.
        phase = fmod(phase, 2.0 * M_PI);

        AUDIO_FRAME_S frm;
        memset(&frm, 0, sizeof(frm));
        frm.enBitwidth = AUDIO_BIT_WIDTH_16;
        frm.enSoundmode = attr.u32SoundMode;
        frm.pVirAddr[0] = pcm.data();
        // In stereo both channel pointers point at the same mono samples, so left and right are
        // identical, and u32Len counts one channel's bytes.
        frm.pVirAddr[1] = stereo ? pcm.data() : NULL;
        frm.u64TimeStamp = ts;
        frm.u32Seq = seq;
        frm.u32Len = n * sizeof(int16_t);

        // Routes are looked up for every frame, so a bind or unbind takes effect on the next
        // frame. Delivery runs without all().lock held.
        int aenc = audio_route_ai_aenc(dev, chn);
        if (aenc >= 0)
            HI_MPI_AENC_SendFrame(aenc, &frm);
        int aodev, aochn;
        if (audio_route_ai_ao(dev, chn, &aodev, &aochn))
            ao_host_play(aodev, aochn, (const HI_U8 *)pcm.data(), frm.u32Len, 0);

        std::lock_guard<std::mutex> g(all().lock);
        captured++;
        // With a frame depth of 0 nothing is kept, and only the captured count changes.
        if (c.param.u32UsrFrmDepth > 0) {
            /* Oldest unheld frame goes when the depth is reached. */
            if (c.kept.size() - c.held >= c.param.u32UsrFrmDepth && c.kept.size() > c.held) {
                // Only unread frames are dropped; held frames stay until released. Example: depth
                // 2, held 1, kept 3 gives 3-1 = 2 ≥ 2, so kept[1], the oldest unread frame, is
                // erased and counted as lost.
                c.kept.erase(c.kept.begin() + (long)c.held);
                lost++;
            }
            kept_frame k;
            k.pcm.assign((const HI_U8 *)pcm.data(), (const HI_U8 *)pcm.data() + frm.u32Len);
            k.frm = frm;
            c.kept.push_back(std::move(k));
            // The fd is armed and waiters are woken only once the frame is in the queue.
            update_fd(c);
            c.cv.notify_all();
        }
        audio_stats_ai(dev, chn, captured, lost);
    }
}
}

// Refused while the device is enabled. Channels run only on an enabled device, so a capture
// thread's copy of the attributes matches the stored ones.
HI_S32 HI_MPI_AI_SetPubAttr(HI_S32 AiDev, const AUDIO_DEV_ATTR_S *pstAttr)
{
    if (HI_S32 ret = audio_host_enter("HI_MPI_AI_SetPubAttr", HI_ERRMOD_AI, AiDev))
        return ret;
    if (pstAttr == NULL)
        return AI_ERR(HI_ERR_REASON_NULL_PTR);
    if (!audio_host_pub_attr_ok(pstAttr))
        return AI_ERR(HI_ERR_REASON_ILLEGAL_PARAM);
    std::lock_guard<std::mutex> g(all().lock);
    ai_dev &d = all().dev[AiDev];
    if (d.enabled)
        return AI_ERR(HI_ERR_REASON_NOT_PERM);
    d.attr = *pstAttr;
    d.attr_set = true;
    sim_journal("HI_MPI_AI_SetPubAttr", "dev=%d rate=%u width=%u mode=%u sound=%u frames=%u pt=%u chns=%u",
                AiDev, pstAttr->u32SampleRate, pstAttr->u32BitWidth, pstAttr->u32WorkMode,
                pstAttr->u32SoundMode, pstAttr->u32FrmNum, pstAttr->u32PtNumPerFrm, pstAttr->u32ChnCnt);
    return 0;
}

HI_S32 HI_MPI_AI_GetPubAttr(HI_S32 AiDev, AUDIO_DEV_ATTR_S *pstAttr)
{
    if (HI_S32 ret = audio_host_enter(NULL, HI_ERRMOD_AI, AiDev))
        return ret;
    if (pstAttr == NULL)
        return AI_ERR(HI_ERR_REASON_NULL_PTR);
    std::lock_guard<std::mutex> g(all().lock);
    if (!all().dev[AiDev].attr_set)
        return AI_ERR(HI_ERR_REASON_NOT_CONFIG);
    *pstAttr = all().dev[AiDev].attr;
    return 0;
}

// Needs attributes set first; enabling an enabled device again is accepted.
HI_S32 HI_MPI_AI_Enable(HI_S32 AiDev)
{
    if (HI_S32 ret = audio_host_enter("HI_MPI_AI_Enable", HI_ERRMOD_AI, AiDev))
        return ret;
    std::lock_guard<std::mutex> g(all().lock);
    ai_dev &d = all().dev[AiDev];
    if (!d.attr_set)
        return AI_ERR(HI_ERR_REASON_NOT_CONFIG);
    d.enabled = true;
    sim_journal("HI_MPI_AI_Enable", "dev=%d", AiDev);
    return 0;
}

// Channels are disabled first, each of them taking all().lock itself, so this function takes the
// lock only afterwards.
HI_S32 HI_MPI_AI_Disable(HI_S32 AiDev)
{
    if (HI_S32 ret = audio_host_enter("HI_MPI_AI_Disable", HI_ERRMOD_AI, AiDev))
        return ret;
    for (int i = 0; i < AIO_MAX_CHN_NUM; i++)
        HI_MPI_AI_DisableChn(AiDev, i);
    std::lock_guard<std::mutex> g(all().lock);
    all().dev[AiDev].enabled = false;
    sim_journal("HI_MPI_AI_Disable", "dev=%d", AiDev);
    return 0;
}

HI_S32 HI_MPI_AI_EnableChn(HI_S32 AiDev, HI_S32 AiChn)
{
    if (HI_S32 ret = audio_host_enter_chn("HI_MPI_AI_EnableChn", HI_ERRMOD_AI, AiDev, AiChn))
        return ret;
    std::lock_guard<std::mutex> g(all().lock);
    ai_dev &d = all().dev[AiDev];
    if (!d.enabled)
        return AI_ERR(HI_ERR_REASON_NOT_PERM);
    // Channels exist only up to the device's u32ChnCnt, a stricter limit than the AIO_MAX_CHN_NUM
    // range checked on entry.
    if ((HI_U32)AiChn >= d.attr.u32ChnCnt)
        return AI_ERR(HI_ERR_REASON_INVALID_CHNID);
    ai_chn &c = d.chn[AiChn];
    // A second enable of a running channel succeeds without starting another thread.
    if (c.enabled)
        return 0;
    c.enabled = true;
    c.stop = false;
    if (c.efd < 0)
        c.efd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Started with the lock held. The thread takes all().lock only after its first frame period,
    // and it receives the attributes by value.
    c.mic = std::thread(mic_loop, AiDev, AiChn, d.attr);
    sim_journal("HI_MPI_AI_EnableChn", "dev=%d chn=%d", AiDev, AiChn);
    return 0;
}

HI_S32 HI_MPI_AI_DisableChn(HI_S32 AiDev, HI_S32 AiChn)
{
    if (HI_S32 ret = audio_host_enter_chn("HI_MPI_AI_DisableChn", HI_ERRMOD_AI, AiDev, AiChn))
        return ret;
    ai_chn &c = all().dev[AiDev].chn[AiChn];
    std::thread t;
    {
        std::lock_guard<std::mutex> g(all().lock);
        if (!c.enabled)
            return 0;
        // The thread is moved out under the lock and joined after the lock is released. The
        // capture loop takes all().lock every frame, so a join made while holding the lock would
        // deadlock.
        c.stop = true;
        c.enabled = false;
        // Wakes any HI_MPI_AI_GetFrame waiter, which then sees enabled false and returns NOT_PERM.
        c.cv.notify_all();
        t = std::move(c.mic);
    }
    t.join();
    std::lock_guard<std::mutex> g(all().lock);
    // Cleared after the join, so no frame can arrive afterwards. Frames still held by a caller are
    // dropped too, and update_fd drains the eventfd.
    c.kept.clear();
    c.held = 0;
    update_fd(c);
    sim_journal("HI_MPI_AI_DisableChn", "dev=%d chn=%d", AiDev, AiChn);
    return 0;
}

HI_S32 HI_MPI_AI_EnableReSmp(HI_S32 AiDev, HI_S32 AiChn, HI_U32 enOutSampleRate)
{
    if (HI_S32 ret = audio_host_enter_chn("HI_MPI_AI_EnableReSmp", HI_ERRMOD_AI, AiDev, AiChn))
        return ret;
    /* The microphone captures at the device rate; resampling is recorded only. */
    std::lock_guard<std::mutex> g(all().lock);
    // Accepted on any channel in range, whether enabled or not.
    all().dev[AiDev].chn[AiChn].resample_rate = enOutSampleRate;
    sim_journal("HI_MPI_AI_EnableReSmp", "dev=%d chn=%d rate=%u", AiDev, AiChn, enOutSampleRate);
    return 0;
}

HI_S32 HI_MPI_AI_DisableReSmp(HI_S32 AiDev, HI_S32 AiChn)
{
    if (HI_S32 ret = audio_host_enter_chn(NULL, HI_ERRMOD_AI, AiDev, AiChn))
        return ret;
    std::lock_guard<std::mutex> g(all().lock);
    all().dev[AiDev].chn[AiChn].resample_rate = 0;
    return 0;
}

HI_S32 HI_MPI_AI_SetVqeAttr(HI_S32 AiDev, HI_S32 AiChn, HI_S32 AoDev, HI_S32 AoChn,
                            const AI_VQE_ATTR_S *pstVqeAttr)
{
    if (HI_S32 ret = audio_host_enter_chn("HI_MPI_AI_SetVqeAttr", HI_ERRMOD_AI, AiDev, AiChn))
        return ret;
    if (pstVqeAttr == NULL)
        return AI_ERR(HI_ERR_REASON_NULL_PTR);
    // With the high-pass filter on in user mode, only 80, 120 and 150 Hz are accepted. The other
    // fields are journaled without checks.
    if (pstVqeAttr->bHpfOpen && pstVqeAttr->bHpfUsrMode && pstVqeAttr->u32HpfFreq != 80 &&
        pstVqeAttr->u32HpfFreq != 120 && pstVqeAttr->u32HpfFreq != 150)
        return AI_ERR(HI_ERR_REASON_ILLEGAL_PARAM);
    /* Stored only: the simulated microphone's tone needs no enhancement. */
    std::lock_guard<std::mutex> g(all().lock);
    all().dev[AiDev].chn[AiChn].vqe_set = true;
    sim_journal("HI_MPI_AI_SetVqeAttr",
                "dev=%d chn=%d ao=%d/%d hpf=%u aec=%u anr=%u rnr=%u agc=%u eq=%u hdr=%u rate=%u frame=%u "
                "state=%u hpfusr=%u hpf=%u",
                AiDev, AiChn, AoDev, AoChn, pstVqeAttr->bHpfOpen, pstVqeAttr->bAecOpen, pstVqeAttr->bAnrOpen,
                pstVqeAttr->bRnrOpen, pstVqeAttr->bAgcOpen, pstVqeAttr->bEqOpen, pstVqeAttr->bHdrOpen,
                pstVqeAttr->u32WorkSampleRate, pstVqeAttr->u32FrameSample, pstVqeAttr->enWorkstate,
                pstVqeAttr->bHpfUsrMode, pstVqeAttr->u32HpfFreq);
    return 0;
}

HI_S32 HI_MPI_AI_EnableVqe(HI_S32 AiDev, HI_S32 AiChn)
{
    if (HI_S32 ret = audio_host_enter_chn("HI_MPI_AI_EnableVqe", HI_ERRMOD_AI, AiDev, AiChn))
        return ret;
    std::lock_guard<std::mutex> g(all().lock);
    ai_chn &c = all().dev[AiDev].chn[AiChn];
    // HI_MPI_AI_SetVqeAttr must have been called for this channel first.
    if (!c.vqe_set)
        return AI_ERR(HI_ERR_REASON_NOT_CONFIG);
    c.vqe_on = true;
    sim_journal("HI_MPI_AI_EnableVqe", "dev=%d chn=%d", AiDev, AiChn);
    return 0;
}

HI_S32 HI_MPI_AI_DisableVqe(HI_S32 AiDev, HI_S32 AiChn)
{
    if (HI_S32 ret = audio_host_enter_chn(NULL, HI_ERRMOD_AI, AiDev, AiChn))
        return ret;
    std::lock_guard<std::mutex> g(all().lock);
    all().dev[AiDev].chn[AiChn].vqe_on = false;
    return 0;
}

HI_S32 HI_MPI_AI_SetChnParam(HI_S32 AiDev, HI_S32 AiChn, const AI_CHN_PARAM_S *pstParam)
{
    if (HI_S32 ret = audio_host_enter_chn(NULL, HI_ERRMOD_AI, AiDev, AiChn))
        return ret;
    if (pstParam == NULL)
        return AI_ERR(HI_ERR_REASON_NULL_PTR);
    // Depth runs from 0 to 30. 0 stops keeping frames and makes GetFrame refuse. A change applies
    // from the capture loop's next frame, and frames already kept stay.
    if (pstParam->u32UsrFrmDepth > 30)
        return AI_ERR(HI_ERR_REASON_ILLEGAL_PARAM);
    std::lock_guard<std::mutex> g(all().lock);
    all().dev[AiDev].chn[AiChn].param = *pstParam;
    return 0;
}

HI_S32 HI_MPI_AI_GetChnParam(HI_S32 AiDev, HI_S32 AiChn, AI_CHN_PARAM_S *pstParam)
{
    if (HI_S32 ret = audio_host_enter_chn(NULL, HI_ERRMOD_AI, AiDev, AiChn))
        return ret;
    if (pstParam == NULL)
        return AI_ERR(HI_ERR_REASON_NULL_PTR);
    std::lock_guard<std::mutex> g(all().lock);
    *pstParam = all().dev[AiDev].chn[AiChn].param;
    return 0;
}

HI_S32 HI_MPI_AI_GetFd(HI_S32 AiDev, HI_S32 AiChn)
{
    if (HI_S32 ret = audio_host_enter_chn(NULL, HI_ERRMOD_AI, AiDev, AiChn))
        return ret;
    std::lock_guard<std::mutex> g(all().lock);
    ai_chn &c = all().dev[AiDev].chn[AiChn];
    // Only an enabled channel hands out its fd. A caller polls it for readable, then calls
    // HI_MPI_AI_GetFrame.
    if (!c.enabled)
        return AI_ERR(HI_ERR_REASON_NOT_PERM);
    return c.efd;
}

HI_S32 HI_MPI_AI_GetFrame(HI_S32 AiDev, HI_S32 AiChn, AUDIO_FRAME_S *pstFrm, HI_S32 s32MilliSec)
{
    if (HI_S32 ret = audio_host_enter_chn(NULL, HI_ERRMOD_AI, AiDev, AiChn))
        return ret;
    if (pstFrm == NULL)
        return AI_ERR(HI_ERR_REASON_NULL_PTR);
    ai_chn &c = all().dev[AiDev].chn[AiChn];
    std::unique_lock<std::mutex> lk(all().lock);
    // Needs a running channel with a frame depth; otherwise nothing would ever be kept to wait
    // for.
    if (!c.enabled || c.param.u32UsrFrmDepth == 0)
        return AI_ERR(HI_ERR_REASON_NOT_PERM);
    // s32MilliSec -1 waits without limit and 0 only checks. The predicate also becomes true on
    // disable.
    int got = audio_host_wait(c.cv, lk, s32MilliSec, [&] { return !c.enabled || c.kept.size() > c.held; });
    // Must come before got is trusted, since a disable makes the predicate true and got 1 without
    // a frame.
    if (!c.enabled)
        return AI_ERR(HI_ERR_REASON_NOT_PERM);
    if (got < 0)
        return AI_ERR(HI_ERR_REASON_SYS_NOTREADY);
    if (got == 0)
        return AI_ERR(HI_ERR_REASON_BUF_EMPTY);
    // The next unread frame sits just after the held ones, and held grows with each call. The
    // returned pointers point into the kept copy until it is released or the channel is disabled.
    kept_frame &k = c.kept[c.held++];
    *pstFrm = k.frm;
    pstFrm->pVirAddr[0] = k.pcm.data();
    pstFrm->pVirAddr[1] = k.frm.enSoundmode == AUDIO_SOUND_MODE_STEREO ? k.pcm.data() : NULL;
    update_fd(c);
    return 0;
}

HI_S32 HI_MPI_AI_ReleaseFrame(HI_S32 AiDev, HI_S32 AiChn, const AUDIO_FRAME_S *pstFrm)
{
    if (HI_S32 ret = audio_host_enter_chn(NULL, HI_ERRMOD_AI, AiDev, AiChn))
        return ret;
    if (pstFrm == NULL)
        return AI_ERR(HI_ERR_REASON_NULL_PTR);
    std::lock_guard<std::mutex> g(all().lock);
    ai_chn &c = all().dev[AiDev].chn[AiChn];
    // Frames are released in the order they were got: only the oldest held frame, recognised by
    // its sample pointer. Example: after getting A and then B, releasing B first fails with
    // ILLEGAL_PARAM.
    if (c.held == 0 || c.kept.front().pcm.data() != pstFrm->pVirAddr[0])
        return AI_ERR(HI_ERR_REASON_ILLEGAL_PARAM);
    c.kept.pop_front();
    c.held--;
    update_fd(c);
    return 0;
}
