/* Inside the simulated audio platform: how its modules reach each other.
 * The microphone (input device) delivers captured frames along the routes
 * set by bindings to encoder channels and output channels; decoder channels
 * play on the output channel they are bound to. */
#ifndef AUDIO_HOST_H
#define AUDIO_HOST_H

#include "platform/mpi_audio.h"

#define AUDIO_HOST_DEVS 1   /* one input and one output device (0) */

/* Routes (from the platform's binding table): the encoder channel bound to an input channel (or -1); the output
 * channel bound to an input channel or a decoder channel (false if none). */
int audio_route_ai_aenc(int aidev, int aichn);
bool audio_route_ai_ao(int aidev, int aichn, int *aodev, int *aochn);
bool audio_route_adec_ao(int adchn, int *aodev, int *aochn);

/* Registries: a copy of the entry of a payload type; false when none. */
bool audio_registry_encoder(HI_U32 type, AENC_ENCODER_S *out);
bool audio_registry_decoder(HI_U32 type, ADEC_DECODER_S *out);

/* Plays 16-bit PCM on an output channel at the device's rate in real time
 * (the speaker): appended to <run dir>/speaker.pcm, each block journaled
 * with the amplifier's state. s32MilliSec -1 waits while the speaker is
 * busy, 0 refuses then, otherwise waits at most that long. */
HI_S32 ao_host_play(int aodev, int aochn, const HI_U8 *pcm, HI_U32 len, HI_S32 s32MilliSec);

/* Error codes of the modules. */
#define AI_ERR(reason)   HI_DEF_ERR(HI_ERRMOD_AI, reason)
#define AO_ERR(reason)   HI_DEF_ERR(HI_ERRMOD_AO, reason)
#define AENC_ERR(reason) HI_DEF_ERR(HI_ERRMOD_AENC, reason)
#define ADEC_ERR(reason) HI_DEF_ERR(HI_ERRMOD_ADEC, reason)

/* The checks a call opens with (audio_check_host.cpp), in the module's
 * codes: the fault injected for call (none looked up when call is NULL),
 * then the device number (and the channel number) in range. */
HI_S32 audio_host_enter(const char *call, HI_U32 mod, HI_S32 dev);
HI_S32 audio_host_enter_chn(const char *call, HI_U32 mod, HI_S32 dev, HI_S32 chn);
/* The same for encoder and decoder channels, numbered 0 to nchn-1. */
HI_S32 audio_host_enter_codec(const char *call, HI_U32 mod, HI_S32 chn, HI_S32 nchn);
/* Whether a device's public attributes are ones the devices can run. */
bool audio_host_pub_attr_ok(const AUDIO_DEV_ATTR_S *a);

/* Monotonic real time in µs (the speaker plays in real time whatever the
 * board's speed). */
HI_U64 audio_host_real_us(void);

#include "platform/host/sim_video.h"   /* sim_torn_down */

/* Lost-audio counters in the board's run directory ("audio_stats"). */
void audio_stats_aenc(int chn, uint64_t frames, uint64_t drops, uint64_t errors);
void audio_stats_ai(int dev, int chn, uint64_t frames, uint64_t drops);

/* Waits on a condition with a platform time-out (-1 without limit, 0 not
 * at all, else ms): 1 when pred() holds, 0 on time-out, -1 when the media
 * system is torn down, so no caller stays blocked after a tear-down (which
 * may run in a signal handler and so cannot notify). */
#include <chrono>
#include <condition_variable>
#include <mutex>
template <class Pred>
static inline int audio_host_wait(std::condition_variable &cv, std::unique_lock<std::mutex> &lk,
                                  HI_S32 s32MilliSec, Pred pred)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s32MilliSec);
    for (;;) {
        if (pred())
            return 1;
        if (sim_torn_down())
            return -1;
        auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        if (s32MilliSec >= 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return 0;
            if (deadline < slice)
                slice = deadline;
        }
        cv.wait_until(lk, slice);
    }
}

#endif
