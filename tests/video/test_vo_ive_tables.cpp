/* The pure functions of the video-output and image-analysis corner: output
 * timings, window layouts, the stride rule and image sizes, the region-to-
 * rectangle conversion, and image files read and written through media
 * memory. In process; no board. */
#include "common/sample_comm_ive.h"
#include "common/sample_comm_vo.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

// One expected outcome of the sync-code lookup: the return value and the width, height and rate it
// must write, all zero where the code is refused.
struct WhCase {
    int code;
    int ret;
    HI_U32 w, h, fps;
};

TEST(VoTables, SyncCodesGiveTheirTimingOrAreRefused)
{
    // Codes 0 to 30 and -1 are covered; 22, 23, 24, 28, 30 and -1 are refused with -1. Some codes
    // share a timing, e.g. 0 and 29 both give 720x576 at 25.
    const WhCase cases[] = {
        {0, 0, 720, 576, 25},    {1, 0, 720, 480, 30},     {2, 0, 1920, 1080, 24},  {3, 0, 1920, 1080, 25},
        {4, 0, 1920, 1080, 30},  {5, 0, 1280, 720, 50},    {6, 0, 1280, 720, 60},   {7, 0, 1920, 1080, 50},
        {8, 0, 1920, 1080, 60},  {9, 0, 1920, 1080, 50},   {10, 0, 1920, 1080, 60}, {11, 0, 720, 576, 50},
        {12, 0, 720, 480, 60},   {13, 0, 800, 600, 60},    {14, 0, 1024, 768, 60},  {15, 0, 1280, 1024, 60},
        {16, 0, 1366, 768, 60},  {17, 0, 1440, 900, 60},   {18, 0, 1280, 800, 60},  {19, 0, 1600, 1200, 60},
        {20, 0, 1680, 1050, 60}, {21, 0, 1920, 1200, 60},  {22, -1, 0, 0, 0},       {23, -1, 0, 0, 0},
        {24, -1, 0, 0, 0},       {25, 0, 320, 240, 30},    {26, 0, 320, 240, 50},   {27, 0, 240, 320, 50},
        {28, -1, 0, 0, 0},       {29, 0, 720, 576, 25},    {30, -1, 0, 0, 0},       {-1, -1, 0, 0, 0},
    };
    for (const WhCase &c : cases) {
        SCOPED_TRACE(c.code);
        // Outputs start at zero, so a refused code that writes nothing still matches its all-zero
        // row.
        HI_U32 w = 0, h = 0, fps = 0;
        // The lookup prints its refusal on standard output; capturing it lets the last check tie
        // the message to the failure.
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.ret, SAMPLE_COMM_VO_GetWH(c.code, &w, &h, &fps));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.w, w);
        EXPECT_EQ(c.h, h);
        EXPECT_EQ(c.fps, fps);
        // The message must appear exactly when the return is non-zero, and never for an accepted
        // code.
        EXPECT_EQ(c.ret != 0, out.find("vo enIntfSync not support!") != std::string::npos) << out;
    }
}

// A window request: layer size, grid side (windows per row and per column), window index, and the
// rectangle expected.
struct RectCase {
    HI_U32 w, h, square;
    int i;
    RECT_S want;
};

TEST(VoTables, WindowsOfAGridAreEvenAndTileTheLayer)
{
    // The index counts row by row, so in a 2x2 grid 1 is top-right and 2 bottom-left. For 1366x766
    // the halves 683 and 383 are rounded down to the even 682 and 382, and the offsets use those
    // even sizes, so window 1 starts at x 682.
    const RectCase cases[] = {
        {1920, 1080, 1, 0, {0, 0, 1920, 1080}},
        {1920, 1080, 2, 0, {0, 0, 960, 540}},
        {1920, 1080, 2, 1, {960, 0, 960, 540}},
        {1920, 1080, 2, 3, {960, 540, 960, 540}},
        /* odd halves: 683 x 383 made even, corners too */
        {1366, 766, 2, 1, {682, 0, 682, 382}},
        {1366, 766, 2, 2, {0, 382, 682, 382}},
    };
    for (const RectCase &c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " window " + std::to_string(c.i));
        RECT_S r;
        SAMPLE_COMM_VO_GetChnRect(c.w, c.h, c.square, c.i, &r);
        EXPECT_EQ(c.want.s32X, r.s32X);
        EXPECT_EQ(c.want.s32Y, r.s32Y);
        EXPECT_EQ(c.want.u32Width, r.u32Width);
        EXPECT_EQ(c.want.u32Height, r.u32Height);
    }
}

