/* Stand-in for the UART2 driver's line writer until that driver is in this
 * build: it opens /dev/ttyAMA2 for each line, writes the line and its zero
 * byte, and closes it again. Defined weak, so the driver's own definition
 * takes its place as soon as it is linked. */
#include "vehicle/cdr_uart_send.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

__attribute__((weak)) int cdr_uart_send_string(const char *str)
{
    if (str == NULL)
        return -1;
    int fd = open("/dev/ttyAMA2", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    ssize_t n = write(fd, str, strlen(str) + 1);
    close(fd);
    return (int)n;
}
