/* Tables of the media platform layer, in process: picture sizes by code and
 * norm, buffer block sizes, the encoder channel attributes the set-up
 * builds, and the argument checks that refuse before any platform call. */
#include "common/sample_comm_sys.h"
#include "common/sample_comm_venc.h"
#include "common/sample_comm_vi.h"
#include "common/sample_comm_vpss.h"

#include <gtest/gtest.h>

namespace {

TEST(VideoTables, PictureSizesByCodeAndNorm)
{
    // Each row is a norm, a size code and the width and height expected back. Rows for one code
    // under both norms (codes 0, 4 and 17) show where the norm changes the height and where it
    // leaves the size alone.
    struct { int norm, code; HI_U32 w, h; } known[] = {
        {1, 0, 176, 120}, {0, 0, 176, 144}, {1, 4, 720, 480}, {0, 4, 720, 576}, {1, 7, 640, 480},
        {1, 16, 1280, 720}, {1, 17, 1920, 1080}, {0, 17, 1920, 1080}, {1, 20, 2592, 1944}, {1, 12, 854, 480},
    };
    for (auto &k : known) {
        SIZE_S s = {0, 0};
        // ASSERT stops the test at the first code that fails, since the size checks after it would
        // only read the zeroes s starts with.
        ASSERT_EQ(HI_SUCCESS, SAMPLE_COMM_SYS_GetPicSize(k.norm, (PIC_SIZE_E)k.code, &s)) << k.code;
        EXPECT_EQ(k.w, s.u32Width) << k.code;
        EXPECT_EQ(k.h, s.u32Height) << k.code;
    }
    /* Codes without a size, kept inside what the enum can hold (0 to 31):
     * a cast of anything wider into it is undefined. */
    for (int code : {3, 18, 19, (int)PIC_BUTT, 31}) {
        // s starts at 7, so the check after the call can tell whether a refused code still wrote
        // into the out value.
        SIZE_S s = {7, 7};
        EXPECT_EQ(HI_FAILURE, SAMPLE_COMM_SYS_GetPicSize(1, (PIC_SIZE_E)code, &s)) << code;
        EXPECT_EQ(7u, s.u32Width) << "out untouched";
    }
}

TEST(VideoTables, BlockSizes)
{
    // Rows are size code, pixel format, alignment and expected bytes. Each refused row here comes
    // back as 0xFFFFFFFF rather than an error code, so a caller has to test for that value.
    struct { int code, fmt; HI_U32 align, bytes; } cases[] = {
        {17, 23, 64, 3159360},            /* 1920 x 1088 x 1.5 + 1080 x 24 */
        {0, 23, 64, 39744},               /* 192 x 128 x 1.5 + 120 x 24 */
        {7, 23, 64, 640 * 512 * 3 / 2 + 480 * 24},
        {17, 22, 16, 1920 * 1088 * 2 + 1080 * 32},
        {3, 23, 64, 0xFFFFFFFFu},         /* unknown size */
        {17, 29, 64, 0xFFFFFFFFu},        /* pixel format */
        {17, 16, 64, 0xFFFFFFFFu},
        {17, 23, 8, 0xFFFFFFFFu},         /* alignment */
        {17, 23, 128, 0xFFFFFFFFu},
    };
    // For code 7, 640 is already a multiple of 64 and 480 rounds up to 512, so 640 x 512 x 3 / 2 +
    // 480 x 24 = 503040 bytes. In the format 22 row, alignment 16 lifts 1080 to 1088, and the
    // expected value uses two bytes a pixel plus 32 bytes for each of the 1080 lines.
    for (auto &c : cases)
        EXPECT_EQ(c.bytes, SAMPLE_COMM_SYS_CalcPicVbBlkSize(1, (PIC_SIZE_E)c.code, c.fmt, c.align))
            << c.code << " " << c.fmt << " " << c.align;
    // The return alone cannot show why a size lookup failed, since it is the same 0xFFFFFFFF as
    // for a bad format or alignment; only the printed message tells them apart.
    testing::internal::CaptureStdout();
    SAMPLE_COMM_SYS_CalcPicVbBlkSize(1, (PIC_SIZE_E)19, 23, 64);
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("get picture size[19] failed!"));
}

