/* The media start's video pipeline inside a board: what it builds and binds
 * (journal), the unwind of a failure at each step, the ISP run thread's
 * end, the orientation rules, and the tear-down that releases blocked
 * calls. */
#include "common/sample_comm_sys.h"
#include "common/sample_comm_vi.h"
#include "core/cdr_config.h"
#include "core/cdr_stream_para.h"
#include "core/cdr_video_pipeline.h"
#include "platform/host/sim.h"
#include "platform/mpi_venc.h"
#include "platform/mpi_vpss.h"
#include "tests/support/test_support.h"
#include "tests/video/video_test_util.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

class VideoPipeline : public ::testing::Test {
protected:
    void TearDown() override
    {
        cdr_video_deinit();
        g_cdr_systemconfig.videoRecord.rotate = 0;
    }
};

/* True when want appears in got in this order (other lines may sit between). */
TEST_F(VideoPipeline, StartBuildsFourPoolsAndBindsViVpssAndFourEncoders)
{
    std::string m = vt_mark("start");
    ASSERT_EQ(0, Video_SubSystem_Init());
    auto j = vt_journal_after(m);
    std::vector<std::string> want = {
        "HI_MPI_VB_SetConf max=128 pools: 3159360x10 503040x10 3159360x10 39744x10",
        "HI_MPI_VB_Init",
        "HI_MPI_SYS_SetConf align=64",
        "HI_MPI_SYS_Init",
        "hi_mipi set_dev_attr mipi raw=3 lanes=0,1,-1,-1,-1,-1,-1,-1",
        "sensor_register_callback",
        "HI_MPI_AE_Register 0 0 hisi_ae_lib",
        "HI_MPI_AWB_Register 0 0 hisi_awb_lib",
        "HI_MPI_AF_Register 0 0 hisi_af_lib",
        "HI_MPI_ISP_MemInit 0",
        "HI_MPI_ISP_SetWDRMode 0 0",
        "HI_MPI_ISP_SetPubAttr 0 1920x1080@30.0 bayer=1",
        "HI_MPI_ISP_Init 0",
        "HI_MPI_VI_SetDevAttr 0 intf=6 rect=0,0,1920x1080",
        "HI_MPI_VI_SetWDRAttr 0 wdr=0 compress=0",
        "HI_MPI_VI_EnableDev 0",
        "HI_MPI_VI_SetChnAttr 0 1920x1080 fmt=23 mirror=0 flip=0",
        "HI_MPI_VI_EnableChn 0",
        "HI_MPI_VPSS_CreateGrp 0 1920x1080",
        "HI_MPI_VPSS_StartGrp 0",
        "mpp_sys_bind 16.0.0 -> 7.0.0",
        "HI_MPI_VPSS_SetChnAttr 0.0 mirror=1 flip=1 fps=30/30",
        "HI_MPI_VPSS_SetChnMode 0.0 1920x1080 compress=1",
        "HI_MPI_VPSS_EnableChn 0.0",
        "HI_MPI_VPSS_SetChnAttr 0.1 mirror=1 flip=1 fps=30/30",
        "HI_MPI_VPSS_SetChnMode 0.1 640x480 compress=1",
        "HI_MPI_VPSS_EnableChn 0.1",
        "HI_MPI_VPSS_SetChnAttr 0.2 mirror=1 flip=1 fps=-1/-1",
        "HI_MPI_VPSS_SetChnMode 0.2 1920x1080 compress=0",
        "HI_MPI_VPSS_EnableChn 0.2",
        "HI_MPI_VPSS_SetChnAttr 0.3 mirror=1 flip=1 fps=-1/-1",
        "HI_MPI_VPSS_SetChnMode 0.3 176x120 compress=0",
        "HI_MPI_VPSS_EnableChn 0.3",
        "HI_MPI_VENC_CreateChn 0 type=96 1920x1080 buf=2073600 rc=1",
        "HI_MPI_VENC_StartRecvPic 0",
        "mpp_sys_bind 7.0.0 -> 8.0.0",
        "HI_MPI_VENC_CreateChn 1 type=96 640x480 buf=307200 rc=1",
        "HI_MPI_VENC_StartRecvPic 1",
        "mpp_sys_bind 7.0.1 -> 8.0.1",
        "HI_MPI_VENC_CreateChn 2 type=26 1920x1080 buf=2088960 rc=0",
        "mpp_sys_bind 7.0.2 -> 8.0.2",
        "HI_MPI_VENC_CreateChn 3 type=26 176x120 buf=22528 rc=0",
        "mpp_sys_bind 7.0.3 -> 8.0.3",
    };
    std::string missing;
    EXPECT_TRUE(vt_in_order(j, want, &missing)) << "missing or out of order: " << missing << "\njournal:\n" << vt_joined(j);
    EXPECT_EQ(1, SAMPLE_COMM_ISP_IsRunning());
    /* The JPEG channels wait for requests: nothing is bound twice. */
    EXPECT_EQ(1, (int)std::count(j.begin(), j.end(), "mpp_sys_bind 7.0.3 -> 8.0.3"));
}

