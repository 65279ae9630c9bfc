/* Audio output of the simulated platform: the speaker. Blocks played on an
 * output channel take their real time at the device's sample rate; a
 * blocking sender waits until its block starts to play, so a sender is at
 * most one block ahead of the speaker, as with the board's output buffer
 * paced by the codec. What is played is appended to <run dir>/speaker.pcm
 * (exactly the samples sent, no gaps) and every block is journaled (source
 * "speaker") with its length and the amplifier's state (GPIO6_1, an output
 * driven high = on), so tests can check order, pace and amplifier. */
#include "platform/host/audio_host.h"
#include "platform/host/sim.h"
#include "boardsim/board_state.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <thread>

// The amplifier pin whose state each speaker journal line reports.
#define AMP_GPIO_BANK 6
#define AMP_GPIO_BIT  1

namespace {
// State of one output device, guarded by all().lock.
struct ao_dev {
    bool attr_set = false;
    bool enabled = false;
    AUDIO_DEV_ATTR_S attr = {};
    bool chn_enabled[AIO_MAX_CHN_NUM] = {};
    HI_U32 track_mode = AUDIO_TRACK_NORMAL;
    HI_S32 volume = 0;
    HI_BOOL mute = HI_FALSE;
    HI_U64 play_end_us = 0;      /* real time when what was sent has played */
    // The speaker.pcm file, opened on the first block played on the device and kept open for later
    // blocks.
    int capture_fd = -1;
};

struct ao_all {
    std::mutex lock;             /* guards the devices' fields */
    std::mutex play_lock;        /* one block at a time reaches the speaker */
    ao_dev dev[AUDIO_HOST_DEVS];
};
ao_all &all()
{
    static ao_all *a = new ao_all;
    return *a;
}

// Loops because nanosleep can wake early, and each pass sleeps the remaining time. Example:
// 1500000 µs left gives a timespec of 1 s and 500000000 ns.
void sleep_until_real(HI_U64 t)
{
    for (;;) {
        HI_U64 now = audio_host_real_us();
        if (now >= t)
            return;
        HI_U64 d = t - now;
        struct timespec ts = {(time_t)(d / 1000000u), (long)(d % 1000000u) * 1000};
        nanosleep(&ts, NULL);
    }
}

// "on" only when the pin is an output driven high; an input pin reads "off" whatever its level.
const char *amp_state(void)
{
    return board_gpio_is_output(AMP_GPIO_BANK, AMP_GPIO_BIT) == 1 &&
                   board_gpio_level(AMP_GPIO_BANK, AMP_GPIO_BIT) == 1
               ? "on"
               : "off";
}
}

HI_U64 audio_host_real_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (HI_U64)ts.tv_sec * 1000000u + (HI_U64)ts.tv_nsec / 1000u;
}

