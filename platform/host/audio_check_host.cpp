/* The checks the simulated audio calls open with, in one place so that the
 * four modules (input, output, encoder, decoder) refuse the same things with
 * the same codes: a fault injected for the call first, then the numbers of
 * device and channel, then (for the devices) the public attributes. */
#include "platform/host/audio_host.h"
#include "platform/host/sim.h"

HI_S32 audio_host_enter(const char *call, HI_U32 mod, HI_S32 dev)
{
    if (call != NULL) {
        HI_S32 inj = sim_injected(call);
        if (inj != 0)
            return inj;
    }
    if (dev < 0 || dev >= AUDIO_HOST_DEVS)
        return HI_DEF_ERR(mod, HI_ERR_REASON_INVALID_DEVID);
    return 0;
}

HI_S32 audio_host_enter_chn(const char *call, HI_U32 mod, HI_S32 dev, HI_S32 chn)
{
    HI_S32 ret = audio_host_enter(call, mod, dev);
    if (ret != 0)
        return ret;
    if (chn < 0 || chn >= AIO_MAX_CHN_NUM)
        return HI_DEF_ERR(mod, HI_ERR_REASON_INVALID_CHNID);
    return 0;
}

HI_S32 audio_host_enter_codec(const char *call, HI_U32 mod, HI_S32 chn, HI_S32 nchn)
{
    if (call != NULL) {
        HI_S32 inj = sim_injected(call);
        if (inj != 0)
            return inj;
    }
    if (chn < 0 || chn >= nchn)
        return HI_DEF_ERR(mod, HI_ERR_REASON_INVALID_CHNID);
    return 0;
}

bool audio_host_pub_attr_ok(const AUDIO_DEV_ATTR_S *a)
{
    return a->u32SampleRate >= 8000 && a->u32SampleRate <= 96000 && a->u32BitWidth == AUDIO_BIT_WIDTH_16 &&
           a->u32SoundMode <= 1 && a->u32PtNumPerFrm >= 80 && a->u32PtNumPerFrm <= 2048 && a->u32ChnCnt != 0 &&
           a->u32ChnCnt <= AIO_MAX_CHN_NUM;
}