TEST(VideoTables, EncoderAttributesFromSizeAndNorm)
{
    // a is reused for every call below without clearing, so the checks rely on FillAttr writing
    // each field they read.
    VENC_CHN_ATTR_S a;
    // Norm 1 at 1080p with constant rate is the base case: the picture's width and height, a
    // buffer of 1920 x 1080 = 2073600 bytes, and a group of pictures equal to the 30 frames per
    // second.
    ASSERT_EQ(HI_SUCCESS, SAMPLE_COMM_VENC_FillAttr(PT_H264, 1, PIC_HD1080, SAMPLE_RC_CBR, 0, &a));
    const VENC_ATTR_H264_S &h = a.stVeAttr.stAttrH264e;
    EXPECT_EQ(1920u, h.u32MaxPicWidth);
    EXPECT_EQ(1080u, h.u32MaxPicHeight);
    EXPECT_EQ(2073600u, h.u32BufSize);
    EXPECT_EQ(0u, h.u32Profile);
    EXPECT_EQ(1, h.bByFrame);
    EXPECT_EQ(0u, h.u32BFrameNum);
    EXPECT_EQ(1u, h.u32RefNum);
    EXPECT_EQ(VENC_RC_MODE_H264CBR, a.stRcAttr.enRcMode);
    const VENC_ATTR_H264_CBR_S &r = a.stRcAttr.stAttrH264Cbr;
    EXPECT_EQ(30u, r.u32Gop);
    EXPECT_EQ(1u, r.u32StatTime);
    EXPECT_EQ(30u, r.u32SrcFrmRate);
    EXPECT_EQ(30u, r.fr32DstFrmRate);
    EXPECT_EQ(8192u, r.u32BitRate);
    EXPECT_EQ(0u, r.u32FluctuateLevel);

    // Reading the rows: H.264 buffers are width x height, H.265 ones twice that, and the bit rate
    // is chosen per size and codec. Norm 0 drops the frame rate and group of pictures from 30 to
    // 25 but keeps the 1080p bit rate.
    struct { int type, code, rc, norm; HI_U32 buf, rate, fps; } rows[] = {
        {PT_H264, PIC_VGA, SAMPLE_RC_CBR, 1, 307200, 2048, 30},
        {PT_H264, PIC_HD720, SAMPLE_RC_CBR, 1, 1280 * 720, 2048, 30},
        {PT_H265, PIC_HD720, SAMPLE_RC_CBR, 1, 2 * 1280 * 720, 3072, 30},
        {PT_H265, PIC_HD1080, SAMPLE_RC_CBR, 1, 2 * 1920 * 1080, 4096, 30},
        {PT_H264, PIC_HD1080, SAMPLE_RC_CBR, 0, 1920 * 1080, 8192, 25},
        {PT_H264, PIC_QCIF, SAMPLE_RC_VBR, 1, 176 * 120, 768, 30},
        {PT_H264, PIC_XGA, SAMPLE_RC_CBR, 1, 1024 * 768, 4096, 30},
    };
    for (auto &row : rows) {
        ASSERT_EQ(HI_SUCCESS, SAMPLE_COMM_VENC_FillAttr(row.type, row.norm, (PIC_SIZE_E)row.code, row.rc, 0, &a));
        EXPECT_EQ(row.buf, a.stVeAttr.stAttrH264e.u32BufSize) << row.type << "/" << row.code;
        // Constant-rate rows read the bit rate and variable-rate rows the maximum bit rate, each
        // from the attribute block of its own mode.
        HI_U32 rate = row.rc == SAMPLE_RC_CBR ? a.stRcAttr.stAttrH264Cbr.u32BitRate : a.stRcAttr.stAttrH264Vbr.u32MaxBitRate;
        EXPECT_EQ(row.rate, rate) << row.type << "/" << row.code;
        EXPECT_EQ(row.fps, a.stRcAttr.stAttrH264Cbr.u32Gop);
    }
    /* Motion-JPEG: variable rate has destination frame rate 5. */
    ASSERT_EQ(HI_SUCCESS, SAMPLE_COMM_VENC_FillAttr(PT_MJPEG, 1, PIC_HD1080, SAMPLE_RC_VBR, 0, &a));
    EXPECT_EQ(VENC_RC_MODE_MJPEGVBR, a.stRcAttr.enRcMode);
    EXPECT_EQ(5u, a.stRcAttr.stAttrMjpegeVbr.fr32DstFrmRate);
    EXPECT_EQ(18432u, a.stRcAttr.stAttrMjpegeVbr.u32MaxBitRate);
    EXPECT_EQ(1920u * 1088u, a.stVeAttr.stAttrMjpeg.u32BufSize);
    // Rate-control value 3 gets the generic failure for both Motion-JPEG and H.264, while an
    // unknown payload type (230) gets the encoder's not-supported code instead.
    EXPECT_EQ(HI_FAILURE, SAMPLE_COMM_VENC_FillAttr(PT_MJPEG, 1, PIC_HD1080, 3, 0, &a));
    EXPECT_EQ(HI_FAILURE, SAMPLE_COMM_VENC_FillAttr(PT_H264, 1, PIC_HD1080, 3, 0, &a));
    EXPECT_EQ(HI_ERR_VENC_NOT_SUPPORT, SAMPLE_COMM_VENC_FillAttr(230, 1, PIC_HD1080, 0, 0, &a));
    // Payload 27 makes Start return the platform-style code shown. Size code 3, which has no
    // picture size, makes it return the generic failure.
    EXPECT_EQ((HI_S32)0xA0088008, SAMPLE_COMM_VENC_Start(0, 27, 1, PIC_HD1080, 0, 0));
    EXPECT_EQ(HI_FAILURE, SAMPLE_COMM_VENC_Start(0, PT_H264, 1, (PIC_SIZE_E)3, 0, 0));
}

