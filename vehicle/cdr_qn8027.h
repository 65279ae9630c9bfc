/* The FM transmitter on I2C (bus argument 0x02, device 0x58), programmed
 * through the board's shell tool i2c_write. Frequencies are in 0.1 MHz. */
#ifndef CDR_QN8027_H
#define CDR_QN8027_H

/* Pin set-up and register initialisation. */
void cdr_qn8027_init(void);
/* 0 switches the carrier off; 760 to 1080 tunes to that frequency. 0, or
 * -1 for another value; what the tool did is not reported back. */
int cdr_set_qn8027_freq(int freq);
/* 1: initialise again and tune to the remembered frequency; 2: reset the
 * chip's state machine. Returns 0. */
int cdr_qn8027_restart(int kind);
/* The factory self-test's set-up: the initialisation with the factory's
 * power and crystal settings, then tuned to 100.0 MHz. */
void cdr_qn8027_factory_init(void);

#endif
