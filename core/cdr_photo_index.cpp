/* The index-picture thread: every 20 s one 176x120 picture from JPEG
 * encoder channel 3 into /mnt/mmc/INDEX, named by time, for the phone
 * app's quick browsing. It runs for the life of the process and does not
 * look for the card: without one each picture fails at the file and says so. */
#include "core/cdr_photo.h"

#include "core/cdr_safe_file.h"
#include "core/cdr_stream_para.h"
#include "core/cdr_util.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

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

/* Zips the index pictures into one archive named by time and removes
 * them. The pictures are named from the folder read in process and handed
 * to zip as arguments (no shell); whatever stands at the archive's name is
 * removed first, and a folder reached through a link is left alone. */
void cdr_zip_qcif(void)
{
    time_t now = time(NULL);
    struct tm tm;
    gmtime_r(&now, &tm);
    char archive[80];
    snprintf(archive, sizeof(archive), CDR_INDEX_DIR "%04d%02d%02d%02d%02d%02d.zip", tm.tm_year + 1900,
             tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    int fd = cdr_safe_dir_open(CDR_INDEX_DIR);
    DIR *d = fd >= 0 ? fdopendir(fd) : NULL;
    if (d == NULL) {
        if (fd >= 0)
            close(fd);
        return;
    }
    std::vector<std::string> pictures;
    while (struct dirent *de = readdir(d)) {
        size_t n = strlen(de->d_name);
        if (de->d_type == DT_REG && n > 4 && strcmp(de->d_name + n - 4, ".jpg") == 0)
            pictures.push_back(std::string(CDR_INDEX_DIR) + de->d_name);
    }
    closedir(d);
    if (pictures.empty() || (cdr_safe_unlink(archive) != 0 && errno != ENOENT))
        return;
    std::vector<const char *> argv = {"zip", "-qj", archive};
    for (const std::string &p : pictures)
        argv.push_back(p.c_str());
    argv.push_back(NULL);
    my_system_argv(argv.data());
    cdr_safe_clear_dir(CDR_INDEX_DIR, "jpg");
    printf("%s zip qcif ok..\n", __FUNCTION__);
}
