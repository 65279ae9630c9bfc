/* The index of recorded files and the clip cutter on real recordings: three
 * consecutive 12-s recordings A, B, C of one stream (A and C begin with an
 * IDR, B with a P frame, as segments that continue a stream do), written
 * by the recorder's MP4 writer into a folder of their own. Clips are read
 * back sample by sample and compared with the recordings they came from. */
#include "core/cdr_mp4_index.h"
#include "core/cdr_mp4_writer.h"
#include "tests/mp4/mp4_test_media.h"
#include "tests/record/record_test_util.h"
#include "tests/support/test_wait.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include <chrono>
#include <thread>

/* pthread_create that fails for the n-th call from now (0: never), so that
 * the index's thread starts can be made to fail. */
static std::atomic<int> g_fail_thread{0};
extern "C" int pthread_create(pthread_t *t, const pthread_attr_t *a, void *(*fn)(void *), void *arg)
{
    typedef int (*real_t)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static real_t real = (real_t)dlsym(RTLD_NEXT, "pthread_create");
    if (g_fail_thread > 0 && --g_fail_thread == 0)
        return EAGAIN;
    return real(t, a, fn, arg);
}

namespace {

/* The longest wait for the index's scan or a clip (ms): a sanitizer build
 * on a busy machine is many times slower than an idle one. */
const int kWait = 60000;

bool at_index_is(llist *l, uint32_t i, const void *p)
{
    return at(l, i) == p;
}

/* Recording names and the frames of the stream each one holds. */
struct rec_t {
    const char *name;
    int first, n;
};
const rec_t kA = {"20240501120000_011.MP4", 0, 350};
const rec_t kB = {"20240501120011_012.MP4", 350, 370};
const rec_t kC = {"20240501120023_012.MP4", 720, 360};

class Mp4Index : public ::testing::Test {
protected:
    static std::string root, dir, keydir;
    static rt_stream stream;

    static void SetUpTestSuite()
    {
        root = make_temp_dir("mp4index");
        ASSERT_FALSE(root.empty());
        ASSERT_TRUE(rt_make_stream(root, 36, 320, 240, &stream));
        ASSERT_EQ(1080u, stream.video.size());
        dir = root + "/VIDEO";
        keydir = root + "/KEY";
        ASSERT_EQ(0, system(("mkdir -p " + dir + " " + keydir).c_str()));
        for (const rec_t &r : {kA, kB, kC})
            ASSERT_TRUE(rt_write_recording(dir + "/" + r.name, stream, r.first, r.n));
        /* A recording whose only sync sample is its first, then B. */
        ASSERT_TRUE(rt_write_recording(keydir + "/" + kA.name, stream, kA.first, kA.n, true));
        ASSERT_TRUE(rt_write_recording(keydir + "/" + kB.name, stream, kB.first, kB.n));
    }
    static void TearDownTestSuite() { rm_tree(root); }

    void TearDown() override { cdr_deinit_mp4dir(); }

