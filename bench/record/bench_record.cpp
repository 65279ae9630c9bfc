/* Clip-cutter and index benchmark: a 30-s clip cut by the clip cutter
 * across two recordings against ffmpeg cutting the same window from the
 * same files (-ss ... -t 30 -c copy over the concat demuxer), and the
 * index's reading of one recording (demuxer_mp4_info) against ffprobe
 * reading it, side by side.
 *
 * usage: bench_record [seconds per recording (60)] [work dir (a fresh temp dir)]
 * The recordings are one stream of 1920x1080 30 frames/s H.264 near
 * 8 Mbit/s (the recording channel's rate) with AAC-LC 16 kHz, encoded with
 * ffmpeg first (not timed) and written by the recorder's MP4 writer; the
 * clip starts 15 s before the end of the first. Both sides read and write
 * in the work dir, so its file system (and page cache) is part of what is
 * measured, for both alike. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/cdr_mp4_index.h"
#include "tests/mp4/mp4_test_media.h"
#include "tests/record/record_test_util.h"

static double now_s(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

static std::string time14(long t)
{
    time_t tt = (time_t)t;
    struct tm tm;
    gmtime_r(&tt, &tm);
    char buf[32];
    strftime(buf, sizeof(buf), "%Y%m%d%H%M%S", &tm);
    return buf;
}

/* Video and audio packets of a file, as ffprobe counts them. */
static std::string packets(const std::string &file)
{
    std::string out = run_cmd("ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets "
                              "-of csv=p=0 '" + file + "'");
    for (char &c : out)
        if (c == '\n')
            c = ' ';
    return out;
}

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    if (seconds < 31)
        seconds = 31;
    std::string dir = argc > 2 ? argv[2] : make_temp_dir("bench_record");
    if (dir.empty() || system(("mkdir -p '" + dir + "/VIDEO' '" + dir + "/clips'").c_str()) != 0) {
        fprintf(stderr, "no work dir\n");
        return 1;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    printf("encoding %d s of 1920x1080 test media ...\n", 2 * seconds);
    rt_stream s;
    test_media m;
    if (!make_test_media(dir, 2 * seconds, 1920, 1080, &m, 8000)) {
        fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    for (const test_nal &n : m.nals) {
        if (n.type == 1 || n.type == 5) {
            s.video.push_back(n.data);
            s.idr.push_back(n.type == 5);
        }
    }
    s.audio = m.aac;
    s.sps = m.sps;
    s.pps = m.pps;

    const long t0 = 1714564800; /* 2024-05-01 12:00:00 */
    const int frames = seconds * 30;
    std::string a = dir + "/VIDEO/" + time14(t0) + "_" + std::to_string(seconds) + ".MP4";
    std::string b = dir + "/VIDEO/" + time14(t0 + seconds) + "_" + std::to_string(seconds) + ".MP4";
    if (!rt_write_recording(a, s, 0, frames) || !rt_write_recording(b, s, frames, frames)) {
        fprintf(stderr, "writing the recordings failed\n");
        return 1;
    }
    printf("recordings: %s, %s (%d s each)\n\n", a.c_str(), b.c_str(), seconds);

    /* Index scan, per file. */
    const int runs = 10;
    std::vector<double> t_index, t_probe;
    for (int i = 0; i < runs; i++) {
        for (const std::string &f : {a, b}) {
            mp4info_t item;
            double t = now_s();
            if (demuxer_mp4_info(f.c_str(), &item) != 0)
                fprintf(stderr, "demuxer_mp4_info %s failed\n", f.c_str());
            t_index.push_back(now_s() - t);
            t = now_s();
            run_cmd("ffprobe -v error -show_streams '" + f + "' > /dev/null");
            t_probe.push_back(now_s() - t);
        }
    }
    printf("index scan per file (median of %d):\n", 2 * runs);
    printf("  demuxer_mp4_info  %8.2f ms\n", median(t_index) * 1e3);
    printf("  ffprobe           %8.2f ms (a process of its own)\n\n", median(t_probe) * 1e3);

    /* A 30-s clip across the two files: 15 s from each. */
    const long window = t0 + seconds - 15;
    std::vector<double> t_cut, t_ff;
    std::string clip, ffclip = dir + "/clips/ffmpeg.mp4";
    std::string list = dir + "/clips/list.txt";
    FILE *lf = fopen(list.c_str(), "w");
    if (!lf)
        return 1;
    fprintf(lf, "file '%s'\nfile '%s'\n", a.c_str(), b.c_str());
    fclose(lf);
    if (cdr_init_mp4dir((dir + "/VIDEO").c_str()) != 0)
        return 1;
    usleep(500000); /* the scan */
    for (int i = 0; i < 5; i++) {
        std::string out = dir + "/clips/run" + std::to_string(i);
        if (system(("mkdir -p '" + out + "'").c_str()) != 0)
            return 1;
        std::string t = time14(window + CDR_MP4DIR_PRE_SECONDS);
        clip = out + "/" + t + "_030.mp4";
        double start = now_s();
        if (cdr_mp4dir_add_cut(t.c_str(), 30, out.c_str(), rt_clip_done, nullptr) != 0 ||
            !rt_wait_clip(clip, 60000)) {
            fprintf(stderr, "the clip cutter failed\n");
            return 1;
        }
        t_cut.push_back(now_s() - start);
        usleep(1100000); /* the cutter rests 1 s after each cut */

        start = now_s();
        run_cmd("ffmpeg -v error -y -f concat -safe 0 -ss " + std::to_string(seconds - 15) + " -i '" + list +
                "' -t 30 -c copy '" + ffclip + "'");
        t_ff.push_back(now_s() - start);
    }
    cdr_deinit_mp4dir();
    printf("30-s clip across two files (median of 5):\n");
    printf("  clip cutter       %8.1f ms  packets %s\n", median(t_cut) * 1e3, packets(clip).c_str());
    printf("  ffmpeg -c copy    %8.1f ms  packets %s (a process of its own)\n", median(t_ff) * 1e3,
           packets(ffclip).c_str());
    if (argc <= 2)
        rm_tree(dir);
    return 0;
}
