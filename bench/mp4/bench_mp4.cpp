/* MP4 benchmark: the recorder's MP4 writing against libavformat's MP4
 * muxer doing the same work, and reading back.
 *
 *  - in process: the same packets (length-prefixed H.264 samples, raw AAC
 *    frames) written through the mp4v2 adapter (MP4Create .. MP4Close) and
 *    through libavformat's mp4 muxer directly with the adapter's muxer
 *    options, both flushing once per second of media as the recorder's
 *    writer does;
 *  - whole processes: this program's "--mux" mode (reads the Annex B and
 *    ADTS files, splits them with memchr, writes through the adapter)
 *    against "ffmpeg -c copy" on the same two files; both outputs are
 *    checked with ffprobe;
 *  - both comparisons as medians of interleaved pairs (one side, then the
 *    other, five times, in turns, each run from no dirty pages), with the
 *    write system calls of each side counted
 *    from /proc/self/io (children's included once they are reaped);
 *  - the recorder's threaded writer (cdr_mp4_writer_*) fed the segment's
 *    frames as a queue (each as soon as its 64-slot ring has room: how
 *    fast it drains, against the adapter alone and against the adapter
 *    followed by the sync that ends every segment), at 4x real time (a
 *    --speed 4 board) and at 16x and 64x: wall time from the first frame
 *    to the finish callback, CPU of the process and of the writer's
 *    thread, and the frames its ring dropped (ring-full events);
 *  - reading every sample back: the adapter against av_read_frame.
 *
 * usage: bench_mp4 [seconds (180)] [work dir (a fresh temp dir)]
 *        bench_mp4 --mux IN.h264 IN.aac OUT.mp4
 * The input is encoded with ffmpeg first (1920x1080 30 frames/s baseline
 * H.264 at the recording channel's 8192 kbit/s and AAC-LC 16 kHz stereo),
 * which takes a while and is not timed. Files are written to the work dir,
 * so its file system (and page cache) is part of what is measured, for
 * both sides alike. The figures the recorder must show end the output as
 * lines beginning "must-show:". */
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

extern "C" {
#include <libavformat/avformat.h>
}

#include "bench/common/bench_util.h"
#include "compat/mp4v2/mp4v2.h"
#include "core/cdr_mp4_writer.h"
#include "core/cdr_record.h"
#include "tests/mp4/mp4_test_media.h"

static const int kKbps = 8192;   /* the recording channel's rate */

struct segment {
    bytes_t sps, pps;
    std::vector<bytes_t> video; /* length-prefixed, as the writer stores them */
    std::vector<bool> sync;
    std::vector<bytes_t> audio; /* raw AAC frames */
    size_t bytes = 0;
};

/* The segment of an Annex B stream and raw AAC frames. */
static void make_segment(const std::vector<test_nal> &nals, const std::vector<bytes_t> &aac, segment *s)
{
    for (const test_nal &n : nals) {
        if (n.type == 7 && s->sps.empty())
            s->sps.assign(n.data.begin() + 4, n.data.end());
        if (n.type == 8 && s->pps.empty())
            s->pps.assign(n.data.begin() + 4, n.data.end());
        if (n.type != 1 && n.type != 5)
            continue;
        bytes_t d = n.data;
        uint32_t len = (uint32_t)d.size() - 4;
        d[0] = len >> 24, d[1] = len >> 16, d[2] = len >> 8, d[3] = len;
        s->bytes += d.size();
        s->video.push_back(d);
        s->sync.push_back(n.type == 5);
    }
    s->audio = aac;
    for (const bytes_t &a : aac)
        s->bytes += a.size();
}

/* Audio frames due by the end of video frame i (30 frames/s, 1024 samples
 * at 16 kHz), the record thread's interleaving. */
static bool audio_due(size_t ai, size_t i)
{
    return ai * 1024 * 30 < (i + 1) * 16000;
}

