/* The video-output and image-analysis functions against the simulated
 * platform inside a board: the order of their platform calls (journal),
 * what a failing call prints and returns, the unwinds of the preview, and
 * the copies and drawing jobs they hand to the engines. */
#include "common/sample_comm_ive.h"
#include "common/sample_comm_sys.h"
#include "common/sample_comm_vo.h"
#include "platform/host/sim.h"
#include "platform/mpp_sys.h"
#include "tests/video/video_test_util.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

namespace {

// The failure code injected into simulated calls. Messages print it in lowercase hex as
// 0xa0ff8003, which is what the output checks search for.
const HI_S32 kCode = (HI_S32)0xA0FF8003;

/* The journal after the mark without the ISP run thread's own lines
 * (their place depends on when the thread got going). */
std::vector<std::string> journal_after(const std::string &mark)
{
    std::vector<std::string> out;
    // rfind with position 0 matches only at the start, so this drops lines that begin with the ISP
    // run call and keeps the rest in their order.
    for (auto &l : vt_journal_after(mark))
        if (l.rfind("HI_MPI_ISP_Run", 0) != 0)
            out.push_back(l);
    return out;
}

/* The lines after the injected failure. */
std::vector<std::string> tail_after_inject(const std::vector<std::string> &j)
{
    // The first line starting with "inject " marks where the simulated platform took the injected
    // failure; the lines after it are the unwinding.
    auto at = std::find_if(j.begin(), j.end(), [](const std::string &l) { return l.rfind("inject ", 0) == 0; });
    // With no marker, a one-line sentinel comes back instead of an empty vector, so a comparison
    // against an expected tail fails and shows why.
    return at == j.end() ? std::vector<std::string>{"(no injection)"} : std::vector<std::string>(at + 1, j.end());
}

/* Runs f with stdout captured; its result, and the output in *out. */
template <typename F>
HI_S32 captured(std::string *out, F f)
{
    // A capture has to be ended by GetCapturedStdout before the next one starts, so f runs between
    // the two and its result is held until the output has been read.
    testing::internal::CaptureStdout();
    HI_S32 r = f();
    *out = testing::internal::GetCapturedStdout();
    return r;
}

// System teardown as journaled: the system first, then the buffer pools. The IVE exit, the preview
// stop and each unwind case end with these two lines.
const std::vector<std::string> kSysExit = {"mpp_sys_deinit", "mpp_vb_deinit"};

/* A running media system for the engines and the output. */
class MediaUp : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp skips the test body, and TearDown still runs the exit.
    void SetUp() override { ASSERT_EQ(0, SAMPLE_IVE_MPI_Init()); }
    void TearDown() override { SAMPLE_COMM_IVE_IveMpiExit(); }
};

/* ---- video output ----------------------------------------------------- */

HI_S32 start_output(HI_S32 layout)
{
    // Background 0xFF, the BT1120 interface (journaled as intf=0x4) and sync 4, all echoed in the
    // first journal line of the two-window test.
    VO_PUB_ATTR_S pub = {0xFF, VO_INTF_BT1120, 4};
    VO_VIDEO_LAYER_ATTR_S layer = {};
    layer.stDispRect = {0, 0, 1920, 1080};
    layer.stImageSize = {1920, 1080};
    layer.u32DispFrmRt = 30;
    layer.enPixFormat = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
    // Device or layer failures collapse to -1 here. Only the channel start passes its own return
    // through, and the failure cases expect -1 from it as well.
    if (SAMPLE_COMM_VO_StartDev(0, &pub) != 0 || SAMPLE_COMM_VO_StartLayer(0, &layer, 0) != 0)
        return -1;
    return SAMPLE_COMM_VO_StartChn(0, layout);
}

using VoOutput = MediaUp;

TEST_F(VoOutput, TwoWindowLayoutStartsAndStopsInOrder)
{
    // The mark names a point in the journal; only the calls after it are compared.
    std::string m = vt_mark("vo");
    std::string out;
    // Splitting 1920 x 1080 in two gives windows 960 wide and 540 high: channel 0 at x 0 and
    // channel 1 at x 960, both at y 0, as the journal lines below expect.
    ASSERT_EQ(0, captured(&out, [] { return start_output(VO_MODE_2MUX); }));
    EXPECT_NE(std::string::npos, out.find("u32Width:1920, u32Square:2")) << out;
    // Stopping runs the channels, then the layer, then the device, the reverse of the start. The
    // simulated device refuses to be disabled while its layer is up.
    EXPECT_EQ(0, SAMPLE_COMM_VO_StopChn(0, VO_MODE_2MUX));
    EXPECT_EQ(0, SAMPLE_COMM_VO_StopLayer(0));
    EXPECT_EQ(0, SAMPLE_COMM_VO_StopDev(0));
    std::vector<std::string> want = {
        "HI_MPI_VO_SetPubAttr 0 bg=0xff intf=0x4 sync=4",
        "HI_MPI_VO_Enable 0",
        "HI_MPI_VO_SetDispBufLen 0 3",
        "HI_MPI_VO_SetVideoLayerAttr 0 disp=1920x1080@30 image=1920x1080 fmt=23",
        "HI_MPI_VO_EnableVideoLayer 0",
        "HI_MPI_VO_SetChnAttr 0.0 0,0,960x540 prio=0",
        "HI_MPI_VO_EnableChn 0.0",
        "HI_MPI_VO_SetChnAttr 0.1 960,0,960x540 prio=0",
        "HI_MPI_VO_EnableChn 0.1",
        "HI_MPI_VO_DisableChn 0.0",
        "HI_MPI_VO_DisableChn 0.1",
        "HI_MPI_VO_DisableVideoLayer 0",
        "HI_MPI_VO_Disable 0",
    };
    EXPECT_EQ(want, vt_journal_after(m)) << vt_joined(vt_journal_after(m));
}

