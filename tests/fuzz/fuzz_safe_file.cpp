// The no-follow file helper on names as a card may bring them: a scratch
// "card" holding links to a folder and a file outside it, and the input
// split into names (at newlines) that are written, replaced, renamed,
// removed and cleared below the card. Whatever the names, the files
// outside the card stay as they were and no temporary file is left.
#include "core/cdr_safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#define FUZZ_TOP "/tmp/fuzz_safe_file"

static const char kOutside[] = "outside, never written";

static std::string read_all(const char *path)
{
    std::string s;
    FILE *fp = fopen(path, "rb");
    if (!fp)
        return s;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0)
        s.append(buf, n);
    fclose(fp);
    return s;
}

static void check_outside(void)
{
    if (read_all(FUZZ_TOP "/outside/file") != kOutside)
        abort();
    DIR *d = opendir(FUZZ_TOP "/outside");
    if (!d)
        abort();
    int n = 0;
    while (struct dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    if (n != 1)    // nothing made, nothing removed
        abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        mkdir(FUZZ_TOP, 0755);
        mkdir(FUZZ_TOP "/outside", 0755);
        ready = true;
    }
    FILE *fp = fopen(FUZZ_TOP "/outside/file", "wb");
    if (!fp)
        return 0;
    fputs(kOutside, fp);
    fclose(fp);
    cdr_safe_remove_tree(FUZZ_TOP "/card");
    mkdir(FUZZ_TOP "/card", 0755);
    symlink(FUZZ_TOP "/outside", FUZZ_TOP "/card/INDEX");
    symlink(FUZZ_TOP "/outside/file", FUZZ_TOP "/card/list.xml");

    std::vector<std::string> names;
    std::string cur;
    for (size_t i = 0; i < size && names.size() < 16; i++) {
        if (data[i] == '\n') {
            names.push_back(cur);
            cur.clear();
        } else if (data[i] != '\0') {
            cur += (char)data[i];
        }
    }
    names.push_back(cur);
    for (size_t k = 0; k < names.size(); k++) {
        std::string path = FUZZ_TOP "/card/" + names[k];
        std::string other = FUZZ_TOP "/card/" + names[(k + 1) % names.size()];
        switch (k % 6) {
        case 0: cdr_safe_write_file(path.c_str(), "x", 1, 0644); break;
        case 1: {
            int fd = cdr_safe_create(path.c_str(), O_WRONLY, 0644);
            if (fd >= 0) {
                if (write(fd, "y", 1) != 1)
                    abort();
                close(fd);
            }
            break;
        }
        case 2: cdr_safe_rename(path.c_str(), other.c_str()); break;
        case 3: cdr_safe_unlink(path.c_str()); break;
        case 4: cdr_safe_dir_make(path.c_str()); break;
        default: cdr_safe_clear_dir(path.c_str(), ""); break;
        }
        check_outside();
    }
    cdr_safe_clear_dir(FUZZ_TOP "/card", "");
    check_outside();
    return 0;
}
