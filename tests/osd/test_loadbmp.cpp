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

// Drives make_bmp: the header always gets these raw values, even when the pixel data is written
// with clamped sizes.
struct BmpSpec {
    // Three chars: the two signature letters and the terminator.
    char sig[3] = "BM";
    int32_t width = 2, height = 2;
    uint16_t bpp = 24;
    uint32_t compression = 0;
    size_t cut = 0;   /* bytes dropped from the end of the file */
};

/* Pixel (x, y from the top) of the 24-bit test pictures: blue, green, red. */
std::vector<uint8_t> pixel24(int x, int y)
{
    // The five colours are indexed by (x + 2y) % 5, so neighbours differ and each row shifts the
    // pattern by two. For example, (1, 1) gives index 3, which is green. Entries are in file
    // order, blue then green then red, so {0, 0, 255} is red.
    static const uint8_t colours[][3] = {{255, 255, 255}, {0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 0, 0}};
    return {colours[(x + 2 * y) % 5][0], colours[(x + 2 * y) % 5][1], colours[(x + 2 * y) % 5][2]};
}

// Writes the 14-byte file header, the 40-byte info header (pixel data at offset 54) and the padded
// rows, bottom row first.
std::vector<uint8_t> make_bmp(const BmpSpec &s)
{
    const int bytes = s.bpp / 8;
    // The pixel data uses a clamped size while the header keeps the raw one. spec(65536, 2, 24)
    // writes one pixel per row but declares width 65536, and a height of -2 writes two rows.
    const int w = s.width > 0 && s.width < 4096 ? s.width : 1;
    const int h = s.height > 0 && s.height < 4096 ? s.height : (s.height < 0 && -s.height < 4096 ? -s.height : 1);
    // Rows are padded to a multiple of 4 bytes. For example, 219 × 3 = 657 becomes 660, which is
    // the row size checked in HeadersAreHandedOutAsRead.
    const size_t row = ((size_t)bytes * w + 3) & ~(size_t)3;
    std::vector<uint8_t> f;
    // Appends v as n little-endian bytes.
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
    // File row fy holds picture row h - 1 - fy. A loader that turns the picture top-down must
    // therefore end with row y = 0.
    for (int fy = 0; fy < h; fy++) {   /* file rows bottom-up */
        const int y = h - 1 - fy;
        std::vector<uint8_t> r;
        for (int x = 0; x < w; x++) {
            if (bytes == 3) {
                auto p = pixel24(x, y);
                r.insert(r.end(), p.begin(), p.end());
            } else {
                // For depths other than 24 bits, byte i of pixel (x, y) is x * 16 + y * 4 + i.
                // Every byte position can then be checked; for example, x = 2, y = 1, i = 1 gives
                // 37.
                for (int i = 0; i < bytes; i++)
                    r.push_back((uint8_t)(x * 16 + y * 4 + i));
            }
        }
        r.resize(row, 0);
        f.insert(f.end(), r.begin(), r.end());
    }
    // min stops the cut at the file's size. A 2 × 2 24-bit file is 54 + 2 × 8 = 70 bytes, so the
    // "short header" cut of 200 leaves it empty.
    f.resize(f.size() - std::min(s.cut, f.size()));
    return f;
}

std::string write_file(const std::string &name, const std::vector<uint8_t> &data)
{
    // An existing directory makes mkdir fail harmlessly. If fopen fails, the path is still
    // returned and the loader's open reports the error.
    mkdir("/tmp/bmp", 0755);
    std::string path = "/tmp/bmp/" + name;
    FILE *fp = fopen(path.c_str(), "wb");
    if (fp != nullptr) {
        fwrite(data.data(), 1, data.size(), fp);
        fclose(fp);
    }
    return path;
}

/* A case's description as a test name. */
std::string case_name(std::string n)
{
    // Parameterised test names allow only letters, digits and underscores. For example, "32-bit
    // source, 16-bit surface" becomes 32_bit_source__16_bit_surface.
    for (char &ch : n)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return n;
}

struct LoadCase {
    const char *what;
    BmpSpec spec;
    const char *name;        /* file name; "" = not written */
    uint32_t fmt;
    int ret;
    // A substring searched for in the captured stdout. An empty string is always found.
    const char *message;     /* expected in the output */
};

class LoadBmp : public ::testing::TestWithParam<LoadCase> {};

// memcpy takes three bytes, the two letters and the terminator, so sig must have at least two
// characters.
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
    // An empty name loads a path that is never written.
    std::string path = c.name[0] != '\0' ? write_file(c.name, make_bmp(c.spec)) : "/tmp/bmp/missing.bmp";
    // 300 × 300 × 4 bytes of 0xEE leaves room for any case the loader accepts.
    std::vector<uint8_t> surface(4 * 300 * 300, 0xEE);
    OSD_LOGO_T logo = {};
    logo.enColorFmt = c.fmt;
    ::testing::internal::CaptureStdout();
    int ret = LoadBmpToSurface(path.c_str(), &logo, surface.data());
    // printf output may still sit in the stdio buffer. It is flushed before the capture is
    // collected so that the messages are in it.
    fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.ret, ret) << out;
    EXPECT_NE(std::string::npos, out.find(c.message)) << out;
    // Every refusal also prints the general "load bmp error!" line.
    if (c.ret != 0) {
        EXPECT_NE(std::string::npos, out.find("load bmp error!")) << out;
    }
}

