// The update archive check on arbitrary bytes written as the archive: the
// central-directory reader never reads past the file.
#include "net/cdr_app_update.h"

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static char path[] = "/tmp/fuzz_app_zip_XXXXXX";
    static const int fd = mkstemp(path);
    if (fd < 0)
        return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != (ssize_t)size)
        return 0;
    app_zip_check(path);
    return 0;
}
