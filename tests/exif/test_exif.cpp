// EXIF block of photos against real peers: JPEG fixtures come from ffmpeg's
// mjpeg encoder (FF D8 FF E0 00 10 "JFIF", like the board's encoder), the
// written block is read back by exiftool, and the reader is fed photos
// that exiftool wrote.
#include "tests/support/test_support.h"
#include "cdr_exif/cdr_exif.h"
#include "vehicle/cdr_gps.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

Bytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const Bytes &data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write((const char *)data.data(), (std::streamsize)data.size());
}

// Runs a command and returns its standard output and error.
std::string Shell(const std::string &cmd, int *status = nullptr)
{
    return ts_run(cmd + " 2>&1", status);
}

// exiftool's "Tag: value" lines (-S), numbers as numbers (-n).
std::map<std::string, std::string> ExifTool(const std::string &path)
{
    std::string out = Shell("exiftool -n -S -GPS:GPSVersionID -GPS:GPSLatitudeRef "
                            "-GPS:GPSLatitude -GPS:GPSLongitudeRef -GPS:GPSLongitude "
                            "-GPS:GPSSpeedRef -GPS:GPSSpeed -ExifIFD:DateTimeOriginal "
                            "-IFD0:Make -IFD0:Model -Warning -Error '" + path + "'");
    return ts_tag_lines(out);
}

std::vector<std::string> DirEntries(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return names;
    while (struct dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

struct Position {
    int index = -1;
    float latitude = 0, longitude = 0;
    int calls = 0;
};
Position g_position;

void PositionSink(int index, float latitude, float longitude)
{
    g_position.index = index;
    g_position.latitude = latitude;
    g_position.longitude = longitude;
    g_position.calls++;
}

class Exif : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/test_exif.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        s_fixture_dir = tmpl;
        s_fixture = s_fixture_dir + "/encoder.jpg";
        int st = -1;
        std::string out = Shell("ffmpeg -v error -f lavfi -i color=c=gray:s=64x48 -frames:v 1 "
                              "-c:v mjpeg -y '" + s_fixture + "'", &st);
        ASSERT_EQ(st, 0) << out;
        Bytes jpg = ReadFile(s_fixture);
        const unsigned char jfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
        ASSERT_GT(jpg.size(), 20u);
        ASSERT_EQ(memcmp(jpg.data(), jfif, sizeof(jfif)), 0);
    }
    static void TearDownTestSuite() { Shell("rm -rf '" + s_fixture_dir + "'"); }

    void SetUp() override
    {
        char tmpl[] = "/tmp/test_exif.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        photo_ = dir_ + "/20240501120000.jpg";
        WriteFile(photo_, ReadFile(s_fixture));
        g_position = Position();
        cdr_exif_set_position_sink(PositionSink);
    }
    void TearDown() override
    {
        cdr_exif_set_position_sink(nullptr);
        Shell("rm -rf '" + dir_ + "'");
    }

    static cdr_gps_info_t Fix(const char *sentence)
    {
        cdr_gps_info_t info;
        memset(&info, 0, sizeof(info));
        EXPECT_EQ(cdr_gps_parse_rmc(sentence, &info), 1);
        return info;
    }

    static std::string s_fixture_dir, s_fixture;
    std::string dir_, photo_;
};
std::string Exif::s_fixture_dir, Exif::s_fixture;

struct PhotoCase {
    const char *sentence; // nullptr: no fix yet, the default position
    double latitude, longitude;
    const char *lat_ref, *lon_ref;
    const char *speed;
    const char *when; // nullptr: the clock's time at the photo
};

const PhotoCase kPhotos[] = {
    {"$GPRMC,083559.00,A,2232.1234,N,11404.5678,E,10.0,45.5,010524,,,A*5C\r\n",
     22 + 32 / 60.0 + 7 / 3600.0, 114 + 4 / 60.0 + 34 / 3600.0, "N", "E", "18",
     "2024-05-01 16:36:00"},
    {"$GNRMC,155959.000,A,3114.4120,N,12128.7960,E,0.52,201.6,311224,,,D*7A\r\n",
     31 + 14 / 60.0 + 24 / 3600.0, 121 + 28 / 60.0 + 47 / 3600.0, "N", "E", "0",
     "2025-01-01 00:00:00"},
    {"$BDRMC,235959,A,3351.7650,S,15112.7580,W,54.1,90.0,280217,,,A*00\r\n",
     33 + 51 / 60.0 + 45 / 3600.0, 151 + 12 / 60.0 + 45 / 3600.0, "S", "W", "100",
     "2017-03-01 08:00:00"},
    {nullptr, 22 + 27 / 60.0 + 11 / 3600.0, 113 + 46 / 60.0 + 10 / 3600.0, "N", "E", "0", nullptr},
};

