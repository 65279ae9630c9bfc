/* The small operating-system layer of the media sessions: mutex wrappers,
 * a bounded queue of pointers and a substring copy (also used by the
 * platform media search to cut fields out of file names). */
#ifndef OSAL_H
#define OSAL_H

#include <pthread.h>
#include <stdint.h>

#define OSAL_OK               0
#define OSAL_ERR_NOMEM        ((int32_t)0x80001000)
#define OSAL_ERR_MUTEX        ((int32_t)0x80001001)
#define OSAL_ERR_NULL         ((int32_t)0x80001005)

typedef pthread_mutex_t *OSAL_Mutex;

/* One ring node; a null data pointer marks it free. */
typedef struct OSAL_QueueNode {
    void *data;
    struct OSAL_QueueNode *next;
} OSAL_QueueNode;

/* A ring of capacity - 1 nodes (one node for a capacity of 2 or less). */
typedef struct {
    OSAL_QueueNode *read;
    OSAL_QueueNode *write;
    int32_t count;
    OSAL_Mutex mutex;
    int32_t capacity;
} OSAL_Queue;

int32_t OSAL_MutexCreate(OSAL_Mutex *mutex);
int32_t OSAL_MutexDestroy(OSAL_Mutex mutex);
int32_t OSAL_MutexLock(OSAL_Mutex mutex);
int32_t OSAL_MutexUnlock(OSAL_Mutex mutex);

int32_t OSAL_QueueCreate(OSAL_Queue *queue, int32_t capacity);
int32_t OSAL_QueueDestroy(OSAL_Queue *queue);
/* 0 when queued, -1 when full, for a null queue or a null pointer. */
int32_t OSAL_QueuePush(OSAL_Queue *queue, void *data);
/* As OSAL_QueuePush, but refuses (-1) the pointer that is at the read node,
 * the next one to be popped. */
int32_t OSAL_QueuePushUnique(OSAL_Queue *queue, void *data);
/* Sets the entry count (held to 0 .. capacity); 0, or -1 for a null queue.
 * Pushes and pops also look at the nodes, so a count that disagrees with
 * them refuses pushes or pops early, never overruns the ring. */
int32_t OSAL_QueueSetCount(OSAL_Queue *queue, int32_t count);
/* The oldest pointer, or null when empty. */
void *OSAL_QueuePop(OSAL_Queue *queue);
/* Entries, or -1 for a null queue. */
int32_t OSAL_QueueCount(OSAL_Queue *queue);

/* Copies n bytes from text + offset into buf and terminates them at
 * buf[n] (buf holds n + 1 bytes); nothing is copied when n <= 0. */
char *OSAL_SubStr(const char *text, int offset, int n, char *buf);

#endif
