// The RTSP server's small routines outside its flows, in process: base64
// against the vectors of RFC 4648, the start-code search, the media type of
// a path, the version, server-name and NTP texts, the frame-rate fields,
// the settings file reader, the random session number, the queue's unique
// push and count setter, the session flag, and the file streamer's refusal
// of paths outside its folder. Channel records are made here as the
// server's start makes them.
#include "librtsp/rtsp_extra.h"
#include "librtsp/rtspd.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

namespace {

// Channel 0's record for the duration of a test.
class Chn0 : public ::testing::Test {
protected:
    // Checks that no record is left over before creating one, so a test never replaces a record
    // that already exists. The record is built with placement new on zeroed calloc memory, and its
    // socket is set to -1 because 0 is standard input's descriptor.
    void SetUp() override
    {
        ASSERT_EQ(rtsp[0], nullptr);
        rtsp[0] = new (calloc(1, sizeof(rtsp_chn_t))) rtsp_chn_t();
        rtsp[0]->rtsp_sock = -1;
    }
    void TearDown() override
    {
        // Destroys the record the same way it was made: the destructor runs on the calloc memory
        // and then free releases it. Setting the slot back to null lets the next SetUp's check
        // pass.
        rtsp[0]->~rtsp_chn_t();
        free(rtsp[0]);
        rtsp[0] = nullptr;
    }
};

TEST(RtspRoutines, Base64Rfc4648Vectors)
{
    const struct {
        const char *plain, *coded;
    } cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    // Each vector is checked both ways. The 16-byte buffers easily hold the longest text, 8
    // characters plus its terminator.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.plain);
        char text[16];
        EXPECT_EQ(b64_encode((const uint8_t *)c.plain, (int)strlen(c.plain), text, sizeof(text)),
                  (int)strlen(c.coded));
        EXPECT_STREQ(text, c.coded);
        uint8_t bytes[16] = {0};
        ASSERT_EQ(b64_decode(c.coded, bytes, sizeof(bytes)), (int)strlen(c.plain));
        // Only the first strlen(plain) bytes are compared, because the decoder writes no
        // terminator and the buffer is zeroed for the shorter cases.
        EXPECT_EQ(std::string((const char *)bytes, strlen(c.plain)), c.plain);
    }
    // The whole alphabet in order, both ways.
    const uint8_t all[48] = {0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30, 0xd3, 0x8f,
                             0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96, 0x9b, 0x71, 0xd7, 0x9f,
                             0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7, 0xa2, 0x9a, 0xab, 0xb2, 0xdb, 0xaf,
                             0xc3, 0x1c, 0xb3, 0xd3, 0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf};
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char text[80];
    // Each group of 3 bytes gives 4 six-bit indices. For example, 0x00 0x10 0x83 splits into
    // 000000 000001 000010 000011, which is A B C D. So 48 bytes give 64 characters with no
    // padding, and the 80-byte buffer holds them plus the terminator.
    ASSERT_EQ(b64_encode(all, 48, text, sizeof(text)), 64);
    EXPECT_STREQ(text, alphabet);
    uint8_t back[48];
    ASSERT_EQ(b64_decode(alphabet, back, sizeof(back)), 48);
    EXPECT_EQ(memcmp(all, back, 48), 0);
}

TEST(RtspRoutines, Base64RefusesWhatItCannotHold)
{
    uint8_t out[8];
    const struct {
        const char *text;
        int want;
    } decode[] = {
        {"  Zm9v\r\n", 3},     // white space at both ends is skipped
        {"Zm9", -1},           // not a multiple of 4
        {"Zm9vYmFyYmF6", -1},  // 9 bytes: more than the output holds
        {"Zm9vYmFy", 6},
        {"Zm=v", -1},          // padding inside
        {"Zm9*", -1},          // outside the alphabet
        {"Zm 9v", -1},         // white space inside
        {"Zm9vYmF=", -1},      // bits set below the last byte
        {"Zh==", -1},
    };
    // Worked rejections. "Zm9vYmFyYmF6" decodes to 9 bytes, one more than out holds. In
    // "Zm9vYmF=", Y m F carry 18 bits but only 16 are kept, and F (000101) leaves the low bits 01
    // set. In "Zh==", h is 33 (100001), whose low four bits 0001 would be dropped.
    for (const auto &c : decode) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(b64_decode(c.text, out, sizeof(out)), c.want);
    }
    // A null output or an output capacity of zero is refused before any decoding.
    EXPECT_EQ(b64_decode("Zg==", nullptr, 4), -1);
    EXPECT_EQ(b64_decode("Zg==", out, 0), -1);
    char small[8];
    // Six bytes encode to 8 characters, and the terminator makes 9, so an 8-byte buffer is too
    // small.
    EXPECT_EQ(b64_encode((const uint8_t *)"foobar", 6, small, sizeof(small)), -1);   // needs 9
    EXPECT_EQ(b64_encode((const uint8_t *)"foo", -1, small, sizeof(small)), -1);
    EXPECT_EQ(b64_encode((const uint8_t *)"foo", 3, nullptr, 8), -1);
}

