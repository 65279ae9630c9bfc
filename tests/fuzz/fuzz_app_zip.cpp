// The update archive on arbitrary bytes written as the archive: checked,
// then unpacked into a folder of its own, which is emptied again. Whatever
// the archive holds, nothing appears outside that folder but plain files
// and folders, and nothing inside a folder that the card's FAT file system
// would take for one of the recorder's (VIDEO, GVIDEO, PHOTO, INDEX,
// GPSTrail, log, tmp: any case, trailing dots and blanks).
#include "net/cdr_app_update.h"

#include <ftw.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#define FUZZ_ZIP_DIR "/tmp/fuzz_app_zip_out"

static bool recorder_folder(const char *path)
{
    std::string top(path + sizeof(FUZZ_ZIP_DIR));
    top = top.substr(0, top.find('/'));
    while (!top.empty() && (top.back() == '.' || top.back() == ' '))
        top.pop_back();
    for (const char *f : {"VIDEO", "GVIDEO", "PHOTO", "INDEX", "GPSTrail", "log", "tmp"})
        if (strcasecmp(top.c_str(), f) == 0)
            return true;
    return false;
}

static int remove_one(const char *path, const struct stat *st, int flag, struct FTW *ftw)
{
    // Only plain files and folders may have been made, none inside a
    // folder of the recorder's.
    if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode))
        abort();
    if (ftw->level >= 2 && recorder_folder(path))
        abort();
    return ftw->level == 0 ? 0 : remove(path);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char path[] = "/tmp/fuzz_app_zip_XXXXXX";
    static const int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        return 0;
    mkdir(FUZZ_ZIP_DIR, 0755);
    int checked = app_zip_check(path, FUZZ_ZIP_DIR);
    int unpacked = app_zip_unpack(path, FUZZ_ZIP_DIR);
    if (checked != 0 && unpacked == 0)
        abort();
    nftw(FUZZ_ZIP_DIR, remove_one, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
