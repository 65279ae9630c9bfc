/* The picture package of an area upload: the recordings' previews of a
 * time range copied into "/mnt/mmc/VIDEO/<start>" and packed as
 * "/mnt/mmc/VIDEO/<start>.tar.gz".
 *
 * Names found on the card never reach a shell: pictures are copied in
 * process, tar runs from an argument vector on the copy folder, and the
 * package is removed in process. The start text names both, so it must be
 * 14 hexadecimal digits (as a BCD time gives) before anything is created
 * or removed. Runs on the message-processing thread; the upload handler
 * keeps two requests off one package. */
#include "vehicle/bb_handle_request.h"
#include "vehicle/bb_media_search.h"

#include "core/cdr_safe_file.h"
#include "core/cdr_util.h"

#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

int bb_area_start_ok(const char *text)
{
    if (text == NULL)
        return 0;
    for (int i = 0; i < 14; i++)
        if (!isxdigit((unsigned char)text[i]))
            return 0;
    return text[14] == '\0' ? 1 : 0;
}

/* Calls fn for every preview of the range in BB_AREA_DIR; the count, or -1
 * when the folder can't be opened. */
static int bb_area_walk(const sTatoiResultPackage *pkg, const std::function<void(const char *)> &fn)
{
    DIR *dir = opendir(BB_AREA_DIR);
    if (dir == NULL) {
        printf("Error opening %s %d\n", "GetAreaMedia", __LINE__);
        return -1;
    }
    const auto *area = &pkg->sAreaMediaUploadAttrBody;
    int count = 0;
    struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        const char *n = e->d_name;
        if (strcmp(n, ".") == 0 || strcmp(n, "..") == 0 || strstr(n, "_pre") || strstr(n, ".MP4") ||
            strstr(n, ".mp4") || !strstr(n, ".jpg"))
            continue;
        char time[CDR_TIME_STR_LEN];
        snprintf(time, sizeof(time), "%.*s", (int)strcspn(n, "_"), n);
        if (!cdr_time_in_range(area->ucStartTime, time, area->ucEndTime))
            continue;
        fn(n);
        count++;
    }
    closedir(dir);
    return count;
}

int bb_area_picture_count(const sTatoiResultPackage *pkg)
{
    int count = bb_area_walk(pkg, [](const char *) {});
    return count < 0 ? 0 : count;
}

/* Copies one file, neither end reached through a link; 0, or -1. */
static int bb_copy_file(const char *from, const char *to)
{
    int in = cdr_safe_open(from, O_RDONLY, 0);
    if (in < 0)
        return -1;
    int out = cdr_safe_create(to, O_WRONLY, 0644);
    if (out < 0) {
        close(in);
        return -1;
    }
    char buf[65536];
    ssize_t n;
    int rc = 0;
    while ((n = read(in, buf, sizeof(buf))) > 0)
        if (write(out, buf, (size_t)n) != n) {
            rc = -1;
            break;
        }
    if (n < 0)
        rc = -1;
    close(in);
    if (close(out) != 0)
        rc = -1;
    return rc;
}

int GetAreaMedia(sTatoiResultPackage *pkg)
{
    auto *area = &pkg->sAreaMediaUploadAttrBody;
    if (!bb_area_start_ok(area->ucStartTime)) {
        printf("[%s] start text \"%.20s\" refused\n", __FUNCTION__, area->ucStartTime);
        return 0;
    }
    char folder[64];
    snprintf(folder, sizeof(folder), "%s/%s", BB_AREA_DIR, area->ucStartTime);
    cdr_safe_dir_make(folder);
    sync();
    int count = bb_area_walk(pkg, [&](const char *name) {
        char from[320], to[384];
        snprintf(from, sizeof(from), "%s/%s", BB_AREA_DIR, name);
        snprintf(to, sizeof(to), "%s/%s", folder, name);
        printf("%s\n", from);
        if (bb_copy_file(from, to) != 0)
            printf("[%s] cannot copy %s\n", "GetAreaMedia", from);
    });
    if (count < 0)
        return 0;
    char archive[80];
    snprintf(archive, sizeof(archive), "%s/%s.tar.gz", BB_AREA_DIR, area->ucStartTime);
    const char *const argv[] = {"tar", "-czf", archive, "-C", BB_AREA_DIR, area->ucStartTime, NULL};
    /* tar would write through a link standing at the archive's name, or
     * into a folder reached through a link */
    if (cdr_safe_unlink(archive) == 0 || errno == ENOENT)
        my_system_argv(argv);
    sync();
    snprintf(area->ucPackagePath, sizeof(area->ucPackagePath), "%s", archive);
    return count;
}

void bb_area_package_remove(const char *start)
{
    if (!bb_area_start_ok(start))
        return;
    char folder[64], archive[80];
    snprintf(folder, sizeof(folder), "%s/%s", BB_AREA_DIR, start);
    snprintf(archive, sizeof(archive), "%s/%s.tar.gz", BB_AREA_DIR, start);
    cdr_safe_unlink(archive);
    cdr_safe_remove_tree(folder);
    sync();
}