// A 4 × 4 24-bit file is 54 + 4 × 12 = 102 bytes, so cutting 10 shortens the last row read. The
// loader reports the fread failure yet still returns 0.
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
    [](const ::testing::TestParamInfo<LoadCase> &i) { return case_name(i.param.what); });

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
    // The stride is 219 × 2 bytes for a 16-bit surface, against 660-byte padded rows in the file.
    EXPECT_EQ(438, logo.stride);
    // The top bit is set in every value. Red is 0x8000 | 31 << 10, green is 0x8000 | 31 << 5, and
    // blue is 0x8000 | 31.
    const uint16_t expect[5] = {0xFFFF, 0x8000, 0xFC00, 0x83E0, 0x801F};   /* white, black, red, green, blue */
    // Surface row y is compared with picture row y counted from the top, which proves the rows
    // were turned. Column 218 is the last one before the file's row padding.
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
    // Three pixels × 4 bytes. Blue, green and red keep file order, with 255 in the fourth byte.
    EXPECT_EQ(12, logo.stride);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            auto p = pixel24(x, y);
            EXPECT_EQ(p, std::vector<uint8_t>(s32.begin() + y * 12 + x * 4, s32.begin() + y * 12 + x * 4 + 3));
            EXPECT_EQ(255, s32[y * 12 + x * 4 + 3]);
        }
}

/* The plain and canvas loads and their wrappers: main path and refusals.
 * A canvas of 4 x 3 pixels (stride 8 for 16-bit, 16 for 32-bit, rows
 * padded to 24 bytes). */
struct VariantCase {
    const char *what;
    BmpSpec spec;
    const char *name;
    // A common signature for every loader under test. The plain loaders ignore the logo.
    int (*load)(const char *path, OSD_SURFACE_S *canvas, OSD_LOGO_T *logo);
    int ret;
    const char *message;
};

int plain(const char *path, OSD_SURFACE_S *c, OSD_LOGO_T *) { return LoadBmpPlain(path, c); }
int plain_checked(const char *path, OSD_SURFACE_S *c, OSD_LOGO_T *) { return LoadBmpPlainChecked(path, c); }
int plain_canvas(const char *path, OSD_SURFACE_S *c, OSD_LOGO_T *) { return LoadBmpPlainToCanvas(path, c); }
int canvas(const char *path, OSD_SURFACE_S *c, OSD_LOGO_T *l) { return LoadBmpToCanvas(path, l, c); }
int canvas_checked(const char *path, OSD_SURFACE_S *c, OSD_LOGO_T *l) { return LoadBmpToCanvasChecked(path, l, c); }
int create(const char *path, OSD_SURFACE_S *c, OSD_LOGO_T *l) { return CreateSurfaceFromCanvas(path, l, c); }

class LoadBmpVariant : public ::testing::TestWithParam<VariantCase> {};

TEST_P(LoadBmpVariant, ReturnsAndSays)
{
    const VariantCase &c = GetParam();
    std::string path = write_file(c.name, make_bmp(c.spec));
    std::vector<uint8_t> buf(24 * 3, 0xEE);
    // A 4 × 3 canvas with stride 16 (4 × 4 bytes) for the plain canvas load and 8 (4 × 2 bytes)
    // otherwise. The 72-byte buffer covers three 24-byte rows.
    OSD_SURFACE_S surface = {4, 3, c.load == plain_canvas ? 16u : 8u, buf.data()};
    OSD_LOGO_T logo = {};
    logo.enColorFmt = OSD_COLOR_FMT_RGB1555;
    ::testing::internal::CaptureStdout();
    int ret = c.load(path.c_str(), &surface, &logo);
    fflush(stdout);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(c.ret, ret) << out;
    EXPECT_NE(std::string::npos, out.find(c.message)) << out;
}

