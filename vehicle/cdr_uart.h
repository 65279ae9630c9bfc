/* UART2, the recorder's wire to the vehicle terminal: the driver (line
 * set-up, reader thread, the two 500 ms pollers of the platform messages,
 * the writes) and the frame scanner that cuts RMC sentences, the factory
 * command "$TEST,START" and platform frames out of the byte ring. */
#ifndef CDR_UART_H
#define CDR_UART_H

#include <stdint.h>

#define CDR_UART_DEV        "/dev/ttyAMA2"
#define CDR_UART_RING_SIZE  1024
/* The caller's output buffer of the scanner; also a received frame's cap. */
#define CDR_UART_TOKEN_MAX  400

/* The receive callback: the read buffer and its last byte. */
typedef int (*UartEventCallback)(const uint8_t *buf, int last);

/* The byte ring between the reader thread and the scanner. */
typedef struct {
    uint8_t *pucBuf;   /* always ucUartQueueBuf */
    uint16_t usRead;
    uint16_t usWrite;
    uint16_t usSize;   /* always CDR_UART_RING_SIZE */
} UartQueue;

extern UartQueue stUartQueue;
extern int g_uart2fd;

void uart_queue_init(UartQueue *q);
/* Stores a byte, overwriting unread data when the ring is full. */
void uart_queue_push(UartQueue *q, uint8_t byte);
/* 1 and the byte (its storage zeroed), or 0 when empty. */
int uart_queue_pop(UartQueue *q, uint8_t *byte);
int uart_queue_empty(const UartQueue *q);

/* Scanner results. */
#define CDR_UART_TOKEN_RMC    0
#define CDR_UART_TOKEN_START  1
#define CDR_UART_TOKEN_FRAME  2

/* Cuts at most one token out of the ring into out (CDR_UART_TOKEN_MAX
 * zeroed bytes): 0 an RMC sentence (a string with its line end), 1
 * "$TEST,START", 2 a platform frame with both flags (length from
 * cdr_uart_frame_len), -1 nothing complete or an error. Reader thread only. */
int cdr_uart_get_frame(UartQueue *q, uint8_t *out);
int cdr_uart_frame_len(void);

/* Line set-up, bag queues and the reader and poller threads; returns 1. */
int cdr_uart_init(void);
int cdr_uart_setevent_callbak(UartEventCallback callback);
/* Writes a text line of at most 199 characters followed by one zero byte. */
int cdr_uart_send_string(const char *text);
/* Writes the bytes whole (serialised with every other write, bounded in
 * time); returns the count written or -1. */
int cdr_uart_send_data(const uint8_t *bytes, int len);
int cdr_uart_get_fd(void);

#endif