static const uint8_t kAsc[2] = {0x14, 0x10};   /* AAC-LC, 16 kHz, stereo */

/* The adapter used as the recorder's writer uses it: tracks, then samples
 * one by one with the record thread's interleaving. */
struct adapter_out {
    MP4FileHandle h = MP4_INVALID_FILE_HANDLE;
    MP4TrackId v = 0, a = 0;
    size_t frames = 0, audio_frames = 0;
    bool ok = true;

    bool open(const std::string &path, const bytes_t &sps, const bytes_t &pps)
    {
        if (sps.size() < 4 || pps.empty())
            return false;
        h = MP4Create(path.c_str(), 0);
        if (h == MP4_INVALID_FILE_HANDLE)
            return false;
        MP4SetTimeScale(h, 90000);
        v = MP4AddH264VideoTrack(h, 90000, 3000, 1920, 1080, sps[1], sps[2], sps[3], 3);
        MP4SetVideoProfileLevel(h, 0x7F);
        MP4AddH264SequenceParameterSet(h, v, sps.data(), (uint16_t)sps.size());
        MP4AddH264PictureParameterSet(h, v, pps.data(), (uint16_t)pps.size());
        a = MP4AddAudioTrack(h, 16000, 1024, MP4_MPEG4_AUDIO_TYPE);
        MP4SetAudioProfileLevel(h, 2);
        MP4SetTrackESConfiguration(h, a, kAsc, 2);
        return true;
    }
    /* One length-prefixed video sample, then the audio frames due by its
     * end; the samples of each second go to the file at its end, as the
     * recorder's writer flushes them before each write of its side index. */
    void video(const uint8_t *d, size_t n, bool sync, const std::vector<bytes_t> &audio)
    {
        ok &= MP4WriteSample(h, v, d, (uint32_t)n, MP4_INVALID_DURATION, 0, sync);
        for (; audio_frames < audio.size() && audio_due(audio_frames, frames); audio_frames++)
            ok &= MP4WriteSample(h, a, audio[audio_frames].data(), (uint32_t)audio[audio_frames].size());
        if (++frames % 30 == 0)
            ok &= MP4FlushSamples(h);
    }
    bool close()
    {
        MP4Close(h);
        return ok;
    }
};

static bool write_adapter(const std::string &path, const segment &s)
{
    adapter_out out;
    if (!out.open(path, s.sps, s.pps))
        return false;
    for (size_t i = 0; i < s.video.size(); i++)
        out.video(s.video[i].data(), s.video[i].size(), s.sync[i], s.audio);
    return out.close();
}

/* The same packets through libavformat's muxer: avcC and the audio
 * configuration as extradata, samples as they are, with the muxer options
 * and flags the adapter sets, and the output flushed once per second of
 * media as the adapter's user does. */