TEST(IveTables, StrideRoundsUpToSixteenInSixteenBits)
{
    const struct {
        HI_U16 w, stride;
    } cases[] = {{100, 112}, {96, 96}, {0, 0}, {1, 16}, {1920, 1920}, {65520, 65520}, {65535, 0}};
    // Each width is rounded up to the next multiple of 16 in 16-bit arithmetic: 100 gives 112, 1
    // gives 16, and 65535 + 15 wraps to 14, which rounds down to 0.
    for (auto &c : cases)
        EXPECT_EQ(c.stride, SAMPLE_COMM_IVE_CalcStride(c.w)) << c.w;
}

TEST(IveTables, ImageSizesFollowTheTypesBytesPerPixel)
{
    const struct {
        int type;
        HI_U32 bytes;   /* for stride 112, height 10 */
    } cases[] = {
        {0, 1120}, {1, 1120}, {2, 1680}, {3, 2240}, {4, 0},  {5, 0},  {6, 0},  {7, 0},    {8, 2240},
        {9, 2240}, {10, 3360}, {11, 0},  {12, 4480}, {13, 4480}, {14, 8960}, {15, 8960}, {16, 0}, {-1, 0},
    };
    // With stride 112 and height 10, 1120 is one byte a pixel, 1680 one and a half, 2240 two, 3360
    // three, 4480 four and 8960 eight; types 4 to 7, 11, 16 and -1 give 0.
    for (auto &c : cases)
        EXPECT_EQ(c.bytes, SAMPLE_COMM_IVE_ImageSize(c.type, 112, 10)) << "type " << c.type;
}

TEST(IveTables, GroupAttributeRoundsTheSizeUpToSixteen)
{
    // Neither 1918 nor 1080 is a multiple of 16, so they round up to 1920 and 1088.
    SIZE_S size = {1918, 1080};
    VPSS_GRP_ATTR_S a;
    SAMPLE_COMM_IVE_VpssGrpAttr(&size, &a);
    EXPECT_EQ(1920u, a.u32MaxW);
    EXPECT_EQ(1088u, a.u32MaxH);
    EXPECT_EQ(PIXEL_FORMAT_YUV_SEMIPLANAR_420, a.enPixFmt);
    EXPECT_EQ(HI_TRUE, a.bNrEn);   /* as the recorder's own group */
    EXPECT_EQ(1, a.enDieMode);
}

/* ---- region-to-rectangle conversion ---------------------------------- */

IVE_REGION_S region(HI_U32 area, HI_U16 l, HI_U16 r, HI_U16 t, HI_U16 b)
{
    // The arguments run left, right, top, bottom, unlike the left, top, right, bottom order of the
    // expected rectangles.
    IVE_REGION_S g;
    g.u32Area = area;
    g.u16Left = l;
    g.u16Right = r;
    g.u16Top = t;
    g.u16Bottom = b;
    return g;
}

// One conversion: the starting area threshold, the regions, the most rectangles allowed, the
// threshold step, and the source and destination sizes.
struct BlobCase {
    const char *name;
    HI_U16 thr;
    std::vector<IVE_REGION_S> regions;   /* the rest have area 0 */
    HI_U16 max, step;
    HI_U16 sw, sh, dw, dh;
    std::vector<std::vector<int>> want;  /* l, t, r, b of each kept rectangle */
};

