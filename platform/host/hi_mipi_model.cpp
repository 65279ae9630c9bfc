/* Model of the MIPI receiver device /dev/hi_mipi, reached through the
 * device interface. It accepts the attribute request with its 304-byte
 * record, checks the input mode and lanes the way the receiver driver
 * would, keeps the record and journals what the receiver was set to. */
#include "platform/host/hi_mipi_model.h"
#include "platform/host/sim.h"
#include "boardsim/board_state.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <mutex>

static std::mutex &g_mipi_lock = *new std::mutex;
static uint8_t g_mipi_attr[HI_MIPI_ATTR_SIZE];
static bool g_mipi_set = false;
static int g_mipi_open = 0;

/* Descriptor numbers of the model; the device interface maps them back. */
#define HI_MIPI_FD_BASE 0x4d00

int hi_mipi_model_open(int flags)
{
    if ((flags & O_ACCMODE) != O_RDWR && (flags & O_ACCMODE) != O_WRONLY) {
        errno = EACCES;
        return -1;
    }
    if (sim_injected("open:/dev/hi_mipi") != 0) {
        errno = ENODEV;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_mipi_lock);
    g_mipi_open++;
    return HI_MIPI_FD_BASE + g_mipi_open;
}

int hi_mipi_model_ioctl(int fd, unsigned long request, void *arg)
{
    if (request != HI_MIPI_SET_DEV_ATTR) {
        errno = ENOTTY;
        return -1;
    }
    if (arg == NULL) {
        errno = EFAULT;
        return -1;
    }
    if (sim_injected("HI_MIPI_SET_DEV_ATTR") != 0) {
        errno = EIO;
        return -1;
    }
    const uint8_t *rec = (const uint8_t *)arg;
    int32_t input_mode, raw_type;
    memcpy(&input_mode, rec, 4);
    memcpy(&raw_type, rec + 4, 4);
    char desc[160];
    if (input_mode == 0) {
        /* MIPI: raw data type and up to eight lane ids (-1 none). */
        int16_t lanes[8];
        memcpy(lanes, rec + 8, sizeof(lanes));
        int n = 0;
        for (int i = 0; i < 8; i++)
            if (lanes[i] >= 0)
                n++;
        if (n == 0 || raw_type < 0 || raw_type > 4) {
            errno = EINVAL;
            return -1;
        }
        snprintf(desc, sizeof(desc), "mipi raw=%d lanes=%d,%d,%d,%d,%d,%d,%d,%d", raw_type, lanes[0], lanes[1],
                 lanes[2], lanes[3], lanes[4], lanes[5], lanes[6], lanes[7]);
    } else if (input_mode == 3 || input_mode == 5 || input_mode == 6) {
        snprintf(desc, sizeof(desc), "input_mode=%d", input_mode);
    } else {
        errno = EINVAL;
        return -1;
    }
    std::lock_guard<std::mutex> lock(g_mipi_lock);
    memcpy(g_mipi_attr, rec, HI_MIPI_ATTR_SIZE);
    g_mipi_set = true;
    board_journal("hi_mipi", "set_dev_attr %s", desc);
    return 0;
}

int hi_mipi_model_close(int fd)
{
    std::lock_guard<std::mutex> lock(g_mipi_lock);
    if (fd <= HI_MIPI_FD_BASE || fd > HI_MIPI_FD_BASE + g_mipi_open) {
        errno = EBADF;
        return -1;
    }
    return 0;
}

int hi_mipi_model_last(uint8_t *out)
{
    std::lock_guard<std::mutex> lock(g_mipi_lock);
    if (!g_mipi_set)
        return -1;
    memcpy(out, g_mipi_attr, HI_MIPI_ATTR_SIZE);
    return 0;
}