// Five 24-bit pixels give stride 20 when widened to 4 bytes each but 10 at 2 bytes, which exceed
// 16 and 8 respectively. "create fails" has 4 rows for a canvas of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoadBmpVariant,
    ::testing::Values(
        VariantCase{"plain 8-bit", spec(2, 2, 8), "p8.bmp", plain, -1, "bitmap format not supported!"},
        VariantCase{"plain compressed", spec(2, 2, 16, 3), "pc.bmp", plain, -1, "not support compressed"},
        VariantCase{"plain short header", spec(2, 2, 24, 0, 200), "ps.bmp", plain, -1, "not bitmap file"},
        VariantCase{"plain width 0", spec(0, 2, 24), "pw.bmp", plain, -1, "not supported!"},
        VariantCase{"plain capital extension", spec(2, 2, 24), "p.BMP", plain_checked, -1,
                    "not supported image file!"},
        VariantCase{"plain load fails", spec(2, 2, 24, 0, 0, "MB"), "pm.bmp", plain_checked, -1, "OSD_LoadBMP error!"},
        VariantCase{"plain into canvas too wide", spec(5, 2, 24), "pcw.bmp", plain_canvas, -1,
                    "Bitmap's stride(20) is bigger than canvas's stide(16). Load bitmap error!"},
        VariantCase{"plain into canvas too high", spec(2, 4, 24), "pch.bmp", plain_canvas, -1,
                    "Bitmap's height(4) is bigger than canvas's height(3). Load bitmap error!"},
        VariantCase{"canvas stride", spec(5, 2, 24), "cs.bmp", canvas, -1,
                    "Bitmap's stride(10) is bigger than canvas's stide(8). Load bitmap error!"},
        VariantCase{"canvas height", spec(4, 4, 24), "ch.bmp", canvas, -1,
                    "Bitmap's height(4) is bigger than canvas's height(3). Load bitmap error!"},
        VariantCase{"canvas 32-bit source", spec(2, 2, 32), "c32.bmp", canvas, -1, "bitmap format not supported!"},
        VariantCase{"canvas capital extension", spec(2, 2, 24), "c.BMP", canvas_checked, -1,
                    "not supported image file!"},
        VariantCase{"create fails", spec(4, 4, 24), "cf.bmp", create, -1, "load bmp error!"},
        VariantCase{"create", spec(2, 2, 24), "cr.bmp", create, 0, ""}),
    [](const ::testing::TestParamInfo<VariantCase> &i) { return case_name(i.param.what); });

/* Plain load: 16-bit pixels copied, 24-bit ones widened to 4 bytes with
 * the fourth 128; canvas load: rows at the canvas's stride, the rest of
 * the canvas untouched; the created surface takes the canvas's sizes. */
TEST(LoadBmpPixels, PlainAndCanvasLoadsPlaceRowsTopDown)
{
    std::vector<uint8_t> buf(3 * 2 * 4, 0xEE);
    // Zero sizes: the plain load fills in width, height and stride itself.
    OSD_SURFACE_S s = {0, 0, 0, buf.data()};
    ASSERT_EQ(0, LoadBmpPlainChecked(write_file("plain16.bmp", make_bmp(spec(3, 2, 16))).c_str(), &s));
    EXPECT_EQ(3u, s.u32Width);
    EXPECT_EQ(2u, s.u32Height);
    // Three pixels × 2 bytes, with no file padding.
    EXPECT_EQ(6u, s.u32Stride);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++)
            EXPECT_EQ((uint8_t)(x * 16 + y * 4 + 1), buf[y * 6 + x * 2 + 1]);

    // Reuses s and buf; the 24-bit load widens each pixel to 4 bytes, giving stride 12.
    ASSERT_EQ(0, LoadBmpPlain(write_file("plain24.bmp", make_bmp(spec(3, 2, 24))).c_str(), &s));
    EXPECT_EQ(12u, s.u32Stride);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 3; x++) {
            auto p = pixel24(x, y);
            p.push_back(128);
            EXPECT_EQ(p, std::vector<uint8_t>(buf.begin() + y * 12 + x * 4, buf.begin() + y * 12 + x * 4 + 4));
        }

    std::vector<uint16_t> canvas(5 * 3, 0xEEEE);
    // A 5 × 3 canvas at 2 bytes per pixel, prefilled with 0xEEEE so that untouched cells can be
    // recognised.
    OSD_SURFACE_S c = {5, 3, 10, (HI_U8 *)canvas.data()};
    OSD_LOGO_T logo = {};
    logo.enColorFmt = OSD_COLOR_FMT_RGB1555;
    ASSERT_EQ(0, CreateSurfaceFromCanvas(write_file("canvas.bmp", make_bmp(spec(3, 2, 24))).c_str(), &logo, &c));
    const uint16_t colour[5] = {0xFFFF, 0x8000, 0xFC00, 0x83E0, 0x801F};
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 5; x++)
            EXPECT_EQ(y < 2 && x < 3 ? colour[(x + 2 * y) % 5] : 0xEEEE, canvas[y * 5 + x]) << x << "," << y;
    EXPECT_EQ(5, logo.width);
    EXPECT_EQ(3, logo.height);
    EXPECT_EQ(10, logo.stride);
}

TEST(LoadBmpPixels, HeadersAreHandedOutAsRead)
{
    std::string path = write_file("hdr.bmp", make_bmp(spec(219, 96, 24)));
    OSD_BITMAPFILEHEADER fh;
    OSD_BITMAPINFO info;
    ASSERT_EQ(0, GetBmpInfo(path.c_str(), &fh, &info));
    EXPECT_EQ(54u, fh.bfOffBits);
    // 54 header bytes plus 96 rows of 660 padded bytes.
    EXPECT_EQ(54u + 660u * 96u, fh.bfSize);
    EXPECT_EQ(219, info.bmiHeader.biWidth);
    EXPECT_EQ(96, info.bmiHeader.biHeight);
    EXPECT_EQ(24, info.bmiHeader.biBitCount);
    // A null path is refused with -1.
    EXPECT_EQ(-1, GetBmpInfo(nullptr, &fh, &info));
}

}  // namespace
