/* The adapter's own record of an MP4 file, shared by its writing, reading
 * and track-query halves. A file being written and a file read back are
 * described the same way (tracks with their sample tables), so the track
 * queries and MP4ReadSample serve both. */
#ifndef MP4V2_COMPAT_FILE_H
#define MP4V2_COMPAT_FILE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "compat/mp4v2/mp4v2.h"

struct AVFormatContext;
struct AVPacket;

namespace mp4v2_compat {

typedef std::vector<uint8_t> bytes_t;

/* One sample: where its bytes are in the file, and its timing. */
struct sample_t {
    uint64_t pos;
    uint32_t size;
    uint32_t sync;
    uint32_t broken;   /* the index gave a negative size or position */
    uint64_t dts;
    uint64_t duration;
};

struct track_t {
    MP4TrackId id = MP4_INVALID_TRACK_ID;
    char type[5] = {0};             /* handler type: "vide", "soun" */
    uint32_t timescale = 0;
    MP4Duration fixed_duration = 0; /* per sample, 0 when none */
    uint64_t duration = 0;          /* sum of the sample durations */
    std::vector<sample_t> samples;
    uint32_t header_samples = 0;    /* the movie box's count, for a handle
                                     * of MP4ReadInfo (no sample table) */

    /* H.264 */
    bool h264 = false;
    uint16_t width = 0, height = 0;
    uint8_t profile = 0, compat = 0, level = 0, len_size_minus_one = 3;
    std::vector<bytes_t> sps, pps;
    /* The sets the muxer got with the header; a later difference is
     * patched into the movie box at the close. */
    bool sets_changed_after_header = false;

    /* audio */
    uint8_t audio_type = 0;
    bytes_t es_config;

    int stream_index = -1; /* in the muxer */
};

struct file_t {
    std::string path;
    bool writing = false;
    std::vector<track_t> tracks;

    /* writing */
    int wfd = -1;          /* the file, made without following a link */
    AVFormatContext *oc = nullptr;
    AVPacket *pkt = nullptr; /* reused for every sample */
    bool header_written = false;
    bool failed = false; /* header could not be written: refuse samples */
    /* Bytes the muxer handed over that the file did not take (the card
     * full): they wait here, in order, and no sample is taken until they
     * are written. write_errno is the failure; lost is set when the order
     * could not be kept (a seek while bytes waited), so the file is left
     * as it is on the card. */
    bytes_t pending;
    int write_errno = 0;
    bool lost = false;
    uint32_t movie_timescale = 1000;
    int video_profile_level = -1, audio_profile_level = -1;

    /* reading: the file, for sample reads at the index positions */
    int fd = -1;
    /* from MP4ReadInfo: the tracks' headers only, no sample can be read */
    bool info_only = false;
};

file_t *to_file(MP4FileHandle h);
track_t *find_track(file_t *f, MP4TrackId id);

/* Adapter messages, printed when the log level reaches the given one. */
void log_msg(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* avcC of ISO/IEC 14496-15 from the track's fields and parameter sets. */
bytes_t build_avcc(const track_t &t);
/* Parameter sets out of an avcC; false when it is not one. */
bool parse_avcc(const uint8_t *p, size_t n, std::vector<bytes_t> *sps, std::vector<bytes_t> *pps);

/* After the muxer's trailer: makes the boxes ftyp, mdat, moov (the muxer
 * leaves an 8-byte free box before mdat) and rewrites the avcC of tracks
 * whose parameter sets changed after the header. 0 or -1. */
int fix_written_file(const file_t &f);

void free_read_side(file_t *f);

/* One box: where its header starts, its whole size and header length. */
struct box_t {
    uint64_t off;
    uint64_t size;
    uint32_t hdr;
    char type[5];
};

uint32_t rd32(const uint8_t *p);
/* n bytes at off, or false (error, or end of file when reading). */
bool pread_full(int fd, void *buf, size_t n, uint64_t off);
bool pwrite_full(int fd, const void *buf, size_t n, uint64_t off);
/* The header of the box at off of a file of file_size bytes (a size of 0
 * runs to the end of the file); false when it can't be read or the box
 * does not fit in the file. */
bool read_box_header(int fd, uint64_t off, uint64_t file_size, box_t *b);
/* Offset of the first child box of the given type in [start, end) of buf,
 * or 0 when there is none before a child that does not fit (a child never
 * starts at 0). */
size_t find_child(const bytes_t &buf, size_t start, size_t end, const char *type);

/* FFmpeg's text for an error code. */
std::string av_error_text(int err);

} // namespace mp4v2_compat

#endif
