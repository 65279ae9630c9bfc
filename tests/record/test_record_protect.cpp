/* A protected segment on the board: the recorder's media, record thread and
 * index run in this process; a collision's photo-with-video event (mode 2)
 * extends the running segment by 5 s and protects it. When the segment
 * ends, its picture is renamed T_N.jpg in /mnt/mmc/PHOTO and the clip
 * T_N.mp4 is cut into /mnt/mmc/GVIDEO: N seconds from 6 s before the
 * event, starting at an IDR. */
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

/* The first name in dir that matches re (empty when none). */
std::string find_name(const char *dir, const std::regex &re)
{
    std::string found;
    DIR *d = opendir(dir);
    if (!d)
        return found;
    while (struct dirent *de = readdir(d))
        if (found.empty() && std::regex_match(de->d_name, re))
            found = de->d_name;
    closedir(d);
    return found;
}

std::string probe(const std::string &file, const char *stream, const char *entry)
{
    std::string out = ts_run("ffprobe -v error -select_streams " + std::string(stream) + " -count_packets " +
                             "-show_entries stream=" + entry + " -of default=nw=1:nk=1 '" + file + "'");
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(RecordProtect, AProtectedSegmentYieldsItsClipInGvideo)
{
    cdr_load_syscfg();
    cdr_media_init();
    cdr_record_start();
    ASSERT_EQ(CDR_SD_MOUNTED, cdr_sd_get_status());
    ASSERT_EQ(0, cdr_init_mp4dir(CDR_SD_VIDEO_DIR));

    /* the first segment, 8 s (clock) after its start */
    std::string seg;
    for (int i = 0; i < 900 && seg.empty(); i++) {
        usleep(100000);
        seg = find_name(CDR_SD_VIDEO_DIR, std::regex("^[0-9]{14}\\.mp4$"));
    }
    ASSERT_FALSE(seg.empty());
    while (time(NULL) < rt_sec(seg.c_str()) + 8)
        usleep(100000);

    char event[CDR_TIME_STR_LEN];
    cdr_log_get_time(event);
    EXPECT_EQ(0, cdr_photo_with_video(2, 5));

    /* the clip is there once it is written */
    std::regex clip_re("^[0-9]{14}_[0-9]{3}\\.mp4$");
    std::string clip;
    rt_track v;
    for (int i = 0; i < 1800; i++) {
        usleep(100000);
        clip = find_name(CDR_SD_GVIDEO_DIR, clip_re);
        if (!clip.empty() && rt_read_finished_clip(std::string(CDR_SD_GVIDEO_DIR "/") + clip, &v))
            break;
    }
    ASSERT_FALSE(clip.empty()) << "no clip in GVIDEO";
    const std::string t = clip.substr(0, 14), n = clip.substr(15, 3);
    EXPECT_LE(rt_sec(event), rt_sec(t.c_str()));
    EXPECT_LE(rt_sec(t.c_str()), rt_sec(event) + 1);
    /* 5 s after the event and the part of a second the segment had to
     * go, in whole seconds, + 5 */
    const int number = atoi(n.c_str());
    EXPECT_EQ(10, number) << n;

    const std::string path = std::string(CDR_SD_GVIDEO_DIR "/") + clip;
    EXPECT_EQ(0, access((std::string(CDR_SD_PHOTO_DIR "/") + t + "_" + n + ".jpg").c_str(), F_OK));
    /* its window's frames: 10 s, which the segment holds (a frame the
     * writer's ring had no room for on a busy machine is not in it) */
    const int frames = atoi(probe(path, "v:0", "nb_read_packets").c_str());
    EXPECT_LE(frames, number * 30);
    EXPECT_GE(frames, (number - 1) * 30);
    const int audio = atoi(probe(path, "a:0", "nb_read_packets").c_str());
    EXPECT_LE(audio, number * 16000 / 1024);
    EXPECT_GT(audio, (number - 1) * 16000 / 1024);
    ASSERT_FALSE(v.sync.empty());
    EXPECT_TRUE(v.sync[0]);
    /* the event shortened the segment */
    std::string done = find_name(CDR_SD_VIDEO_DIR, std::regex("^" + seg.substr(0, 14) + "_([0-9]{3})\\.MP4$"));
    EXPECT_FALSE(done.empty());
    EXPECT_NE(seg.substr(0, 14) + "_179.MP4", done);

    /* power off: the record thread ends, its segment is closed */
    g_cdr_device_app_stop_flag = 0;
    EXPECT_EQ(0, cdr_record_wait_writers(60000));
    cdr_deinit_mp4dir();
}

} // namespace
