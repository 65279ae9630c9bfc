// Photos and clips asked for through the phone app, on a board with the
// recorder's media, record thread and index running in this process: two
// logged-in clients both get the photo (7) and clip (6) notifications; the
// photo is a JPEG with EXIF (exiftool); the protected clip of the photo's
// event and a clip requested with command 6 are copied to /mnt/mmc/tmp,
// play in ffprobe and cover the requested seconds; a clip of more than
// 300 s is refused; the SD information counts the protected clip.
#include "core/cdr_config.h"
#include "core/cdr_mp4_index.h"
#include "core/cdr_record.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"
#include "core/cdr_video_pipeline.h"
#include "net/cdr_app_server.h"
#include "tests/net/app_client.h"
#include "tests/support/test_support.h"
#include "vehicle/cdr_device.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace {

const int kWait = 120000;   // ms: a segment's end and a cut on a loaded machine

std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::string Probe(const std::string &file, const char *stream, const char *entry)
{
    return Trim(ts_run("ffprobe -v error -select_streams " + std::string(stream) + " -count_packets -show_entries stream=" +
                       entry + " -of default=nw=1:nk=1 '" + file + "'"));
}

bool HasSegment()
{
    DIR *d = opendir(CDR_SD_VIDEO_DIR);
    if (!d)
        return false;
    bool found = false;
    while (struct dirent *de = readdir(d))
        found = found || std::regex_match(de->d_name, std::regex("^[0-9]{14}\\.mp4$"));
    closedir(d);
    return found;
}

void Login(AppClient &c)
{
    ASSERT_TRUE(c.Connect());
    ASSERT_TRUE(c.Login(g_cdr_systemconfig.name, g_cdr_systemconfig.password));
}

// A clip of the notification: in /mnt/mmc/tmp, readable, about seconds long.
void ExpectClip(const std::string &name, int seconds)
{
    SCOPED_TRACE(name);
    const std::string path = "/mnt/mmc/tmp/" + name;
    ASSERT_EQ(0, access(path.c_str(), R_OK));
    int st = -1;
    std::string err = ts_run("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &st);
    EXPECT_EQ(0, st);
    EXPECT_EQ("", err);
    int frames = atoi(Probe(path, "v:0", "nb_read_packets").c_str());
    EXPECT_GE(frames, 30 * seconds - 1);
    EXPECT_LE(frames, 30 * (seconds + 1));
    EXPECT_NE("", Probe(path, "a:0", "codec_name"));
}

TEST(AppMedia, PhotoAndClipsThroughTheApp)
{
    cdr_load_syscfg();
    cdr_set_start_time();
    cdr_media_init();
    cdr_record_start();
    ASSERT_EQ(CDR_SD_MOUNTED, cdr_sd_get_status());
    ASSERT_EQ(0, cdr_init_mp4dir(CDR_SD_VIDEO_DIR));
    cdr_get_device_SN();

    AppClient a, b;
    Login(a);
    Login(b);
    AppReply r;
    ASSERT_TRUE(a.Call(14, "cdrSystemCfg.photoWithVideo=\"2\"", &r));
    EXPECT_EQ("OK", r.payload);

    // a photo 8 s into the first segment, so that its clip has 6 s before
    for (int i = 0; i < 600 && !HasSegment(); i++)
        usleep(100000);
    ASSERT_TRUE(HasSegment());
    sleep(8);
    char event[CDR_TIME_STR_LEN];
    cdr_log_get_time(event);
    ASSERT_TRUE(a.SendRaw(ac_frame(7, "", a.token, 9)));

    std::string photo_a, photo_b;
    ASSERT_TRUE(a.WaitNote(7, &photo_a, kWait));
    ASSERT_TRUE(b.WaitNote(7, &photo_b, kWait));
    EXPECT_EQ(photo_a, photo_b);
    EXPECT_TRUE(std::regex_match(photo_a, std::regex("[0-9]{14}\\.jpg"))) << photo_a;
    const std::string photo = std::string(CDR_SD_PHOTO_DIR "/") + photo_a;
    auto tags = ts_tag_lines(ts_run("exiftool -S -FileType -ExifByteOrder -ImageWidth '" + photo + "'"));
    EXPECT_EQ("JPEG", tags["FileType"]);
    EXPECT_NE("", tags["ExifByteOrder"]);
    EXPECT_EQ("1920", tags["ImageWidth"]);

    // the event's picture under its final name, then its protected clip
    std::string pic, clip;
    ASSERT_TRUE(a.WaitNote(7, &pic, kWait));
    EXPECT_TRUE(std::regex_match(pic, std::regex("[0-9]{14}_[0-9]{3}\\.jpg"))) << pic;
    ASSERT_TRUE(a.WaitNote(6, &clip, kWait));
    std::string clip_b;
    ASSERT_TRUE(b.WaitNote(6, &clip_b, kWait));
    EXPECT_EQ(clip, clip_b);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(clip, m, std::regex("([0-9]{14})_([0-9]{3})\\.mp4"))) << clip;
    ExpectClip(clip, atoi(m[2].str().c_str()));

    // the SD information counts the protected clip as protected video: the
    // whole MiB of what GVIDEO holds
    ASSERT_TRUE(a.Call(9, "", &r));
    EXPECT_EQ("cdr_sdinfo.xml", r.payload);
    uint64_t protected_bytes = strtoull(
        ts_run("find " CDR_SD_GVIDEO_DIR " -maxdepth 1 -type f -printf '%s\\n' | awk '{s += $1} END {print s + 0}'")
            .c_str(),
        nullptr, 10);
    ASSERT_GE(protected_bytes, 1u << 20) << "a clip of whole seconds of 1080p";
    EXPECT_EQ(std::to_string(protected_bytes >> 20),
              Trim(ts_run("xmllint --xpath 'string(/cdrSDInformation/protectVideoSize)' /mnt/mmc/tmp/cdr_sdinfo.xml")));

    // clips longer than 300 s are refused at once, even where recordings are
    for (const char *len : {"_301", "_2147483647"}) {
        ASSERT_TRUE(a.Call(6, std::string(event) + len, &r));
        EXPECT_EQ("PARAMERROR", r.payload) << len;
    }

    // a clip of 4 s asked for with command 6 over the same seconds
    ASSERT_TRUE(a.SendRaw(ac_frame(6, std::string(event) + "_4", a.token, 10)));
    std::string asked;
    ASSERT_TRUE(a.WaitNote(6, &asked, kWait));
    EXPECT_TRUE(std::regex_match(asked, std::regex(std::string(event) + "_004\\.mp4"))) << asked;
    ExpectClip(asked, 4);

    g_cdr_device_app_stop_flag = 0;
    sleep(3);
    cdr_deinit_mp4dir();
}

}  // namespace
