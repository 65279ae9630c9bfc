/* The two bag queues of whole vehicle-platform frames.
 *
 * stRecvBagQueue: one producer (the UART reader's receive callback), one
 * consumer (the receive poller); a frame that finds the queue full is
 * dropped, since the reader must never wait. stRetuBagQueue: several
 * producers (processing threads, busy answers, upload reports) and one
 * consumer (the reply poller); a producer waits a bounded time for a slot
 * rather than overwrite a reply not yet sent. Each queue's indices and
 * slots are guarded by the queue's own lock; a pop copies the frame out, so
 * no one uses a slot after it is freed. */
#include "vehicle/bb_frame.h"

#include <stdio.h>
#include <string.h>

#include <chrono>

static uint8_t ucRecvBagQueueBuf[BB_BAG_SLOTS * BB_RECV_FRAME_MAX];
static uint8_t ucRetuBagQueueBuf[BB_BAG_SLOTS * BB_FRAME_MAX_ESCAPED];

BBBagQueue stRecvBagQueue;
BBBagQueue stRetuBagQueue;

static void bb_bag_queue_init(BBBagQueue *q, uint8_t *buf, uint16_t slot_size)
{
    std::lock_guard<std::mutex> guard(q->lock);
    q->pucBuf = buf;
    q->usSlotSize = slot_size;
    q->usRead = 0;
    q->usWrite = 0;
    memset(q->usLen, 0, sizeof(q->usLen));
    memset(buf, 0, (size_t)BB_BAG_SLOTS * slot_size);
}

void bb_bag_queue_init_recv(void)
{
    bb_bag_queue_init(&stRecvBagQueue, ucRecvBagQueueBuf, BB_RECV_FRAME_MAX);
}

void bb_bag_queue_init_retu(void)
{
    bb_bag_queue_init(&stRetuBagQueue, ucRetuBagQueueBuf, BB_FRAME_MAX_ESCAPED);
}

static bool bb_bag_queue_full(const BBBagQueue *q)
{
    return (q->usWrite + 1) % BB_BAG_SLOTS == q->usRead;
}

/* Stores the frame at the write index; the caller holds the lock and has
 * checked for room. */
static void bb_bag_queue_store(BBBagQueue *q, const uint8_t *bytes, int len)
{
    memcpy(q->pucBuf + (size_t)q->usWrite * q->usSlotSize, bytes, (size_t)len);
    q->usLen[q->usWrite] = (uint16_t)len;
    q->usWrite = (uint16_t)((q->usWrite + 1) % BB_BAG_SLOTS);
}

int bb_bag_queue_push_wait(BBBagQueue *q, const uint8_t *bytes, int len, int wait_ms)
{
    std::unique_lock<std::mutex> lock(q->lock);
    if (q->pucBuf == NULL || bytes == NULL || len <= 0 || len > q->usSlotSize) {
        printf("[%s] frame of %d bytes refused\n", __FUNCTION__, len);
        return 0;
    }
    if (!q->space.wait_for(lock, std::chrono::milliseconds(wait_ms),
                           [q] { return !bb_bag_queue_full(q); })) {
        printf("[%s] queue full, frame of %d bytes dropped\n", __FUNCTION__, len);
        return 0;
    }
    bb_bag_queue_store(q, bytes, len);
    return 1;
}

int bb_bag_queue_push(BBBagQueue *q, const uint8_t *bytes, int len)
{
    return bb_bag_queue_push_wait(q, bytes, len, 0);
}

int bb_bag_queue_pop(BBBagQueue *q, uint8_t *out, int cap)
{
    int len;
    {
        std::lock_guard<std::mutex> guard(q->lock);
        if (q->usRead == q->usWrite)
            return 0;
        len = q->usLen[q->usRead];
        if (len > cap)
            len = cap;
        memcpy(out, q->pucBuf + (size_t)q->usRead * q->usSlotSize, (size_t)len);
        q->usRead = (uint16_t)((q->usRead + 1) % BB_BAG_SLOTS);
    }
    q->space.notify_all();
    return len;
}

int bb_bag_queue_empty(BBBagQueue *q)
{
    std::lock_guard<std::mutex> guard(q->lock);
    return q->usRead == q->usWrite ? 1 : 0;
}
