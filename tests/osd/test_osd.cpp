/* The overlay in the encoded pictures, inside a board: a test font whose
 * glyphs spell their own character code in blocks makes the text lines
 * readable from the decoded pictures of the recording channel (H.264
 * 1080p), the live channel (H.264 640x480) and a photo (JPEG), read back
 * with ffmpeg. Checks the date and time, the position and the banner in the
 * regions' places, the time turning within 600 ms of the clock's second
 * over a run of decoded live frames, a command-14 item change in a later
 * picture, and, in banded mode, the black bands on the recording and photo
 * channels only.
 * The test font is written to /tmp/ziku, where this board's /usr/lib/ziku
 * links its two files (the test's /usr layer). */
#include "core/cdr_config.h"
#include "core/cdr_osd.h"
#include "core/cdr_stream_para.h"
#include "core/cdr_video_pipeline.h"
#include "platform/host/sim.h"
#include "platform/host/sim_video.h"
#include "tests/support/test_support.h"
#include "tests/video/video_test_util.h"
#include "vehicle/cdr_car_info.h"
#include "vehicle/cdr_gps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <time.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>


namespace {

/* Glyph of code c: eight cells, cell 0 always set, cells 1..7 the bits of
 * c - 32. 16x32: 4 x 2 cells of 4 x 12 pixels in the top 24 rows (the
 * lower line of the 1080p regions loses its last rows to the region's
 * height); 8x16: 2 x 4 cells of 4 x 4 pixels. */
struct FontGeo {
    int gw, gh;
    int cols, cw, ch;
};
const FontGeo kGeo32 = {16, 32, 4, 4, 12};
const FontGeo kGeo16 = {8, 16, 2, 4, 4};

std::vector<uint8_t> test_font(const FontGeo &g)
{
    const int row_bytes = (g.gw + 7) / 8;
    std::vector<uint8_t> font;
    for (int code = 32; code <= 127; code++) {
        std::vector<uint8_t> glyph((size_t)row_bytes * g.gh, 0);
        const int bits = 1 | ((code - 32) << 1);
        for (int k = 0; k < 8; k++) {
            if (!(bits & (1 << k)))
                continue;
            const int x0 = (k % g.cols) * g.cw, y0 = (k / g.cols) * g.ch;
            for (int y = y0; y < y0 + g.ch; y++)
                for (int x = x0; x < x0 + g.cw; x++)
                    glyph[(size_t)y * row_bytes + x / 8] |= (uint8_t)(0x80 >> (x % 8));
        }
        font.insert(font.end(), glyph.begin(), glyph.end());
    }
    return font;
}

void install_test_fonts(void)
{
    mkdir("/tmp/ziku", 0755);
    ASSERT_TRUE(vt_write("/tmp/ziku/ASC32", test_font(kGeo32)));
    ASSERT_TRUE(vt_write("/tmp/ziku/ASC16", test_font(kGeo16)));
}

/* Reads a text line whose first glyph's top left is at (x, y): glyphs
 * advance by adv pixels until one lacks its marker cell. */
std::string read_line(const std::vector<uint8_t> &luma, int w, const FontGeo &g, int x, int y, int adv,
                      int max_chars)
{
    std::string text;
    for (int i = 0; i < max_chars; i++) {
        int bits = 0;
        for (int k = 0; k < 8; k++) {
            const int cx = x + i * adv + (k % g.cols) * g.cw, cy = y + (k / g.cols) * g.ch;
            if (vt_mean(luma, w, cx + 1, cy + 1, g.cw - 2, g.ch - 2) > 190)
                bits |= 1 << k;
        }
        if (!(bits & 1))
            break;
        text += (char)(32 + (bits >> 1));
    }
    return text;
}

struct Picture {
    int chn, w, h;
    std::vector<uint8_t> luma;
    time_t t0, t1;   /* clock before asking for it and after getting it */
};

/* Media-clock time at which the overlay's regions were all in place: a
 * picture captured later is composited with them (a busy machine may still
 * be encoding pictures from before). */
uint64_t g_overlay_up_us = 0;

/* The next IDR picture of an H.264 channel captured after the overlay was
 * in place, or a photo of a JPEG channel (always taken after the request). */
bool take_picture_once(int chn, Picture *p)
{
    p->chn = chn;
    p->w = chn == 1 ? 640 : 1920;
    p->h = chn == 1 ? 480 : 1080;
    p->t0 = time(nullptr);
    const std::string file = "/tmp/pic" + std::to_string(chn) + (chn == 2 ? ".jpg" : ".h264");
    if (chn == 2) {
        std::vector<uint8_t> jpg = vt_snap(2, 10000);
        if (jpg.empty() || !vt_write(file, jpg))
            return false;
    } else {
        VtFrame f;
        while (vt_get_frame(chn, &f, 0)) {
        }
        do {
            if (!vt_get_frame(chn, &f, 10000)) {
                printf("channel %d: no frame within 10 s\n", chn);
                return false;
            }
        } while (f.packs.empty() || f.packs[0].type != 7 || f.pts < g_overlay_up_us);
        std::vector<uint8_t> bytes;
        for (auto &pk : f.packs)
            bytes.insert(bytes.end(), pk.data.begin(), pk.data.end());
        if (!vt_write(file, bytes))
            return false;
    }
    p->t1 = time(nullptr);
    if (!vt_decode_luma(file, p->w, p->h, &p->luma)) {
        printf("channel %d: %s does not decode\n", chn, file.c_str());
        return false;
    }
    return true;
}

/* A busy machine may starve the encoders for a while: a few tries. */
bool take_picture(int chn, Picture *p)
{
    for (int i = 0; i < 3; i++)
        if (take_picture_once(chn, p))
            return true;
    return false;
}

/* Banner line (upper) and date-time-position line (lower) of a picture. */
void read_lines(const Picture &p, std::string *banner, std::string *line1)
{
    if (p.chn == 1) {
        *banner = read_line(p.luma, p.w, kGeo16, 122 + 2, 430 + 2, 10, 48);
        *line1 = read_line(p.luma, p.w, kGeo16, 122 + 2, 430 + 20 + 2, 10, 48);
    } else {
        *banner = read_line(p.luma, p.w, kGeo32, 264 + 2, 986 + 2, 21, 47);
        *line1 = read_line(p.luma, p.w, kGeo32, 264 + 2, 986 + 36 + 2, 21, 47);
    }
}

/* The date-time text's seconds since the epoch (UTC), -1 when it is not
 * one. */
time_t parse_daytime(const std::string &text)
{
    struct tm tm = {};
    char rest = 0;
    if (sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
               &tm.tm_min, &tm.tm_sec, &rest) != 7 || rest != ' ')
        return -1;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    return timegm(&tm);
}