HI_S32 ao_host_play(int aodev, int aochn, const HI_U8 *pcm, HI_U32 len, HI_S32 s32MilliSec)
{
    if (HI_S32 ret = audio_host_enter_chn(NULL, HI_ERRMOD_AO, aodev, aochn))
        return ret;
    // A NULL pointer is accepted for an empty block.
    if (pcm == NULL && len > 0)
        return AO_ERR(HI_ERR_REASON_NULL_PTR);
    if (sim_torn_down())
        return AO_ERR(HI_ERR_REASON_SYS_NOTREADY);
    // Held for the whole call, including the wait. Blocks are therefore journaled and written in
    // the order they were scheduled, and a blocking sender holds back other senders. all().lock
    // covers only the bookkeeping, so control calls still run during the wait.
    std::unique_lock<std::mutex> play(all().play_lock);
    HI_U32 rate, bytes_per_frame;
    HI_U64 start;
    int fd;
    {
        std::lock_guard<std::mutex> g(all().lock);
        ao_dev &d = all().dev[aodev];
        if (!d.enabled || !d.chn_enabled[aochn])
            return AO_ERR(HI_ERR_REASON_NOT_PERM);
        // Never 0 here: an enabled device has attributes that passed audio_host_pub_attr_ok, so at
        // least 8000 Hz.
        rate = d.attr.u32SampleRate;
        bytes_per_frame = d.attr.u32SoundMode == AUDIO_SOUND_MODE_STEREO ? 4 : 2;
        HI_U64 now = audio_host_real_us();
        // A block starts when the previous one has finished, or now if the speaker is idle. Idle
        // time adds nothing to the file.
        start = d.play_end_us > now ? d.play_end_us : now;
        // If the start lies beyond the time-out, the block is refused with BUF_FULL and the
        // timeline is left unchanged. With 0, this refuses whenever the speaker is busy.
        if (s32MilliSec >= 0 && start > now + (HI_U64)s32MilliSec * 1000u)
            return AO_ERR(HI_ERR_REASON_BUF_FULL);
        // Duration counts whole frames. Example: 2048 bytes of 16 kHz mono are 1024 frames, ending
        // 64000 µs after start. Stereo counts 4 bytes per frame.
        d.play_end_us = start + (HI_U64)(len / bytes_per_frame) * 1000000u / rate;
        if (d.capture_fd < 0) {
            std::string path = std::string(board_run_dir()) + "/" BOARD_SPEAKER_NAME;
            d.capture_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            // On failure the fd stays -1 and opening is retried on the next block. Blocks are
            // still paced and journaled.
            if (d.capture_fd < 0)
                printf("speaker: cannot open %s\n", path.c_str());
        }
        fd = d.capture_fd;
    }
    /* A blocking sender returns when its block starts to play. */
    if (s32MilliSec < 0)
        sleep_until_real(start);
    // Journaled and written after the wait, so for a blocking sender the journal entry marks the
    // block's start. A sender with a time-out does not sleep at all.
    board_journal("speaker", "block dev=%d chn=%d bytes=%u amp=%s", aodev, aochn, len, amp_state());
    // An empty block writes nothing. A short write is reported, but the block still counts on the
    // timeline.
    if (fd >= 0 && len > 0 && write(fd, pcm, len) != (ssize_t)len)
        printf("speaker: capture write failed\n");
    return 0;
}

// Refused while the device is enabled; the attributes must pass audio_host_pub_attr_ok.
HI_S32 HI_MPI_AO_SetPubAttr(HI_S32 AoDev, const AUDIO_DEV_ATTR_S *pstAttr)
{
    if (HI_S32 ret = audio_host_enter("HI_MPI_AO_SetPubAttr", HI_ERRMOD_AO, AoDev))
        return ret;
    if (pstAttr == NULL)
        return AO_ERR(HI_ERR_REASON_NULL_PTR);
    if (!audio_host_pub_attr_ok(pstAttr))
        return AO_ERR(HI_ERR_REASON_ILLEGAL_PARAM);
    std::lock_guard<std::mutex> g(all().lock);
    ao_dev &d = all().dev[AoDev];
    if (d.enabled)
        return AO_ERR(HI_ERR_REASON_NOT_PERM);
    d.attr = *pstAttr;
    d.attr_set = true;
    sim_journal("HI_MPI_AO_SetPubAttr", "dev=%d rate=%u width=%u mode=%u sound=%u frames=%u pt=%u chns=%u",
                AoDev, pstAttr->u32SampleRate, pstAttr->u32BitWidth, pstAttr->u32WorkMode,
                pstAttr->u32SoundMode, pstAttr->u32FrmNum, pstAttr->u32PtNumPerFrm, pstAttr->u32ChnCnt);
    return 0;
}

HI_S32 HI_MPI_AO_GetPubAttr(HI_S32 AoDev, AUDIO_DEV_ATTR_S *pstAttr)
{
    if (HI_S32 ret = audio_host_enter(NULL, HI_ERRMOD_AO, AoDev))
        return ret;
    if (pstAttr == NULL)
        return AO_ERR(HI_ERR_REASON_NULL_PTR);
    std::lock_guard<std::mutex> g(all().lock);
    if (!all().dev[AoDev].attr_set)
        return AO_ERR(HI_ERR_REASON_NOT_CONFIG);
    *pstAttr = all().dev[AoDev].attr;
    return 0;
}

HI_S32 HI_MPI_AO_Enable(HI_S32 AoDev)
{
    if (HI_S32 ret = audio_host_enter("HI_MPI_AO_Enable", HI_ERRMOD_AO, AoDev))
        return ret;
    std::lock_guard<std::mutex> g(all().lock);
    ao_dev &d = all().dev[AoDev];
    // Needs attributes only. Channels stay off until each is enabled.
    if (!d.attr_set)
        return AO_ERR(HI_ERR_REASON_NOT_CONFIG);
    d.enabled = true;
    sim_journal("HI_MPI_AO_Enable", "dev=%d", AoDev);
    return 0;
}

