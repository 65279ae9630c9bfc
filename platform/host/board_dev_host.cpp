/* The device interface on the host: device paths are routed to the device
 * models of the host board by a small table, and no real device node is
 * ever opened. Callers get a real descriptor (an eventfd, never readable),
 * so descriptor numbers are unique and close() on them is harmless; the
 * table below maps it back to the model and the model's own handle.
 * Drivers open and close a node for every single register access, a
 * thousand times a second and more: a closed descriptor is kept for the
 * next open instead of being given back to the kernel, so an access costs
 * no system call. */
#include "platform/board_dev.h"
#include "platform/host/acodec_model.h"
#include "platform/host/dev_models.h"
#include "platform/host/hi_mipi_model.h"

#include <errno.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <mutex>
#include <vector>

/* The audio codec model keeps one global device; its handle is unused. */
static int acodec_open(int flags)
{
    return acodec_model_open();
}

static int acodec_ioctl(int handle, unsigned long request, void *arg)
{
    return acodec_model_ioctl(request, arg);
}

static int acodec_close(int handle)
{
    return acodec_model_close();
}

static const struct dev_model dev_model_acodec = {"/dev/acodec", acodec_open, acodec_ioctl, nullptr, acodec_close};
static const struct dev_model dev_model_hi_mipi = {"/dev/hi_mipi", hi_mipi_model_open, hi_mipi_model_ioctl, nullptr,
                                                   hi_mipi_model_close};

/* Device paths the host board answers for; a new model adds its line. */
static const struct dev_model *const g_dev_routes[] = {
    &dev_model_hi_rtc,
    &dev_model_acodec,
    &dev_model_hi_mipi,
    &dev_model_accel,
    &dev_model_radio,
};

struct open_dev {
    const dev_model *model;
    int handle;
};

static std::mutex &g_dev_lock = *new std::mutex;   /* outlives static destructors */
/* Open descriptors and their devices; a few at a time, searched in
 * order, so an open or close allocates nothing once the table has grown. */
static std::vector<std::pair<int, open_dev>> &g_open_devs = *new std::vector<std::pair<int, open_dev>>;
/* Descriptors of closed devices, ready for the next open (under g_dev_lock). */
static std::vector<int> &g_spare_fds = *new std::vector<int>;
static const size_t DEV_SPARE_FDS_MAX = 8;

static int take_fd(void)
{
    {
        std::lock_guard<std::mutex> guard(g_dev_lock);
        if (!g_spare_fds.empty()) {
            int fd = g_spare_fds.back();
            g_spare_fds.pop_back();
            return fd;
        }
    }
    return eventfd(0, EFD_CLOEXEC);
}

/* Under g_dev_lock. */
static std::vector<std::pair<int, open_dev>>::iterator find_locked(int fd)
{
    auto it = g_open_devs.begin();
    while (it != g_open_devs.end() && it->first != fd)
        ++it;
    return it;
}

static bool find_open(int fd, open_dev *out)
{
    std::lock_guard<std::mutex> guard(g_dev_lock);
    auto it = find_locked(fd);
    if (it == g_open_devs.end())
        return false;
    *out = it->second;
    return true;
}

int dev_open(const char *path, int flags)
{
    const dev_model *model = nullptr;
    for (const dev_model *m : g_dev_routes)
        if (path && strcmp(path, m->path) == 0)
            model = m;
    if (!model) {
        errno = ENODEV;
        return -1;
    }
    int handle = model->open(flags);
    if (handle < 0)
        return -1;
    int fd = take_fd();
    if (fd < 0) {
        int e = errno;
        model->close(handle);
        errno = e;
        return -1;
    }
    std::lock_guard<std::mutex> guard(g_dev_lock);
    g_open_devs.push_back({fd, {model, handle}});
    return fd;
}

int dev_ioctl(int fd, unsigned long request, void *arg)
{
    open_dev d;
    if (!find_open(fd, &d)) {
        errno = EBADF;
        return -1;
    }
    return d.model->ioctl(d.handle, request, arg);
}

int dev_spi_transfer(int fd, const uint8_t *tx, uint8_t *rx, size_t len)
{
    open_dev d;
    if (!find_open(fd, &d)) {
        errno = EBADF;
        return -1;
    }
    if (!d.model->transfer) {
        errno = EINVAL;   /* not an SPI device */
        return -1;
    }
    return d.model->transfer(d.handle, tx, rx, len);
}

int dev_close(int fd)
{
    open_dev d;
    bool kept = false;
    {
        std::lock_guard<std::mutex> guard(g_dev_lock);
        auto it = find_locked(fd);
        if (it == g_open_devs.end()) {
            errno = EBADF;
            return -1;
        }
        d = it->second;
        *it = g_open_devs.back();
        g_open_devs.pop_back();
        if (g_spare_fds.size() < DEV_SPARE_FDS_MAX) {
            g_spare_fds.push_back(fd);
            kept = true;
        }
    }
    if (!kept)
        close(fd);
    return d.model->close(d.handle);
}
