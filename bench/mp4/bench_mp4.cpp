/* MP4 benchmark: writing a 180-s segment through the mp4v2 adapter against
 * ffmpeg muxing the same streams (-c copy), and reading every sample back
 * through the adapter against libavformat's demuxer, side by side.
 *
 * usage: bench_mp4 [seconds (180)] [work dir (a fresh temp dir)]
 * The input is encoded with ffmpeg first (1920x1080 30 frames/s baseline
 * H.264 near 4 Mbit/s and AAC-LC 16 kHz stereo), which takes a while and
 * is not timed. Files are written to the work dir, so its file system (and
 * page cache) is part of what is measured, for both sides alike. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

#include "compat/mp4v2/mp4v2.h"
#include "tests/mp4/mp4_test_media.h"

static double now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct segment {
    std::vector<bytes_t> video; /* length-prefixed, as the writer stores them */
    std::vector<bool> sync;
    std::vector<const bytes_t *> audio;
    size_t bytes = 0;
};

/* The writer's order of calls and the record thread's interleaving. */
static bool write_adapter(const std::string &path, const test_media &m, const segment &s)
{
    MP4FileHandle h = MP4Create(path.c_str(), 0);
    if (h == MP4_INVALID_FILE_HANDLE)
        return false;
    MP4SetTimeScale(h, 90000);
    MP4TrackId v = MP4AddH264VideoTrack(h, 90000, 3000, 1920, 1080, m.sps[1], m.sps[2], m.sps[3], 3);
    MP4SetVideoProfileLevel(h, 0x7F);
    MP4AddH264SequenceParameterSet(h, v, m.sps.data(), (uint16_t)m.sps.size());
    MP4AddH264PictureParameterSet(h, v, m.pps.data(), (uint16_t)m.pps.size());
    MP4TrackId a = MP4AddAudioTrack(h, 16000, 1024, MP4_MPEG4_AUDIO_TYPE);
    MP4SetAudioProfileLevel(h, 2);
    const uint8_t asc[2] = {0x14, 0x10};
    MP4SetTrackESConfiguration(h, a, asc, 2);
    size_t ai = 0;
    bool ok = true;
    for (size_t i = 0; i < s.video.size(); i++) {
        ok &= MP4WriteSample(h, v, s.video[i].data(), (uint32_t)s.video[i].size(), MP4_INVALID_DURATION, 0,
                             s.sync[i]);
        while (ai < s.audio.size() && ai * 1024 * 30 < (i + 1) * 16000) {
            ok &= MP4WriteSample(h, a, s.audio[ai]->data(), (uint32_t)s.audio[ai]->size());
            ai++;
        }
    }
    MP4Close(h);
    return ok;
}

/* Every sample of both tracks; returns the bytes read. */
static size_t read_adapter(const std::string &path, bool own_buffer)
{
    MP4FileHandle h = MP4Read(path.c_str());
    if (h == MP4_INVALID_FILE_HANDLE)
        return 0;
    size_t total = 0;
    std::vector<uint8_t> buf(1966080); /* the clip cutter's sample buffer */
    for (uint32_t t = 0; t < MP4GetNumberOfTracks(h); t++) {
        MP4TrackId id = MP4FindTrackId(h, (uint16_t)t);
        uint32_t n = MP4GetTrackNumberOfSamples(h, id);
        for (uint32_t i = 1; i <= n; i++) {
            uint8_t *p = own_buffer ? buf.data() : nullptr;
            uint32_t len = own_buffer ? (uint32_t)buf.size() : 0;
            if (!MP4ReadSample(h, id, i, &p, &len))
                return 0;
            total += len;
            if (!own_buffer)
                free(p);
        }
    }
    MP4Close(h);
    return total;
}

static size_t read_demuxer(const std::string &path)
{
    AVFormatContext *ic = nullptr;
    if (avformat_open_input(&ic, path.c_str(), nullptr, nullptr) < 0)
        return 0;
    AVPacket *pkt = av_packet_alloc();
    size_t total = 0;
    while (av_read_frame(ic, pkt) >= 0) {
        total += pkt->size;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ic);
    return total;
}