const char kFix[] = "$GPRMC,120000.00,A,2232.1234,N,11356.7890,E,0.0,0.0,010524,,,A*6C\r\n";
const char kPosition[] = "N2232.123400 E11356.789000";

void start_overlay(int mode)
{
    install_test_fonts();
    auto &cfg = g_cdr_systemconfig;
    cfg.osd.logo = 1;
    cfg.osd.time = cfg.osd.position = cfg.osd.personalizedSignature = 1;
    cfg.osd.speed = cfg.osd.engineSpeed = 1;
    cfg.videoRecord.mode = mode;
    cdr_gps_update_from_rmc(kFix, nullptr);
    CarRealtimeInformation car = {};
    car.ucCarSpeed = 60;
    car.usEngineSpeed = 3000;
    cdr_car_info_set(&car);
    gsrec_stPara.s32VencChn = 0;
    gslive_stPara.s32VencChn = 1;
    gsjpeg_stPara.s32VencChn = 2;
    ASSERT_EQ(0, cdr_video_init());
    g_overlay_up_us = sim_clock_us();
}

class Osd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_overlay(0); }
};

TEST_F(Osd, RecordingLiveAndPhotoCarryTimePositionAndBanner)
{
    for (int chn : {0, 1, 2}) {
        Picture p;
        ASSERT_TRUE(take_picture(chn, &p)) << "channel " << chn;
        std::string banner, line1;
        read_lines(p, &banner, &line1);
        EXPECT_EQ("ORB VEXA Speed:60Km/h Rpm:3000r/s", banner) << "channel " << chn;
        ASSERT_EQ(20u + strlen(kPosition), line1.size()) << "channel " << chn << ": " << line1;
        EXPECT_EQ(kPosition, line1.substr(20)) << "channel " << chn;
        const time_t shown = parse_daytime(line1.substr(0, 20));
        EXPECT_GE(shown, p.t0 - 1) << "channel " << chn << ": " << line1;
        EXPECT_LE(shown, p.t1 + 1) << "channel " << chn << ": " << line1;
    }
}

