/* The USB power check: a thread that polls the USB power line GPIO8_1 and
 * reports its level to one registered callback about every 310 ms. */
#ifndef CDR_STOP_CHECK_H
#define CDR_STOP_CHECK_H

#include "vehicle/cdr_device.h"

/* Sets up the power line and starts the power thread; returns 1. */
int cdr_stop_check_init(void);
/* Stores the one callback; a null callback is refused. */
int cdr_stop_check_setevent_callbak(DeviceEventCallback callback);
/* Default callback that nothing registers. */
int cdr_stop_check_callback_imp(int level);

#endif
