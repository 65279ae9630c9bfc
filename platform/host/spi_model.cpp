/* Per-open settings of the host's SPI device models (spi_model.h). */
#include "platform/host/spi_model.h"

#include <errno.h>
#include <linux/spi/spidev.h>

int spi_model_open(spi_handles *h)
{
    std::lock_guard<std::mutex> guard(h->lock);
    int handle = h->next++;
    h->open[handle] = spi_settings();
    return handle;
}

int spi_model_close(spi_handles *h, int handle)
{
    std::lock_guard<std::mutex> guard(h->lock);
    if (h->open.erase(handle) == 0) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int spi_model_ioctl(spi_handles *h, int handle, unsigned long request, void *arg)
{
    std::lock_guard<std::mutex> guard(h->lock);
    auto it = h->open.find(handle);
    if (it == h->open.end()) {
        errno = EBADF;
        return -1;
    }
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    spi_settings &s = it->second;
    switch (request) {
    case SPI_IOC_WR_MODE: s.mode = *(uint8_t *)arg; return 0;
    case SPI_IOC_RD_MODE: *(uint8_t *)arg = s.mode; return 0;
    case SPI_IOC_WR_BITS_PER_WORD: s.bits = *(uint8_t *)arg; return 0;
    case SPI_IOC_RD_BITS_PER_WORD: *(uint8_t *)arg = s.bits; return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ: s.speed_hz = *(uint32_t *)arg; return 0;
    case SPI_IOC_RD_MAX_SPEED_HZ: *(uint32_t *)arg = s.speed_hz; return 0;
    default: errno = EINVAL; return -1;
    }
}

bool spi_model_settings(spi_handles *h, int handle, spi_settings *out)
{
    std::lock_guard<std::mutex> guard(h->lock);
    auto it = h->open.find(handle);
    if (it == h->open.end())
        return false;
    *out = it->second;
    return true;
}
