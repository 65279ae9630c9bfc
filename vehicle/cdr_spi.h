/* One SPI transfer on a device node, as the vehicle-side drivers make it:
 * the node is opened read-only for the single transfer, the mode, clock and
 * word size are set, the transfer runs and the node is closed again. */
#ifndef CDR_SPI_H
#define CDR_SPI_H

#include <stddef.h>
#include <stdint.h>

/* Returns the number of bytes transferred, or -1 when the node cannot be
 * opened, set up or transferred on. */
int cdr_spi_transfer(const char *path, uint8_t mode, uint32_t speed_hz, const uint8_t *tx, uint8_t *rx, size_t len);

#endif
