// The test's own phone-app client (see app_client.h).
#include "tests/net/app_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

// Runs the CRC bit by bit, high bit of each byte first, starting from 0. Each input bit is
// compared with the register's top bit, and 0x1021 is XORed in when they differ. Empty input
// returns 0.
uint16_t ac_crc16(const uint8_t *p, size_t n)
{
    uint32_t crc = 0;
    for (size_t i = 0; i < n; i++) {
        for (int bit = 7; bit >= 0; bit--) {
            bool top = (crc >> 15) & 1;
            bool in = (p[i] >> bit) & 1;
            // The register is held in 32 bits, so the mask keeps it at 16 after each shift.
            crc = (crc << 1) & 0xFFFF;
            if (top != in)
                crc ^= 0x1021;
        }
    }
    return (uint16_t)crc;
}

std::vector<uint8_t> ac_frame(uint8_t cmd, const std::string &payload, const std::string &token, uint16_t seq,
                              int len_field)
{
    // Header layout: bytes 0-3 magic, 4 cmd, 5-6 seq (high byte first), 7-8 flags, 9-40 token,
    // 41-42 payload length. The zero fill leaves the flags at zero and pads a short token.
    std::vector<uint8_t> f(43, 0);
    memcpy(f.data(), "ORBC", 4);
    f[4] = cmd;
    f[5] = seq >> 8;
    f[6] = seq & 0xFF;
    // A token longer than 32 bytes is cut at 32.
    for (size_t i = 0; i < 32 && i < token.size(); i++)
        f[9 + i] = (uint8_t)token[i];
    // A len_field of 0 or more is written instead of the real length, so a frame can claim a
    // length its bytes do not have.
    uint16_t len = len_field >= 0 ? (uint16_t)len_field : (uint16_t)payload.size();
    f[41] = len >> 8;
    f[42] = len & 0xFF;
    f.insert(f.end(), payload.begin(), payload.end());
    // The CRC covers header and payload and is appended high byte first. A frame is therefore 45
    // bytes plus the payload; an empty payload gives 45.
    uint16_t crc = ac_crc16(f.data(), f.size());
    f.push_back(crc >> 8);
    f.push_back(crc & 0xFF);
    return f;
}

bool ac_parse(const std::vector<uint8_t> &b, AppReply *out)
{
    // 45 bytes is a header plus CRC with an empty payload, the shortest frame.
    if (b.size() < 45)
        return false;
    size_t len = (size_t)b[41] << 8 | b[42];
    // For a length field of 2 the buffer needs 47 bytes. Bytes past the frame are ignored.
    if (b.size() < 45 + len)
        return false;
    out->magic.assign((const char *)b.data(), 4);
    out->cmd = b[4];
    out->seq = (uint16_t)(b[5] << 8 | b[6]);
    out->flag1 = b[7];
    out->flag2 = b[8];
    out->token.assign((const char *)b.data() + 9, 32);
    out->payload.assign((const char *)b.data() + 43, len);
    uint16_t crc = ac_crc16(b.data(), 43 + len);
    // A CRC mismatch still returns true; only crc_ok is false, so callers can check the CRC
    // themselves.
    out->crc_ok = b[43 + len] == (crc >> 8) && b[44 + len] == (crc & 0xFF);
    return true;
}

AppClient::~AppClient() { Close(); }

