/* The 2.4 GHz remote's driver.
 *
 * Threads: the receive thread JugdeRecvbuff owns the packet buffers, the
 * repeat suppression and the answers; it runs for the life of the process.
 * The pairing timer thread ends the 30-s pairing window (a timer of its own,
 * so no other module's alarm can cut it short, and nothing runs in signal
 * context). The configuration setter's thread changes the mode and powers
 * the chip; the mode is one atomic byte.
 *
 * Packets: length 8, an XOR key, six data bytes XORed with the key, and the
 * sum of the length, the key and the plain data bytes. D1 is the answer's
 * command (0x81 acknowledgement, 0x82 pairing answer), D2/D3 the id (low
 * byte first), D4 the key code. */
#include "vehicle/cdr_lt8900.h"
#include "vehicle/cdr_gpio.h"
#include "vehicle/cdr_spi.h"
#include "vehicle/cdr_thread.h"

#include "core/cdr_util.h"

#include <net/if.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#define LT8900_DEV        "/dev/spidev1.0"
#define LT8900_SPI_MODE   1
#define LT8900_SPI_HZ     1000000u
#define LT8900_PKT_LEN    9
#define LT8900_PAIR_SECS  30
/* A transmission of nine bytes takes well under a millisecond; waiting
 * longer means the chip is gone, and the receiver is switched on again. */
#define LT8900_TX_WAIT_MS 20

enum { LT_MODE_OFF = 0, LT_MODE_ON = 1, LT_MODE_PAIR = 2, LT_MODE_PAIR_ENDED = 3 };

uint16_t g_usDevceID = 0x1111;
static std::atomic<uint8_t> g_cMode{LT_MODE_OFF};
static std::atomic<DeviceEventCallback> g_lt8900_fun_callbak{NULL};

/* Receive thread's own state. */
static uint8_t g_recvBuffer[20];
static uint8_t g_recvbufferlen;
static uint8_t g_protocoldata[6];
static uint16_t g_last_client_id;
static uint8_t ucRepeatFlag;
static time_t g_press_time[3];

/* The system's own sync word; the remote uses the same. */
static const uint16_t LT8900_SYNC_WORD[4] = {0x7A31, 0xC4E2, 0x58D9, 0x0B6F};

/* The pairing window's timer: a deadline and a thread that waits for it.
 * The lock and condition outlive static destructors: the timer thread may
 * still wait on them while the process exits. */
static std::mutex &g_pair_lock = *new std::mutex;
static std::condition_variable &g_pair_cv = *new std::condition_variable;
static std::chrono::steady_clock::time_point g_pair_deadline;
static bool g_pair_armed = false;
static bool g_pair_thread_started = false;

int lt8900_write_reg(uint8_t reg, uint8_t high, uint8_t low)
{
    uint8_t tx[3] = {reg, high, low}, rx[3];
    return cdr_spi_transfer(LT8900_DEV, LT8900_SPI_MODE, LT8900_SPI_HZ, tx, rx, 3) == 3 ? 0 : 0xFFFF;
}

static int lt8900_write16(uint8_t reg, uint16_t value)
{
    return lt8900_write_reg(reg, (uint8_t)(value >> 8), (uint8_t)value);
}

uint16_t lt8900_read_reg(uint8_t reg)
{
    uint8_t tx[3] = {(uint8_t)(reg | 0x80), 0xFF, 0xFF}, rx[3];
    if (cdr_spi_transfer(LT8900_DEV, LT8900_SPI_MODE, LT8900_SPI_HZ, tx, rx, 3) != 3)
        return 0xFFFF;
    return (uint16_t)(rx[1] << 8 | rx[2]);
}

static void lt8900_reset_pulse(void)
{
    my_system("himm 0x20140008 0x00");   /* reset line low */
    sleep(1);
    my_system("himm 0x20140008 0x02");   /* reset line high */
    sleep(1);
}