/* Item changes re-create regions (text regions for logo values other than
 * 0 and 1; logo regions, visible, for logo 0 then 1), never on channel 3. */
TEST_F(Osd, ItemChangesRecreateRegionsButNeverOnChannel3)
{
    std::string mark = vt_mark("osd-regions");
    ASSERT_EQ(0, cdr_cfg_item_apply("osd", "logo", "2"));
    ASSERT_EQ(0, cdr_cfg_item_apply("osd", "logo", "0"));
    ASSERT_EQ(0, cdr_cfg_item_apply("osd", "logo", "1"));
    std::vector<std::string> attached, destroyed;
    for (const std::string &l : vt_journal_after(mark)) {
        if (l.rfind("HI_MPI_RGN_AttachToChn ", 0) == 0)
            attached.push_back(l.substr(23, l.find(" at ") - 23) + l.substr(l.find(" alpha=")));
        else if (l.rfind("mpp_rgn_destroy ", 0) == 0)
            destroyed.push_back(l.substr(16));
    }
    const std::vector<std::string> want_attached = {
        "3 venc 0 alpha=128/0 layer=1", "4 venc 1 alpha=128/0 layer=1", "5 venc 2 alpha=128/0 layer=1",
        "0 venc 0 alpha=128/0 layer=1", "1 venc 1 alpha=128/0 layer=1", "2 venc 2 alpha=128/0 layer=1",
    };
    EXPECT_EQ(want_attached, attached);
    EXPECT_EQ((std::vector<std::string>{"3", "4", "5", "0", "1", "2"}), destroyed);
    EXPECT_EQ(1, g_osd_logo_shown);
}

/* The time text turns within 600 ms of the clock's second: 2.5 s of
 * consecutive live frames from an IDR on, decoded, each frame's shown
 * second held against the earliest moment it can have been composited,
 * its capture time (the media clock never runs ahead of CLOCK_MONOTONIC),
 * and the latest, when it was taken from the channel. */
