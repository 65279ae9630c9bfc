/* Index and clip-cutter benchmark, each side by side with a peer doing the
 * same work in this process:
 *  - one recording's tracks: the index's reading (demuxer_mp4_info)
 *    against libavformat opening the same file (avformat_open_input);
 *  - the whole scan of a card of N recordings (1000 by default, and 2x,
 *    5x, 10x that to show how it grows) from cdr_init_mp4dir to the
 *    scanner's end, with the files' pages in the page cache and, for N,
 *    also dropped from it first (cold); beside it ffprobe run on each of
 *    the same 1000 files;
 *  - a 30-s clip across two recordings: the clip cutter (from the request
 *    to its done callback) against libavformat's concat demuxer with
 *    inpoint/outpoint remuxed into an MP4 file (what "ffmpeg -f concat
 *    -c copy" does, without a process of its own), with both clips'
 *    packet counts.
 *
 * usage: bench_record [seconds per recording (60)] [recordings (1000)] [work dir]
 * The recordings are one stream of 1920x1080 30 frames/s H.264 at the
 * recording channel's 8192 kbit/s with AAC-LC 16 kHz, encoded with ffmpeg
 * first (not timed) and written by the recorder's MP4 writer. The scan's
 * files are distinct files under successive names, each a copy of one
 * recording whose media data is left a hole (the index reads only the
 * boxes around it), so that ten thousand of them fit on the disk. The cold
 * scan drops the files' pages with posix_fadvise(POSIX_FADV_DONTNEED)
 * after writing them out: only this benchmark's own files, never the
 * machine's caches. The figures the recorder must show end the output as
 * lines beginning "must-show:". */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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

/* Copies src to dst with the payload of its top-level "mdat" box left a
 * hole: the same size and boxes, little room on the disk. */
static bool sparse_copy(const std::string &src, const std::string &dst)
{
    int in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    int out = open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        return false;
    }
    struct stat st;
    bool ok = fstat(in, &st) == 0;
    uint64_t size = ok ? (uint64_t)st.st_size : 0, off = 0;
    std::vector<uint8_t> buf;
    auto copy = [&](uint64_t from, uint64_t n) {
        buf.resize((size_t)n);
        return pread(in, buf.data(), (size_t)n, (off_t)from) == (ssize_t)n &&
               pwrite(out, buf.data(), (size_t)n, (off_t)from) == (ssize_t)n;
    };
    while (ok && off + 8 <= size) {
        uint8_t h[16];
        if (pread(in, h, 16, (off_t)off) < 8)
            break;
        uint64_t box = ((uint64_t)h[0] << 24) | ((uint64_t)h[1] << 16) | ((uint64_t)h[2] << 8) | h[3];
        uint32_t hdr = 8;
        if (box == 1) {
            box = 0;
            for (int i = 8; i < 16; i++)
                box = box << 8 | h[i];
            hdr = 16;
        } else if (box == 0) {
            box = size - off;
        }
        if (box < hdr || off + box > size) {
            ok = false;
            break;
        }
        ok = memcmp(h + 4, "mdat", 4) == 0 ? copy(off, hdr) : copy(off, box);
        off += box;
    }
    ok = ok && off == size && ftruncate(out, (off_t)size) == 0;
    close(in);
    close(out);
    return ok;
}

/* A card directory of n distinct copies of file under successive names. */
static bool make_card(const std::string &dir, const std::string &file, int n, long t0, int seconds)
{
    if (system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "'").c_str()) != 0)
        return false;
    for (int i = 0; i < n; i++) {
        std::string name = dir + "/" + time14(t0 + (long)i * seconds) + "_" + std::to_string(seconds) + ".MP4";
        if (!sparse_copy(file, name))
            return false;
    }
    return true;
}

/* Writes the card's files out and drops their pages from the page cache:
 * the next scan reads them from the disk. Local to these files. */