static bool write_lavf(const std::string &path, const segment &s)
{
    AVFormatContext *oc = nullptr;
    if (avformat_alloc_output_context2(&oc, nullptr, "mp4", path.c_str()) < 0)
        return false;
    AVStream *vs = avformat_new_stream(oc, nullptr);
    AVStream *as = avformat_new_stream(oc, nullptr);
    bytes_t avcc = {1, s.sps[1], s.sps[2], s.sps[3], 0xFF, 0xE1, (uint8_t)(s.sps.size() >> 8), (uint8_t)s.sps.size()};
    avcc.insert(avcc.end(), s.sps.begin(), s.sps.end());
    avcc.push_back(1);
    avcc.push_back((uint8_t)(s.pps.size() >> 8));
    avcc.push_back((uint8_t)s.pps.size());
    avcc.insert(avcc.end(), s.pps.begin(), s.pps.end());
    auto set_extra = [](AVCodecParameters *par, const uint8_t *d, size_t n) {
        par->extradata = (uint8_t *)av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE);
        memcpy(par->extradata, d, n);
        par->extradata_size = (int)n;
    };
    vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    vs->codecpar->codec_id = AV_CODEC_ID_H264;
    vs->codecpar->width = 1920;
    vs->codecpar->height = 1080;
    vs->time_base = AVRational{1, 90000};
    set_extra(vs->codecpar, avcc.data(), avcc.size());
    as->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    as->codecpar->codec_id = AV_CODEC_ID_AAC;
    as->codecpar->sample_rate = 16000;
    av_channel_layout_default(&as->codecpar->ch_layout, 2);
    as->codecpar->frame_size = 1024;
    as->time_base = AVRational{1, 16000};
    set_extra(as->codecpar, kAsc, 2);
    oc->flags &= ~AVFMT_FLAG_AUTO_BSF;
    AVDictionary *opts = nullptr;
    av_dict_set_int(&opts, "movie_timescale", 90000, 0);
    av_dict_set_int(&opts, "video_track_timescale", 90000, 0);
    av_dict_set(&opts, "use_editlist", "0", 0);
    av_dict_set(&opts, "flush_packets", "0", 0);
    av_dict_set(&opts, "skip_iods", "0", 0);
    av_dict_set_int(&opts, "iods_video_profile", 0x7F, 0);
    av_dict_set_int(&opts, "iods_audio_profile", 2, 0);
    bool ok = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(oc, &opts) >= 0;
    av_dict_free(&opts);
    AVPacket *pkt = av_packet_alloc();
    auto put = [&](AVStream *st, const bytes_t &d, int64_t pts, int64_t dur, bool key) {
        pkt->data = (uint8_t *)d.data();
        pkt->size = (int)d.size();
        pkt->stream_index = st->index;
        pkt->pts = pkt->dts = av_rescale_q(pts, st == vs ? AVRational{1, 90000} : AVRational{1, 16000}, st->time_base);
        pkt->duration = av_rescale_q(dur, st == vs ? AVRational{1, 90000} : AVRational{1, 16000}, st->time_base);
        pkt->flags = key ? AV_PKT_FLAG_KEY : 0;
        ok &= av_write_frame(oc, pkt) >= 0;   /* not interleaving: as the adapter */
    };
    size_t ai = 0;
    for (size_t i = 0; ok && i < s.video.size(); i++) {
        put(vs, s.video[i], (int64_t)i * 3000, 3000, s.sync[i]);
        for (; ai < s.audio.size() && audio_due(ai, i); ai++)
            put(as, s.audio[ai], (int64_t)ai * 1024, 1024, true);
        if ((i + 1) % 30 == 0)
            avio_flush(oc->pb);
    }
    ok &= av_write_trailer(oc) >= 0;
    av_packet_free(&pkt);
    avio_closep(&oc->pb);
    avformat_free_context(oc);
    return ok;
}

/* --mux: the adapter side as a whole process, working as ffmpeg does: the
 * Annex B file is read in blocks of 4 MiB and each NAL unit written as soon
 * as it is complete (the ADTS file is small and read whole). Start codes
 * are found with memchr, and a NAL unit with a 4-byte start code gets its
 * length prefix in place of it, so the muxer is what takes the time. */
static const size_t kNoCode = (size_t)-1;

/* The 0x01 of the first start code (00 00 01) whose 0x01 is at or after
 * from, or kNoCode. */
static size_t next_start_code(const uint8_t *b, size_t len, size_t from)
{
    for (size_t p = from < 2 ? 2 : from; p < len;) {
        const uint8_t *q = (const uint8_t *)memchr(b + p, 1, len - p);
        if (q == NULL)
            return kNoCode;
        size_t i = (size_t)(q - b);
        if (b[i - 1] == 0 && b[i - 2] == 0)
            return i;
        p = i + 1;
    }
    return kNoCode;
}

