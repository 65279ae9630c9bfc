// The vehicle platform's side of the link in process, for handler tests:
// request frames built with the recorder's own codec and processed as the
// processing thread would, and the replies collected from the reply queue
// by a background poller (the reply sender's part).
#ifndef BB_TEST_LINK_H
#define BB_TEST_LINK_H

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

using bb_bytes = std::vector<uint8_t>;

struct bb_test_reply {
    uint16_t id;
    uint16_t serial;   // the reply's own
    bool sub;
    uint16_t total, index;
    bb_bytes body;
    // The request serial a reply body starts with.
    uint16_t answers() const { return body.size() >= 2 ? (uint16_t)(body[0] << 8 | body[1]) : 0xFFFF; }
};

// The escaped frame of a request (12-byte header, terminal 01 23 45 67 89 01).
bb_bytes bb_test_request(uint16_t id, uint16_t serial, const bb_bytes &body);
// Processes the request on the calling thread (bb_process_message).
void bb_test_process(uint16_t id, uint16_t serial, const bb_bytes &body);
// Hands the request to the receive step, as the UART poller does: it is
// processed on a processing thread of its own, or answered busy.
void bb_test_receive(uint16_t id, uint16_t serial, const bb_bytes &body);

// Starts the reply poller (and empties both queues); stops it.
void bb_test_collect_start();
void bb_test_collect_stop();
// Every reply with this id so far, in the order queued.
std::vector<bb_test_reply> bb_test_all(uint16_t id);
// The replies with this id answering this request serial, so far.
std::vector<bb_test_reply> bb_test_replies(uint16_t id, uint16_t req_serial);
// Waits up to ms until done(replies so far) holds; its last result.
bool bb_test_wait(uint16_t id, uint16_t req_serial, const std::function<bool(const std::vector<bb_test_reply> &)> &done,
                  int ms);
// The result bytes (body byte 2) of the replies so far.
std::vector<int> bb_test_results(uint16_t id, uint16_t req_serial);

// Body pieces: big-endian u16, BCD time of a 14-digit text, a length-
// prefixed text.
void bb_put_u16(bb_bytes &b, uint16_t v);
void bb_put_bcd(bb_bytes &b, const char *time14);
void bb_put_text(bb_bytes &b, const std::string &s);

#endif