/* The unwind after a failure at each start step, in the reverse
 * order: encoders 3..0, the VI binding, processing channels 3..0, the
 * group, the video input (ISP exit, run thread joined, libraries), then the
 * media system. Only calls that succeed reach the journal. */
struct UnwindCase {
    const char *inject;
    std::vector<std::string> tail;
};

const std::vector<std::string> kViStop = {
    "HI_MPI_VI_DisableChn 0", "HI_MPI_VI_DisableDev 0", "HI_MPI_ISP_Exit 0",
    "HI_MPI_AF_UnRegister 0 0 hisi_af_lib", "HI_MPI_AWB_UnRegister 0 0 hisi_awb_lib",
    "HI_MPI_AE_UnRegister 0 0 hisi_ae_lib", "sensor_unregister_callback"};
const std::vector<std::string> kSysExit = {"mpp_sys_deinit", "mpp_vb_deinit"};
const std::vector<std::string> kGrpStop = {"HI_MPI_VPSS_StopGrp 0", "HI_MPI_VPSS_DestroyGrp 0"};
const std::vector<std::string> kChnOff = {"HI_MPI_VPSS_DisableChn 0.3", "HI_MPI_VPSS_DisableChn 0.2",
                                          "HI_MPI_VPSS_DisableChn 0.1", "HI_MPI_VPSS_DisableChn 0.0"};
const std::string kViUnbind = "mpp_sys_unbind 16.0.0 -> 7.0.0";

std::vector<std::string> venc_undo(int created)
{
    std::vector<std::string> v;
    for (int c = created - 1; c >= 0; c--) {
        std::string n = std::to_string(c);
        v.push_back("mpp_sys_unbind 7.0." + n + " -> 8.0." + n);
        v.push_back("HI_MPI_VENC_StopRecvPic " + n);
        v.push_back("HI_MPI_VENC_DestroyChn " + n);
    }
    return v;
}

class VideoUnwind : public VideoPipeline, public ::testing::WithParamInterface<UnwindCase> {};

TEST_P(VideoUnwind, FailedStepUnwindsInReverseOrderAndEndsTheIsp)
{
    const UnwindCase &c = GetParam();
    std::string m = vt_mark(c.inject);
    sim_inject(c.inject, 0xA0FF8003);
    int r = Video_SubSystem_Init();
    sim_inject(c.inject, 0);
    EXPECT_NE(0, r);
    auto j = vt_journal_after(m);
    /* Everything after the injected failure. */
    auto at = std::find_if(j.begin(), j.end(), [](const std::string &l) { return l.rfind("inject ", 0) == 0; });
    ASSERT_NE(at, j.end()) << vt_joined(j);
    /* The run thread's own lines depend on when it got going; that it has
     * ended is checked below. */
    std::vector<std::string> tail;
    for (auto it = at + 1; it != j.end(); ++it)
        if (it->rfind("HI_MPI_ISP_Run", 0) != 0)
            tail.push_back(*it);
    EXPECT_EQ(c.tail, tail) << "journal after the failure:\n" << vt_joined(tail);
    EXPECT_EQ(0, SAMPLE_COMM_ISP_IsRunning());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, VideoUnwind,
    ::testing::Values(
        UnwindCase{"HI_MPI_VB_SetConf", kSysExit},
        UnwindCase{"HI_MPI_VI_SetDevAttr", vt_cat({kViStop, kSysExit})},
        /* A failed VI channel ends the ISP inside the start already. */
        UnwindCase{"HI_MPI_VI_EnableChn",
                   vt_cat({{"HI_MPI_ISP_Exit 0", "HI_MPI_AF_UnRegister 0 0 hisi_af_lib",
                         "HI_MPI_AWB_UnRegister 0 0 hisi_awb_lib", "HI_MPI_AE_UnRegister 0 0 hisi_ae_lib",
                         "sensor_unregister_callback", "HI_MPI_VI_DisableChn 0", "HI_MPI_VI_DisableDev 0"},
                        kSysExit})},
        UnwindCase{"HI_MPI_VPSS_CreateGrp", vt_cat({kViStop, kSysExit})},
        UnwindCase{"mpp_sys_bind@7.0.0", vt_cat({kGrpStop, kViStop, kSysExit})},
        UnwindCase{"HI_MPI_VPSS_EnableChn@2", vt_cat({kChnOff, {kViUnbind}, kGrpStop, kViStop, kSysExit})},
        UnwindCase{"HI_MPI_VENC_CreateChn@0", vt_cat({{kViUnbind}, kChnOff, kGrpStop, kViStop, kSysExit})},
        UnwindCase{"mpp_sys_bind@8.0.1",
                   vt_cat({{"HI_MPI_VENC_StopRecvPic 1", "HI_MPI_VENC_DestroyChn 1"}, venc_undo(1), {kViUnbind},
                        kChnOff, kGrpStop, kViStop, kSysExit})},
        UnwindCase{"HI_MPI_VENC_CreateChn@3",
                   vt_cat({venc_undo(3), {kViUnbind}, kChnOff, kGrpStop, kViStop, kSysExit})}));