static int mux_main(const char *h264, const char *aac, const char *out_path)
{
    std::vector<bytes_t> audio;
    int object, rate, channels;
    if (!split_adts(read_file(aac), &audio, &object, &rate, &channels))
        return 1;
    FILE *in = fopen(h264, "rb");
    if (in == NULL)
        return 1;
    adapter_out out;
    bool opened = false, failed = false, eof = false;
    bytes_t sps, pps, scratch;
    std::vector<uint8_t> buf(4 << 20);
    size_t len = 0;
    size_t cur = kNoCode;   /* the 0x01 of the current NAL unit's start code */
    /* The NAL unit at [begin, end) of buf, its start code just before. */
    auto emit = [&](size_t begin, size_t end) {
        while (end > begin && buf[end - 1] == 0)
            end--;   /* trailing zero bytes belong to the next start code */
        if (end <= begin)
            return;
        int type = buf[begin] & 0x1F;
        if (type == 7 && sps.empty())
            sps.assign(buf.begin() + (long)begin, buf.begin() + (long)end);
        else if (type == 8 && pps.empty())
            pps.assign(buf.begin() + (long)begin, buf.begin() + (long)end);
        if (type != 1 && type != 5)
            return;
        if (!opened && !(opened = out.open(out_path, sps, pps))) {
            failed = true;
            return;
        }
        uint32_t n = (uint32_t)(end - begin);
        uint8_t *p;
        if (begin >= 4 && buf[begin - 4] == 0) {
            p = &buf[begin - 4];   /* 00 00 00 01: the prefix goes in its place */
        } else {
            scratch.resize(n + 4);
            memcpy(scratch.data() + 4, &buf[begin], n);
            p = scratch.data();
        }
        p[0] = (uint8_t)(n >> 24), p[1] = (uint8_t)(n >> 16), p[2] = (uint8_t)(n >> 8), p[3] = (uint8_t)n;
        out.video(p, n + 4, type == 5, audio);
    };
    while (!failed) {
        size_t got = fread(buf.data() + len, 1, buf.size() - len, in);
        len += got;
        eof = got == 0;
        if (cur == kNoCode)
            cur = next_start_code(buf.data(), len, 2);
        while (cur != kNoCode && !failed) {
            size_t next = next_start_code(buf.data(), len, cur + 1);
            if (next == kNoCode && !eof)
                break;   /* the unit may go on in the next block */
            emit(cur + 1, next == kNoCode ? len : next - 2);
            cur = next;
        }
        if (eof)
            break;
        /* keep the unfinished unit with its start code, or the last bytes
         * that may begin one */
        size_t keep = cur != kNoCode ? (cur >= 3 ? cur - 3 : 0) : (len >= 2 ? len - 2 : 0);
        memmove(buf.data(), buf.data() + keep, len - keep);
        len -= keep;
        if (cur != kNoCode)
            cur -= keep;
        if (len == buf.size())
            buf.resize(buf.size() * 2);   /* one unit larger than the block */
    }
    fclose(in);
    return opened && !failed && out.close() ? 0 : 1;
}

/* ---- the recorder's threaded writer ----------------------------------- */

static std::mutex g_done_lock;
static std::condition_variable g_done_cv;
static bool g_done = false;
static std::string g_done_path;
static double g_done_thread_cpu;   /* the writer thread's CPU at its end */

/* Runs on the writer's thread, after it closed and named the file. */
static int writer_done(cdr_mp4_writer_t *ctx)
{
    struct timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    std::lock_guard<std::mutex> lk(g_done_lock);
    g_done = true;
    g_done_path = ctx->path;
    g_done_thread_cpu = ts.tv_sec + ts.tv_nsec / 1e9;
    g_done_cv.notify_all();
    return 0;
}

struct writer_run {
    double wall, cpu, thread_cpu;
    double closing;   /* from the stop to the finish callback: the last
                         queued frames, MP4Close, the names, the sync */
    long dropped;
    std::string file;
};

