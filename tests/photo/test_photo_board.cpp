// Still pictures inside a board: photos with previews and EXIF, the JPEG
// channels after failed captures, photos from several threads at once,
// photo-with-video events on MP4 writers driven from the live recording
// channel, and the index pictures every 20 s. The card is mounted the way
// the recorder mounts it; the files are read by ffprobe/ffmpeg and exiftool.
#include "cdr_exif/cdr_exif.h"
#include "core/cdr_audio.h"
#include "core/cdr_mp4_writer.h"
#include "core/cdr_photo.h"
#include "core/cdr_record.h"
#include "core/cdr_stream_para.h"
#include "core/cdr_util.h"
#include "core/cdr_video_pipeline.h"
#include "boardsim/board_state.h"
#include "platform/mpi_venc.h"
#include "platform/host/sim.h"
#include "platform/mpi_vpss.h"
#include "tests/video/video_test_util.h"
#include "tests/support/test_support.h"
#include "vehicle/cdr_gps.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef std::vector<uint8_t> Bytes;

time_t g_qcif_started;   // when the index-picture thread was started
Bytes g_sps, g_pps;      // of the recording channel, without start codes

std::string ClockText(time_t t, const char *fmt)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[64];
    strftime(buf, sizeof(buf), fmt, &tm);
    return buf;
}

// The name time of a photo, "%Y%m%d%H%M%S".
std::string Stamp(time_t t) { return ClockText(t, "%Y%m%d%H%M%S"); }

time_t StampTime(const std::string &stamp)
{
    struct tm tm;
    memset(&tm, 0, sizeof(tm));
    if (sscanf(stamp.c_str(), "%4d%2d%2d%2d%2d%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
               &tm.tm_min, &tm.tm_sec) != 6)
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return timegm(&tm);
}

bool Exists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

std::set<std::string> Dir(const std::string &dir)
{
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            names.insert(e->d_name);
    closedir(d);
    return names;
}

// A JPEG of that size that ffmpeg decodes without a single complaint.
::testing::AssertionResult IsJpeg(const std::string &path, int w, int h)
{
    int st = -1;
    std::string info = vt_run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height "
                              "-of csv=p=0 '" + path + "' 2>&1", &st);
    std::string want = "mjpeg," + std::to_string(w) + "," + std::to_string(h) + "\n";
    if (st != 0 || info != want)
        return ::testing::AssertionFailure() << path << ": " << info;
    std::string dec = vt_run("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &st);
    if (st != 0 || !dec.empty())
        return ::testing::AssertionFailure() << path << " decodes with: " << dec;
    return ::testing::AssertionSuccess();
}

// exiftool's "Tag: value" lines, numbers as numbers.
std::map<std::string, std::string> ExifTool(const std::string &path)
{
    std::string out = vt_run("exiftool -n -S -GPS:GPSLatitudeRef -GPS:GPSLatitude -GPS:GPSLongitudeRef "
                             "-GPS:GPSLongitude -GPS:GPSSpeedRef -GPS:GPSSpeed -ExifIFD:DateTimeOriginal "
                             "-IFD0:Make -IFD0:Model -Warning -Error '" + path + "' 2>&1");
    return ts_tag_lines(out);
}

// Photos are named by the second: start a photo at the beginning of one.
void WaitNextSecond()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    std::this_thread::sleep_for(std::chrono::nanoseconds(1000000000L - ts.tv_nsec + 20000000L));
}

// Takes one frame from the recording channel; false on time-out (a
// sanitizer build on a busy machine encodes many times slower).
bool NextVideoFrame(VtFrame *f, int timeout_ms = 60000) { return vt_get_frame(0, f, timeout_ms); }

void DrainVideo()
{
    VtFrame f;
    while (NextVideoFrame(&f, 0)) {
    }
}

std::vector<std::string> PromptQueue()
{
    std::vector<std::string> files;
    void *p;
    while (cdr_ring_pop(&g_prompt_player.queue, &p)) {
        files.push_back((const char *)p);
        free(p);
    }
    return files;
}

