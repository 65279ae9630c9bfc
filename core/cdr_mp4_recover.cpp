/* The side index of a segment being written, and the finishing of the
 * segments a crash left unfinished (see cdr_mp4_recover.h).
 *
 * The writer half runs on each threaded writer's own thread and touches
 * only its own context; the recovery half runs on the record thread when
 * the card is mounted, on files no writer of this process holds. */
#include "core/cdr_mp4_recover.h"
#include "core/cdr_recover_log.h"
#include "core/cdr_safe_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

static const char kSideMagic[8] = {'C', 'D', 'R', 'I', 'D', 'X', '0', '1'};

/* Record kinds of the side index: the frame kinds, and the NAL types of
 * the parameter sets, whose bytes follow their record. */
#define SIDE_SPS CDR_H264_NALU_SPS
#define SIDE_PPS CDR_H264_NALU_PPS

/* The header: the writer configuration a finished copy needs. */
typedef struct {
    char magic[8];
    uint32_t fps, timescale, sample_rate, channels, bits_per_sample, samples_per_frame, audio, width, height;
    uint32_t spslen;
    uint8_t sps[CDR_MP4_PARAM_SET_LEN];
    uint32_t ppslen;
    uint8_t pps[CDR_MP4_PARAM_SET_LEN];
} side_header_t;

/* One record: kind (0 video, 1 audio, 7 SPS, 8 PPS), sync, size in bytes. */
typedef struct {
    uint8_t kind;
    uint8_t sync;
    uint16_t zero;
    uint32_t size;
} side_record_t;

