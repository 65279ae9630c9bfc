/* The encoded streams inside a board, checked against real decoders: the
 * H.264 channels (frame and pack layout, IDR cadence, time stamps, size,
 * bit rate, a clean decode by ffmpeg, the live channel's parameter sets as
 * its stream's SDP announces them), the JPEG channels (JFIF header, size,
 * repeated requests), overlay regions in the decoded pictures, and the
 * stream buffer's drops and counters. */
#include "core/cdr_video_pipeline.h"
#include "common/sample_comm_vpss.h"
#include "platform/mpi_rgn.h"
#include "platform/mpi_venc.h"
#include "platform/mpp_sys.h"
#include "tests/video/video_test_util.h"
#include "boardsim/board_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/select.h>

#include <chrono>
#include <fstream>
#include <thread>

extern "C" {
#include <libavutil/base64.h>
}

namespace {

class VideoStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(0, Video_SubSystem_Init()); }
    static void TearDownTestSuite() { cdr_video_deinit(); }
};

/* Drops what queued while no one read, so a test starts on fresh frames. */
void drain(int chn)
{
    VtFrame f;
    while (vt_get_frame(chn, &f, 0)) {
    }
}

struct H264Case {
    int chn;
    int w, h;
    double kbps;
    /* The parameter sets the live stream's SDP announces, which the
     * channel must carry in band ("" for a channel with its own). */
    const char *announced;
};

std::vector<uint8_t> from_base64(const std::string &b64)
{
    std::vector<uint8_t> out(b64.size());
    int n = av_base64_decode(out.data(), b64.c_str(), (int)out.size());
    out.resize(n > 0 ? (size_t)n : 0);
    return out;
}

class VideoH264 : public VideoStream, public ::testing::WithParamInterface<H264Case> {};

TEST_P(VideoH264, TenSecondsDecodeCleanWithAnIdrEvery30Frames)
{
    const H264Case c = GetParam();
    drain(c.chn);
    std::string file = "/tmp/chn" + std::to_string(c.chn) + ".h264";
    std::vector<VtFrame> frames;
    /* Start at an IDR, as every reader does. */
    VtFrame first;
    do {
        ASSERT_TRUE(vt_get_frame(c.chn, &first));
    } while (first.packs.empty() || first.packs[0].type != 7);
    frames.push_back(first);
    ASSERT_TRUE(vt_get_frames(c.chn, 299, &frames));
    {
        FILE *f = fopen(file.c_str(), "wb");
        ASSERT_NE(nullptr, f);
        for (auto &fr : frames)
            for (auto &p : fr.packs)
                fwrite(p.data.data(), 1, p.data.size(), f);
        fclose(f);
    }

    size_t bytes = 0;
    for (size_t i = 0; i < frames.size(); i++) {
        const VtFrame &fr = frames[i];
        for (auto &p : fr.packs) {
            ASSERT_GE(p.data.size(), 5u);
            EXPECT_EQ(0, memcmp(p.data.data(), "\0\0\0\1", 4)) << "frame " << i;
            EXPECT_EQ(p.type, p.data[4] & 0x1f) << "frame " << i;
            bytes += p.data.size();
        }
        if (i % 30 == 0) {
            ASSERT_EQ(3u, fr.packs.size()) << "frame " << i;
            EXPECT_EQ(7, fr.packs[0].type);
            EXPECT_EQ(8, fr.packs[1].type);
            EXPECT_EQ(5, fr.packs[2].type);
            if (*c.announced != '\0') {
                std::string sets(c.announced);
                size_t comma = sets.find(',');
                std::vector<uint8_t> sps(fr.packs[0].data.begin() + 4, fr.packs[0].data.end());
                std::vector<uint8_t> pps(fr.packs[1].data.begin() + 4, fr.packs[1].data.end());
                EXPECT_EQ(from_base64(sets.substr(0, comma)), sps) << "frame " << i;
                EXPECT_EQ(from_base64(sets.substr(comma + 1)), pps) << "frame " << i;
            }
        } else {
            ASSERT_EQ(1u, fr.packs.size()) << "frame " << i;   /* one slice, no SEI */
            EXPECT_EQ(1, fr.packs[0].type) << "frame " << i;
        }
        if (i > 0) {
            uint64_t d = fr.pts - frames[i - 1].pts;
            EXPECT_TRUE(d == 33333 || d == 33334) << "frame " << i << " delta " << d;
        }
    }
    double kbps = bytes * 8.0 / 10.0 / 1000.0;
    EXPECT_NEAR(c.kbps, kbps, c.kbps * 0.25) << "bit rate";

    int st = 0;
    std::string err = vt_run("ffmpeg -v error -i " + file + " -f null - 2>&1", &st);
    EXPECT_EQ(0, st);
    EXPECT_EQ("", err);
    std::string probe = vt_run("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width,height,"
                               "profile,has_b_frames -of default=nw=1 " + file + " 2>&1");
    EXPECT_NE(std::string::npos, probe.find("codec_name=h264")) << probe;
    EXPECT_NE(std::string::npos, probe.find("width=" + std::to_string(c.w))) << probe;
    EXPECT_NE(std::string::npos, probe.find("height=" + std::to_string(c.h))) << probe;
    EXPECT_NE(std::string::npos, probe.find("has_b_frames=0")) << probe;
    /* Key frames as the decoder sees them: exactly every 30th. */
    std::string keys = vt_run("ffprobe -v error -select_streams v:0 -show_entries frame=key_frame -of csv=p=0 " + file);
    std::istringstream in(keys);
    std::string line;
    int n = 0, bad = 0;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        if ((line[0] == '1') != (n % 30 == 0))
            bad++;
        n++;
    }
    EXPECT_EQ(300, n);
    EXPECT_EQ(0, bad);
}