// One board for the whole run: the card, the video pipeline, the
// index-picture thread, and the recording channel's parameter sets.
class BoardEnv : public ::testing::Environment {
public:
    void SetUp() override
    {
        my_system("mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/");
        for (const char *d : {"/mnt/mmc/VIDEO", "/mnt/mmc/PHOTO", "/mnt/mmc/INDEX"})
            mkdir(d, 0755);
        ASSERT_EQ(0, Video_SubSystem_Init());
        ASSERT_EQ(0, cdr_create_qcif_thread());
        g_qcif_started = time(nullptr);
        EXPECT_EQ(CDR_PHOTO_QCIF_CHN, gsqcif_stPara.s32VencChn);

        VtFrame f;
        for (int i = 0; i < 120 && (g_sps.empty() || g_pps.empty()); i++) {
            ASSERT_TRUE(NextVideoFrame(&f));
            for (auto &p : f.packs) {
                if (p.type == 7)
                    g_sps.assign(p.data.begin() + 4, p.data.end());
                if (p.type == 8)
                    g_pps.assign(p.data.begin() + 4, p.data.end());
            }
        }
        ASSERT_FALSE(g_sps.empty());
        ASSERT_FALSE(g_pps.empty());
    }
};
::testing::Environment *const g_board_env = ::testing::AddGlobalTestEnvironment(new BoardEnv);

class PhotoBoard : public ::testing::Test {};

// ---- photos --------------------------------------------------------------

struct PhotoCase {
    const char *name;
    int accel;
    const char *sentence;   // fed to the GPS record before the photo
    double latitude, longitude;
    const char *speed;
    const char *when;       // nullptr: the clock's time at the photo
};

const PhotoCase kPhotoCases[] = {
    {"before any fix", 0, "$GPRMC,,V,,,,,,,,,,N*00\r\n", 22 + 27 / 60.0 + 11 / 3600.0,
     113 + 46 / 60.0 + 10 / 3600.0, "0", nullptr},
    {"accelerometer with a fix", 1, "$GPRMC,040000.00,A,2232.1234,N,11402.5678,E,10.0,45.0,010524,,,A*00\r\n",
     22 + 32 / 60.0 + 7 / 3600.0, 114 + 2 / 60.0 + 34 / 3600.0, "18", "2024-05-01 12:00:01"},
    {"with a fix", 0, "$GNRMC,155959.000,A,3114.4120,N,12128.7960,E,0.52,201.6,311224,,,D*7A\r\n",
     31 + 14 / 60.0 + 24 / 3600.0, 121 + 28 / 60.0 + 47 / 3600.0, "0", "2025-01-01 00:00:00"},
};

class Photo : public PhotoBoard, public ::testing::WithParamInterface<PhotoCase> {};

