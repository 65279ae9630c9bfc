/* The media sessions' operating-system layer: mutexes, the bounded
 * pointer queue between a frame producer and a session's sender thread,
 * and the substring copy. A queue's mutex makes push, pop and count
 * atomic; nothing else is shared. */
#include "librtsp/osal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int32_t OSAL_MutexCreate(OSAL_Mutex *mutex)
{
    if (mutex == NULL)
        return OSAL_ERR_NULL;
    // The mutex lives on the heap and its pointer is the handle; OSAL_MutexDestroy frees it.
    pthread_mutex_t *m = (pthread_mutex_t *)malloc(sizeof(*m));
    if (m == NULL)
        return OSAL_ERR_NOMEM;
    if (pthread_mutex_init(m, NULL) != 0) {
        free(m);
        return OSAL_ERR_MUTEX;
    }
    *mutex = m;
    return OSAL_OK;
}

int32_t OSAL_MutexDestroy(OSAL_Mutex mutex)
{
    if (mutex == NULL)
        return OSAL_ERR_NULL;
    // The memory is freed even when destroy fails.
    int rc = pthread_mutex_destroy(mutex);
    free(mutex);
    return rc == 0 ? OSAL_OK : OSAL_ERR_MUTEX;
}

int32_t OSAL_MutexLock(OSAL_Mutex mutex)
{
    if (mutex == NULL)
        return OSAL_ERR_NULL;
    return pthread_mutex_lock(mutex) == 0 ? OSAL_OK : OSAL_ERR_MUTEX;
}

int32_t OSAL_MutexUnlock(OSAL_Mutex mutex)
{
    if (mutex == NULL)
        return OSAL_ERR_NULL;
    return pthread_mutex_unlock(mutex) == 0 ? OSAL_OK : OSAL_ERR_MUTEX;
}

static void free_nodes(OSAL_QueueNode *first)
{
    OSAL_QueueNode *n = first;
    // Walks the ring until it comes back to first; it also stops at a null next, which is how a
    // chain left open by a failed OSAL_QueueCreate ends.
    while (n != NULL) {
        OSAL_QueueNode *next = n->next;
        free(n);
        n = (next == first) ? NULL : next;
    }
}

int32_t OSAL_QueueCreate(OSAL_Queue *queue, int32_t capacity)
{
    if (queue == NULL)
        return OSAL_ERR_NULL;
    int32_t rc = OSAL_MutexCreate(&queue->mutex);
    if (rc != OSAL_OK)
        return rc;
    queue->capacity = capacity;
    OSAL_QueueNode *first = (OSAL_QueueNode *)calloc(1, sizeof(OSAL_QueueNode));
    if (first == NULL) {
        OSAL_MutexDestroy(queue->mutex);
        return OSAL_ERR_NOMEM;
    }
    OSAL_QueueNode *last = first;
    // Builds capacity - 1 nodes in all, each holding one pointer: capacity 8 gives seven, so at
    // most seven pointers are queued at once.
    for (int32_t i = 0; i < capacity - 2; i++) {
        OSAL_QueueNode *n = (OSAL_QueueNode *)calloc(1, sizeof(OSAL_QueueNode));
        if (n == NULL) {
            free_nodes(first);
            OSAL_MutexDestroy(queue->mutex);
            return OSAL_ERR_NOMEM;
        }
        last->next = n;
        last = n;
    }
    // Closing the ring lets both cursors wrap; they start on the same empty node.
    last->next = first;
    queue->read = queue->write = first;
    queue->count = 0;
    return OSAL_OK;
}

int32_t OSAL_QueueDestroy(OSAL_Queue *queue)
{
    if (queue == NULL)
        return OSAL_ERR_NULL;
    free_nodes(queue->read);
    queue->read = queue->write = NULL;
    queue->count = 0;
    return OSAL_MutexDestroy(queue->mutex);
}

int32_t OSAL_QueuePush(OSAL_Queue *queue, void *data)
{
    if (queue == NULL) {
        printf("OSAL_Queue queue is null\r");
        return -1;
    }
    if (data == NULL)
        return -1;
    int32_t rc = -1;
    OSAL_MutexLock(queue->mutex);
    // A null data field marks a free node, which is why null data is refused above; when the write
    // node is still occupied the queue is full and -1 is returned.
    if (queue->write->data == NULL && queue->count < queue->capacity) {
        queue->write->data = data;
        queue->write = queue->write->next;
        queue->count++;
        rc = 0;
    }
    OSAL_MutexUnlock(queue->mutex);
    return rc;
}

int32_t OSAL_QueuePushUnique(OSAL_Queue *queue, void *data)
{
    if (queue == NULL || data == NULL)
        return -1;
    OSAL_MutexLock(queue->mutex);
    // Only the oldest queued pointer, the one the next pop returns, is compared; a duplicate
    // further back is still pushed.
    const bool same = queue->read->data == data;
    OSAL_MutexUnlock(queue->mutex);
    /* Two pushers of the same pointer may both pass the look; the queue
     * stays sound, it only holds the pointer twice. */
    return same ? -1 : OSAL_QueuePush(queue, data);
}

int32_t OSAL_QueueSetCount(OSAL_Queue *queue, int32_t count)
{
    if (queue == NULL)
        return -1;
    OSAL_MutexLock(queue->mutex);
    // Clamps to 0 through capacity, e.g. -3 gives 0 and 20 gives 8 for capacity 8; the node
    // contents are left as they are.
    queue->count = count < 0 ? 0 : count > queue->capacity ? queue->capacity : count;
    OSAL_MutexUnlock(queue->mutex);
    return 0;
}

void *OSAL_QueuePop(OSAL_Queue *queue)
{
    if (queue == NULL)
        return NULL;
    void *data = NULL;
    OSAL_MutexLock(queue->mutex);
    if (queue->read->data != NULL && queue->count > 0) {
        data = queue->read->data;
        // Clearing the slot is what frees the node for OSAL_QueuePush.
        queue->read->data = NULL;
        queue->read = queue->read->next;
        queue->count--;
    }
    OSAL_MutexUnlock(queue->mutex);
    return data;
}

int32_t OSAL_QueueCount(OSAL_Queue *queue)
{
    if (queue == NULL)
        return -1;
    OSAL_MutexLock(queue->mutex);
    // A snapshot: producers and consumers may change it as soon as the lock is released.
    int32_t n = queue->count;
    OSAL_MutexUnlock(queue->mutex);
    return n;
}

char *OSAL_SubStr(const char *text, int offset, int n, char *buf)
{
    if (text == NULL || buf == NULL)
        return buf;
    // buf must hold n + 1 bytes; for example ("abcdef", 2, 3) gives "cde", and n of zero or less
    // gives an empty string.
    if (n > 0)
        memcpy(buf, text + offset, (size_t)n);
    buf[n > 0 ? n : 0] = '\0';
    return buf;
}