// A TCP socket bound to the source address from (dotted text), or to
// none when from is null: -1 when it could not be made.
static int SourceSocket(const char *from)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0 || from == nullptr)
        return fd;
    sockaddr_in src{};
    src.sin_family = AF_INET;
    if (inet_pton(AF_INET, from, &src.sin_addr) != 1 || bind(fd, (sockaddr *)&src, sizeof(src)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool AppClient::Connect(uint16_t port, const char *from)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The server may still be starting: try for a while.
    for (int i = 0; i < 300; i++) {
        // A fresh socket is made on every try because one whose connect failed is closed. A bind
        // failure ends the loop at once.
        fd_ = SourceSocket(from);
        if (fd_ < 0)
            return false;
        if (connect(fd_, (sockaddr *)&a, sizeof(a)) == 0)
            return true;
        close(fd_);
        fd_ = -1;
        // 300 tries with 100 ms sleeps come to about 30 s of waiting.
        usleep(100000);
    }
    return false;
}

void AppClient::Close()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

bool AppClient::SendRaw(const std::vector<uint8_t> &bytes)
{
    // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE. A partial send counts
    // as failure, and the rest is not sent.
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == (ssize_t)bytes.size();
}

bool AppClient::ReadFrame(AppReply *out, int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (buf_.size() >= 45) {
            // Bytes 41-42 give the frame's full size, so several frames in buf_ are split one per
            // call. Whatever follows stays in buf_.
            size_t total = 45 + ((size_t)buf_[41] << 8 | buf_[42]);
            if (buf_.size() >= total) {
                std::vector<uint8_t> one(buf_.begin(), buf_.begin() + total);
                buf_.erase(buf_.begin(), buf_.begin() + total);
                return ac_parse(one, out);
            }
        }
        // Both a close (0) and a time-out (-1) end with false. Partial bytes stay in buf_ for the
        // next read.
        if (Fill(end) <= 0)
            return false;
    }
}

int AppClient::Fill(std::chrono::steady_clock::time_point end)
{
    // The time left is recomputed on each call, so repeated Fill calls share one deadline.
    int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
    if (left <= 0)
        return -1;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, left) <= 0)
        return -1;
    uint8_t tmp[2048];
    ssize_t n = recv(fd_, tmp, sizeof(tmp), 0);
    // A peer close (0) and a recv error are both reported as 0.
    if (n <= 0)
        return 0;
    buf_.insert(buf_.end(), tmp, tmp + n);
    return 1;
}

bool AppClient::Next(AppReply *out, int timeout_ms)
{
    // Frames set aside by Call or WaitNote come first, in arrival order.
    if (!kept_.empty()) {
        *out = kept_.front();
        kept_.pop_front();
        return true;
    }
    return ReadFrame(out, timeout_ms);
}

bool AppClient::Call(uint8_t cmd, const std::string &payload, AppReply *out, int timeout_ms)
{
    if (!SendRaw(ac_frame(cmd, payload, token, seq++)))
        return false;
    AppReply r;
    // Replies are matched by cmd alone, not seq. Each ReadFrame gets the whole timeout again, so
    // steady unrelated frames can stretch the total wait.
    while (ReadFrame(&r, timeout_ms)) {
        if (r.cmd == cmd) {
            *out = r;
            return true;
        }
        kept_.push_back(r);
    }
    return false;
}

bool AppClient::Login(const std::string &name, const std::string &password, AppReply *out)
{
    AppReply r;
    if (!Call(1, "username:" + name + "&passwd:" + password, &r))
        return false;
    if (out)
        *out = r;
    // On refusal the token is left unchanged, but *out still holds the reply.
    if (r.payload == "LOGINERROR")
        return false;
    token = r.token;
    return true;
}

bool AppClient::WaitNote(uint8_t cmd, std::string *text, int timeout_ms, AppReply *frame)
{
    // Erasing and then returning at once keeps the iterator use valid. The earliest kept match
    // wins.
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->cmd == cmd) {
            *text = it->payload;
            if (frame != nullptr)
                *frame = *it;
            kept_.erase(it);
            return true;
        }
    }
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    AppReply r;
    for (;;) {
        // One deadline covers every frame read here, unlike Call.
        int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !ReadFrame(&r, left))
            return false;
        if (r.cmd == cmd) {
            *text = r.payload;
            if (frame != nullptr)
                *frame = r;
            return true;
        }
        kept_.push_back(r);
    }
}

bool AppClient::WaitClosed(int timeout_ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Data that arrives is appended to buf_ and ignored. The loop ends with true on close and
        // false on time-out.
        int rc = Fill(end);
        if (rc <= 0)
            return rc == 0;
    }
}
