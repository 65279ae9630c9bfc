/* Index and clip-cutter benchmark, each side by side with a peer doing the
 * same work:
 *  - one recording's tracks: the index's reading (demuxer_mp4_info)
 *    against libavformat opening the same file (avformat_open_input), both
 *    in this process;
 *  - the whole scan of a card of N recordings (1000 by default, and 2x,
 *    5x, 10x that to show how it grows) from cdr_init_mp4dir to the
 *    scanner's end, against ffprobe run on each of the same 1000 files;
 *  - a 30-s clip across two recordings: the clip cutter (in process, from
 *    the request to its done callback) against ffmpeg's concat demuxer
 *    with inpoint/outpoint and -c copy (a process of its own), with both
 *    clips' packet counts.
 *
 * usage: bench_record [seconds per recording (60)] [recordings (1000)] [work dir]
 * The recordings are one stream of 1920x1080 30 frames/s H.264 at the
 * recording channel's 8192 kbit/s with AAC-LC 16 kHz, encoded with ffmpeg
 * first (not timed) and written by the recorder's MP4 writer; the scan's
 * files are hard links of one recording under successive names, so both
 * sides read from the page cache. The figures the recorder must show end
 * the output as lines beginning "must-show:". */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "bench/common/bench_util.h"
#include "core/cdr_mp4_index.h"
#include "tests/mp4/mp4_test_media.h"
#include "tests/record/record_test_util.h"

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

static bool open_close_avformat(const std::string &f)
{
    AVFormatContext *ic = nullptr;
    if (avformat_open_input(&ic, f.c_str(), nullptr, nullptr) < 0)
        return false;
    avformat_close_input(&ic);
    return true;
}

