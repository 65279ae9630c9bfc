/* The reset key: a thread polls GPIO7_0 (low while pressed) and reports a
 * key held for about three seconds to one registered callback. */
#ifndef CDR_KEY_CHECK_H
#define CDR_KEY_CHECK_H

#include "vehicle/cdr_device.h"

/* Sets up the key line and starts the key thread; returns 1. */
int cdr_key_check_init(void);
/* Stores the one callback; a null callback is refused (-1). */
int cdr_key_check_setevent_callbak(DeviceEventCallback callback);
/* Default callback that nothing registers. */
int cdr_key_check_callback_imp(int level);

#endif
