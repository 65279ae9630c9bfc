/* The MIPI receiver behind /dev/hi_mipi: one request, 0x41306D01 (write,
 * type 'm', number 1, 304 bytes), that sets the receiver's attributes. The
 * model keeps the last record and journals it (source "hi_mipi"). */
#ifndef HI_MIPI_MODEL_H
#define HI_MIPI_MODEL_H

#include <stddef.h>
#include <stdint.h>

#define HI_MIPI_SET_DEV_ATTR 0x41306D01ul
#define HI_MIPI_ATTR_SIZE    304

int hi_mipi_model_open(int flags);
int hi_mipi_model_ioctl(int fd, unsigned long request, void *arg);
int hi_mipi_model_close(int fd);

/* The last record written (HI_MIPI_ATTR_SIZE bytes); 0, or -1 when none. */
int hi_mipi_model_last(uint8_t *out);

#endif
