/* The 2.4 GHz remote's receiver: an LT8900 transceiver on /dev/spidev1.0,
 * listening on channel 40. Key packets of the paired remote are handed to
 * one registered callback (repeats within 2 s dropped) and acknowledged;
 * for 30 s after pairing is started, pairing requests are answered with
 * the device id (the last two bytes of the wlan0 MAC address). */
#ifndef CDR_LT8900_H
#define CDR_LT8900_H

#include "vehicle/cdr_device.h"

#include <stdint.h>

extern uint16_t g_usDevceID;

/* Power-up, registers, device id and the receive thread; returns 1. A
 * transceiver that does not answer is reported, and the receive thread
 * starts all the same. */
int cdr_lt8900_init(void);
/* Stores the callback; a null callback is ignored. */
int cdr_lt8900_setevent_callbak(DeviceEventCallback callback);
/* 0 off, 1 on, 2 pairing for 30 s (again: the 30 s start anew); other
 * values do nothing. */
void cdr_lt8900_set_mode(int mode);
/* The current mode: 0 off, 1 on, 2 pairing, 3 pairing ended. */
int cdr_lt8900_get_mode(void);
/* The end of the pairing window (run by its timer thread). */
void reset_match_mode(int signo);
/* Switches the transceiver off (sleep, reset line low). */
void lt8900_power_off(void);
/* 0 when register 0 reads 0x6FE0 after power-up, else -1. */
int lt8900_probe(void);

int lt8900_write_reg(uint8_t reg, uint8_t high, uint8_t low);
uint16_t lt8900_read_reg(uint8_t reg);

#endif
