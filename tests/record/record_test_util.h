/* Helpers of the recording tests: recordings made from real H.264 and AAC
 * (ffmpeg test media split into frames) and written by the recorder's own
 * MP4 writer, the tracks of an MP4 read back sample by sample, and a log
 * of clip-done callbacks to wait on. */
#ifndef RECORD_TEST_UTIL_H
#define RECORD_TEST_UTIL_H

#include <stdint.h>

#include <string>
#include <vector>

typedef std::vector<uint8_t> bytes_t;

/* One continuous stream, frame by frame as the record thread gets it:
 * video frames as 00 00 00 01 + one slice NAL unit, raw AAC frames. */
struct rt_stream {
    std::vector<bytes_t> video;
    std::vector<bool> idr;
    std::vector<bytes_t> audio;
    bytes_t sps, pps;
};

/* seconds of 30 frames/s H.264 (IDR every 30 frames) at w x h and AAC-LC
 * 16 kHz stereo, made with ffmpeg in dir; with kbps, noisy pictures at
 * about that video bit rate. */
bool rt_make_stream(const std::string &dir, int seconds, int w, int h, rt_stream *out, int kbps = 0);

/* Writes video frames [first, first + n) of s and the audio of the same
 * time span as an MP4 at path with the recorder's thread-less writer. With
 * only_first_sync, only the first video sample is marked sync. */
bool rt_write_recording(const std::string &path, const rt_stream &s, int first, int n, bool only_first_sync = false);

struct rt_track {
    std::vector<bytes_t> samples;   /* as stored: 4-byte length + NAL for video */
    std::vector<bool> sync;
};
/* Every sample of the file's video or audio track; false when unreadable
 * or when the file has no such track with samples. */
bool rt_read_track(const std::string &path, bool video, rt_track *out);
/* A clip the cutter writes in place is finished once its top-level boxes
 * are ftyp, mdat and moov, each whole in the file (the writer writes moov
 * last, then folds its spare free box into mdat); then its video track is
 * read. False while it is being written. */
bool rt_read_finished_clip(const std::string &path, rt_track *out);

/* Clip-done callbacks: cdr_mp4cut_callbak_t that logs its calls. */
int rt_clip_done(const char *path, void *user);
/* Waits (up to ms) until the callback ran for path; the user value given. */
bool rt_wait_clip(const std::string &path, int ms, void **user = nullptr);
/* How often the callback ran for path. */
int rt_clip_calls(const std::string &path);

/* Every SPS and PPS of the file's video track; false when unreadable. */
bool rt_param_sets(const std::string &file, std::vector<bytes_t> *sps, std::vector<bytes_t> *pps);
/* The file's SPS and PPS (with with_sets), then its video samples
 * [from, to), as Annex B appended to out; false when unreadable. */
bool rt_append_annexb(const std::string &file, size_t from, size_t to, bool with_sets, bytes_t *out);
/* Frame counters that the simulated sensor draws into its pictures, of
 * every decoded picture of an Annex B stream (empty when a picture has no
 * counter). */
std::vector<int> rt_frame_counters(const bytes_t &annexb);

/* Seconds since the epoch of a 14-digit time string (UTC, as the recorder
 * reads them). */
long rt_sec(const char *time14);

#endif
