// The UART2 frame scanner over the byte ring, in process: bytes are fed as
// the reader thread feeds them (at most 1014 per read, the scanner run
// until no token is left after each read) and the tokens cut are compared
// with the expected ones. The cases run in order on one scanner, as on the
// line: each leaves it in step for the next.
#include "vehicle/cdr_uart.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

struct Token {
    int kind;
    std::string bytes;   // sentence or frame as handed out
    bool operator==(const Token &o) const { return kind == o.kind && bytes == o.bytes; }
};

std::ostream &operator<<(std::ostream &os, const Token &t)
{
    os << t.kind << ":";
    for (unsigned char c : t.bytes)
        os << (c >= 32 && c < 127 ? std::string(1, (char)c) : "\\x" + std::to_string(c));
    return os;
}

std::vector<Token> Feed(const std::string &bytes)
{
    std::vector<Token> got;
    for (size_t off = 0; off < bytes.size(); off += 1014) {
        size_t n = std::min<size_t>(1014, bytes.size() - off);
        for (size_t i = 0; i < n; i++)
            uart_queue_push(&stUartQueue, (uint8_t)bytes[off + i]);
        for (;;) {
            uint8_t out[CDR_UART_TOKEN_MAX] = {0};
            int rc = cdr_uart_get_frame(&stUartQueue, out);
            if (rc < 0)
                break;
            std::string tok;
            if (rc == CDR_UART_TOKEN_RMC)
                tok = (const char *)out;
            else if (rc == CDR_UART_TOKEN_FRAME)
                tok.assign((const char *)out, (size_t)cdr_uart_frame_len());
            got.push_back({rc, tok});
        }
    }
    return got;
}

const std::string kRmc = "$GPRMC,083559.00,A,2232.1234,N,11404.5678,E,10.0,45.5,010524,,,A*5C\r\n";
const std::string kFrame("\x7e\x83\x00\x00\x00\x7d\x02\x7e", 8);

struct ScanCase {
    const char *name;
    std::string input;
    std::vector<Token> want;
};

TEST(UartScan, CutsTokens)
{
    uart_queue_init(&stUartQueue);
    const std::string gn = "$GNRMC,1,A\r\n", bd = "$BDRMC,2,V\r\r";
    const ScanCase cases[] = {
        {"GP sentence", kRmc, {{0, kRmc}}},
        {"GN and BD, both end bytes kept", gn + bd, {{0, gn}, {0, bd}}},
        {"other sentences are noise", "$GPGGA,1,2,3\r\n", {}},
        {"factory command", "$TEST,START", {{1, ""}}},
        {"frame with both flags", kFrame, {{2, kFrame}}},
        {"two frames and a sentence in one read", kFrame + kFrame + kRmc,
         {{2, kFrame}, {2, kFrame}, {0, kRmc}}},
        {"noise between frames", "xyz" + kFrame + "\x01\x02" + kFrame, {{2, kFrame}, {2, kFrame}}},
        {"two flags back to back drop everything", std::string("\x7e\x7e", 2) + kFrame, {}},
        {"in step again", kFrame, {{2, kFrame}}},
        {"over-long frame dropped", "\x7e" + std::string(600, 'a') + "\x7e", {}},
        {"its closing flag opens nothing: stray text is noise", "stray" + kFrame, {{2, kFrame}}},
        {"over-long frame, stray text and a frame in one read",
         "\x7e" + std::string(600, 'a') + "\x7e" + "stray" + kFrame, {{2, kFrame}}},
        {"over-long sentence dropped", "$GPRMC," + std::string(600, 'b') + "\r\n" + kRmc, {{0, kRmc}}},
        {"frame of 400 bytes kept", "\x7e" + std::string(398, 'c') + "\x7e",
         {{2, "\x7e" + std::string(398, 'c') + "\x7e"}}},
        {"frame of 401 bytes dropped at its closing flag, the next one kept",
         "\x7e" + std::string(399, 'd') + "\x7e" + kFrame, {{2, kFrame}}},
        {"truncated header is noise", "$GPR", {}},
        {"rest of it too", "MC,1,A\r\n" + kRmc, {{0, kRmc}}},
        {"a header restarts a sentence", "$GPRMC,9" + kRmc, {{0, kRmc}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Feed(c.input), c.want);
    }
    // A decoding error leaves no frame length behind.
    Feed(std::string("\x7e\x7e", 2));
    EXPECT_EQ(cdr_uart_frame_len(), 0);
    EXPECT_EQ(Feed(kFrame), (std::vector<Token>{{2, kFrame}}));
}

TEST(UartScan, LookAheadWrapsRoundTheRing)
{
    // Move the read index to 5 bytes before the end of the ring, so the
    // command's look-ahead wraps.
    uart_queue_init(&stUartQueue);
    Feed(std::string(CDR_UART_RING_SIZE - 5, 'n'));
    EXPECT_EQ(stUartQueue.usRead, CDR_UART_RING_SIZE - 5);
    EXPECT_EQ(Feed("$TEST,START"), (std::vector<Token>{{1, ""}}));
    Feed(std::string(CDR_UART_RING_SIZE - 8, 'n'));
    EXPECT_EQ(Feed(kRmc), (std::vector<Token>{{0, kRmc}}));
}

TEST(UartScan, RingOperations)
{
    uart_queue_init(&stUartQueue);
    uint8_t b = 0;
    EXPECT_EQ(uart_queue_pop(&stUartQueue, &b), 0);
    uart_queue_push(&stUartQueue, 0x42);
    EXPECT_EQ(uart_queue_empty(&stUartQueue), 0);
    EXPECT_EQ(uart_queue_pop(&stUartQueue, &b), 1);
    EXPECT_EQ(b, 0x42);
    EXPECT_EQ(stUartQueue.pucBuf[0], 0);   // consumed bytes are zeroed
    EXPECT_EQ(cdr_uart_get_frame(&stUartQueue, nullptr), -1);
}

}  // namespace
