/* The small device interface through which drivers reach device nodes with
 * ioctls (/dev/acodec, /dev/hi_mipi, /dev/spidev1.0, /dev/spidev1.1,
 * /dev/hi_rtc), with the Linux request codes and records. On the board these
 * are the real open/ioctl/close; on the host the paths are routed to the
 * device models and no real device node is ever opened. */
#ifndef BOARD_DEV_H
#define BOARD_DEV_H

#include <stdint.h>
#include <stddef.h>

int dev_open(const char *path, int flags);          /* descriptor or -1 (errno set) */
int dev_ioctl(int fd, unsigned long request, void *arg);  /* 0 or -1 (errno set) */
int dev_close(int fd);
/* One full-duplex SPI transfer of len bytes (tx may equal rx). */
int dev_spi_transfer(int fd, const uint8_t *tx, uint8_t *rx, size_t len);

#endif
