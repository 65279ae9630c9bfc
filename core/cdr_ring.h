/* The 64-slot pointer ring: the frame queue of every MP4 writer and the
 * prompt player's queue.
 *
 * Safe without a lock for exactly one producer and one consumer: the
 * producer writes the slot and then the write count, the consumer reads the
 * slot and then the read count, with a full barrier between slot and count.
 * Both counts only grow (they wrap at 2^32 without effect, 64 divides it);
 * all 64 slots are usable. A ring with several producers is fed under a lock
 * the producers share. */
#ifndef CDR_RING_H
#define CDR_RING_H

#include <stdint.h>

#define CDR_RING_SLOTS 64

typedef struct {
    void *slot[CDR_RING_SLOTS];
    uint32_t write_count;    /* accessed atomically */
    uint32_t read_count;     /* accessed atomically */
} cdr_ring64_t;

/* 1 when stored, 0 when full. */
int cdr_ring_push(cdr_ring64_t *ring, void *ptr);
/* 1 when one was taken, 0 when empty. */
int cdr_ring_pop(cdr_ring64_t *ring, void **ptr);

#endif
