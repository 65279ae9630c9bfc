/* Detached driver threads (cdr_thread.h). */
#include "vehicle/cdr_thread.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

// The thread id stays local, so a started thread can be neither joined nor signalled; detached,
// its resources are freed when fn returns.
int cdr_thread_start_detached(void *(*fn)(void *), void *arg)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int rc = pthread_create(&tid, &attr, fn, arg);
    if (rc != 0)
        printf("pthread_create failed, %d, %s\n", rc, strerror(rc));
    // Destroyed whether or not the create succeeded; destroying the attributes does not affect a
    // thread already created with them.
    pthread_attr_destroy(&attr);
    return rc;
}
