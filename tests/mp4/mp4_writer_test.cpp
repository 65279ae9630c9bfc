/* The MP4 writer: index operations on a running segment, the 64-slot ring,
 * NAL units as length-prefixed samples, final names, the thread-less
 * writer's life in the writer list, creation failures and the lock over
 * the list. Files go to temporary directories. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "tests/mp4/mp4_writer_config.h"
#include "core/cdr_mp4_writer.h"
#include "tests/mp4/mp4_test_media.h"

namespace {

const uint8_t k_sps[] = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5};
const uint8_t k_pps[] = {0x68, 0xCE, 0x3C, 0x80};

/* What the finish callback saw, per writer index. */
struct finished_t {
    int calls = 0;
    std::string path, photo;
    int post_event_seconds = 0, protect = 0, photo_set = 0;
};
std::mutex g_fin_lock;
std::condition_variable g_fin_cv;
std::map<int, finished_t> g_finished;

int on_finish(cdr_mp4_writer_t *ctx)
{
    std::lock_guard<std::mutex> lk(g_fin_lock);
    finished_t &f = g_finished[ctx->index];
    f.calls++;
    f.path = ctx->path;
    f.photo = ctx->photo_path;
    f.post_event_seconds = ctx->post_event_seconds;
    f.protect = ctx->protect;
    f.photo_set = ctx->photo_set;
    g_fin_cv.notify_all();
    return 0;
}

bool wait_finished(int index, finished_t *out)
{
    std::unique_lock<std::mutex> lk(g_fin_lock);
    bool ok = g_fin_cv.wait_for(lk, std::chrono::seconds(120), [&] { return g_finished.count(index) > 0; });
    if (ok)
        *out = g_finished[index];
    return ok;
}

/* A writer configuration as the record thread fills it (malloc'ed: a
 * threaded writer owns and frees it). */
cdr_mp4_writer_t *new_config(const std::string &path, int seconds, int audio)
{
    return test_writer_config(path, seconds, audio, std::vector<uint8_t>(k_sps, k_sps + sizeof(k_sps)),
                              std::vector<uint8_t>(k_pps, k_pps + sizeof(k_pps)), on_finish);
}

bytes_t nal(int type, size_t payload)
{
    bytes_t b = {0, 0, 0, 1, (uint8_t)(0x60 | type)};
    for (size_t i = 1; i < payload; i++)
        b.push_back((uint8_t)(i * 7 + type));
    return b;
}

int put_video(int index, int type, size_t payload = 40)
{
    bytes_t b = nal(type, payload);
    cdr_mp4_frame_t f = {CDR_MP4_FRAME_VIDEO, type, 0, (int32_t)b.size(), b.data()};
    return cdr_mp4_writer_put_frame(index, &f);
}

int put_audio(int index)
{
    bytes_t b(100, 0x21);
    cdr_mp4_frame_t f = {CDR_MP4_FRAME_AUDIO, 0, 0, (int32_t)b.size(), b.data()};
    return cdr_mp4_writer_put_frame(index, &f);
}

/* The context of a live writer; only while no writer is being created or
 * removed, since the test reads the list without the module's lock. */
cdr_mp4_writer_t *ctx_of(int index)
{
    return (cdr_mp4_writer_t *)find_if(g_mp4_list, &index, mp4list_index_eq);
}