struct VoFailCase {
    const char *inject;
    const char *message;
};

class VoFailures : public MediaUp, public ::testing::WithParamInterface<VoFailCase> {};

TEST_P(VoFailures, FailingCallStopsTheStartWithItsCode)
{
    // Only the named call fails. The injection is cleared right after the start, before any check,
    // so it reaches no later call or test.
    sim_inject(GetParam().inject, kCode);
    std::string out;
    HI_S32 r = captured(&out, [] { return start_output(VO_MODE_1MUX); });
    sim_inject(GetParam().inject, 0);
    EXPECT_EQ(-1, r);
    EXPECT_NE(std::string::npos, out.find(GetParam().message)) << out;
}

// Each case fails one call on the start path, from the public attributes to the channel enable.
// The message checked is the part of the printed output that tells that case apart: either the
// function's prefix or the code.
INSTANTIATE_TEST_SUITE_P(
    Calls, VoFailures,
    ::testing::Values(VoFailCase{"HI_MPI_VO_SetPubAttr", "[SAMPLE_COMM_VO_StartDev]-"},
                      VoFailCase{"HI_MPI_VO_Enable", "failed with 0xa0ff8003!"},
                      VoFailCase{"HI_MPI_VO_SetDispBufLen", "[SAMPLE_COMM_VO_StartLayer]-"},
                      VoFailCase{"HI_MPI_VO_EnableVideoLayer", "failed with 0xa0ff8003!"},
                      VoFailCase{"HI_MPI_VO_GetVideoLayerAttr", "[SAMPLE_COMM_VO_StartChn]-"},
                      VoFailCase{"HI_MPI_VO_SetChnAttr", "SAMPLE_COMM_VO_StartChn("},
                      VoFailCase{"HI_MPI_VO_EnableChn", "failed with 0xa0ff8003!"}));

TEST_F(VoOutput, UnknownLayoutAndPlatformRefusalsAreErrors)
{
    std::string out;
    // Layout 2 is not a known layout, so the start prints a failure and returns -1.
    EXPECT_EQ(-1, captured(&out, [] { return SAMPLE_COMM_VO_StartChn(0, 2); }));
    EXPECT_NE(std::string::npos, out.find("failed with 0!")) << out;
    // Stopping with unknown layout 5 is refused the same way.
    EXPECT_EQ(-1, captured(&out, [] { return SAMPLE_COMM_VO_StopChn(0, 5); }));
    /* The platform checks its own order: no layer before its device. */
    VO_VIDEO_LAYER_ATTR_S layer = {};
    layer.stDispRect = {0, 0, 720, 576};
    layer.stImageSize = {720, 576};
    layer.u32DispFrmRt = 60;
    // The helper prints the platform's refusal code and returns -1.
    EXPECT_EQ(-1, captured(&out, [&] { return SAMPLE_COMM_VO_StartLayer(0, &layer, 1); }));
    EXPECT_NE(std::string::npos, out.find("failed with 0xa00c8009!")) << out;
    // Device 1 gets the invalid-device code, and a null attribute pointer gets the null-pointer
    // code.
    EXPECT_EQ(HI_ERR_VO_INVALID_DEVID, HI_MPI_VO_Enable(1));
    EXPECT_EQ(HI_ERR_VO_NULL_PTR, HI_MPI_VO_SetPubAttr(0, nullptr));
}

TEST_F(VoOutput, BindingsNameTheOutputChannel)
{
    std::string m = vt_mark("bind");
    // Each bind and unbind is journaled as source -> destination, with the output's device and
    // channel as the last two fields of the destination.
    EXPECT_EQ(0, SAMPLE_COMM_VO_BindVpss(0, 0, 0, 1));
    EXPECT_EQ(0, SAMPLE_COMM_VO_UnBindVpss(0, 0, 0, 1));
    EXPECT_EQ(0, SAMPLE_COMM_VO_BindVi(0, 1, 0));
    /* The unbinding names no source: whatever feeds the channel goes. */
    EXPECT_EQ(0, SAMPLE_COMM_VO_UnBindVi(0, 1));
    // After the first unbind the binding is gone, so a second one fails with the not-exist code.
    // The processing unbind helper turns the same refusal into -1.
    EXPECT_EQ(HI_ERR_SYS_UNEXIST, SAMPLE_COMM_VO_UnBindVi(0, 1));
    std::string out;
    EXPECT_EQ(-1, captured(&out, [] { return SAMPLE_COMM_VO_UnBindVpss(0, 0, 0, 1); }));
    std::vector<std::string> want = {"mpp_sys_bind 7.0.1 -> 15.0.0", "mpp_sys_unbind 7.0.1 -> 15.0.0",
                                     "mpp_sys_bind 16.0.0 -> 15.0.1", "mpp_sys_unbind 16.0.0 -> 15.0.1"};
    // Refused unbinds leave no journal line, so only the four successful calls appear.
    EXPECT_EQ(want, vt_journal_after(m));
}