/* Best of a few runs, so page-cache and scheduler noise count less. */
template <typename F> static double best_of(int runs, F f)
{
    double best = 1e9;
    for (int i = 0; i < runs; i++) {
        double t0 = now_s();
        f();
        best = std::min(best, now_s() - t0);
    }
    return best;
}

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 180;
    std::string dir = argc > 2 ? argv[2] : make_temp_dir("bench-mp4");
    bool own_dir = argc <= 2;
    /* the recording channel's rate on the board is of this order */
    const int kbps = 4000;
    if (seconds <= 0 || dir.empty()) {
        fprintf(stderr, "usage: %s [seconds] [dir]\n", argv[0]);
        return 2;
    }
    MP4LogSetLevel(MP4_LOG_NONE);
    printf("encoding %d s of 1920x1080 H.264 at about %d kbit/s and AAC into %s ...\n", seconds, kbps,
           dir.c_str());
    fflush(stdout);
    test_media m;
    if (!make_test_media(dir, seconds, 1920, 1080, &m, kbps))
        return 1;
    segment s;
    for (const test_nal &n : m.nals) {
        if (n.type != 1 && n.type != 5)
            continue;
        bytes_t d = n.data;
        uint32_t len = (uint32_t)d.size() - 4;
        d[0] = len >> 24, d[1] = len >> 16, d[2] = len >> 8, d[3] = len;
        s.bytes += d.size();
        s.video.push_back(d);
        s.sync.push_back(n.type == 5);
    }
    for (const bytes_t &a : m.aac) {
        s.audio.push_back(&a);
        s.bytes += a.size();
    }
    const int runs = 3;
    std::string out_a = dir + "/adapter.mp4", out_f = dir + "/ffmpeg.mp4";

    double w_adapter = best_of(runs, [&] { write_adapter(out_a, m, s); });
    std::string cmd = "ffmpeg -nostdin -v error -y -f h264 -framerate 30 -i '" + dir + "/in.h264' -i '" + dir +
                      "/in.aac' -c copy -f mp4 '" + out_f + "'";
    int st = 0;
    double w_ffmpeg = best_of(runs, [&] { run_cmd(cmd, &st); });
    if (st != 0)
        fprintf(stderr, "ffmpeg -c copy failed\n");

    size_t r1 = 0, r2 = 0, r3 = 0;
    double r_adapter_own = best_of(runs, [&] { r1 = read_adapter(out_a, true); });
    double r_adapter_alloc = best_of(runs, [&] { r2 = read_adapter(out_a, false); });
    double r_demux = best_of(runs, [&] { r3 = read_demuxer(out_a); });

    double mib = s.bytes / 1048576.0;
    printf("\nMP4 segment of %d s: %zu video + %zu audio samples, %.1f MiB of media (best of %d runs)\n", seconds,
           s.video.size(), s.audio.size(), mib, runs);
    printf("%-50s %9s %10s\n", "", "seconds", "MiB/s");
    printf("%-50s %9.3f %10.0f\n", "write: adapter (MP4Create .. MP4Close)", w_adapter, mib / w_adapter);
    printf("%-50s %9.3f %10.0f\n", "write: ffmpeg -c copy (whole process, parses input)", w_ffmpeg, mib / w_ffmpeg);
    printf("%-50s %9.3f %10.0f\n", "read:  adapter MP4ReadSample, caller's buffer", r_adapter_own,
           r1 / 1048576.0 / r_adapter_own);
    printf("%-50s %9.3f %10.0f\n", "read:  adapter MP4ReadSample, allocated", r_adapter_alloc,
           r2 / 1048576.0 / r_adapter_alloc);
    printf("%-50s %9.3f %10.0f\n", "read:  libavformat demuxer (av_read_frame)", r_demux, r3 / 1048576.0 / r_demux);
    if (r1 != r3 || r2 != r3)
        printf("note: bytes read differ: adapter %zu / %zu, demuxer %zu\n", r1, r2, r3);
    if (own_dir)
        rm_tree(dir);
    return 0;
}