TEST_F(Osd, TimeTurnsWithin600MsOfTheSecond)
{
    struct timespec rt, mono;
    clock_gettime(CLOCK_REALTIME, &rt);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const double mono_to_wall = (rt.tv_sec - mono.tv_sec) + (rt.tv_nsec - mono.tv_nsec) / 1e9;
    const int kFrames = 75;
    std::vector<double> earliest, latest;
    std::vector<uint8_t> stream;
    VtFrame f;
    while (vt_get_frame(1, &f, 0)) {
    }
    bool began = false;
    for (int tries = 0; (int)earliest.size() < kFrames && tries < 30 * kFrames; tries++) {
        ASSERT_TRUE(vt_get_frame(1, &f, 10000));
        if (!began && (f.packs.empty() || f.packs[0].type != 7))
            continue;
        began = true;
        struct timespec got;
        clock_gettime(CLOCK_REALTIME, &got);
        earliest.push_back((double)f.pts / 1e6 + mono_to_wall);
        latest.push_back(got.tv_sec + got.tv_nsec / 1e9);
        for (auto &pk : f.packs)
            stream.insert(stream.end(), pk.data.begin(), pk.data.end());
    }
    ASSERT_EQ(kFrames, (int)earliest.size());
    ASSERT_TRUE(vt_write("/tmp/osd_time.h264", stream));
    int st = 0;
    vt_run("ffmpeg -v error -y -i /tmp/osd_time.h264 -fps_mode passthrough -f rawvideo -pix_fmt gray "
           "/tmp/osd_time.gray 2>&1", &st);
    ASSERT_EQ(0, st);
    const std::vector<uint8_t> all = ts_read_bytes("/tmp/osd_time.gray");
    const size_t pic = 640 * 480;
    ASSERT_EQ(pic * kFrames, all.size());
    int turns = 0;
    time_t before = -1;
    for (int i = 0; i < kFrames; i++) {
        SCOPED_TRACE(i);
        Picture p;
        p.chn = 1;
        p.w = 640;
        p.h = 480;
        p.luma.assign(all.begin() + (long)(pic * i), all.begin() + (long)(pic * (i + 1)));
        std::string banner, line1;
        read_lines(p, &banner, &line1);
        const time_t shown = parse_daytime(line1.substr(0, 20));
        ASSERT_GT(shown, 0) << line1;
        /* The next second turned at shown + 1: a frame composited 600 ms
         * after that must show it. */
        EXPECT_LE(earliest[i] - (double)(shown + 1), 0.6) << line1;
        EXPECT_LE((double)shown, latest[i]) << line1;
        turns += before >= 0 && shown != before;
        before = shown;
    }
    EXPECT_GE(turns, 2);
}

/* An item changed through command 14's apply shows in a later picture,
 * without a restart: wait (generously) for the picture that has it. */
TEST_F(Osd, ItemChangeShowsWithoutRestart)
{
    struct Step {
        const char *item, *value;
        const char *banner;          /* expected upper line */
        bool time_shown, position_shown;
    };
    const Step steps[] = {
        {"time", "0", "ORB VEXA Speed:60Km/h Rpm:3000r/s", false, true},
        {"personalizedSignature", "0", "Speed:60Km/h Rpm:3000r/s", false, true},
        {"position", "0", "Speed:60Km/h Rpm:3000r/s", false, false},
        {"speed", "0", "Rpm:3000r/s", false, false},
        {"time", "1", "Rpm:3000r/s", true, false},
    };
    for (const Step &s : steps) {
        ASSERT_EQ(0, cdr_cfg_item_apply("osd", s.item, s.value));
        bool seen = false;
        std::string banner, line1;
        for (int tries = 0; tries < 15 && !seen; tries++) {
            Picture p;
            ASSERT_TRUE(take_picture(tries % 2, &p));
            read_lines(p, &banner, &line1);
            const bool time_ok = s.time_shown ? parse_daytime(line1.substr(0, 20)) > 0 : line1.rfind("N", 0) == 0 ||
                                                                                           line1.empty();
            const bool pos_ok = s.position_shown == (line1.find(kPosition) != std::string::npos);
            seen = banner == s.banner && time_ok && pos_ok;
        }
        EXPECT_TRUE(seen) << s.item << "=" << s.value << ": \"" << banner << "\" / \"" << line1 << "\"";
    }
}

/* Text drawn straight into regions of its own at the top left: codes
 * outside 32..127 come out as "?", and the 8x16 line keeps the glyphs
 * that fit its 480 pixels. */