/* Waits for room in the ring, as a record thread on a healthy card gets. */
void wait_ring_room(const cdr_mp4_writer_t *ctx)
{
    while (ctx->ring.write_count - ctx->ring.read_count >= CDR_RING_SLOTS)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

/* IDR every 30 frames, paced by the ring. */
void put_frames(int index, int count, int first = 0)
{
    const cdr_mp4_writer_t *ctx = ctx_of(index);
    ASSERT_NE(ctx, nullptr);
    for (int i = first; i < first + count; i++) {
        wait_ring_room(ctx);
        ASSERT_EQ(put_video(index, i % 30 == 0 ? 5 : 1), 0);
    }
}

uint32_t samples_of(const std::string &path, const char *type)
{
    MP4FileHandle h = MP4Read(path.c_str());
    if (h == MP4_INVALID_FILE_HANDLE)
        return 0;
    uint32_t n = MP4GetTrackNumberOfSamples(h, MP4FindTrackId(h, 0, type));
    MP4Close(h);
    return n;
}

uint32_t list_size()
{
    return g_mp4_list ? size(g_mp4_list) : 0;
}

/* The first writer of the process, made before any test runs. */
int g_first_index = -2, g_first_write = -2, g_first_close = -2;
std::string g_first_dir;

class FirstWriter : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_first_dir = make_temp_dir("mp4w-first");
        cdr_mp4_writer_t *c = new_config(g_first_dir + "/first.mp4", 10, 1);
        g_first_index = cdr_mp4_writer_create_direct(c);
        free(c);
        bytes_t b = nal(5, 100);
        cdr_mp4_frame_t f = {CDR_MP4_FRAME_VIDEO, 5, 0, (int32_t)b.size(), b.data()};
        g_first_write = cdr_mp4_writer_write_frame(g_first_index, &f);
        g_first_close = cdr_mp4_writer_close(g_first_index);
    }
    void TearDown() override { rm_tree(g_first_dir); }
};
::testing::Environment *const g_env = ::testing::AddGlobalTestEnvironment(new FirstWriter);

class Mp4Writer : public ::testing::Test {
protected:
    void SetUp() override { dir = make_temp_dir("mp4w"); }
    void TearDown() override { rm_tree(dir); }
    std::string dir;
};

TEST(Mp4WriterFirst, FirstWriterOfTheProcessHasIndexZeroAndWorks)
{
    EXPECT_EQ(g_first_index, 0);
    EXPECT_EQ(g_first_write, 0);
    EXPECT_EQ(g_first_close, 0);
    EXPECT_EQ(samples_of(g_first_dir + "/first.mp4", MP4_VIDEO_TRACK_TYPE), 1u);
}

/* Events every second keep extending a 2-s segment: it takes at most
 * twice its planned frames (119), an extension past that is refused with
 * nothing changed, and the post-event seconds are the whole seconds of
 * frames from the first event on. */
TEST_F(Mp4Writer, EventsExtendASegmentUpToTwiceItsLength)
{
    std::string path = dir + "/20240101130000.mp4";
    int idx = cdr_mp4_writer_create(new_config(path, 2, 0));
    ASSERT_GE(idx, 0);
    EXPECT_EQ(cdr_mp4_writer_remaining(idx), 59);
    put_frames(idx, 10);
    /* the first event at frame 10: 30 + (49 mod 30) */
    EXPECT_EQ(cdr_mp4_writer_extend(idx, 1), 0);
    EXPECT_EQ(cdr_mp4_writer_remaining(idx), 49);
    put_frames(idx, 40, 10);
    /* 50 taken and 60 + 9 more: 119, the longest */
    EXPECT_EQ(cdr_mp4_writer_extend(idx, 2), 0);
    EXPECT_EQ(cdr_mp4_writer_remaining(idx), 69);
    put_frames(idx, 60, 50);
    for (int seconds : {1, 2, 5}) {
        EXPECT_EQ(cdr_mp4_writer_extend(idx, seconds), CDR_MP4_WRITER_FULL) << seconds;
        EXPECT_EQ(cdr_mp4_writer_remaining(idx), 9) << seconds;
    }
    put_frames(idx, 9, 110);
    EXPECT_EQ(cdr_mp4_writer_remaining(idx), 0);
    EXPECT_EQ(cdr_mp4_writer_stop(idx), 0);

    finished_t fin;
    ASSERT_TRUE(wait_finished(idx, &fin));
    EXPECT_EQ(samples_of(fin.path, MP4_VIDEO_TRACK_TYPE), 119u);
    EXPECT_EQ(fin.path, dir + "/20240101130000_003.MP4");
    /* 109 frames after the event: 3 s and 19 frames */
    EXPECT_EQ(fin.post_event_seconds, 3);
}

