/* Fuzz target: the EXIF reader of photos, with the input as the photo
 * file. Runs inside a board (the photo is written to /tmp). */
#include "cdr_exif/cdr_exif.h"

#include "tests/fuzz/fuzz_input.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

static void sink(int index, float latitude, float longitude)
{
    (void)index;
    (void)latitude;
    (void)longitude;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const char path[] = "/tmp/fuzz_exif.jpg";
    fuzz_write_file(path, data, size);
    cdr_exif_set_position_sink(sink);
    cdr_read_exif_from_jpg(path, 0);
    return 0;
}