TEST_F(Osd, OddCodesAndLongLinesDrawSafely)
{
    ASSERT_EQ(0, OSD_Overlay_RGN_Handle_Init(20, 0, 0));
    ASSERT_EQ(0, OSD_Overlay_RGN_Handle_Init(21, 1, 0));
    const std::string odd = "A\xC8" "B\x7F" "C\x01";
    const std::string long_line(60, 'W');
    ASSERT_EQ(0, OSD_Overlay_RGN_Display_ASC32(20, odd.c_str(), ""));
    ASSERT_EQ(0, OSD_Overlay_RGN_Display_ASC16(21, long_line.c_str(), odd.c_str()));
    EXPECT_EQ(-1, OSD_Overlay_RGN_Display_ASC16(21, nullptr, ""));
    /* Only pictures captured from now on carry the new regions. */
    g_overlay_up_us = sim_clock_us();

    Picture p0, p1;
    ASSERT_TRUE(take_picture(0, &p0));
    ASSERT_TRUE(take_picture(1, &p1));
    EXPECT_EQ("A?B\x7F" "C?", read_line(p0.luma, p0.w, kGeo32, 2, 2, 21, 60));
    EXPECT_EQ(std::string(48, 'W'), read_line(p1.luma, p1.w, kGeo16, 2, 2, 10, 60));
    EXPECT_EQ("A?B\x7F" "C?", read_line(p1.luma, p1.w, kGeo16, 2, 22, 10, 60));
    mpp_rgn_destroy(20);
    mpp_rgn_destroy(21);
}

/* The 12x24 and 24x48 drawing, composited straight onto a black picture of
 * the recording channel: the text reads back from its glyph cells, a glyph
 * whose every bit is set covers exactly its 12 or 24 columns from (2, 2)
 * on, and the 24x48 line is cut at the bitmap's right edge (x 640). */
TEST_F(Osd, TwelveAndTwentyFourPixelFontsDrawAtTheirPlaces)
{
    const FontGeo geo24 = {12, 24, 3, 4, 8}, geo48 = {24, 48, 4, 6, 24};
    std::vector<uint8_t> cells24 = test_font(geo24), cells48 = test_font(geo48);
    std::vector<uint8_t> full24(cells24.size(), 0xFF), full48(cells48.size(), 0xFF);
    ASSERT_EQ(96u * 48, cells24.size());
    ASSERT_EQ(96u * 144, cells48.size());
    ASSERT_EQ(0, OSD_Overlay_RGN_Handle_Init(22, 0, 0));
    auto draw = [](std::vector<uint8_t> &font24, std::vector<uint8_t> &font48, bool big, const std::string &a,
                   const std::string &b) {
        g_pASC24FontLib = font24.data();
        g_pASC48FontLib = font48.data();
        int ret = big ? OSD_Overlay_RGN_Display_ASC48(22, a.c_str())
                      : OSD_Overlay_RGN_Display_ASC24(22, a.c_str(), b.c_str());
        SimPicture pic;
        pic.alloc(1920, 1080);
        memset(pic.y(), 16, (size_t)pic.w * pic.h);
        memset(pic.uv(), 128, (size_t)pic.w * pic.h / 2);
        sim_rgn_composite(0, pic);
        g_pASC24FontLib = g_pASC48FontLib = nullptr;
        EXPECT_EQ(0, ret);
        return std::vector<uint8_t>(pic.y(), pic.y() + (size_t)pic.w * pic.h);
    };
    auto lit = [](const std::vector<uint8_t> &luma, int x, int y) { return luma[(size_t)y * 1920 + x] > 128; };

    std::vector<uint8_t> luma = draw(cells24, cells48, false, "Hi\xC8!", "ok");
    EXPECT_EQ("Hi?!", read_line(luma, 1920, geo24, 2, 2, 14, 70));
    EXPECT_EQ("ok", read_line(luma, 1920, geo24, 2, 30, 14, 70));
    luma = draw(cells24, cells48, true, "Big\x01", "");
    EXPECT_EQ("Big?", read_line(luma, 1920, geo48, 2, 2, 28, 24));

    struct Px {
        bool big;
        int x, y;
        bool set;
    };
    const Px rows[] = {
        {false, 2, 2, true},  {false, 1, 2, false}, {false, 2, 1, false}, {false, 13, 25, true},
        {false, 14, 2, false}, {false, 15, 2, false}, {false, 16, 2, true}, {false, 13, 26, false},
        {false, 2, 30, true},  {false, 971, 53, true}, {false, 980, 30, false},
        {true, 2, 2, true},   {true, 25, 49, true},  {true, 26, 2, false}, {true, 2, 50, false},
        {true, 639, 2, true}, {true, 640, 2, false},
    };
    std::string line70(70, 'X'), line30(30, 'X');
    std::vector<uint8_t> small = draw(full24, full48, false, line70, line70);
    std::vector<uint8_t> big = draw(full24, full48, true, line30, "");
    for (const Px &r : rows)
        EXPECT_EQ(r.set, lit(r.big ? big : small, r.x, r.y)) << (r.big ? "24x48 " : "12x24 ") << r.x << "," << r.y;

    EXPECT_EQ(-1, OSD_Overlay_RGN_Display_ASC48(22, "no font"));
    EXPECT_EQ(-1, OSD_Overlay_RGN_Display_ASC24(22, "x", nullptr));
    mpp_rgn_destroy(22);
}

