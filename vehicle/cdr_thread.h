/* Starting the detached threads of the peripheral drivers. */
#ifndef CDR_THREAD_H
#define CDR_THREAD_H

/* Starts fn(arg) in a detached thread. 0, or the error number after
 * printing "pthread_create failed, %d, %s\n". */
int cdr_thread_start_detached(void *(*fn)(void *), void *arg);

#endif