TEST_F(VideoPipeline, FailedSnapStartOfChannel3StillLeavesTheRecordsAndReturnsZero)
{
    sim_inject("HI_MPI_VENC_CreateChn@3", 0xA0088003);
    testing::internal::CaptureStdout();
    int r = cdr_media_init();
    std::string out = testing::internal::GetCapturedStdout();
    sim_inject("HI_MPI_VENC_CreateChn@3", 0);
    EXPECT_EQ(0, r);
    EXPECT_NE(std::string::npos, out.find("Start snap failed!")) << out;
    EXPECT_EQ(0, gsrec_stPara.s32VencChn);
    EXPECT_EQ(30, gsrec_stPara.s32FrameRate);
    EXPECT_EQ(1, gslive_stPara.s32VencChn);
    EXPECT_EQ(2, gsjpeg_stPara.s32VencChn);
    VENC_CHN_ATTR_S a;
    EXPECT_NE(HI_SUCCESS, HI_MPI_VENC_GetChnAttr(0, &a));   /* all four gone */
    EXPECT_EQ(0, SAMPLE_COMM_ISP_IsRunning());
}

TEST_F(VideoPipeline, IspThreadIsJoinedOnlyAfterItsExitSucceeded)
{
    /* The channel step fails and the ISP's exit fails too: the run thread
     * must stay (joining would hang) and the libraries are still released. */
    sim_inject("HI_MPI_VI_EnableChn", 0xA0108003);
    sim_inject("HI_MPI_ISP_Exit", 0xA00F8003);
    std::string m = vt_mark("exit-fails");
    EXPECT_NE(0, Video_SubSystem_Init());
    sim_inject("HI_MPI_VI_EnableChn", 0);
    sim_inject("HI_MPI_ISP_Exit", 0);
    EXPECT_EQ(1, SAMPLE_COMM_ISP_IsRunning());
    auto j = vt_journal_after(m);
    std::string missing;
    EXPECT_TRUE(vt_in_order(j, {"HI_MPI_AF_UnRegister 0 0 hisi_af_lib", "sensor_unregister_callback"}, &missing))
        << vt_joined(j);
    /* A later stop ends it. */
    SAMPLE_COMM_ISP_Stop();
    EXPECT_EQ(0, SAMPLE_COMM_ISP_IsRunning());
}

VPSS_CHN_ATTR_S chn_attr(int chn)
{
    VPSS_CHN_ATTR_S a;
    memset(&a, 0, sizeof(a));
    EXPECT_EQ(HI_SUCCESS, HI_MPI_VPSS_GetChnAttr(0, chn, &a));
    return a;
}

TEST_F(VideoPipeline, StartupOrientationFollowsRotate)
{
    struct { int rotate, mirror, flip; } cases[] = {{0, 1, 1}, {1, 1, 0}, {2, 0, 1}, {3, 1, 1}, {7, 1, 1}};
    for (auto &c : cases) {
        g_cdr_systemconfig.videoRecord.rotate = c.rotate;
        ASSERT_EQ(0, Video_SubSystem_Init());
        for (int chn = 0; chn < 4; chn++) {
            VPSS_CHN_ATTR_S a = chn_attr(chn);
            EXPECT_EQ(c.mirror, a.bMirror) << "rotate " << c.rotate << " chn " << chn;
            EXPECT_EQ(c.flip, a.bFlip) << "rotate " << c.rotate << " chn " << chn;
        }
        if (&c != &cases[4])
            cdr_video_deinit();   /* the last one by TearDown */
    }
}

