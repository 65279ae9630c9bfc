/* The factory self-test: run when the card holds the factory marker file,
 * it exercises the LEDs, the reset key, the 2.4 GHz transceiver, the FM
 * transmitter, the Bluetooth module and the Wi-Fi access point. */
#ifndef CDR_FACTORY_TEST_H
#define CDR_FACTORY_TEST_H

#define CDR_FACTORY_FILE "/mnt/mmc/cdr_factory_file.bin"

/* Mounts the card and runs the test when the marker file is there and
 * writable (or no card is mounted). Returns 0. */
int cdr_factory_mode_test(void);
/* Reset-key callback of the test: level 0 (held) writes
 * "$TEST,RESETKEY,TRIGGER"; 0 for level 0, -1 otherwise. */
int cdr_key_cb_pro_factory(int level);

#endif