static void lt8900_power_reset(void)
{
    my_system("himm 0x200f0050  0x01");
    my_system("himm 0x200f0054  0x01");
    my_system("himm 0x200f0058  0x01");
    my_system("himm 0x200f005C  0x01");
    my_system("himm 0x200f0074  0x0");
    cdr_gpio_set_dir(CDR_GPIO_DIR(0), 1, 1);
    lt8900_reset_pulse();
}

/* Writes the register table; 0, or -1 when a transfer failed. */
static int lt8900_write_table(void)
{
    static const struct {
        uint8_t reg;
        uint16_t value;
    } head[] = {{32, 0x4800}, {33, 0x3FC7}, {34, 0x2000}, {35, 0x0300}},
      tail[] = {{40, 0x4401}, {41, 0xB000}, {42, 0xFDB0}, {43, 0x000F}, {44, 0x1000}, {45, 0x0552},
                {0, 0x6FE0},  {1, 0x5681},  {2, 0x6617},  {4, 0x9CC9},  {5, 0x6637},  {7, 0x0000},
                {8, 0x6C90},  {9, 0x4800},  {10, 0x7FFD}, {11, 0x0008}, {12, 0x0000}, {13, 0x48BD},
                {22, 0x00FF}, {23, 0x8005}, {24, 0x0067}, {25, 0x1659}, {26, 0x19E0}, {27, 0x1300},
                {28, 0x1800}, {50, 0x0000}};
    int rc = 0;
    for (const auto &r : head)
        rc |= lt8900_write16(r.reg, r.value);
    for (int i = 0; i < 4; i++)
        rc |= lt8900_write16((uint8_t)(36 + i), LT8900_SYNC_WORD[i]);
    for (const auto &r : tail)
        rc |= lt8900_write16(r.reg, r.value);
    return rc ? -1 : 0;
}

/* Writes the table until register 32 reads back (five repeats at most);
 * a table that never reads back stays as written. Returns 0. */
static int lt8900_init_regs(void)
{
    if (lt8900_write_table() != 0)
        printf("[%s %d] 2.4G transceiver does not answer on %s\n", __FUNCTION__, __LINE__, LT8900_DEV);
    printf("reg 0:%04x\r\n", lt8900_read_reg(0));
    printf("reg 1:%04x\r\n", lt8900_read_reg(1));
    for (int repeats = 0; lt8900_read_reg(32) != 0x4800 && repeats < 5; repeats++) {
        lt8900_write_table();
        usleep(100 * 1000);
    }
    sleep(1);
    printf("LT8900 Init OK .\r\n");
    return 0;
}

static void lt8900_rx_on(void)
{
    lt8900_write16(52, 0x0080);
    lt8900_write16(51, 0x0080);
    lt8900_write16(7, 0x00A8);   /* receive on channel 40 */
}

static int lt8900_packet_flag(void)
{
    uint16_t v = lt8900_read_reg(48);
    if (v & 0x0020)
        lt8900_rx_on();
    return (v & 0x0040) ? 1 : 0;
}

static void lt8900_send_answer(void)
{
    lt8900_write16(7, 0x0000);
    lt8900_write16(52, 0x8000);
    uint8_t key = (uint8_t)rand();
    uint8_t tx[1 + LT8900_PKT_LEN] = {50, 8, key};
    unsigned sum = 8 + key;
    for (int i = 0; i < 6; i++) {
        tx[3 + i] = g_protocoldata[i] ^ key;
        sum += g_protocoldata[i];
    }
    tx[9] = (uint8_t)sum;
    uint8_t rx[sizeof(tx)];
    cdr_spi_transfer(LT8900_DEV, LT8900_SPI_MODE, LT8900_SPI_HZ, tx, rx, sizeof(tx));
    lt8900_write16(7, 0x0128);   /* transmit on channel 40 */
    for (int ms = 0; ms < LT8900_TX_WAIT_MS && !lt8900_packet_flag(); ms++)
        usleep(1000);
    lt8900_rx_on();
}

