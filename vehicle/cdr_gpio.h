/* GPIO direction control shared by every driver of the vehicle side.
 *
 * GPIO bank n lies at 0x20140000 + n x 0x10000; its data register is reached
 * at bank + 4 x mask (a read or write touches only the mask bits) and its
 * direction register at bank + 0x400 (bit set = output). A line is named
 * GPIOn_b. */
#ifndef CDR_GPIO_H
#define CDR_GPIO_H

#include <stdint.h>

#define CDR_GPIO_BANK(n)        (0x20140000u + (uint32_t)(n) * 0x10000u)
#define CDR_GPIO_DIR(n)         (CDR_GPIO_BANK(n) + 0x400u)
#define CDR_GPIO_DATA(n, mask)  (CDR_GPIO_BANK(n) + 4u * (uint32_t)(mask))

/* Sets (value 1) or clears (any other value) one bit of a direction
 * register by read, change and write back. 0 after the write; -1 when addr
 * is not a direction register or the read fails. A bit of 32 or more leaves
 * the register unchanged. */
int cdr_gpio_set_dir(uint32_t addr, uint32_t bit, int value);

#endif
