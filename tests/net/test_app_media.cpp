// Photos and clips asked for through the phone app, on a board with the
// recorder's media, record thread and index running in this process: two
// logged-in clients both get the photo (7) and clip (6) notifications; the
// photo is a JPEG with EXIF (exiftool); the protected clip of the photo's
// event and a clip requested with command 6 are copied to /mnt/mmc/tmp,
// play in ffprobe and cover the requested seconds; a clip of more than
// 300 s is refused; the SD information counts the protected clip. While a
// segment records, the SD information and the recordings list show the
// card's layout only, never the side files the recorder keeps beside the
// segment; an update archive that would plant an event file and photo for
// a finished recording is refused, and no clip follows at the next start's
// recovery.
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
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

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

// The names in a card folder that match re, sorted.
std::vector<std::string> Names(const char *dir, const std::string &re)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir);
    if (!d)
        return out;
    while (struct dirent *de = readdir(d))
        if (std::regex_match(de->d_name, std::regex(re)))
            out.push_back(de->d_name);
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

bool HasSegment()
{
    return !Names(CDR_SD_VIDEO_DIR, "[0-9]{14}\\.mp4").empty();
}

// Waits for a name in VIDEO that matches re; "" when none comes.
std::string WaitVideoName(const char *re)
{
    for (int i = 0; i < kWait / 100; i++) {
        std::vector<std::string> n = Names(CDR_SD_VIDEO_DIR, re);
        if (!n.empty())
            return n.front();
        usleep(100000);
    }
    return "";
}

std::string XPath(const char *file, const std::string &expr)
{
    return Trim(ts_run("xmllint --xpath '" + expr + "' " + std::string(file)));
}

// The file names of the recordings list that command 4 writes, sorted.
std::vector<std::string> Mp4List(AppClient &c)
{
    AppReply r;
    EXPECT_TRUE(c.Call(4, "", &r));
    EXPECT_EQ("mp4_list.xml", r.payload);
    const char *f = "/mnt/mmc/tmp/mp4_list.xml";
    std::vector<std::string> out;
    int n = atoi(XPath(f, "count(/cdrMp4/mp4)").c_str());
    for (int i = 1; i <= n; i++)
        out.push_back(XPath(f, "string(/cdrMp4/mp4[" + std::to_string(i) + "]/fileName)"));
    std::sort(out.begin(), out.end());
    return out;
}

// The SD information's recording count, first and last recording.
std::string SdMedia(AppClient &c)
{
    AppReply r;
    EXPECT_TRUE(c.Call(9, "", &r));
    EXPECT_EQ("cdr_sdinfo.xml", r.payload);
    const char *f = "/mnt/mmc/tmp/cdr_sdinfo.xml";
    return XPath(f, "string(//recFileCount)") + " " + XPath(f, "string(//firstRecord)") + " " +
           XPath(f, "string(//lastRecord)");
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

    // The first segment records: beside T.mp4 and its preview T.mp4_pre
    // the recorder keeps its side index and the event's file; the app is
    // shown the preview alone, as the card's layout has it.
    const std::string first = WaitVideoName("[0-9]{14}\\.mp4");
    ASSERT_NE("", first);
    const std::string seg = first.substr(0, 14);
    ASSERT_EQ(seg + ".mp4_evt", WaitVideoName((seg + "\\.mp4_evt").c_str()));
    ASSERT_EQ(seg + ".mp4_idx", WaitVideoName((seg + "\\.mp4_idx").c_str()));
    ASSERT_EQ(seg + ".mp4_pre", WaitVideoName((seg + "\\.mp4_pre").c_str()));
    ASSERT_TRUE(Names(CDR_SD_VIDEO_DIR, ".*\\.MP4").empty()) << "the first segment is still recording";
    EXPECT_EQ("1 " + seg + ".mp4_pre " + seg + ".mp4_pre", SdMedia(a));
    EXPECT_TRUE(Mp4List(a).empty());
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

    // The second segment records: the recordings list holds the first
    // segment's recording alone.
    const std::vector<std::string> finished = Names(CDR_SD_VIDEO_DIR, "[0-9]{14}_[0-9]{3}\\.MP4");
    ASSERT_EQ(1u, finished.size());
    EXPECT_EQ(finished, Mp4List(a));

    // An update that would plant an event file and its photo for the
    // finished recording (at the next start every such file becomes a
    // protected clip) is refused whole; the recovery of the next start
    // finds nothing, and no clip but the one asked for below follows.
    const std::string rec = finished[0].substr(0, 14);
    struct tm tm = {};
    ASSERT_NE(nullptr, strptime(rec.c_str(), "%Y%m%d%H%M%S", &tm));
    time_t at = timegm(&tm) + 2;   // 2 s into the recording (frame 60), which is 13 s or longer
    char planted_text[32];
    strftime(planted_text, sizeof(planted_text), "%Y%m%d%H%M%S", gmtime_r(&at, &tm));
    const std::string planted = planted_text;
    ASSERT_EQ(0, system(("rm -rf /tmp/plant && mkdir -p /tmp/plant/VIDEO /tmp/plant/PHOTO && printf "
                         "'CDREVT1\\ntime %s\\nmode 2\\nseconds 5\\nframe 60\\nfollows -\\n' " +
                         planted + " > /tmp/plant/VIDEO/" + rec + ".mp4_evt && printf x > /tmp/plant/PHOTO/" +
                         planted + "_010.jpg && cd /tmp/plant && zip -qr /mnt/mmc/tmp/update.zip VIDEO PHOTO")
                            .c_str()));
    const std::vector<std::string> clips_before = Names(CDR_SD_GVIDEO_DIR, ".*");
    ASSERT_TRUE(a.Call(17, "", &r));
    EXPECT_EQ("ERROR", r.payload);
    EXPECT_TRUE(Names(CDR_SD_VIDEO_DIR, ".*_evt").empty());
    EXPECT_TRUE(Names(CDR_SD_PHOTO_DIR, planted + ".*").empty());
    cdr_sd_recover_segments(CDR_SD_VIDEO_DIR);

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
    EXPECT_EQ(clips_before, Names(CDR_SD_GVIDEO_DIR, ".*"));

    g_cdr_device_app_stop_flag = 0;
    sleep(3);
    cdr_deinit_mp4dir();
}

}  // namespace
