/* UART2 driver: line set-up (9600 baud, 8 data bits, odd parity, 1 stop
 * bit, raw), the reader thread, the two 500 ms pollers of the platform
 * messages, and the writes.
 *
 * Threads: the reader owns the read side (it fills the byte ring and runs
 * the registered receive callback); the receive poller hands received
 * frames to the message processing, the reply poller writes queued replies;
 * they meet only in the bag queues. Writes come from many threads (the
 * callbacks, the bring-up, the reply poller) and are serialised by
 * g_uart_write_lock, each line or frame written whole. */
#include "vehicle/cdr_uart.h"
#include "vehicle/bb_frame.h"
#include "vehicle/bb_process.h"

#include "core/cdr_util.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#define CDR_UART_READ_MAX 1014
/* A write that cannot finish within this is cut short: a stuck line must
 * not hold up every other writer for ever. */
#define CDR_UART_WRITE_LIMIT_MS 2000

int g_uart2fd = -1;
static UartEventCallback volatile g_uart_fun_callbak = NULL;
static std::mutex g_uart_write_lock;

static const int speed_arr[] = {B115200, B38400, B19200, B9600, B4800, B2400, B1200, B300,
                                B115200, B38400, B19200, B9600, B4800, B2400, B1200, B300};
static const int name_arr[] = {115200, 38400, 19200, 9600, 4800, 2400, 1200, 300,
                               115200, 38400, 19200, 9600, 4800, 2400, 1200, 300};

static void cdr_uart_set_speed(int fd, int speed)
{
    struct termios opt;
    tcgetattr(fd, &opt);
    for (size_t i = 0; i < sizeof(speed_arr) / sizeof(speed_arr[0]); i++) {
        if (speed != name_arr[i])
            continue;
        tcflush(fd, TCIOFLUSH);
        cfsetispeed(&opt, speed_arr[i]);
        cfsetospeed(&opt, speed_arr[i]);
        if (tcsetattr(fd, TCSANOW, &opt) != 0) {
            printf("tcsetattr fd1\n%s\n", strerror(errno));
            return;
        }
        tcflush(fd, TCIOFLUSH);
    }
}

static int cdr_uart_set_parity(int fd)
{
    struct termios opt;
    if (tcgetattr(fd, &opt) != 0) {
        printf("SetupSerial 1 %s\n", strerror(errno));
        printf("Set Parity Error\n");
        return -1;
    }
    opt.c_iflag &= ~(tcflag_t)(IXON | IXOFF | IXANY | ICRNL | INLCR);
    opt.c_iflag |= INPCK;
    opt.c_cflag &= ~(tcflag_t)(CSIZE | CSTOPB);
    opt.c_cflag |= CS8 | PARENB | PARODD | CREAD | CLOCAL;
    opt.c_lflag &= ~(tcflag_t)(ICANON | ECHO | ECHOE | ISIG);
    opt.c_oflag &= ~(tcflag_t)(OPOST | ONLCR | OCRNL);
    opt.c_cc[VTIME] = 150;
    opt.c_cc[VMIN] = 0;
    tcflush(fd, TCIFLUSH);
    if (tcsetattr(fd, TCSANOW, &opt) != 0) {
        printf("SetupSerial 3 %s\n", strerror(errno));
        printf("Set Parity Error\n");
        return -1;
    }
    return 0;
}