TEST_P(Photo, PreviewThenPhotoWithTheGpsRecordInItsExif)
{
    const PhotoCase &c = GetParam();
    cdr_gps_update_from_rmc(c.sentence, nullptr);
    PromptQueue();
    const char *prefix = c.accel ? "G" : "";

    WaitNextSecond();
    time_t before = time(nullptr);
    cdr_take_photo(c.accel);
    time_t after = time(nullptr);

    std::string stamp;
    for (time_t t = before; t <= after && stamp.empty(); t++)
        if (Exists(std::string(CDR_PHOTO_DIR) + prefix + Stamp(t) + ".jpg"))
            stamp = Stamp(t);
    ASSERT_FALSE(stamp.empty()) << "no photo taken between " << Stamp(before) << " and " << Stamp(after);
    std::string photo = std::string(CDR_PHOTO_DIR) + prefix + stamp + ".jpg";
    std::string preview = std::string(CDR_PHOTO_DIR) + prefix + stamp + "_pre.jpg";
    EXPECT_TRUE(IsJpeg(photo, 1920, 1080));
    EXPECT_TRUE(IsJpeg(preview, 176, 120));

    auto tags = ExifTool(photo);
    EXPECT_EQ(0u, tags.count("Warning")) << tags["Warning"];
    EXPECT_EQ(0u, tags.count("Error")) << tags["Error"];
    EXPECT_EQ("N", tags["GPSLatitudeRef"]);
    EXPECT_EQ("E", tags["GPSLongitudeRef"]);
    EXPECT_NEAR(c.latitude, atof(tags["GPSLatitude"].c_str()), 1e-9);
    EXPECT_NEAR(c.longitude, atof(tags["GPSLongitude"].c_str()), 1e-9);
    EXPECT_EQ("K", tags["GPSSpeedRef"]);
    EXPECT_EQ(c.speed, tags["GPSSpeed"]);
    if (c.when != nullptr) {
        EXPECT_EQ(c.when, tags["DateTimeOriginal"]);
    } else {
        std::string when = tags["DateTimeOriginal"];
        bool in_range = false;
        for (time_t t = before; t <= after; t++)
            in_range |= when == ClockText(t, "%Y-%m-%d %H:%M:%S");
        EXPECT_TRUE(in_range) << when;
    }
    EXPECT_EQ(pucMaker, tags["Make"]);
    EXPECT_EQ(pucModel, tags["Model"]);
    EXPECT_EQ(0u, ExifTool(preview).count("GPSLatitude")) << "previews carry no EXIF";

    std::vector<std::string> prompts = {"/home/audiofile/imagecapture.pcm", "/home/audiofile/100.pcm"};
    EXPECT_EQ(prompts, PromptQueue());
}

INSTANTIATE_TEST_SUITE_P(Kinds, Photo, ::testing::ValuesIn(kPhotoCases),
                         [](const ::testing::TestParamInfo<PhotoCase> &i) {
                             std::string n = i.param.name;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n;
                         });

// ---- the JPEG channels ----------------------------------------------------

TEST_F(PhotoBoard, FourThreadsCapturingAtOnceGetFourValidPictures)
{
    struct {
        int chn, w, h;
        std::string path;
    } cases[] = {
        {2, 1920, 1080, "/tmp/four_0.jpg"},
        {3, 176, 120, "/tmp/four_1.jpg"},
        {2, 1920, 1080, "/tmp/four_2.jpg"},
        {3, 176, 120, "/tmp/four_3.jpg"},
    };
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::thread> threads;
    int results[4] = {9, 9, 9, 9};
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&, i] {
            start.wait();
            results[i] = cdr_save_jpg(cases[i].chn, cases[i].path.c_str());
        });
    go.set_value();
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(0, results[i]) << cases[i].path;
        EXPECT_TRUE(IsJpeg(cases[i].path, cases[i].w, cases[i].h));
    }
}

TEST_F(PhotoBoard, PhotosRequestedAtOnceShareTheirSecondAndStayValid)
{
    std::set<std::string> old_names = Dir(CDR_PHOTO_DIR);
    WaitNextSecond();
    time_t before = time(nullptr);
    std::promise<void> go;
    std::shared_future<void> start = go.get_future().share();
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&, i] {
            start.wait();
            cdr_take_photo(i % 2);   // two ordinary, two accelerometer photos
        });
    go.set_value();
    for (auto &t : threads)
        t.join();
    time_t after = time(nullptr);

    int photos[2] = {0, 0};
    for (const std::string &n : Dir(CDR_PHOTO_DIR)) {
        if (old_names.count(n) || n.find("_pre") != std::string::npos)
            continue;
        SCOPED_TRACE(n);
        bool g = n[0] == 'G';
        photos[g]++;
        std::string stamp = n.substr(g, 14);
        time_t t = StampTime(stamp);
        EXPECT_TRUE(t >= before && t <= after);
        EXPECT_TRUE(IsJpeg(CDR_PHOTO_DIR + n, 1920, 1080));
        EXPECT_TRUE(IsJpeg(CDR_PHOTO_DIR + n.substr(0, g + 14) + "_pre.jpg", 176, 120));
        auto tags = ExifTool(CDR_PHOTO_DIR + n);
        EXPECT_EQ(0u, tags.count("Error")) << tags["Error"];
        EXPECT_FALSE(tags["GPSLatitude"].empty());
    }
    // Two requests of a kind in one second share one file pair.
    for (int g = 0; g < 2; g++) {
        EXPECT_GE(photos[g], 1);
        EXPECT_LE(photos[g], std::min<long>(2, after - before + 1));
    }
}