/* Quarter of the 1920x1080 photo that holds the scene's bright marker:
 * 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right. */
int marker_quarter_of(const std::string &f)
{
    std::vector<uint8_t> y;
    if (!vt_decode_luma(f, 1920, 1080, &y))
        return -1;
    /* The marker is the only area near white: 1/8 x 1/6 of the picture,
     * 1/16 and 1/12 in from its corner's edges. */
    int best = -1;
    double best_mean = 0;
    for (int q = 0; q < 4; q++) {
        int x = (q & 1) ? 1920 - 1920 / 16 - 240 : 1920 / 16;
        int yy = (q & 2) ? 1080 - 1080 / 12 - 180 : 1080 / 12;
        double m = vt_mean(y, 1920, x + 20, yy + 20, 200, 140);
        if (m > best_mean) {
            best_mean = m;
            best = q;
        }
    }
    EXPECT_GT(best_mean, 200.0);
    return best;
}

/* In a photo of channel 2. */
int marker_quarter()
{
    std::vector<uint8_t> jpg = vt_snap(2);
    EXPECT_FALSE(jpg.empty());
    std::string f = "/tmp/rotate.jpg";
    vt_write(f, jpg);
    return marker_quarter_of(f);
}

/* In the recording channel 0: frames queued before the change are taken
 * first; of the next 61 the stream is decoded from the last IDR (SPS
 * first), which is one encoded after the change. */
int marker_quarter_recorded()
{
    VtFrame old;
    while (vt_get_frame(0, &old, 0)) {
    }
    std::vector<VtFrame> frames;
    EXPECT_TRUE(vt_get_frames(0, 61, &frames));
    size_t idr = frames.size();
    for (size_t i = 0; i < frames.size(); i++)
        if (!frames[i].packs.empty() && frames[i].packs[0].type == H264E_NALU_SPS)
            idr = i;
    std::vector<uint8_t> stream;
    for (size_t i = idr; i < frames.size(); i++)
        for (const VtPack &p : frames[i].packs)
            stream.insert(stream.end(), p.data.begin(), p.data.end());
    std::string f = "/tmp/rotate.h264";
    vt_write(f, stream);
    return marker_quarter_of(f);
}

TEST_F(VideoPipeline, RotateSetterMovesTheMarkerAsMirrorAndFlipSay)
{
    g_cdr_systemconfig.videoRecord.rotate = 0;
    ASSERT_EQ(0, Video_SubSystem_Init());
    /* Sequence of settings, each with the flags it leaves and where the
     * marker (top-left in the scene) lands; the setter keeps the flag it
     * does not set. */
    /* The sensor is mounted upside-down: the default (mirror and flip on)
     * shows the scene upright, in the photo and in the recording. */
    struct { int set, mirror, flip, quarter; } steps[] = {
        {-1, 1, 1, 0}, {1, 1, 0, 2}, {2, 0, 0, 3}, {0, 1, 1, 0}, {2, 0, 1, 1}, {3, 0, 1, 1}, {1, 0, 0, 3},
    };
    for (auto &s : steps) {
        if (s.set >= 0) {
            EXPECT_EQ(0, cdr_set_video_rotate(s.set));
            EXPECT_EQ(s.set, g_cdr_systemconfig.videoRecord.rotate);
        }
        for (int chn = 0; chn < 4; chn++) {
            VPSS_CHN_ATTR_S a = chn_attr(chn);
            EXPECT_EQ(s.mirror, a.bMirror) << "after " << s.set << " chn " << chn;
            EXPECT_EQ(s.flip, a.bFlip) << "after " << s.set << " chn " << chn;
        }
        EXPECT_EQ(s.quarter, marker_quarter()) << "after rotate " << s.set;
        EXPECT_EQ(s.quarter, marker_quarter_recorded()) << "after rotate " << s.set;
    }
}

