/* GPS trail (see cdr_gps_trail.h).
 *
 * The UART reader thread appends; the shut-down (main thread) closes the
 * trail while the reader still runs, so both hold g_trail_lock for their
 * whole work, and after the close-out no sentence opens a file on the card
 * again. The open file follows the card: a swapped card or a removed file
 * makes the next sentence open the trail on the card mounted now. The
 * start-up archiving runs before the UART starts.
 *
 * Names found on the card never reach a shell: only names of the form
 * gps_<14 digits>[_<digits>].gp are archived at start-up, zip runs from an
 * argument vector, and trail files are deleted (in process) only after zip
 * succeeded. */
#include "core/cdr_gps_trail.h"
#include "core/cdr_safe_file.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

static struct {
    char start[120];
    char path[200];
    FILE *fp;
    uint32_t mount;   /* the card mount the open file is on */
    uint32_t count;
    bool closed;
} g_trail;
static std::mutex g_trail_lock;

/* Copies the run's start time and builds the trail path; lock held. */
static void trail_set_path(void)
{
    snprintf(g_trail.start, sizeof(g_trail.start), "%s", g_pCdrStartDateTimeBuf);
    snprintf(g_trail.path, sizeof(g_trail.path), CDR_GPS_TRAIL_DIR "/gps_%s.gp", g_trail.start);
}

/* The trail file opened for appending (made when absent) without
 * following a link; NULL when it can't be. */
static FILE *trail_open_append(void)
{
    int fd = cdr_safe_open(g_trail.path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    FILE *fp = fd >= 0 ? fdopen(fd, "a") : NULL;
    if (fp == NULL && fd >= 0)
        close(fd);
    return fp;
}

static int trail_write_header_locked(void)
{
    FILE *fp = trail_open_append();
    if (fp == NULL) {
        printf("[%s %d] open file fails\n", "gp_write_header", 38);
        return -1;
    }
    fprintf(fp, "StartTime:%s\n", g_trail.start);
    fflush(fp);
    fclose(fp);
    return 0;
}

int gp_write_header(void)
{
    std::lock_guard<std::mutex> lock(g_trail_lock);
    trail_set_path();
    return trail_write_header_locked();
}

int cdr_gps_trail_write(const char *sentence)
{
    if (sentence == NULL)
        return 0;
    std::lock_guard<std::mutex> lock(g_trail_lock);
    if (g_trail.closed)
        return 0;
    trail_set_path();
    const bool gone = access(g_trail.path, F_OK) != 0;
    if (g_trail.fp != NULL && (gone || g_trail.mount != cdr_sd_mount_count())) {
        /* the card was swapped (the old one's mount lives on while a file
         * of it is open) or the file removed: the trail goes on in the
         * file on the card mounted now */
        printf("GPS trail: %s reopened on the card mounted now\n", g_trail.path);
        fclose(g_trail.fp);
        g_trail.fp = NULL;
    }
    if (gone) {
        if (cdr_sd_card_mounted())
            cdr_safe_dir_make(CDR_GPS_TRAIL_DIR);
        trail_write_header_locked();
    }
    if (g_trail.fp == NULL) {
        g_trail.mount = cdr_sd_mount_count();
        g_trail.fp = trail_open_append();
        if (g_trail.fp == NULL)
            return 0;
    }
    fputs(sentence, g_trail.fp);
    fflush(g_trail.fp);
    g_trail.count++;
    if (ftell(g_trail.fp) > CDR_GPS_TRAIL_MAX_SIZE) {
        fclose(g_trail.fp);
        g_trail.fp = NULL;
        int fd = cdr_safe_create(g_trail.path, O_WRONLY, 0644);
        if (fd >= 0)
            close(fd);
    }
    return 0;
}

int cdr_gps_trail_get_name(char *dst)
{
    if (dst == NULL)
        return 0;
    snprintf(dst, 128, "gps_%s.gp", g_pCdrStartDateTimeBuf);
    return 0;
}

/* Names of the ".gp" files of the trail folder. */
static std::vector<std::string> trail_list_gp(void)
{
    std::vector<std::string> names;
    DIR *dir = opendir(CDR_GPS_TRAIL_DIR);
    if (dir == NULL)
        return names;
    while (struct dirent *e = readdir(dir)) {
        size_t n = strlen(e->d_name);
        if (n > 3 && strcmp(e->d_name + n - 3, ".gp") == 0)
            names.push_back(e->d_name);
    }
    closedir(dir);
    return names;
}

/* Deletes every ".gp" file of the trail folder, in process. */
static void trail_remove_gp(void)
{
    for (const std::string &name : trail_list_gp())
        cdr_safe_unlink((CDR_GPS_TRAIL_DIR "/" + name).c_str());
}

/* zip -qj ZIP FILE; true when zip succeeded. Whatever stands at the
 * archive's name is removed first, so zip never updates a link's target;
 * a trail folder reached through a link is not zipped into. */
static bool trail_zip(const std::string &zip, const std::string &file)
{
    if (cdr_safe_unlink(zip.c_str()) != 0 && errno != ENOENT)
        return false;
    const char *const argv[] = {"zip", "-qj", zip.c_str(), file.c_str(), NULL};
    return my_system_argv(argv) == 0;
}

int cdr_gps_trail_close(void)
{
    std::lock_guard<std::mutex> lock(g_trail_lock);
    if (g_trail.fp != NULL) {
        fclose(g_trail.fp);
        g_trail.fp = NULL;
    }
    g_trail.closed = true;
    if (g_trail.start[0] == '\0' || access(g_trail.path, F_OK) != 0)
        return 0;   /* no sentence in this run: nothing to archive */

    char count[16];
    snprintf(count, sizeof(count), "%ld", (long)g_trail.count);
    const std::string base = std::string(CDR_GPS_TRAIL_DIR "/gps_") + g_trail.start + "_" + count;
    const std::string named = base + ".gp";
    if (cdr_safe_rename(g_trail.path, named.c_str()) != 0) {
        perror("rename");
        return 0;
    }
    if (trail_zip(base + ".zip", named))
        trail_remove_gp();
    sync();
    return 0;
}

/* gps_<14 digits>[_<digits>].gp: the only names this system writes. */
static bool trail_name_ok(const std::string &name)
{
    const size_t n = name.size();
    if (n < 4 + 14 + 3 || name.compare(0, 4, "gps_") != 0 || name.compare(n - 3, 3, ".gp") != 0)
        return false;
    const std::string mid = name.substr(4, n - 7);
    for (size_t i = 0; i < mid.size(); i++) {
        const char c = mid[i];
        if (i < 14 ? c < '0' || c > '9' : i == 14 ? c != '_' : c < '0' || c > '9')
            return false;
    }
    return mid.size() == 14 || mid.size() > 15;
}

void TarGPSGrailLog(void)
{
    DIR *dir = opendir(CDR_GPS_TRAIL_DIR);
    if (dir == NULL) {
        printf("[%s %d] Error opening\n", "TarGPSGrailLog", 398);
        return;
    }
    closedir(dir);

    for (const std::string &name : trail_list_gp()) {
        printf("GPS :%s\n", name.c_str());
        if (!trail_name_ok(name)) {
            printf("GPS trail: %s is not a trail file name, left alone\n", name.c_str());
            continue;
        }
        const std::string stem = name.substr(0, name.find('.'));
        const std::string path = CDR_GPS_TRAIL_DIR "/" + name;
        printf("%s\n", stem.c_str());
        if (trail_zip(CDR_GPS_TRAIL_DIR "/" + stem + "_100.zip", path))
            cdr_safe_unlink(path.c_str());
        sync();
    }
    sync();
}
