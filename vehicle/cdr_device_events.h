/* The event callbacks that turn the peripherals' events into recorder
 * actions: a collision, a key of the 2.4 GHz remote, the reset key held. */
#ifndef CDR_DEVICE_EVENTS_H
#define CDR_DEVICE_EVENTS_H

/* Accelerometer: a G photo, a protected 5-s photo with video and
 * "$TEST,GSENSOR,TRIGGER". Returns 0. */
int cdr_bma250_cb_pro(int value);
/* Remote key 1 to 4: photo, photo with video or call control. Returns 0. */
int cdr_lt8900_cb_pro(int key);
/* Reset key: level 0 (held) plays "reset" and runs the factory reset;
 * 0 for level 0, -1 otherwise. */
int cdr_key_check_cb_pro(int level);

#endif
