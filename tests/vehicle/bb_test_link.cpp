// The platform's side of the link in process (see bb_test_link.h).
#include "tests/vehicle/bb_test_link.h"

#include "tests/support/test_wait.h"
#include "vehicle/bb_frame.h"
#include "vehicle/bb_process.h"

#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

// Guards g_replies, which the poller thread appends to while the query functions copy from it.
static std::mutex g_lock;
static std::vector<bb_test_reply> g_replies;
// Started by bb_test_collect_start and joined by bb_test_collect_stop once g_stop is set.
static std::thread g_poller;
static std::atomic<bool> g_stop;

// Encodes the header into hbuf, then bb_pack_message joins header and body into a buffer of the
// largest escaped frame size, which is shrunk to the packed length.
bb_bytes bb_test_request(uint16_t id, uint16_t serial, const bb_bytes &body)
{
    sBBMsgHeaderPack h = {};
    h.usMsgID = id;
    h.sMsgBodyAttr.MsgBodyLen = (uint16_t)body.size();
    // The same six-byte terminal number is used for every request.
    const uint8_t term[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0x01};
    memcpy(h.ucTerminalPhoneNm, term, 6);
    h.usMsgSerialNm = serial;
    h.iHeaderLen = 12;
    uint8_t hbuf[20] = {0};
    BBMsgBag hb = {0, hbuf};
    bb_encode_header(&hb, h);
    bb_bytes out(BB_FRAME_MAX_ESCAPED);
    BBMsgBag f = {0, out.data()};
    bb_pack_message(hb.len, hbuf, (int)body.size(), body.data(), &f);
    out.resize((size_t)f.len);
    return out;
}

// Hands the frame straight to bb_process_message; bb_test_receive instead goes through
// stRecvBagQueue and bb_receive_message.
void bb_test_process(uint16_t id, uint16_t serial, const bb_bytes &body)
{
    bb_bytes frame = bb_test_request(id, serial, body);
    BBMsgBag f = {(int32_t)frame.size(), frame.data()};
    bb_process_message(f);
}

void bb_test_receive(uint16_t id, uint16_t serial, const bb_bytes &body)
{
    bb_bytes frame = bb_test_request(id, serial, body);
    bb_bag_queue_push(&stRecvBagQueue, frame.data(), (int)frame.size());
    bb_receive_message();
}

// Empties both queues and the reply list before polling; it must be paired with
// bb_test_collect_stop, since assigning to a still-joinable std::thread terminates the program.
void bb_test_collect_start()
{
    bb_bag_queue_init_recv();
    bb_bag_queue_init_retu();
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_replies.clear();
    }
    g_stop = false;
    g_poller = std::thread([] {
        uint8_t buf[BB_FRAME_MAX_ESCAPED];
        while (!g_stop) {
            int n = bb_bag_queue_pop(&stRetuBagQueue, buf, sizeof(buf));
            // Zero or less means nothing was queued, so the poller sleeps 1 ms and checks g_stop
            // again.
            if (n <= 0) {
                usleep(1000);
                continue;
            }
            BBMsgBag f = {n, buf};
            bb_unescape(&f);
            sBBMsgHeaderPack h;
            bb_parse_header(&f, &h);
            // The body skips one leading byte and the header, and leaves out the last two bytes of
            // the unescaped frame.
            bb_test_reply r = {h.usMsgID, h.usMsgSerialNm, h.sMsgBodyAttr.SubPackage == 1,
                               h.sMsgPackItem.usMsgTotalPackageNm, h.sMsgPackItem.usMsgPackIndex,
                               bb_bytes(buf + 1 + h.iHeaderLen, buf + f.len - 2)};
            std::lock_guard<std::mutex> guard(g_lock);
            g_replies.push_back(r);
        }
    });
}

void bb_test_collect_stop()
{
    g_stop = true;
    if (g_poller.joinable())
        g_poller.join();
}

std::vector<bb_test_reply> bb_test_all(uint16_t id)
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<bb_test_reply> out;
    for (const auto &r : g_replies)
        if (r.id == id)
            out.push_back(r);
    return out;
}

std::vector<bb_test_reply> bb_test_replies(uint16_t id, uint16_t req_serial)
{
    std::lock_guard<std::mutex> guard(g_lock);
    std::vector<bb_test_reply> out;
    for (const auto &r : g_replies)
        if (r.id == id && r.answers() == req_serial)
            out.push_back(r);
    return out;
}

bool bb_test_wait(uint16_t id, uint16_t req_serial, const std::function<bool(const std::vector<bb_test_reply> &)> &done,
                  int ms)
{
    // done is run on a fresh copy of the matching replies at each poll, until it holds or ms
    // passes.
    return ts_wait_for([&] { return done(bb_test_replies(id, req_serial)); }, ms);
}

std::vector<int> bb_test_results(uint16_t id, uint16_t req_serial)
{
    std::vector<int> out;
    // Byte 2 of each reply body is its result; a body of two bytes or fewer gives -1.
    for (const auto &r : bb_test_replies(id, req_serial))
        out.push_back(r.body.size() > 2 ? r.body[2] : -1);
    return out;
}

// High byte first: 0x1234 becomes 0x12, 0x34.
void bb_put_u16(bb_bytes &b, uint16_t v)
{
    b.push_back((uint8_t)(v >> 8));
    b.push_back((uint8_t)v);
}

// A 14-character time text becomes six bytes from bb_time_to_bcd, appended in order.
void bb_put_bcd(bb_bytes &b, const char *time14)
{
    uint8_t bcd[6];
    bb_time_to_bcd(time14, bcd);
    b.insert(b.end(), bcd, bcd + 6);
}

void bb_put_text(bb_bytes &b, const std::string &s)
{
    // One length byte, then the text: "ab" becomes 0x02, 'a', 'b'.
    b.push_back((uint8_t)s.size());
    b.insert(b.end(), s.begin(), s.end());
}
