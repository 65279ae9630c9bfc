/* The UART2 byte ring and the frame scanner.
 *
 * The reader thread is the ring's only producer and, through the receive
 * callback, the scanner's only caller, so neither the ring nor the
 * scanner's state (collection buffer, count, the in-sentence and in-frame
 * flags) needs a lock. The scanner pops every byte it looks at; only the
 * look-ahead of a "$" peeks, and only at bytes that have arrived. A token
 * is capped at the 400-byte slot: a longer one is dropped. A dropped
 * sentence ends there (its tail is noise until the next header); for a
 * dropped frame the scanner skips to its closing flag and consumes it, so
 * that flag is never taken for the opening of a new frame, then looks for
 * the next frame start afresh. */
#include "vehicle/cdr_uart.h"

#include <stdio.h>
#include <string.h>
#include <termios.h>

static uint8_t ucUartQueueBuf[CDR_UART_RING_SIZE];
UartQueue stUartQueue = {ucUartQueueBuf, 0, 0, CDR_UART_RING_SIZE};

void uart_queue_init(UartQueue *q)
{
    memset(q->pucBuf, 0, q->usSize);
    q->usRead = 0;
    q->usWrite = 0;
}

void uart_queue_push(UartQueue *q, uint8_t byte)
{
    q->pucBuf[q->usWrite] = byte;
    q->usWrite = (uint16_t)((q->usWrite + 1) % q->usSize);
}

int uart_queue_pop(UartQueue *q, uint8_t *byte)
{
    if (q->usRead == q->usWrite)
        return 0;
    *byte = q->pucBuf[q->usRead];
    q->pucBuf[q->usRead] = 0;
    q->usRead = (uint16_t)((q->usRead + 1) % q->usSize);
    return 1;
}

int uart_queue_empty(const UartQueue *q)
{
    return q->usRead == q->usWrite;
}

/* Byte k behind the read index, wrapping round the ring; 0 when it has
 * not arrived. */
static uint8_t uart_queue_peek(const UartQueue *q, int k)
{
    int unread = (q->usWrite - q->usRead + q->usSize) % q->usSize;
    if (k >= unread)
        return 0;
    return q->pucBuf[(q->usRead + k) % q->usSize];
}

static int uart_queue_match(const UartQueue *q, const char *text)
{
    for (int k = 0; text[k] != '\0'; k++)
        if (uart_queue_peek(q, k) != (uint8_t)text[k])
            return 0;
    return 1;
}

/* Scanner state, kept between calls. */
static uint8_t s_collect[1200];
static int s_count;
static uint8_t s_in_sentence;
static uint8_t s_in_frame;
static int s_last_frame_len;
/* A frame was dropped for its length: its bytes up to and including its
 * closing flag are dropped too. */
static uint8_t s_skip_frame;

int cdr_uart_frame_len(void)
{
    return s_last_frame_len;
}

static void scan_reset_state(void)
{
    memset(s_collect, 0, sizeof(s_collect));
    s_count = 0;
    s_in_sentence = 0;
    s_in_frame = 0;
}

/* After a decoding error or a fruitless walk: both directions of the port
 * are flushed, what waits to be read and what waits to go out. */
static void scan_flush_port(void)
{
    if (g_uart2fd >= 0)
        tcflush(g_uart2fd, TCIOFLUSH);
}

/* Pops the byte under the read index into the collection buffer; drops the
 * token when it would outgrow a slot (a sentence also needs its
 * terminator). 0, or -1 when the token was dropped. */
static int scan_collect(UartQueue *q)
{
    uint8_t c = 0;
    uart_queue_pop(q, &c);
    int cap = s_in_sentence ? CDR_UART_TOKEN_MAX - 1 : CDR_UART_TOKEN_MAX;
    if (s_count >= cap) {
        printf("[%s] token longer than %d bytes dropped\n", "cdr_uart_get_frame", cap);
        /* Unless the byte that overflowed was the frame's closing flag,
         * the rest of the frame is still to come. */
        s_skip_frame = s_in_frame && c != 0x7e;
        scan_reset_state();
        return -1;
    }
    s_collect[s_count++] = c;
    return 0;
}

int cdr_uart_get_frame(UartQueue *q, uint8_t *out)
{
    if (q == NULL || out == NULL) {
        printf("Invalid parameter!\n");
        return -1;
    }
    for (int step = 0; step <= q->usSize; step++) {
        if (uart_queue_empty(q))
            return -1;
        uint8_t c = uart_queue_peek(q, 0);
        if (c == '$') {
            if (uart_queue_match(q, "$GNRMC") || uart_queue_match(q, "$GPRMC") || uart_queue_match(q, "$BDRMC")) {
                if (uart_queue_match(q, "$BDRMC"))
                    printf("$BDRMC");
                scan_reset_state();
                s_in_sentence = 1;
                for (int i = 0; i < 6; i++)
                    scan_collect(q);
                continue;
            }
            if (uart_queue_match(q, "$TEST,START")) {
                uint8_t skip;
                for (int i = 0; i < 11; i++)
                    uart_queue_pop(q, &skip);
                return CDR_UART_TOKEN_START;
            }
        }
        if (s_in_sentence) {
            if (scan_collect(q) != 0)
                continue;
            uint8_t next = uart_queue_peek(q, 0);
            if (c == '\r' && (next == '\r' || next == '\n')) {
                if (scan_collect(q) != 0)
                    continue;
                memcpy(out, s_collect, (size_t)s_count);
                out[s_count] = '\0';
                scan_reset_state();
                return CDR_UART_TOKEN_RMC;
            }
            continue;
        }
        if (c == 0x7e && s_skip_frame) {
            uint8_t flag;
            uart_queue_pop(q, &flag);
            s_skip_frame = 0;
            continue;
        }
        if (c == 0x7e) {
            if (!s_in_frame) {
                scan_reset_state();
                s_in_frame = 1;
                scan_collect(q);
                continue;
            }
            if (scan_collect(q) != 0)
                continue;
            s_last_frame_len = s_count;
            if (s_count > 2) {
                memcpy(out, s_collect, (size_t)s_count);
                scan_reset_state();
                return CDR_UART_TOKEN_FRAME;
            }
            /* Two flags back to back: the scanner took a closing flag for an
             * opening one. Start afresh with what arrives next. */
            printf("\xe8\xa7\xa3\xe7\xa0\x81\xe5\x87\xba\xe9\x94\x99\n");   /* "decoding error" */
            uart_queue_init(q);
            scan_flush_port();
            memset(out, 0, CDR_UART_TOKEN_MAX);
            s_last_frame_len = 0;
            s_skip_frame = 0;
            scan_reset_state();
            return -1;
        }
        if (s_in_frame) {
            scan_collect(q);
        } else {
            uint8_t drop;
            uart_queue_pop(q, &drop);
        }
    }
    /* "no wanted data in the ring" */
    printf("\xe7\x8e\xaf\xe5\xbd\xa2\xe7\xbc\x93\xe5\x86\xb2\xe5\x8c\xba\xe6\xb2\xa1\xe6\x9c\x89\xe6\x83\xb3\xe8\xa6\x81\xe7\x9a\x84\xe6\x95\xb0\xe6\x8d\xae\n");
    scan_flush_port();
    return -1;
}
