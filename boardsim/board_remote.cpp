/* The 2.4 GHz remote (board_remote.h). Its memory, the paired id, lives in
 * the radio part of the board state (reserved words 0 and 1), so boardctl
 * runs and the recorder's process see one remote. */
#include "boardsim/board_remote.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

/* reserved words of the radio model used by the remote */
enum { REMOTE_PAIRED = 0, REMOTE_ID = 1 };

// Example: data `{00,01,34,12,05,00}` with key `0x10` gives `08 10 10 11 24 02 15 10` and a sum
// byte of 8+16+0+1+52+18+5+0 = 100 = `0x64`.
void board_remote_encode(const uint8_t data[BOARD_REMOTE_DATA_LEN], uint8_t key, uint8_t pkt[BOARD_REMOTE_PKT_LEN])
{
    pkt[0] = 8;
    pkt[1] = key;
    unsigned sum = pkt[0] + pkt[1];
    for (int i = 0; i < BOARD_REMOTE_DATA_LEN; i++) {
        pkt[2 + i] = data[i] ^ key;
        sum += data[i];
    }
    pkt[8] = (uint8_t)sum;
}

// Bytes beyond the ninth are ignored. `data` is filled even when the sum does not match.
int board_remote_decode(const uint8_t *pkt, size_t len, uint8_t data[BOARD_REMOTE_DATA_LEN])
{
    if (len < BOARD_REMOTE_PKT_LEN || pkt[0] != 8)
        return -1;
    unsigned sum = pkt[0] + pkt[1];
    for (int i = 0; i < BOARD_REMOTE_DATA_LEN; i++) {
        data[i] = pkt[2 + i] ^ pkt[1];
        sum += data[i];
    }
    return (uint8_t)sum == pkt[8] ? 0 : -1;
}

int board_remote_send(const uint8_t data[BOARD_REMOTE_DATA_LEN])
{
    if (board_state_open() != 0 || board_state_lock() != 0)
        return -1;
    board_radio_queue &q = board_state_map()->radio.in;
    // One slot is always left empty, so tail+1 equal to head means full. The queue thus holds at
    // most `BOARD_RADIO_SLOTS - 1` packets. `head` is taken modulo so it compares as a slot index.
    uint32_t next = (q.tail + 1) % BOARD_RADIO_SLOTS;
    if (next == q.head % BOARD_RADIO_SLOTS) {
        board_state_unlock();
        return -1;
    }
    // The seed is set once per process. It is only used while the state's lock is held, so
    // `rand_r` calls never overlap.
    static unsigned seed = (unsigned)time(NULL) ^ (unsigned)clock();
    board_radio_packet &p = q.pkt[q.tail % BOARD_RADIO_SLOTS];
    // Zeroing the slot keeps an older, longer packet's bytes from showing after the nine written
    // here.
    memset(&p, 0, sizeof(p));
    board_remote_encode(data, (uint8_t)rand_r(&seed), p.data);
    p.len = BOARD_REMOTE_PKT_LEN;
    // `tail` moves only once the packet is complete.
    q.tail = next;
    board_journal("remote", "send cmd 0x%02x id 0x%04x key %u", data[1], data[2] | data[3] << 8, data[4]);
    board_state_unlock();
    return 0;
}

int board_remote_paired_id(void)
{
    if (board_state_open() != 0 || board_state_lock() != 0)
        return -1;
    const board_radio_model &r = board_state_map()->radio;
    // The paired word decides whether the remote is paired. The id is the low 16 bits of the
    // second word.
    int id = r.reserved[REMOTE_PAIRED] ? (int)(r.reserved[REMOTE_ID] & 0xFFFFu) : -1;
    board_state_unlock();
    return id;
}

int board_remote_key(int code)
{
    int id = board_remote_paired_id();
    if (id < 0)
        return -1;
    // Example: paired id `0x1234` and code 5 give D2 `0x34`, D3 `0x12` and D4 5.
    const uint8_t data[BOARD_REMOTE_DATA_LEN] = {0x00, 0x01, (uint8_t)id, (uint8_t)(id >> 8), (uint8_t)code, 0x00};
    return board_remote_send(data);
}

int board_remote_pair(void)
{
    const uint8_t data[BOARD_REMOTE_DATA_LEN] = {0x00, 0x02, 0xFF, 0xFF, 0x00, 0x00};
    return board_remote_send(data);
}

void board_remote_hear_locked(const uint8_t *pkt, size_t len)
{
    board_state_file *s = board_state_map();
    if (!s)
        return;
    board_radio_queue &q = s->radio.out;
    board_radio_packet &p = q.pkt[q.tail % BOARD_RADIO_SLOTS];
    memset(&p, 0, sizeof(p));
    // A longer packet is cut to `BOARD_RADIO_PKT_MAX` in the queue, while decoding below still
    // reads `pkt` as given.
    p.len = len < BOARD_RADIO_PKT_MAX ? (uint32_t)len : BOARD_RADIO_PKT_MAX;
    memcpy(p.data, pkt, p.len);
    q.tail = (q.tail + 1) % BOARD_RADIO_SLOTS;
    // Unlike the inbound queue, this one never refuses a packet. When the advance meets `head`,
    // `head` moves on, so one slot stays free.
    if (q.tail == q.head)   /* full: the oldest answer is forgotten */
        q.head = (q.head + 1) % BOARD_RADIO_SLOTS;

    uint8_t d[BOARD_REMOTE_DATA_LEN];
    // A bad packet is still queued above; only learning from it is skipped.
    if (board_remote_decode(pkt, len, d) != 0) {
        board_journal("remote", "heard a bad packet");
        return;
    }
    unsigned id = d[2] | d[3] << 8;
    board_journal("remote", "heard 0x%02x id 0x%04x key %u", d[1], id, d[4]);
    // Only a pairing answer changes what the remote keeps. Every later `board_remote_key` carries
    // this id.
    if (d[1] == 0x82) {
        s->radio.reserved[REMOTE_PAIRED] = 1;
        s->radio.reserved[REMOTE_ID] = id;
    }
}
