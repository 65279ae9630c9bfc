/* A protected clip the card cannot take whole: the card (here the
 * process's file-size limit) fills under the clip while it is cut. The
 * phone app hears of no clip then (notification 6 only for a clip that is
 * on the card), the event stays on the card, and the clip is cut again
 * and made once room comes; then the event file goes and the app hears of
 * the clip, which is whole. Runs on a board: the clip goes to
 * /mnt/mmc/GVIDEO on its card, and the app is a real client of the
 * recorder's phone-app server. */
#include "core/cdr_config.h"
#include "core/cdr_mp4_index.h"
#include "core/cdr_record.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"
#include "net/cdr_app_server.h"
#include "net/cdr_pc_discovery.h"
#include "tests/mp4/mp4_test_media.h"
#include "tests/net/app_client.h"
#include "tests/record/record_test_util.h"
#include "tests/support/test_support.h"
#include "tests/support/test_wait.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

namespace {

const int kWait = 60000;

TEST(RecordClipRoom, AClipTheCardCannotTakeKeepsItsEventAndIsMadeOnceRoomComes)
{
    cdr_load_syscfg();
    cdr_set_start_time();
    ASSERT_EQ(0, cdr_sd_mount());
    ASSERT_EQ(CDR_SD_MOUNTED, cdr_sd_get_status());
    cdr_get_device_SN();
    PCCmdUdpStart();
    AppClient app;
    bool in = false;
    for (int i = 0; i < 600 && !in; i++) {   /* the server may still be starting */
        app.Close();
        in = app.Connect() && app.Login(g_cdr_systemconfig.name, g_cdr_systemconfig.password);
        if (!in)
            usleep(100000);
    }
    ASSERT_TRUE(in);

    /* a finished recording of 12 s and the pending event of its segment */
    const std::string tmp = make_temp_dir("cliproom");
    rt_stream stream;
    ASSERT_TRUE(rt_make_stream(tmp, 12, 320, 240, &stream));
    const std::string rec = CDR_SD_VIDEO_DIR "/20240601120000_012.MP4";
    ASSERT_TRUE(rt_write_recording(rec, stream, 0, 360));
    ASSERT_EQ(0, cdr_init_mp4dir(CDR_SD_VIDEO_DIR));
    cdr_mp4dir_add_file(rec.c_str());
    const std::string event_file = CDR_SD_VIDEO_DIR "/20240601120000.mp4" CDR_RECORD_EVENT_SUFFIX;
    std::ofstream(event_file) << "CDREVT1\ntime 20240601120003\nmode 2\nseconds 5\nframe 90\nfollows -\n";
    const std::string clip = CDR_SD_GVIDEO_DIR "/20240601120003_010.mp4";
    cdr_mp4cut_anchor_t anchor = {};
    snprintf(anchor.path, sizeof(anchor.path), "%s", rec.c_str());
    anchor.frame = 90;

    {
        /* no room for the clip */
        FileSizeLimit card(20000);
        ASSERT_EQ(0, cdr_record_request_clip("20240601120003", 10, &anchor, event_file.c_str(), 1));
        {
            std::unique_lock<std::mutex> lk(g_mp4dir_lock);
            ASSERT_TRUE(cdr_mp4cut_wait_drained_locked(lk, kWait));
        }
        EXPECT_NE(0, access(clip.c_str(), F_OK));
        EXPECT_EQ(0, access(event_file.c_str(), F_OK)) << "the event went with its clip not made";
        /* every notification queued so far reaches the app before this one */
        AckPhotoNotify("marker.jpg");
        std::string text;
        ASSERT_TRUE(app.WaitNote(7, &text, kWait));
        EXPECT_EQ("marker.jpg", text);
        EXPECT_FALSE(app.WaitNote(6, &text, 0)) << "the app heard of a clip not on the card: " << text;
    }

    /* room: the clip is cut again and made, the event is done */
    std::string text;
    ASSERT_TRUE(app.WaitNote(6, &text, kWait)) << "no clip once room came";
    EXPECT_EQ("20240601120003_010.mp4", text);
    EXPECT_EQ(0, access(clip.c_str(), F_OK)) << "the app heard of a clip not on the card";
    rt_track v;
    ASSERT_TRUE(rt_read_finished_clip(clip, &v));
    EXPECT_EQ(300u, v.samples.size());
    EXPECT_TRUE(ts_wait_for([&] { return access(event_file.c_str(), F_OK) != 0; }, kWait))
        << "the event stays after its clip";
    rm_tree(tmp);
}

}   // namespace
