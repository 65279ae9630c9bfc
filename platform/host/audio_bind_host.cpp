/* Routes of the simulated audio modules, read from the platform's binding
 * table (mpp_sys_bind): input channel to encoder channel, input channel to
 * output channel, decoder channel to output channel. Once bound, the
 * microphone and the decoders deliver along them without further calls. */
#include "platform/host/audio_host.h"
#include "platform/host/sim_bind.h"

/* The first destination of a given module bound to src. */
static bool route(HI_S32 mod, HI_S32 dev, HI_S32 chn, HI_S32 dst_mod, MPP_CHN_S *dst)
{
    MPP_CHN_S src = {mod, dev, chn};
    MPP_CHN_S out[8];
    int n = sim_bind_dests(&src, out, 8);
    for (int i = 0; i < n && i < 8; i++) {
        if (out[i].enModId == dst_mod) {
            *dst = out[i];
            return true;
        }
    }
    return false;
}

int audio_route_ai_aenc(int aidev, int aichn)
{
    MPP_CHN_S d;
    return route(HI_ID_AI, aidev, aichn, HI_ID_AENC, &d) ? d.s32ChnId : -1;
}

bool audio_route_ai_ao(int aidev, int aichn, int *aodev, int *aochn)
{
    MPP_CHN_S d;
    if (!route(HI_ID_AI, aidev, aichn, HI_ID_AO, &d))
        return false;
    *aodev = d.s32DevId;
    *aochn = d.s32ChnId;
    return true;
}

bool audio_route_adec_ao(int adchn, int *aodev, int *aochn)
{
    MPP_CHN_S d;
    if (!route(HI_ID_ADEC, 0, adchn, HI_ID_AO, &d))
        return false;
    *aodev = d.s32DevId;
    *aochn = d.s32ChnId;
    return true;
}
