/* Shared by the fuzz targets that hand their input to a reader of files. */
#ifndef FUZZ_INPUT_H
#define FUZZ_INPUT_H

#include <stdio.h>
#include <stdlib.h>

/* Writes the input to path (inside the board); aborts when it can't. */
static inline void fuzz_write_file(const char *path, const void *data, size_t size)
{
    FILE *fp = fopen(path, "w");
    if (fp == NULL)
        abort();
    fwrite(data, 1, size, fp);
    fclose(fp);
}

#endif