static void *cdr_uart_read_thread(void *arg)
{
    uint8_t buf[1024];
    memset(buf, 0, sizeof(buf));
    uart_queue_init(&stUartQueue);
    for (;;) {
        int fd = g_uart2fd;
        if (fd < 0) {
            sleep(1);   /* no line: idle rather than wait on a bad descriptor */
            continue;
        }
        fd_set rfds;
        FD_ZERO(&rfds);
        FD_SET(fd, &rfds);
        struct timeval tv = {0, 200 * 1000};
        int rc = select(fd + 1, &rfds, NULL, NULL, &tv);
        if (rc < 0) {
            printf("select error\n%s\n", strerror(errno));
            usleep(100 * 1000);
            continue;
        }
        if (rc == 0)
            continue;
        memset(buf, 0, sizeof(buf));
        ssize_t n = read(fd, buf, CDR_UART_READ_MAX);
        if (n < 1) {
            /* End of file or an error: pause instead of spinning on a line
             * that stays readable. */
            if (n == 0 || (errno != EAGAIN && errno != EINTR))
                usleep(100 * 1000);
            continue;
        }
        for (ssize_t i = 0; i < n; i++)
            uart_queue_push(&stUartQueue, buf[i]);
        UartEventCallback callback = g_uart_fun_callbak;
        if (callback != NULL)
            callback(buf, buf[n - 1]);
    }
    return NULL;
}

static void *cdr_uart_recv_poll_thread(void *arg)
{
    for (;;) {
        usleep(500 * 1000);
        if (!bb_bag_queue_empty(&stRecvBagQueue))
            bb_receive_message();
    }
    return NULL;
}

static void *cdr_uart_retu_poll_thread(void *arg)
{
    for (;;) {
        usleep(500 * 1000);
        if (!bb_bag_queue_empty(&stRetuBagQueue))
            bb_send_pending_reply();
    }
    return NULL;
}

static int cdr_uart_start_thread(void *(*fn)(void *), int detached)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (detached)
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, fn, NULL);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        printf("pthread_create failed, %d, %s\n", rc, strerror(rc));
        return -1;
    }
    return 0;
}

int cdr_uart_init(void)
{
    my_system("himm  0x200F00D0  0x03");
    my_system("himm  0x200f00CC  0x03");
    usleep(10 * 1000);

    int fd = open(CDR_UART_DEV, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        printf("open %s: %s\n", CDR_UART_DEV, strerror(errno));
    } else {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        cdr_uart_set_speed(fd, 9600);
        cdr_uart_set_parity(fd);
        g_uart2fd = fd;
    }

    bb_bag_queue_init_recv();
    bb_bag_queue_init_retu();
    /* The receive poller is left joinable; nothing joins it. */
    if (cdr_uart_start_thread(cdr_uart_read_thread, 1) == 0 &&
        cdr_uart_start_thread(cdr_uart_recv_poll_thread, 0) == 0)
        cdr_uart_start_thread(cdr_uart_retu_poll_thread, 1);
    return 1;
}

int cdr_uart_setevent_callbak(UartEventCallback callback)
{
    if (callback == NULL) {
        printf("[%s->%d] callbak is NULL\r\n", __FUNCTION__, __LINE__);
        return -1;
    }
    g_uart_fun_callbak = callback;
    printf("%s register g_uart_fun_callbak . \r\n", __FUNCTION__);
    return 0;
}

static long cdr_uart_ms_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

int cdr_uart_send_data(const uint8_t *bytes, int len)
{
    if (bytes == NULL || len < 0)
        return -1;
    std::lock_guard<std::mutex> guard(g_uart_write_lock);
    int fd = g_uart2fd;
    if (fd < 0)
        return -1;
    long deadline = cdr_uart_ms_now() + CDR_UART_WRITE_LIMIT_MS;
    int done = 0;
    while (done < len) {
        ssize_t w = write(fd, bytes + done, (size_t)(len - done));
        if (w > 0) {
            done += (int)w;
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            break;
        long left = deadline - cdr_uart_ms_now();
        if (left <= 0)
            break;
        struct pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, (int)left);
    }
    if (done < len)
        printf("[%s] %d of %d bytes written\n", __FUNCTION__, done, len);
    return done > 0 ? done : -1;
}

int cdr_uart_send_string(const char *text)
{
    if (text == NULL)
        return -1;
    uint8_t line[200];
    size_t n = strnlen(text, sizeof(line) - 1);
    memcpy(line, text, n);
    line[n] = '\0';   /* every line goes out with its zero byte */
    return cdr_uart_send_data(line, (int)n + 1);
}

int cdr_uart_get_fd(void)
{
    return g_uart2fd;
}
