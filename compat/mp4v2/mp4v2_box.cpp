/* Walking the boxes of an MP4 file: the top-level box headers straight
 * from the file, and the child boxes of a box held in memory. Shared by the
 * finishing touches to written files and the movie-box-only reading. */
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "compat/mp4v2/mp4v2_file.h"

namespace mp4v2_compat {

uint32_t rd32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* Repeats a positioned read or write, io(done), until n bytes are done. */
template <typename Io> static bool io_full(size_t n, Io io)
{
    size_t done = 0;
    while (done < n) {
        ssize_t r = io(done);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        done += (size_t)r;
    }
    return true;
}

bool pread_full(int fd, void *buf, size_t n, uint64_t off)
{
    return io_full(n, [&](size_t done) { return pread(fd, (uint8_t *)buf + done, n - done, (off_t)(off + done)); });
}

bool pwrite_full(int fd, const void *buf, size_t n, uint64_t off)
{
    return io_full(n, [&](size_t done) {
        return pwrite(fd, (const uint8_t *)buf + done, n - done, (off_t)(off + done));
    });
}

bool read_box_header(int fd, uint64_t off, uint64_t file_size, box_t *b)
{
    uint8_t h[16];
    if (off + 8 > file_size || !pread_full(fd, h, 8, off))
        return false;
    b->off = off;
    b->hdr = 8;
    b->size = rd32(h);
    memcpy(b->type, h + 4, 4);
    b->type[4] = 0;
    if (b->size == 1) {
        if (off + 16 > file_size || !pread_full(fd, h + 8, 8, off + 8))
            return false;
        b->size = ((uint64_t)rd32(h + 8) << 32) | rd32(h + 12);
        b->hdr = 16;
    } else if (b->size == 0) {
        b->size = file_size - off;
    }
    /* written as a difference: a 64-bit size near 2^64 must not wrap */
    return b->size >= b->hdr && b->size <= file_size - off;
}

size_t find_child(const bytes_t &buf, size_t start, size_t end, const char *type)
{
    size_t off = start;
    while (off + 8 <= end) {
        uint32_t size = rd32(&buf[off]);
        if (size < 8 || size > end - off)
            return 0;
        if (memcmp(&buf[off + 4], type, 4) == 0)
            return off;
        off += size;
    }
    return 0;
}

} // namespace mp4v2_compat