TEST_F(Mp4Writer, IndexOperationsOnARunningSegment)
{
    std::string path = dir + "/20240101120000.mp4";
    int idx = cdr_mp4_writer_create(new_config(path, 180, 1));
    ASSERT_GE(idx, 0);
    EXPECT_EQ(cdr_mp4_writer_remaining(idx), 5399);
    put_frames(idx, 19);
    EXPECT_EQ(cdr_mp4_writer_remaining(idx), 5380);
    /* an event: 133 s more keeps the partial second (5380 mod 30 = 10) */
    EXPECT_EQ(cdr_mp4_writer_extend(idx, 133), 0);
    EXPECT_EQ(cdr_mp4_writer_remaining(idx), 4000);
    EXPECT_EQ(cdr_mp4_writer_extend(idx, 5), 0);
    EXPECT_EQ(cdr_mp4_writer_remaining(idx), 160);
    /* absurd extensions are refused, not wrapped round in 32 bits */
    for (int seconds : {-1, CDR_MP4_EXTEND_MAX_SECONDS + 1, 0x7FFFFFFF / 30 + 1, 0x7FFFFFFF}) {
        EXPECT_EQ(cdr_mp4_writer_extend(idx, seconds), -1) << seconds;
        EXPECT_EQ(cdr_mp4_writer_remaining(idx), 160) << seconds;
    }

    EXPECT_EQ(cdr_mp4_writer_photo_set(idx), 0);
    EXPECT_EQ(cdr_mp4_writer_set_photo(idx, "/mnt/mmc/PHOTO/20240101120010"), 0);
    EXPECT_EQ(cdr_mp4_writer_set_photo(idx, "/mnt/mmc/PHOTO/20240101120020"), -1);
    EXPECT_EQ(cdr_mp4_writer_photo_set(idx), 1);
    EXPECT_EQ(cdr_mp4_writer_set_protect(idx, 1), 0);

    /* 60 video frames after the event, audio does not count */
    put_frames(idx, 60, 19);
    for (int i = 0; i < 20; i++) {
        wait_ring_room(ctx_of(idx));
        ASSERT_EQ(put_audio(idx), 0);
    }
    EXPECT_EQ(cdr_mp4_writer_remaining(idx), 100);
    EXPECT_EQ(cdr_mp4_writer_stop(idx), 0);
    EXPECT_EQ(put_video(idx, 1), -1);
    EXPECT_EQ(put_audio(idx), -1);

    finished_t fin;
    ASSERT_TRUE(wait_finished(idx, &fin));
    EXPECT_EQ(fin.calls, 1);
    EXPECT_EQ(fin.path, dir + "/20240101120000_002.MP4"); /* 79 frames */
    EXPECT_EQ(fin.post_event_seconds, 2);
    EXPECT_EQ(fin.photo, "/mnt/mmc/PHOTO/20240101120010");
    EXPECT_EQ(fin.photo_set, 1);
    EXPECT_EQ(fin.protect, 1);
    EXPECT_EQ(samples_of(fin.path, MP4_VIDEO_TRACK_TYPE), 79u);
    EXPECT_EQ(samples_of(fin.path, MP4_AUDIO_TRACK_TYPE), 20u);
    EXPECT_FALSE(file_exists(path));
    /* a finished writer is gone */
    EXPECT_EQ(cdr_mp4_writer_remaining(idx), -1);
}

TEST(Mp4WriterIndex, UnknownIndexIsRefusedEverywhere)
{
    bytes_t b = nal(1, 10);
    cdr_mp4_frame_t f = {CDR_MP4_FRAME_VIDEO, 1, 0, (int32_t)b.size(), b.data()};
    const std::vector<std::pair<const char *, std::function<int(int)>>> ops = {
        {"put_frame", [&](int i) { return cdr_mp4_writer_put_frame(i, &f); }},
        {"stop", [](int i) { return cdr_mp4_writer_stop(i); }},
        {"remaining", [](int i) { return cdr_mp4_writer_remaining(i); }},
        {"extend", [](int i) { return cdr_mp4_writer_extend(i, 5); }},
        {"set_photo", [](int i) { return cdr_mp4_writer_set_photo(i, "/x"); }},
        {"set_protect", [](int i) { return cdr_mp4_writer_set_protect(i, 1); }},
        {"photo_set", [](int i) { return cdr_mp4_writer_photo_set(i); }},
        {"write_frame", [&](int i) { return cdr_mp4_writer_write_frame(i, &f); }},
        {"close", [](int i) { return cdr_mp4_writer_close(i); }},
    };
    for (int index : {-1, 123456})
        for (const auto &op : ops)
            EXPECT_EQ(op.second(index), -1) << op.first << " " << index;
}

/* A burst of large frames, more than the ring and the memory behind it
 * hold unless the writer keeps up: a frame that finds no room is dropped,
 * and every frame counts against the segment, written or dropped. */