static int64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static bool write_all(int fd, const void *p, size_t n)
{
    const uint8_t *b = (const uint8_t *)p;
    while (n > 0) {
        ssize_t w = write(fd, b, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        b += w;
        n -= (size_t)w;
    }
    return true;
}

static std::string side_path(const char *path)
{
    return std::string(path) + CDR_MP4_SIDE_SUFFIX;
}

int cdr_mp4_side_open(cdr_mp4_writer_t *ctx)
{
    ctx->side_fd = cdr_safe_create(side_path(ctx->path).c_str(), O_WRONLY, 0644);
    if (ctx->side_fd < 0) {
        printf("[%s]-%d: %s: no side index: %s\n", "cdr_mp4_side_open", __LINE__, ctx->path, strerror(errno));
        return -1;
    }
    side_header_t h;
    memset(&h, 0, sizeof(h));
    memcpy(h.magic, kSideMagic, sizeof(h.magic));
    h.fps = (uint32_t)ctx->fps;
    h.timescale = (uint32_t)ctx->timescale;
    h.sample_rate = (uint32_t)ctx->sample_rate;
    h.channels = (uint32_t)ctx->channels;
    h.bits_per_sample = (uint32_t)ctx->bits_per_sample;
    h.samples_per_frame = (uint32_t)ctx->samples_per_frame;
    h.audio = (uint32_t)ctx->audio;
    h.width = ctx->width;
    h.height = ctx->height;
    h.spslen = ctx->spslen > 0 && ctx->spslen <= CDR_MP4_PARAM_SET_LEN ? (uint32_t)ctx->spslen : 0;
    h.ppslen = ctx->ppslen > 0 && ctx->ppslen <= CDR_MP4_PARAM_SET_LEN ? (uint32_t)ctx->ppslen : 0;
    memcpy(h.sps, ctx->sps, h.spslen);
    memcpy(h.pps, ctx->pps, h.ppslen);
    if (!write_all(ctx->side_fd, &h, sizeof(h))) {
        close(ctx->side_fd);
        ctx->side_fd = -1;
        cdr_safe_unlink(side_path(ctx->path).c_str());
        return -1;
    }
    ctx->side_flushed_ms = now_ms();
    return 0;
}

static void side_append(cdr_mp4_writer_t *ctx, const void *p, uint32_t n)
{
    if (ctx->side_fd < 0)
        return;
    if (ctx->side_len + n > ctx->side_cap) {
        uint32_t cap = ctx->side_cap ? ctx->side_cap : 4096;
        while (cap < ctx->side_len + n)
            cap *= 2;
        uint8_t *b = (uint8_t *)realloc(ctx->side_buf, cap);
        if (b == NULL)
            return;
        ctx->side_buf = b;
        ctx->side_cap = cap;
    }
    memcpy(ctx->side_buf + ctx->side_len, p, n);
    ctx->side_len += n;
}

void cdr_mp4_side_sample(cdr_mp4_writer_t *ctx, uint32_t kind, int sync, uint32_t size)
{
    side_record_t r = {(uint8_t)kind, (uint8_t)(sync ? 1 : 0), 0, size};
    side_append(ctx, &r, sizeof(r));
}

void cdr_mp4_side_set(cdr_mp4_writer_t *ctx, int nal_type, const uint8_t *data, uint32_t size)
{
    side_record_t r = {(uint8_t)nal_type, 0, 0, size};
    side_append(ctx, &r, sizeof(r));
    side_append(ctx, data, size);
}

int cdr_mp4_side_flush(cdr_mp4_writer_t *ctx, int force)
{
    if (ctx->side_fd < 0 || ctx->side_len == 0)
        return 0;
    int64_t now = now_ms();
    if (!force && now - ctx->side_flushed_ms < CDR_MP4_SIDE_FLUSH_MS)
        return 0;
    /* the samples the records name go to the card first, so the side
     * index never runs ahead of the file (the recovery also checks every
     * sample against the file's length) */
    int rc = 0;
    if (ctx->hmp4 != MP4_INVALID_FILE_HANDLE && !MP4FlushSamples(ctx->hmp4))
        rc = -1;
    int flush_errno = errno;
    /* what the side file does not take (the card full) stays for the next
     * flush, from the very byte where the write stopped */
    size_t done = 0;
    while (done < ctx->side_len) {
        ssize_t w = write(ctx->side_fd, ctx->side_buf + done, ctx->side_len - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        done += (size_t)w;
    }
    if (done < ctx->side_len && rc == 0 && !ctx->side_failed) {
        ctx->side_failed = 1;
        printf("[%s]-%d: %s: side index not written: %s\n", "cdr_mp4_side_flush", __LINE__, ctx->path,
               strerror(errno));
    }
    memmove(ctx->side_buf, ctx->side_buf + done, ctx->side_len - done);
    ctx->side_len -= (uint32_t)done;
    ctx->side_flushed_ms = now;
    errno = flush_errno;
    return rc;
}

void cdr_mp4_side_remove(cdr_mp4_writer_t *ctx)
{
    if (ctx->side_fd >= 0) {
        close(ctx->side_fd);
        ctx->side_fd = -1;
        cdr_safe_unlink(side_path(ctx->path).c_str());
    }
    free(ctx->side_buf);
    ctx->side_buf = NULL;
    ctx->side_len = ctx->side_cap = 0;
}

/* ---- recovery ---- */

typedef struct {
    uint64_t pos;
    uint32_t size;
    uint8_t kind;
    uint8_t sync;
} found_sample_t;

static bool read_file(const std::string &path, std::vector<uint8_t> *out)
{
    FILE *f = cdr_safe_fopen_read(path.c_str());
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

static uint32_t be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* Where the media data of the unfinished file begins: after the header of
 * its first top-level "mdat" box; 0 when there is none. */
static uint64_t mdat_data_start(int fd, uint64_t file_size)
{
    uint64_t off = 0;
    while (off + 8 <= file_size) {
        uint8_t b[16];
        if (pread(fd, b, 16, (off_t)off) < 8)
            return 0;
        uint64_t size = be32(b);
        uint64_t header = 8;
        if (size == 1) {
            if (off + 16 > file_size)
                return 0;
            size = ((uint64_t)be32(b + 8) << 32) | be32(b + 12);
            header = 16;
        }
        if (memcmp(b + 4, "mdat", 4) == 0)
            return off + header;
        if (size < header)
            return 0;
        off += size;
    }
    return 0;
}

/* The path up to the first dot of the file name, as the writer names. */
static std::string base_of(const std::string &path)
{
    size_t slash = path.rfind('/');
    size_t dot = path.find('.', slash == std::string::npos ? 0 : slash + 1);
    return dot == std::string::npos ? path : path.substr(0, dot);
}

static void remove_leftovers(const std::string &path)
{
    cdr_safe_unlink(path.c_str());
    cdr_safe_unlink((path + CDR_MP4_SIDE_SUFFIX).c_str());
    cdr_safe_unlink((path + "_pre").c_str());
}

/* Gives the segment's (finished) file and preview their final names. */
static int finish_names(const std::string &from, const std::string &path, uint32_t seconds, char *out, int out_size)
{
    char mp4[CDR_MP4_PATH_LEN + 16], jpg[CDR_MP4_PATH_LEN + 16];
    snprintf(mp4, sizeof(mp4), "%s_%03u.MP4", base_of(path).c_str(), seconds);
    snprintf(jpg, sizeof(jpg), "%s_%03u.jpg", base_of(path).c_str(), seconds);
    if (cdr_safe_rename(from.c_str(), mp4) != 0) {
        printf("[%s]-%d: %s: rename to %s failed: %s\n", "cdr_mp4_recover_segment", __LINE__, from.c_str(), mp4,
               strerror(errno));
        return -1;
    }
    if (access((path + "_pre").c_str(), F_OK) == 0)
        cdr_safe_rename((path + "_pre").c_str(), jpg);
    if (from != path)
        cdr_safe_unlink(path.c_str());
    cdr_safe_unlink((path + CDR_MP4_SIDE_SUFFIX).c_str());
    sync();
    if (out && out_size > 0)
        snprintf(out, (size_t)out_size, "%s", mp4);
    return 1;
}

/* Video samples of a file that has its movie box, or -1 when it has none. */
static int64_t finished_video_samples(const char *path)
{
    MP4FileHandle h = MP4Read(path);
    if (h == MP4_INVALID_FILE_HANDLE)
        return -1;
    int64_t n = 0;
    MP4TrackId v = MP4FindTrackId(h, 0, MP4_VIDEO_TRACK_TYPE);
    if (v != MP4_INVALID_TRACK_ID)
        n = MP4GetTrackNumberOfSamples(h, v);
    MP4Close(h);
    return n;
}

/* The samples of the side index that reached the file, in write order,
 * with the parameter sets met on the way; false for a side index that is
 * not one. */
static bool side_samples(const std::vector<uint8_t> &side, uint64_t data_start, uint64_t file_size,
                         side_header_t *h, std::vector<found_sample_t> *samples, cdr_mp4_writer_t *cfg)
{
    if (side.size() < sizeof(*h))
        return false;
    memcpy(h, side.data(), sizeof(*h));
    if (memcmp(h->magic, kSideMagic, sizeof(kSideMagic)) != 0 || h->fps == 0 || h->spslen > CDR_MP4_PARAM_SET_LEN ||
        h->ppslen > CDR_MP4_PARAM_SET_LEN)
        return false;
    memcpy(cfg->sps, h->sps, h->spslen);
    memcpy(cfg->pps, h->pps, h->ppslen);
    cfg->spslen = (int32_t)h->spslen;
    cfg->ppslen = (int32_t)h->ppslen;
    uint64_t pos = data_start;
    size_t off = sizeof(*h);
    while (off + sizeof(side_record_t) <= side.size()) {
        side_record_t r;
        memcpy(&r, &side[off], sizeof(r));
        off += sizeof(r);
        if (r.kind == SIDE_SPS || r.kind == SIDE_PPS) {
            if (off + r.size > side.size())
                break;
            /* a set the configuration's copy cannot hold stays out of it:
             * the stream's own sets then come from the first IDR's frame */
            if (r.size <= CDR_MP4_PARAM_SET_LEN) {
                uint8_t *dst = r.kind == SIDE_SPS ? cfg->sps : cfg->pps;
                memcpy(dst, &side[off], r.size);
                (r.kind == SIDE_SPS ? cfg->spslen : cfg->ppslen) = (int32_t)r.size;
            }
            off += r.size;
            continue;
        }
        if (r.kind > CDR_MP4_FRAME_AUDIO || r.size == 0 || pos + r.size > file_size)
            break;
        samples->push_back({pos, r.size, r.kind, r.sync});
        pos += r.size;
    }
    return true;
}

int cdr_mp4_recover_segment(const char *path, char *out, int out_size)
{
    if (path == NULL)
        return -1;
    const std::string p = path;

    /* closed, but the card went before the rename */
    int64_t done = finished_video_samples(path);
    if (done >= 0) {
        cdr_recover_log(CDR_RECOVER_LOG_SEGMENT, "[%s]-%d: %s: finished segment renamed\n", "cdr_mp4_recover_segment",
                        __LINE__, path);
        return finish_names(p, p, (uint32_t)(done / 30), out, out_size);
    }

    std::vector<uint8_t> side;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !read_file(p + CDR_MP4_SIDE_SUFFIX, &side)) {
        if (fd >= 0)
            close(fd);
        cdr_recover_log(CDR_RECOVER_LOG_SEGMENT, "[%s]-%d: %s: no side index, cannot be recovered: removed\n",
                        "cdr_mp4_recover_segment", __LINE__, path);
        remove_leftovers(p);
        return 0;
    }
    cdr_mp4_writer_t *cfg = (cdr_mp4_writer_t *)calloc(1, sizeof(*cfg));
    if (cfg == NULL) {
        close(fd);
        return -1;
    }
    side_header_t h;
    std::vector<found_sample_t> samples;
    uint64_t data_start = mdat_data_start(fd, (uint64_t)st.st_size);
    bool ok = data_start > 0 && side_samples(side, data_start, (uint64_t)st.st_size, &h, &samples, cfg);
    uint32_t video = 0;
    for (const found_sample_t &s : samples)
        video += s.kind == CDR_MP4_FRAME_VIDEO;
    if (!ok || video == 0) {
        close(fd);
        free(cfg);
        cdr_recover_log(CDR_RECOVER_LOG_SEGMENT, "[%s]-%d: %s: no frame to recover: removed\n",
                        "cdr_mp4_recover_segment", __LINE__, path);
        remove_leftovers(p);
        return 0;
    }

    /* the copy is made under a name the index does not take, and gets its
     * final name only when it is whole */
    const std::string tmp = p + "_rec";
    snprintf(cfg->path, sizeof(cfg->path), "%s", tmp.c_str());
    cfg->audio = (int32_t)h.audio;
    cfg->sample_rate = (int32_t)h.sample_rate;
    cfg->channels = (int32_t)h.channels;
    cfg->bits_per_sample = (int32_t)h.bits_per_sample;
    cfg->samples_per_frame = (int32_t)h.samples_per_frame;
    int writer = cdr_mp4_writer_create_direct(cfg);
    free(cfg);
    if (writer < 0) {
        close(fd);
        printf("[%s]-%d: %s: no writer for the recovery, left as it is\n", "cdr_mp4_recover_segment", __LINE__,
               path);
        return -1;
    }
    std::vector<uint8_t> buf;
    uint32_t written = 0;
    for (const found_sample_t &s : samples) {
        buf.resize(s.size);
        if (pread(fd, buf.data(), s.size, (off_t)s.pos) != (ssize_t)s.size)
            break;
        cdr_mp4_frame_t f;
        memset(&f, 0, sizeof(f));
        f.kind = s.kind;
        f.len = (int32_t)s.size;
        f.data = buf.data();
        if (s.kind == CDR_MP4_FRAME_VIDEO) {
            /* a length-prefixed NAL unit whose length does not match is
             * not what the writer wrote: the recovery ends before it */
            if (s.size <= 4 || be32(buf.data()) != s.size - 4)
                break;
            buf[0] = buf[1] = buf[2] = 0;
            buf[3] = 1;
            f.nal_type = s.sync ? CDR_H264_NALU_ISLICE : CDR_H264_NALU_PSLICE;
            written++;
        }
        /* a card that takes no more ends the copy: it cannot be finished */
        if (cdr_mp4_writer_write_frame(writer, &f) != 0 && cdr_mp4_writer_card_full(writer) == 1)
            break;
    }
    close(fd);
    if (cdr_mp4_writer_close(writer) != 0) {
        /* the copy could not be finished (no room): the segment stays for
         * a later mount */
        cdr_safe_unlink(tmp.c_str());
        printf("[%s]-%d: %s: the recovered copy could not be finished, left as it is\n", "cdr_mp4_recover_segment",
               __LINE__, path);
        return -1;
    }
    if (written == 0) {
        cdr_safe_unlink(tmp.c_str());
        cdr_recover_log(CDR_RECOVER_LOG_SEGMENT, "[%s]-%d: %s: no frame to recover: removed\n",
                        "cdr_mp4_recover_segment", __LINE__, path);
        remove_leftovers(p);
        return 0;
    }
    cdr_recover_log(CDR_RECOVER_LOG_SEGMENT, "[%s]-%d: %s: recovered %u video frames from its side index\n",
                    "cdr_mp4_recover_segment", __LINE__, path, written);
    int r = finish_names(tmp, p, written / h.fps, out, out_size);
    if (r < 0)
        cdr_safe_unlink(tmp.c_str());
    return r;
}