TEST_F(VoOutput, MemConfigNamesTheDevicesZone)
{
    std::string m = vt_mark("mem");
    // A success journals a single line with the output device's identifier and the zone name
    // passed.
    EXPECT_EQ(0, SAMPLE_COMM_VO_MemConfig(0, "ddr0"));
    EXPECT_EQ(std::vector<std::string>{"HI_MPI_SYS_SetMemConf 15.0.0 ddr0"}, vt_journal_after(m));
    sim_inject("HI_MPI_SYS_SetMemConf", kCode);
    std::string out;
    EXPECT_EQ(-1, captured(&out, [] { return SAMPLE_COMM_VO_MemConfig(0, "ddr0"); }));
    sim_inject("HI_MPI_SYS_SetMemConf", 0);
    EXPECT_NE(std::string::npos, out.find("HI_MPI_SYS_SetMemConf ERR !")) << out;
}

/* The simulated calls refuse bad arguments with the platform's codes. */
TEST_F(VoOutput, SimulatedCallsRefuseBadArgumentsWithThePlatformsCodes)
{
    // The cases are run while the array is initialized. A braced initializer list evaluates its
    // elements in order, so each comma expression that changes ext or cover takes effect just
    // before the call beside it.
    VO_CHN_ATTR_S outside = {};
    outside.stRect = {1800, 0, 240, 240};   /* past the right edge of a 1920 layer */
    VI_EXT_CHN_ATTR_S ext = {};
    ext.stDestSize = {352, 288};
    ext.enPixFormat = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
    VPSS_FRAME_RATE_S up = {15, 30};
    IVE_DATA_S data = {};
    IVE_DMA_CTRL_S ctrl = {};
    IVE_HANDLE ive;
    VGS_TASK_ATTR_S task = {};
    task.stImgOut.stVFrame.u32Width = 64;
    task.stImgOut.stVFrame.u32Height = 64;
    VGS_ADD_COVER_S cover = {};
    cover.enCoverType = COVER_RECT;
    // x 60 plus width 8 reaches 68, past the 64-wide output frame set just above.
    cover.stDstRect = {60, 0, 8, 8};
    HI_U32 phys;
    HI_VOID *virt;
    // The output must be running first, so the window, layer and device cases meet a live layer
    // rather than a missing one.
    ASSERT_EQ(0, start_output(VO_MODE_1MUX));
    const struct {
        const char *what;
        HI_S32 got, want;
    } cases[] = {
        {"window outside the layer", HI_MPI_VO_SetChnAttr(0, 1, &outside), HI_ERR_VO_ILLEGAL_PARAM},
        {"channel out of range", HI_MPI_VO_EnableChn(0, VO_MAX_CHN_NUM), HI_ERR_VO_INVALID_CHNID},
        {"layer out of range", HI_MPI_VO_DisableVideoLayer(1), HI_ERR_VO_INVALID_LAYERID},
        {"buffer count 2", HI_MPI_VO_SetDispBufLen(0, 2), HI_ERR_VO_ILLEGAL_PARAM},
        {"device disabled under its layer", HI_MPI_VO_Disable(0), HI_ERR_VO_NOT_PERM},
        {"extension channel from channel 1", (ext.s32BindChn = 1, HI_MPI_VI_SetExtChnAttr(1, &ext)),
         HI_ERR_VI_INVALID_PARA},
        {"extension channel enabled before channel 0", (ext.s32BindChn = 0, HI_MPI_VI_SetExtChnAttr(1, &ext),
                                                        HI_MPI_VI_EnableChn(1)),
         HI_ERR_VI_NOT_PERM},
        {"frame depth 9", HI_MPI_VI_SetFrameDepth(0, 9), HI_ERR_VI_INVALID_PARA},
        {"more frames out than in", HI_MPI_VPSS_SetGrpFrameRate(0, &up), HI_ERR_VPSS_ILLEGAL_PARAM},
        {"group out of range", HI_MPI_VPSS_SetDepth(VPSS_MAX_GRP_NUM, 0, 1), HI_ERR_VPSS_INVALID_DEVID},
        {"copy without memory", HI_MPI_IVE_DMA(&ive, &data, &data, &ctrl, HI_TRUE), HI_ERR_IVE_ILLEGAL_PARAM},
        {"query of a task never started", HI_MPI_IVE_Query(1 << 30, (HI_BOOL *)&phys, HI_TRUE),
         HI_ERR_IVE_ILLEGAL_PARAM},
        {"cover past the frame", HI_MPI_VGS_AddCoverTask(0, &task, &cover), HI_ERR_VGS_ILLEGAL_PARAM},
        {"cover for no job", (cover.stDstRect.s32X = 0, HI_MPI_VGS_AddCoverTask(1 << 30, &task, &cover)),
         HI_ERR_VGS_UNEXIST},
        {"media memory of 0 bytes", mpp_mmz_alloc(&phys, &virt, nullptr, nullptr, 0), HI_ERR_SYS_ILLEGAL_PARAM},
        {"free of unknown memory", mpp_mmz_free(0x1000, nullptr), HI_ERR_SYS_ILLEGAL_PARAM},
    };
    // Each got value was recorded at initialization; the loop only compares and names the case.
    // The handle 1 << 30 is one no call has returned.
    for (auto &c : cases)
        EXPECT_EQ(c.want, c.got) << c.what;
}

