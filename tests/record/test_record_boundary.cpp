/* Protected clips around segment boundaries, on a board whose sensor runs
 * a tenth slower than the wall clock (--pace 0.9, as on a busy machine or
 * after the clock was set from GPS): the recorder's media, record thread
 * and index run in this process with 12-s segments, and collisions
 * (photo-with-video events, mode 2) come just after start-up, 1 s before a
 * boundary, at a boundary (while no writer takes frames) and 1 s after
 * one. Every clip must be cut, play, and hold 10 s of frames from the
 * first IDR at or after 6 s of frames before its event: the frame counter
 * the simulated sensor draws into every picture tells which frames a clip
 * holds, and the sensor's newest frame when the event came is the event's
 * frame. Segment names and the wall clock are not used: they drift apart
 * from the frames here. Last, every finished segment's sound is checked to
 * reach its last picture. */
#include "core/cdr_config.h"
#include "core/cdr_mp4_index.h"
#include "core/cdr_photo.h"
#include "core/cdr_record.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"
#include "core/cdr_video_pipeline.h"
#include "platform/host/sim.h"
#include "tests/record/record_test_util.h"
#include "tests/support/test_support.h"
#include "vehicle/cdr_device.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <regex>

namespace {

std::vector<std::string> names_matching(const char *dir, const std::regex &re)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir);
    if (!d)
        return out;
    while (struct dirent *de = readdir(d))
        if (std::regex_match(de->d_name, re))
            out.push_back(de->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

struct event_t {
    const char *name;
    time_t at, at_hi; /* the clock before and after the event was taken: the
                       * clip is named with a second between them */
    long frame;      /* the sensor's newest frame then (its counter, unwrapped) */
    bool startup;    /* nothing was recorded 6 s before it */
    std::string clip;
};

/* Fires a collision. */
event_t collide(const char *name, bool startup = false)
{
    event_t e{name, time(nullptr), 0, (long)sim_vi_frames() - 1, startup, ""};
    EXPECT_EQ(0, cdr_photo_with_video(2, 5));
    e.at_hi = time(nullptr);
    return e;
}

/* Waits (up to 5 min) until the running writer is another than h and has
 * taken its first frame; its index. */
int next_writer(int h)
{
    int n = -1;
    for (int i = 0; i < 300000 && ((n = g_mp4handle) == h || n < 0); i++)
        usleep(1000);
    return n;
}

/* Frames the writer h has taken; -1 once it is gone. */
int frames_taken(int h)
{
    cdr_mp4_writer_t *w = (cdr_mp4_writer_t *)malloc(sizeof(*w));
    int n = cdr_mp4_writer_snapshot(h, w) == 0 ? w->video_put : -1;
    free(w);
    return n;
}

/* The recorder of this process, with 12-s segments, started for the
 * first case; the power goes off after the last. */
class Recording : public ::testing::Environment {
  public:
    void SetUp() override
    {
        g_mp4filelen = 12000;
        cdr_load_syscfg();
        cdr_media_init();
        cdr_record_start();
        ASSERT_EQ(CDR_SD_MOUNTED, cdr_sd_get_status());
        ASSERT_EQ(0, cdr_init_mp4dir(CDR_SD_VIDEO_DIR));
    }
    void TearDown() override
    {
        /* power off: the running segment is closed, the index stopped */
        g_cdr_device_app_stop_flag = 0;
        cdr_deinit_mp4dir();
    }
};
const ::testing::Environment *g_recording = ::testing::AddGlobalTestEnvironment(new Recording);

/* The clips in GVIDEO that can be read: path and the frame counters of
 * their pictures, unwrapped near around. */
std::map<std::string, std::vector<long>> clips_now(long around)
{
    std::map<std::string, std::vector<long>> out;
    for (const std::string &name : names_matching(CDR_SD_GVIDEO_DIR, std::regex("^[0-9]{14}_[0-9]{3}\\.mp4$"))) {
        const std::string path = std::string(CDR_SD_GVIDEO_DIR "/") + name;
        rt_track v;
        bytes_t annexb;
        if (!rt_read_track(path, true, &v) || v.samples.empty() ||
            !rt_append_annexb(path, 0, v.samples.size(), true, &annexb))
            continue;
        std::vector<long> &k = out[path];
        for (int c : rt_frame_counters(annexb))
            k.push_back(around + (long)(int16_t)(uint16_t)((c - around) & 0xFFFF));
    }
    return out;
}

TEST(RecordBoundary, ClipsAroundSegmentBoundariesHoldTheirWindow)
{
    const int seg_frames = 12 * 30 - 1;

    std::vector<event_t> events;
    /* just after start-up: the window starts before any recording */
    int h = next_writer(-1);
    ASSERT_GE(h, 0);
    for (int i = 0; i < 60000 && frames_taken(h) < 30; i++)
        usleep(1000);
    events.push_back(collide("just after start-up", true));

    /* 1 s before a boundary: 30 frames before the end of the next segment */
    h = next_writer(h);
    ASSERT_GE(h, 0);
    for (int i = 0; i < 60000 && frames_taken(h) >= 0 && frames_taken(h) < seg_frames - 30; i++)
        usleep(1000);
    ASSERT_GE(frames_taken(h), 0);
    events.push_back(collide("1 s before a boundary"));

    /* at a boundary: while no writer takes frames */
    while (g_mp4handle == h)
        usleep(200);
    events.push_back(collide("at a boundary"));

    /* 1 s after a boundary: 30 frames into the segment after the next */
    int held_for = next_writer(h);
    ASSERT_GE(held_for, 0);
    h = next_writer(held_for);
    ASSERT_GE(h, 0);
    for (int i = 0; i < 60000 && frames_taken(h) >= 0 && frames_taken(h) < 30; i++)
        usleep(1000);
    events.push_back(collide("1 s after a boundary"));

    /* every clip is cut once its segment has finished */
    for (event_t &e : events) {
        SCOPED_TRACE(e.name);
        for (int i = 0; i < 1200 && e.clip.empty(); i++) {
            for (time_t t = e.at; t <= e.at_hi && e.clip.empty(); t++) {
                char stamp[16];
                struct tm tm;
                gmtime_r(&t, &tm);
                strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &tm);
                std::vector<std::string> c =
                    names_matching(CDR_SD_GVIDEO_DIR, std::regex(std::string("^") + stamp + "_[0-9]{3}\\.mp4$"));
                rt_track v;
                if (!c.empty() && rt_read_finished_clip(std::string(CDR_SD_GVIDEO_DIR "/") + c[0], &v))
                    e.clip = std::string(CDR_SD_GVIDEO_DIR "/") + c[0];
            }
            if (e.clip.empty())
                usleep(100000);
        }
        ASSERT_FALSE(e.clip.empty()) << "no clip";
    }

    /* the first recording's first frame: where a start-up clip begins */
    std::vector<std::string> recs = names_matching(CDR_SD_VIDEO_DIR, std::regex("^[0-9]{14}_[0-9]{3}\\.MP4$"));
    ASSERT_FALSE(recs.empty());
    bytes_t annexb;
    ASSERT_TRUE(rt_append_annexb(std::string(CDR_SD_VIDEO_DIR "/") + recs[0], 0, 1, true, &annexb));
    std::vector<int> c0 = rt_frame_counters(annexb);
    ASSERT_EQ(1u, c0.size());

    for (const event_t &e : events) {
        SCOPED_TRACE(std::string(e.name) + ": " + e.clip);
        /* the event's photo has its final name, with the clip's number */
        std::string photo = e.clip.substr(e.clip.rfind('/') + 1);
        photo = std::string(CDR_SD_PHOTO_DIR "/") + photo.substr(0, photo.size() - 4) + ".jpg";
        EXPECT_EQ(0, access(photo.c_str(), F_OK)) << photo;

        rt_track v;
        ASSERT_TRUE(rt_read_track(e.clip, true, &v));
        /* the number's seconds (5 s after the event in whole seconds,
         * and 5) of frames; a start-up clip holds what there is: the first
         * recording from its first frame to its end, 5 s after the event */
        const int number = atoi(e.clip.substr(e.clip.size() - 7, 3).c_str());
        EXPECT_EQ(10, number) << e.clip;
        EXPECT_LE(v.samples.size(), (size_t)number * 30);
        /* up to where the recordings end when the last part second of the
         * window reaches past them */
        if (!e.startup) {
            EXPECT_GT(v.samples.size(), (size_t)(number - 1) * 30);
        }
        ASSERT_FALSE(v.sync.empty());
        EXPECT_TRUE(v.sync[0]);
        int st = -1;
        std::string errors = ts_run("ffmpeg -v error -xerror -i '" + e.clip + "' -f null - 2>&1", &st);
        EXPECT_EQ(0, st);
        EXPECT_EQ("", errors);

        annexb.clear();
        ASSERT_TRUE(rt_append_annexb(e.clip, 0, v.samples.size(), true, &annexb));
        std::vector<int> k = rt_frame_counters(annexb);
        ASSERT_EQ(v.samples.size(), k.size());
        /* frame after frame; between two segments only the frames before
         * the next IDR are missing */
        for (size_t i = 1; i < k.size(); i++) {
            int step = (k[i] - k[i - 1]) & 0xFFFF;
            EXPECT_TRUE(step >= 1 && step <= 30) << "frame " << i << ": " << k[i - 1] << " -> " << k[i];
        }
        /* the clip starts at the first IDR at or after 180 frames before
         * the event's frame (a start-up clip: at the first recording's
         * first frame). The recorder ties the event to the frame it was
         * recording, a few frames behind the sensor; an event between two
         * segments to the next segment's first frame, up to a GOP later. */
        long got = e.frame + (long)(int16_t)(uint16_t)((k[0] - e.frame) & 0xFFFF);
        if (e.startup) {
            EXPECT_EQ(c0[0], k[0]) << "the start-up clip does not begin with the first recording";
            long last = e.frame + (long)(int16_t)(uint16_t)((k.back() - e.frame) & 0xFFFF);
            EXPECT_GE(last, e.frame + 120 - 20) << "the start-up clip ends before its window";
            continue;
        }
        long want = e.frame - 180;
        EXPECT_GE(got, want - 20) << "clip starts at frame " << got << ", window at " << want;
        EXPECT_LE(got, want + 60) << "clip starts at frame " << got << ", window at " << want;
    }
}

