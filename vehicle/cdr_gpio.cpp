/* GPIO direction control through the platform's register access.
 *
 * A direction register holds the lines of a whole bank, and several
 * threads (prompt player, drivers, Bluetooth control) change lines of the
 * same banks: the read, change and write back of one call runs under one
 * process-wide lock, so two callers never lose each other's bit. */
#include "vehicle/cdr_gpio.h"

#include "platform/mpp_sys.h"

#include <mutex>

static std::mutex g_gpio_dir_lock;   /* serialises every direction change */

int cdr_gpio_set_dir(uint32_t addr, uint32_t bit, int value)
{
    if ((addr & 0x400u) == 0)
        return -1;
    std::lock_guard<std::mutex> guard(g_gpio_dir_lock);
    HI_U32 reg = 0;
    if (mpp_reg_read(addr, &reg) != 0)
        return -1;
    if (bit < 32) {
        if (value == 1)
            reg |= 1u << bit;
        else
            reg &= ~(1u << bit);
    }
    mpp_reg_write(addr, reg);
    return 0;
}
