// The vehicle-platform frame codec, the bag queues and the busy answer, in
// process: escaping both ways, the check code, header parse and encode
// (with sub-packages), reply ids and serial numbers, BCD times, and a
// request that arrives while another is processed.
#include "vehicle/bb_frame.h"
#include "vehicle/bb_process.h"

#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

struct EscapeCase {
    const char *name;
    Bytes wire;      // between the flags, as sent
    Bytes data;      // between the flags, unescaped
};

const EscapeCase kEscape[] = {
    {"flag and escape", {0x30, 0x7d, 0x02, 0x08, 0x7d, 0x01, 0x55}, {0x30, 0x7e, 0x08, 0x7d, 0x55}},
    {"plain", {0x01, 0x02, 0x03}, {0x01, 0x02, 0x03}},
    {"escaped pair", {0x7d, 0x02, 0x7d, 0x01}, {0x7e, 0x7d}},
};

TEST(BbFrame, EscapeBothWays)
{
    for (const auto &c : kEscape) {
        SCOPED_TRACE(c.name);
        Bytes image = {0x7e};
        image.insert(image.end(), c.data.begin(), c.data.end());
        image.push_back(0x7e);
        Bytes out(2 * image.size());
        int n = bb_escape(image.data(), out.data(), (int)image.size());
        Bytes want = {0x7e};
        want.insert(want.end(), c.wire.begin(), c.wire.end());
        want.push_back(0x7e);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + n), want);

        Bytes frame = want;
        BBMsgBag bag = {(int32_t)frame.size(), frame.data()};
        bb_unescape(&bag);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + bag.len), image);
    }
}

TEST(BbFrame, UnescapeOddSequencesStayInside)
{
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{0x7d, 0x03}, {0x7d, 0x03}},           // unknown partner: a plain 0x7d
        {{0x41, 0x7d}, {0x41, 0x7d}},           // escape as the last byte
        {{0x7d}, {0x7d}},
    };
    for (const auto &c : cases) {
        // A copy in a buffer of exactly its length: ASan sees any read past it.
        std::unique_ptr<uint8_t[]> buf(new uint8_t[c.in.size()]);
        memcpy(buf.get(), c.in.data(), c.in.size());
        BBMsgBag bag = {(int32_t)c.in.size(), buf.get()};
        bb_unescape(&bag);
        EXPECT_EQ(Bytes(buf.get(), buf.get() + bag.len), c.out);
    }
    EXPECT_EQ(bb_escape(nullptr, Bytes(4).data(), 2), 2);   // count 2: 7e 7e
}

// The recorder's answer to a 0x9102 of serial 5 from terminal 01 23 45 67
// 89 01, sent as its third frame (serial 2) with the failure flag 0.
TEST(BbFrame, WorkedExampleBytes)
{
    sBBMsgHeaderPack hdr = {};
    hdr.usMsgID = 0x8102;
    hdr.sMsgBodyAttr.MsgBodyLen = 5;
    const uint8_t term[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0x01};
    memcpy(hdr.ucTerminalPhoneNm, term, 6);
    hdr.usMsgSerialNm = 2;
    hdr.iHeaderLen = 12;
    uint8_t hbuf[20] = {0};
    BBMsgBag h = {0, hbuf};
    bb_encode_header(&h, hdr);
    const uint8_t body[5] = {0x00, 0x05, 0x91, 0x02, 0x00};
    Bytes out(BB_FRAME_MAX_ESCAPED);
    BBMsgBag f = {0, out.data()};
    ASSERT_EQ(bb_pack_message(h.len, h.data, 5, body, &f), 0);
    Bytes want = {0x7e, 0x81, 0x02, 0x00, 0x05, 0x01, 0x23, 0x45, 0x67, 0x89, 0x01,
                  0x00, 0x02, 0x00, 0x05, 0x91, 0x02, 0x00, 0x9a, 0x7e};
    EXPECT_EQ(Bytes(out.begin(), out.begin() + f.len), want);

    // Parsed back, with a matching check code.
    BBMsgBag back = {f.len, out.data()};
    bb_unescape(&back);
    sBBMsgHeaderPack p;
    bb_parse_header(&back, &p);
    EXPECT_EQ(p.usMsgID, 0x8102);
    EXPECT_EQ(p.sMsgBodyAttr.MsgBodyLen, 5);
    EXPECT_EQ(p.usMsgSerialNm, 2);
    EXPECT_EQ(bb_check_code(back.data, back.len - 2), back.data[back.len - 2]);
}

