/* The 64-slot lock-free pointer ring (one producer, one consumer).
 * Each side reads the other's count with acquire and publishes its own with
 * release; the full barriers around the slot access are the board's
 * original ordering and cost nothing measurable at frame rates. */
#include "core/cdr_ring.h"

int cdr_ring_push(cdr_ring64_t *ring, void *ptr)
{
    uint32_t w = __atomic_load_n(&ring->write_count, __ATOMIC_RELAXED);
    uint32_t r = __atomic_load_n(&ring->read_count, __ATOMIC_ACQUIRE);
    if (w - r >= CDR_RING_SLOTS)
        return 0;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    ring->slot[w % CDR_RING_SLOTS] = ptr;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    __atomic_store_n(&ring->write_count, w + 1, __ATOMIC_RELEASE);
    return 1;
}

int cdr_ring_pop(cdr_ring64_t *ring, void **ptr)
{
    uint32_t r = __atomic_load_n(&ring->read_count, __ATOMIC_RELAXED);
    uint32_t w = __atomic_load_n(&ring->write_count, __ATOMIC_ACQUIRE);
    if (r == w)
        return 0;
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    *ptr = ring->slot[r % CDR_RING_SLOTS];
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
    __atomic_store_n(&ring->read_count, r + 1, __ATOMIC_RELEASE);
    return 1;
}