/* Waits until the writer's ring has a free slot: the feeder of a queued
 * segment goes as fast as the writer drains. The ring's counts are read
 * as its consumer publishes them; the feeder yields rather than sleeps, so
 * the drain measured is the writer's and not a timer's (a 50-us sleep per
 * slot took longer than the writer's work). */
static void wait_for_room(int idx)
{
    const cdr_mp4_writer_t *ctx = (const cdr_mp4_writer_t *)find_if(g_mp4_list, &idx, mp4list_index_eq);
    if (ctx == NULL)
        return;
    while (__atomic_load_n(&ctx->ring.write_count, __ATOMIC_ACQUIRE) -
               __atomic_load_n(&ctx->ring.read_count, __ATOMIC_ACQUIRE) >=
           CDR_RING_SLOTS)
        sched_yield();
}

/* Feeds the segment in capture order at `factor` times real time, or with
 * factor 0 as a queue: each frame as soon as the ring has room. */
static bool run_writer(const std::string &path, const segment &s, double factor, bench_console &con, writer_run *r)
{
    cdr_mp4_writer_t *cfg = (cdr_mp4_writer_t *)calloc(1, sizeof(*cfg));
    snprintf(cfg->path, sizeof(cfg->path), "%s", path.c_str());
    cfg->seconds = (int32_t)(s.video.size() / 30 + 1);
    cfg->audio = 1;
    memcpy(cfg->sps, s.sps.data(), std::min(s.sps.size(), sizeof(cfg->sps)));
    memcpy(cfg->pps, s.pps.data(), std::min(s.pps.size(), sizeof(cfg->pps)));
    cfg->spslen = (int32_t)s.sps.size();
    cfg->ppslen = (int32_t)s.pps.size();
    cfg->timescale = 90000;
    cfg->fps = 30;
    cfg->width = 1920;
    cfg->height = 1080;
    cdr_mp4_set_audio_params(cfg);
    cfg->finish_callbak = writer_done;
    g_done = false;
    long drops_before = con.count();
    double cpu0 = bench_cpu_s(), t0 = bench_now_s();
    int idx = cdr_mp4_writer_create(cfg);
    if (idx < 0)
        return false;
    size_t ai = 0;
    std::vector<uint8_t> buf;
    for (size_t i = 0; i < s.video.size(); i++) {
        double wait = factor > 0 ? t0 + (double)i / 30.0 / factor - bench_now_s() : 0;
        if (wait > 0)
            usleep((useconds_t)(wait * 1e6));
        if (factor == 0)
            wait_for_room(idx);
        /* as the record thread hands them over: start code + NAL unit */
        buf.assign(s.video[i].begin(), s.video[i].end());
        buf[0] = buf[1] = buf[2] = 0, buf[3] = 1;
        cdr_mp4_frame_t f = {CDR_MP4_FRAME_VIDEO, s.sync[i] ? 5 : 1, (uint64_t)i * 33333, (int32_t)buf.size(),
                             buf.data()};
        cdr_mp4_writer_put_frame(idx, &f);
        for (; ai < s.audio.size() && audio_due(ai, i); ai++) {
            cdr_mp4_frame_t a = {CDR_MP4_FRAME_AUDIO, 0, (uint64_t)ai * 64000, (int32_t)s.audio[ai].size(),
                                 (uint8_t *)s.audio[ai].data()};
            if (factor == 0)
                wait_for_room(idx);
            cdr_mp4_writer_put_frame(idx, &a);
        }
    }
    double t_stop = bench_now_s();
    cdr_mp4_writer_stop(idx);
    std::unique_lock<std::mutex> lk(g_done_lock);
    g_done_cv.wait(lk, [] { return g_done; });
    r->closing = bench_now_s() - t_stop;
    r->wall = bench_now_s() - t0;
    r->cpu = bench_cpu_s() - cpu0;
    r->thread_cpu = g_done_thread_cpu;
    r->dropped = con.count() - drops_before;
    r->file = g_done_path;
    return true;
}