TEST(BbFrame, SubPackageHeaderRoundTrip)
{
    sBBMsgHeaderPack hdr = {};
    hdr.usMsgID = 0xEB81;
    hdr.sMsgBodyAttr.SubPackage = 1;
    hdr.sMsgBodyAttr.DataEncryption = 1;
    hdr.sMsgBodyAttr.Reserved = 2;
    hdr.sMsgBodyAttr.MsgBodyLen = 0x3ff;
    hdr.usMsgSerialNm = 0x1234;
    hdr.sMsgPackItem.usMsgTotalPackageNm = 3;
    hdr.sMsgPackItem.usMsgPackIndex = 2;
    hdr.iHeaderLen = 16;
    uint8_t buf[17] = {0x7e};
    BBMsgBag h = {0, buf + 1};
    bb_encode_header(&h, hdr);
    ASSERT_EQ(h.len, 16);
    EXPECT_EQ(buf[3], 0xa7);   // 10 1 001 11..: reserved, sub-package, encryption, length
    BBMsgBag f = {17, buf};
    sBBMsgHeaderPack p;
    bb_parse_header(&f, &p);
    EXPECT_EQ(p.iHeaderLen, 16u);
    EXPECT_EQ(p.sMsgBodyAttr.SubPackage, 1);
    EXPECT_EQ(p.sMsgBodyAttr.DataEncryption, 1);
    EXPECT_EQ(p.sMsgBodyAttr.Reserved, 2);
    EXPECT_EQ(p.sMsgBodyAttr.MsgBodyLen, 0x3ff);
    EXPECT_EQ(p.sMsgPackItem.usMsgTotalPackageNm, 3);
    EXPECT_EQ(p.sMsgPackItem.usMsgPackIndex, 2);

    // A truncated frame parses with zeros where it has no bytes.
    uint8_t shortf[5] = {0x7e, 0x89, 0x00, 0x20, 0x00};
    BBMsgBag s = {5, shortf};
    bb_parse_header(&s, &p);
    EXPECT_EQ(p.usMsgID, 0x8900);
    EXPECT_EQ(p.sMsgBodyAttr.SubPackage, 1);
    EXPECT_EQ(p.usMsgSerialNm, 0);
    EXPECT_EQ(p.sMsgPackItem.usMsgTotalPackageNm, 0);
}

TEST(BbFrame, ReplyIdsAndSerials)
{
    struct {
        uint16_t req, reply;
    } ids[] = {{0x9101, 0x0001}, {0x9205, 0x1205}, {0x8900, 0x7900}, {0xFB81, 0xEB81},
               {0x9102, 0x8102}, {0x8300, 0x7300}, {0x0000, 0xF000}};
    sBBMsgHeaderPack req = {};
    const uint8_t term[6] = {1, 2, 3, 4, 5, 6};
    memcpy(req.ucTerminalPhoneNm, term, 6);
    req.sMsgBodyAttr.DataEncryption = 5;
    uint16_t serial = bb_peek_response_serial();
    for (const auto &c : ids) {
        req.usMsgID = c.req;
        sBBMsgHeaderPack r;
        bb_build_reply_header(req, &r, 0, 5, 0, 0);
        EXPECT_EQ(r.usMsgID, c.reply) << std::hex << c.req;
        EXPECT_EQ(r.usMsgSerialNm, serial++);
        EXPECT_EQ(memcmp(r.ucTerminalPhoneNm, term, 6), 0);
        EXPECT_EQ(r.sMsgBodyAttr.DataEncryption, 5);
        EXPECT_EQ(r.iHeaderLen, 12u);
    }
    // Numbered packages; and 65535 is followed by 0.
    sBBMsgHeaderPack r;
    bb_build_reply_header(req, &r, 1, 400, 7, 3);
    EXPECT_EQ(r.iHeaderLen, 16u);
    EXPECT_EQ(r.sMsgPackItem.usMsgTotalPackageNm, 7);
    EXPECT_EQ(r.sMsgPackItem.usMsgPackIndex, 3);
    while (bb_peek_response_serial() != 65535)
        bb_build_reply_header(req, &r, 0, 0, 0, 0);
    bb_build_reply_header(req, &r, 0, 0, 0, 0);
    EXPECT_EQ(r.usMsgSerialNm, 65535);
    bb_build_reply_header(req, &r, 0, 0, 0, 0);
    EXPECT_EQ(r.usMsgSerialNm, 0);
    EXPECT_EQ(bb_need_sub_package(379), 0);
    EXPECT_EQ(bb_need_sub_package(380), 1);
}