/* A card directory of n hard links of file under successive names. */
static bool make_card(const std::string &dir, const std::string &file, int n, long t0, int seconds)
{
    if (system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()) != 0)
        return false;
    for (int i = 0; i < n; i++) {
        std::string name = dir + "/" + time14(t0 + (long)i * seconds) + "_" + std::to_string(seconds) + ".MP4";
        if (link(file.c_str(), name.c_str()) != 0)
            return false;
    }
    return true;
}

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 60;
    if (seconds < 31)
        seconds = 31;
    int files = argc > 2 ? atoi(argv[2]) : 1000;
    if (files < 1)
        files = 1000;
    std::string dir = argc > 3 ? argv[3] : make_temp_dir("bench_record");
    if (dir.empty() || system(("mkdir -p '" + dir + "/VIDEO' '" + dir + "/clips'").c_str()) != 0) {
        fprintf(stderr, "no work dir\n");
        return 1;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    printf("encoding %d s of 1920x1080 test media at 8192 kbit/s ...\n", 2 * seconds);
    rt_stream s;
    test_media m;
    if (!make_test_media(dir, 2 * seconds, 1920, 1080, &m, 8192)) {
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

    /* One recording's tracks, in process on both sides. */
    std::vector<double> t_index, t_lavf;
    for (int i = 0; i < 20; i++) {
        mp4info_t item;
        double t = bench_now_s();
        if (demuxer_mp4_info(a.c_str(), &item) != 0)
            fprintf(stderr, "demuxer_mp4_info failed\n");
        t_index.push_back(bench_now_s() - t);
        t = bench_now_s();
        if (!open_close_avformat(a))
            fprintf(stderr, "avformat_open_input failed\n");
        t_lavf.push_back(bench_now_s() - t);
    }
    printf("one recording's tracks, in process (median of 20):\n");
    printf("  demuxer_mp4_info        %8.2f ms\n", bench_median(t_index) * 1e3);
    printf("  avformat_open_input     %8.2f ms   ratio %.2f\n\n", bench_median(t_lavf) * 1e3,
           bench_median(t_index) / bench_median(t_lavf));

    /* The whole scan of a card. */
    bench_console con;
    con.want = "mp4dirdemuxercb thread finish";
    con.start();
    std::string card = dir + "/card";
    std::vector<int> sizes = {files, 2 * files, 5 * files, 10 * files};
    std::vector<double> scan_s;
    for (int n : sizes) {
        if (!make_card(card, a, n, t0 + 10L * seconds, seconds)) {
            scan_s.push_back(-1);
            continue;
        }
        long before = con.count();
        double start = bench_now_s();
        if (cdr_init_mp4dir(card.c_str()) != 0) {
            scan_s.push_back(-1);
            continue;
        }
        double end = con.wait_next(before, 600);
        scan_s.push_back(end > 0 ? end - start : -1);
        cdr_deinit_mp4dir();
    }
    make_card(card, a, files, t0 + 10L * seconds, seconds);
    double start = bench_now_s();
    run_cmd("for f in '" + card + "'/*.MP4; do ffprobe -v error -show_streams \"$f\"; done > /dev/null");
    double probe_s = bench_now_s() - start;
    printf("\nwhole scan of a card (cdr_init_mp4dir to the scanner's end):\n");
    for (size_t i = 0; i < sizes.size(); i++)
        printf("  %6d recordings       %8.1f ms   %6.3f ms a file\n", sizes[i], scan_s[i] * 1e3,
               scan_s[i] * 1e3 / sizes[i]);
    printf("  ffprobe on each of %d  %8.1f ms   %6.3f ms a file (a process each)\n\n", files, probe_s * 1e3,
           probe_s * 1e3 / files);
    rm_tree(card);

    /* A 30-s clip across the two files: 15 s from each. */
    const long window = t0 + seconds - 15;
    std::vector<double> t_cut, t_ff;
    std::string clip, ffclip = dir + "/clips/ffmpeg.mp4";
    std::string list = dir + "/clips/list.txt";
    FILE *lf = fopen(list.c_str(), "w");
    if (!lf)
        return 1;
    fprintf(lf, "file '%s'\ninpoint %d\nfile '%s'\noutpoint 15\n", a.c_str(), seconds - 15, b.c_str());
    fclose(lf);
    /* The index must hold both recordings before a cut can start. */
    long before = con.count();
    if (cdr_init_mp4dir((dir + "/VIDEO").c_str()) != 0 || con.wait_next(before, 60) == 0)
        return 1;
    for (int i = 0; i < 5; i++) {
        std::string out = dir + "/clips/run" + std::to_string(i);
        if (system(("mkdir -p '" + out + "'").c_str()) != 0)
            return 1;
        std::string t = time14(window + CDR_MP4DIR_PRE_SECONDS);
        clip = out + "/" + t + "_030.mp4";
        double t_start = bench_now_s();
        if (cdr_mp4dir_add_cut(t.c_str(), 30, out.c_str(), rt_clip_done, nullptr) != 0 ||
            !rt_wait_clip(clip, 60000)) {
            fprintf(stderr, "the clip cutter failed\n");
            return 1;
        }
        t_cut.push_back(bench_now_s() - t_start);

        t_start = bench_now_s();
        run_cmd("ffmpeg -v error -y -f concat -safe 0 -i '" + list + "' -c copy '" + ffclip + "'");
        t_ff.push_back(bench_now_s() - t_start);
    }
    cdr_deinit_mp4dir();
    con.stop();
    printf("30-s clip across two files (median of 5):\n");
    printf("  clip cutter (in process)         %8.1f ms  packets %s\n", bench_median(t_cut) * 1e3, packets(clip).c_str());
    printf("  ffmpeg concat inpoint/outpoint   %8.1f ms  packets %s (a process of its own)\n",
           bench_median(t_ff) * 1e3, packets(ffclip).c_str());
    printf("  ratio %.2f\n", bench_median(t_cut) / bench_median(t_ff));

    printf("\n");
    printf("must-show: cut of a 30-s clip across two files %.1f ms, concat-demuxer peer %.1f ms: ratio %.2f "
           "(at most 0.35 asked)\n",
           bench_median(t_cut) * 1e3, bench_median(t_ff) * 1e3, bench_median(t_cut) / bench_median(t_ff));
    printf("must-show: index of %d recordings complete %.1f ms after its start at the card's mount "
           "(within 1000 ms asked)\n",
           sizes[0], scan_s[0] * 1e3);
    printf("must-show: scan time per file:");
    for (size_t i = 0; i < sizes.size(); i++)
        printf(" %d files %.3f ms%s", sizes[i], scan_s[i] * 1e3 / sizes[i], i + 1 < sizes.size() ? "," : "");
    printf(" (linear: the same time per file)\n");
    if (argc <= 3)
        rm_tree(dir);
    return 0;
}
