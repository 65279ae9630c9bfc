/* The index-picture thread: every 20 s one 176x120 picture from JPEG
 * encoder channel 3 into /mnt/mmc/INDEX, named by time, for the phone
 * app's quick browsing. It runs for the life of the process and does not
 * look for the card: without one each picture fails at the file and says so. */
#include "core/cdr_photo.h"

#include "core/cdr_stream_para.h"
#include "core/cdr_util.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

void *cdr_qcif_thread(void *arg)
{
    while (gsqcif_stPara.bThreadStart == 1) {
        sleep(CDR_QCIF_INTERVAL_S);
        char full[CDR_PHOTO_NAME_LEN];
        char bare[CDR_PHOTO_NAME_LEN];
        cdr_make_photo_name(CDR_INDEX_DIR, full, bare);
        cdr_save_jpg(gsqcif_stPara.s32VencChn, full);
    }
    return NULL;
}

int cdr_create_qcif_thread(void)
{
    gsqcif_stPara.s32VencChn = CDR_PHOTO_QCIF_CHN;
    gsqcif_stPara.bThreadStart = 1;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t tid;
    int r = pthread_create(&tid, &attr, cdr_qcif_thread, NULL);
    pthread_attr_destroy(&attr);
    if (r != 0) {
        printf("pthread_create failed, %d, %s\n", r, strerror(r));
        return -1;
    }
    return 0;
}

void cdr_zip_qcif(void)
{
    time_t now = time(NULL);
    struct tm tm;
    gmtime_r(&now, &tm);
    char cmd[160];
    snprintf(cmd, sizeof(cmd), "zip -qj /mnt/mmc/INDEX/%04d%02d%02d%02d%02d%02d.zip /mnt/mmc/INDEX/*.jpg",
             tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    my_system(cmd);
    my_system("rm -rf /mnt/mmc/INDEX/*jpg");
    printf("%s zip qcif ok..\n", __FUNCTION__);
}