// Clears every channel flag, so after a re-enable each channel must be enabled again. play_end_us
// and the capture file are kept.
HI_S32 HI_MPI_AO_Disable(HI_S32 AoDev)
{
    if (HI_S32 ret = audio_host_enter("HI_MPI_AO_Disable", HI_ERRMOD_AO, AoDev))
        return ret;
    std::lock_guard<std::mutex> g(all().lock);
    ao_dev &d = all().dev[AoDev];
    d.enabled = false;
    memset(d.chn_enabled, 0, sizeof(d.chn_enabled));
    sim_journal("HI_MPI_AO_Disable", "dev=%d", AoDev);
    return 0;
}

HI_S32 HI_MPI_AO_EnableChn(HI_S32 AoDev, HI_S32 AoChn)
{
    if (HI_S32 ret = audio_host_enter_chn("HI_MPI_AO_EnableChn", HI_ERRMOD_AO, AoDev, AoChn))
        return ret;
    std::lock_guard<std::mutex> g(all().lock);
    ao_dev &d = all().dev[AoDev];
    if (!d.enabled)
        return AO_ERR(HI_ERR_REASON_NOT_PERM);
    // Channel number must be below the device's u32ChnCnt.
    if ((HI_U32)AoChn >= d.attr.u32ChnCnt)
        return AO_ERR(HI_ERR_REASON_INVALID_CHNID);
    d.chn_enabled[AoChn] = true;
    sim_journal("HI_MPI_AO_EnableChn", "dev=%d chn=%d", AoDev, AoChn);
    return 0;
}

HI_S32 HI_MPI_AO_DisableChn(HI_S32 AoDev, HI_S32 AoChn)
{
    if (HI_S32 ret = audio_host_enter_chn("HI_MPI_AO_DisableChn", HI_ERRMOD_AO, AoDev, AoChn))
        return ret;
    std::lock_guard<std::mutex> g(all().lock);
    // No enabled check, so disabling an idle channel succeeds.
    all().dev[AoDev].chn_enabled[AoChn] = false;
    sim_journal("HI_MPI_AO_DisableChn", "dev=%d chn=%d", AoDev, AoChn);
    return 0;
}

HI_S32 HI_MPI_AO_EnableReSmp(HI_S32 AoDev, HI_S32 AoChn, HI_U32 enInSampleRate)
{
    if (HI_S32 ret = audio_host_enter_chn("HI_MPI_AO_EnableReSmp", HI_ERRMOD_AO, AoDev, AoChn))
        return ret;
    // Journaled only; blocks are still timed at the device rate.
    sim_journal("HI_MPI_AO_EnableReSmp", "dev=%d chn=%d rate=%u", AoDev, AoChn, enInSampleRate);
    return 0;
}

HI_S32 HI_MPI_AO_DisableReSmp(HI_S32 AoDev, HI_S32 AoChn)
{
    // Only the entry checks, so an injected fault or a bad number is still returned.
    return audio_host_enter_chn("HI_MPI_AO_DisableReSmp", HI_ERRMOD_AO, AoDev, AoChn);
}

HI_S32 HI_MPI_AO_SetTrackMode(HI_S32 AoDev, HI_U32 enTrackMode)
{
    if (HI_S32 ret = audio_host_enter("HI_MPI_AO_SetTrackMode", HI_ERRMOD_AO, AoDev))
        return ret;
    // Modes above AUDIO_TRACK_BOTH_MUTE are illegal. Setting needs an enabled device; reading does
    // not.
    if (enTrackMode > AUDIO_TRACK_BOTH_MUTE)
        return AO_ERR(HI_ERR_REASON_ILLEGAL_PARAM);
    std::lock_guard<std::mutex> g(all().lock);
    if (!all().dev[AoDev].enabled)
        return AO_ERR(HI_ERR_REASON_NOT_PERM);
    all().dev[AoDev].track_mode = enTrackMode;
    sim_journal("HI_MPI_AO_SetTrackMode", "dev=%d mode=%u", AoDev, enTrackMode);
    return 0;
}

