// The vehicle platform's media search on a card inside a board: photos and
// recordings selected by name and time range (the recorder's side files
// never), result packets of five with their numbering and fields (EXIF
// position of a photo), the media count, and an empty range.
#include "vehicle/bb_media_search.h"

#include "cdr_exif/cdr_exif.h"
#include "core/cdr_util.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One frame drained from the return queue: message id, whether the subpackage bit is set, the
// subpackage total and 1-based index, and the body bytes.
struct Packet {
    uint16_t id;
    bool sub;
    uint16_t total, index;
    Bytes body;
};

// Drains stRetuBagQueue until pop returns 0 or less, so each call sees only frames queued since
// the last one.
std::vector<Packet> PopPackets()
{
    std::vector<Packet> got;
    uint8_t buf[BB_FRAME_MAX_ESCAPED];
    int n;
    while ((n = bb_bag_queue_pop(&stRetuBagQueue, buf, sizeof(buf))) > 0) {
        BBMsgBag f = {n, buf};
        bb_unescape(&f);
        sBBMsgHeaderPack h;
        bb_parse_header(&f, &h);
        Packet p = {h.usMsgID, h.sMsgBodyAttr.SubPackage == 1, h.sMsgPackItem.usMsgTotalPackageNm,
                    h.sMsgPackItem.usMsgPackIndex,
                    Bytes(buf + 1 + h.iHeaderLen, buf + f.len - 2)};
        EXPECT_EQ(p.body.size(), h.sMsgBodyAttr.MsgBodyLen);
        got.push_back(p);
    }
    return got;
}

// Writes content and sets both access and modification time to the given time string, since the
// search dates photos and recordings by modification time; ASSERT_NE only leaves this helper, not
// the calling test.
void Touch(const std::string &path, const char *mtime, const std::string &content = "x")
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    struct utimbuf t = {cdr_time_str_to_sec(mtime), cdr_time_str_to_sec(mtime)};
    utime(path.c_str(), &t);
}

// Little-endian 32-bit read; at() throws if an item runs past the body.
uint32_t Le32(const Bytes &b, size_t i)
{
    return (uint32_t)b.at(i) | (uint32_t)b.at(i + 1) << 8 | (uint32_t)b.at(i + 2) << 16 | (uint32_t)b.at(i + 3) << 24;
}

class MediaSearch : public ::testing::Test {
protected:
    // Builds the card once for all tests; the tests only read it, so their order does not matter.
    static void SetUpTestSuite()
    {
        my_system("mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/");
        my_system("mkdir -p /mnt/mmc/PHOTO /mnt/mmc/VIDEO");
        // Seven photos in range, one before it, and names a photo search skips.
        for (int i = 0; i < 7; i++)
            Touch("/mnt/mmc/PHOTO/2026010210000" + std::to_string(i) + ".jpg", "20260102100100", std::string(100 + i, 'p'));
        // Its time is on the day before the photo test's range; it counts toward the earliest time
        // checked in CountsAndEmptyRange.
        Touch("/mnt/mmc/PHOTO/20260101000000.jpg", "20260101000000");
        // Photos with a _pre suffix, a G prefix or a _5 suffix, dated inside the range: none of
        // them is listed or counted.
        for (const char *n : {"20260102100000_pre.jpg", "G20260102100000.jpg", "20260102100500_5.jpg"})
            Touch(std::string("/mnt/mmc/PHOTO/") + n, "20260102100000");
        // The first photo carries a position.
        ts_run("ffmpeg -loglevel error -y -f lavfi -i color=red:s=16x16 -frames:v 1 /tmp/p.jpg");
        ts_run("cp /tmp/p.jpg /mnt/mmc/PHOTO/20260102100000.jpg");
        cdr_gps_info_t info = {};
        // 2232.1234 N is 22 + 32.1234/60 = 22.53539 degrees and 11404.5678 E is 114 + 4.5678/60 =
        // 114.07613; the test expects these in the first photo's item.
        cdr_gps_parse_rmc("$GPRMC,020000.00,A,2232.1234,N,11404.5678,E,0.0,0.0,020126,,,A*00\r\n", &info);
        ASSERT_EQ(cdr_write_exif_to_jpg("/mnt/mmc/PHOTO/20260102100000.jpg", info), 0);
        // Writing EXIF changes the modification time; putting 10:01:00 back keeps the first
        // photo's time bytes equal to the other photos'.
        struct utimbuf t = {cdr_time_str_to_sec("20260102100100"), cdr_time_str_to_sec("20260102100100")};
        utime("/mnt/mmc/PHOTO/20260102100000.jpg", &t);
        // Recordings with previews, one without, and the running one.
        for (const char *t : {"20260102100000", "20260102100300", "20260102100600"}) {
            Touch(std::string("/mnt/mmc/VIDEO/") + t + "_179.MP4", "20260102110000", "mp4data");
            Touch(std::string("/mnt/mmc/VIDEO/") + t + "_179.jpg", "20260102110000");
        }
        // A finished recording with no preview: counted, but not listed.
        Touch("/mnt/mmc/VIDEO/20260102100900_179.MP4", "20260102110000");
        // The running recording, shown by its lowercase name and _pre file: neither counted nor
        // listed.
        Touch("/mnt/mmc/VIDEO/20260102101200.mp4", "20260102110000");
        Touch("/mnt/mmc/VIDEO/20260102101200.mp4_pre", "20260102110000");
        // the recorder's side files beside the running recording and a
        // photo: never counted or listed
        for (const char *n : {"VIDEO/20260102101200.mp4_idx", "VIDEO/20260102101200.mp4_evt",
                              "VIDEO/20260102100900.mp4_rec", "PHOTO/20260102100100.jpg_tmpAb12Cd"})
            Touch(std::string("/mnt/mmc/") + n, "20260102110000");
    }
    // A fresh return queue each test, so packets cannot leak between tests.
    void SetUp() override { bb_bag_queue_init_retu(); }

