/* The external-codec registries of the simulated audio platform: encoder
 * and decoder entries by payload type, each payload type registered once.
 * Encoder and decoder channels look their codec up here when created. */
#include "platform/host/audio_host.h"
#include "platform/host/sim.h"

#include <string.h>

#include <map>
#include <mutex>

namespace {
// Entries by payload type under one mutex. Each map holds a copy of what was registered.
struct registry {
    std::mutex lock;
    std::map<HI_U32, AENC_ENCODER_S> encoders;
    std::map<HI_U32, ADEC_DECODER_S> decoders;
};
/* Never destroyed: channel threads may still look entries up at exit. */
registry &reg()
{
    static registry *r = new registry;
    return *r;
}
}

HI_S32 mpp_aenc_register_encoder(HI_S32 *ps32Handle, const AENC_ENCODER_S *pstEncoder)
{
    // An injected fault is returned before any argument is examined.
    HI_S32 inj = sim_injected("mpp_aenc_register_encoder");
    if (inj != 0)
        return inj;
    if (ps32Handle == NULL || pstEncoder == NULL)
        return AENC_ERR(HI_ERR_REASON_NULL_PTR);
    if (pstEncoder->pfnOpenEncoder == NULL || pstEncoder->pfnEncodeFrm == NULL ||
        pstEncoder->pfnCloseEncoder == NULL || pstEncoder->u32MaxFrmLen == 0)
        return AENC_ERR(HI_ERR_REASON_ILLEGAL_PARAM);
    std::lock_guard<std::mutex> g(reg().lock);
    // PT_LPCM is refused with EXIST in the same way as a type already registered, so each type can
    // be registered only once.
    if (pstEncoder->enType == PT_LPCM || reg().encoders.count(pstEncoder->enType) != 0) {
        sim_journal("mpp_aenc_register_encoder", "pt=%u refused: exists", pstEncoder->enType);
        return AENC_ERR(HI_ERR_REASON_EXIST);
    }
    AENC_ENCODER_S entry = *pstEncoder;
    // Terminated in the copy, so the journal's %s stops inside the array.
    entry.aszName[sizeof(entry.aszName) - 1] = '\0';
    reg().encoders[entry.enType] = entry;
    *ps32Handle = (HI_S32)entry.enType;
    sim_journal("mpp_aenc_register_encoder", "pt=%u name=%s", entry.enType, entry.aszName);
    return 0;
}

HI_S32 mpp_adec_register_decoder(HI_S32 *ps32Handle, const ADEC_DECODER_S *pstDecoder)
{
    HI_S32 inj = sim_injected("mpp_adec_register_decoder");
    if (inj != 0)
        return inj;
    if (ps32Handle == NULL || pstDecoder == NULL)
        return ADEC_ERR(HI_ERR_REASON_NULL_PTR);
    // The same rules as for encoders, except that no maximum frame length is required.
    if (pstDecoder->pfnOpenDecoder == NULL || pstDecoder->pfnDecodeFrm == NULL ||
        pstDecoder->pfnCloseDecoder == NULL)
        return ADEC_ERR(HI_ERR_REASON_ILLEGAL_PARAM);
    std::lock_guard<std::mutex> g(reg().lock);
    // PT_LPCM and types already present are refused with EXIST.
    if (pstDecoder->enType == PT_LPCM || reg().decoders.count(pstDecoder->enType) != 0) {
        sim_journal("mpp_adec_register_decoder", "pt=%u refused: exists", pstDecoder->enType);
        return ADEC_ERR(HI_ERR_REASON_EXIST);
    }
    ADEC_DECODER_S entry = *pstDecoder;
    entry.aszName[sizeof(entry.aszName) - 1] = '\0';
    reg().decoders[entry.enType] = entry;
    *ps32Handle = (HI_S32)entry.enType;
    sim_journal("mpp_adec_register_decoder", "pt=%u name=%s", entry.enType, entry.aszName);
    return 0;
}

// Returns a copy made under the lock, so callers use it without holding the registry lock.
bool audio_registry_encoder(HI_U32 type, AENC_ENCODER_S *out)
{
    std::lock_guard<std::mutex> g(reg().lock);
    auto it = reg().encoders.find(type);
    if (it == reg().encoders.end())
        return false;
    *out = it->second;
    return true;
}

// Same as the encoder lookup, for decoders; false when the type was never registered.
bool audio_registry_decoder(HI_U32 type, ADEC_DECODER_S *out)
{
    std::lock_guard<std::mutex> g(reg().lock);
    auto it = reg().decoders.find(type);
    if (it == reg().decoders.end())
        return false;
    *out = it->second;
    return true;
}