TEST(VideoTables, ProcessingRangeChecksRefuseBeforeThePlatform)
{
    // Zeroed attributes are enough here because each call below is expected to be refused on its
    // indices or pointers.
    VPSS_GRP_ATTR_S g = {};
    VPSS_CHN_ATTR_S c = {};
    testing::internal::CaptureStdout();
    EXPECT_EQ(HI_FAILURE, SAMPLE_COMM_VPSS_StartGroup(33, &g));
    EXPECT_EQ(HI_FAILURE, SAMPLE_COMM_VPSS_EnableChn(0, 13, &c, NULL, NULL));
    // A channel inside the range with a null attribute pointer gets the null-pointer message, not
    // the range message.
    EXPECT_EQ(HI_FAILURE, SAMPLE_COMM_VPSS_EnableChn(0, 1, NULL, NULL, NULL));
    // A negative group is refused too, not only groups above the top.
    EXPECT_EQ(HI_FAILURE, SAMPLE_COMM_VPSS_DisableChn(-1, 0));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("VpssGrp33 is out of rang. \n"));
    EXPECT_NE(std::string::npos, out.find("VpssChn13 is out of rang[0,12]. \n"));
    EXPECT_NE(std::string::npos, out.find("null ptr,line"));
    EXPECT_EQ(std::string::npos, out.find("HI_MPI_VPSS"));   /* no platform call was made */
}

TEST(VideoTables, ViModesAndFillers)
{
    /* One device and one channel, step 1 each, whatever the mode. */
    for (HI_S32 mode : {0, 2, 5, 11, 13}) {
        SCOPED_TRACE(mode);
        HI_S32 dev_cnt = -1, dev_step = -1, chn_cnt = -1, chn_step = -1;
        // Counts and steps start at -1, so a mode that left any of them unwritten would fail the
        // checks.
        EXPECT_EQ(HI_SUCCESS, SAMPLE_COMM_VI_Mode2Param(mode, &dev_cnt, &dev_step, &chn_cnt, &chn_step));
        EXPECT_EQ(1, dev_cnt);
        EXPECT_EQ(1, dev_step);
        EXPECT_EQ(1, chn_cnt);
        EXPECT_EQ(1, chn_step);
    }
    SIZE_S s;
    // Mode 11 has a size (480 lines high under norm 1) while mode 5 has none, though both map to
    // one device and one channel above.
    EXPECT_EQ(HI_SUCCESS, SAMPLE_COMM_VI_Mode2Size(11, 1, &s));
    EXPECT_EQ(480u, s.u32Height);
    EXPECT_EQ(HI_FAILURE, SAMPLE_COMM_VI_Mode2Size(5, 1, &s));
    PIC_SIZE_E p;
    EXPECT_EQ(HI_SUCCESS, SAMPLE_COMM_VI_GetSizeBySensor(&p));
    EXPECT_EQ(PIC_HD1080, p);
    // A null mask pointer fails; a real one is filled with the mask value checked next.
    EXPECT_EQ(HI_FAILURE, SAMPLE_COMM_VI_GetMaskParam(NULL));
    SAMPLE_VI_MASK_PARAM_S m;
    EXPECT_EQ(HI_SUCCESS, SAMPLE_COMM_VI_GetMaskParam(&m));
    EXPECT_EQ(0x0EFF, m.u16Mask);
    char suffix[16];
    // The encoder's postfix helper knows the MP4 payload and the system's refuses it, so the two
    // are not interchangeable.
    EXPECT_EQ(HI_SUCCESS, SAMPLE_COMM_VENC_GetFilePostfix(PT_MP4VIDEO, suffix));
    EXPECT_STREQ(".mp4", suffix);
    EXPECT_EQ(HI_FAILURE, SAMPLE_COMM_SYS_Payload2FilePostfix(PT_MP4VIDEO, suffix));
}

/* The layered saver's split: which of the three layer files a frame of
 * each reference type reaches. */
TEST(VideoTables, LayeredSaverSplitsByReferenceType)
{
    // Each row gives a reference type and, for layers 0 to 2, whether a frame of that type is
    // written to that layer's file (1) or not (0). Types 0 and 2 reach every layer, type 3 layers
    // 1 and 2, and types 1, 4 and 5 only layer 2, so layer 2's file takes every type listed.
    const struct {
        HI_S32 ref_type;
        int layers[3];
    } cases[] = {
        {0, {1, 1, 1}}, {1, {0, 0, 1}}, {2, {1, 1, 1}}, {3, {0, 1, 1}}, {4, {0, 0, 1}}, {5, {0, 0, 1}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ref_type);
        for (int l = 0; l < 3; l++)
            EXPECT_EQ(c.layers[l], SAMPLE_COMM_VENC_SvcLayerTakes(c.ref_type, l)) << "layer " << l;
    }
    // Layer index 3 lies past the three files and takes nothing, even for a type that reaches
    // every layer.
    EXPECT_EQ(0, SAMPLE_COMM_VENC_SvcLayerTakes(0, 3));
}

}  // namespace