    static sTatoiResultPackage Range(const char *from, const char *to)
    {
        sTatoiResultPackage pkg = {};
        // This serial comes back in the first two body bytes of each result packet.
        pkg.sResponsePack.usResponseSerialNm = 0x0203;
        snprintf(pkg.ucSearchStartTime, sizeof(pkg.ucSearchStartTime), "%s", from);
        snprintf(pkg.ucSearchEndTime, sizeof(pkg.ucSearchEndTime), "%s", to);
        return pkg;
    }
    static sBBMsgHeaderPack Request(uint16_t id)
    {
        sBBMsgHeaderPack h = {};
        h.usMsgID = id;
        // Only the id and header length are filled; the rest of the request header stays zero.
        h.iHeaderLen = 12;
        return h;
    }
};

TEST_F(MediaSearch, PhotosInPacketsOfFive)
{
    sTatoiResultPackage pkg = Range("20260102000000", "20260102235959");
    pkg.ucSearchMediaType = 0;
    pkg.ucSearchEcho[0] = 0xAA;
    pkg.ucSearchEcho[1] = 0xBB;
    // Seven photos fall in the range, so with five per packet the result is 5 + 2 items over two
    // subpackages.
    EXPECT_EQ(cdr_media_search("/mnt/mmc/PHOTO", &pkg, Request(0xFB81)), 0);
    // A flag of 1 means the search queued its own answer, so nothing is left for the caller to
    // send.
    EXPECT_EQ(pkg.ucNoReplyFlag, 1);
    std::vector<Packet> packets = PopPackets();
    ASSERT_EQ(packets.size(), 2u);
    size_t items[2] = {5, 2};
    std::vector<std::string> paths;
    for (size_t k = 0; k < 2; k++) {
        const Packet &p = packets[k];
        EXPECT_EQ(p.id, 0xEB81);
        EXPECT_TRUE(p.sub);
        EXPECT_EQ(p.total, 2);
        EXPECT_EQ(p.index, k + 1);
        EXPECT_EQ(p.body[0] << 8 | p.body[1], 0x0203);
        EXPECT_EQ(p.body[2] << 8 | p.body[3], 7);
        size_t at = 4;
        for (size_t i = 0; i < items[k]; i++) {
            // The item number restarts at 1 in each packet.
            EXPECT_EQ(Le32(p.body, at), i + 1);
            EXPECT_EQ(p.body[at + 4], 0);
            EXPECT_EQ(p.body[at + 5], 0xAA);
            EXPECT_EQ(p.body[at + 6], 0xBB);
            float lat, lon;
            uint32_t v = Le32(p.body, at + 8);
            memcpy(&lat, &v, 4);
            v = Le32(p.body, at + 12);
            memcpy(&lon, &v, 4);
            size_t len = p.body[at + 16];
            std::string path(p.body.begin() + (long)at + 17, p.body.begin() + (long)(at + 17 + len));
            paths.push_back(path);
            uint32_t size = Le32(p.body, at + 17 + len);
            EXPECT_EQ(size, cdr_get_file_size(path.c_str())) << path;
            // BCD of the 10:01:00 modification time set in the fixture: year 26, month 01, day 02,
            // then hour, minute, second.
            EXPECT_EQ(Bytes(p.body.begin() + (long)(at + 21 + len), p.body.begin() + (long)(at + 27 + len)),
                      Bytes({0x26, 0x01, 0x02, 0x10, 0x01, 0x00}))
                << path;
            if (path == "/mnt/mmc/PHOTO/20260102100000.jpg") {
                EXPECT_NEAR(lat, 22.53539, 1e-3);
                EXPECT_NEAR(lon, 114.07613, 1e-3);
            } else {
                EXPECT_EQ(lat, 0.0f);
            }
            // Each item is 29 bytes plus its path: 17 bytes before the path, then a 4-byte size, 6
            // time bytes and 2 bytes this test does not read.
            at += 29 + len;
        }
        EXPECT_EQ(at, p.body.size());
    }
    // The listing order is not part of the contract, so the paths are sorted before comparing.
    std::sort(paths.begin(), paths.end());
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(paths[(size_t)i], "/mnt/mmc/PHOTO/2026010210000" + std::to_string(i) + ".jpg");
}

