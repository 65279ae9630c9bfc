/* Helpers of the video tests: the board journal's platform lines, taking
 * encoded frames from a channel, and running ffmpeg/ffprobe on the results. */
#ifndef VIDEO_TEST_UTIL_H
#define VIDEO_TEST_UTIL_H

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

/* Writes a marker line to the journal; returns its text. */
std::string vt_mark(const std::string &what);
/* The platform ("mpp"/"hi_mipi") lines after the marker, without time
 * stamps and source: "<call> <args>". */
std::vector<std::string> vt_journal_after(const std::string &mark);

/* True when want appears in got in this order (other lines may sit
 * between); *missing gets the first line that does not. */
bool vt_in_order(const std::vector<std::string> &got, const std::vector<std::string> &want, std::string *missing);
/* The lines as an indented block, for failure messages. */
std::string vt_joined(const std::vector<std::string> &v);
/* The parts' lines one after the other. */
std::vector<std::string> vt_cat(std::initializer_list<std::vector<std::string>> parts);

struct VtPack {
    int type;
    std::vector<uint8_t> data;   /* payload (from the pack's offset) */
};
struct VtFrame {
    uint64_t pts;
    uint32_t seq;
    std::vector<VtPack> packs;
};

/* Takes one frame from an encoder channel the way the readers do (select,
 * query, get, release); false on time-out or error. timeout_ms is counted
 * on the board's media clock, which a busy machine slows down with the
 * sensor: the wait holds as many pictures however loaded the machine. The
 * default is generous: a 1080p frame can lag many pictures behind. */
const int VT_FRAME_WAIT_MS = 20000;
bool vt_get_frame(int chn, VtFrame *out, int timeout_ms = VT_FRAME_WAIT_MS, bool release = true);
/* Takes n frames; appends every pack's bytes to file when given. */
bool vt_get_frames(int chn, int n, std::vector<VtFrame> *out, const std::string &file = "");

/* Runs a shell command line; its standard output (and error with
 * 2>&1 in the command), and its exit status. */
std::string vt_run(const std::string &cmd, int *status = nullptr);

/* Decodes the first picture of an H.264 or JPEG file to 8-bit luma. */
bool vt_decode_luma(const std::string &file, int w, int h, std::vector<uint8_t> *luma);
/* Mean luma of a rectangle. */
double vt_mean(const std::vector<uint8_t> &luma, int w, int x, int y, int rw, int rh);

/* Takes one JPEG picture from a snapshot channel (StartRecvPicEx(1), wait,
 * get, release, stop); empty on failure. */
std::vector<uint8_t> vt_snap(int chn, int timeout_ms = VT_FRAME_WAIT_MS);
bool vt_write(const std::string &file, const std::vector<uint8_t> &data);

#endif
