/* MP4ReadInfo: a file's tracks from the headers of its movie box alone.
 * The index of recorded files needs, per file, the track ids and types,
 * time scales, durations, sample counts and H.264 parameter sets; building
 * the sample tables for that (MP4Read) costs a per-sample table of every
 * track. Here the top-level boxes are walked to the movie box, which is
 * read whole (it is small: tables of 4 bytes a sample) and taken apart
 * with bounds checked at every step. The results are those of MP4Read for
 * the files the recorder writes: the duration follows the same rule (the
 * media header's, capped by the sum of the sample durations, and never
 * ending before the last sample starts). */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "compat/mp4v2/mp4v2_file.h"

namespace mp4v2_compat {

/* A movie box above this is taken for damage: a 10-hour recording's is a
 * few megabytes. */
static const uint64_t kMaxMovieBox = 64ull << 20;
/* Top-level boxes looked at before the movie box is given up on. */
static const int kMaxTopBoxes = 64;

/* A box in the movie box buffer: its body [body, end). */
struct span_t {
    size_t body = 0, end = 0;
};

static bool child(const bytes_t &m, const span_t &parent, const char *type, span_t *out)
{
    size_t off = find_child(m, parent.body, parent.end, type);
    if (!off)
        return false;
    out->body = off + 8;
    out->end = off + rd32(&m[off]);
    return true;
}

/* Whether the body holds n bytes from rel on. */
static bool has(const span_t &b, size_t rel, size_t n)
{
    return b.end >= b.body && rel <= b.end - b.body && n <= b.end - b.body - rel;
}

static uint64_t rd64(const uint8_t *p)
{
    return ((uint64_t)rd32(p) << 32) | rd32(p + 4);
}

/* Sample durations: their sum, and those of the last two samples. */
struct stts_sum_t {
    uint64_t sum = 0;
    uint64_t last = 0, before_last = 0;
};

static bool read_stts(const bytes_t &m, const span_t &b, stts_sum_t *out)
{
    if (!has(b, 0, 8))
        return false;
    uint32_t n = rd32(&m[b.body + 4]);
    if (!has(b, 8, (size_t)n * 8))
        return false;
    for (uint32_t i = 0; i < n; i++) {
        const uint8_t *e = &m[b.body + 8 + (size_t)i * 8];
        uint32_t count = rd32(e), delta = rd32(e + 4);
        if (count == 0)
            continue;
        out->before_last = count > 1 ? delta : out->last;
        out->last = delta;
        out->sum += (uint64_t)count * delta;
    }
    return true;
}

/* The entry count of a full box whose count follows version and flags. */
static bool entry_count(const bytes_t &m, const span_t &stbl, const char *type, uint32_t *n)
{
    span_t b;
    if (!child(m, stbl, type, &b))
        return false;
    if (!has(b, 0, 8))
        return false;
    *n = rd32(&m[b.body + 4]);
    return true;
}

/* The sample table's headers: the sample count, and the sample durations.
 * Tables whose chunks, sizes or times are missing are damage. */
static bool read_stbl(const bytes_t &m, const span_t &stbl, track_t *t, stts_sum_t *times)
{
    span_t sz, stts;
    if (!(child(m, stbl, "stsz", &sz) || child(m, stbl, "stz2", &sz)) || !has(sz, 0, 12))
        return false;
    t->header_samples = rd32(&m[sz.body + 8]);
    uint32_t chunks = 0, stsc = 0;
    if (!entry_count(m, stbl, "stco", &chunks) && !entry_count(m, stbl, "co64", &chunks))
        return false;
    if (!entry_count(m, stbl, "stsc", &stsc) || !child(m, stbl, "stts", &stts) || !read_stts(m, stts, times))
        return false;
    if (t->header_samples > 0 && (chunks == 0 || stsc == 0))
        return false;
    return true;
}

/* The first sample description: H.264 with its avcC (left empty when the
 * entry has none, as MP4Read leaves it). */
static bool read_stsd(const bytes_t &m, const span_t &stbl, track_t *t)
{
    span_t sd;
    if (!child(m, stbl, "stsd", &sd) || !has(sd, 0, 16))
        return false;
    span_t entry;
    entry.body = sd.body + 8;
    uint32_t size = rd32(&m[entry.body]);
    if (size < 8 || size > sd.end - entry.body)
        return false;
    entry.end = entry.body + size;
    const uint8_t *fourcc = &m[entry.body + 4];
    if (memcmp(fourcc, "avc1", 4) != 0 && memcmp(fourcc, "avc3", 4) != 0)
        return true;
    t->h264 = true;
    /* the visual sample entry's 78 bytes of fields, then its child boxes */
    span_t fields = {entry.body + 8, entry.end};
    if (!has(fields, 0, 78))
        return true;
    t->width = (uint16_t)((m[fields.body + 24] << 8) | m[fields.body + 25]);
    t->height = (uint16_t)((m[fields.body + 26] << 8) | m[fields.body + 27]);
    span_t boxes = {fields.body + 78, entry.end}, avcc;
    if (child(m, boxes, "avcC", &avcc) && parse_avcc(&m[avcc.body], avcc.end - avcc.body, &t->sps, &t->pps)) {
        t->profile = m[avcc.body + 1];
        t->compat = m[avcc.body + 2];
        t->level = m[avcc.body + 3];
        t->len_size_minus_one = m[avcc.body + 4] & 3;
    }
    return true;
}

static void set_type(track_t *t, const uint8_t *handler)
{
    const char *type = "data";
    if (memcmp(handler, "vide", 4) == 0)
        type = MP4_VIDEO_TRACK_TYPE;
    else if (memcmp(handler, "soun", 4) == 0)
        type = MP4_AUDIO_TRACK_TYPE;
    else if (memcmp(handler, "subp", 4) == 0 || memcmp(handler, "clcp", 4) == 0)
        type = "sbtl";
    memcpy(t->type, type, 5);
}

static bool read_trak(const bytes_t &m, const span_t &trak, track_t *t)
{
    span_t tkhd, mdia, mdhd, hdlr, minf, stbl;
    if (!child(m, trak, "tkhd", &tkhd) || !child(m, trak, "mdia", &mdia) || !child(m, mdia, "mdhd", &mdhd) ||
        !child(m, mdia, "hdlr", &hdlr) || !child(m, mdia, "minf", &minf) || !child(m, minf, "stbl", &stbl))
        return false;
    /* version 1 has 64-bit times before the id, the scale and the duration */
    bool v1 = has(tkhd, 0, 1) && m[tkhd.body] == 1;
    size_t id_at = v1 ? 20 : 12;
    if (!has(tkhd, id_at, 4))
        return false;
    t->id = rd32(&m[tkhd.body + id_at]);

    v1 = has(mdhd, 0, 1) && m[mdhd.body] == 1;
    size_t scale_at = v1 ? 20 : 12;
    if (!has(mdhd, scale_at, v1 ? 12 : 8))
        return false;
    t->timescale = rd32(&m[mdhd.body + scale_at]);
    uint64_t media_duration = v1 ? rd64(&m[mdhd.body + scale_at + 4]) : rd32(&m[mdhd.body + scale_at + 4]);

    if (!has(hdlr, 0, 12))
        return false;
    set_type(t, &m[hdlr.body + 8]);

    stts_sum_t times;
    if (!read_stbl(m, stbl, t, &times) || !read_stsd(m, stbl, t))
        return false;
    uint64_t d = times.sum > 0 && times.sum < media_duration ? times.sum : media_duration;
    if (t->header_samples > 0 && times.sum >= times.last) {
        uint64_t last_start = times.sum - times.last;
        if (d <= last_start)
            d = last_start + (t->header_samples > 1 ? times.before_last : 0);
    }
    t->duration = d;
    return true;
}

/* The movie box of the file open on fd, read whole into m. */
static bool read_moov(int fd, bytes_t *m)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    uint64_t size = (uint64_t)st.st_size, off = 0;
    box_t b;
    for (int i = 0; i < kMaxTopBoxes && read_box_header(fd, off, size, &b); i++, off += b.size) {
        if (strcmp(b.type, "moov") != 0)
            continue;
        if (b.size - b.hdr > kMaxMovieBox)
            return false;
        /* laid out as an 8-byte box for the walk over its children */
        m->assign(8 + (size_t)(b.size - b.hdr), 0);
        return pread_full(fd, m->data() + 8, m->size() - 8, b.off + b.hdr);
    }
    return false;
}

