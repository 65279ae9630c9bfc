/* Per-open settings of the host's SPI device models (spi_model.h). */
#include "platform/host/spi_model.h"

#include <errno.h>
#include <linux/spi/spidev.h>

/* Under h->lock: the settings of an open handle, or null. */
static spi_settings *find_locked(spi_handles *h, int handle)
{
    // Handle 0 marks a free slot, so a zero or negative handle is refused here rather than
    // matching the settings of a free slot.
    if (handle <= 0)
        return nullptr;
    for (auto &slot : h->open)
        if (slot.handle == handle)
            return &slot.settings;
    return nullptr;
}

int spi_model_open(spi_handles *h)
{
    std::lock_guard<std::mutex> guard(h->lock);
    // The first free slot takes the next number of the counter, not its slot index, so until the
    // counter wraps a handle that was closed and opened again comes back with a new number and the
    // stale one gets EBADF.
    for (auto &slot : h->open) {
        if (slot.handle != 0)
            continue;
        if (h->next <= 0)
            h->next = 1;   /* handles stay positive after a wrap */
        slot.handle = h->next++;
        // Each open starts from mode 0, 8 bits and 0 Hz, so the accelerometer (mode 3) and the
        // radio (mode 1) answer all 0xFF until the mode is written.
        slot.settings = spi_settings();
        return slot.handle;
    }
    errno = EMFILE;
    return -1;
}

int spi_model_close(spi_handles *h, int handle)
{
    std::lock_guard<std::mutex> guard(h->lock);
    for (auto &slot : h->open)
        if (handle > 0 && slot.handle == handle) {
            slot.handle = 0;
            return 0;
        }
    errno = EBADF;
    return -1;
}

int spi_model_ioctl(spi_handles *h, int handle, unsigned long request, void *arg)
{
    std::lock_guard<std::mutex> guard(h->lock);
    spi_settings *s = find_locked(h, handle);
    if (s == nullptr) {
        errno = EBADF;
        return -1;
    }
    // Checked after the handle, so an unknown handle reports EBADF even with a null argument.
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    switch (request) {
    case SPI_IOC_WR_MODE: s->mode = *(uint8_t *)arg; return 0;
    case SPI_IOC_RD_MODE: *(uint8_t *)arg = s->mode; return 0;
    case SPI_IOC_WR_BITS_PER_WORD: s->bits = *(uint8_t *)arg; return 0;
    case SPI_IOC_RD_BITS_PER_WORD: *(uint8_t *)arg = s->bits; return 0;
    case SPI_IOC_WR_MAX_SPEED_HZ: s->speed_hz = *(uint32_t *)arg; return 0;
    case SPI_IOC_RD_MAX_SPEED_HZ: *(uint32_t *)arg = s->speed_hz; return 0;
    default: errno = EINVAL; return -1;
    }
}

bool spi_model_settings(spi_handles *h, int handle, spi_settings *out)
{
    std::lock_guard<std::mutex> guard(h->lock);
    spi_settings *s = find_locked(h, handle);
    if (s == nullptr)
        return false;
    *out = *s;
    return true;
}
