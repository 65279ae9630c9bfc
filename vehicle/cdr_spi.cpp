/* One SPI transfer through the platform's device interface. Each access
 * opens and closes the node, so the two SPI devices never hold it between
 * accesses and a driver needs no descriptor of its own. */
#include "vehicle/cdr_spi.h"

#include "platform/board_dev.h"

#include <fcntl.h>
#include <linux/spi/spidev.h>

int cdr_spi_transfer(const char *path, uint8_t mode, uint32_t speed_hz, const uint8_t *tx, uint8_t *rx, size_t len)
{
    int fd = dev_open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    uint8_t bits = 8;
    int n = -1;
    if (dev_ioctl(fd, SPI_IOC_WR_MODE, &mode) == 0 && dev_ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits) == 0 &&
        dev_ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed_hz) == 0)
        n = dev_spi_transfer(fd, tx, rx, len);
    dev_close(fd);
    return n;
}