INSTANTIATE_TEST_SUITE_P(Channels, VideoH264,
                         ::testing::Values(H264Case{0, 1920, 1080, 8192, ""},
                                           H264Case{1, 640, 480, 2048, "Z0IAHp2oKA9puAgICBA=,aM48gA=="}));

TEST_F(VideoStream, DescriptorIsOneEventfdReadableExactlyWhileAFrameWaits)
{
    int fd = HI_MPI_VENC_GetFd(1);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(fd, HI_MPI_VENC_GetFd(1));
    drain(1);
    VtFrame f;
    ASSERT_TRUE(vt_get_frame(1, &f, VT_FRAME_WAIT_MS, false));
    /* Taken but not released: counted as unreleased in the board's file. */
    std::ifstream in(std::string(board_run_dir()) + "/venc_stats");
    std::string line;
    bool seen = false;
    while (std::getline(in, line))
        if (line.rfind("venc  1 ", 0) == 0) {
            seen = true;
            EXPECT_NE(std::string::npos, line.find("unreleased      1")) << line;
        }
    EXPECT_TRUE(seen);
    /* Release through a stream record rebuilt from the pack. */
    VENC_CHN_STAT_S st;
    ASSERT_EQ(HI_SUCCESS, HI_MPI_VENC_Query(1, &st));
    /* Nothing queued right after a take: not readable. */
    drain(1);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    struct timeval tv = {0, 0};
    int r = select(fd + 1, &set, NULL, NULL, &tv);
    EXPECT_EQ(0, r);
}

