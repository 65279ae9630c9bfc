/* /dev/acodec on this machine: the built-in audio codec's controls kept in
 * the board state (struct board_acodec_model: the last value of each request
 * by request number, the microphone's tone in the first reserved word), with
 * every request in the board journal so tests can read what the recorder
 * asked for and in which order. */
#include "platform/host/acodec_model.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"

#include <errno.h>
#include <string.h>

#define ACODEC_TONE_WORD 0   /* reserved word holding the microphone tone */

// words is how many 32-bit values ioctl copies from arg, from 0 to 2. It decides whether the
// second stored word comes from the caller or is 0.
typedef struct {
    unsigned long request;
    const char *name;
    int words;               /* 32-bit words of the argument */
} acodec_request_t;

// Only the requests listed here are accepted. Any other request number fails with ENOTTY and is
// journaled as refused.
static const acodec_request_t s_requests[] = {
    {ACODEC_SOFT_RESET_CTRL, "reset", 0},
    {ACODEC_SET_INPUT_VOL, "input_vol", 1},
    {ACODEC_SET_OUTPUT_VOL, "output_vol", 1},
    {ACODEC_SET_I2S1_FS, "sample_rate", 1},
    {ACODEC_SET_MIXER_MIC, "input_mode", 1},
    {ACODEC_SET_GAIN_MICL, "mic_gain_l", 1},
    {ACODEC_SET_GAIN_MICR, "mic_gain_r", 1},
    {ACODEC_SET_DACL_MUTE, "dac_mute_l", 2},
    {ACODEC_SET_DACR_MUTE, "dac_mute_r", 2},
    {ACODEC_SET_ADCL_MUTE, "adc_mute_l", 2},
    {ACODEC_SET_ADCR_MUTE, "adc_mute_r", 2},
    {ACODEC_ENABLE_BOOSTL, "boost_l", 1},
};

static const acodec_request_t *find_request(unsigned long request)
{
    for (size_t i = 0; i < sizeof(s_requests) / sizeof(s_requests[0]); i++)
        if (s_requests[i].request == request)
            return &s_requests[i];
    return NULL;
}

// Returns 0 instead of a real descriptor. If the board state cannot be opened, it fails with
// ENODEV.
int acodec_model_open(void)
{
    if (board_state_open() != 0) {
        errno = ENODEV;
        return -1;
    }
    board_journal("acodec", "open");
    return 0;
}

int acodec_model_close(void)
{
    board_journal("acodec", "close");
    return 0;
}

int acodec_model_ioctl(unsigned long request, void *arg)
{
    const acodec_request_t *req = find_request(request);
    if (req == NULL) {
        board_journal("acodec", "ioctl %#lx refused", request);
        errno = ENOTTY;
        return -1;
    }
    // The null check runs before the copy, and only for requests that carry an argument.
    if (req->words > 0 && arg == NULL) {
        errno = EFAULT;
        return -1;
    }
    // Zero-initialised, so a one-word request stores 0 in its second word.
    int32_t w[2] = {0, 0};
    if (req->words > 0)
        memcpy(w, arg, sizeof(int32_t) * (size_t)req->words);

    // The argument is copied before the lock is taken, so the caller's memory is not touched while
    // the board state is held.
    if (board_state_open() != 0 || board_state_lock() != 0) {
        errno = EIO;
        return -1;
    }
    board_acodec_model &m = board_state_map()->acodec;
    if (request == ACODEC_SOFT_RESET_CTRL) {
        // Reset clears every request value but not the reserved words, so a microphone tone that
        // was set survives a reset.
        memset(m.value, 0, sizeof(m.value));
        board_journal("acodec", "ioctl %#lx %s", request, req->name);
    } else {
        // The request's low 8 bits select its slot in the value table.
        int nr = (int)(request & 0xFF);
        m.value[nr][0] = w[0];
        m.value[nr][1] = req->words > 1 ? w[1] : 0;
        if (req->words > 1)
            board_journal("acodec", "ioctl %#lx %s %d %d", request, req->name, w[0], w[1]);
        else
            board_journal("acodec", "ioctl %#lx %s %d", request, req->name, w[0]);
    }
    board_state_unlock();
    return 0;
}

int32_t acodec_model_value(unsigned long request, int word)
{
    // A word outside 0..1 or an unavailable board state reads as 0, which looks the same as a
    // stored 0.
    if (word < 0 || word > 1 || board_state_open() != 0 || board_state_lock() != 0)
        return 0;
    int32_t v = board_state_map()->acodec.value[request & 0xFF][word];
    board_state_unlock();
    return v;
}

int acodec_model_mic_muted(void)
{
    // The microphone counts as muted while the second word of the left-ADC mute request is
    // nonzero.
    return acodec_model_value(ACODEC_SET_ADCL_MUTE, 1) != 0;
}

int acodec_model_mic_tone(void)
{
    if (board_state_open() != 0 || board_state_lock() != 0)
        return ACODEC_DEFAULT_TONE_HZ;
    uint32_t hz = board_state_map()->acodec.reserved[ACODEC_TONE_WORD];
    board_state_unlock();
    // A stored 0 means "never set". acodec_model_set_mic_tone rejects hz <= 0, so any stored tone
    // is positive.
    return hz != 0 ? (int)hz : ACODEC_DEFAULT_TONE_HZ;
}

int acodec_model_set_mic_tone(int hz)
{
    if (hz <= 0 || board_state_open() != 0 || board_state_lock() != 0)
        return -1;
    board_state_map()->acodec.reserved[ACODEC_TONE_WORD] = (uint32_t)hz;
    board_journal("acodec", "mic tone %d", hz);
    board_state_unlock();
    return 0;
}
