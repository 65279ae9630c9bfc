/* The BMP loader against files built here byte by byte: refusals with
 * their messages, and the conversion of rows and colours. Runs inside a
 * board (files under its /tmp). */
#include "common/loadbmp.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

namespace {

struct BmpSpec {
    char sig[3] = "BM";
    int32_t width = 2, height = 2;
    uint16_t bpp = 24;
    uint32_t compression = 0;
    size_t cut = 0;   /* bytes dropped from the end of the file */
};

/* Pixel (x, y from the top) of the 24-bit test pictures: blue, green, red. */
std::vector<uint8_t> pixel24(int x, int y)
{
    static const uint8_t colours[][3] = {{255, 255, 255}, {0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
    return {colours[(x + 2 * y) % 5][0], colours[(x + 2 * y) % 5][1], colours[(x + 2 * y) % 5][2]};
}

std::vector<uint8_t> make_bmp(const BmpSpec &s)
{
    const int bytes = s.bpp / 8;
    const int w = s.width > 0 && s.width < 4096 ? s.width : 1;
    const int h = s.height > 0 && s.height < 4096 ? s.height : (s.height < 0 && -s.height < 4096 ? -s.height : 1);
    const size_t row = ((size_t)bytes * w + 3) & ~(size_t)3;
    std::vector<uint8_t> f;
    auto put = [&f](uint64_t v, int n) {
        for (int i = 0; i < n; i++)
            f.push_back((uint8_t)(v >> (8 * i)));
    };
    f.push_back((uint8_t)s.sig[0]);
    f.push_back((uint8_t)s.sig[1]);
    put(54 + row * h, 4);
    put(0, 4);
    put(54, 4);
    put(40, 4);
    put((uint32_t)s.width, 4);
    put((uint32_t)s.height, 4);
    put(1, 2);
    put(s.bpp, 2);
    put(s.compression, 4);
    put(row * h, 4);
    put(2835, 4);
    put(2835, 4);
    put(0, 4);
    put(0, 4);
    for (int fy = 0; fy < h; fy++) {   /* file rows bottom-up */
        const int y = h - 1 - fy;
        std::vector<uint8_t> r;
        for (int x = 0; x < w; x++) {
            if (bytes == 3) {
                auto p = pixel24(x, y);
                r.insert(r.end(), p.begin(), p.end());
            } else {
                for (int i = 0; i < bytes; i++)
                    r.push_back((uint8_t)(x * 16 + y * 4 + i));
            }
        }
        r.resize(row, 0);
        f.insert(f.end(), r.begin(), r.end());
    }
    f.resize(f.size() - std::min(s.cut, f.size()));
    return f;
}

std::string write_file(const std::string &name, const std::vector<uint8_t> &data)
{
    mkdir("/tmp/bmp", 0755);
    std::string path = "/tmp/bmp/" + name;
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp != nullptr) {
        fwrite(data.data(), 1, data.size(), fp);
        fclose(fp);
    }
    return path;
}

struct LoadCase {
    const char *what;
    BmpSpec spec;
    const char *name;        /* file name; "" = not written */
    uint32_t fmt;
    int ret;
    const char *message;     /* expected in the output */
};

class LoadBmp : public ::testing::TestWithParam<LoadCase> {};

BmpSpec spec(int w, int h, uint16_t bpp, uint32_t compression = 0, size_t cut = 0, const char *sig = "BM")
{
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bpp = bpp;
    s.compression = compression;
    s.cut = cut;
    memcpy(s.sig, sig, 3);
    return s;
}

TEST_P(LoadBmp, ReturnsAndSays)
{
    const LoadCase &c = GetParam();
    std::string path = c.name[0] != '\0' ? write_file(c.name, make_bmp(c.spec)) : "/tmp/bmp/missing.bmp";
    std::vector<uint8_t> surface(4 * 300 * 300, 0xEE);
    OSD_LOGO_T logo = {};
    logo.enColorFmt = c.fmt;
    ::testing::internal::CaptureStdout();
    int ret = LoadBmpToSurface(path.c_str(), &logo, surface.data());
    fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.ret, ret) << out;
    EXPECT_NE(std::string::npos, out.find(c.message)) << out;
    if (c.ret != 0) {
        EXPECT_NE(std::string::npos, out.find("load bmp error!")) << out;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadBmp,
    ::testing::Values(
        LoadCase{"wrong signature", spec(2, 2, 24, 0, 0, "MB"), "mb.bmp", 4, -1, "not bitmap file"},
        LoadCase{"short header", spec(2, 2, 24, 0, 200), "short.bmp", 4, -1, "not bitmap file"},
        LoadCase{"8-bit palette", spec(2, 2, 8), "pal.bmp", 4, -1, "bitmap format not supported!"},
        LoadCase{"compressed", spec(2, 2, 16, 3), "bitfields.bmp", 4, -1, "not support compressed bitmap file!"},
        LoadCase{"top-down", spec(2, -2, 24), "topdown.bmp", 4, -1, "bmpInfo.bmiHeader.biHeight < 0"},
        LoadCase{"capital extension", spec(2, 2, 24), "logo.BMP", 4, -1, "not supported image file!"},
        LoadCase{"no extension", spec(2, 2, 24), "logo", 4, -1, "not supported image file!"},
        LoadCase{"missing file", spec(2, 2, 24), "", 4, -1, "Open file faild:/tmp/bmp/missing.bmp!"},
        LoadCase{"zero width", spec(0, 2, 24), "w0.bmp", 4, -1, "not supported!"},
        LoadCase{"width above 65535", spec(65536, 2, 24), "wbig.bmp", 4, -1, "not supported!"},
        LoadCase{"height above 65535", spec(2, 70000, 24), "hbig.bmp", 4, -1, "not supported!"},
        LoadCase{"32-bit source, 16-bit surface", spec(2, 2, 32), "argb.bmp", 4, -1, "bitmap format not supported!"},
        LoadCase{"pixel data cut short", spec(4, 4, 24, 0, 10), "cut.bmp", 4, 0, "fread (4*12)error!"}),
    [](const ::testing::TestParamInfo<LoadCase> &i) {
        std::string n = i.param.what;
        for (char &ch : n)
            if (!isalnum((unsigned char)ch))
                ch = '_';
        return n;
    });

/* The logo's own size: rows padded to 4 bytes in the file, turned
 * top-down, colours packed as ARGB1555. */
TEST(LoadBmpPixels, Logo219x96PacksColoursTopDown)
{
    std::string path = write_file("logo_219_96.bmp", make_bmp(spec(219, 96, 24)));
    std::vector<uint16_t> surface(219 * 96);
    OSD_LOGO_T logo = {};
    logo.enColorFmt = OSD_COLOR_FMT_RGB1555;
    ASSERT_EQ(0, LoadBmpToSurface(path.c_str(), &logo, (HI_U8 *)surface.data()));
    EXPECT_EQ(219, logo.width);
    EXPECT_EQ(96, logo.height);
    EXPECT_EQ(438, logo.stride);
    const uint16_t expect[5] = {0xFFFF, 0x8000, 0xFC00, 0x83E0, 0x801F};   /* white, black, red, green, blue */
    for (int y : {0, 1, 50, 95}) {
        for (int x : {0, 1, 2, 3, 4, 218})
            EXPECT_EQ(expect[(x + 2 * y) % 5], surface[y * 219 + x]) << x << "," << y;
    }
}

TEST(LoadBmpPixels, SixteenBitIsCopiedAndThirtyTwoBitSurfaceGetsOpaqueAlpha)
{
    std::string p16 = write_file("rgb16.bmp", make_bmp(spec(3, 2, 16)));
    std::vector<uint8_t> s16(3 * 2 * 2);
    OSD_LOGO_T logo = {};
    logo.enColorFmt = OSD_COLOR_FMT_RGB1555;
    ASSERT_EQ(0, LoadBmpToSurface(p16.c_str(), &logo, s16.data()));
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            for (int i = 0; i < 2; i++)
                EXPECT_EQ((uint8_t)(x * 16 + y * 4 + i), s16[y * 6 + x * 2 + i]);

    std::string p24 = write_file("rgb24.bmp", make_bmp(spec(3, 2, 24)));
    std::vector<uint8_t> s32(3 * 2 * 4);
    logo.enColorFmt = OSD_COLOR_FMT_RGB8888;
    ASSERT_EQ(0, LoadBmpToSurface(p24.c_str(), &logo, s32.data()));
    EXPECT_EQ(12, logo.stride);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            auto p = pixel24(x, y);
            EXPECT_EQ(p, std::vector<uint8_t>(s32.begin() + y * 12 + x * 4, s32.begin() + y * 12 + x * 4 + 3));
            EXPECT_EQ(255, s32[y * 12 + x * 4 + 3]);
        }
}

TEST(LoadBmpPixels, HeadersAreHandedOutAsRead)
{
    std::string path = write_file("hdr.bmp", make_bmp(spec(219, 96, 24)));
    OSD_BITMAPFILEHEADER fh;
    OSD_BITMAPINFO info;
    ASSERT_EQ(0, GetBmpInfo(path.c_str(), &fh, &info));
    EXPECT_EQ(54u, fh.bfOffBits);
    EXPECT_EQ(54u + 660u * 96u, fh.bfSize);
    EXPECT_EQ(219, info.bmiHeader.biWidth);
    EXPECT_EQ(96, info.bmiHeader.biHeight);
    EXPECT_EQ(24, info.bmiHeader.biBitCount);
    EXPECT_EQ(-1, GetBmpInfo(nullptr, &fh, &info));
}

}  // namespace