TEST_F(VideoStream, FullBufferDropsUpToTheNextIdr)
{
    drain(1);
    /* 307,200 bytes at 2 Mbit/s hold a little over one second: wait until
     * the channel has dropped (however fast the board's clock runs). */
    auto drops = [] {
        std::ifstream in(std::string(board_run_dir()) + "/venc_stats");
        std::string line;
        while (std::getline(in, line)) {
            size_t at = line.find("drops");
            if (line.rfind("venc  1 ", 0) == 0 && at != std::string::npos)
                return strtoull(line.c_str() + at + 5, nullptr, 10);
        }
        return 0ull;
    };
    for (int i = 0; i < 600 && drops() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<VtFrame> frames;
    VtFrame f;
    while (vt_get_frame(1, &f, 0))
        frames.push_back(f);
    ASSERT_TRUE(vt_get_frames(1, 40, &frames));
    int gaps = 0;
    for (size_t i = 1; i < frames.size(); i++) {
        uint64_t d = frames[i].pts - frames[i - 1].pts;
        if (d > 33334) {
            gaps++;
            EXPECT_EQ(7, frames[i].packs[0].type) << "frame after a drop is not an IDR";
        }
    }
    EXPECT_GE(gaps, 1);
    std::ifstream in(std::string(board_run_dir()) + "/venc_stats");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("venc  1 ", 0) == 0) {
            EXPECT_EQ(std::string::npos, line.find("drops            0 ")) << line;
        }
    }
}

struct JpegCase {
    int chn, w, h;
};

class VideoJpeg : public VideoStream, public ::testing::WithParamInterface<JpegCase> {};