std::string ClockText(time_t t)
{
    struct tm tm;
    gmtime_r(&t, &tm);
    char buf[80];
    snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
             tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

class ExifPhoto : public Exif, public ::testing::WithParamInterface<PhotoCase> {};

// The sentence goes through the UART path's parser into the GPS record, the
// photo path copies the record into the writer, exiftool reads it back.
TEST_P(ExifPhoto, ExifToolReadsTheFix)
{
    const PhotoCase &c = GetParam();
    cdr_gps_info_t snap;
    time_t before = time(nullptr);
    if (c.sentence != nullptr) {
        ASSERT_EQ(cdr_gps_update_from_rmc(c.sentence, &snap), 1);
    } else {
        cdr_gps_update_from_rmc("$GPRMC,,V,,,,,,,,,,N*00\r\n", &snap);
    }
    cdr_gps_fill_default();
    cdr_gps_info_t info;
    cdr_gps_info_get(&info);
    time_t after = time(nullptr);
    ASSERT_EQ(cdr_write_exif_to_jpg(photo_.c_str(), info), 0);

    auto tags = ExifTool(photo_);
    EXPECT_EQ(tags.count("Warning"), 0u) << tags["Warning"];
    EXPECT_EQ(tags.count("Error"), 0u) << tags["Error"];
    EXPECT_EQ(tags["GPSVersionID"], "2 2 0 0");
    EXPECT_EQ(tags["GPSLatitudeRef"], c.lat_ref);
    EXPECT_EQ(tags["GPSLongitudeRef"], c.lon_ref);
    EXPECT_NEAR(atof(tags["GPSLatitude"].c_str()), c.latitude, 1e-9);
    EXPECT_NEAR(atof(tags["GPSLongitude"].c_str()), c.longitude, 1e-9);
    EXPECT_EQ(tags["GPSSpeedRef"], "K");
    EXPECT_EQ(tags["GPSSpeed"], c.speed);
    if (c.when != nullptr) {
        EXPECT_EQ(tags["DateTimeOriginal"], c.when);
    } else {
        std::string when = tags["DateTimeOriginal"];
        bool in_range = false;   // a second between the two readings, however far apart
        for (time_t t = before; t <= after; t++)
            in_range |= when == ClockText(t);
        EXPECT_TRUE(in_range) << when;
    }
    EXPECT_EQ(tags["Make"], pucMaker);
    EXPECT_EQ(tags["Model"], pucModel);

    // The media search's reader gets the same position back.
    ASSERT_EQ(cdr_read_exif_from_jpg(photo_.c_str(), 3), 0);
    EXPECT_EQ(g_position.calls, 1);
    EXPECT_EQ(g_position.index, 3);
    EXPECT_NEAR(g_position.latitude, c.latitude, 1e-4);
    EXPECT_NEAR(g_position.longitude, c.longitude, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Sentences, ExifPhoto, ::testing::ValuesIn(kPhotos));

// The APP1 segment sits behind the encoder's first 20 bytes; everything of
// the encoder's photo is kept, and the picture still decodes.
TEST_F(Exif, LayoutBehindTheJfifHeader)
{
    Bytes before = ReadFile(photo_);
    cdr_gps_info_t info = Fix(kPhotos[0].sentence);
    info.lat_degree = 22; // 22/1 as the bytes 16 00 00 00 01 00 00 00
    info.lat_minute = 27;
    info.lat_second = 11;
    ASSERT_EQ(cdr_write_exif_to_jpg(photo_.c_str(), info), 0);
    Bytes after = ReadFile(photo_);

    ASSERT_GT(after.size(), before.size() + 4);
    size_t n = after.size() - before.size() - 4;
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 20, after.begin()));
    EXPECT_EQ(after[20], 0xFF);
    EXPECT_EQ(after[21], 0xE1);
    EXPECT_EQ((size_t)(after[22] << 8 | after[23]), n + 2);
    const unsigned char header[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0x00};
    EXPECT_EQ(memcmp(&after[24], header, sizeof(header)), 0);
    EXPECT_TRUE(std::equal(before.begin() + 20, before.end(), after.begin() + 24 + n));
    EXPECT_EQ(after[after.size() - 2], 0xFF);
    EXPECT_EQ(after[after.size() - 1], 0xD9);
    const unsigned char lat[] = {0x16, 0, 0, 0, 1, 0, 0, 0, 0x1B, 0, 0, 0, 1, 0, 0, 0,
                                 0x0B, 0, 0, 0, 1, 0, 0, 0};
    Bytes block(after.begin() + 24, after.begin() + 24 + n);
    EXPECT_NE(std::search(block.begin(), block.end(), std::begin(lat), std::end(lat)), block.end());

    int st = -1;
    std::string out = Shell("ffmpeg -v error -i '" + photo_ + "' -f null -", &st);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(out, "");
    // No temporary file is left beside the photo.
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{"20240501120000.jpg"});
}