static void lt8900_send_answer_twice(void)
{
    for (int i = 0; i < 2; i++) {
        usleep(50 * 1000);
        lt8900_send_answer();
    }
}

/* Repeat suppression: of three presses within 2 s of each other only the
 * first counts; times are whole seconds. true when the press counts. */
static bool lt8900_press_counts(void)
{
    time_t now = time(NULL);
    switch (ucRepeatFlag) {
    case 0:
        g_press_time[0] = now;
        ucRepeatFlag = 1;
        return true;
    case 1:
        ucRepeatFlag = 2;
        g_press_time[1] = now;
        return now - g_press_time[0] >= 2;
    default:
        ucRepeatFlag = 0;
        g_press_time[2] = now;
        return now - g_press_time[1] >= 2;
    }
}

/* Reads and checks one packet into g_protocoldata: true when it is whole. */
static bool lt8900_read_packet(void)
{
    int count = (lt8900_read_reg(52) >> 8) & 0x3F;
    if (count < 3 || count > 15)
        return false;
    lt8900_write16(7, 0x0000);   /* receiver off */
    if ((lt8900_read_reg(48) & 0x8000) || count != LT8900_PKT_LEN)
        return false;
    memset(g_recvBuffer, 0, sizeof(g_recvBuffer));
    for (int i = 0; i < 5; i++) {
        uint16_t v = lt8900_read_reg(50);
        g_recvBuffer[2 * i] = (uint8_t)(v >> 8);
        g_recvBuffer[2 * i + 1] = (uint8_t)v;
    }
    g_recvbufferlen = 10;
    uint8_t data[6];
    unsigned sum = g_recvBuffer[0] + g_recvBuffer[1];
    for (int i = 0; i < 6; i++) {
        data[i] = g_recvBuffer[2 + i] ^ g_recvBuffer[1];
        sum += data[i];
    }
    if ((uint8_t)sum != g_recvBuffer[8]) {
        memset(g_recvBuffer, 0, sizeof(g_recvBuffer));
        g_recvbufferlen = 0;
        return false;
    }
    memcpy(g_protocoldata, data, sizeof(data));
    g_last_client_id = (uint16_t)(data[2] | data[3] << 8);
    return true;
}

static void lt8900_handle_packet(DeviceEventCallback callback)
{
    uint16_t id = g_last_client_id;
    if ((id == 0 || id == 0xFFFF) && g_cMode == LT_MODE_PAIR) {
        printf("g_usDevceID %02x\n", g_usDevceID);
        g_protocoldata[2] = (uint8_t)g_usDevceID;
        g_protocoldata[3] = (uint8_t)(g_usDevceID >> 8);
        g_protocoldata[1] = 0x82;
        printf("enter match mode %02x \n", id);
        lt8900_send_answer_twice();
        lt8900_rx_on();
        return;
    }
    if (id != g_usDevceID) {
        printf("[%s,%d]Match Fails! host:%02x client:%02x \n", "JugdeRecvbuff", __LINE__, g_usDevceID, id);
        memset(g_protocoldata, 0, sizeof(g_protocoldata));
        g_protocoldata[1] = 0x81;
        if (g_cMode == LT_MODE_PAIR)
            lt8900_send_answer_twice();
        lt8900_rx_on();
        return;
    }
    g_protocoldata[1] = 0x81;
    if (callback == NULL) {
        lt8900_send_answer_twice();
        return;
    }
    if (!lt8900_press_counts()) {
        lt8900_rx_on();   /* the dropped repeat left the receiver off */
        return;
    }
    callback(g_protocoldata[4]);
    lt8900_rx_on();
    lt8900_send_answer_twice();
}

static void *JugdeRecvbuff(void *arg)
{
    srand((unsigned)time(NULL));
    lt8900_rx_on();
    for (;;) {
        DeviceEventCallback callback;
        do {
            callback = g_lt8900_fun_callbak;
            usleep(1000);
        } while (!lt8900_packet_flag());
        if (!lt8900_read_packet()) {
            lt8900_rx_on();
            continue;
        }
        lt8900_handle_packet(callback);
    }
    return NULL;
}

