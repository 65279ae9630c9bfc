// The board's generated files as board code sees them, inside a board:
// fonts, logos, voice prompts, the default configuration and the Wi-Fi
// templates with the edits the recorder makes to them.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Reads the whole file in binary mode. A path that cannot be opened gives an empty string rather
// than an error, so callers detect a missing file by its size or by empty().
std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Returns the shell command's exit status. If the shell did not exit normally, for example because
// a signal killed it, the result is -1.
int sh(const std::string &cmd)
{
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A raw bitmap font file with its glyph cell size in pixels. The width is a multiple of 8 in both
// instances, which the size check in the test relies on.
struct font_case {
    const char *path;
    int width, height;
};

class Font : public ::testing::TestWithParam<font_case> {};

// The pixel at (x, y) of the glyph of code c, most significant bit leftmost.
int pixel(const std::string &font, const font_case &f, int c, int x, int y)
{
    // Bytes per glyph row, rounded up to whole bytes: an 8-pixel width gives 1 and a 16-pixel
    // width gives 2.
    int row = (f.width + 7) / 8;
    // Glyphs are stored from code 32 onward, one after another, row by row. For example, 'A' (65)
    // in the 8x16 font starts at (65-32)*1*16 = 528, and its pixel (10, 3) in the 16x32 font sits
    // at 33*2*32 + 3*2 + 1 = 2119.
    size_t at = (size_t)(c - 32) * row * f.height + (size_t)y * row + x / 8;
    // Bit 7 of each byte is x % 8 == 0, so the most significant bit is the leftmost pixel.
    return (font[at] >> (7 - x % 8)) & 1;
}

TEST_P(Font, OneGlyphPerCodeFrom32MsbLeftmost)
{
    const font_case &f = GetParam();
    std::string font = read_file(f.path);
    // The file must hold exactly 96 glyphs for codes 32 to 127: 96*1*16 = 1536 bytes for the 8x16
    // font and 96*2*32 = 6144 bytes for the 16x32 font.
    ASSERT_EQ(font.size(), (size_t)96 * (f.width / 8) * f.height) << "codes 32 to 127";
    for (int y = 0; y < f.height; y++)
        for (int x = 0; x < f.width; x++)
            ASSERT_EQ(pixel(font, f, ' ', x, y), 0) << "space is blank";
    // 'L': a stroke on the left, the foot reaching right at the bottom.
    int left = 0, right = 0, lowest_row = -1, lowest_width = 0;
    // Counts the ink in the left and right halves of 'L' and remembers the bottommost inked row
    // with its width. Rows grow downward, so the last row with ink wins.
    for (int y = 0; y < f.height; y++) {
        int w = 0;
        for (int x = 0; x < f.width; x++) {
            int p = pixel(font, f, 'L', x, y);
            (x < f.width / 2 ? left : right) += p;
            w += p;
        }
        if (w) {
            lowest_row = y;
            lowest_width = w;
        }
    }
    // If bits were read least significant first, the stroke would land in the right half and this
    // check would fail.
    EXPECT_GT(left, right * 2) << "'L' leans left: most significant bit is the leftmost pixel";
    EXPECT_GE(lowest_width, f.width / 2) << "the foot of 'L' is at the bottom";
    EXPECT_GT(lowest_row, f.height / 2);
    // Every printable ASCII character has some ink.
    for (int c = 33; c < 127; c++) {
        int ink = 0;
        for (int y = 0; y < f.height; y++)
            for (int x = 0; x < f.width; x++)
                ink += pixel(font, f, c, x, y);
        EXPECT_GT(ink, 0) << "code " << c;
    }
}

INSTANTIATE_TEST_SUITE_P(Board, Font,
                         ::testing::Values(font_case{"/usr/lib/ziku/ASC16", 8, 16},
                                           font_case{"/usr/lib/ziku/ASC32", 16, 32}));

// Little-endian 32-bit read. The uint8_t casts stop sign extension of char, and the top byte is
// widened to uint32_t so that the shift by 24 cannot overflow int.
uint32_t le32(const std::string &s, size_t at)
{
    return (uint8_t)s[at] | (uint8_t)s[at + 1] << 8 | (uint8_t)s[at + 2] << 16 | (uint32_t)(uint8_t)s[at + 3] << 24;
}

TEST(Logo, TwentyFourBitBottomUpBmps)
{
    struct {
        const char *path;
        int w, h;
    } logos[] = {{"/usr/ico/logo_219_96.bmp", 219, 96}, {"/usr/ico/logo_110_48.bmp", 110, 48}};
    for (const auto &l : logos) {
        SCOPED_TRACE(l.path);
        std::string b = read_file(l.path);
        // The header must reach far enough for every field read below.
        ASSERT_GE(b.size(), 58u);
        EXPECT_EQ(b.substr(0, 2), "BM");
        // These are the standard BMP header fields: width at 18, height at 22, bits per pixel at
        // 28, compression at 30 and the pixel data offset at 10.
        EXPECT_EQ((int32_t)le32(b, 18), l.w);
        EXPECT_EQ((int32_t)le32(b, 22), l.h) << "positive height: rows bottom-up";
        EXPECT_EQ((uint8_t)b[28], 24);
        EXPECT_EQ(le32(b, 30), 0u) << "not compressed";
        // Rows are padded to a multiple of 4 bytes: a width of 219 gives 657 bytes, rounded to
        // 660, and a width of 110 gives 330, rounded to 332.
        size_t stride = ((size_t)l.w * 3 + 3) & ~(size_t)3;
        uint32_t off = le32(b, 10);
        // The file must end exactly after the last padded row.
        ASSERT_EQ(b.size(), off + stride * l.h);
        // The red bar is on the left, the badge blue on the right (rows are
        // bottom-up, pixels blue-green-red), so a mirrored logo shows.
        size_t mid = off + stride * (l.h / 2);
        // Samples the third pixel from the left and the third from the right on the middle row. In
        // each pixel, byte [2] is red and byte [0] is blue.
        const uint8_t *left = (const uint8_t *)b.data() + mid + 3 * 2;
        const uint8_t *right = (const uint8_t *)b.data() + mid + 3 * (l.w - 3);
        EXPECT_GT(left[2], left[0]) << "left edge red";
        EXPECT_GT(right[0], right[2]) << "right edge blue";
    }
}

TEST(Prompts, EveryFileADistinctTone)
{
    std::istringstream manifest(read_file(BOARD_FILES_DIR "/prompt_tones.tsv"));
    std::string line;
    // Skips the header line. Each following line holds a name, a frequency in Hz and a sample
    // count.
    std::getline(manifest, line);   // header
    std::set<int> freqs;
    int files = 0;
    while (std::getline(manifest, line)) {
        std::istringstream f(line);
        std::string name;
        int hz = 0, samples = 0;
        f >> name >> hz >> samples;
        SCOPED_TRACE(name);
        std::string pcm = read_file("/home/audiofile/" + name);
        ASSERT_EQ(pcm.size(), (size_t)samples * 2);
        EXPECT_EQ(pcm.size() % 2, 0u);
        // Zero crossings of the 16-bit little-endian samples give the tone.
        int crossings = 0;
        // Because prev starts at 0, a signal that begins negative counts one extra crossing.
        int16_t prev = 0;
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
            int16_t s = (int16_t)((uint8_t)pcm[i] | (uint8_t)pcm[i + 1] << 8);
            if ((prev < 0 && s >= 0) || (prev >= 0 && s < 0))
                crossings++;
            prev = s;
        }
        // One cycle has two crossings, and the duration assumes 8000 samples per second. For
        // example, 8000 samples of a 440 Hz tone give about 880 crossings, so 880/2/1.0 = 440.
        double measured = crossings / 2.0 / (samples / 8000.0);
        EXPECT_NEAR(measured, hz, 15.0);
        // insert() reports false when another file already used this frequency.
        EXPECT_TRUE(freqs.insert(hz).second) << "tone shared with another file";
        files++;
    }
    EXPECT_EQ(files, 31);
    // These files must exist with content, whether or not the manifest lists them.
    for (const char *name : {"100.pcm", "usbout.pcm", "nosd.pcm", "didi.pcm", "0.pcm", "9.pcm", "bai.pcm"})
        EXPECT_FALSE(read_file(std::string("/home/audiofile/") + name).empty()) << name;
}