// A JPEG that does not start with the encoder's JFIF header gets the block
// right behind SOI; a second stamp goes in front of the first.
TEST_F(Exif, InsertionPoint)
{
    Bytes jfif = ReadFile(photo_);
    Bytes bare(jfif.begin(), jfif.begin() + 2);
    bare.insert(bare.end(), jfif.begin() + 20, jfif.end()); // SOI, then the comment
    WriteFile(photo_, bare);
    ASSERT_EQ(cdr_write_exif_to_jpg(photo_.c_str(), Fix(kPhotos[0].sentence)), 0);
    Bytes after = ReadFile(photo_);
    EXPECT_EQ(after[2], 0xFF);
    EXPECT_EQ(after[3], 0xE1);
    EXPECT_TRUE(std::equal(bare.begin() + 2, bare.end(), after.end() - (bare.size() - 2)));
    auto tags = ExifTool(photo_);
    EXPECT_EQ(tags.count("Warning"), 0u) << tags["Warning"];
    EXPECT_NEAR(atof(tags["GPSLatitude"].c_str()), kPhotos[0].latitude, 1e-9);

    // Two photos in one second share a file: the second block comes first.
    WriteFile(photo_, jfif);
    ASSERT_EQ(cdr_write_exif_to_jpg(photo_.c_str(), Fix(kPhotos[0].sentence)), 0);
    size_t once = ReadFile(photo_).size();
    ASSERT_EQ(cdr_write_exif_to_jpg(photo_.c_str(), Fix(kPhotos[1].sentence)), 0);
    Bytes twice = ReadFile(photo_);
    EXPECT_EQ(twice.size() - once, once - jfif.size());
    EXPECT_TRUE(std::equal(jfif.begin(), jfif.begin() + 20, twice.begin()));
    ASSERT_EQ(cdr_read_exif_from_jpg(photo_.c_str(), 0), 0);
    EXPECT_NEAR(g_position.latitude, kPhotos[1].latitude, 1e-4);
}

// Files that are no photo of the encoder are refused and left as they are.
TEST_F(Exif, RefusesWhatIsNoPhoto)
{
    Bytes jfif = ReadFile(photo_);
    struct {
        const char *name;
        Bytes data;
    } cases[] = {
        {"empty", {}},
        {"cut short", Bytes(jfif.begin(), jfif.begin() + 19)},
        {"not a JPEG", Bytes(64, 'x')},
    };
    cdr_gps_info_t info = Fix(kPhotos[0].sentence);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(photo_, c.data);
        EXPECT_EQ(cdr_write_exif_to_jpg(photo_.c_str(), info), -1);
        EXPECT_EQ(ReadFile(photo_), c.data);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(cdr_write_exif_to_jpg((dir_ + "/missing.jpg").c_str(), info), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error creating file \n");
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{"20240501120000.jpg"});
}

// A card that fills up while the photo is rewritten: the old photo stays
// whole and no temporary file is left.
TEST_F(Exif, FullCardLeavesThePhotoWhole)
{
    Bytes before = ReadFile(photo_);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = before.size() + 8; // room for the photo, not for its EXIF block
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    int ret = cdr_write_exif_to_jpg(photo_.c_str(), Fix(kPhotos[0].sentence));
    std::string err = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(ret, 1);
    EXPECT_NE(err.find("Error writing to file " + photo_), std::string::npos) << err;
    EXPECT_EQ(ReadFile(photo_), before);
    EXPECT_EQ(DirEntries(dir_), std::vector<std::string>{"20240501120000.jpg"});
}

// The reader against photos that exiftool stamped.
TEST_F(Exif, ReaderOnForeignPhotos)
{
    struct {
        const char *name;
        const char *exiftool_args; // nullptr: leave the encoder's photo bare
        int ret;
        int calls;
        float latitude, longitude;
    } cases[] = {
        {"no EXIF", nullptr, 1, 0, 0, 0},
        {"EXIF without GPS", "-Make=Other", 0, 0, 0, 0},
        {"GPS in decimal seconds", "-GPSLatitude=48.1172 -GPSLatitudeRef=N "
                                   "-GPSLongitude=11.5167 -GPSLongitudeRef=E",
         0, 1, 48.1172f, 11.5167f},
        {"latitude only", "-GPSLatitude=48.1172 -GPSLatitudeRef=N", 0, 0, 0, 0},
        {"longitude only", "-GPSLongitude=11.5167 -GPSLongitudeRef=E", 0, 1, 0, 11.5167f},
    };
    Bytes bare = ReadFile(photo_);
    // Something is read first, so a stale latitude would show.
    ASSERT_EQ(cdr_write_exif_to_jpg(photo_.c_str(), Fix(kPhotos[0].sentence)), 0);
    ASSERT_EQ(cdr_read_exif_from_jpg(photo_.c_str(), 0), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(photo_, bare);
        if (c.exiftool_args != nullptr) {
            int st = -1;
            std::string out = Shell(std::string("exiftool -q -overwrite_original ") +
                                      c.exiftool_args + " '" + photo_ + "'",
                                  &st);
            ASSERT_EQ(st, 0) << out;
        }
        g_position = Position();
        testing::internal::CaptureStderr();
        EXPECT_EQ(cdr_read_exif_from_jpg(photo_.c_str(), 4), c.ret);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.ret == 1) {
            EXPECT_EQ(err, "An error occur\n");
        }
        EXPECT_EQ(g_position.calls, c.calls);
        if (c.calls) {
            EXPECT_EQ(g_position.index, 4);
            EXPECT_NEAR(g_position.latitude, c.latitude, 1e-4);
            EXPECT_NEAR(g_position.longitude, c.longitude, 1e-4);
        }
    }
}

} // namespace
