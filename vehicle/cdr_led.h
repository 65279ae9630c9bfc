/* The two status LEDs: word 0 drives the LED on GPIO7_1 (Bluetooth), word 1
 * the LED on GPIO6_6 (recording and card). Bit s of a word lights the LED
 * during step s of ten 200-ms steps, so a pattern repeats every 2 s. */
#ifndef CDR_LED_H
#define CDR_LED_H

/* Pattern words in use. */
#define CDR_LED_BT     0
#define CDR_LED_RECORD 1

/* Sets the lines up and starts the LED thread; returns 1. */
int cdr_led_init(void);
/* Stores the pattern of word 0 or 1; the thread takes it at its next step.
 * Returns 0 (-1 for another word). */
int cdr_led_set_pattern(int word, int pattern);

#endif
