// A raw RTSP client for the server's tests: one TCP connection to the
// board's port 554, requests as text, replies read whole (head and body),
// interleaved '$' frames read one by one. Every wait has a generous limit.
#ifndef RTSP_TEST_CLIENT_H
#define RTSP_TEST_CLIENT_H

#include <stdint.h>

#include <string>
#include <vector>

struct rtsp_client {
    int fd = -1;
    // from: the source address (another loopback address, 127.0.0.2 say,
    // is another peer to the server); the default one when null.
    explicit rtsp_client(int port = 554, const char *from = nullptr);
    ~rtsp_client();
    bool connected() const { return fd >= 0; }
    bool send_text(const std::string &text);
    // One reply (head and Content-Length body); empty when the connection
    // closed or nothing came within the limit.
    std::string reply(int limit_ms = 30000);
    std::string request(const std::string &text, int limit_ms = 30000);
    // True when the server closed the connection within the limit.
    bool closed(int limit_ms = 30000);
    // The next interleaved frame: its channel and payload; false on close
    // or time-out. Text between frames is skipped.
    bool frame(int *channel, std::vector<uint8_t> *payload, int limit_ms = 30000);
    void close_now();
};

// "OPTIONS rtsp://127.0.0.1/live.sdp RTSP/1.0\r\nCSeq: n\r\n...\r\n\r\n"
std::string rtsp_req(const std::string &method, const std::string &url, int cseq,
                     const std::string &headers = "");

#endif