static bool make_cold(const std::string &dir)
{
    DIR *d = opendir(dir.c_str());
    if (d == NULL)
        return false;
    bool ok = true;
    struct dirent *de;
    while ((de = readdir(d)) != NULL) {
        if (de->d_name[0] == '.')
            continue;
        int fd = open((dir + "/" + de->d_name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            ok = false;
            continue;
        }
        ok &= fdatasync(fd) == 0 && posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
        close(fd);
    }
    closedir(d);
    return ok;
}

/* The peer of the clip cutter: libavformat's concat demuxer over the list
 * (inpoint/outpoint), every packet copied into an MP4 file as "ffmpeg -f
 * concat -safe 0 -auto_convert 0 -i LIST -c copy OUT" does, without its
 * probing of the first packets. */
static bool concat_copy(const std::string &list, const std::string &out)
{
    AVDictionary *opts = nullptr;
    av_dict_set(&opts, "safe", "0", 0);
    /* samples stay as the files hold them, as the cutter copies them */
    av_dict_set(&opts, "auto_convert", "0", 0);
    AVFormatContext *ic = nullptr;
    int r = avformat_open_input(&ic, list.c_str(), av_find_input_format("concat"), &opts);
    av_dict_free(&opts);
    if (r < 0)
        return false;
    AVFormatContext *oc = nullptr;
    /* the streams' parameters come from the first file's movie box: no
     * probing of packets, which the cutter does not do either */
    bool ok = avformat_alloc_output_context2(&oc, nullptr, "mp4", out.c_str()) >= 0;
    for (unsigned i = 0; ok && i < ic->nb_streams; i++) {
        AVStream *os = avformat_new_stream(oc, nullptr);
        ok = os != nullptr && avcodec_parameters_copy(os->codecpar, ic->streams[i]->codecpar) >= 0;
        if (ok) {
            os->codecpar->codec_tag = 0;
            os->time_base = ic->streams[i]->time_base;
        }
    }
    ok = ok && avio_open(&oc->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, nullptr) >= 0;
    AVPacket *pkt = av_packet_alloc();
    while (ok && pkt && av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index < (int)oc->nb_streams) {
            av_packet_rescale_ts(pkt, ic->streams[pkt->stream_index]->time_base,
                                 oc->streams[pkt->stream_index]->time_base);
            pkt->pos = -1;
            ok = av_interleaved_write_frame(oc, pkt) >= 0;
        }
        av_packet_unref(pkt);
    }
    if (oc && oc->pb)
        ok = av_write_trailer(oc) >= 0 && ok;
    av_packet_free(&pkt);
    if (oc) {
        avio_closep(&oc->pb);
        avformat_free_context(oc);
    }
    avformat_close_input(&ic);
    return ok;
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
    double cold_s = -1;
    bool cold = make_cold(card);
    if (cold) {
        long before = con.count();
        double start = bench_now_s();
        if (cdr_init_mp4dir(card.c_str()) == 0) {
            double end = con.wait_next(before, 600);
            cold_s = end > 0 ? end - start : -1;
            cdr_deinit_mp4dir();
        }
    }
    double start = bench_now_s();
    run_cmd("for f in '" + card + "'/*.MP4; do ffprobe -v error -show_streams \"$f\"; done > /dev/null");
    double probe_s = bench_now_s() - start;
    printf("\nwhole scan of a card (cdr_init_mp4dir to the scanner's end):\n");
    for (size_t i = 0; i < sizes.size(); i++)
        printf("  %6d recordings       %8.1f ms   %6.3f ms a file\n", sizes[i], scan_s[i] * 1e3,
               scan_s[i] * 1e3 / sizes[i]);
    if (cold)
        printf("  %6d recordings, cold %8.1f ms   %6.3f ms a file (pages dropped first)\n", files, cold_s * 1e3,
               cold_s * 1e3 / files);
    else
        printf("  %6d recordings, cold: the files' pages could not be dropped here\n", files);
    printf("  ffprobe on each of %d  %8.1f ms   %6.3f ms a file (a process each)\n\n", files, probe_s * 1e3,
           probe_s * 1e3 / files);
    rm_tree(card);

    /* A 30-s clip across the two files: 15 s from each. */
    const long window = t0 + seconds - 15;
    std::vector<double> t_cut, t_ff;
    std::string clip, ffclip = dir + "/clips/concat.mp4";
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
        if (!concat_copy(list, ffclip))
            fprintf(stderr, "the concat peer failed\n");
        t_ff.push_back(bench_now_s() - t_start);
    }
    cdr_deinit_mp4dir();
    con.stop();
    printf("30-s clip across two files (median of 5):\n");
    printf("  clip cutter (in process)         %8.1f ms  packets %s\n", bench_median(t_cut) * 1e3, packets(clip).c_str());
    printf("  libavformat concat, copied       %8.1f ms  packets %s (in process)\n", bench_median(t_ff) * 1e3,
           packets(ffclip).c_str());
    printf("  ratio %.2f\n", bench_median(t_cut) / bench_median(t_ff));

    printf("\n");
    auto holds = [](bool ok) { return ok ? "holds" : "DOES NOT HOLD"; };
    double cut_ratio = bench_median(t_cut) / bench_median(t_ff);
    printf("must-show: cut of a 30-s clip across two files %.1f ms, libavformat concat in process %.1f ms: "
           "ratio %.2f (goal at most 0.35): %s\n",
           bench_median(t_cut) * 1e3, bench_median(t_ff) * 1e3, cut_ratio, holds(cut_ratio <= 0.35));
    printf("must-show: index of %d distinct recordings complete %.1f ms after its start at the card's mount, "
           "%s (goal within 1000 ms): %s\n",
           sizes[0], scan_s[0] * 1e3,
           cold ? ("cold " + std::to_string((long)(cold_s * 1e3)) + " ms").c_str() : "cold not measured",
           holds(scan_s[0] >= 0 && scan_s[0] <= 1.0 && (!cold || (cold_s >= 0 && cold_s <= 1.0))));
    printf("must-show: scan time per file:");
    for (size_t i = 0; i < sizes.size(); i++)
        printf(" %d files %.3f ms%s", sizes[i], scan_s[i] * 1e3 / sizes[i], i + 1 < sizes.size() ? "," : "");
    double growth = scan_s[0] > 0 ? (scan_s.back() / sizes.back()) / (scan_s[0] / sizes[0]) : 0;
    printf(" (goal linear, the same time per file: %.2fx at %d files): %s\n", growth, sizes.back(),
           holds(scan_s[0] > 0 && scan_s.back() > 0 && growth <= 1.5));
    if (argc <= 3)
        rm_tree(dir);
    return 0;
}
