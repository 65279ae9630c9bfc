/* The accelerometer on /dev/spidev1.1: a sampler thread that reports a
 * collision (the magnitude of the acceleration above the threshold of the
 * configured sensitivity) to one registered callback, at most once a
 * second, and keeps the picture upright when `rotate` is 3. */
#ifndef CDR_BMA250_H
#define CDR_BMA250_H

#include "vehicle/cdr_device.h"

#include <stdint.h>

/* Pins, sensor programming with the slope threshold of the given index
 * (0 to 3), and the sampler thread. Returns 1. A sensor that does not
 * answer is reported, and the sampler starts all the same. */
int cdr_bma250_init(int sens_index);
/* Stores the one callback; a null callback is refused (-1). */
int cdr_bma250_setevent_callbak(DeviceEventCallback callback);
/* Trigger threshold from the sensitivity item: 0 off, 1 19.0, 2 15.0,
 * 3 12.0 m/s², other 15.0. Returns the level. */
int cdr_bma250_set_sensitivity(int level);

/* Register access: 0 or 0xFFFF for a write; the value or 0xFF for a read;
 * 1 when the verified write reads back (value & mask) == expected. */
int bma250_write_reg(uint8_t addr, uint8_t value);
uint8_t bma250_read_reg(uint8_t addr);
int bma250_write_verify(uint8_t addr, uint8_t value, uint8_t mask, uint8_t expected);
/* Median of count floats (the array is sorted in place). */
float bma250_median(float *values, int count);

#endif