TEST(IveTables, RegionsBecomeScaledEvenRectangles)
{
    // Traces: three regions against a maximum of 5 skip the 500 threshold, so area 10 stays, area
    // 0 goes, and corners 1,3,9,7 round down to 0,2,8,6; scaling by 320/160 and 240/120 doubles
    // 10,5,30,15 to 20,10,60,30; edges 4 and 5 both become 4, leaving no width; four regions
    // against 2 keep only areas 300 and 400; areas above 65535 cannot be passed over by a 16-bit
    // threshold, so both stay.
    const BlobCase cases[] = {
        {"fewer regions than the maximum keep every non-zero area", 500,
         {region(10, 1, 9, 3, 7), region(0, 0, 50, 0, 50), region(700, 20, 40, 10, 30)}, 5, 100,
         100, 100, 100, 100, {{0, 2, 8, 6}, {20, 10, 40, 30}}},
        {"corners scaled by destination over source and made even", 0, {region(5, 10, 30, 5, 15)}, 5, 10,
         160, 120, 320, 240, {{20, 10, 60, 30}}},
        {"a rectangle that collapses is dropped and the next takes its place", 0,
         {region(5, 4, 5, 0, 10), region(6, 0, 10, 0, 10)}, 5, 10, 100, 100, 100, 100, {{0, 0, 10, 10}}},
        {"too many regions raise the threshold in steps", 0,
         {region(100, 0, 10, 0, 10), region(200, 0, 20, 0, 20), region(300, 0, 30, 0, 30),
          region(400, 0, 40, 0, 40)},
         2, 100, 100, 100, 100, 100, {{0, 0, 30, 30}, {0, 0, 40, 40}}},
        {"a step of 0 stops at the result's threshold", 250,
         {region(100, 0, 10, 0, 10), region(300, 0, 30, 0, 30), region(400, 0, 40, 0, 40)}, 1, 0,
         100, 100, 100, 100, {{0, 0, 30, 30}, {0, 0, 40, 40}}},
        {"areas beyond the 16-bit threshold stop it at its maximum", 65000,
         {region(70000, 0, 10, 0, 10), region(80000, 0, 20, 0, 20)}, 1, 1000, 100, 100, 100, 100,
         {{0, 0, 10, 10}, {0, 0, 20, 20}}},
    };
    for (const BlobCase &c : cases) {
        SCOPED_TRACE(c.name);
        IVE_CCBLOB_S blob;
        // Unused regions stay at area 0, which the conversion skips.
        memset(&blob, 0, sizeof(blob));
        blob.u16CurAreaThr = c.thr;
        blob.u8RegionNum = (HI_U8)c.regions.size();
        for (size_t i = 0; i < c.regions.size(); i++)
            blob.astRegion[i] = c.regions[i];
        SAMPLE_RECT_ARRAY_S out;
        // Filling the result with 0xAB makes any count or corner the conversion leaves unwritten
        // show up as wrong.
        memset(&out, 0xAB, sizeof(out));
        ASSERT_EQ(0, SAMPLE_COMM_IVE_BlobToRect(&blob, &out, c.max, c.step, c.sw, c.sh, c.dw, c.dh));
        ASSERT_EQ(c.want.size(), out.u16Num);
        for (size_t i = 0; i < c.want.size(); i++) {
            const POINT_S *p = out.astRect[i].astPoint;
            int l = c.want[i][0], t = c.want[i][1], r = c.want[i][2], b = c.want[i][3];
            // Corners run clockwise from the top-left: left-top, right-top, right-bottom,
            // left-bottom.
            EXPECT_TRUE(p[0].s32X == l && p[0].s32Y == t && p[1].s32X == r && p[1].s32Y == t && p[2].s32X == r &&
                        p[2].s32Y == b && p[3].s32X == l && p[3].s32Y == b)
                << "rectangle " << i << ": " << p[0].s32X << "," << p[0].s32Y << " " << p[2].s32X << ","
                << p[2].s32Y;
        }
    }
}

TEST(IveTables, ConversionRefusesASourceSizeOfZero)
{
    IVE_CCBLOB_S blob;
    memset(&blob, 0, sizeof(blob));
    SAMPLE_RECT_ARRAY_S out;
    // A source width of 0 makes the call return -1 instead of scaling.
    EXPECT_EQ(-1, SAMPLE_COMM_IVE_BlobToRect(&blob, &out, 5, 1, 0, 100, 100, 100));
}

/* ---- image files ------------------------------------------------------ */

struct FileCase {
    int type;
    HI_U16 w, h;
    size_t file_bytes;   /* one image in the file */
};

TEST(IveFiles, ImagesRoundTripRowByRowAndReadingWrapsAtTheEnd)
{
    // Bytes per image for width 20 and height 4: 80 at one byte a pixel, 120 with a 4:2:0 chroma
    // half plane, 160 for 4:2:2 or two-byte pixels. The stride of 32 is wider than 20, so rows are
    // packed in the file but spaced apart in memory.
    const FileCase cases[] = {
        {IVE_IMAGE_TYPE_U8C1, 20, 4, 80},
        {IVE_IMAGE_TYPE_YUV420SP, 20, 4, 120},
        {IVE_IMAGE_TYPE_YUV422SP, 20, 4, 160},
        {IVE_IMAGE_TYPE_U16C1, 20, 4, 160},
    };
    for (const FileCase &c : cases) {
        SCOPED_TRACE(c.type);
        std::vector<uint8_t> bytes(c.file_bytes);
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = (uint8_t)(i * 7 + 1);
        FILE *in = tmpfile();
        ASSERT_NE(nullptr, in);
        ASSERT_EQ(1u, fwrite(bytes.data(), bytes.size(), 1, in));
        rewind(in);
        IVE_IMAGE_S img;
        ASSERT_EQ(0, SAMPLE_COMM_IVE_CreateImage(&img, c.type, c.w, c.h));
        // The first read takes the whole file.
        ASSERT_EQ(0, SAMPLE_COMM_IVE_ReadFile(&img, in));
        /* At the end: starts again from the beginning. */
        testing::internal::CaptureStdout();
        // The second read finds the file used up and starts again from the beginning, so the image
        // holds the same bytes and the later checks still apply.
        ASSERT_EQ(0, SAMPLE_COMM_IVE_ReadFile(&img, in));
        EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("end of file!"));
        /* Rows sit at the stride: byte 0 of row 1 is file byte w (times bpp). */
        int bpp = c.type == IVE_IMAGE_TYPE_U16C1 ? 2 : 1;
        EXPECT_EQ(bytes[(size_t)c.w * bpp], img.pu8VirAddr[0][(size_t)img.u16Stride[0] * bpp]);
        FILE *out = tmpfile();
        ASSERT_EQ(0, SAMPLE_COMM_IVE_WriteFile(&img, out));
        // One spare byte lets the read expose anything written beyond one image.
        std::vector<uint8_t> back(bytes.size() + 1);
        rewind(out);
        EXPECT_EQ(bytes.size(), fread(back.data(), 1, back.size(), out));
        back.resize(bytes.size());
        EXPECT_EQ(bytes, back);
        fclose(in);
        fclose(out);
        // Created images hold media memory, released here through the first plane's addresses.
        mpp_mmz_free(img.u32PhyAddr[0], img.pu8VirAddr[0]);
    }
}