TEST(Configuration, DefaultInUsrAndHome)
{
    std::string usr = read_file("/usr/cdr_syscfg.xml");
    EXPECT_NE(usr.find("<cdrSystemCfg>"), std::string::npos);
    EXPECT_EQ(usr, read_file("/home/cdr_syscfg.xml"));
}

TEST(WifiTemplates, TakeTheRecordersEdits)
{
    // The recorder's own edits, on copies.
    ASSERT_EQ(sh("cp /app/wifi/hostapd.conf /app/wifi/wpa_supplicant.conf /tmp/"), 0);
    // Deletes every line containing "ssid" and appends the new name after each "driver" line. It
    // then deletes every "channel" line and appends channel=7 after each remaining "ssid" line.
    // Running in this order leaves driver, ssid and channel as consecutive lines.
    ASSERT_EQ(sh("sed -i '/ssid/d' /tmp/hostapd.conf && sed -i '/driver/ assid=VEXA_12345' /tmp/hostapd.conf && "
                 "sed -i '/channel/d' /tmp/hostapd.conf && sed -i '/ssid/ achannel=7' /tmp/hostapd.conf"),
              0);
    std::string h = read_file("/tmp/hostapd.conf");
    EXPECT_NE(h.find("driver=nl80211\nssid=VEXA_12345\nchannel=7\n"), std::string::npos) << h;
    // The first and last match coincide, so exactly one line contains "ssid=".
    EXPECT_EQ(h.find("ssid="), h.rfind("ssid=")) << "exactly one name line";

    // Applies the same delete-then-append edits to the station template, anchoring the name after
    // "network" and the psk after the name.
    ASSERT_EQ(sh("sed -i '/ssid/d' /tmp/wpa_supplicant.conf && "
                 "sed -i '/network/ assid=\"home\"' /tmp/wpa_supplicant.conf && "
                 "sed -i '/psk/d' /tmp/wpa_supplicant.conf && "
                 "sed -i '/ssid/ apsk=\"secret99\"' /tmp/wpa_supplicant.conf"),
              0);
    std::string w = read_file("/tmp/wpa_supplicant.conf");
    EXPECT_NE(w.find("network={\nssid=\"home\"\npsk=\"secret99\"\n"), std::string::npos) << w;

    std::string psk = read_file("/app/wifi/hostapd-psk");
    // Only the first 18 bytes are checked: the address field and the space that separates it.
    EXPECT_EQ(psk.substr(0, 18), "00:00:00:00:00:00 ");

    EXPECT_EQ(sh("/bin/sh /app/wifi/wifi_cfg.sh sta"), 0);
    EXPECT_NE(read_file("/run/board/journal").find("wifi_cfg.sh sta\n"), std::string::npos);
    // With no mode argument the script must exit non-zero.
    EXPECT_NE(sh("/bin/sh /app/wifi/wifi_cfg.sh 2>/dev/null"), 0) << "a mode is needed";
}

}  // namespace
