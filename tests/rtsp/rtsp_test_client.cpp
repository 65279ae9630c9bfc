// The raw RTSP test client (see rtsp_test_client.h).
#include "tests/rtsp/rtsp_test_client.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// Opens a TCP socket, binds it to the source address in from when one is given, and connects to
// the loopback port; on any failure fd is left at -1, so connected() reports false.
rtsp_client::rtsp_client(int port, const char *from)
{
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && from != nullptr) {
        struct sockaddr_in src;
        memset(&src, 0, sizeof(src));
        src.sin_family = AF_INET;
        // A from that is not a dotted IPv4 address, or that cannot be bound, closes the socket;
        // the zero port in src lets the kernel pick the source port.
        if (inet_pton(AF_INET, from, &src.sin_addr) != 1 || bind(fd, (struct sockaddr *)&src, sizeof(src)) != 0) {
            ::close(fd);
            fd = -1;
            return;
        }
    }
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (struct sockaddr *)&a, sizeof(a)) != 0) {
        ::close(fd);
        fd = -1;
    }
}

rtsp_client::~rtsp_client() { close_now(); }

void rtsp_client::close_now()
{
    // Safe to call twice: a second call finds fd at -1 and only resets it, which the destructor
    // relies on after an earlier close_now.
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool rtsp_client::send_text(const std::string &text)
{
    size_t at = 0;
    while (fd >= 0 && at < text.size()) {
        // send may write only part of the text, hence the loop; MSG_NOSIGNAL makes a peer that has
        // closed give an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = send(fd, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        at += (size_t)n;
    }
    return fd >= 0;
}

// Reads exactly n bytes into out; false on close, error or time-out.
static bool read_n(int fd, size_t n, std::string *out, int limit_ms)
{
    while (n > 0) {
        struct pollfd p = {fd, POLLIN, 0};
        // limit_ms bounds each wait, not the whole read, so a slow trickle may take longer in
        // total.
        if (poll(&p, 1, limit_ms) <= 0)
            return false;
        char buf[4096];
        // Never asks for more than n bytes, so whatever follows this message stays in the socket
        // for the next call.
        ssize_t r = recv(fd, buf, n < sizeof(buf) ? n : sizeof(buf), 0);
        if (r <= 0)
            return false;
        out->append(buf, (size_t)r);
        n -= (size_t)r;
    }
    return true;
}

std::string rtsp_client::reply(int limit_ms)
{
    std::string head;
    // The head is read one byte at a time so that no body or frame byte past the blank line is
    // consumed.
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        if (!read_n(fd, 1, &head, limit_ms))
            return "";
        if (head.size() == 1 && head[0] == '$') {
            // An interleaved frame before the reply: pass over it.
            std::string h;
            if (!read_n(fd, 3, &h, limit_ms))
                return "";
            std::string skip;
            // Frame layout: channel byte, then a big-endian length; h[1]=0x01 and h[2]=0x2C give
            // 300 payload bytes to skip.
            if (!read_n(fd, ((uint8_t)h[1] << 8) | (uint8_t)h[2], &skip, limit_ms))
                return "";
            head.clear();
        }
    }
    const char *cl = strstr(head.c_str(), "Content-Length:");
    if (cl != nullptr) {
        std::string body;
        // 15 is the length of "Content-Length:"; atoi skips the blank after it; the match is
        // case-sensitive.
        if (!read_n(fd, (size_t)atoi(cl + 15), &body, limit_ms))
            return "";
        head += body;
    }
    return head;
}

std::string rtsp_client::request(const std::string &text, int limit_ms)
{
    if (!send_text(text))
        return "";
    return reply(limit_ms);
}

bool rtsp_client::closed(int limit_ms)
{
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, limit_ms) <= 0)
            return false;
        char buf[4096];
        ssize_t r = recv(fd, buf, sizeof(buf), 0);
        // An orderly end (0) and a reset both count as closed; any data read meanwhile is
        // discarded.
        if (r == 0 || (r < 0 && errno == ECONNRESET))
            return true;
        if (r < 0)
            return false;
    }
}

bool rtsp_client::frame(int *channel, std::vector<uint8_t> *payload, int limit_ms)
{
    std::string c;
    do {
        c.clear();
        if (!read_n(fd, 1, &c, limit_ms))
            return false;
    } while (c[0] != '$');
    std::string h;
    if (!read_n(fd, 3, &h, limit_ms))
        return false;
    *channel = (uint8_t)h[0];
    std::string body;
    if (!read_n(fd, ((uint8_t)h[1] << 8) | (uint8_t)h[2], &body, limit_ms))
        return false;
    payload->assign(body.begin(), body.end());
    return true;
}

std::string rtsp_req(const std::string &method, const std::string &url, int cseq, const std::string &headers)
{
    // Each header in headers must end in CRLF; the final CRLF is the blank line that ends the
    // request.
    return method + " " + url + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers + "\r\n";
}