    /* Starts the index on d and waits for its scan to bring n items. */
    static void start_index(const std::string &d, size_t n)
    {
        ASSERT_EQ(0, cdr_init_mp4dir(d.c_str()));
        ts_wait_for([&] { return index_paths().size() >= n; }, kWait);
        ASSERT_EQ(n, index_paths().size());
    }
    static std::vector<std::string> index_paths()
    {
        std::vector<std::string> out;
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        for (uint32_t i = 0; pMp4dirinfo && i < size(pMp4dirinfo->mp4list); i++)
            out.push_back(((mp4info_t *)at(pMp4dirinfo->mp4list, i))->path);
        return out;
    }
    static mp4info_t item(const std::string &path)
    {
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        mp4info_t key;
        memset(&key, 0, sizeof(key));
        snprintf(key.path, sizeof(key.path), "%s", path.c_str());
        mp4info_t *it = (mp4info_t *)find_if(pMp4dirinfo->mp4list, &key, mp4info_nameeq);
        return it ? *it : mp4info_t{};
    }
    /* Requests a clip whose window starts at the given recording's start +
     * offset, and waits for it; the clip's path. */
    static std::string cut(const std::string &out_dir, const char *rec_name, int offset, int seconds)
    {
        char t[32];
        time_t when = rt_sec(rec_name) + offset + CDR_MP4DIR_PRE_SECONDS;
        struct tm tm;
        gmtime_r(&when, &tm);
        strftime(t, sizeof(t), "%Y%m%d%H%M%S", &tm);
        char clip[512];
        snprintf(clip, sizeof(clip), "%s/%s_%03d.mp4", out_dir.c_str(), t, seconds);
        EXPECT_EQ(0, cdr_mp4dir_add_cut(t, seconds, out_dir.c_str(), rt_clip_done, nullptr));
        EXPECT_TRUE(rt_wait_clip(clip, kWait)) << clip;
        return clip;
    }
    /* Samples [from, to) (0-based) of a recording's track. */
    static std::vector<bytes_t> samples(const std::string &path, bool video, size_t from, size_t to)
    {
        rt_track t;
        EXPECT_TRUE(rt_read_track(path, video, &t));
        to = std::min(to, t.samples.size());
        return std::vector<bytes_t>(t.samples.begin() + std::min(from, to), t.samples.begin() + to);
    }
};
std::string Mp4Index::root, Mp4Index::dir, Mp4Index::keydir;
rt_stream Mp4Index::stream;

TEST_F(Mp4Index, ScanTakesReadableRecordingsInNameOrder)
{
    /* Beside the recordings: an unreadable file, one whose video time
     * scale is 600, a preview, and an unfinished segment. */
    std::string extra = root + "/EXTRA";
    ASSERT_EQ(0, system(("mkdir -p " + extra + " && cp " + dir + "/*.MP4 " + extra).c_str()));
    ASSERT_EQ(0, system(("head -c 5000 /dev/urandom > " + extra + "/20240501110000_010.MP4").c_str()));
    ASSERT_EQ(0, system(("ffmpeg -v error -f lavfi -i testsrc=size=64x64:rate=10 -t 2 -c:v libx264 "
                         "-video_track_timescale 600 -f mp4 " + extra + "/20240501100000_002.MP4").c_str()));
    ASSERT_EQ(0, system(("touch " + extra + "/20240501120000_011.jpg " + extra + "/20240501120035.mp4").c_str()));

    start_index(extra, 3);
    std::vector<std::string> want = {extra + "/" + kA.name, extra + "/" + kB.name, extra + "/" + kC.name};
    EXPECT_EQ(want, index_paths());

    mp4info_t a = item(want[0]);
    EXPECT_EQ(rt_sec("20240501120000"), a.start);
    EXPECT_EQ(a.start + 11, a.end);
    EXPECT_EQ(11666, a.duration);
    EXPECT_EQ(350u, a.video_samples);
    rt_track audio;
    ASSERT_TRUE(rt_read_track(want[0], false, &audio));
    EXPECT_EQ(audio.samples.size(), a.audio_samples);
    EXPECT_EQ(30, a.fps);
    ASSERT_EQ((int)stream.sps.size(), a.spslen);
    EXPECT_EQ(0, memcmp(stream.sps.data(), a.sps, stream.sps.size()));
    ASSERT_EQ((int)stream.pps.size(), a.ppslen);
    EXPECT_EQ(0, memcmp(stream.pps.data(), a.pps, stream.pps.size()));
}

TEST_F(Mp4Index, SampleCountsBeyond65535AreKept)
{
    std::string big = root + "/BIG";
    ASSERT_EQ(0, system(("mkdir -p " + big).c_str()));
    std::string path = big + "/20240501130000_2333.MP4";
    cdr_mp4_writer_t cfg;
    memset(&cfg, 0, sizeof(cfg));
    snprintf(cfg.path, sizeof(cfg.path), "%s", path.c_str());
    memcpy(cfg.sps, stream.sps.data(), stream.sps.size());
    cfg.spslen = (int32_t)stream.sps.size();
    int w = cdr_mp4_writer_create_direct(&cfg);
    ASSERT_GE(w, 0);
    for (int i = 0; i < 70000; i++) {
        uint8_t nal[] = {0, 0, 0, 1, 0x41, 0x9A, 0x00};
        cdr_mp4_frame_t f = {CDR_MP4_FRAME_VIDEO, 1, 0, (int32_t)sizeof(nal), nal};
        ASSERT_EQ(0, cdr_mp4_writer_write_frame(w, &f));
    }
    cdr_mp4_writer_close(w);

    start_index(big, 1);
    mp4info_t it = item(path);
    EXPECT_EQ(70000u, it.video_samples);
    EXPECT_EQ(it.start + 2333, it.end);
}

TEST_F(Mp4Index, AddFileRefusesMissingAndDuplicatesAndDropsDeletedOldest)
{
    std::string d = root + "/ADD";
    ASSERT_EQ(0, system(("mkdir -p " + d + " && cp " + dir + "/" + kA.name + " " + dir + "/" + kB.name + " " + d)
                           .c_str()));
    start_index(d, 2);
    EXPECT_EQ(-1, cdr_mp4dir_add_file((d + "/20240501120100_010.MP4").c_str()));
    EXPECT_EQ(-1, cdr_mp4dir_add_file((d + "/" + kB.name).c_str()));

    /* Loop deletion took A; the next finished segment takes it out. */
    ASSERT_EQ(0, unlink((d + "/" + kA.name).c_str()));
    ASSERT_EQ(0, system(("cp " + dir + "/" + kC.name + " " + d).c_str()));
    EXPECT_EQ(0, cdr_mp4dir_add_file((d + "/" + kC.name).c_str()));
    std::vector<std::string> want = {d + "/" + kB.name, d + "/" + kC.name};
    EXPECT_EQ(want, index_paths());

    cdr_deinit_mp4dir();
    EXPECT_EQ(-1, cdr_mp4dir_add_file((d + "/" + kC.name).c_str()));
    EXPECT_EQ(-1, cdr_mp4dir_add_cut("20240501120030", 10, d.c_str(), rt_clip_done, nullptr));
}

TEST_F(Mp4Index, ClipAcrossTwoRecordingsStartsAtAnIdrAndCopiesTheirSamples)
{
    start_index(dir, 3);
    std::string out = root + "/clips1";
    ASSERT_EQ(0, system(("mkdir -p " + out).c_str()));
    /* window start 5 s into A: frame 150 is an IDR; 200 frames of A, 100 of B */
    std::string clip = cut(out, kA.name, 5, 10);

    rt_track v, a;
    ASSERT_TRUE(rt_read_track(clip, true, &v));
    ASSERT_TRUE(rt_read_track(clip, false, &a));
    ASSERT_EQ(300u, v.samples.size());
    EXPECT_EQ(156u, a.samples.size());
    EXPECT_TRUE(v.sync[0]);
    std::vector<bytes_t> want = samples(dir + "/" + kA.name, true, 150, 350);
    std::vector<bytes_t> more = samples(dir + "/" + kB.name, true, 0, 100);
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_TRUE(want == v.samples);
    /* audio from trunc(151 / 30 x 15.625) = 78 (1-based) on */
    std::vector<bytes_t> wa = samples(dir + "/" + kA.name, false, 77, 1000);
    std::vector<bytes_t> wb = samples(dir + "/" + kB.name, false, 0, 156 - wa.size());
    wa.insert(wa.end(), wb.begin(), wb.end());
    EXPECT_TRUE(wa == a.samples);

    /* the same clip again is delivered at once, without a cut */
    EXPECT_EQ(0, cdr_mp4dir_add_cut(clip.substr(out.size() + 1, 14).c_str(), 10, out.c_str(), rt_clip_done,
                                    (void *)&out));
    EXPECT_EQ(2, rt_clip_calls(clip));
}

TEST_F(Mp4Index, ClipPastTheNewestRecordingEndsThere)
{
    start_index(dir, 3);
    std::string out = root + "/clips2";
    ASSERT_EQ(0, system(("mkdir -p " + out).c_str()));
    /* 9 s into C (frame 270, an IDR): 90 frames are left, nothing after C */
    std::string clip = cut(out, kC.name, 9, 10);
    rt_track v;
    ASSERT_TRUE(rt_read_track(clip, true, &v));
    EXPECT_TRUE(samples(dir + "/" + kC.name, true, 270, 360) == v.samples);
}

TEST_F(Mp4Index, ClipFromARecordingsStartTakesAudioFromItsFirstFrame)
{
    start_index(dir, 3);
    std::string out = root + "/clips3";
    ASSERT_EQ(0, system(("mkdir -p " + out).c_str()));
    std::string clip = cut(out, kA.name, 0, 2);
    rt_track v, a;
    ASSERT_TRUE(rt_read_track(clip, true, &v));
    ASSERT_TRUE(rt_read_track(clip, false, &a));
    EXPECT_TRUE(samples(dir + "/" + kA.name, true, 0, 60) == v.samples);
    EXPECT_TRUE(samples(dir + "/" + kA.name, false, 0, 31) == a.samples);
}

TEST_F(Mp4Index, NoKeyFrameLeftMovesVideoAndAudioToTheNextRecording)
{
    start_index(keydir, 2);
    std::string out = root + "/clips4";
    ASSERT_EQ(0, system(("mkdir -p " + out).c_str()));
    std::string clip = cut(out, kA.name, 5, 4);
    rt_track v, a;
    ASSERT_TRUE(rt_read_track(clip, true, &v));
    ASSERT_TRUE(rt_read_track(clip, false, &a));
    EXPECT_TRUE(samples(keydir + "/" + kB.name, true, 0, 120) == v.samples);
    EXPECT_TRUE(samples(keydir + "/" + kB.name, false, 0, 62) == a.samples);
}

/* Which recording a window is cut from, over an index of spans. */
TEST(Mp4IndexCover, AWindowStartsInItsRecordingOrAtTheNextAfterAGap)
{
    struct span {
        int64_t start, end;
    };
    /* 100..279, 280..459 and 461..640 follow on (1 and 2 s left between
     * them by truncated names and durations), 700..879 after a real gap */
    const span spans[] = {{100, 279}, {280, 459}, {461, 640}, {700, 879}};
    llist *index = create_llist();
    for (const span &s : spans) {
        mp4info_t *it = (mp4info_t *)calloc(1, sizeof(mp4info_t));
        snprintf(it->path, sizeof(it->path), "/v/%03lld.MP4", (long long)s.start);
        it->start = s.start;
        it->end = s.end;
        push_back(index, it);
    }
    struct {
        int64_t start, end;
        int want;   /* index of the span, -1 none */
    } cases[] = {
        {100, 110, 0}, {278, 288, 0},
        {279, 289, 0},   /* in the second between two that follow on */
        {280, 290, 1},   {459, 469, 1}, {460, 470, 1},
        {461, 471, 2},
        {650, 660, -1},  /* a real gap, the next one starts after the window */
        {650, 710, 3},   /* a real gap: the window starts at the next one */
        {90, 100, -1},   {90, 101, 0}, /* before the first recording */
        {879, 889, -1},  /* past the newest */
        {878, 888, 3},
    };
    for (const auto &c : cases) {
        mp4info_t *got = cdr_mp4dir_cover(index, c.start, c.end);
        int at = -1;
        for (uint32_t i = 0; got && i < size(index); i++)
            if (at_index_is(index, i, got))
                at = (int)i;
        EXPECT_EQ(c.want, at) << "window [" << c.start << ", " << c.end << ")";
    }
    clear(index, free);
    free(index);
}

/* The pair helper hands back both values unchanged, in their order. */
TEST(Mp4IndexPair, BothValuesComeBackInOrder)
{
    const struct {
        int32_t first, second;
    } cases[] = {{0, 0}, {1, 2}, {2, 1}, {-7, 300}, {INT32_MIN, INT32_MAX}};
    for (const auto &c : cases) {
        mp4dir_pair_t p = mp4dir_pair(c.first, c.second);
        EXPECT_EQ(c.first, p.first);
        EXPECT_EQ(c.second, p.second);
    }
}

TEST_F(Mp4Index, RequestsThatCannotBeCutAreRefused)
{
    start_index(dir, 3);
    struct {
        const char *time;
        int seconds;
    } cases[] = {
        {nullptr, 10},           {"20240501120010", 0},  {"20240501120010", -3},
        {"20240501115000", 10},  /* no recording covers 11:49:54 */
        {"2024050112001x", 10},  {"../../etc/x", 10},    {"123456789012345678901", 10},
    };
    for (const auto &c : cases)
        EXPECT_EQ(-1, cdr_mp4dir_add_cut(c.time, c.seconds, root.c_str(), rt_clip_done, nullptr))
            << (c.time ? c.time : "null") << " " << c.seconds;
}

TEST_F(Mp4Index, TheSameClipTwiceIsCutOnceForTheFirstRequest)
{
    start_index(dir, 3);
    std::string out = root + "/clips5";
    ASSERT_EQ(0, system(("mkdir -p " + out).c_str()));
    int first = 1, second = 2;
    EXPECT_EQ(0, cdr_mp4dir_add_cut("20240501120020", 8, out.c_str(), rt_clip_done, &first));
    EXPECT_EQ(0, cdr_mp4dir_add_cut("20240501120020", 8, out.c_str(), rt_clip_done, &second));
    void *user = nullptr;
    std::string clip = out + "/20240501120020_008.mp4";
    ASSERT_TRUE(rt_wait_clip(clip, kWait, &user));
    /* nothing is left to cut: a second cut would have called back by now */
    {
        std::unique_lock<std::mutex> lk(g_mp4dir_lock);
        ASSERT_TRUE(cdr_mp4cut_wait_drained_locked(lk, kWait));
    }
    EXPECT_EQ(1, rt_clip_calls(clip));
    EXPECT_EQ(&first, user);
}

/* A cut is made from the recording it was queued for, whole, or not at all:
 * a clip the card cannot take whole is not left behind unplayable. */
TEST_F(Mp4Index, ACutIsWholeOrNothing)
{
    std::string d = root + "/gone";
    ASSERT_EQ(0, system(("cp -r '" + dir + "' '" + d + "'").c_str()));
    start_index(d, 3);
    std::string out = root + "/clips7";
    ASSERT_EQ(0, system(("mkdir -p " + out).c_str()));
    struct {
        const char *name;
        const char *source;   /* the recording the request was queued for */
        bool remove_file;
        rlim_t room;   /* the card's room for the clip; 0 no limit */
        bool clip;
    } cases[] = {
        {"its recording is there", kA.name, false, 0, true},
        {"the card fills under the clip", kA.name, false, 16384, false},
        {"loop deletion took its recording", kA.name, true, 0, false},
        {"its recording left the index", "20240501115700_179.MP4", false, 0, false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mp4Readinfo_t req;
        memset(&req, 0, sizeof(req));
        snprintf(req.outpath, sizeof(req.outpath), "%s/clip%d.mp4", out.c_str(), n++);
        snprintf(req.srcpath, sizeof(req.srcpath), "%s/%s", d.c_str(), c.source);
        req.start = rt_sec(kA.name) + 2;
        req.end = req.start + 4;
        req.seconds = 4;
        req.callback = rt_clip_done;
        if (c.remove_file) {
            ASSERT_EQ(0, unlink(req.srcpath));
        }
        {
            std::unique_ptr<FileSizeLimit> card;
            if (c.room != 0)
                card.reset(new FileSizeLimit(c.room));
            mp4dirstreamcut(&req);
        }
        EXPECT_EQ(c.clip, access(req.outpath, F_OK) == 0);
    }
}

/* The index's spans in 64 bits: names past 2038 do not wrap. */
TEST_F(Mp4Index, SpansOfNamesPast2038)
{
    std::string d = root + "/y2038";
    ASSERT_EQ(0, system(("mkdir -p " + d).c_str()));
    for (const char *name : {"20240501120000_011.MP4", "20380119031400_011.MP4", "21000101000000_011.MP4"}) {
        std::string path = d + "/" + name;
        ASSERT_EQ(0, system(("cp '" + dir + "/" + kA.name + "' '" + path + "'").c_str()));
        mp4info_t it;
        ASSERT_EQ(0, demuxer_mp4_info(path.c_str(), &it));
        EXPECT_EQ((int64_t)rt_sec(name), it.start) << name;
        EXPECT_EQ(it.start + 11, it.end) << name;
    }
}

/* A start whose thread can't be made is undone whole: no cut is taken, and
 * the next start works. */
TEST_F(Mp4Index, AFailedThreadStartLeavesNoHalfIndex)
{
    for (int failing : {1, 2}) {   /* the scanner's, the cutter's */
        SCOPED_TRACE(failing);
        g_fail_thread = failing;
        EXPECT_EQ(-1, cdr_init_mp4dir(dir.c_str()));
        g_fail_thread = 0;
        EXPECT_EQ(0, cdr_mp4dir_ready());
        EXPECT_EQ(-1, cdr_mp4dir_add_cut("20240501120010", 4, root.c_str(), rt_clip_done, nullptr));
        EXPECT_EQ(-1, cdr_mp4dir_add_file((dir + "/" + kA.name).c_str()));
        start_index(dir, 3);
        cdr_deinit_mp4dir();
    }
}

TEST_F(Mp4Index, TeardownWaitsForTheCutInProgress)
{
    start_index(dir, 3);
    std::string out = root + "/clips6";
    ASSERT_EQ(0, system(("mkdir -p " + out).c_str()));
    std::string clip = out + "/20240501120006_030.mp4";
    ASSERT_EQ(0, cdr_mp4dir_add_cut("20240501120006", 30, out.c_str(), rt_clip_done, nullptr));
    /* as soon as the cutter has taken the request */
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWait);
    for (;;) {
        {
            std::lock_guard<std::mutex> lk(g_mp4dir_lock);
            if (empty(pMp4dirinfo->cutlist))
                break;
        }
        ASSERT_TRUE(std::chrono::steady_clock::now() < give_up) << "the cutter did not take the request";
        usleep(1000);
    }
    cdr_deinit_mp4dir();
    /* the cut was over (its clip closed) and its callback done */
    EXPECT_EQ(1, rt_clip_calls(clip));
    rt_track v;
    EXPECT_TRUE(rt_read_track(clip, true, &v));
    EXPECT_TRUE(v.sync.empty() || v.sync[0]);
}

/* What the track queries say about a file, for comparing two readers. */
struct track_view {
    MP4TrackId id;
    std::string type;
    uint32_t scale;
    MP4Duration duration;
    MP4SampleId samples;
    std::vector<bytes_t> sps, pps;
    bool operator==(const track_view &o) const
    {
        return id == o.id && type == o.type && scale == o.scale && duration == o.duration &&
               samples == o.samples && sps == o.sps && pps == o.pps;
    }
};

std::vector<bytes_t> take_sets(uint8_t **sets, uint32_t *sizes)
{
    std::vector<bytes_t> out;
    for (int i = 0; sets && sets[i]; i++) {
        out.emplace_back(sets[i], sets[i] + sizes[i]);
        free(sets[i]);
    }
    free(sets);
    free(sizes);
    return out;
}

std::vector<track_view> tracks_of(MP4FileHandle h)
{
    std::vector<track_view> out;
    for (uint32_t i = 0; i < MP4GetNumberOfTracks(h); i++) {
        track_view t;
        t.id = MP4FindTrackId(h, (uint16_t)i);
        t.type = MP4GetTrackType(h, t.id);
        t.scale = MP4GetTrackTimeScale(h, t.id);
        t.duration = MP4GetTrackDuration(h, t.id);
        t.samples = MP4GetTrackNumberOfSamples(h, t.id);
        uint8_t **seq = nullptr, **pict = nullptr;
        uint32_t *seq_sizes = nullptr, *pict_sizes = nullptr;
        if (MP4GetTrackH264SeqPictHeaders(h, t.id, &seq, &seq_sizes, &pict, &pict_sizes)) {
            t.sps = take_sets(seq, seq_sizes);
            t.pps = take_sets(pict, pict_sizes);
        }
        out.push_back(t);
    }
    MP4Close(h);
    return out;
}

/* The index reads a file's movie box headers only; for every file the
 * recorder writes (and files of other muxers) that gives what the full
 * reader with its sample tables gives. */
TEST_F(Mp4Index, MovieBoxHeadersGiveWhatTheFullReaderGives)
{
    std::string other = root + "/other";
    ASSERT_EQ(0, system(("mkdir -p " + other).c_str()));
    std::string lavf = other + "/lavf.mp4", faststart = other + "/faststart.mp4";
    const std::string enc = "ffmpeg -v error -f lavfi -i testsrc=size=64x64:rate=30 -f lavfi -i "
                            "sine=sample_rate=16000 -t 3 -c:v libx264 -c:a aac ";
    ASSERT_EQ(0, system((enc + lavf).c_str()));
    ASSERT_EQ(0, system((enc + "-movflags +faststart " + faststart).c_str()));
    std::string big = root + "/BIG/20240501130000_2333.MP4";
    for (const std::string &path : {dir + "/" + kA.name, dir + "/" + kB.name, dir + "/" + kC.name,
                                    keydir + "/" + kA.name, lavf, faststart, big}) {
        SCOPED_TRACE(path);
        if (path == big && access(big.c_str(), F_OK) != 0)
            continue;   /* made by the test of large counts */
        MP4FileHandle full = MP4Read(path.c_str()), light = MP4ReadInfo(path.c_str());
        ASSERT_NE(MP4_INVALID_FILE_HANDLE, full);
        ASSERT_NE(MP4_INVALID_FILE_HANDLE, light);
        std::vector<track_view> want = tracks_of(full), got = tracks_of(light);
        ASSERT_FALSE(want.empty());
        EXPECT_TRUE(want == got);
    }
}

/* Byte edits of a recording: the first box of the given type gets a new
 * size or type, or the file ends inside it. */
struct damage_t {
    const char *name;
    const char *box;
    enum { SIZE, TYPE, CUT } what;
    int64_t value;   /* new size (-1: past the end of the file), new type, bytes kept of the box */
    bool indexed;    /* still indexed (without parameter sets) */
};

bool damage(const std::string &from, const std::string &to, const damage_t &d)
{
    bytes_t b = read_file(from);
    size_t at = 0;
    for (size_t i = 4; i + 4 <= b.size() && !at; i++)
        if (memcmp(&b[i], d.box, 4) == 0)
            at = i - 4;
    if (!at)
        return false;
    if (d.what == damage_t::SIZE) {
        uint64_t size = d.value < 0 ? b.size() - at + 1 : (uint64_t)d.value;
        for (int k = 0; k < 4; k++)
            b[at + k] = (uint8_t)(size >> (24 - 8 * k));
    } else if (d.what == damage_t::TYPE) {
        memcpy(&b[at + 4], "free", 4);
    } else {
        b.resize(at + (size_t)d.value);
    }
    FILE *f = fopen(to.c_str(), "wb");
    bool ok = f && fwrite(b.data(), 1, b.size(), f) == b.size();
    if (f)
        fclose(f);
    return ok;
}

TEST_F(Mp4Index, DamagedRecordingsAreRefusedCleanly)
{
    const damage_t cases[] = {
        {"movie box cut short", "moov", damage_t::CUT, 200, false},
        {"no movie box", "moov", damage_t::CUT, 0, false},
        {"media box of size 0 runs over the movie box", "mdat", damage_t::SIZE, 0, false},
        {"movie box larger than the file", "moov", damage_t::SIZE, -1, false},
        {"track header of size 0", "tkhd", damage_t::SIZE, 0, false},
        {"track header larger than its track", "tkhd", damage_t::SIZE, 0x7FFFFFF0, false},
        {"sample sizes box of 4 bytes", "stsz", damage_t::SIZE, 4, false},
        {"no sample sizes", "stsz", damage_t::TYPE, 0, false},
        {"no sample times", "stts", damage_t::TYPE, 0, false},
        {"no chunk offsets", "stco", damage_t::TYPE, 0, false},
        {"no sample description", "stsd", damage_t::TYPE, 0, false},
        /* as the full reader: the recording is kept, without sets */
        {"no avcC", "avcC", damage_t::TYPE, 0, true},
    };
    std::string d = root + "/damaged";
    ASSERT_EQ(0, system(("mkdir -p " + d).c_str()));
    for (const damage_t &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = d + "/" + kA.name;
        ASSERT_TRUE(damage(dir + "/" + kA.name, path, c));
        mp4info_t it;
        ASSERT_EQ(c.indexed ? 0 : -1, demuxer_mp4_info(path.c_str(), &it));
        if (c.indexed) {
            EXPECT_EQ(350u, it.video_samples);
            EXPECT_EQ(11666, it.duration);
            EXPECT_EQ(0, it.spslen);
            EXPECT_EQ(0, it.ppslen);
        }
    }
}

/* A protected clip over the post-event frames a segment holds after its
 * event (the event's own frame first) and the place of the key frames:
 * segment A holds 10 s of frames and a part second p before the event
 * and c frames from it on; B follows it on. The clip is numbered with the
 * post-event seconds of c frames and 5, and cut by the event's frame (as a
 * finished segment asks), by its whole-second time (as when no anchor can
 * be used), and by the frame from a recording a crash ended (A alone).
 * Whatever the count and the distance o from the window's start to its
 * first key frame, every clip holds the event's frame; the number is
 * c / 30 rounded down + 5, and never below 7. */
TEST_F(Mp4Index, AnEventsClipHoldsItsFrameWhateverItsCountAndKeyFrames)
{
    const int counts[] = {0, 1, 29, 30, 59, 60, 150, 151};
    const int offsets[] = {0, 1, 15, 29};
    const int places[] = {0, 29};
    const char *t0 = "20240601120000";
    for (int c : counts) {
        const int number = cdr_mp4_post_event_seconds(c, 30) + 5;
        if (c >= 60)
            EXPECT_EQ(c / 30 + 5, number) << c;
        else
            EXPECT_EQ(7, number) << c;
        for (int o : offsets) {
            for (int p : places) {
                /* A starts o frames after a key frame, so the second 6 s
                 * before the event's starts o frames before one */
                const int a0 = (30 - o) % 30, e = 300 + p;
                SCOPED_TRACE("count " + std::to_string(c) + ", key frame " + std::to_string(o) +
                             " frames into the window, event " + std::to_string(p) + " frames into its second");
                const std::string d = root + "/event_" + std::to_string(c) + "_" + std::to_string(o) + "_" +
                                      std::to_string(p);
                ASSERT_EQ(0, system(("mkdir -p " + d + "/VIDEO " + d + "/at " + d + "/time " + d + "/crash").c_str()));
                char a_name[64], b_name[64], t[32];
                snprintf(a_name, sizeof(a_name), "%s_%03d.MP4", t0, (e + c) / 30);
                const time_t b_sec = rt_sec(t0) + (e + c) / 30, t_sec = rt_sec(t0) + e / 30;
                struct tm tm;
                gmtime_r(&b_sec, &tm);
                strftime(b_name, sizeof(b_name), "%Y%m%d%H%M%S_013.MP4", &tm);
                gmtime_r(&t_sec, &tm);
                strftime(t, sizeof(t), "%Y%m%d%H%M%S", &tm);
                const std::string a_path = d + "/VIDEO/" + a_name;
                ASSERT_TRUE(rt_write_recording(a_path, stream, a0, e + c));
                ASSERT_TRUE(rt_write_recording(d + "/VIDEO/" + b_name, stream, a0 + e + c, 400));
                start_index(d + "/VIDEO", 2);

                cdr_mp4cut_anchor_t anchor;
                memset(&anchor, 0, sizeof(anchor));
                snprintf(anchor.path, sizeof(anchor.path), "%s", a_path.c_str());
                anchor.frame = e;
                struct {
                    const char *how, *folder;
                    int last;   /* -1: by time */
                } cuts[] = {{"by its frame", "at", 0}, {"by its time", "time", -1}, {"after a crash", "crash", 1}};
                for (const auto &k : cuts) {
                    SCOPED_TRACE(k.how);
                    /* a crash before the event's frame reached the card
                     * leaves nothing to keep */
                    if (k.last == 1 && c == 0)
                        continue;
                    const std::string out = d + "/" + k.folder;
                    anchor.last = k.last;
                    ASSERT_EQ(0, k.last < 0 ? cdr_mp4dir_add_cut(t, number, out.c_str(), rt_clip_done, nullptr)
                                            : cdr_mp4dir_add_cut_at(t, number, out.c_str(), &anchor, rt_clip_done,
                                                                    nullptr));
                    char clip[512];
                    snprintf(clip, sizeof(clip), "%s/%s_%03d.mp4", out.c_str(), t, number);
                    ASSERT_TRUE(rt_wait_clip(clip, kWait)) << clip;
                    rt_track v;
                    ASSERT_TRUE(rt_read_track(clip, true, &v));
                    ASSERT_FALSE(v.sync.empty());
                    EXPECT_TRUE(v.sync[0]);
                    EXPECT_LE(v.samples.size(), (size_t)number * 30);
                    const bytes_t &event = stream.video[(size_t)(a0 + e)];
                    bool held = false;
                    for (const bytes_t &sample : v.samples)
                        held |= sample.size() == event.size() &&
                                std::equal(sample.begin() + 4, sample.end(), event.begin() + 4);
                    EXPECT_TRUE(held) << clip << ": " << v.samples.size() << " frames";
                }
                cdr_deinit_mp4dir();
                rm_tree(d);
            }
        }
    }
}

} // namespace