TEST(IveFiles, ShortReadsAndImagesWithoutMemoryFail)
{
    FILE *in = tmpfile();
    // Ten bytes are fewer than the 256 a 16x16 one-byte image needs, so the read fails.
    ASSERT_EQ(10u, fwrite("0123456789", 1, 10, in));
    rewind(in);
    IVE_IMAGE_S img;
    ASSERT_EQ(0, SAMPLE_COMM_IVE_CreateImage(&img, IVE_IMAGE_TYPE_U8C1, 16, 16));
    testing::internal::CaptureStdout();
    EXPECT_EQ(-1, SAMPLE_COMM_IVE_ReadFile(&img, in));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("Read file fail"));
    mpp_mmz_free(img.u32PhyAddr[0], img.pu8VirAddr[0]);
    /* Three separate planes get no memory: reading must not write through
     * the empty plane addresses. */
    ASSERT_EQ(0, SAMPLE_COMM_IVE_CreateImage(&img, IVE_IMAGE_TYPE_U8C3_PLANAR, 16, 16));
    EXPECT_EQ(nullptr, img.pu8VirAddr[0]);
    rewind(in);
    EXPECT_EQ(-1, SAMPLE_COMM_IVE_ReadFile(&img, in));
    fclose(in);
}

TEST(IveFiles, PlanesOfCreatedImagesSitWhereTheirTypeSays)
{
    IVE_IMAGE_S img;
    ASSERT_EQ(0, SAMPLE_COMM_IVE_CreateImage(&img, IVE_IMAGE_TYPE_YUV420SP, 100, 10));
    // Width 100 rounds up to a stride of 112 on both planes, and the chroma plane starts 112 x 10
    // = 1120 bytes after the luma plane in both address spaces.
    EXPECT_EQ(112, img.u16Stride[0]);
    EXPECT_EQ(112, img.u16Stride[1]);
    EXPECT_EQ(img.u32PhyAddr[0] + 1120, img.u32PhyAddr[1]);
    EXPECT_EQ(img.pu8VirAddr[0] + 1120, img.pu8VirAddr[1]);
    mpp_mmz_free(img.u32PhyAddr[0], img.pu8VirAddr[0]);
    ASSERT_EQ(0, SAMPLE_COMM_IVE_CreateImage(&img, IVE_IMAGE_TYPE_U8C3_PACKAGE, 100, 10));
    // Packed three-channel pixels share one buffer, so the third channel's address is two bytes
    // past the first.
    EXPECT_EQ(img.pu8VirAddr[0] + 2, img.pu8VirAddr[2]);
    mpp_mmz_free(img.u32PhyAddr[0], img.pu8VirAddr[0]);
    /* Cached memory only for the one-plane types. */
    ASSERT_EQ(0, SAMPLE_COMM_IVE_CreateImageByCached(&img, IVE_IMAGE_TYPE_YUV420SP, 100, 10));
    EXPECT_EQ(nullptr, img.pu8VirAddr[0]);
    ASSERT_EQ(0, SAMPLE_COMM_IVE_CreateImageByCached(&img, IVE_IMAGE_TYPE_U64C1, 100, 10));
    EXPECT_NE(nullptr, img.pu8VirAddr[0]);
    mpp_mmz_free(img.u32PhyAddr[0], img.pu8VirAddr[0]);
    testing::internal::CaptureStdout();
    // A null image is refused with -1 and a message.
    EXPECT_EQ(-1, SAMPLE_COMM_IVE_CreateImage(nullptr, 0, 1, 1));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("pstImg is null"));
}

}  // namespace