/* ---- image-analysis media system ------------------------------------- */

TEST(IveSystem, InitClearsTheSystemThenConfiguresOnePoolAndStarts)
{
    std::string m = vt_mark("init");
    // No fixture here: the test checks the init journal itself and so has to run the exit itself.
    ASSERT_EQ(0, SAMPLE_IVE_MPI_Init());
    // The system is torn down first, so init starts from a clean state. Then one pool of 3110400
    // bytes (1920 x 1080 x 3 / 2) is configured before the buffers and the system start.
    std::vector<std::string> want = {"mpp_sys_deinit", "mpp_vb_deinit", "HI_MPI_VB_SetConf max=128 pools: 3110400x1",
                                     "HI_MPI_VB_Init", "HI_MPI_SYS_SetConf align=64", "HI_MPI_SYS_Init"};
    EXPECT_EQ(want, vt_journal_after(m));
    m = vt_mark("exit");
    EXPECT_EQ(0, SAMPLE_COMM_IVE_IveMpiExit());
    EXPECT_EQ(kSysExit, vt_journal_after(m));
}

TEST(IveSystem, FailedSystemStartUndoesThePoolsAndReturnsTheCode)
{
    std::string m = vt_mark("sysfail");
    sim_inject("HI_MPI_SYS_Init", kCode);
    std::string out;
    HI_S32 r = captured(&out, [] { return SAMPLE_IVE_MPI_Init(); });
    sim_inject("HI_MPI_SYS_Init", 0);
    EXPECT_EQ(kCode, r);
    EXPECT_NE(std::string::npos, out.find("HI_MPI_SYS_Init fail,Error(0xa0ff8003)")) << out;
    // After the failed system start only the pools are undone; the system, which never came up,
    // gets no deinit line.
    EXPECT_EQ(std::vector<std::string>{"mpp_vb_deinit"}, tail_after_inject(vt_journal_after(m)));
}

TEST(IveSystemDeath, CheckEndsTheProcessWhenTheInitFails)
{
    // The threadsafe style runs the death statement in a freshly started copy of the test binary,
    // so the injection made inside it stays in that child.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Inside the child, dup2 sends stdout to stderr, because the message match reads stderr while
    // the check prints to stdout. The child must end with status 255.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            sim_inject("HI_MPI_VB_Init", kCode);
            SAMPLE_COMM_IVE_CheckIveMpiInit();
        },
        testing::ExitedWithCode(255), "Ive mpi init failed!");
}

/* ---- direct copy and drawing ----------------------------------------- */

using IveEngines = MediaUp;

TEST_F(IveEngines, DmaCopiesTheImageAndFailuresReturnTheCode)
{
    IVE_IMAGE_S src, dst;
    // The loops below step rows 32 bytes apart although the image is 20 wide.
    ASSERT_EQ(0, SAMPLE_COMM_IVE_CreateImage(&src, IVE_IMAGE_TYPE_U8C1, 20, 4));
    ASSERT_EQ(0, SAMPLE_COMM_IVE_CreateImage(&dst, IVE_IMAGE_TYPE_U8C1, 20, 4));
    // The whole padded buffer gets distinct bytes, so a row copied to the wrong place would show.
    for (int i = 0; i < 32 * 4; i++)
        src.pu8VirAddr[0][i] = (HI_U8)i;
    std::string m = vt_mark("dma");
    EXPECT_EQ(0, SAMPLE_COMM_DmaImage(&src, &dst, HI_TRUE));
    // Only the first 20 bytes of each row are compared; the padding past the width is not checked.
    for (int row = 0; row < 4; row++)
        EXPECT_EQ(0, memcmp(src.pu8VirAddr[0] + row * 32, dst.pu8VirAddr[0] + row * 32, 20)) << row;
    auto j = vt_journal_after(m);
    // The copy journals one line, carrying the size and the instant flag.
    ASSERT_EQ(1u, j.size());
    EXPECT_NE(std::string::npos, j[0].find(" 20x4 instant=1")) << j[0];
    // A failure of either the copy or its query returns the injected code unchanged and prints the
    // call's name.
    for (const char *call : {"HI_MPI_IVE_DMA", "HI_MPI_IVE_Query"}) {
        sim_inject(call, kCode);
        std::string out;
        EXPECT_EQ(kCode, captured(&out, [&] { return SAMPLE_COMM_DmaImage(&src, &dst, HI_TRUE); }));
        sim_inject(call, 0);
        EXPECT_NE(std::string::npos, out.find(std::string(call) + " fail,Error(0xa0ff8003)")) << out;
    }
    // The images' media memory is freed here, before TearDown exits the system.
    mpp_mmz_free(src.u32PhyAddr[0], src.pu8VirAddr[0]);
    mpp_mmz_free(dst.u32PhyAddr[0], dst.pu8VirAddr[0]);
}