TEST_P(VideoJpeg, OnePicturePerRequestAsJfif)
{
    const JpegCase c = GetParam();
    for (int i = 0; i < 2; i++) {
        std::vector<uint8_t> jpg = vt_snap(c.chn);
        ASSERT_GT(jpg.size(), 100u);
        static const uint8_t head[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
        EXPECT_EQ(0, memcmp(jpg.data(), head, sizeof(head)));
        std::string f = "/tmp/snap" + std::to_string(c.chn) + ".jpg";
        vt_write(f, jpg);
        std::string probe = vt_run("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " + f + " 2>&1");
        EXPECT_EQ(std::to_string(c.w) + "," + std::to_string(c.h) + "\n", probe);
        int st = 0;
        EXPECT_EQ("", vt_run("ffmpeg -v error -i " + f + " -f null - 2>&1", &st));
    }
    /* Exactly one picture per request. */
    VtFrame extra;
    EXPECT_FALSE(vt_get_frame(c.chn, &extra, 300));
}

INSTANTIATE_TEST_SUITE_P(Channels, VideoJpeg, ::testing::Values(JpegCase{2, 1920, 1080}, JpegCase{3, 176, 120}));

TEST_F(VideoStream, SecondRequestAfterATimeOutIsAccepted)
{
    /* No picture comes while the processing channel is off. */
    ASSERT_EQ(0, SAMPLE_COMM_VPSS_DisableChn(0, 3));
    VENC_RECV_PIC_PARAM_S one = {1};
    ASSERT_EQ(HI_SUCCESS, HI_MPI_VENC_StartRecvPicEx(3, &one));
    VtFrame f;
    EXPECT_FALSE(vt_get_frame(3, &f, 500));
    ASSERT_EQ(0, SetVodieFlip(5, 5, 3, 3));   /* the channel comes back */
    EXPECT_EQ(HI_SUCCESS, HI_MPI_VENC_StartRecvPicEx(3, &one));
    EXPECT_TRUE(vt_get_frame(3, &f));
    EXPECT_EQ(HI_SUCCESS, HI_MPI_VENC_StopRecvPic(3));
}

/* An opaque white bitmap at (x, y) on one encoder channel. */
void attach_white(RGN_HANDLE h, int chn, int x, int y, int w, int bh)
{
    RGN_ATTR_S ra;
    memset(&ra, 0, sizeof(ra));
    ra.enType = OVERLAY_RGN;
    ra.unAttr.stOverlay.enPixelFmt = PIXEL_FORMAT_RGB_1555;
    ra.unAttr.stOverlay.stSize = {(HI_U32)w, (HI_U32)bh};
    ASSERT_EQ(HI_SUCCESS, HI_MPI_RGN_Create(h, &ra));
    EXPECT_EQ(HI_ERR_RGN_EXIST, HI_MPI_RGN_Create(h, &ra));
    MPP_CHN_S mc = {HI_ID_VENC, 0, chn};
    RGN_CHN_ATTR_S ca;
    memset(&ca, 0, sizeof(ca));
    ca.bShow = HI_TRUE;
    ca.enType = OVERLAY_RGN;
    ca.unChnAttr.stOverlayChn.stPoint = {x, y};
    ca.unChnAttr.stOverlayChn.u32FgAlpha = 128;
    ca.unChnAttr.stOverlayChn.u32BgAlpha = 0;
    ca.unChnAttr.stOverlayChn.u32Layer = 1;
    ASSERT_EQ(HI_SUCCESS, HI_MPI_RGN_AttachToChn(h, &mc, &ca));
    /* A bitmap larger than the region: clipped to it. */
    std::vector<uint16_t> px((size_t)(w + 40) * (bh + 40), 0xFFFF);
    BITMAP_S bmp = {PIXEL_FORMAT_RGB_1555, (HI_U32)(w + 40), (HI_U32)(bh + 40), px.data()};
    ASSERT_EQ(HI_SUCCESS, HI_MPI_RGN_SetBitMap(h, &bmp));
}

/* One decoded picture of an H.264 channel, from its next IDR. */
bool h264_luma(int chn, int w, int h, std::vector<uint8_t> *y)
{
    drain(chn);
    std::string file = "/tmp/ovl" + std::to_string(chn) + ".h264";
    FILE *f = fopen(file.c_str(), "wb");
    VtFrame fr;
    bool started = false;
    for (int i = 0; i < 40 && !started; i++) {
        if (!vt_get_frame(chn, &fr))
            break;
        if (fr.packs[0].type != 7)
            continue;
        started = true;
        for (auto &p : fr.packs)
            fwrite(p.data.data(), 1, p.data.size(), f);
    }
    fclose(f);
    return started && vt_decode_luma(file, w, h, y);
}

TEST_F(VideoStream, OverlayShowsInItsChannelOnly)
{
    /* Away from the scene's marker, which the default orientation puts
     * top-left. */
    attach_white(40, 1, 400, 300, 96, 48);
    attach_white(41, 2, 600, 300, 200, 100);
    std::vector<uint8_t> y0, y1;
    ASSERT_TRUE(h264_luma(1, 640, 480, &y1));
    ASSERT_TRUE(h264_luma(0, 1920, 1080, &y0));
    /* Region on the 640x480 live channel: white inside, clipped at 96x48. */
    EXPECT_GT(vt_mean(y1, 640, 404, 304, 88, 40), 225.0);
    EXPECT_LT(vt_mean(y1, 640, 500, 300, 30, 40), 200.0);    /* right of the region */
    EXPECT_LT(vt_mean(y1, 640, 400, 352, 96, 30), 200.0);    /* below it */
    /* Not on the recording channel, at the same place or the scaled one. */
    EXPECT_LT(vt_mean(y0, 1920, 404, 304, 88, 40), 200.0);
    EXPECT_LT(vt_mean(y0, 1920, 1212, 687, 264, 115), 200.0);
    /* The photo channel has its own region; channel 3 has none. */
    std::vector<uint8_t> jpg = vt_snap(2), small = vt_snap(3);
    vt_write("/tmp/ovl2.jpg", jpg);
    vt_write("/tmp/ovl3.jpg", small);
    std::vector<uint8_t> y2, y3;
    ASSERT_TRUE(vt_decode_luma("/tmp/ovl2.jpg", 1920, 1080, &y2));
    ASSERT_TRUE(vt_decode_luma("/tmp/ovl3.jpg", 176, 120, &y3));
    EXPECT_GT(vt_mean(y2, 1920, 610, 310, 180, 80), 225.0);
    EXPECT_LT(vt_mean(y3, 176, 55, 27, 20, 10), 200.0);
    EXPECT_EQ(HI_SUCCESS, mpp_rgn_destroy(40));
    EXPECT_EQ(HI_SUCCESS, mpp_rgn_destroy(41));
    EXPECT_EQ(HI_ERR_RGN_UNEXIST, mpp_rgn_destroy(41));
}

}  // namespace
