/* Device bring-up and shut-down of the recorder, the running flag that says
 * whether the device is to keep recording, and the type of the callbacks
 * through which the peripheral drivers report their events. */
#ifndef CDR_DEVICE_H
#define CDR_DEVICE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include "vehicle/cdr_gps.h"

/* One registered event callback of a driver: the event value (a line
 * level, a key code). */
typedef int (*DeviceEventCallback)(int value);

/* 1 while the device is to run, 0 once USB power is lost or a reset has
 * begun. Written by the power callback and the reset; read through
 * cdr_device_is_running. */
extern std::atomic<uint8_t> g_cdr_device_app_stop_flag;

int cdr_device_init(void);
/* Runs the shut-down once per process; a second caller waits until the
 * first has finished. Returns 0. */
int cdr_device_deinit(void);
int cdr_device_is_running(void);
/* Returns once the running flag reads 0, testing it every second. */
void cdr_device_wait_stop(void);

/* Power callback: the running flag follows the USB power level. */
int cdr_stop_check_cb_pro(int level);
/* At the first fix with a valid time: prompt "gpsok" and the system clock
 * set from the record's (local) time; never again afterwards. */
void cdr_gps_first_fix(const cdr_gps_info_t *info);

/* UART receive callback (reader thread): runs the scanner until no token is
 * left and acts on each; returns the last token's kind, or -1. */
int cdr_uart_cb_pro(const uint8_t *buf, int last);
/* Writes "$TEST,DEVICE,<access point>,<MAC>,<version>,<build time>". */
void cdr_device_info_line(void);
/* Status hook that nothing in the system calls: status 4 sets a flag of
 * this module, once. 1 when this call set it, else 0. */
int cdr_device_status_hook(int status);

#endif