TEST_F(IveEngines, DrawRectJobAddsEvenCoversInsideTheDestinationOnly)
{
    IVE_IMAGE_S img;
    ASSERT_EQ(0, SAMPLE_COMM_IVE_CreateImage(&img, IVE_IMAGE_TYPE_YUV420SP, 64, 32));
    VGS_HANDLE h;
    ASSERT_EQ(0, HI_MPI_VGS_BeginJob(&h));
    // {1,3,11,7} is kept with each odd value lowered by one (0,2,10x6). {60,0,10,10} reaches 70,
    // past the width of 64, and {-2,0,4,4} starts left of 0, so both are dropped. {50,20,14,12}
    // ends exactly at 64 and 32 and is kept.
    RECT_S rects[] = {{1, 3, 11, 7}, {60, 0, 10, 10}, {-2, 0, 4, 4}, {50, 20, 14, 12}};
    std::string m = vt_mark("draw");
    EXPECT_EQ(0, SAMPLE_COMM_VGS_AddDrawRectJob(h, &img, &img, rects, 4));
    EXPECT_EQ(0, HI_MPI_VGS_EndJob(h));
    std::string hs = std::to_string(h);
    // Only two covers reach the job, both in colour 0xff00, which the call never passes.
    std::vector<std::string> want = {"HI_MPI_VGS_AddCoverTask " + hs + " rect 0,2,10x6 color=0xff00",
                                     "HI_MPI_VGS_AddCoverTask " + hs + " rect 50,20,14x12 color=0xff00",
                                     "HI_MPI_VGS_EndJob " + hs + " covers=2"};
    EXPECT_EQ(want, vt_journal_after(m));
    /* A refused cover cancels the job. */
    ASSERT_EQ(0, HI_MPI_VGS_BeginJob(&h));
    m = vt_mark("drawfail");
    sim_inject("HI_MPI_VGS_AddCoverTask", kCode);
    std::string out;
    // Only the first rectangle is passed. Its refused cover makes the helper abort the job, and
    // the abort line shows no cover was counted.
    EXPECT_EQ(kCode, captured(&out, [&] { return SAMPLE_COMM_VGS_AddDrawRectJob(h, &img, &img, rects, 1); }));
    sim_inject("HI_MPI_VGS_AddCoverTask", 0);
    EXPECT_NE(std::string::npos, out.find("HI_MPI_VGS_AddCoverTask fail,Error(0xa0ff8003)")) << out;
    EXPECT_EQ(std::vector<std::string>{"mpp_vgs_abort_job " + std::to_string(h) + " covers=0"},
              tail_after_inject(vt_journal_after(m)));
    mpp_mmz_free(img.u32PhyAddr[0], img.pu8VirAddr[0]);
}