TEST_F(MediaSearch, RecordingsByTheirPreviews)
{
    sTatoiResultPackage pkg = Range("20260102100000", "20260102235959");
    pkg.sResourceList.ucAVType = 0;
    pkg.sResourceList.ucStreamType = 1;
    pkg.sResourceList.ucStorageType = 2;
    // Four finished recordings count; one has no preview and is not listed:
    // the processing's own answer carries the three listed.
    EXPECT_EQ(cdr_media_search("/mnt/mmc/VIDEO", &pkg, Request(0x9205)), 0);
    EXPECT_EQ(pkg.usMediaDataTatoil, 4);
    EXPECT_EQ(pkg.ucNoReplyFlag, 0);
    EXPECT_TRUE(PopPackets().empty());
    // With no-reply 0, the caller sends the answer itself; one packet with id 0x1205 carries all
    // three items.
    bb_send_response(Request(0x9205), pkg);
    std::vector<Packet> packets = PopPackets();
    ASSERT_EQ(packets.size(), 1u);
    const Bytes &b = packets[0].body;
    EXPECT_EQ(packets[0].id, 0x1205);
    // A 4-byte head, then three 28-byte items, one per recording that has a preview.
    ASSERT_EQ(b.size(), 4u + 3 * 28);
    std::vector<Bytes> starts;
    for (size_t at = 4; at < b.size(); at += 28) {
        EXPECT_EQ(b[at], 2);
        starts.push_back(Bytes(b.begin() + (long)at + 1, b.begin() + (long)at + 7));
        // The end time is the modification time, 11:00:00.
        EXPECT_EQ(Bytes(b.begin() + (long)at + 7, b.begin() + (long)at + 13), Bytes({0x26, 0x01, 0x02, 0x11, 0x00, 0x00}));
        // These three bytes match the AV, stream and storage type values set at the top of this
        // test.
        EXPECT_EQ(Bytes(b.begin() + (long)at + 21, b.begin() + (long)at + 24), Bytes({0, 1, 2}));
        // 7 is the length of the "mp4data" content.
        EXPECT_EQ(Le32(b, at + 24), 7u);
    }
    std::sort(starts.begin(), starts.end());
    // The earliest start is 10:00:00 and the latest 10:06:00, so neither the recording without a
    // preview (10:09) nor the running one (10:12) is listed.
    EXPECT_EQ(starts[0], Bytes({0x26, 0x01, 0x02, 0x10, 0x00, 0x00}));
    EXPECT_EQ(starts[2], Bytes({0x26, 0x01, 0x02, 0x10, 0x06, 0x00}));
}

TEST_F(MediaSearch, CountsAndEmptyRange)
{
    sTatoiResultPackage pkg = {};
    // The seven photos in range plus the one from the day before.
    EXPECT_EQ(bb_count_media(0, &pkg), 8);   // photos only: no previews, G or _S pictures
    EXPECT_STREQ(pkg.ucEarliestTime, "20260101000000");
    EXPECT_EQ(bb_count_media(2, &pkg), 4);   // finished recordings
    EXPECT_STREQ(pkg.ucLatestTime, "20260102110000");
    EXPECT_EQ(bb_count_media(1, &pkg), 0);

    pkg = Range("20250101000000", "20250102000000");
    // A range with no media makes the search return -1 and queue nothing.
    EXPECT_EQ(cdr_media_search("/mnt/mmc/PHOTO", &pkg, Request(0xFB81)), -1);
    EXPECT_EQ(pkg.usMediaDataTatoil, 0);
    EXPECT_TRUE(PopPackets().empty());
    // A time equal to both bounds counts as inside the range.
    EXPECT_EQ(cdr_time_in_range("20260102000000", "20260102000000", "20260102000000"), 1);
    EXPECT_EQ(cdr_time_in_range("20260102000000", "20260101235959", "20260103000000"), 0);
}

}  // namespace