TEST_F(VideoPipeline, SetVodieFlipRecreatesTheChannelWithKeptFlags)
{
    ASSERT_EQ(0, Video_SubSystem_Init());
    std::string m = vt_mark("flip");
    EXPECT_EQ(0, SetVodieFlip(5, 5, 2, 2));
    auto j = vt_journal_after(m);
    std::vector<std::string> want = {"HI_MPI_VPSS_DisableChn 0.2", "HI_MPI_VPSS_SetChnAttr 0.2 mirror=1 flip=1 fps=30/30",
                                     "HI_MPI_VPSS_SetChnMode 0.2 1920x1080 compress=0", "HI_MPI_VPSS_EnableChn 0.2"};
    EXPECT_EQ(want, j);
    EXPECT_EQ(-1, SetVodieFlip(1, 1, 2, 4));    /* no such size */
    EXPECT_EQ(-1, SetVodieFlip(1, 1, 9, 0));    /* no such channel */
}

TEST_F(VideoPipeline, ConcurrentOrientationChangesLeaveEveryChannelEnabled)
{
    ASSERT_EQ(0, Video_SubSystem_Init());
    /* The phone app and the accelerometer call at the same time. */
    std::thread a([] {
        for (int i = 0; i < 40; i++)
            cdr_set_video_rotate(i % 3);
    });
    std::thread b([] {
        for (int i = 0; i < 40; i++)
            for (int chn = 0; chn < 4; chn++)
                SetVodieFlip(i & 1, i & 1, chn, chn);
    });
    a.join();
    b.join();
    /* Each channel still delivers: a photo and a 176x120 picture come. */
    EXPECT_FALSE(vt_snap(2).empty());
    EXPECT_FALSE(vt_snap(3).empty());
    VtFrame f;
    EXPECT_TRUE(vt_get_frame(0, &f));
    EXPECT_TRUE(vt_get_frame(1, &f));
}

/* Re-creating an encoder channel while its worker queues frames: the
 * worker and DestroyChn take their locks in one order, so neither waits for
 * the other for ever (a TSan build also reports any inversion). */
TEST_F(VideoPipeline, EncoderCreateDestroyWhileEncoding)
{
    ASSERT_EQ(0, Video_SubSystem_Init());
    VENC_CHN_ATTR_S attr;
    ASSERT_EQ(HI_SUCCESS, HI_MPI_VENC_GetChnAttr(1, &attr));
    for (int i = 0; i < 60; i++) {
        ASSERT_EQ(HI_SUCCESS, HI_MPI_VENC_StopRecvPic(1));
        ASSERT_EQ(HI_SUCCESS, HI_MPI_VENC_DestroyChn(1));
        ASSERT_EQ(HI_SUCCESS, HI_MPI_VENC_CreateChn(1, &attr));
        ASSERT_EQ(HI_SUCCESS, HI_MPI_VENC_StartRecvPic(1));
        if (i % 10 == 0) {
            VtFrame f;
            ASSERT_TRUE(vt_get_frame(1, &f));
        }
    }
}

TEST_F(VideoPipeline, ExposureLimitsReachTheIsp)
{
    ASSERT_EQ(0, Video_SubSystem_Init());
    EXPECT_EQ(0, cdr_isp_init());
    ISP_EXPOSURE_ATTR_S e;
    ASSERT_EQ(HI_SUCCESS, HI_MPI_ISP_GetExposureAttr(0, &e));
    EXPECT_EQ(4096u, e.stAuto.stAGainRange.u32Max);
    EXPECT_EQ(1024u, e.stAuto.stAGainRange.u32Min);
    EXPECT_EQ(2048u, e.stAuto.stDGainRange.u32Max);
    EXPECT_EQ(2048u, e.stAuto.stISPDGainRange.u32Max);
    EXPECT_EQ(8192u, e.stAuto.stSysGainRange.u32Max);
    EXPECT_EQ(1024u, e.stAuto.stSysGainRange.u32Min);
    EXPECT_EQ(900, e.stAuto.u16EVBias);
    EXPECT_EQ(33333u, e.stAuto.stExpTimeRange.u32Max);   /* untouched fields stay */
}