// What the recorder's stats file says of a channel's streams not given back.
int Unreleased(int chn)
{
    std::ifstream in(std::string(board_run_dir()) + "/venc_stats");
    std::string line;
    while (std::getline(in, line)) {
        int c;
        unsigned long long frames, drops;
        unsigned unreleased;
        if (sscanf(line.c_str(), "venc %d frames %llu drops %llu unreleased %u", &c, &frames, &drops,
                   &unreleased) == 4 &&
            c == chn)
            return (int)unreleased;
    }
    return -1;
}

// A failed capture leaves the photo channel stopped, with no stream held and
// nothing queued: the next photo is a picture of its own moment. So does a
// capture whose picture the encoder finishes only after the wait (a busy
// machine): the late picture is dropped, not taken by the next request.
TEST_F(PhotoBoard, FailedCaptureStopsAndDrainsTheChannel)
{
    struct {
        const char *name;
        const char *path;
        bool stall;     // no pictures reach the encoder: the wait times out
        int slow_ms;    // the encoder takes this long: the wait times out first
    } cases[] = {
        {"time-out", "/tmp/timeout.jpg", true, 0},
        {"photo file cannot be created", "/mnt/mmc/NOPE/photo.jpg", false, 0},
        {"picture encoded after the time-out", "/tmp/late.jpg", false, 2300},
    };
    const int chn = CDR_PHOTO_JPEG_CHN;
    char slow[48];
    snprintf(slow, sizeof(slow), "sim_venc_encode_ms@%d", chn);
    // Nothing still in the encoder or queued, within a generous limit.
    auto settled = [&] {
        VENC_CHN_STAT_S stat = {};
        for (int i = 0; i < 600; i++) {
            if (HI_MPI_VENC_Query(chn, &stat) != HI_SUCCESS)
                return false;
            if (stat.u32LeftPics == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return stat.u32LeftPics == 0 && stat.u32LeftStreamFrames == 0 && stat.u32LeftRecvPics == 0;
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stall) {
            ASSERT_EQ(HI_SUCCESS, HI_MPI_VPSS_DisableChn(0, chn));
        }
        if (c.slow_ms)
            sim_inject(slow, c.slow_ms);
        EXPECT_EQ(-1, cdr_save_jpg(chn, c.path));
        EXPECT_FALSE(Exists(c.path));
        if (c.slow_ms)
            sim_inject(slow, 0);
        if (c.stall) {
            ASSERT_EQ(HI_SUCCESS, HI_MPI_VPSS_EnableChn(0, chn));
        }
        EXPECT_EQ(0, Unreleased(chn));

        // Pictures flow again; a channel still armed would queue one now.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        VENC_CHN_STAT_S stat;
        ASSERT_EQ(HI_SUCCESS, HI_MPI_VENC_Query(chn, &stat));
        EXPECT_EQ(0u, stat.u32LeftStreamFrames);
        EXPECT_EQ(0u, stat.u32LeftRecvPics);

        // The next photo takes one picture, its own: none is left after it.
        EXPECT_EQ(0, cdr_save_jpg(chn, "/tmp/after.jpg"));
        EXPECT_TRUE(IsJpeg("/tmp/after.jpg", 1920, 1080));
        EXPECT_EQ(0, Unreleased(chn));
        EXPECT_TRUE(settled()) << "a picture is left on the channel after the next photo";
        unlink("/tmp/after.jpg");
    }
}

// A photo whose picture does not come leaves nothing of itself on the card
// (the preview taken before it is removed); one whose preview does not come
// is kept without it.
TEST_F(PhotoBoard, FailedPhotoLeavesNothingBehind)
{
    struct {
        const char *name;
        int stalled_chn;   // its pictures stop: the capture times out
        bool photo_kept;
    } cases[] = {
        {"photo times out", CDR_PHOTO_JPEG_CHN, false},
        {"preview times out", CDR_PHOTO_QCIF_CHN, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string> old_names = Dir(CDR_PHOTO_DIR);
        ASSERT_EQ(HI_SUCCESS, HI_MPI_VPSS_DisableChn(0, c.stalled_chn));
        WaitNextSecond();
        cdr_take_photo(0);
        ASSERT_EQ(HI_SUCCESS, HI_MPI_VPSS_EnableChn(0, c.stalled_chn));
        std::vector<std::string> made;
        for (const std::string &n : Dir(CDR_PHOTO_DIR))
            if (!old_names.count(n))
                made.push_back(n);
        if (!c.photo_kept) {
            EXPECT_TRUE(made.empty()) << "left behind: " << made[0];
            continue;
        }
        ASSERT_EQ(1u, made.size());
        EXPECT_EQ(std::string::npos, made[0].find("_pre"));
        EXPECT_TRUE(IsJpeg(CDR_PHOTO_DIR + made[0], 1920, 1080));
    }
    PromptQueue();
}

// ---- photo with video -----------------------------------------------------

// What a finished writer reported to its owner.
struct Finished {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string path, photo_path;
    int photo_set = 0, protect = 0, post_event_seconds = 0;
};
Finished g_finished;

// Stands in for the record module's segment-finished callback: it names
// the attached picture after the finished segment ("%s_%03d.jpg" with the
// post-event seconds + 5), as the recorder does.
int OnSegmentFinished(cdr_mp4_writer_t *ctx)
{
    if (ctx->photo_set) {
        char name[CDR_MP4_PATH_LEN + 16];
        snprintf(name, sizeof(name), "%s_%03d.jpg", ctx->photo_path, ctx->post_event_seconds + 5);
        rename(ctx->photo_path, name);
    }
    std::lock_guard<std::mutex> lock(g_finished.m);
    g_finished.done = true;
    g_finished.path = ctx->path;
    g_finished.photo_path = ctx->photo_path;
    g_finished.photo_set = ctx->photo_set;
    g_finished.protect = ctx->protect;
    g_finished.post_event_seconds = ctx->post_event_seconds;
    g_finished.cv.notify_all();
    return 0;
}

bool WaitFinished(int seconds)
{
    std::unique_lock<std::mutex> lock(g_finished.m);
    return g_finished.cv.wait_for(lock, std::chrono::seconds(seconds), [] { return g_finished.done; });
}

// A segment writer configured as the record thread configures one (no audio).
int NewSegment(int seconds)
{
    {
        std::lock_guard<std::mutex> lock(g_finished.m);
        g_finished.done = false;
    }
    cdr_mp4_writer_t *cfg = (cdr_mp4_writer_t *)calloc(1, sizeof(cdr_mp4_writer_t));
    snprintf(cfg->path, sizeof(cfg->path), "/mnt/mmc/VIDEO/%s.mp4", Stamp(time(nullptr)).c_str());
    cfg->seconds = seconds;
    cfg->audio = 0;
    memcpy(cfg->sps, g_sps.data(), g_sps.size());
    cfg->spslen = (int)g_sps.size();
    memcpy(cfg->pps, g_pps.data(), g_pps.size());
    cfg->ppslen = (int)g_pps.size();
    cfg->timescale = 90000;
    cfg->fps = 30;
    cfg->width = 1920;
    cfg->height = 1080;
    cfg->finish_callbak = OnSegmentFinished;
    return cdr_mp4_writer_create(cfg);
}

// The attached picture: "/mnt/mmc/PHOTO/<time>" without extension, taken
// between before and after.
std::string AttachedPicture(time_t before, time_t after)
{
    for (time_t t = before; t <= after; t++)
        if (Exists(CDR_PHOTO_DIR + Stamp(t)))
            return CDR_PHOTO_DIR + Stamp(t);
    return "";
}

// Events on a writer that receives no frames: what each one changes.
TEST_F(PhotoBoard, PhotoWithVideoEventsOnTheRunningWriter)
{
    struct Step {
        int mode, seconds;
        int remaining;        // frames to go afterwards
        bool new_picture;
    };
    struct {
        const char *name;
        std::vector<Step> steps;
        int protect;
    } cases[] = {
        {"mode or seconds of 0 do nothing", {{0, 5, 5399, false}, {2, 0, 5399, false}, {-1, 5, 5399, false}}, 0},
        {"first event attaches, a later one only extends",
         {{1, 5, 150 + 5399 % 30, true}, {1, 7, 210 + 179 % 30, false}}, 0},
        {"collision attaches and protects", {{2, 5, 179, true}}, 1},
        {"collision after an attached picture only extends", {{1, 5, 179, true}, {2, 6, 180 + 179 % 30, false}}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int index = NewSegment(180);
        ASSERT_GE(index, 0);
        g_mp4handle = index;
        std::string first_picture;
        for (const Step &s : c.steps) {
            WaitNextSecond();
            std::set<std::string> old_names = Dir(CDR_PHOTO_DIR);
            time_t before = time(nullptr);
            EXPECT_EQ(0, cdr_photo_with_video(s.mode, s.seconds));
            time_t after = time(nullptr);
            EXPECT_EQ(s.remaining, cdr_mp4_writer_remaining(index));
            std::string picture = AttachedPicture(before, after);
            if (s.new_picture) {
                ASSERT_FALSE(picture.empty());
                EXPECT_TRUE(IsJpeg(picture, 176, 120));
                first_picture = picture;
            } else {
                EXPECT_EQ(old_names, Dir(CDR_PHOTO_DIR));
            }
            EXPECT_EQ(first_picture.empty() ? 0 : 1, cdr_mp4_writer_photo_set(index));
        }
        ASSERT_EQ(0, cdr_mp4_writer_stop(index));
        ASSERT_TRUE(WaitFinished(60));
        EXPECT_EQ(c.protect, g_finished.protect);
        EXPECT_EQ(first_picture, g_finished.photo_path);
        g_mp4handle = -1;
    }

    // No writer takes frames (between two segments): the event takes its
    // picture and is held for the next segment; a second one adds nothing.
    WaitNextSecond();
    std::set<std::string> old_names = Dir(CDR_PHOTO_DIR);
    time_t before = time(nullptr);
    EXPECT_EQ(0, cdr_photo_with_video(2, 5));
    EXPECT_FALSE(AttachedPicture(before, time(nullptr)).empty());
    EXPECT_EQ(1, cdr_record_event_held());
    old_names = Dir(CDR_PHOTO_DIR);
    EXPECT_EQ(0, cdr_photo_with_video(2, 5));
    EXPECT_EQ(old_names, Dir(CDR_PHOTO_DIR));
}

// A live segment fed from the recording channel as the record thread feeds
// it: the event extends it by 5 s, protects it, and its picture is named
// after the finished segment.
TEST_F(PhotoBoard, PhotoWithVideoExtendsAndProtectsALiveSegment)
{
    /* 179 frames planned: an event with 60 or fewer to go and its 5 s
     * stay within the longest a segment takes (twice its length) */
    int index = NewSegment(6);
    ASSERT_GE(index, 0);
    g_mp4handle = index;
    std::atomic<int> puts(0);
    // The feeder waits for the event once 60 or fewer frames are to go, so
    // that the event comes within them however late this thread looks.
    std::atomic<bool> event_sent(false);
    DrainVideo();
    std::thread feeder([&] {
        bool started = false;
        while (cdr_mp4_writer_remaining(index) > 0) {
            if (!event_sent && cdr_mp4_writer_remaining(index) <= 60) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            VtFrame f;
            if (!NextVideoFrame(&f))
                continue;
            for (auto &p : f.packs) {
                started |= p.type == 5;
                if (p.type != 5 && !(p.type == 1 && started))
                    continue;
                cdr_mp4_frame_t fr = {CDR_MP4_FRAME_VIDEO, p.type, f.pts, (int32_t)p.data.size(), p.data.data()};
                if (cdr_mp4_writer_put_frame(index, &fr) == 0)
                    puts++;
            }
        }
        cdr_mp4_writer_stop(index);
    });

    while (cdr_mp4_writer_remaining(index) > 60)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    time_t before = time(nullptr);
    EXPECT_EQ(0, cdr_photo_with_video(2, 5));
    time_t after = time(nullptr);
    event_sent = true;
    std::string picture = AttachedPicture(before, after);
    ASSERT_FALSE(picture.empty());
    /* the picture itself is checked under its final name: a writer that
     * drains at once may finish the segment before it could be read here */

    ASSERT_TRUE(WaitFinished(120));
    feeder.join();
    g_mp4handle = -1;

    EXPECT_EQ(1, g_finished.protect);
    EXPECT_EQ(picture, g_finished.photo_path);
    /* 5 s of frames and the part of a second the segment had to go, in
     * whole seconds */
    const int post = g_finished.post_event_seconds;
    EXPECT_EQ(5, post);
    // Without the event it would end after 179 frames; the event came with
    // at most 60 to go and added 5 s.
    EXPECT_GE(puts.load(), 179 - 60 + 150) << "the segment was not extended";

    // The segment: every frame, named by its length.
    char final_name[CDR_MP4_PATH_LEN];
    snprintf(final_name, sizeof(final_name), "_%03d.MP4", puts.load() / 30);
    EXPECT_NE(std::string::npos, g_finished.path.find(final_name)) << g_finished.path;
    int st = -1;
    std::string frames = vt_run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 '" + g_finished.path + "' 2>&1", &st);
    EXPECT_EQ(0, st);
    EXPECT_EQ(std::to_string(puts.load()) + "\n", frames);

    // The picture after the segment: the event's time and post-event seconds + 5.
    EXPECT_FALSE(Exists(picture));
    char number[32];
    snprintf(number, sizeof(number), "_%03d.jpg", post + 5);
    EXPECT_TRUE(IsJpeg(picture + number, 176, 120)) << number;
}

// ---- index pictures ---------------------------------------------------------

TEST_F(PhotoBoard, IndexPicturesEvery20Seconds)
{
    std::vector<std::string> names;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
        std::set<std::string> d = Dir(CDR_INDEX_DIR);
        names.assign(d.begin(), d.end());
        if (names.size() >= 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    ASSERT_GE(names.size(), 2u);
    time_t t1 = StampTime(names[0]);
    time_t t2 = StampTime(names[1]);
    EXPECT_EQ(Stamp(t1) + ".jpg", names[0]);
    EXPECT_EQ(Stamp(t2) + ".jpg", names[1]);
    // 20 s of sleep, then the picture's name; the next sleep starts once
    // the picture is taken, which a busy machine may take up to the
    // capture's 2-s wait for. Under 30 s: no picture is missed and the
    // period is not a longer one.
    EXPECT_GE(t1 - g_qcif_started, 20);
    EXPECT_LT(t1 - g_qcif_started, 30);
    EXPECT_GE(t2 - t1, 20);
    EXPECT_LT(t2 - t1, 30);
    for (const std::string &n : names) {
        EXPECT_TRUE(IsJpeg(CDR_INDEX_DIR + n, 176, 120));
        EXPECT_EQ(0u, ExifTool(CDR_INDEX_DIR + n).count("GPSLatitude"));
    }
}

}  // namespace
