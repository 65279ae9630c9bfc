// The peripherals' events with the recorder running in this process (media,
// record thread, index): a collision gives one factory-test line, one G
// photo and a protected clip that covers it; with `rotate` 3 the picture
// follows the mounting; a paired remote's key 1 gives its test line and a
// photo. The test lines are read from the board's UART2 log.
#include "core/cdr_config.h"
#include "core/cdr_mp4_index.h"
#include "core/cdr_record.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"
#include "core/cdr_video_pipeline.h"
#include "platform/mpi_vpss.h"
#include "tests/record/record_test_util.h"
#include "tests/support/test_support.h"
#include "tests/support/test_wait.h"
#include "vehicle/cdr_bma250.h"
#include "vehicle/cdr_device.h"
#include "vehicle/cdr_device_events.h"
#include "vehicle/cdr_lt8900.h"
#include "vehicle/cdr_uart.h"

#include "boardsim/board_remote.h"
#include "boardsim/boardctl.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <regex>

namespace {

std::vector<std::string> names(const char *dir, const std::regex &re)
{
    std::vector<std::string> found;
    DIR *d = opendir(dir);
    if (!d)
        return found;
    while (struct dirent *de = readdir(d))
        if (std::regex_match(de->d_name, re))
            found.push_back(de->d_name);
    closedir(d);
    return found;
}

size_t uart_lines(const std::string &line)
{
    std::string log = ts_read_text("/run/board/uart2.log");
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        n++;
    return n;
}

// Mirror and flip of the four processing channels agree with want.
bool channels_oriented(int want)
{
    for (int chn = 0; chn < 4; chn++) {
        VPSS_CHN_ATTR_S a;
        memset(&a, 0, sizeof(a));
        if (HI_MPI_VPSS_GetChnAttr(0, chn, &a) != HI_SUCCESS || (int)a.bMirror != want || (int)a.bFlip != want)
            return false;
    }
    return true;
}

TEST(PeripheralEvents, CollisionRotationAndRemote)
{
    cdr_load_syscfg();
    cdr_uart_init();   /* the event lines go out on UART2 */
    cdr_media_init();
    cdr_record_start();
    ASSERT_EQ(CDR_SD_MOUNTED, cdr_sd_get_status());
    ASSERT_EQ(0, cdr_init_mp4dir(CDR_SD_VIDEO_DIR));

    // Upside down (gravity along +X) with rotate 3: mirror and flip off;
    // the usual mounting brings them back.
    g_cdr_systemconfig.videoRecord.rotate = 3;
    ASSERT_EQ(0, boardctl_accel(-32, 0, 0, 0));
    cdr_bma250_init(1);
    ASSERT_EQ(0, cdr_bma250_setevent_callbak(cdr_bma250_cb_pro));
    cdr_bma250_set_sensitivity(g_cdr_systemconfig.accelerationSensorSensitivity);
    ASSERT_TRUE(ts_wait_for([] { return channels_oriented(1); }, 60000));
    ASSERT_EQ(0, boardctl_accel(32, 0, 0, 0));
    EXPECT_TRUE(ts_wait_for([] { return channels_oriented(0); }, 60000));
    ASSERT_EQ(0, boardctl_accel(-32, 0, 0, 0));
    EXPECT_TRUE(ts_wait_for([] { return channels_oriented(1); }, 60000));

    // The first segment, 8 s (clock) after its start.
    std::vector<std::string> segs;
    ASSERT_TRUE(ts_wait_for([&] { return !(segs = names(CDR_SD_VIDEO_DIR, std::regex("^[0-9]{14}\\.mp4$"))).empty(); },
                         90000));
    while (time(NULL) < rt_sec(segs[0].c_str()) + 8)
        usleep(100000);

    // A 400-ms shock of 29.4 m/s² (level 2: 15.0).
    char event[CDR_TIME_STR_LEN];
    cdr_log_get_time(event);
    ASSERT_EQ(0, boardctl_accel(-96, 0, 0, 400));
    std::regex clip_re("^[0-9]{14}_[0-9]{3}\\.mp4$");
    std::vector<std::string> clips;
    rt_track v;
    ASSERT_TRUE(ts_wait_for(
        [&] {
            clips = names(CDR_SD_GVIDEO_DIR, clip_re);
            return clips.size() == 1 && rt_read_finished_clip(std::string(CDR_SD_GVIDEO_DIR "/") + clips[0], &v);
        },
        60000))
        << "no protected clip";
    EXPECT_EQ(1u, uart_lines("$TEST,GSENSOR,TRIGGER"));
    EXPECT_EQ(1u, names(CDR_SD_PHOTO_DIR, std::regex("^G[0-9]{14}\\.jpg$")).size());

    // The clip T_N holds N seconds from 6 s before the protect request T,
    // which follows the photo; it covers the shock and plays.
    const long t = rt_sec(clips[0].substr(0, 14).c_str()), n = atol(clips[0].substr(15, 3).c_str());
    EXPECT_LE(rt_sec(event), t);
    EXPECT_LE(t - 6, rt_sec(event));
    EXPECT_LE(rt_sec(event) + 1, t - 6 + n);
    const std::string path = std::string(CDR_SD_GVIDEO_DIR "/") + clips[0];
    int status = -1;
    ts_run("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &status);
    EXPECT_EQ(0, status);
    ASSERT_FALSE(v.sync.empty());
    EXPECT_TRUE(v.sync[0]);

    // The remote, paired: key 1 gives its line and a photo.
    ASSERT_EQ(1, cdr_lt8900_init());
    ASSERT_EQ(0, cdr_lt8900_setevent_callbak(cdr_lt8900_cb_pro));
    cdr_lt8900_set_mode(2);
    ASSERT_EQ(0, boardctl_remote_pair());
    ASSERT_TRUE(ts_wait_for([] { return board_remote_paired_id() == g_usDevceID; }, 30000));
    // A photo whose picture does not come within its 2 s (a sanitizer
    // build on busy cores) is not taken, as on the board: the key is
    // pressed again, as its user would.
    size_t photos = names(CDR_SD_PHOTO_DIR, std::regex("^[0-9]{14}\\.jpg$")).size();
    bool taken = false;
    for (size_t press = 1; press <= 5 && !taken; press++) {
        ASSERT_EQ(0, boardctl_remote_key(1));
        ASSERT_TRUE(ts_wait_for([&] { return uart_lines("$TEST,2.4G,TRIGGER") == press; }, 30000));
        taken = ts_wait_for(
            [&] { return names(CDR_SD_PHOTO_DIR, std::regex("^[0-9]{14}\\.jpg$")).size() == photos + 1; }, 30000);
    }
    EXPECT_TRUE(taken) << "key 1 took no photo in 5 presses";

    g_cdr_device_app_stop_flag = 0;
    sleep(3);
    cdr_deinit_mp4dir();
}

}  // namespace