/* Every track of the movie box in m; its child boxes must fill it
 * exactly, or a track may be missing. */
static bool read_tracks(const bytes_t &m, file_t *f)
{
    size_t off = 8;
    while (off < m.size()) {
        if (m.size() - off < 8)
            return false;
        uint32_t size = rd32(&m[off]);
        if (size < 8 || size > m.size() - off)
            return false;
        if (memcmp(&m[off + 4], "trak", 4) == 0) {
            span_t trak = {off + 8, off + size};
            f->tracks.emplace_back();
            if (!read_trak(m, trak, &f->tracks.back()))
                return false;
        }
        off += size;
    }
    return true;
}

} // namespace mp4v2_compat

using namespace mp4v2_compat;

MP4FileHandle MP4ReadInfo(const char *fileName)
{
    if (!fileName)
        return MP4_INVALID_FILE_HANDLE;
    int fd = open(fileName, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        log_msg(MP4_LOG_ERROR, "MP4ReadInfo: %s: %s\n", fileName, strerror(errno));
        return MP4_INVALID_FILE_HANDLE;
    }
    bytes_t m;
    bool ok = read_moov(fd, &m);
    close(fd);
    file_t *f = ok ? new (std::nothrow) file_t : nullptr;
    if (f) {
        f->path = fileName;
        f->info_only = true;
        ok = read_tracks(m, f);
    }
    if (!ok || !f) {
        log_msg(MP4_LOG_ERROR, "MP4ReadInfo: %s: no readable movie box\n", fileName);
        delete f;
        return MP4_INVALID_FILE_HANDLE;
    }
    return f;
}
