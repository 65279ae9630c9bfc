/* What the host's SPI device models share: the per-open settings that the
 * spidev requests set (mode, word size, clock) and the handling of those
 * requests. A model checks the mode before it answers a transfer: a wrong
 * mode gives the bytes a chip would shift out of phase, here all 0xFF. */
#ifndef SPI_MODEL_H
#define SPI_MODEL_H

#include <stdint.h>

#include <mutex>

struct spi_settings {
    uint8_t mode = 0;
    uint8_t bits = 8;
    uint32_t speed_hz = 0;
};

/* Handles of one SPI model open at once: drivers open a node for a single
 * access and close it after, so a few are plenty. */
#define SPI_MODEL_HANDLES_MAX 16

/* The open handles of one SPI model, in fixed slots (handle 0: free), so
 * that an access allocates nothing. */
struct spi_handles {
    std::mutex lock;
    struct {
        int handle = 0;
        spi_settings settings;
    } open[SPI_MODEL_HANDLES_MAX];
    int next = 1;
};

/* A new handle, or -1 (EMFILE) when every slot is taken. */
int spi_model_open(spi_handles *h);
int spi_model_close(spi_handles *h, int handle);
/* The spidev mode, word-size and clock requests; others fail with EINVAL. */
int spi_model_ioctl(spi_handles *h, int handle, unsigned long request, void *arg);
/* The settings of an open handle; false when it is not open. */
bool spi_model_settings(spi_handles *h, int handle, spi_settings *out);

#endif