TEST(BbFrame, BcdTimes)
{
    uint8_t bcd[6];
    bb_time_to_bcd("20260102030405", bcd);
    EXPECT_EQ(Bytes(bcd, bcd + 6), Bytes({0x26, 0x01, 0x02, 0x03, 0x04, 0x05}));
    char text[15];
    bb_bcd_to_time(bcd, text);
    EXPECT_STREQ(text, "20260102030405");
    bb_time_to_bcd("202612", bcd);   // missing pairs stay 0
    EXPECT_EQ(Bytes(bcd, bcd + 6), Bytes({0x26, 0x12, 0, 0, 0, 0}));
    bb_time_to_bcd(nullptr, bcd);
    bb_time_to_bcd("20260102030405", nullptr);
}

TEST(BbFrame, BagQueueHoldsNineWholeFrames)
{
    bb_bag_queue_init_recv();
    for (int i = 0; i < 9; i++) {
        Bytes f(10 + i, (uint8_t)i);
        EXPECT_EQ(bb_bag_queue_push(&stRecvBagQueue, f.data(), (int)f.size()), 1);
    }
    Bytes extra(5, 0xee);
    EXPECT_EQ(bb_bag_queue_push(&stRecvBagQueue, extra.data(), 5), 0);   // full: the new one is dropped
    Bytes big(BB_RECV_FRAME_MAX + 1, 1);
    for (int i = 0; i < 9; i++) {
        uint8_t out[BB_RECV_FRAME_MAX];
        ASSERT_EQ(bb_bag_queue_pop(&stRecvBagQueue, out, sizeof(out)), 10 + i);
        EXPECT_EQ(out[0], i);
    }
    EXPECT_EQ(bb_bag_queue_empty(&stRecvBagQueue), 1);
    EXPECT_EQ(bb_bag_queue_push(&stRecvBagQueue, big.data(), (int)big.size()), 0);
    EXPECT_EQ(bb_bag_queue_empty(&stRecvBagQueue), 1);
}

// A frame as the platform sends it: flags, escaped header and body, check.
Bytes Request(uint16_t id, uint16_t serial, const Bytes &body)
{
    sBBMsgHeaderPack h = {};
    h.usMsgID = id;
    h.sMsgBodyAttr.MsgBodyLen = (uint16_t)body.size();
    h.usMsgSerialNm = serial;
    uint8_t hb[20];
    BBMsgBag hdr = {0, hb};
    bb_encode_header(&hdr, h);
    Bytes out(BB_FRAME_MAX_ESCAPED);
    BBMsgBag f = {0, out.data()};
    bb_pack_message(hdr.len, hdr.data, (int)body.size(), body.data(), &f);
    out.resize((size_t)f.len);
    return out;
}

// Pops a reply, waiting for it (the processing thread answers after 500 ms;
// up to a minute on a loaded machine).
Bytes PopReply()
{
    uint8_t buf[BB_FRAME_MAX_ESCAPED];
    for (int i = 0; i < 6000; i++) {
        int n = bb_bag_queue_pop(&stRetuBagQueue, buf, sizeof(buf));
        if (n > 0) {
            BBMsgBag f = {n, buf};
            bb_unescape(&f);
            return Bytes(buf, buf + f.len);
        }
        usleep(10 * 1000);
    }
    return {};
}

uint16_t Be16(const Bytes &b, size_t i)
{
    return (uint16_t)(b.at(i) << 8 | b.at(i + 1));
}

