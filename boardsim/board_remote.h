/* The 2.4 GHz remote of the host board: the peer of the recorder's LT8900
 * transceiver. It sends key and pairing packets into the air (the radio
 * model's inbound queue) and hears the recorder's answers; a pairing answer
 * (0x82) teaches it the device id that its key packets then carry.
 *
 * Packets on air: length 8, an XOR key, six data bytes XORed with the key,
 * and the sum of the length, the key and the plain data bytes. Data bytes:
 * D0 not examined, D1 the command, D2/D3 the id (low byte first), D4 the
 * key code, D5 not examined. */
#ifndef BOARD_REMOTE_H
#define BOARD_REMOTE_H

#include <stddef.h>
#include <stdint.h>

#define BOARD_REMOTE_PKT_LEN   9
#define BOARD_REMOTE_DATA_LEN  6

/* Builds the packet of six data bytes with the given XOR key. */
void board_remote_encode(const uint8_t data[BOARD_REMOTE_DATA_LEN], uint8_t key, uint8_t pkt[BOARD_REMOTE_PKT_LEN]);
/* The six data bytes of a packet; -1 when its length byte or sum is wrong. */
int board_remote_decode(const uint8_t *pkt, size_t len, uint8_t data[BOARD_REMOTE_DATA_LEN]);

/* Sends six data bytes from the remote (a fresh XOR key each time). 0, or
 * -1 when the board state is unreachable or the air is full. */
int board_remote_send(const uint8_t data[BOARD_REMOTE_DATA_LEN]);
/* A key press with the id the remote is paired with; -1 when it has never
 * been paired. */
int board_remote_key(int code);
/* A pairing request (id 0xFFFF). */
int board_remote_pair(void);
/* The id the remote is paired with, or -1 when it has never been paired. */
int board_remote_paired_id(void);

/* Called by the radio model for every packet the recorder transmits: the
 * remote hears it, journals what it understood (source "remote") and
 * keeps the device id of a pairing answer. The caller holds the state's
 * lock. */
void board_remote_hear_locked(const uint8_t *pkt, size_t len);

#endif
