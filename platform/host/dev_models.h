/* The device models behind the host's device interface (board_dev_host.cpp).
 * A model answers for one device path; its handle numbers are its own, the
 * interface hands callers real descriptors and maps them back. Errors are
 * -1 with errno, as the real system calls give them. */
#ifndef DEV_MODELS_H
#define DEV_MODELS_H

#include <stddef.h>
#include <stdint.h>

struct dev_model {
    const char *path;
    int (*open)(int flags);                                    /* handle >= 0, or -1 */
    int (*ioctl)(int handle, unsigned long request, void *arg);
    /* One full-duplex SPI transfer; NULL for devices that are not SPI. */
    int (*transfer)(int handle, const uint8_t *tx, uint8_t *rx, size_t len);
    int (*close)(int handle);
};

/* The hardware clock: requests 0x801C7009 (read), 0x401C700B (reset) and
 * 0x401C700A (set) with the seven-word time record. */
extern const struct dev_model dev_model_hi_rtc;
/* The accelerometer on /dev/spidev1.1 (spi_accel_model.cpp). */
extern const struct dev_model dev_model_accel;
/* The 2.4 GHz transceiver on /dev/spidev1.0 (spi_radio_model.cpp). */
extern const struct dev_model dev_model_radio;

#endif