HI_S32 HI_MPI_AO_GetTrackMode(HI_S32 AoDev, HI_U32 *penTrackMode)
{
    if (HI_S32 ret = audio_host_enter("HI_MPI_AO_GetTrackMode", HI_ERRMOD_AO, AoDev))
        return ret;
    if (penTrackMode == NULL)
        return AO_ERR(HI_ERR_REASON_NULL_PTR);
    std::lock_guard<std::mutex> g(all().lock);
    *penTrackMode = all().dev[AoDev].track_mode;
    return 0;
}

HI_S32 HI_MPI_AO_SetVolume(HI_S32 AoDev, HI_S32 s32VolumeDb)
{
    if (HI_S32 ret = audio_host_enter("HI_MPI_AO_SetVolume", HI_ERRMOD_AO, AoDev))
        return ret;
    // Range is inclusive, from -121 to 6 dB.
    if (s32VolumeDb < -121 || s32VolumeDb > 6)
        return AO_ERR(HI_ERR_REASON_ILLEGAL_PARAM);
    std::lock_guard<std::mutex> g(all().lock);
    all().dev[AoDev].volume = s32VolumeDb;
    sim_journal("HI_MPI_AO_SetVolume", "dev=%d volume=%d", AoDev, s32VolumeDb);
    return 0;
}

HI_S32 HI_MPI_AO_GetVolume(HI_S32 AoDev, HI_S32 *ps32VolumeDb)
{
    if (HI_S32 ret = audio_host_enter(NULL, HI_ERRMOD_AO, AoDev))
        return ret;
    if (ps32VolumeDb == NULL)
        return AO_ERR(HI_ERR_REASON_NULL_PTR);
    std::lock_guard<std::mutex> g(all().lock);
    *ps32VolumeDb = all().dev[AoDev].volume;
    return 0;
}

HI_S32 HI_MPI_AO_SetMute(HI_S32 AoDev, HI_BOOL bEnable)
{
    if (HI_S32 ret = audio_host_enter("HI_MPI_AO_SetMute", HI_ERRMOD_AO, AoDev))
        return ret;
    std::lock_guard<std::mutex> g(all().lock);
    // Any HI_BOOL value is stored as given.
    all().dev[AoDev].mute = bEnable;
    sim_journal("HI_MPI_AO_SetMute", "dev=%d mute=%d", AoDev, bEnable);
    return 0;
}

HI_S32 HI_MPI_AO_SetVqeAttr(HI_S32 AoDev, HI_S32 AoChn, const AO_VQE_ATTR_S *pstVqeAttr)
{
    if (HI_S32 ret = audio_host_enter_chn("HI_MPI_AO_SetVqeAttr", HI_ERRMOD_AO, AoDev, AoChn))
        return ret;
    if (pstVqeAttr == NULL)
        return AO_ERR(HI_ERR_REASON_NULL_PTR);
    // Journaled only, after the null check.
    sim_journal("HI_MPI_AO_SetVqeAttr", "dev=%d chn=%d", AoDev, AoChn);
    return 0;
}

HI_S32 HI_MPI_AO_EnableVqe(HI_S32 AoDev, HI_S32 AoChn)
{
    return audio_host_enter_chn("HI_MPI_AO_EnableVqe", HI_ERRMOD_AO, AoDev, AoChn);
}

HI_S32 HI_MPI_AO_DisableVqe(HI_S32 AoDev, HI_S32 AoChn)
{
    return audio_host_enter_chn(NULL, HI_ERRMOD_AO, AoDev, AoChn);
}

HI_S32 HI_MPI_AO_SendFrame(HI_S32 AoDev, HI_S32 AoChn, const AUDIO_FRAME_S *pstData, HI_S32 s32MilliSec)
{
    // These checks run before ao_host_play's entry checks, so a null frame or a wrong bit width is
    // reported even for a bad device or an injected fault. Only pVirAddr[0] is played, for u32Len
    // bytes.
    if (pstData == NULL || pstData->pVirAddr[0] == NULL)
        return AO_ERR(HI_ERR_REASON_NULL_PTR);
    if (pstData->enBitwidth != AUDIO_BIT_WIDTH_16)
        return AO_ERR(HI_ERR_REASON_ILLEGAL_PARAM);
    return ao_host_play(AoDev, AoChn, (const HI_U8 *)pstData->pVirAddr[0], pstData->u32Len, s32MilliSec);
}