/* Font files: a file too short for its 96 glyphs is refused, and without
 * fonts the overlay creates no region. Runs in a board of its own. */
TEST(OsdFont, ShortOrMissingFontsAreRefused)
{
    mkdir("/tmp/ziku", 0755);
    std::vector<uint8_t> asc16 = test_font(kGeo16);
    ASSERT_TRUE(vt_write("/tmp/ziku/ASC32", test_font(kGeo32)));
    ASSERT_TRUE(vt_write("/tmp/ziku/ASC16", std::vector<uint8_t>(asc16.begin(), asc16.end() - 1)));
    EXPECT_EQ(-1, FONT_Init());
    ASSERT_TRUE(vt_write("/tmp/ziku/ASC16", asc16));
    EXPECT_EQ(0, FONT_Init());
    unlink("/tmp/ziku/ASC32");
    std::string mark = vt_mark("no-fonts");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(-1, OSD_Init());
    fflush(stdout);
    EXPECT_NE(std::string::npos, ::testing::internal::GetCapturedStdout().find("FONT_Init FAILURE"));
    for (const std::string &l : vt_journal_after(mark))
        EXPECT_NE(0u, l.rfind("HI_MPI_RGN_Create", 0)) << l;
}

class OsdBanded : public ::testing::Test {
protected:
    static void SetUpTestSuite() { start_overlay(1); }
};

TEST_F(OsdBanded, BandsDarkenRecordingAndPhotoOnly)
{
    for (int chn : {0, 1, 2}) {
        Picture p;
        ASSERT_TRUE(take_picture(chn, &p));
        const double top = vt_mean(p.luma, p.w, 0, 0, p.w, 40);
        const double bottom = vt_mean(p.luma, p.w, p.w * 3 / 4, p.h - 40, p.w / 4, 40);
        if (chn == 1) {
            EXPECT_GT(top, 40) << "live channel";
            EXPECT_GT(bottom, 40) << "live channel";
        } else {
            EXPECT_LT(top, 24) << "channel " << chn;
            EXPECT_LT(bottom, 24) << "channel " << chn;
            /* Below the top band and above the bottom one: the scene. */
            EXPECT_GT(vt_mean(p.luma, p.w, 0, 150, p.w, 40), 40) << "channel " << chn;
            EXPECT_GT(vt_mean(p.luma, p.w, p.w * 3 / 4, 900, p.w / 4, 30), 40) << "channel " << chn;
        }
        /* The text still reads, on black in the banded channels. */
        std::string banner, line1;
        read_lines(p, &banner, &line1);
        EXPECT_EQ("ORB VEXA Speed:60Km/h Rpm:3000r/s", banner) << "channel " << chn;
        EXPECT_NE(std::string::npos, line1.find(kPosition)) << "channel " << chn;
    }
}

}  // namespace
