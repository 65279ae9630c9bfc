// A phone-app client written from the wire format alone (43-byte header,
// payload, CRC-16/XMODEM high byte first), sharing no code with the server:
// it logs in, sends commands and collects replies and notifications.
#ifndef APP_CLIENT_H
#define APP_CLIENT_H

#include <stdint.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

struct AppReply {
    std::string magic;
    uint8_t cmd = 0;
    uint16_t seq = 0;
    uint8_t flag1 = 0, flag2 = 0;
    std::string token;      // 32 bytes as sent
    std::string payload;
    bool crc_ok = false;
};

// CRC-16/XMODEM of the bytes.
uint16_t ac_crc16(const uint8_t *p, size_t n);

// A request frame: "ORBC", cmd, seq, two zero flag bytes, the token (padded
// with zeros to 32 bytes), the payload, the CRC. len_field overrides the
// payload length written in the header when >= 0.
std::vector<uint8_t> ac_frame(uint8_t cmd, const std::string &payload, const std::string &token,
                              uint16_t seq = 1, int len_field = -1);

// One datagram/stream reply parsed (false when shorter than a frame).
bool ac_parse(const std::vector<uint8_t> &bytes, AppReply *out);

class AppClient {
public:
    ~AppClient();
    // Connects to the board's loopback; from names the source address
    // (another loopback address, say 127.0.0.2: another peer to the server).
    bool Connect(uint16_t port = 12330, const char *from = nullptr);
    void Close();
    bool SendRaw(const std::vector<uint8_t> &bytes);
    // Sends cmd with the client's token and waits for the reply of that
    // CmdID (notifications that arrive meanwhile are kept); false on time-out.
    bool Call(uint8_t cmd, const std::string &payload, AppReply *out, int timeout_ms = 60000);
    // Waits for the next frame of any CmdID.
    bool Next(AppReply *out, int timeout_ms);
    // Login with name and password; on success the token is kept.
    bool Login(const std::string &name, const std::string &password, AppReply *out = nullptr);
    // Waits for a notification of cmd; its text in *text, the whole frame
    // in *frame when given.
    bool WaitNote(uint8_t cmd, std::string *text, int timeout_ms, AppReply *frame = nullptr);
    // True when the server closes the connection within timeout_ms.
    bool WaitClosed(int timeout_ms);

    std::string token;
    uint16_t seq = 1;

private:
    bool ReadFrame(AppReply *out, int timeout_ms);
    // Waits for bytes until end: 1 appended to buf_, 0 closed by the
    // server, -1 time-out.
    int Fill(std::chrono::steady_clock::time_point end);
    int fd_ = -1;
    std::vector<uint8_t> buf_;
    std::deque<AppReply> kept_;
};

#endif
