/* Test media for the MP4 writer and the mp4v2 adapter: real H.264 and AAC
 * made with ffmpeg into a temporary directory and split into the frames
 * the record thread hands over (NAL units with 4-byte start codes, raw
 * AAC frames without ADTS headers), plus helpers to run the peers
 * (ffprobe, ffmpeg) and to look at the boxes of a file. */
#ifndef TESTS_MP4_TEST_MEDIA_H
#define TESTS_MP4_TEST_MEDIA_H

#include <stdint.h>
#include <sys/resource.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> bytes_t;

struct test_nal {
    int type;      /* nal_unit_type */
    bytes_t data;  /* 00 00 00 01 + NAL unit */
};

struct test_media {
    std::vector<test_nal> nals; /* every NAL unit of the stream, in order */
    std::vector<bytes_t> aac;   /* raw AAC frames */
    bytes_t sps, pps;           /* the first ones, without start code */
    int aac_channels = 0, aac_rate_index = 0, aac_object = 0;
};

/* A fresh directory under TMPDIR (or /tmp), removed by rm_tree. */
std::string make_temp_dir(const char *tag);
void rm_tree(const std::string &dir);

/* Encodes seconds of 30 frames/s baseline H.264 (IDR every 30 frames,
 * headers before every IDR) at the given size and of AAC-LC 16 kHz stereo,
 * and splits both. With kbps > 0 the picture is noisy and encoded near
 * that rate, like a camera's. false (with a message) when ffmpeg fails. */
bool make_test_media(const std::string &dir, int seconds, int width, int height, test_media *out, int kbps = 0);

/* Splits an Annex B stream into NAL units, each given a 4-byte start code. */
std::vector<test_nal> split_annexb(const bytes_t &stream);
/* Splits ADTS into raw frames; false on a broken header. */
bool split_adts(const bytes_t &stream, std::vector<bytes_t> *frames, int *object, int *rate_index,
                int *channels);

bytes_t read_file(const std::string &path);
bool file_exists(const std::string &path);
/* Runs a command through the shell; its standard output and error. */
std::string run_cmd(const std::string &cmd, int *status = nullptr);
std::vector<std::string> split_lines(const std::string &s);

/* Top-level box types of a file, in order, up to the first box that does
 * not lie whole in the file. */
std::vector<std::string> top_level_boxes(const std::string &path);
/* Payload of the first box reached by the path of types (e.g.
 * {"moov","trak","mdia","minf","stbl","stsd"}), descending into the first
 * match at each level; for sample entries (avc1, mp4a) and stsd the fixed
 * fields are skipped so their child boxes can be reached. Empty when not
 * found. which_trak picks the n-th trak. */
bytes_t box_payload(const std::string &path, const std::vector<std::string> &types, int which_trak = 0);

/* A file-size limit of the process stands in for a card that fills: a
 * write past it fails (short where part fits), as on a full card; lift()
 * or the end of the scope makes room again. Children inherit it. */
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    void lift();

private:
    struct rlimit old_;
    void (*old_handler_)(int);
};

#endif