TEST_F(VideoPipeline, TearDownReleasesBlockedCalls)
{
    ASSERT_EQ(0, Video_SubSystem_Init());
    /* A JPEG channel that was never asked for a picture: GetStream(-1)
     * would wait for ever. */
    HI_S32 got = 0;
    std::thread t([&] {
        VENC_PACK_S pack[4];
        VENC_STREAM_S s = {pack, 4, 0, {0}};
        got = HI_MPI_VENC_GetStream(2, &s, -1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto t0 = std::chrono::steady_clock::now();
    SAMPLE_COMM_SYS_Exit();
    t.join();
    /* Released by the tear-down, not left waiting for ever (the join would
     * hang): however slow a busy machine makes the tear-down itself. */
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 30000);
    EXPECT_NE(HI_SUCCESS, got);
    /* The ISP run thread has left HI_MPI_ISP_Run as well. */
    auto j = vt_journal_after(vt_mark("after"));
    SAMPLE_COMM_ISP_Stop();
    EXPECT_EQ(0, SAMPLE_COMM_ISP_IsRunning());
}

/* The dark-frame calibration writes the frame and its trailer, and the
 * correction reads it back; neither leaves the caller's settings pointing
 * at its own frame record once it has returned. The Enter keys they wait
 * for come from a file. */
TEST_F(VideoPipeline, DarkFrameCalibrationLeavesNoFramePointerBehind)
{
    /* The video input alone, over a pool whose blocks hold a 16-bit raw
     * 1080p frame. */
    VB_CONF_S conf;
    memset(&conf, 0, sizeof(conf));
    conf.u32MaxPoolCnt = 128;
    conf.astCommPool[0].u32BlkSize = 1920 * 2 * 1080;
    conf.astCommPool[0].u32BlkCnt = 2;
    ASSERT_EQ(HI_SUCCESS, SAMPLE_COMM_SYS_Init(&conf));
    sample_vi_config_t vi = {SAMPLE_VI_MODE_MN34222_MIPI_1080P, 2, 0, 0, 0};
    ASSERT_EQ(HI_SUCCESS, SAMPLE_COMM_VI_StartVi(&vi));
    char dir[] = "/tmp/fpnXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string keys = std::string(dir) + "/keys";
    FILE *k = fopen(keys.c_str(), "w");
    ASSERT_NE(nullptr, k);
    fputs("\n\n\n\n", k);
    fclose(k);
    ASSERT_NE(nullptr, freopen(keys.c_str(), "r", stdin));
    char cwd[512];
    ASSERT_NE(nullptr, getcwd(cwd, sizeof(cwd)));
    ASSERT_EQ(0, chdir(dir));

    ISP_FPN_CALIBRATE_ATTR_S cal;
    memset(&cal, 0, sizeof(cal));
    EXPECT_EQ(HI_SUCCESS, SAMPLE_COMM_VI_FPN_CALIBRATE_CONFIG("dark", &cal));
    EXPECT_EQ(nullptr, cal.pstFpnFrameInfo);
    const std::string raw = std::string(dir) + "/dark_1920_1080_16bit.raw";
    std::vector<uint8_t> bytes = ts_read_bytes(raw);
    const uint32_t frame_size = 1920 * 2 * 1080;
    ASSERT_EQ(frame_size + 16, bytes.size());
    uint32_t trailer[4];
    memcpy(trailer, bytes.data() + frame_size, sizeof(trailer));
    EXPECT_EQ(cal.u32Offset, trailer[0]);
    EXPECT_EQ(0u, trailer[1]);   /* not compressed */
    EXPECT_EQ(frame_size, trailer[2]);
    EXPECT_EQ(cal.u32Iso, trailer[3]);

    ISP_FPN_ATTR_S fpn;
    memset(&fpn, 0, sizeof(fpn));
    EXPECT_EQ(HI_SUCCESS, SAMPLE_COMM_VI_CORRECTION_CONFIG(raw.c_str(), &fpn));
    EXPECT_EQ(nullptr, fpn.pstFpnFrameInfo);
    EXPECT_TRUE(fpn.bEnable);
    EXPECT_EQ(cal.u32Iso, fpn.u32Iso);

    ASSERT_EQ(0, chdir(cwd));
    unlink(raw.c_str());
    unlink(keys.c_str());
    rmdir(dir);
}

TEST_F(VideoPipeline, SignalHandlerTearsDownAndExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string m = vt_mark("signal");
    EXPECT_EXIT(
        {
            cdr_video_init();
            raise(SIGINT);
        },
        ::testing::ExitedWithCode(255), "");
    auto j = vt_journal_after(m);
    std::string missing;
    EXPECT_TRUE(vt_in_order(j, {"mpp_sys_bind 7.0.3 -> 8.0.3", "mpp_sys_deinit", "mpp_vb_deinit"}, &missing))
        << missing << "\n" << vt_joined(j);
}

}  // namespace