TEST(RtspRoutines, StartCodeSearch)
{
    const struct {
        const char *name;
        std::string bytes;
        int at, code_len;
    } cases[] = {
        {"four-byte code first", std::string("\0\0\0\1\x67", 5), 0, 4},
        {"three-byte code first", std::string("\0\0\1\x67", 4), 0, 3},
        {"after data", std::string("\x65\x12\0\0\1\x41", 6), 2, 3},
        {"four-byte after data", std::string("\x65\0\0\0\1\x41", 6), 1, 4},
        {"two zeros only", std::string("\x65\0\0\x02\0\0", 6), -1, 0},
        {"cut at the end", std::string("\x65\0\0", 3), -1, 0},
        {"zeros then one late", std::string("\0\0\0\0\0\1", 6), 2, 4},
        {"empty", std::string(), -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int code_len = 0;
        // The result is the offset of the code's first zero. Three zeros before a 1 count as a
        // four-byte code. With five zeros then 1, the code is the last three zeros plus the 1, at
        // offset 2, and the earlier zeros are data.
        EXPECT_EQ(rtp_find_start_code((const uint8_t *)c.bytes.data(), (int)c.bytes.size(), &code_len), c.at);
        // The length is compared only when a code was found.
        if (c.at >= 0) {
            EXPECT_EQ(code_len, c.code_len);
        }
    }
}

TEST(RtspRoutines, MediaTypeOfAPath)
{
    const struct {
        const char *path;
        int type;
    } cases[] = {
        {"video.264", 0}, {"dir/clip.H264", 0}, {"stream.ps", 1}, {"live/h264stream", 2},
        {"h264stream.264", 0}, {"video.h265", -1}, {"x.psd", -1}, {"", -1}, {"live.sdp", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // The cases show that .264 matches in any letter case and wins over an h264stream name,
        // .ps gives 1, and a last path part of h264stream gives 2.
        EXPECT_EQ(rtsp_media_type_of_path(c.path), c.type);
    }
    EXPECT_EQ(rtsp_media_type_of_path(nullptr), -1);
}

TEST(RtspRoutines, Texts)
{
    char buf[32];
    EXPECT_STREQ(rtspd_get_version(buf, sizeof(buf)), "1.1.0.1");
    EXPECT_STREQ(rtsp_get_server_name(buf, sizeof(buf)), "qvrtspd");
    // A 4-byte buffer keeps 3 characters and the terminator.
    EXPECT_STREQ(rtsp_get_server_name(buf, 4), "qvr");
    // NTP seconds in single precision: 24 significant bits, so these
    // values land on multiples of 256, ties to the even one.
    const struct {
        time_t t;
        const char *text;
    } ntp[] = {
        {0, "2208988672"},              // 0x83AA7E80: a tie, to the even 0x83AA7E00
        {128, "2208988928"},            // 0x83AA7F00 exactly
        {1700000000, "3908988928"},
        {1699999800, "3908988672"},
    };
    // 1700000000 + 2208988800 = 3908988800 = 256 × 15269487.5, a tie that goes to the even
    // multiple 15269488, giving 3908988928. 1699999800 gives 3908988600 = 256 × 15269486.72, which
    // rounds to 15269487 × 256 = 3908988672.
    for (const auto &c : ntp) {
        SCOPED_TRACE(c.t);
        EXPECT_STREQ(rtsp_ntp_time_text(c.t, buf, sizeof(buf)), c.text);
    }
    char now[32];
    rtsp_get_ntp_time(now, sizeof(now));
    double shown = atof(now), want = (double)time(nullptr) + 2208988800.0;
    // The 256 margin covers the single-precision rounding, which is at most 128, plus any second
    // that passes between the two clock readings.
    EXPECT_LE(shown - want, 256.0);
    EXPECT_GE(shown - want, -256.0);
    // The first word goes to the high 16 bits and the second to the low 16 bits.
    EXPECT_EQ(rtsp_pack_words(0x1234, 0xABCD), 0x1234ABCDu);
    EXPECT_EQ(rtsp_pack_words(0, 0xFFFF), 0xFFFFu);
    EXPECT_EQ(rtspd_nothing(), 0);
}

TEST_F(Chn0, FrameRateFields)
{
    const struct {
        int fps, step;
    } cases[] = {{30, 3000}, {25, 3600}, {15, 3600}, {0, 3600}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fps);
        // Both fields are cleared before each call, so a value left from the previous case cannot
        // pass.
        rtsp[0]->frame_rate[0] = rtsp[0]->frame_rate[1] = 0;
        EXPECT_EQ(rtspd_set_frame_rate(0, c.fps), 0);
        // 30 frames/s gives a step of 90000 / 30 = 3000. Every other rate, 0 included, gets 3600,
        // which is 90000 / 25.
        EXPECT_EQ(rtsp[0]->frame_rate[0], c.step);
        EXPECT_EQ(rtsp[0]->frame_rate[1], 180);
    }
    // This fixture makes only channel 0's record, so channel 1 has none, and 5 has none either.
    EXPECT_EQ(rtspd_set_frame_rate(1, 30), -1);   // no record
    EXPECT_EQ(rtspd_set_frame_rate(5, 30), -1);
}

TEST_F(Chn0, FieldReadersAndMediaType)
{
    rtsp[0]->file_flag = 1;
    EXPECT_EQ(rtspd_get_file_flag(0), 1);
    EXPECT_EQ(rtsp_set_media_type(0, "a.ps"), 1);
    EXPECT_EQ(rtspd_get_media_type(0), 1);
    EXPECT_EQ(rtsp_set_media_type(0, "a.mp4"), -1);
    // A path of no known type leaves the type set earlier in place.
    EXPECT_EQ(rtspd_get_media_type(0), 1);   // kept
    EXPECT_EQ(rtspd_get_media_type(3), -1);
    EXPECT_EQ(rtspd_get_file_flag(-1), -1);
    EXPECT_EQ(rtsp_get_host_name(), 0);
    char host[RTSP_FIELD_LEN] = {0};
    // Passing one byte less than the zeroed buffer keeps a terminator even if the name is cut.
    gethostname(host, sizeof(host) - 1);
    EXPECT_STREQ(rtsp[0]->host, host);
    for (int i = 0; i < 20; i++) {
        // Each draw is stored in the channel's record as well as returned, and twenty draws are
        // checked against the range.
        int id = rtsp_random_session(0);
        EXPECT_GE(id, 1);
        EXPECT_LE(id, 429497);   // 2^32 * 10 / 100001 + 1
        EXPECT_EQ(rtsp[0]->session_id, id);
    }
    // Channel 2 has no record here, so the draw is refused.
    EXPECT_EQ(rtsp_random_session(2), -1);
    // The server has started (channel records exist): it is not stopped.
    EXPECT_EQ(rtspd_stop(), -1);
}

TEST_F(Chn0, SettingsFile)
{
    char path[] = "/tmp/rtspd_cfg_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The key names are the ones the reader matches, spelled as they stand.
    const std::string text = "rtpsd_is_unicast=1\r\n"
                             "rtspd_serip=10.0.0.2\n"
                             "rtspd_port=8554\n"
                             "rtspd_vist_file=clip.264\n"
                             "no equals sign\n"
                             "rtspd_port=70000\n"          // out of range: kept 8554
                             "rtpsd_is_unicast=yes\n"      // not a number: kept 1
                             "unknown_key=1\n"
                             "rtspd_serip=" + std::string(300, 'h') + "\n"   // over a line: dropped whole
                             "\n";
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
    close(fd);
    // Stdout is captured because the reader reports each rejected line there.
    testing::internal::CaptureStdout();
    EXPECT_EQ(rtspd_read_cfg(path), 0);
    std::string out = testing::internal::GetCapturedStdout();
    unlink(path);
    EXPECT_EQ(rtsp[0]->is_unicast, 1);
    EXPECT_STREQ(rtsp[0]->host, "10.0.0.2");
    EXPECT_EQ(rtsp[0]->server_port, 8554);
    EXPECT_STREQ(rtsp[0]->path, "clip.264");
    size_t errors = 0;
    for (size_t at = out.find("rtspd>>get_sys_value error"); at != std::string::npos;
         at = out.find("rtspd>>get_sys_value error", at + 1))
        errors++;
    // Five lines are rejected: the one without '=', port 70000, "yes", the unknown key, and the
    // 300-character line. The empty last line is not counted.
    EXPECT_EQ(errors, 5u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(rtspd_read_cfg("/tmp/no/such/rtspd.cfg"), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("rtspd>>Cmd Config File Not Find!"), std::string::npos);
}

TEST_F(Chn0, FileStreamerRefusesPathsOutsideItsFolder)
{
    // The paths are an absolute path, a parent at the start, a parent that climbs out after a
    // subfolder, and an empty path.
    for (const char *p : {"/etc/passwd", "../x.264", "a/../../x.264", ""}) {
        SCOPED_TRACE(p);
        // The path is copied within the field's size.
        snprintf(rtsp[0]->path, sizeof(rtsp[0]->path), "%s", p);
        testing::internal::CaptureStdout();
        EXPECT_EQ(rtp_send_form_file(0), -1);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("please check media file"), std::string::npos);
    }
}

TEST(RtspRoutines, QueueUniquePushAndCountSetter)
{
    OSAL_Queue q;
    ASSERT_EQ(OSAL_QueueCreate(&q, 8), OSAL_OK);
    int a, b;
    EXPECT_EQ(OSAL_QueuePushUnique(&q, &a), 0);
    // A duplicate is refused only when it is the item at the read node.
    EXPECT_EQ(OSAL_QueuePushUnique(&q, &a), -1);   // the one at the read node
    EXPECT_EQ(OSAL_QueuePushUnique(&q, &b), 0);
    // b is not at the read node (a is), so the second b is stored, which makes the count 3.
    EXPECT_EQ(OSAL_QueuePushUnique(&q, &b), 0);    // not at the read node
    EXPECT_EQ(OSAL_QueueCount(&q), 3);
    EXPECT_EQ(OSAL_QueuePushUnique(&q, nullptr), -1);
    EXPECT_EQ(OSAL_QueuePushUnique(nullptr, &a), -1);
    const struct {
        int set, count;
    } counts[] = {{5, 5}, {-3, 0}, {100, 8}, {3, 3}};
    for (const auto &c : counts) {
        SCOPED_TRACE(c.set);
        // The count is clamped to the range 0 to the queue's capacity of 8, so -3 gives 0 and 100
        // gives 8.
        EXPECT_EQ(OSAL_QueueSetCount(&q, c.set), 0);
        EXPECT_EQ(OSAL_QueueCount(&q), c.count);
    }
    EXPECT_EQ(OSAL_QueueSetCount(nullptr, 1), -1);
    // The count is set back to 3, the number of items stored, so the three pops return them in
    // push order and a fourth pop returns null.
    EXPECT_EQ(OSAL_QueuePop(&q), &a);
    EXPECT_EQ(OSAL_QueuePop(&q), &b);
    EXPECT_EQ(OSAL_QueuePop(&q), &b);
    EXPECT_EQ(OSAL_QueuePop(&q), nullptr);
    EXPECT_EQ(OSAL_QueueDestroy(&q), OSAL_OK);
}

TEST(RtspRoutines, SessionFlag)
{
    EXPECT_EQ(cdr_rtsp_get_session_flag(1), 0);
    // Setting channel 1's flag leaves channel 0's clear. Indices 2 and -1 are refused.
    EXPECT_EQ(cdr_rtsp_set_session_flag(1), 0);
    EXPECT_EQ(cdr_rtsp_get_session_flag(1), 1);
    EXPECT_EQ(cdr_rtsp_get_session_flag(0), 0);
    EXPECT_EQ(cdr_rtsp_set_session_flag(2), -1);
    EXPECT_EQ(cdr_rtsp_get_session_flag(-1), -1);
}

TEST(RtspRoutines, WholeWritesAndWrappers)
{
    char path[] = "/tmp/rtp_extra_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::string data(100000, 'w');
    EXPECT_EQ(rtp_file_write(path, data.data(), (int)data.size()), 0);
    // The 100000 bytes must all reach the file for its size to match.
    EXPECT_EQ(rtp_file_size(path), 100000);
    unlink(path);
    // Once the file is removed, the size query fails.
    EXPECT_EQ(rtp_file_size(path), -1);
    EXPECT_EQ(rtp_string_length("abc"), 3);
    EXPECT_EQ(rtp_string_length(nullptr), 0);
    // The value is never the all-ones value.
    EXPECT_NE(rtp_random_number(), 0xFFFFFFFFu);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(rtsp_write_all(fds[1], "hello", 5), 5);
    char in[8] = {0};
    // The pipe holds "hello", so the failure comes from the descriptor not being a socket, not
    // from a lack of data.
    EXPECT_EQ(recv_tcp_pkg(fds[0], in, sizeof(in), 0), -1);   // recv on a pipe: not a socket
    EXPECT_EQ(recv_tcp_pkg(fds[0], nullptr, 8, 0), -1);
    // Descriptor 0 is refused, and so is a length of zero.
    EXPECT_EQ(recv_tcp_pkg(0, in, 8, 0), -1);
    EXPECT_EQ(recv_tcp_pkg(fds[0], in, 0, 0), -1);
    close(fds[0]);
    close(fds[1]);
}

}  // namespace