/* Collisions every 3 s of frames for 34 s of frames (500 s against the
 * recorder's 180-s segments): each extends the running segment by 5 s, but
 * no segment grows past twice its set length (24 s here, 719 frames); an
 * event its segment can no longer take goes to the next segment, which
 * gets its own clip. Every event's frame is in some protected clip. */
TEST(RecordBoundary, EventsEvery3SecondsEndSegmentsAtTwiceTheirLength)
{
    const int longest = 2 * 12 * 30 - 1;
    int h = next_writer(-1);
    ASSERT_GE(h, 0);
    /* a segment of its own, from its start */
    h = next_writer(h);
    ASSERT_GE(h, 0);
    const std::string first = names_matching(CDR_SD_VIDEO_DIR, std::regex("^[0-9]{14}\\.mp4$")).back();
    std::vector<long> frames;
    const uint64_t start = sim_vi_frames();
    for (uint64_t at = start + 30; at < start + 34 * 30; at += 90) {
        for (int i = 0; i < 60000 && sim_vi_frames() < at; i++)
            usleep(1000);
        ASSERT_GE(sim_vi_frames(), at) << "the sensor stopped";
        frames.push_back((long)sim_vi_frames() - 1);
        EXPECT_EQ(0, cdr_photo_with_video(2, 5));
    }
    /* the last event's segment ends 5 s later; its clip is done when its
     * event file is gone */
    ASSERT_GE(next_writer(g_mp4handle), 0);
    for (int i = 0; i < 3000 && !names_matching(CDR_SD_VIDEO_DIR, std::regex(".*_evt$")).empty(); i++)
        usleep(100000);
    EXPECT_TRUE(names_matching(CDR_SD_VIDEO_DIR, std::regex(".*_evt$")).empty()) << "clips not done";
    const std::map<std::string, std::vector<long>> clips = clips_now(frames.back());
    for (long f : frames) {
        std::string in;
        for (const auto &c : clips)
            if (!c.second.empty() && c.second.front() <= f && f <= c.second.back())
                in = c.first;
        EXPECT_FALSE(in.empty()) << "the event at frame " << f << " is in no protected clip";
    }
    /* every recording from the first of these on: at most the longest */
    int longer = 0;
    for (const std::string &name : names_matching(CDR_SD_VIDEO_DIR, std::regex("^[0-9]{14}_[0-9]{3}\\.MP4$"))) {
        if (name.compare(0, 14, first, 0, 14) < 0)
            continue;
        rt_track v;
        ASSERT_TRUE(rt_read_track(std::string(CDR_SD_VIDEO_DIR "/") + name, true, &v)) << name;
        EXPECT_LE(v.samples.size(), (size_t)longest) << name;
        EXPECT_LE(atoi(name.substr(15, 3).c_str()), 24) << name;
        longer += v.samples.size() > 12 * 30 ? 1 : 0;
    }
    EXPECT_GE(longer, 1) << "no segment was extended";
    std::string seen;
    for (const auto &c : clips)
        seen += " " + c.first.substr(c.first.rfind('/') + 1) + " [" + std::to_string(c.second.front()) + ", " +
                std::to_string(c.second.back()) + "]";
    printf("events at frames %ld to %ld; clips:%s\n", frames.front(), frames.back(), seen.c_str());
}