TEST_F(IveEngines, FillRectDrawsOneQuadOutlinePerRectangleInOneJob)
{
    VIDEO_FRAME_INFO_S frame = {};
    frame.stVFrame.u32Width = 320;
    frame.stVFrame.u32Height = 240;
    frame.stVFrame.enPixelFormat = PIXEL_FORMAT_YUV_SEMIPLANAR_420;
    SAMPLE_RECT_ARRAY_S rects = {};
    std::string m = vt_mark("fill-empty");
    // An empty rectangle array returns success without even beginning a job.
    EXPECT_EQ(0, SAMPLE_COMM_VGS_FillRect(&frame, &rects, 0xFF0000));
    EXPECT_TRUE(vt_journal_after(m).empty());
    rects.u16Num = 2;
    // Each rectangle is four corner points, drawn as a quad.
    rects.astRect[0] = {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}};
    rects.astRect[1] = {{{20, 30}, {40, 30}, {40, 50}, {20, 50}}};
    m = vt_mark("fill");
    EXPECT_EQ(0, SAMPLE_COMM_VGS_FillRect(&frame, &rects, 0xFF0000));
    auto j = vt_journal_after(m);
    ASSERT_EQ(4u, j.size()) << vt_joined(j);
    EXPECT_EQ(0u, j[0].rfind("HI_MPI_VGS_BeginJob ", 0));
    // The job handle is read from the begin line, since FillRect opens its own job and does not
    // return it.
    std::string h = j[0].substr(strlen("HI_MPI_VGS_BeginJob "));
    // solid=0 and thickness 2 come from FillRect itself; only the colour is the one passed.
    EXPECT_EQ("HI_MPI_VGS_AddCoverTask " + h + " quad 0,0 10,0 10,10 0,10 solid=0 thick=2 color=0xff0000", j[1]);
    EXPECT_EQ("HI_MPI_VGS_AddCoverTask " + h + " quad 20,30 40,30 40,50 20,50 solid=0 thick=2 color=0xff0000",
              j[2]);
    EXPECT_EQ("HI_MPI_VGS_EndJob " + h + " covers=2", j[3]);
    /* A failed submit cancels the job; a failed begin leaves nothing. */
    const struct {
        const char *inject, *message;
        bool aborted;
    } fails[] = {{"HI_MPI_VGS_EndJob", "HI_MPI_VGS_EndJob fail,Error(0xa0ff8003)", true},
                 {"HI_MPI_VGS_AddCoverTask", "HI_MPI_VGS_AddCoverTask fail,Error(0xa0ff8003)", true},
                 {"HI_MPI_VGS_BeginJob", "Vgs begin job fail,Error(0xa0ff8003)", false}};
    // A failed submit or cover leaves exactly one abort line after the injection. A failed begin
    // leaves none, since no job exists to abort.
    for (auto &f : fails) {
        SCOPED_TRACE(f.inject);
        m = vt_mark(f.inject);
        sim_inject(f.inject, kCode);
        std::string out;
        EXPECT_EQ(kCode, captured(&out, [&] { return SAMPLE_COMM_VGS_FillRect(&frame, &rects, 1); }));
        sim_inject(f.inject, 0);
        EXPECT_NE(std::string::npos, out.find(f.message)) << out;
        auto t = tail_after_inject(vt_journal_after(m));
        EXPECT_EQ(f.aborted ? 1u : 0u, t.size()) << vt_joined(t);
        // t[0] is read only when the size check above could have passed, so a wrong tail cannot
        // index an empty vector.
        if (f.aborted && !t.empty()) {
            EXPECT_EQ(0u, t[0].rfind("mpp_vgs_abort_job ", 0)) << t[0];
        }
    }
}

/* ---- processing groups ------------------------------------------------ */

using IveVpss = MediaUp;

TEST_F(IveVpss, GroupStartsWithItsChannelsAndStopsInOrder)
{
    SIZE_S sizes[2] = {{1920, 1080}, {352, 288}};
    VPSS_CHN chns[2] = {0, 3};
    std::string m = vt_mark("vpss");
    // One group with two channels. The group takes the first size, and each channel listed in chns
    // gets its own size, depth 1 and enable, in order, before the group starts.
    ASSERT_EQ(0, SAMPLE_COMM_IVE_VpssStart(1, sizes, chns, 2, nullptr));
    // The stop disables channels 0 to 3 in turn, including the two never enabled, so the count
    // passed is an upper bound and not the channels in use.
    ASSERT_EQ(0, SAMPLE_COMM_IVE_StopVpss(1, 4));
    std::vector<std::string> want = {
        "HI_MPI_VPSS_CreateGrp 0 1920x1080", "HI_MPI_VPSS_SetGrpFrameRate 0 30/30",
        "HI_MPI_VPSS_SetChnMode 0.0 1920x1080 compress=0", "HI_MPI_VPSS_SetDepth 0.0 1",
        "HI_MPI_VPSS_EnableChn 0.0", "HI_MPI_VPSS_SetChnMode 0.3 352x288 compress=0",
        "HI_MPI_VPSS_SetDepth 0.3 1", "HI_MPI_VPSS_EnableChn 0.3", "HI_MPI_VPSS_StartGrp 0",
        "HI_MPI_VPSS_StopGrp 0", "HI_MPI_VPSS_DisableChn 0.0", "HI_MPI_VPSS_DisableChn 0.1",
        "HI_MPI_VPSS_DisableChn 0.2", "HI_MPI_VPSS_DisableChn 0.3", "HI_MPI_VPSS_DestroyGrp 0"};
    EXPECT_EQ(want, vt_journal_after(m)) << vt_joined(vt_journal_after(m));
    VPSS_FRAME_RATE_S rate;
    ASSERT_EQ(0, HI_MPI_VPSS_GetGrpFrameRate(0, &rate));
}