/* ---- reading ------------------------------------------------------------ */

/* Every sample of both tracks; returns the bytes read. */
static size_t read_adapter(const std::string &path)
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
            uint8_t *p = buf.data();
            uint32_t len = (uint32_t)buf.size();
            if (!MP4ReadSample(h, id, i, &p, &len))
                return 0;
            total += len;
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
        double t0 = bench_now_s();
        f();
        best = std::min(best, bench_now_s() - t0);
    }
    return best;
}

/* Write system calls of this process and of the children it waited for
 * (the kernel adds a reaped child's counts to its parent's). */
static long write_calls(void)
{
    FILE *f = fopen("/proc/self/io", "r");
    if (f == NULL)
        return -1;
    char line[128];
    long n = -1;
    while (fgets(line, sizeof(line), f))
        if (sscanf(line, "syscw: %ld", &n) == 1)
            break;
    fclose(f);
    return n;
}

/* Two sides of a comparison run in turn, `pairs` times, so that a change
 * of the machine's load falls on both alike: each side's median time and
 * write calls, and the median of the per-pair ratios a / b. Each run
 * starts with no dirty pages (a sync outside the timing), and the order
 * alternates from pair to pair, so that the kernel's write-back throttling
 * of the pages the one side left does not fall on the other. */
struct pair_result {
    double a = 0, b = 0, ratio = 0;
    long writes_a = 0, writes_b = 0;
};

template <typename F> static double timed_run(F run, double *writes)
{
    sync();
    long w0 = write_calls();
    double t0 = bench_now_s();
    run();
    double t = bench_now_s() - t0;
    *writes = (double)(write_calls() - w0);
    return t;
}

template <typename A, typename B> static pair_result interleaved(int pairs, A run_a, B run_b)
{
    std::vector<double> ta, tb, ratio;
    std::vector<double> wa, wb;
    for (int i = 0; i < pairs; i++) {
        double a, b, w_a, w_b;
        if (i % 2 == 0) {
            a = timed_run(run_a, &w_a);
            b = timed_run(run_b, &w_b);
        } else {
            b = timed_run(run_b, &w_b);
            a = timed_run(run_a, &w_a);
        }
        ta.push_back(a);
        tb.push_back(b);
        ratio.push_back(a / b);
        wa.push_back(w_a);
        wb.push_back(w_b);
    }
    pair_result r;
    r.a = bench_median(ta);
    r.b = bench_median(tb);
    r.ratio = bench_median(ratio);
    r.writes_a = (long)bench_median(wa);
    r.writes_b = (long)bench_median(wb);
    return r;
}

/* Video and audio packets and the video duration, as ffprobe reads them. */
static std::string probe(const std::string &file)
{
    std::string out = run_cmd("ffprobe -v error -count_packets -show_entries stream=codec_type,nb_read_packets,duration "
                              "-of csv=p=0 '" + file + "' 2>&1");
    for (char &c : out)
        if (c == '\n')
            c = ' ';
    return out;
}

