/* The 64-slot lock-free pointer ring (one producer, one consumer). */
#include "core/cdr_ring.h"

int cdr_ring_push(cdr_ring64_t *ring, void *ptr)
{
    if (ring->write_count - ring->read_count >= CDR_RING_SLOTS)
        return 0;
    __sync_synchronize();
    ring->slot[ring->write_count % CDR_RING_SLOTS] = ptr;
    __sync_synchronize();
    ring->write_count = ring->write_count + 1;
    return 1;
}

int cdr_ring_pop(cdr_ring64_t *ring, void **ptr)
{
    if (ring->read_count == ring->write_count)
        return 0;
    __sync_synchronize();
    *ptr = ring->slot[ring->read_count % CDR_RING_SLOTS];
    __sync_synchronize();
    ring->read_count = ring->read_count + 1;
    return 1;
}