static void lt8900_read_device_id(void)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        g_usDevceID = 2;
        return;
    }
    struct ifreq ifr;
    memset(&ifr, 0, sizeof(ifr));
    strncpy(ifr.ifr_name, "wlan0", IFNAMSIZ - 1);
    if (ioctl(fd, SIOCGIFHWADDR, &ifr) < 0) {
        g_usDevceID = 3;
    } else {
        const unsigned char *mac = (const unsigned char *)ifr.ifr_hwaddr.sa_data;
        g_usDevceID = (uint16_t)(mac[4] << 8 | mac[5]);
    }
    close(fd);
}

int cdr_lt8900_init(void)
{
    lt8900_power_reset();
    lt8900_init_regs();
    lt8900_read_device_id();
    printf("g_usDevceID %02x\n", g_usDevceID);
    cdr_thread_start_detached(JugdeRecvbuff, NULL);
    return 1;
}

int cdr_lt8900_setevent_callbak(DeviceEventCallback callback)
{
    if (callback == NULL)
        return -1;
    g_lt8900_fun_callbak = callback;
    printf("%s register g_lt8900_fun_callbak .\r\n", __FUNCTION__);
    return 0;
}

void lt8900_power_off(void)
{
    lt8900_write16(7, 0x0080);
    lt8900_write16(7, 0x0000);
    lt8900_write16(35, 0x4000);   /* sleep */
    my_system("himm 0x200f005C  0x00");
    my_system("himm 0x20140008 0x00");   /* reset line low */
}

void reset_match_mode(int signo)
{
    if (signo != SIGALRM)
        return;
    g_cMode = LT_MODE_PAIR_ENDED;
    printf("[%s %d]LT8900 pair mode end.\n", __FUNCTION__, __LINE__);
}

/* Waits for the armed deadline; a new arming moves it. */
static void *lt8900_pair_timer_thread(void *arg)
{
    std::unique_lock<std::mutex> lock(g_pair_lock);
    for (;;) {
        g_pair_cv.wait(lock, [] { return g_pair_armed; });
        if (g_pair_cv.wait_until(lock, g_pair_deadline) == std::cv_status::timeout &&
            std::chrono::steady_clock::now() >= g_pair_deadline && g_pair_armed) {
            g_pair_armed = false;
            lock.unlock();
            reset_match_mode(SIGALRM);
            lock.lock();
        }
    }
    return NULL;
}

static void lt8900_pair_timer_start(void)
{
    std::lock_guard<std::mutex> guard(g_pair_lock);
    g_pair_deadline = std::chrono::steady_clock::now() + std::chrono::seconds(LT8900_PAIR_SECS);
    g_pair_armed = true;
    if (!g_pair_thread_started)
        g_pair_thread_started = cdr_thread_start_detached(lt8900_pair_timer_thread, NULL) == 0;
    g_pair_cv.notify_all();
}

void cdr_lt8900_set_mode(int mode)
{
    switch (mode) {
    case LT_MODE_OFF:
        g_cMode = LT_MODE_OFF;
        lt8900_power_off();
        break;
    case LT_MODE_ON:
        g_cMode = LT_MODE_ON;
        my_system("himm 0x200f005C  0x01");
        lt8900_reset_pulse();
        lt8900_init_regs();
        lt8900_rx_on();   /* the register table leaves the receiver off */
        break;
    case LT_MODE_PAIR:
        g_cMode = LT_MODE_PAIR;
        lt8900_pair_timer_start();
        break;
    default:
        break;
    }
}

int cdr_lt8900_get_mode(void)
{
    return g_cMode;
}

int lt8900_probe(void)
{
    lt8900_power_reset();
    if (lt8900_read_reg(0) != 0x6FE0) {
        printf("write fails\n");
        return -1;
    }
    return 0;
}