int main(int argc, char **argv)
{
    if (argc == 5 && strcmp(argv[1], "--mux") == 0)
        return mux_main(argv[2], argv[3], argv[4]);
    int seconds = argc > 1 ? atoi(argv[1]) : 180;
    std::string dir = argc > 2 ? argv[2] : make_temp_dir("bench-mp4");
    bool own_dir = argc <= 2;
    if (seconds <= 0 || dir.empty()) {
        fprintf(stderr, "usage: %s [seconds] [dir] | --mux IN.h264 IN.aac OUT.mp4\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);
    MP4LogSetLevel(MP4_LOG_NONE);
    printf("encoding %d s of 1920x1080 H.264 at %d kbit/s and AAC into %s ...\n", seconds, kKbps, dir.c_str());
    test_media m;
    if (!make_test_media(dir, seconds, 1920, 1080, &m, kKbps))
        return 1;
    segment s;
    make_segment(m.nals, m.aac, &s);
    const int runs = 3, pairs = 5;
    std::string out_a = dir + "/adapter.mp4", out_l = dir + "/lavf.mp4";
    std::string out_pa = dir + "/adapter-process.mp4", out_pf = dir + "/ffmpeg-process.mp4";

    /* a first run of each side outside the figures: files and code warm */
    write_adapter(out_a, s);
    write_lavf(out_l, s);
    pair_result inproc = interleaved(pairs, [&] { write_adapter(out_a, s); }, [&] { write_lavf(out_l, s); });
    double c0 = bench_cpu_s();
    write_adapter(out_a, s);
    double c_adapter = bench_cpu_s() - c0;
    /* the writer ends every segment with a sync, which waits for the
     * file's pages to reach the disk: the muxer's equal work does too */
    sync();
    double w_adapter_sync = best_of(runs, [&] {
        write_adapter(out_a, s);
        sync();
    });
    int st_a = 0, st_f = 0;
    std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    char exe[4096];
    ssize_t n = readlink(self.c_str(), exe, sizeof(exe) - 1);
    exe[n > 0 ? n : 0] = 0;
    std::string in_v = dir + "/in.h264", in_a = dir + "/in.aac";
    auto run_adapter_process = [&] {
        run_cmd(std::string("'") + exe + "' --mux '" + in_v + "' '" + in_a + "' '" + out_pa + "'", &st_a);
    };
    auto run_ffmpeg = [&] {
        run_cmd("ffmpeg -nostdin -v error -y -f h264 -framerate 30 -i '" + in_v + "' -i '" + in_a +
                    "' -c copy -f mp4 '" + out_pf + "'",
                &st_f);
    };
    run_adapter_process();
    run_ffmpeg();
    pair_result proc = interleaved(pairs, run_adapter_process, run_ffmpeg);

    bench_console con;
    con.want = "ring full, frame dropped";
    con.start();
    std::vector<double> factors = {0, 4, 16, 64};
    std::vector<writer_run> wr(factors.size());
    std::vector<bool> wr_ok(factors.size());
    for (size_t i = 0; i < factors.size(); i++)
        wr_ok[i] = run_writer(dir + "/writer-x" + std::to_string((int)factors[i]) + ".mp4", s, factors[i], con, &wr[i]);
    con.stop();

    size_t r1 = 0, r2 = 0;
    double r_adapter = best_of(runs, [&] { r1 = read_adapter(out_a); });
    double r_demux = best_of(runs, [&] { r2 = read_demuxer(out_a); });

    double mib = s.bytes / 1048576.0;
    printf("\nMP4 segment of %d s: %zu video + %zu audio samples, %.1f MiB of media\n", seconds, s.video.size(),
           s.audio.size(), mib);
    printf("writing: medians of %d interleaved pairs; write calls of the process (and its children) per file\n",
           pairs);
    printf("%-58s %9s %8s %8s\n", "", "seconds", "MiB/s", "writes");
    auto row = [&](const char *what, double t, long w) { printf("%-58s %9.3f %8.0f %8ld\n", what, t, mib / t, w); };
    row("in process: adapter (MP4Create .. MP4Close)", inproc.a, inproc.writes_a);
    row("in process: libavformat mp4 muxer, same packets, options", inproc.b, inproc.writes_b);
    printf("  ratio adapter / libavformat (median of the pairs' ratios) %.2f\n", inproc.ratio);
    printf("%-58s %9.3f %8.0f\n", "in process: adapter, then sync as a segment's end does (best)", w_adapter_sync,
           mib / w_adapter_sync);
    row("as a process: bench_mp4 --mux (splits its input)", proc.a, proc.writes_a);
    row("as a process: ffmpeg -c copy (splits its input)", proc.b, proc.writes_b);
    printf("  ratio --mux / ffmpeg (median of the pairs' ratios) %.2f%s\n", proc.ratio,
           st_a || st_f ? "  (a process failed)" : "");
    printf("outputs (video packets, duration; audio packets):\n");
    for (const std::string &f : {out_a, out_l, out_pa, out_pf})
        printf("  %-22s %s\n", f.substr(dir.size() + 1).c_str(), probe(f).c_str());

    printf("\nthreaded writer, fed as a queue (as fast as its ring drains) and at a multiple of real time\n"
           "(finish callback included; CPU of the process, which copies the frames in, and of the writer thread):\n");
    printf("  %-6s %9s %9s %9s %9s %8s  %s\n", "pace", "wall s", "closing s", "CPU s", "thread s", "dropped", "file");
    for (size_t i = 0; i < factors.size(); i++) {
        std::string pace = factors[i] > 0 ? "x" + std::to_string((int)factors[i]) : "queue";
        if (!wr_ok[i]) {
            printf("  %-6s failed\n", pace.c_str());
            continue;
        }
        printf("  %-6s %9.3f %9.3f %9.3f %9.3f %8ld  %s\n", pace.c_str(), wr[i].wall, wr[i].closing, wr[i].cpu,
               wr[i].thread_cpu, wr[i].dropped, probe(wr[i].file).c_str());
    }
    printf("  feeding alone takes %.3f s at x4 (the frames' own pace)\n", s.video.size() / 30.0 / 4);

    printf("\n%-58s %9s %8s\n", "read every sample", "seconds", "MiB/s");
    printf("%-58s %9.3f %8.0f\n", "adapter MP4ReadSample, caller's buffer", r_adapter, r1 / 1048576.0 / r_adapter);
    printf("%-58s %9.3f %8.0f\n", "libavformat demuxer (av_read_frame)", r_demux, r2 / 1048576.0 / r_demux);
    if (r1 != r2)
        printf("note: bytes read differ: adapter %zu, demuxer %zu\n", r1, r2);

    printf("\n");
    if (wr_ok[0])
        printf("must-show: writer drains a queued segment of %zu samples in %.3f s wall (%.3f s before its closing "
               "and sync), %.3f s CPU of its thread; the muxer alone %.3f s wall (%.3f s with the sync), %.3f s CPU\n",
               s.video.size() + s.audio.size(), wr[0].wall, wr[0].wall - wr[0].closing, wr[0].thread_cpu, inproc.a,
               w_adapter_sync, c_adapter);
    if (wr_ok[1])
        printf("must-show: ring full at --speed 4 pace: %ld times (%zu frames fed)\n", wr[1].dropped,
               s.video.size() + s.audio.size());
    auto holds = [](bool ok) { return ok ? "holds" : "DOES NOT HOLD"; };
    printf("must-show: adapter in process %.2fx raw libavformat with the same options (goal at most 1.1x): %s\n",
           inproc.ratio, holds(inproc.ratio <= 1.1));
    printf("must-show: whole process %.2fx ffmpeg -c copy (goal at most 0.6x, aim 0.4x): %s\n", proc.ratio,
           holds(proc.ratio <= 0.6 && !st_a && !st_f));
    /* the recorder's writer: the adapter's writes plus one write of its
     * side index per second */
    long writer_writes = inproc.writes_a + seconds;
    printf("must-show: write calls per %d-s segment: writer %ld (adapter %ld + side index %d), ffmpeg -c copy %ld: "
           "%.2fx (goal within 2x): %s\n",
           seconds, writer_writes, inproc.writes_a, seconds, proc.writes_b,
           proc.writes_b > 0 ? (double)writer_writes / proc.writes_b : 0.0,
           holds(proc.writes_b > 0 && writer_writes <= 2 * proc.writes_b));
    if (own_dir)
        rm_tree(dir);
    return 0;
}
