/* The push's keep-alive check: every 45 s the push timer's thread counts a
 * period in g_ucPushTimerOutFlag; the platform's keep-alive sets it back to
 * 0, and at the second period without one the push is torn down.
 *
 * The period is a timerfd read by a thread of its own (started at the first
 * arming, living for the process), not the process's interval timer and
 * SIGALRM, which the 2.4 GHz remote's pairing uses; so the TEARDOWN is sent
 * from an ordinary thread, under the push lock like every request. */
#include "net/cdr_rtsp_push.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include "core/cdr_live_stream.h"

static int g_push_timer_fd = -1;
static pthread_once_t g_push_timer_once = PTHREAD_ONCE_INIT;

static void *push_timer_thread(void *arg)
{
    for (;;) {
        uint64_t expirations = 0;
        ssize_t n = read(g_push_timer_fd, &expirations, sizeof(expirations));
        if (n == (ssize_t)sizeof(expirations)) {
            PushTimerProcess(SIGALRM);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        printf("push timer: read failed: %s\n", strerror(errno));
        return NULL;
    }
}

static void push_timer_init(void)
{
    g_push_timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (g_push_timer_fd < 0) {
        printf("push timer: timerfd_create failed: %s\n", strerror(errno));
        return;
    }
    pthread_t tid;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&tid, &attr, push_timer_thread, NULL);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        printf("push timer: pthread_create failed: %s\n", strerror(rc));
        close(g_push_timer_fd);
        g_push_timer_fd = -1;
    }
}

static void push_timer_set(time_t seconds)
{
    struct itimerspec its;
    memset(&its, 0, sizeof(its));
    its.it_value.tv_sec = seconds;
    its.it_interval.tv_sec = seconds;
    if (g_push_timer_fd >= 0)
        timerfd_settime(g_push_timer_fd, 0, &its, NULL);
}

void cdr_rtsp_push_timer_start(void)
{
    pthread_once(&g_push_timer_once, push_timer_init);
    push_timer_set(CDR_PUSH_KEEPALIVE_S);
}

void cdr_rtsp_push_timer_stop(void)
{
    push_timer_set(0);
}

void cdr_rtsp_push_keepalive(void)
{
    g_ucPushTimerOutFlag = 0;
}

void PushTimerProcess(int signo)
{
    uint8_t periods = ++g_ucPushTimerOutFlag;
    printf("check active time..\n");
    if (periods < 2)
        return;
    printf("no keep-alive from the platform for %d s: the push ends\n", 2 * CDR_PUSH_KEEPALIVE_S);
    if (g_ucRealtimePushAVFlag == 1) {
        cdr_rtsp_push_teardown(g_cUrlBuff);
        cdr_rtsp_push_end();
    }
    cdr_rtsp_push_timer_stop();
}
