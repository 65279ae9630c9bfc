/* The model of the built-in audio codec behind /dev/acodec: it keeps the
 * last value of every request in the board state (so any process of the
 * board can read the settings), journals each request (source "acodec"),
 * and tells the simulated microphone whether its input is muted and which
 * tone it hears. */
#ifndef ACODEC_MODEL_H
#define ACODEC_MODEL_H

#include "platform/acodec.h"
#include <stdint.h>


#define ACODEC_DEFAULT_TONE_HZ      1000

/* The device's operations as the device interface routes them: open gives
 * a descriptor number local to the model (or -1), ioctl 0 or -1 with errno
 * (ENOTTY for an unknown request, EFAULT for a null argument). */
int acodec_model_open(void);
int acodec_model_ioctl(unsigned long request, void *arg);
int acodec_model_close(void);

/* Last value of a request (word 0 or 1), 0 when never sent or reset. */
int32_t acodec_model_value(unsigned long request, int word);

/* The microphone: muted while the left input's mute word is set. */
int acodec_model_mic_muted(void);
/* The tone the microphone hears, Hz (ACODEC_DEFAULT_TONE_HZ until set). */
int acodec_model_mic_tone(void);
int acodec_model_set_mic_tone(int hz);

#endif
