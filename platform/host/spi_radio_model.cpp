/* The 2.4 GHz transceiver behind /dev/spidev1.0 (SPI mode 1): 16-bit
 * registers written and read as three-byte transfers (register, high byte,
 * low byte; bit 7 of the register byte set to read), and a FIFO written as
 * register 50 followed by the packet bytes.
 *
 * What the model keeps of the chip: the registers (in the board state, so
 * boardctl regs can show them), the receive FIFO with its read position and
 * the transmit FIFO (in this process). Register 7 starts a transmission
 * (bit 8) or reception (bit 7) on the channel of its low bits and clears
 * the packet flag; register 48 reports the packet flag (bit 6); register 52
 * reports the receive FIFO's fill count in bits 8 to 13 and clears the
 * FIFO pointers (bit 15 write, bit 7 read).
 *
 * The air: packets of the remote (boardsim/board_remote.h) wait in the
 * board state's inbound queue and are received when the receiver is on,
 * on channel 40, with the remote's sync word in registers 36 to 39. A
 * transmission reaches the remote at once. The chip is powered while its
 * reset line GPIO0_1 is an output driven high; held in reset it shifts out
 * 0xFF, loses its registers and what the remote sends is lost. While the
 * radio part's reserved word 8 is set the chip is unplugged: its node
 * cannot be opened. Transmissions
 * and received packets are journaled (source "lt8900"). */
#include "platform/host/dev_models.h"
#include "platform/host/spi_model.h"
#include "boardsim/board_remote.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"

#include <errno.h>
#include <string.h>

#include <string>

#define RADIO_CHANNEL      40
#define RADIO_REG_MODE     7
#define RADIO_REG_FLAGS    48
#define RADIO_REG_FIFO     50
#define RADIO_REG_FIFOCTL  52
#define RADIO_PKT_FLAG     0x0040u

/* The remote's sync word: a packet is only heard with the same words in
 * registers 36 to 39. */
static const uint16_t REMOTE_SYNC_WORD[4] = {0x7A31, 0xC4E2, 0x58D9, 0x0B6F};

static spi_handles &g_radio_handles = *new spi_handles;

/* Chip state that only the recorder's process touches; guarded by the
 * board state's lock like the registers. */
static uint8_t g_rx_fifo[BOARD_REMOTE_PKT_LEN];
static unsigned g_rx_len, g_rx_pos;
static uint8_t g_tx_fifo[BOARD_RADIO_PKT_MAX];
static unsigned g_tx_len;
static bool g_was_powered;

static std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof(b), i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

static bool radio_powered(void)
{
    return board_gpio_is_output(0, 1) == 1 && board_gpio_level(0, 1) == 1;
}

/* Out of reset the registers and FIFOs start from nothing. */
static void radio_power_on_locked(board_radio_model *r)
{
    memset(r->regs, 0, sizeof(r->regs));
    g_rx_len = g_rx_pos = g_tx_len = 0;
}

static bool radio_sync_matches(const board_radio_model *r)
{
    for (int i = 0; i < 4; i++)
        if (r->regs[36 + i] != REMOTE_SYNC_WORD[i])
            return false;
    return true;
}

/* With the receiver listening and its FIFO empty, the next packet on air
 * is received. */
static void radio_receive_locked(board_radio_model *r)
{
    uint16_t mode = r->regs[RADIO_REG_MODE];
    if (!(mode & 0x0080u) || (mode & 0x7Fu) != RADIO_CHANNEL || (r->regs[RADIO_REG_FLAGS] & RADIO_PKT_FLAG))
        return;
    board_radio_queue &q = r->in;
    if (q.head == q.tail || !radio_sync_matches(r))
        return;
    const board_radio_packet &p = q.pkt[q.head % BOARD_RADIO_SLOTS];
    g_rx_len = p.len < sizeof(g_rx_fifo) ? p.len : sizeof(g_rx_fifo);
    memcpy(g_rx_fifo, p.data, g_rx_len);
    g_rx_pos = 0;
    q.head = (q.head + 1) % BOARD_RADIO_SLOTS;
    r->regs[RADIO_REG_FLAGS] |= RADIO_PKT_FLAG;
    board_journal("lt8900", "rx %s", hex(g_rx_fifo, g_rx_len).c_str());
}

