/* Protected clips around segment boundaries, on the board: the recorder's
 * media, record thread and index run in this process with 12-s segments,
 * and collisions (photo-with-video events, mode 2) come in the first
 * segment of the boot, just before a boundary, at a boundary (while no
 * writer takes frames) and just after one. Every clip must be cut, play,
 * and hold the frames from the first IDR at or after 6 s before its event:
 * the frame counter the simulated sensor draws into every picture tells
 * which frames a clip holds, and each segment's first frame ties the
 * counter to the clock. */
#include "core/cdr_config.h"
#include "core/cdr_mp4_index.h"
#include "core/cdr_photo.h"
#include "core/cdr_record.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"
#include "core/cdr_video_pipeline.h"
#include "tests/record/record_test_util.h"
#include "tests/support/test_support.h"
#include "vehicle/cdr_device.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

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
    time_t at;   /* the clock when it came (the clip's time, within a second) */
    std::string clip;
};

/* Fires a collision; the second it came in. */
time_t collide()
{
    time_t before = time(nullptr);
    EXPECT_EQ(0, cdr_photo_with_video(2, 5));
    return before;
}

TEST(RecordBoundary, ClipsAroundSegmentBoundariesHoldTheirWindow)
{
    g_mp4filelen = 12000;
    cdr_load_syscfg();
    cdr_media_init();
    cdr_record_start();
    ASSERT_EQ(CDR_SD_MOUNTED, cdr_sd_get_status());
    ASSERT_EQ(0, cdr_init_mp4dir(CDR_SD_VIDEO_DIR));
    const std::regex running("^[0-9]{14}\\.mp4$");

    std::vector<event_t> events;
    /* the first segment of the boot: its window starts before any recording */
    int first = -1;
    for (int i = 0; i < 600 && (first = g_mp4handle) < 0; i++)
        usleep(50000);
    ASSERT_GE(first, 0);
    std::vector<std::string> seg = names_matching(CDR_SD_VIDEO_DIR, running);
    ASSERT_EQ(1u, seg.size());
    const std::string t0 = seg[0].substr(0, 14);
    while (time(nullptr) < rt_sec(t0.c_str()) + 2)
        usleep(20000);
    events.push_back({"in the first segment of the boot", collide(), ""});

    /* just before a boundary: 1 s before a 12-s segment's end */
    int h;
    while ((h = g_mp4handle) == first || h < 0)
        usleep(1000);
    seg = names_matching(CDR_SD_VIDEO_DIR, running);
    ASSERT_FALSE(seg.empty());
    while (time(nullptr) < rt_sec(seg.back().c_str()) + 11)
        usleep(20000);
    events.push_back({"just before a boundary", collide(), ""});

    /* at a boundary: while no writer takes frames */
    while (g_mp4handle == h)
        usleep(200);
    events.push_back({"at a boundary", collide(), ""});

    /* just after a boundary: 1 s into the next segment */
    int held_for;
    while ((held_for = g_mp4handle) < 0)
        usleep(1000);
    while ((h = g_mp4handle) == held_for || h < 0)
        usleep(1000);
    sleep(1);
    events.push_back({"just after a boundary", collide(), ""});

    /* every clip is cut once its segment has finished */
    for (event_t &e : events) {
        SCOPED_TRACE(e.name);
        for (int i = 0; i < 1200 && e.clip.empty(); i++) {
            for (time_t t = e.at; t <= e.at + 1 && e.clip.empty(); t++) {
                char stamp[16];
                struct tm tm;
                gmtime_r(&t, &tm);
                strftime(stamp, sizeof(stamp), "%Y%m%d%H%M%S", &tm);
                std::vector<std::string> c =
                    names_matching(CDR_SD_GVIDEO_DIR, std::regex(std::string("^") + stamp + "_[0-9]{3}\\.mp4$"));
                rt_track v;
                if (!c.empty() && rt_read_track(std::string(CDR_SD_GVIDEO_DIR "/") + c[0], true, &v))
                    e.clip = std::string(CDR_SD_GVIDEO_DIR "/") + c[0];
            }
            if (e.clip.empty())
                usleep(100000);
        }
        ASSERT_FALSE(e.clip.empty()) << "no clip";
    }

    /* power off: the running segment is closed, the index stopped */
    g_cdr_device_app_stop_flag = 0;
    cdr_deinit_mp4dir();

    /* every segment's first frame counter at its time: the counter tied to
     * the clock where the segment began (a simulated board under load may
     * run its frames slower than the clock, so one tie for the whole run
     * would drift) */
    struct tie_t {
        long t;
        int c;
    };
    std::vector<tie_t> ties;
    bytes_t annexb;
    for (const std::string &f : names_matching(CDR_SD_VIDEO_DIR, std::regex("^[0-9]{14}_[0-9]{3}\\.MP4$"))) {
        annexb.clear();
        ASSERT_TRUE(rt_append_annexb(std::string(CDR_SD_VIDEO_DIR "/") + f, 0, 1, true, &annexb)) << f;
        std::vector<int> c = rt_frame_counters(annexb);
        ASSERT_EQ(1u, c.size()) << f;
        ties.push_back({rt_sec(f.c_str()), c[0]});
    }
    ASSERT_FALSE(ties.empty());
    const long t_first = rt_sec(t0.c_str());
    ASSERT_EQ(t_first, ties[0].t);

    for (const event_t &e : events) {
        SCOPED_TRACE(std::string(e.name) + ": " + e.clip);
        rt_track v;
        ASSERT_TRUE(rt_read_track(e.clip, true, &v));
        /* 10 s; a window that starts before the first recording holds what
         * there is of it: from the first frame to the window's end at
         * least, and the protected segment's end at most */
        const long window = e.at - CDR_MP4DIR_PRE_SECONDS;
        if (window >= t_first)
            EXPECT_EQ(300u, v.samples.size());
        else
            EXPECT_GE((long)v.samples.size(), (window + 10 - t_first) * 30 - 30);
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
        /* the window starts 6 s before the event; the clip at the first IDR
         * from there on, or at the first recording when the window starts
         * before it. Names and the event are whole seconds: a second of
         * slack either way, and the IDR up to a second later. */
        tie_t tie = ties[0];
        for (const tie_t &t : ties)
            if (t.t <= window)
                tie = t;
        long want = tie.c + (std::max<long>(window, tie.t) - tie.t) * 30;
        long got = tie.c + ((k[0] - tie.c) & 0xFFFF);
        EXPECT_GE(got, want - 30) << "clip starts at frame " << got << ", window at " << want;
        EXPECT_LE(got, want + 60) << "clip starts at frame " << got << ", window at " << want;
    }

}

} // namespace
