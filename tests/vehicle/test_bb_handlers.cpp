// The request handlers that need no card, in process: the passthrough's
// vehicle data reaching the overlay's record and its answers, the playback
// request, the area's end time and start-text check, and bodies whose
// length bytes exceed their fields or the frame.
#include "tests/support/test_wait.h"
#include "tests/vehicle/bb_test_link.h"
#include "vehicle/bb_handle_request.h"
#include "vehicle/cdr_car_info.h"

#include <gtest/gtest.h>
#include <string.h>

namespace {

// Fixture for the tests that read replies: each one starts the reply poller, which also empties
// both queues, and stops it afterwards. Replies from one test therefore never add to another
// test's bb_test_all counts.
class Handlers : public ::testing::Test {
protected:
    void SetUp() override { bb_test_collect_start(); }
    void TearDown() override { bb_test_collect_stop(); }

};

// Passthrough bodies: type, two leading bytes, command, sub-command,
// data length, data.
bb_bytes Passthrough(uint8_t cmd, uint8_t sub, uint16_t len, const bb_bytes &data)
{
    // Type 0x41 and the two leading bytes 0A 0B come before command and sub-command. The expected
    // answers echo the leading bytes, command and sub-command after an FD byte; for example
    // "fd0a0bf503001a" answers F5/03 with length 0x001A.
    bb_bytes b = {0x41, 0x0A, 0x0B, cmd, sub};
    // The declared data length is written big-endian and need not match data.size(). This is how
    // the cases declare 1025, over the field, or 40 while only 26 bytes follow, past the frame.
    bb_put_u16(b, len);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// A 26-byte vehicle record, zero except engine speed big-endian at bytes 8 and 9, speed at byte
// 10, and mileage big-endian at bytes 20 and 21. For example, engine 3000 gives 0x0B 0xB8.
bb_bytes CarData(uint8_t speed, uint16_t engine, uint16_t mileage)
{
    bb_bytes d(26, 0);
    d[8] = (uint8_t)(engine >> 8);
    d[9] = (uint8_t)engine;
    d[10] = speed;
    d[20] = (uint8_t)(mileage >> 8);
    d[21] = (uint8_t)mileage;
    return d;
}

TEST_F(Handlers, PassthroughVehicleDataAndRelationBag)
{
    // The cases run in order against the overlay's shared record. The first sets speed 60, and
    // only the last changes it, to 0, because every case between carries another sub-command, a
    // short or oversized length, or a relation bag.
    struct {
        const char *name;
        bb_bytes body;
        std::string answer;   // hex
        int speed;            // the overlay's record after the message
    } cases[] = {
        {"vehicle data", Passthrough(0xF5, 3, 26, CarData(60, 3000, 1234)), "fd0a0bf503001a", 60},
        {"other sub-command", Passthrough(0xF5, 4, 26, CarData(90, 1, 1)), "fd0a0bf504001a", 60},
        {"short vehicle data", Passthrough(0xF5, 3, 10, bb_bytes(10, 0x7F)), "fd0a0bf503000a", 60},
        {"relation bag 0x38", Passthrough(0xF9, 0, 5, {0x38, 0xB1, 0xB2, 0x12, 0x34}), "fd0a0bf9000005" "38b1b20000", 60},
        {"relation bag 0x11", Passthrough(0xF9, 0, 5, {0x11, 0xB1, 0xB2, 0x12, 0x34}), "fd0a0bf9000005", 60},
        {"data length over 1024", Passthrough(0xF5, 3, 1025, CarData(99, 1, 1)), "fd000000000000", 60},
        {"data length past the frame", Passthrough(0xF5, 3, 40, CarData(99, 1, 1)), "fd000000000000", 60},
        {"vehicle data again", Passthrough(0xF5, 3, 26, CarData(0, 800, 1)), "fd0a0bf503001a", 0},
    };
    // Counts the 0x7900 replies so far; each case must add exactly one, so a second answer to one
    // request fails the ASSERT_EQ below.
    size_t seen = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bb_test_process(0x8900, 1, c.body);
        // bb_test_process runs on this thread, but the reply reaches the list through the
        // background poller, so the test waits for the list to grow.
        ASSERT_TRUE(ts_wait_for([&] { return bb_test_all(0x7900).size() > seen; }, 60000));
        std::vector<bb_test_reply> all = bb_test_all(0x7900);
        ASSERT_EQ(all.size(), ++seen);
        std::string hex;
        // The whole reply body is hex-encoded in lowercase, FD lead byte included, for comparison
        // with the case's answer string.
        for (uint8_t v : all.back().body) {
            char two[3];
            snprintf(two, sizeof(two), "%02x", v);
            hex += two;
        }
        EXPECT_EQ(hex, c.answer);
        CarRealtimeInformation info;
        cdr_car_info_get(&info);
        EXPECT_EQ(info.ucCarSpeed, c.speed);
    }
    // After the loop, the record holds the last case's engine speed: 800, sent as bytes 0x03 0x20.
    CarRealtimeInformation info;
    cdr_car_info_get(&info);
    EXPECT_EQ(info.usEngineSpeed, 800);
}

TEST_F(Handlers, PlaybackRequestIsKept)
{
    // Body layout: length-prefixed address text, TCP port 6000, UDP port 6001, five more bytes,
    // then the start and end times as 6-byte BCD each.
    bb_bytes body;
    bb_put_text(body, "10.0.0.9");
    bb_put_u16(body, 6000);
    bb_put_u16(body, 6001);
    body.insert(body.end(), {1, 2, 3, 4, 5});
    bb_put_bcd(body, "20240501120000");
    bb_put_bcd(body, "20240501121000");
    BBMsgBag f;
    bb_bytes frame = bb_test_request(0x9201, 4, body);
    // The handler reads the unescaped frame (this one needs no escaping).
    f = {(int32_t)frame.size(), frame.data()};
    // The handler gets the header separately from the frame; body length and the 12-byte header
    // size match the frame built above, which has no sub-package.
    sBBMsgHeaderPack hdr = {};
    hdr.usMsgID = 0x9201;
    hdr.sMsgBodyAttr.MsgBodyLen = (uint16_t)body.size();
    hdr.iHeaderLen = 12;
    sTatoiResultPackage pkg = {};
    // Only the handler's body parsing is exercised here; nothing is queued or answered by this
    // direct call.
    bb_handle_playback_request(f, hdr, &pkg);
    EXPECT_STREQ(pkg.sPlayback.usServerIPAddr, "10.0.0.9");
    EXPECT_EQ(pkg.sPlayback.usServerTCPListenPort, 6000);
    EXPECT_EQ(pkg.sPlayback.usServerUDPListenPort, 6001);
    EXPECT_STREQ(pkg.sPlayback.ucStartTime, "20240501120000");
    EXPECT_STREQ(pkg.sPlayback.ucEndTime, "20240501121000");

    // An address length past the frame: nothing is kept.
    body[0] = 200;
    // Rebuilt with a new serial after the first byte became 200. The address length now claims
    // more bytes than the frame holds, and the handler must keep nothing.
    frame = bb_test_request(0x9201, 5, body);
    f = {(int32_t)frame.size(), frame.data()};
    // pkg is reset so that values from the first call cannot satisfy the empty and zero checks.
    pkg = {};
    bb_handle_playback_request(f, hdr, &pkg);
    EXPECT_STREQ(pkg.sPlayback.usServerIPAddr, "");
    EXPECT_EQ(pkg.sPlayback.usServerTCPListenPort, 0);
}

TEST(AreaTimes, EndTimeAndStartText)
{
    // bb_area_end_time adds usDuration seconds to the 14-digit start. The cases cross a minute, a
    // day, a year, and 2024's leap day: 23:59:00 on Feb 28 plus 120 s gives 00:01:00 on Feb 29.
    struct {
        const char *start;
        uint16_t seconds;
        const char *end;
    } ends[] = {
        {"20240501120000", 30, "20240501120030"},
        {"20240501235950", 20, "20240502000010"},
        {"20231231235959", 1, "20240101000000"},
        {"20240228235900", 120, "20240229000100"},
    };
    for (const auto &c : ends) {
        SCOPED_TRACE(c.start);
        sTatoiResultPackage pkg = {};
        // A size of 15 lets snprintf write at most 14 digits plus the terminator.
        snprintf(pkg.sAreaMediaUploadAttrBody.ucStartTime, 15, "%s", c.start);
        pkg.sAreaMediaUploadAttrBody.usDuration = c.seconds;
        bb_area_end_time(&pkg);
        EXPECT_STREQ(pkg.sAreaMediaUploadAttrBody.ucEndTime, c.end);
    }
    // Only texts of exactly 14 hexadecimal digits pass, and a lowercase 'a' is accepted. Thirteen
    // or fifteen characters, slashes, dots, shell punctuation, a space, the empty text and null
    // all give 0.
    struct {
        const char *text;
        int ok;
    } starts[] = {
        {"20240501120000", 1}, {"2024050112000a", 1}, {"2024050112000", 0}, {"202405011200000", 0},
        {"../../../etc/x", 0}, {"2024050112000;", 0}, {"$(reboot)00000", 0}, {"20240501 20000", 0},
        {"", 0},
    };
    for (const auto &c : starts)
        EXPECT_EQ(bb_area_start_ok(c.text), c.ok) << c.text;
    EXPECT_EQ(bb_area_start_ok(nullptr), 0);
}

TEST_F(Handlers, UploadBodiesBeyondTheirFieldsFail)
{
    // 0xFB82: control, channel, n, name, type, m, URL.
    auto file = [](uint8_t n, const std::string &name, uint8_t type, uint8_t m, const std::string &url) {
        // Unlike bb_put_text, the lengths n and m are given apart from the strings that follow, so
        // the cases can make them disagree with the actual bytes.
        bb_bytes b = {1, 0, n};
        b.insert(b.end(), name.begin(), name.end());
        b.push_back(type);
        b.push_back(m);
        b.insert(b.end(), url.begin(), url.end());
        return b;
    };
    // 0xFB83: control, channel, start, duration, mode, m, URL.
    auto area = [](uint8_t mode, uint8_t m, const std::string &url) {
        // Control 1, channel 0, a BCD start and a 10 s duration, then the area mode and the URL
        // length.
        bb_bytes b = {1, 0};
        bb_put_bcd(b, "20240501120000");
        bb_put_u16(b, 10);
        b.push_back(mode);
        b.push_back(m);
        b.insert(b.end(), url.begin(), url.end());
        return b;
    };
    // A name of 44 and a URL of 243 are the longest that pass, as the type-5 case shows; long_url
    // is one byte more.
    std::string url(243, 'u'), long_url(244, 'u'), name(44, 'n');
    struct {
        const char *name;
        uint16_t id;
        bb_bytes body;
        int result;
    } cases[] = {
        {"name of 45", 0xFB82, file(45, std::string(45, 'n'), 1, 3, "ftp"), 1},
        {"URL of 244", 0xFB82, file(1, "n", 1, 244, long_url), 1},
        {"name length past the frame", 0xFB82, file(40, "abc", 1, 0, ""), 1},
        {"URL length past the frame", 0xFB82, file(1, "n", 1, 200, "http://x"), 1},
        {"empty body", 0xFB82, {}, 1},
        {"file type 5 uploads nothing", 0xFB82, file(44, name, 5, 243, url), 0},
        {"area URL length past the frame", 0xFB83, area(1, 255, "http://x"), 1},
        {"area mode 3 does nothing", 0xFB83, area(3, 8, "http://x"), 0},
        {"area empty body", 0xFB83, {}, 1},
    };
    // Each case gets its own serial, so bb_test_results picks out just the replies answering that
    // request.
    uint16_t serial = 0x40;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        bb_test_process(c.id, serial, c.body);
        // Here the reply id is the request id minus 0x1000: 0xFB82 gives 0xEB82, and 0xFB83 gives
        // 0xEB83.
        uint16_t reply = (uint16_t)(c.id - 0x1000);
        ASSERT_TRUE(bb_test_wait(reply, serial, [](const std::vector<bb_test_reply> &r) { return !r.empty(); }, 60000));
        // Exactly one result is expected, so a refused or do-nothing body must not be followed by
        // start or progress reports.
        EXPECT_EQ(bb_test_results(reply, serial), std::vector<int>({c.result}));
        serial++;
    }
}

}  // namespace