/* Every finished segment's sound reaches its last picture: when its
 * pictures are all in, the segment takes the AAC frames still coming
 * through their encoder up to that picture's time, and no further than
 * one frame past it, so no sound of a boundary is lost however late the
 * sound comes on a busy machine. */
TEST(RecordBoundary, EverySegmentsSoundReachesItsLastPicture)
{
    const double aac_frame_s = 1024.0 / 16000.0;
    int checked = 0;
    for (const std::string &name : names_matching(CDR_SD_VIDEO_DIR, std::regex("^[0-9]{14}_[0-9]{3}\\.MP4$"))) {
        SCOPED_TRACE(name);
        const std::string path = std::string(CDR_SD_VIDEO_DIR "/") + name;
        rt_track v, a;
        ASSERT_TRUE(rt_read_track(path, true, &v));
        ASSERT_TRUE(rt_read_track(path, false, &a));
        const double video_s = v.samples.size() / 30.0, audio_s = a.samples.size() * aac_frame_s;
        EXPECT_GE(audio_s, video_s - aac_frame_s) << a.samples.size() << " AAC frames beside " << v.samples.size()
                                                  << " pictures";
        EXPECT_LE(audio_s, video_s + 2 * aac_frame_s) << a.samples.size() << " AAC frames beside "
                                                      << v.samples.size() << " pictures";
        checked++;
    }
    EXPECT_GE(checked, 3);
}

} // namespace