TEST_F(Mp4Writer, FullRingDropsTheFrameButCountsIt)
{
    std::string path = dir + "/20240101130000.mp4";
    int idx = cdr_mp4_writer_create(new_config(path, 180, 0));
    ASSERT_GE(idx, 0);
    const uint64_t drops0 = cdr_mp4_writer_ring_drops();
    const int burst = 120;
    for (int i = 0; i < burst; i++)
        ASSERT_EQ(put_video(idx, i % 30 == 0 ? 5 : 1, 1 << 20), 0);
    EXPECT_EQ(cdr_mp4_writer_remaining(idx), 5399 - burst);
    cdr_mp4_writer_stop(idx);
    finished_t fin;
    ASSERT_TRUE(wait_finished(idx, &fin));
    uint32_t n = samples_of(fin.path, MP4_VIDEO_TRACK_TYPE);
    EXPECT_GE(n, 64u + (CDR_MP4_SPILL_BYTES >> 20) - 1);
    EXPECT_EQ(n + (cdr_mp4_writer_ring_drops() - drops0), (uint64_t)burst);
}

/* Frames that come faster than the writer writes them (a slow card) wait
 * behind its full ring instead of being dropped, and reach the file in
 * the order they came. */
TEST_F(Mp4Writer, BurstBeyondTheRingIsKeptInOrder)
{
    std::string path = dir + "/20240101133000.mp4";
    int idx = cdr_mp4_writer_create(new_config(path, 180, 0));
    ASSERT_GE(idx, 0);
    const uint64_t drops0 = cdr_mp4_writer_ring_drops();
    const int burst = 2000;
    for (int i = 0; i < burst; i++) {
        bytes_t b = nal(i % 30 == 0 ? 5 : 1, 40);
        memcpy(&b[5], &i, sizeof(i));
        cdr_mp4_frame_t f = {CDR_MP4_FRAME_VIDEO, i % 30 == 0 ? 5 : 1, 0, (int32_t)b.size(), b.data()};
        ASSERT_EQ(cdr_mp4_writer_put_frame(idx, &f), 0);
    }
    cdr_mp4_writer_stop(idx);
    finished_t fin;
    ASSERT_TRUE(wait_finished(idx, &fin));
    EXPECT_EQ(cdr_mp4_writer_ring_drops(), drops0);
    MP4FileHandle h = MP4Read(fin.path.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    MP4TrackId v = MP4FindTrackId(h, 0, MP4_VIDEO_TRACK_TYPE);
    ASSERT_EQ(MP4GetTrackNumberOfSamples(h, v), (uint32_t)burst);
    int out_of_order = 0;
    for (int i = 0; i < burst; i++) {
        uint8_t *buf = nullptr;
        uint32_t n = 0;
        ASSERT_TRUE(MP4ReadSample(h, v, i + 1, &buf, &n, nullptr, nullptr, nullptr, nullptr));
        int got = -1;
        if (n >= 5 + sizeof(got))
            memcpy(&got, buf + 5, sizeof(got));
        out_of_order += got != i;
        free(buf);
    }
    MP4Close(h);
    EXPECT_EQ(out_of_order, 0);
}

TEST_F(Mp4Writer, NalUnitsBecomeLengthPrefixedSamples)
{
    std::string path = dir + "/clip.mp4";
    cdr_mp4_writer_t *c = new_config(path, 10, 1);
    int idx = cdr_mp4_writer_create_direct(c);
    free(c);
    ASSERT_GE(idx, 0);

    bytes_t payload(1000);
    for (size_t i = 0; i < payload.size(); i++)
        payload[i] = (uint8_t)(i * 13 + 1);
    auto with_start = [](const bytes_t &p) {
        bytes_t b = {0, 0, 0, 1};
        b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    auto stored = [](const bytes_t &p) {
        bytes_t b = {(uint8_t)(p.size() >> 24), (uint8_t)(p.size() >> 16), (uint8_t)(p.size() >> 8),
                     (uint8_t)p.size()};
        b.insert(b.end(), p.begin(), p.end());
        return b;
    };
    bytes_t sps2 = {0x67, 0x4D, 0x40, 0x28, 0x95};
    bytes_t audio(300, 0x21);
    struct step {
        const char *what;
        uint32_t kind;
        int type;
        bytes_t data;
        int result;
    };
    const std::vector<step> steps = {
        {"IDR of 1000 bytes", CDR_MP4_FRAME_VIDEO, 5, with_start(payload), 0},
        {"P slice of 1000 bytes", CDR_MP4_FRAME_VIDEO, 1, with_start(payload), 0},
        {"P slice of 1 byte", CDR_MP4_FRAME_VIDEO, 1, {0, 0, 0, 1, 0x41}, 0},
        {"start code alone", CDR_MP4_FRAME_VIDEO, 5, {0, 0, 0, 1}, -1},
        {"3 bytes", CDR_MP4_FRAME_VIDEO, 1, {0, 0, 1}, -1},
        {"nothing", CDR_MP4_FRAME_VIDEO, 1, {}, -1},
        {"SPS", CDR_MP4_FRAME_VIDEO, 7, with_start(sps2), 0},
        {"SEI", CDR_MP4_FRAME_VIDEO, 6, with_start({0x06, 0x05, 0x01}), 0},
        {"audio", CDR_MP4_FRAME_AUDIO, 0, audio, 0},
        {"unknown kind", 2, 0, audio, -1},
    };
    for (const step &s : steps) {
        bytes_t d = s.data;
        cdr_mp4_frame_t f = {s.kind, s.type, 0, (int32_t)d.size(), d.empty() ? nullptr : d.data()};
        EXPECT_EQ(cdr_mp4_writer_write_frame(idx, &f), s.result) << s.what;
    }
    EXPECT_EQ(cdr_mp4_writer_write_frame(idx, nullptr), -1);
    ASSERT_EQ(cdr_mp4_writer_close(idx), 0);
    EXPECT_TRUE(file_exists(path)); /* a clip keeps the name it was asked for */

    MP4FileHandle h = MP4Read(path.c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    MP4TrackId v = MP4FindTrackId(h, 0, MP4_VIDEO_TRACK_TYPE), a = MP4FindTrackId(h, 0, MP4_AUDIO_TRACK_TYPE);
    const std::vector<std::pair<bytes_t, bool>> want = {
        {stored(payload), true}, {stored(payload), false}, {{0, 0, 0, 1, 0x41}, false}};
    ASSERT_EQ(MP4GetTrackNumberOfSamples(h, v), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        uint8_t *buf = nullptr;
        uint32_t n = 0;
        bool sync = false;
        ASSERT_TRUE(MP4ReadSample(h, v, i + 1, &buf, &n, nullptr, nullptr, nullptr, &sync));
        EXPECT_EQ(bytes_t(buf, buf + n), want[i].first) << i;
        EXPECT_EQ(sync, want[i].second) << i;
        free(buf);
    }
    EXPECT_EQ(want[0].first[2], 0x03);
    EXPECT_EQ(want[0].first[3], 0xE8);
    ASSERT_EQ(MP4GetTrackNumberOfSamples(h, a), 1u);
    uint8_t **s = nullptr, **p = nullptr;
    uint32_t *ss = nullptr, *ps = nullptr;
    ASSERT_TRUE(MP4GetTrackH264SeqPictHeaders(h, v, &s, &ss, &p, &ps));
    ASSERT_TRUE(s[0] && s[1] && !s[2]);
    EXPECT_EQ(bytes_t(s[0], s[0] + ss[0]), bytes_t(k_sps, k_sps + sizeof(k_sps)));
    EXPECT_EQ(bytes_t(s[1], s[1] + ss[1]), sps2);
    for (int i = 0; s[i]; i++)
        free(s[i]);
    for (int i = 0; p[i]; i++)
        free(p[i]);
    free(s), free(ss), free(p), free(ps);
    MP4Close(h);
}

TEST_F(Mp4Writer, ThreadlessWriterLeavesTheListAtClose)
{
    uint32_t before = list_size();
    cdr_mp4_writer_t *c = new_config(dir + "/c.mp4", 10, 1);
    c->fps = 25; /* forced to the recording's 30 frames/s */
    c->timescale = 1000;
    int idx = cdr_mp4_writer_create_direct(c);
    ASSERT_GE(idx, 0);
    EXPECT_EQ(c->fps, 25); /* the caller's configuration is its own */
    free(c);
    EXPECT_EQ(list_size(), before + 1);
    bytes_t b = nal(5, 50);
    cdr_mp4_frame_t f = {CDR_MP4_FRAME_VIDEO, 5, 0, (int32_t)b.size(), b.data()};
    ASSERT_EQ(cdr_mp4_writer_write_frame(idx, &f), 0);
    ASSERT_EQ(cdr_mp4_writer_close(idx), 0);
    EXPECT_EQ(list_size(), before);
    EXPECT_EQ(cdr_mp4_writer_close(idx), -1);
    EXPECT_EQ(cdr_mp4_writer_write_frame(idx, &f), -1);
    EXPECT_EQ(cdr_mp4_writer_remaining(idx), -1);

    MP4FileHandle h = MP4Read((dir + "/c.mp4").c_str());
    ASSERT_NE(h, MP4_INVALID_FILE_HANDLE);
    MP4TrackId v = MP4FindTrackId(h, 0, MP4_VIDEO_TRACK_TYPE);
    EXPECT_EQ(MP4GetTrackTimeScale(h, v), 90000u);
    EXPECT_EQ(MP4GetTrackDuration(h, v), 3000u);
    MP4Close(h);

    /* a threaded writer's file is its thread's */
    int t = cdr_mp4_writer_create(new_config(dir + "/t.mp4", 180, 0));
    ASSERT_GE(t, 0);
    EXPECT_EQ(cdr_mp4_writer_write_frame(t, &f), -1);
    EXPECT_EQ(cdr_mp4_writer_close(t), -1);
    cdr_mp4_writer_stop(t);
    finished_t fin;
    ASSERT_TRUE(wait_finished(t, &fin));
}

TEST_F(Mp4Writer, FinalNamesOfSegmentAndPreview)
{
    struct name_case {
        const char *folder, *file;
        bool preview;
        const char *mp4, *jpg; /* expected, relative to the folder */
    };
    const std::vector<name_case> cases = {
        {"VIDEO", "20240101120000.mp4", true, "20240101120000_002.MP4", "20240101120000_002.jpg"},
        /* a dot in a folder name does not cut the base name */
        {"card.v1/VIDEO", "20240101120500.mp4", true, "20240101120500_002.MP4", "20240101120500_002.jpg"},
        {"NOPRE", "20240101121000.mp4", false, "20240101121000_002.MP4", nullptr},
    };
    std::vector<int> idx;
    for (const name_case &c : cases) {
        std::string folder = dir + "/" + c.folder;
        ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
        std::string path = folder + "/" + c.file;
        if (c.preview) {
            ASSERT_EQ(system(("printf jpeg > '" + path + "_pre'").c_str()), 0);
        }
        int i = cdr_mp4_writer_create(new_config(path, 180, 0));
        ASSERT_GE(i, 0);
        idx.push_back(i);
    }
    /* the writers run side by side, as a finishing segment and the next do */
    for (int i : idx)
        put_frames(i, 60);
    for (int i : idx)
        cdr_mp4_writer_stop(i);
    for (size_t k = 0; k < cases.size(); k++) {
        const name_case &c = cases[k];
        std::string folder = dir + "/" + c.folder, path = folder + "/" + c.file;
        finished_t fin;
        ASSERT_TRUE(wait_finished(idx[k], &fin));
        EXPECT_EQ(fin.path, folder + "/" + c.mp4) << c.folder;
        EXPECT_TRUE(file_exists(fin.path));
        EXPECT_FALSE(file_exists(path));
        EXPECT_FALSE(file_exists(path + "_pre"));
        if (c.jpg) {
            EXPECT_EQ(read_file(folder + "/" + c.jpg), bytes_t({'j', 'p', 'e', 'g'})) << c.folder;
        }
        std::string listing = run_cmd("ls '" + folder + "'");
        EXPECT_EQ(listing.find(".jpg") != std::string::npos, c.jpg != nullptr) << listing;
    }
}

/* Work on a segment's files from another thread (its preview) holds the
 * writer open: asked to stop, it finishes only once every hold is
 * released, so a preview written late is still renamed with the segment
 * instead of staying behind under its temporary name. */
TEST_F(Mp4Writer, HeldWriterFinishesAfterItsHolds)
{
    std::string path = dir + "/20240101140000.mp4";
    int idx = cdr_mp4_writer_create(new_config(path, 180, 0));
    ASSERT_GE(idx, 0);
    ASSERT_EQ(cdr_mp4_writer_hold(idx), 0);
    ASSERT_EQ(cdr_mp4_writer_hold(idx), 0);
    put_frames(idx, 60);
    cdr_mp4_writer_stop(idx);
    EXPECT_EQ(cdr_mp4_writer_hold(idx), -1) << "a stopping writer takes no new hold";
    /* the ring drains while the holds keep the file open */
    const cdr_mp4_writer_t *ctx = ctx_of(idx);
    ASSERT_NE(ctx, nullptr);
    while (__atomic_load_n(&ctx->ring.read_count, __ATOMIC_ACQUIRE) != ctx->ring.write_count)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    cdr_mp4_writer_release(idx);
    ASSERT_EQ(system(("printf jpeg > '" + path + "_pre'").c_str()), 0);
    {
        std::lock_guard<std::mutex> lk(g_fin_lock);
        EXPECT_EQ(g_finished.count(idx), 0u) << "finished with a hold left";
    }
    cdr_mp4_writer_release(idx);
    finished_t fin;
    ASSERT_TRUE(wait_finished(idx, &fin));
    EXPECT_EQ(fin.path, dir + "/20240101140000_002.MP4");
    EXPECT_EQ(read_file(dir + "/20240101140000_002.jpg"), bytes_t({'j', 'p', 'e', 'g'}));
    EXPECT_FALSE(file_exists(path + "_pre"));
    /* a released writer is gone: its index takes no hold */
    EXPECT_EQ(cdr_mp4_writer_hold(idx), -1);
}

TEST_F(Mp4Writer, CreationFailuresLeaveNoWriter)
{
    struct fail_case {
        const char *what;
        std::string path;
        int audio, sample_rate, fps;
        bool threadless_too; /* the thread-less writer forces 30 frames/s */
    };
    const std::vector<fail_case> cases = {
        {"folder missing", dir + "/none/x.mp4", 1, 16000, 30, true},
        {"no audio track", dir + "/a.mp4", 1, 0, 30, true},
        {"no frame rate", dir + "/f.mp4", 0, 16000, 0, false},
    };
    uint32_t before = list_size();
    for (const fail_case &fc : cases) {
        if (fc.threadless_too) {
            cdr_mp4_writer_t *c = new_config(fc.path, 180, fc.audio);
            c->sample_rate = fc.sample_rate;
            EXPECT_EQ(cdr_mp4_writer_create_direct(c), -1) << fc.what;
            free(c);
        }
        cdr_mp4_writer_t *c = new_config(fc.path, 180, fc.audio);
        c->sample_rate = fc.sample_rate;
        c->fps = fc.fps;
        EXPECT_EQ(cdr_mp4_writer_create(c), -1) << fc.what; /* frees c */
        EXPECT_FALSE(file_exists(fc.path)) << fc.what;
        EXPECT_EQ(list_size(), before) << fc.what;
    }
    EXPECT_EQ(cdr_mp4_writer_create(nullptr), -1);
    EXPECT_EQ(cdr_mp4_writer_create_direct(nullptr), -1);
}

/* Clip writers come and go while event threads look up the running
 * segment: the list stays whole. */
TEST_F(Mp4Writer, ListChangesAndSearchesAreSerialised)
{
    uint32_t before = list_size();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    for (int t = 0; t < 6; t++)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 20; k++) {
                cdr_mp4_writer_t *c = new_config(dir + "/s" + std::to_string(t) + "_" + std::to_string(k) + ".mp4", 10, 1);
                int i = cdr_mp4_writer_create_direct(c);
                free(c);
                bytes_t b = nal(5, 64);
                cdr_mp4_frame_t f = {CDR_MP4_FRAME_VIDEO, 5, 0, (int32_t)b.size(), b.data()};
                if (i < 0 || cdr_mp4_writer_write_frame(i, &f) != 0 || cdr_mp4_writer_close(i) != 0)
                    failures++;
            }
        });
    std::thread searcher([&] {
        unsigned seed = 1;
        while (!done) {
            int i = (int)(rand_r(&seed) % 400);
            cdr_mp4_writer_set_protect(i, 1);
            cdr_mp4_writer_remaining(i);
            cdr_mp4_writer_photo_set(i);
        }
    });
    for (std::thread &t : threads)
        t.join();
    done = true;
    searcher.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(list_size(), before);
}

} // namespace