static void radio_write_reg_locked(board_radio_model *r, int reg, uint16_t value)
{
    switch (reg) {
    case RADIO_REG_MODE:
        r->regs[reg] = value;
        r->regs[RADIO_REG_FLAGS] &= (uint16_t)~RADIO_PKT_FLAG;
        if ((value & 0x0100u) && (value & 0x7Fu) == RADIO_CHANNEL) {
            board_journal("lt8900", "tx %s", hex(g_tx_fifo, g_tx_len).c_str());
            board_remote_hear_locked(g_tx_fifo, g_tx_len);
            r->regs[RADIO_REG_FLAGS] |= RADIO_PKT_FLAG;   /* sent */
        }
        break;
    case RADIO_REG_FIFOCTL:
        if (value & 0x8000u)
            g_tx_len = 0;
        if (value & 0x0080u)
            g_rx_len = g_rx_pos = 0;
        break;
    case RADIO_REG_FIFO:
        if (g_tx_len + 2 <= sizeof(g_tx_fifo)) {
            g_tx_fifo[g_tx_len++] = (uint8_t)(value >> 8);
            g_tx_fifo[g_tx_len++] = (uint8_t)value;
        }
        break;
    case RADIO_REG_FLAGS:
        break;   /* read-only */
    default:
        r->regs[reg] = value;
        break;
    }
}

static uint16_t radio_read_reg_locked(board_radio_model *r, int reg)
{
    switch (reg) {
    case RADIO_REG_FLAGS:
        radio_receive_locked(r);
        return r->regs[RADIO_REG_FLAGS];
    case RADIO_REG_FIFOCTL:
        return (uint16_t)(((g_rx_len - g_rx_pos) & 0x3Fu) << 8);
    case RADIO_REG_FIFO: {
        uint16_t v = 0;
        for (int i = 0; i < 2; i++) {
            uint8_t b = g_rx_pos < g_rx_len ? g_rx_fifo[g_rx_pos++] : 0;
            v = (uint16_t)(v << 8 | b);
        }
        return v;
    }
    default:
        return r->regs[reg];
    }
}

static int radio_open(int flags)
{
    if (board_state_open() == 0 && board_state_lock() == 0) {
        bool unplugged = board_state_map()->radio.reserved[8] != 0;
        board_state_unlock();
        if (unplugged) {
            errno = ENODEV;
            return -1;
        }
    }
    return spi_model_open(&g_radio_handles);
}

static int radio_close(int handle)
{
    return spi_model_close(&g_radio_handles, handle);
}

static int radio_ioctl(int handle, unsigned long request, void *arg)
{
    return spi_model_ioctl(&g_radio_handles, handle, request, arg);
}

static int radio_transfer(int handle, const uint8_t *tx, uint8_t *rx, size_t len)
{
    spi_settings s;
    if (!spi_model_settings(&g_radio_handles, handle, &s)) {
        errno = EBADF;
        return -1;
    }
    memset(rx, 0xFF, len);
    if (len < 3 || s.mode != 1)
        return (int)len;
    bool powered = radio_powered();
    if (board_state_open() != 0 || board_state_lock() != 0) {
        errno = EIO;
        return -1;
    }
    board_radio_model *r = &board_state_map()->radio;
    if (!powered) {
        r->in.head = r->in.tail;   /* nobody hears the remote */
        g_was_powered = false;
        board_state_unlock();
        return (int)len;
    }
    if (!g_was_powered) {
        radio_power_on_locked(r);
        g_was_powered = true;
    }
    int reg = tx[0] & 0x7F;
    if (reg >= 64) {
        board_state_unlock();
        return (int)len;
    }
    if (tx[0] & 0x80) {
        uint16_t v = radio_read_reg_locked(r, reg);
        rx[1] = (uint8_t)(v >> 8);
        rx[2] = (uint8_t)v;
    } else if (reg == RADIO_REG_FIFO && len > 3) {
        g_tx_len = 0;
        for (size_t i = 1; i < len && g_tx_len < sizeof(g_tx_fifo); i++)
            g_tx_fifo[g_tx_len++] = tx[i];
    } else {
        radio_write_reg_locked(r, reg, (uint16_t)(tx[1] << 8 | tx[2]));
    }
    board_state_unlock();
    return (int)len;
}

const struct dev_model dev_model_radio = {"/dev/spidev1.0", radio_open, radio_ioctl, radio_transfer, radio_close};