TEST_F(IveVpss, FailingCallReturnsMinusOneWithItsName)
{
    SIZE_S sizes[2] = {{640, 480}, {352, 288}};
    VPSS_CHN chns[2] = {0, 3};
    // The text after '@' belongs only to the injection name. The printed message carries the bare
    // call name, so the search below cuts it off.
    for (const char *call : {"HI_MPI_VPSS_CreateGrp", "HI_MPI_VPSS_SetGrpFrameRate", "HI_MPI_VPSS_SetDepth@3",
                             "HI_MPI_VPSS_StartGrp"}) {
        SCOPED_TRACE(call);
        sim_inject(call, kCode);
        std::string out;
        EXPECT_EQ(-1, captured(&out, [&] { return SAMPLE_COMM_IVE_VpssStart(1, sizes, chns, 2, nullptr); }));
        sim_inject(call, 0);
        std::string name = std::string(call).substr(0, std::string(call).find('@'));
        EXPECT_NE(std::string::npos, out.find(name + " failed with errno: 0xa0ff8003!")) << out;
        // Stop and destroy after each round, ignoring their results, so the next round can create
        // group 0 again whichever step failed.
        SAMPLE_COMM_IVE_StopVpss(1, 4);
        HI_MPI_VPSS_DestroyGrp(0);
    }
}

TEST(IveVpssDeath, CountsBelowOneStopTheProcess)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    SIZE_S size = {352, 288};
    VPSS_CHN chn = 0;
    // A group count or channel count below one ends the process through the helper's condition
    // check, with status 255 and the condition text in the redirected output.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            SAMPLE_COMM_IVE_VpssStart(0, &size, &chn, 1, nullptr);
        },
        testing::ExitedWithCode(255), "Condition: s32VpssGrpCnt>0");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            SAMPLE_COMM_IVE_VpssStart(1, &size, &chn, 0, nullptr);
        },
        testing::ExitedWithCode(255), "Condition: s32VpssChnCnt>0");
}

/* ---- preview ---------------------------------------------------------- */

SAMPLE_IVE_SWITCH_S preview_switch()
{
    // Settings shared by the full start and the unwind cases: one sensor mode, BT1120 output and a
    // 1080p picture.
    SAMPLE_IVE_SWITCH_S sw = {};
    sw.stViConfig.enViMode = SAMPLE_VI_MODE_MN34222_MIPI_1080P;
    sw.stViConfig.enNorm = VIDEO_ENCODING_MODE_NTSC;
    sw.enVoIntfType = VO_INTF_BT1120;
    sw.enNorm = VIDEO_ENCODING_MODE_NTSC;
    sw.enPicSize = PIC_HD1080;
    return sw;
}

// Each stop list is one part's teardown as journaled. The tests join them with vt_cat in the
// reverse of the start order.
const std::vector<std::string> kViStop = {
    "HI_MPI_VI_DisableChn 0", "HI_MPI_VI_DisableDev 0", "HI_MPI_ISP_Exit 0",
    "HI_MPI_AF_UnRegister 0 0 hisi_af_lib", "HI_MPI_AWB_UnRegister 0 0 hisi_awb_lib",
    "HI_MPI_AE_UnRegister 0 0 hisi_ae_lib", "sensor_unregister_callback"};
const std::vector<std::string> kVoStop = {"HI_MPI_VO_DisableChn 0.0", "HI_MPI_VO_DisableVideoLayer 0",
                                          "HI_MPI_VO_Disable 0"};
const std::vector<std::string> kVencStop = {"HI_MPI_VENC_StopRecvPic 0", "HI_MPI_VENC_DestroyChn 0"};
const std::vector<std::string> kVpssStop = {"HI_MPI_VPSS_StopGrp 0", "HI_MPI_VPSS_DisableChn 0.0",
                                            "HI_MPI_VPSS_DisableChn 0.1", "HI_MPI_VPSS_DestroyGrp 0"};
const std::vector<std::string> kExtStop = {"HI_MPI_VI_DisableChn 1"};

class IvePreview : public ::testing::Test {
protected:
    /* The stream-saving thread writes its file into the working directory. */
    void SetUp() override { ASSERT_EQ(0, chdir("/tmp")); }
};