TEST(BbProcess, BusyAnswerWhileProcessing)
{
    bb_bag_queue_init_recv();
    bb_bag_queue_init_retu();
    Bytes first = Request(0x8300, 7, {1, 2});
    Bytes second = Request(0x9102, 8, {0, 0, 0, 0});
    bb_bag_queue_push(&stRecvBagQueue, first.data(), (int)first.size());
    bb_receive_message();
    EXPECT_EQ(bb_busy_state(), 1);
    bb_bag_queue_push(&stRecvBagQueue, second.data(), (int)second.size());
    bb_receive_message();   // the first is still processed: busy

    Bytes busy = PopReply();
    ASSERT_EQ(busy.size(), 1u + 12 + 3 + 2);
    EXPECT_EQ(Be16(busy, 1), 0x8102);
    EXPECT_EQ(Be16(busy, 13), Be16(busy, 11));   // quotes its own serial number
    EXPECT_EQ(busy[15], 5);

    Bytes answer = PopReply();
    ASSERT_EQ(answer.size(), 1u + 12 + 5 + 2);
    EXPECT_EQ(Be16(answer, 1), 0x7300);
    EXPECT_EQ(Be16(answer, 11), (uint16_t)(Be16(busy, 11) + 1));
    EXPECT_EQ(Be16(answer, 13), 7);        // the request's serial
    EXPECT_EQ(Be16(answer, 15), 0x8300);   // the request's id
    EXPECT_EQ(answer[17], 0);              // result
    for (int i = 0; i < 6000 && bb_busy_state(); i++)
        usleep(10 * 1000);
    EXPECT_EQ(bb_busy_state(), 0);
    EXPECT_TRUE(bb_bag_queue_empty(&stRetuBagQueue));   // the busy request was not processed
}

TEST(BbProcess, FramesTooShortForAHeaderAreDropped)
{
    Bytes ok = Request(0x8300, 9, {});
    ASSERT_EQ(ok.size(), 15u);   // flag, 12-byte header, check code, flag
    Bytes cut(ok.begin(), ok.begin() + 13);   // flag and header, no check code
    cut.push_back(0x7e);
    Bytes sub = ok;
    sub[3] |= 0x20;                // sub-packaged: the header needs 16 bytes
    const struct {
        const char *name;
        Bytes frame;
        int holds;
    } cases[] = {
        {"flag, two bytes, flag", {0x7e, 0x91, 0x02, 0x7e}, 0},
        {"header without its check code", cut, 0},
        {"smallest whole frame", ok, 1},
        {"sub-package bit with a 12-byte header", sub, 0},
        {"escapes counted unescaped", {0x7e, 0x7d, 0x02, 0x7d, 0x02, 0x7d, 0x02, 0x7d, 0x02, 0x7d, 0x02, 0x7d, 0x02,
                                       0x7d, 0x02, 0x01, 0x7e}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = c.frame;
        EXPECT_EQ(bb_frame_holds_header({(int32_t)f.size(), f.data()}), c.holds);
    }
    // The receive step drops it: nothing is processed, nothing answered.
    bb_bag_queue_init_recv();
    bb_bag_queue_init_retu();
    Bytes tiny = {0x7e, 0x91, 0x02, 0x7e};
    bb_bag_queue_push(&stRecvBagQueue, tiny.data(), (int)tiny.size());
    bb_receive_message();
    EXPECT_EQ(bb_busy_state(), 0);
    EXPECT_TRUE(bb_bag_queue_empty(&stRetuBagQueue));
}

TEST(BbProcess, BusyFlagBelongsToItsHolder)
{
    uint32_t a = bb_busy_take();
    ASSERT_NE(a, 0u);
    EXPECT_EQ(bb_busy_take(), 0u);
    bb_busy_release(a);             // handed back, as by an upload
    uint32_t b = bb_busy_take();    // a second message takes it
    ASSERT_NE(b, 0u);
    bb_busy_release(a);             // the first holder ending clears nothing
    EXPECT_EQ(bb_busy_state(), 1);
    bb_busy_release(b);
    EXPECT_EQ(bb_busy_state(), 0);
}

// The module's operation without arguments does nothing and gives 0, and
// leaves the busy flag and the reply queue as they were.
TEST(BbProcess, NopChangesNothing)
{
    EXPECT_EQ(bb_process_nop(), 0);
    EXPECT_EQ(bb_busy_state(), 0);
    EXPECT_TRUE(bb_bag_queue_empty(&stRetuBagQueue));
}

}  // namespace
