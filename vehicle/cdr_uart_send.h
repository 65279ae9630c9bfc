/* Factory-test lines on UART2 ("$TEST,..."), as the peripherals' drivers
 * and event callbacks write them. */
#ifndef CDR_UART_SEND_H
#define CDR_UART_SEND_H

/* Writes one line to UART2 followed by its terminating zero byte. Returns
 * the number of bytes written, or -1. */
int cdr_uart_send_string(const char *str);

#endif