TEST_F(IvePreview, StartsEveryPartInOrderAndStopsInReverse)
{
    SAMPLE_IVE_SWITCH_S sw = preview_switch();
    std::string m = vt_mark("preview");
    ASSERT_EQ(0, SAMPLE_COMM_IVE_BT1120_720P_PreView(&sw, HI_TRUE, HI_TRUE, HI_TRUE, HI_TRUE, HI_TRUE, 2));
    auto j = journal_after(m);
    std::vector<std::string> want = {
        "HI_MPI_VB_SetConf max=64 pools: 3159360x3 153216x3",
        "HI_MPI_SYS_Init",
        "HI_MPI_VI_EnableChn 0",
        "HI_MPI_VI_SetFrameDepth 0 4",
        "HI_MPI_VI_SetExtChnAttr 1 from 0 352x288 fps=-1/-1 fmt=23",
        "HI_MPI_VI_EnableChn 1",
        "HI_MPI_VI_SetFrameDepth 1 4",
        "HI_MPI_VO_SetPubAttr 0 bg=0xff intf=0x4 sync=0",
        "HI_MPI_VO_Enable 0",
        "HI_MPI_VO_SetDispBufLen 0 3",
        "HI_MPI_VO_SetVideoLayerAttr 0 disp=720x576@60 image=1920x1080 fmt=23",
        "HI_MPI_VO_EnableVideoLayer 0",
        "HI_MPI_VO_SetChnAttr 0.0 0,0,1920x1080 prio=0",
        "HI_MPI_VO_EnableChn 0.0",
        "HI_MPI_VENC_CreateChn 0 type=96 1920x1080 buf=2073600 rc=1",
        "HI_MPI_VENC_StartRecvPic 0",
        "HI_MPI_VPSS_CreateGrp 0 1920x1080",
        "HI_MPI_VPSS_SetGrpFrameRate 0 30/30",
        "HI_MPI_VPSS_EnableChn 0.0",
        "HI_MPI_VPSS_EnableChn 0.3",
        "HI_MPI_VPSS_StartGrp 0",
    };
    std::string missing;
    // The check takes the wanted lines in order with other journal lines allowed between them. The
    // encoder buffer 2073600 matches FillAttr's 1080p value, and the first pool's 3159360 matches
    // the 1080p block size.
    EXPECT_TRUE(vt_in_order(j, want, &missing)) << "missing or out of order: " << missing << "\n" << vt_joined(j);
    VI_CHN_ATTR_S chn;
    ASSERT_EQ(0, HI_MPI_VI_GetChnAttr(0, &chn));
    // Input channel 0 reads back a source rate of 3 and a destination rate of 1.
    EXPECT_EQ(3, chn.s32SrcFrameRate);
    EXPECT_EQ(1, chn.s32DstFrameRate);

    m = vt_mark("preview-stop");
    SAMPLE_COMM_IVE_BT1120_720P_Stop(&sw, HI_TRUE, HI_TRUE, HI_TRUE, HI_TRUE, HI_TRUE, 2);
    // The stop is exact and runs in reverse: processing, encoder, output, extension channel,
    // input, then the system.
    EXPECT_EQ(vt_cat({kVpssStop, kVencStop, kVoStop, kExtStop, kViStop, kSysExit}), journal_after(m))
        << vt_joined(journal_after(m));
    // The stop leaves the ISP run thread stopped.
    EXPECT_EQ(0, SAMPLE_COMM_ISP_IsRunning());
}

struct PreviewFailCase {
    const char *inject;
    const char *step;   /* the name the failure message gives */
    std::vector<std::string> tail;
};

class PreviewUnwind : public IvePreview, public ::testing::WithParamInterface<PreviewFailCase> {};

TEST_P(PreviewUnwind, FailedStepUnwindsWhatWasStartedInReverse)
{
    const PreviewFailCase &c = GetParam();
    SAMPLE_IVE_SWITCH_S sw = preview_switch();
    std::string m = vt_mark(c.inject);
    sim_inject(c.inject, kCode);
    std::string out;
    HI_S32 r = captured(&out, [&] {
        return SAMPLE_COMM_IVE_BT1120_720P_PreView(&sw, HI_TRUE, HI_TRUE, HI_TRUE, HI_TRUE, HI_TRUE, 2);
    });
    sim_inject(c.inject, 0);
    // Any nonzero return counts as a failure here; the printed step name and the tail show where
    // the start failed.
    EXPECT_NE(0, r);
    EXPECT_NE(std::string::npos, out.find(std::string("[SAMPLE_COMM_IVE_BT1120_720P_PreView]-")));
    EXPECT_NE(std::string::npos, out.find(std::string(c.step) + " fail,Error(")) << out;
    auto t = tail_after_inject(journal_after(m));
    EXPECT_EQ(c.tail, t) << vt_joined(t);
    // Every unwind also leaves the ISP run thread stopped.
    EXPECT_EQ(0, SAMPLE_COMM_ISP_IsRunning());
}

// Each later failing step adds the stop of one more started part to the tail. A layer failure
// undoes only the device enable, an encoder create failure unwinds from the output down, and a
// processing start failure unwinds from the encoder down.
INSTANTIATE_TEST_SUITE_P(
    Steps, PreviewUnwind,
    ::testing::Values(
        PreviewFailCase{"HI_MPI_SYS_Init", "SAMPLE_COMM_SYS_Init", kSysExit},
        PreviewFailCase{"HI_MPI_VI_SetFrameDepth", "HI_MPI_VI_SetFrameDepth", vt_cat({kViStop, kSysExit})},
        PreviewFailCase{"HI_MPI_VI_EnableChn@1", "HI_MPI_VI_EnableChn", vt_cat({kViStop, kSysExit})},
        PreviewFailCase{"HI_MPI_VO_EnableVideoLayer", "SAMPLE_COMM_VO_StartLayer",
                        vt_cat({{"HI_MPI_VO_Disable 0"}, kExtStop, kViStop, kSysExit})},
        PreviewFailCase{"HI_MPI_VENC_CreateChn@0", "SAMPLE_COMM_VENC_Start",
                        vt_cat({kVoStop, kExtStop, kViStop, kSysExit})},
        PreviewFailCase{"HI_MPI_VPSS_StartGrp", "SAMPLE_COMM_IVE_VpssStart",
                        vt_cat({kVencStop, kVoStop, kExtStop, kViStop, kSysExit})}));

}  // namespace
