// MD5 against RFC 1321's test suite, the bounded queue, and the media
// sessions' refusals (in process, no sockets).
#include "librtsp/cdr_rtsp.h"
#include "librtsp/md5.h"
#include "librtsp/osal.h"
#include "librtsp/rtspd.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

static std::string md5_of(const std::string &s, const std::vector<size_t> &cuts = {})
{
    md5_ctx_t ctx;
    md5_init(&ctx);
    size_t at = 0;
    for (size_t c : cuts) {
        md5_update(&ctx, s.data() + at, c - at);
        at = c;
    }
    md5_update(&ctx, s.data() + at, s.size() - at);
    uint8_t d[16];
    md5_final(&ctx, d);
    char hex[33];
    md5_hex(d, hex);
    return hex;
}

TEST(Md5, Rfc1321TestSuite)
{
    const struct {
        const char *in, *digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(md5_of(c.in), c.digest);
        std::string s = c.in;
        // The same text in pieces cut anywhere.
        if (s.size() > 3) {
            EXPECT_EQ(md5_of(s, {1, s.size() / 2, s.size() - 1}), c.digest);
        }
    }
}

TEST(Md5, PaddingBoundaries)
{
    // Lengths around one and two final blocks, against the system's md5sum.
    for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u}) {
        SCOPED_TRACE(n);
        std::string s(n, 'x');
        for (size_t i = 0; i < n; i++)
            s[i] = (char)('a' + i % 26);
        FILE *p = popen(("printf %s '" + s + "' | md5sum").c_str(), "r");
        ASSERT_NE(p, nullptr);
        char buf[64] = {0};
        ASSERT_NE(fgets(buf, sizeof(buf), p), nullptr);
        pclose(p);
        EXPECT_EQ(md5_of(s), std::string(buf, 32));
        EXPECT_EQ(md5_of(s, {n / 3}), std::string(buf, 32));
    }
}

TEST(OsalQueue, CapacityAndOrder)
{
    // capacity -> entries it holds
    const struct {
        int capacity, holds;
    } cases[] = {{8, 7}, {2, 1}, {1, 1}, {3, 2}};
    int items[16];
    for (const auto &c : cases) {
        SCOPED_TRACE(c.capacity);
        OSAL_Queue q;
        ASSERT_EQ(OSAL_QueueCreate(&q, c.capacity), OSAL_OK);
        for (int i = 0; i < c.holds; i++)
            EXPECT_EQ(OSAL_QueuePush(&q, &items[i]), 0);
        EXPECT_EQ(OSAL_QueuePush(&q, &items[c.holds]), -1);
        EXPECT_EQ(OSAL_QueueCount(&q), c.holds);
        for (int i = 0; i < c.holds; i++)
            EXPECT_EQ(OSAL_QueuePop(&q), &items[i]);
        EXPECT_EQ(OSAL_QueuePop(&q), nullptr);
        // Wraps around the ring.
        EXPECT_EQ(OSAL_QueuePush(&q, &items[0]), 0);
        EXPECT_EQ(OSAL_QueuePop(&q), &items[0]);
        EXPECT_EQ(OSAL_QueueDestroy(&q), OSAL_OK);
    }
    EXPECT_EQ(OSAL_QueuePush(nullptr, &items[0]), -1);
    EXPECT_EQ(OSAL_QueuePop(nullptr), nullptr);
    EXPECT_EQ(OSAL_QueueCount(nullptr), -1);
    EXPECT_EQ(OSAL_QueueCreate(nullptr, 8), OSAL_ERR_NULL);
    OSAL_Queue q;
    ASSERT_EQ(OSAL_QueueCreate(&q, 8), OSAL_OK);
    EXPECT_EQ(OSAL_QueuePush(&q, nullptr), -1);
    OSAL_QueueDestroy(&q);
}

TEST(OsalSubStr, CopiesAndTerminates)
{
    char buf[16];
    EXPECT_STREQ(OSAL_SubStr("20260101120000_179.MP4", 8, 6, buf), "120000");
    memset(buf, 'z', sizeof(buf));
    EXPECT_STREQ(OSAL_SubStr("abc", 0, 0, buf), "");
    EXPECT_STREQ(OSAL_SubStr("abc", 1, -2, buf), "");
}

TEST(MediaSession, RefusalsAndTheSeventhFrame)
{
    // Two sessions at most; frames to an index that is not a session, or
    // longer than the session's buffers, are refused.
    int a = cdr_rtsp_create_mediasession("live.sdp", 64, nullptr);
    int b = cdr_rtsp_create_mediasession("rec.sdp", 64, nullptr);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(cdr_rtsp_create_mediasession("third.sdp", 64, nullptr), -1);
    EXPECT_EQ(cdr_rtsp_send_frame(2, (const uint8_t *)"\0\0\0\1\x65", 5, 0), -1);
    EXPECT_EQ(cdr_rtsp_send_frame(-1, (const uint8_t *)"\0\0\0\1\x65", 5, 0), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("max media session support\r"), std::string::npos);
    EXPECT_NE(out.find("session 2 invalid."), std::string::npos);
    EXPECT_NE(out.find("session -1 invalid."), std::string::npos);
    // Longer than the buffers: refused, never copied.
    std::vector<uint8_t> big(65, 0);
    big[3] = 1;
    EXPECT_EQ(cdr_rtsp_send_frame(a, big.data(), (int)big.size(), 0), -1);
    // With nobody bound the sender drops what it pops: sending keeps
    // succeeding (at worst a frame is refused while the queue is full, as
    // when the sender waits for a core on a loaded machine; a sender that
    // kept them would refuse all but the first seven).
    int ok = 0;
    for (int i = 0; i < 200; i++) {
        ok += cdr_rtsp_send_frame(a, big.data(), 64, 0) == 0;
        usleep(1000);
    }
    EXPECT_GT(ok, 50);
}

TEST(RtpClock, MicrosecondsTo90kHz)
{
    EXPECT_EQ(rtp_ts_from_us(0), 0u);
    EXPECT_EQ(rtp_ts_from_us(33333), 2999u);
    EXPECT_EQ(rtp_ts_from_us(66666) - rtp_ts_from_us(33333), 3000u);
    // Past 2^32 / 0.09 µs the clock wraps and goes on rising from 0.
    uint64_t wrap = (uint64_t)(4294967296.0 / 0.09);
    EXPECT_LT(rtp_ts_from_us(wrap + 1000), 1000u);
}
