// The RTSP push client in process: URL parsing, the Digest response, what
// is read from answers, the RTP packetiser, and pushes against scripted
// servers on the board's loopback (requests, session, authorization,
// interleaved or UDP packets, TEARDOWN and the closed connection); then the
// helpers nothing calls: keep-alive options, the RTP connection of its own,
// link state and the Wi-Fi station's state from the board's iwpriv.
#include "net/cdr_rtsp_push.h"

#include "boardsim/board_state.h"
#include "core/cdr_live_stream.h"
#include "vehicle/bb_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(PushUrl, Parts)
{
    struct {
        const char *url;
        int rc;
        const char *user, *passwd, *addr;
        int port;
        const char *rest;
    } cases[] = {
        {"rtsp://u1:pw@10.1.2.3:8554/live/x", 0, "u1", "pw", "10.1.2.3", 8554, "rtsp://10.1.2.3:8554/live/x"},
        {"rtsp://127.0.0.1:554/a", 0, "", "", "127.0.0.1", 554, "rtsp://127.0.0.1:554/a"},
        {"rtsp://user@127.0.0.1:1/a", 0, "user", "", "127.0.0.1", 1, "rtsp://127.0.0.1:1/a"},
        {"rtsp://a:p@ss@127.0.0.1:9/a", 0, "a", "p@ss", "127.0.0.1", 9, "rtsp://127.0.0.1:9/a"},
        // no port: "get port fails", port -1 (the connect then fails)
        {"rtsp://u:p@127.0.0.1/a", 0, "u", "p", "127.0.0.1", -1, "rtsp://127.0.0.1/a"},
        {"rtsp://127.0.0.1:x/a", 0, "", "", "127.0.0.1", -1, "rtsp://127.0.0.1:x/a"},
        {"rtsp://127.0.0.1:70000/a", 0, "", "", "127.0.0.1", -1, "rtsp://127.0.0.1:70000/a"},
        // fields that do not fit, or are not what they must be
        {"rtsp://u:0123456789012345678901@127.0.0.1:1/a", -1, "", "", "", -1, ""},
        {"rtsp://01234567890123456789:p@127.0.0.1:1/a", -1, "", "", "", -1, ""},
        {"rtsp://1234567890123456:1/a", -1, "", "", "", -1, ""},
        {"rtsp://camera.example:554/a", -1, "", "", "", -1, ""},
        {"http://127.0.0.1:80/a", -1, "", "", "", -1, ""},
        {"", -1, "", "", "", -1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url);
        cdr_push_url_t u;
        ASSERT_EQ(cdr_rtsp_push_parse_url(c.url, &u), c.rc);
        if (c.rc != 0)
            continue;
        EXPECT_STREQ(u.user, c.user);
        EXPECT_STREQ(u.passwd, c.passwd);
        EXPECT_STREQ(u.addr, c.addr);
        EXPECT_EQ(u.port, c.port);
        EXPECT_STREQ(u.url, c.rest);
    }
    std::string longest = "rtsp://127.0.0.1:1/" + std::string(CDR_PUSH_URL_MAX - 19, 'a');
    cdr_push_url_t u;
    EXPECT_EQ(cdr_rtsp_push_parse_url(longest.c_str(), &u), 0);
    EXPECT_EQ(cdr_rtsp_push_parse_url((longest + "a").c_str(), &u), -1);
}

TEST(PushDigest, KnownResponses)
{
    // The example of RFC 2069 (RFC 2617 without qop), and the same request
    // with the password of RFC 2617's example.
    struct {
        const char *passwd, *want;
    } cases[] = {
        {"CircleOfLife", "1949323746fe6a43ef61f9606e7febea"},
        {"Circle Of Life", "670fd8c2df070c60b045671b8b24ff02"},
    };
    for (const auto &c : cases) {
        char out[33];
        cdr_rtsp_push_digest_calc("Mufasa", "testrealm@host.com", c.passwd, "GET", "/dir/index.html",
                                  "dcd98b7102dd2f0e8b11d0f600bfb0c093", out);
        EXPECT_STREQ(out, c.want);
    }
}

TEST(PushAnswer, SessionChallengeStatus)
{
    struct {
        const char *answer;
        int status;
        int session_rc;
        const char *session;
        int challenge;
        const char *realm, *nonce;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 1234;timeout=60\r\n\r\n", 200, 0, "1234", 0, "", ""},
        {"RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: 1234\r\n\r\n", 200, 0, "1234", 0, "", ""},
        {"RTSP/1.0 200 OK\r\nsession:   abcd ;timeout=5\r\n\r\n", 200, 0, "abcd", 0, "", ""},
        {"RTSP/1.0 200 OK\r\nX-Session: 99\r\n\r\n", 200, -1, "", 0, "", ""},
        {"RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\nSession: 7\r\n", 200, -1, "", 0, "", ""},
        {"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Basic realm=\"b\"\r\n"
         "WWW-Authenticate: Digest realm=\"GStreamer RTSP Server\", nonce=\"0123456789abcdef\"\r\n\r\n",
         401, -1, "", 1, "GStreamer RTSP Server", "0123456789abcdef"},
        {"RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest nonce=\"n1\", realm=\"r1\", opaque=\"o\"\r\n\r\n",
         401, -1, "", 1, "r1", "n1"},
        {"RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r1\"\r\n\r\n", 401, -1, "", -1, "", ""},
        {"RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"r1\"\r\n\r\n", 401, -1, "", -1, "", ""},
        {"RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"\r\n\r\n", 401, -1, "", -1, "", ""},
        {"HTTP/1.1 200 OK\r\n\r\n", -1, -1, "", 0, "", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(cdr_rtsp_push_status(c.answer), c.status);
        char session[CDR_PUSH_SESSION_LEN] = "";
        EXPECT_EQ(cdr_rtsp_push_parse_session(c.answer, session, sizeof(session)), c.session_rc);
        if (c.session_rc == 0) {
            EXPECT_STREQ(session, c.session);
        }
        char realm[CDR_PUSH_REALM_LEN] = "", nonce[CDR_PUSH_NONCE_LEN] = "";
        EXPECT_EQ(cdr_rtsp_push_parse_challenge(c.answer, realm, sizeof(realm), nonce, sizeof(nonce)), c.challenge);
        if (c.challenge == 1) {
            EXPECT_STREQ(realm, c.realm);
            EXPECT_STREQ(nonce, c.nonce);
        }
    }
    // Fields that do not fit their buffers are refused, not cut.
    std::string long_session = "RTSP/1.0 200 OK\r\nSession: " + std::string(CDR_PUSH_SESSION_LEN, '7') + "\r\n\r\n";
    char session[CDR_PUSH_SESSION_LEN];
    EXPECT_EQ(cdr_rtsp_push_parse_session(long_session.c_str(), session, sizeof(session)), -1);
    std::string long_nonce = "RTSP/1.0 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"" +
                             std::string(CDR_PUSH_NONCE_LEN, 'n') + "\"\r\n\r\n";
    char realm[CDR_PUSH_REALM_LEN], nonce[CDR_PUSH_NONCE_LEN];
    EXPECT_EQ(cdr_rtsp_push_parse_challenge(long_nonce.c_str(), realm, sizeof(realm), nonce, sizeof(nonce)), -1);
}

TEST(PushAnswer, ServerPort)
{
    struct {
        const char *answer;
        int port;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP/UDP;unicast;client_port=25174-25175;server_port=6970-6971\r\n\r\n",
         6970},
        {"RTSP/1.0 200 OK\r\ntransport: RTP/AVP/UDP;server_port=5000;mode=record\r\n\r\n", 5000},
        {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP/UDP;client_port=25174-25175\r\n\r\n", -1},
        {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP/UDP;server_port=-6971\r\n\r\n", -1},
        {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP/UDP;server_port=70000-70001\r\n\r\n", -1},
        {"RTSP/1.0 200 OK\r\nTransport: RTP/AVP/UDP;server_port=1234567-8\r\n\r\n", -1},
        {"RTSP/1.0 200 OK\r\nSession: 1\r\n\r\nTransport: server_port=9-10\r\n", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(cdr_rtsp_push_parse_server_port(c.answer), c.port);
    }
}

TEST(PushAnswer, WhereAnAnswerEnds)
{
    struct {
        std::string buf;
        int len;
    } cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", 28},
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\nRTSP/1.0 200", 28},
        {"RTSP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nabcd$", 42},
        {"RTSP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nab", 0},
        {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0},
        {"RTS", 0},
        {"RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", -1},
        {"RTSP/1.0 200 OK\r\nContent-Length: x\r\n\r\n", -1},
        {"GET / HTTP/1.1\r\n\r\n", -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.buf);
        EXPECT_EQ(cdr_rtsp_push_answer_len(c.buf.data(), c.buf.size()), c.len);
    }
}

struct Packets {
    std::vector<std::vector<uint8_t>> list;
};

int Collect(void *ctx, const uint8_t *p, int len)
{
    ((Packets *)ctx)->list.emplace_back(p, p + len);
    return len;
}

TEST(PushRtp, SingleAndFragments)
{
    struct {
        int len;                  // NAL unit without start code
        std::vector<int> payload; // payload bytes after the RTP header
    } cases[] = {
        {5, {5}},
        {500, {500}},
        {501, {501}},                 // fits one fragment's room: sent whole
        {502, {502, 3}},
        {1000, {502, 501}},           // 500 and 499 bytes of the unit
        {1001, {502, 502}},           // exact multiple: no empty last fragment
        {1501, {502, 502, 502}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.len);
        std::vector<uint8_t> nal((size_t)c.len);
        nal[0] = 0x65;   // NRI 3, IDR
        for (int i = 1; i < c.len; i++)
            nal[(size_t)i] = (uint8_t)(i * 13);
        Packets out;
        uint16_t seq = 0xFFFE;
        cdr_rtsp_push_packetise(nal.data(), c.len, 0x11223344, &seq, Collect, &out);
        ASSERT_EQ(out.list.size(), c.payload.size());
        std::vector<uint8_t> rebuilt;
        for (size_t i = 0; i < out.list.size(); i++) {
            const auto &p = out.list[i];
            bool last = i + 1 == out.list.size();
            ASSERT_EQ((int)p.size() - 12, c.payload[i]);
            EXPECT_EQ(p[0], 0x80);
            EXPECT_EQ(p[1], (last ? 0x80 : 0) | 96) << "marker only on the last packet";
            EXPECT_EQ(((p[2] << 8) | p[3]), (uint16_t)(0xFFFE + i));
            EXPECT_EQ(((uint32_t)p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]), 0x11223344u);
            EXPECT_EQ(((uint32_t)p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11]), 0x0Au);
            if (out.list.size() == 1) {
                rebuilt.assign(p.begin() + 12, p.end());
                continue;
            }
            EXPECT_EQ(p[12], 0x60 | 28);
            EXPECT_EQ(p[13], 5 | (i == 0 ? 0x80 : 0) | (last ? 0x40 : 0));
            EXPECT_GT(p.size(), 14u) << "an empty fragment";
            if (i == 0)
                rebuilt.push_back(0x65);
            rebuilt.insert(rebuilt.end(), p.begin() + 14, p.end());
        }
        EXPECT_EQ(rebuilt, nal);
        EXPECT_EQ(seq, (uint16_t)(0xFFFE + c.payload.size()));
    }
}

// A socket of this type bound to a free port of the loopback (listening
// when a stream socket); its port into *port.
int BindLoopback(int type, int *port)
{
    int sock = socket(AF_INET, type, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(sock, (sockaddr *)&sa, sizeof(sa));
    if (type == SOCK_STREAM)
        listen(sock, 1);
    socklen_t l = sizeof(sa);
    getsockname(sock, (sockaddr *)&sa, &l);
    *port = ntohs(sa.sin_port);
    return sock;
}

// What a scripted server does beyond answering 200 OK with the session
// "77aa;timeout=60" to SETUP.
struct Script {
    bool digest = false;            // challenge the first ANNOUNCE
    const char *announce_session = nullptr;   // a Session header on the ANNOUNCE answers
    int udp_port = 0;               // the server_port named to a UDP SETUP
    bool setup_session = true;      // a Session header on the SETUP answer
};

// A scripted RECORD server on the loopback: answers each request as told
// and keeps what it received.
class ScriptedServer {
public:
    explicit ScriptedServer(bool digest) : ScriptedServer(Script{digest, nullptr, 0}) {}
    explicit ScriptedServer(const Script &script) : script_(script)
    {
        lsock_ = BindLoopback(SOCK_STREAM, &port_);
        thread_ = std::thread([this] { Run(); });
    }
    // Waits for the server's end (after TEARDOWN, or a failed read).
    void Join()
    {
        if (thread_.joinable())
            thread_.join();
    }
    ~ScriptedServer()
    {
        Join();
        close(lsock_);
    }
    int port() const { return port_; }
    std::vector<std::string> requests;
    std::vector<uint8_t> interleaved;   // the RTP bytes received, with their '$' framing
    bool closed_after_teardown = false;

private:
    // Reads up to the end of one request (these carry no body but ANNOUNCE).
    bool ReadRequest(int s, std::string *buf, std::string *req)
    {
        for (;;) {
            while (!buf->empty() && (*buf)[0] == '$') {
                if (buf->size() < 4)
                    break;
                size_t n = 4 + ((uint8_t)(*buf)[2] << 8 | (uint8_t)(*buf)[3]);
                if (buf->size() < n)
                    break;
                interleaved.insert(interleaved.end(), buf->begin(), buf->begin() + (long)n);
                buf->erase(0, n);
            }
            size_t end = buf->find("\r\n\r\n");
            if (!buf->empty() && (*buf)[0] != '$' && end != std::string::npos) {
                size_t body = 0;
                size_t cl = buf->find("Content-Length: ");
                if (cl != std::string::npos && cl < end)
                    body = (size_t)atoi(buf->c_str() + cl + 16);
                if (buf->size() >= end + 4 + body) {
                    *req = buf->substr(0, end + 4 + body);
                    buf->erase(0, end + 4 + body);
                    return true;
                }
            }
            pollfd pfd = {s, POLLIN, 0};
            if (poll(&pfd, 1, 60000) != 1)
                return false;
            char tmp[4096];
            ssize_t n = recv(s, tmp, sizeof(tmp), 0);
            if (n <= 0)
                return false;
            buf->append(tmp, (size_t)n);
        }
    }
    void Run()
    {
        int s = accept(lsock_, nullptr, nullptr);
        if (s < 0)
            return;
        std::string buf, req;
        int announces = 0;
        while (ReadRequest(s, &buf, &req)) {
            requests.push_back(req);
            std::string cseq = req.substr(req.find("CSeq: ") + 6);
            cseq = cseq.substr(0, cseq.find("\r\n"));
            std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
            if (req.rfind("ANNOUNCE", 0) == 0 && script_.digest && announces++ == 0)
                head = "RTSP/1.0 401 Unauthorized\r\nCSeq: " + cseq +
                       "\r\nWWW-Authenticate: Digest realm=\"GStreamer RTSP Server\", nonce=\"5f3c0a\"\r\n";
            if (req.rfind("ANNOUNCE", 0) == 0 && script_.announce_session != nullptr)
                head += std::string("Session: ") + script_.announce_session + "\r\n";
            if (req.rfind("SETUP", 0) == 0 && script_.setup_session)
                head += "Session: 77aa;timeout=60\r\n";
            if (req.rfind("SETUP", 0) == 0 && req.find("RTP/AVP/UDP") != std::string::npos && script_.udp_port != 0)
                head += "Transport: RTP/AVP/UDP;unicast;client_port=25174-25175;server_port=" +
                        std::to_string(script_.udp_port) + "-" + std::to_string(script_.udp_port + 1) +
                        ";mode=record\r\n";
            std::string answer = head + "\r\n";
            if (req.rfind("TEARDOWN", 0) == 0)
                answer = std::string("$\x01\x00\x03xyz", 7) + answer;   // an RTCP frame before the answer
            send(s, answer.data(), answer.size(), MSG_NOSIGNAL);
            if (req.rfind("TEARDOWN", 0) == 0) {
                char c;
                pollfd pfd = {s, POLLIN, 0};
                closed_after_teardown = poll(&pfd, 1, 60000) == 1 && recv(s, &c, 1, 0) == 0;
                break;
            }
        }
        close(s);
    }

    Script script_;
    int lsock_;
    int port_;
    std::thread thread_;
};

std::string Header(const std::string &req, const std::string &name)
{
    size_t p = req.find("\r\n" + name + ": ");
    if (p == std::string::npos)
        return "";
    p += name.size() + 4;
    return req.substr(p, req.find("\r\n", p) - p);
}

// A UDP socket on the loopback standing for the server's RTP port.
struct UdpPort {
    int sock = -1;
    int port = 0;
    UdpPort() { sock = BindLoopback(SOCK_DGRAM, &port); }
    ~UdpPort() { close(sock); }
    // The datagrams that arrive, until n came or none came for a minute.
    std::vector<std::vector<uint8_t>> Receive(size_t n)
    {
        std::vector<std::vector<uint8_t>> got;
        while (got.size() < n) {
            pollfd pfd = {sock, POLLIN, 0};
            if (poll(&pfd, 1, 60000) != 1)
                break;
            uint8_t buf[2048];
            ssize_t len = recv(sock, buf, sizeof(buf), 0);
            if (len > 0)
                got.emplace_back(buf, buf + len);
        }
        return got;
    }
};

TEST(PushSession, RequestsAgainstScriptedServers)
{
    struct {
        const char *name;
        bool digest, udp, easy;
        const char *announce_session;
        // Session header of SETUP, and of RECORD and TEARDOWN
        const char *setup_session, *later_session;
    } cases[] = {
        {"digest", true, false, false, nullptr, "", "77aa"},
        {"open", false, false, false, nullptr, "", "77aa"},
        // the session comes from the first answer that carries one
        {"open, session at ANNOUNCE", false, false, false, "11bb", "11bb", "11bb"},
        {"rtp over udp", false, true, false, nullptr, "", "77aa"},
        // easy push: no session in SETUP; its answer's whole session line
        {"easy push", false, false, true, "11bb", "", "77aa;timeout=60"},
        {"easy push, digest", true, false, true, "11bb", "11bb", "77aa;timeout=60"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        UdpPort rtp;
        ScriptedServer server(Script{c.digest, c.announce_session, rtp.port});
        rtp_over_udp = c.udp;
        easy_push_flag = c.easy;
        std::string url = "rtsp://cam:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/live";
        std::string plain = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/live";
        g_VexaAckBag[0] = 0;
        cdr_rtsp_push_start(url.c_str());
        EXPECT_EQ(g_VexaAckBag[0], 0);
        EXPECT_EQ(g_ucRealtimePushAVFlag, 1);
        if (c.udp) {
            EXPECT_EQ(g_iUDPSeverPortOfRtpSession, rtp.port);
            EXPECT_NE(g_RtpSessionUdpSock, -1);
        }
        std::vector<uint8_t> frame = {0, 0, 0, 1, 0x41};
        frame.resize(1200, 0x5A);
        EXPECT_EQ(cdr_rtsp_push_frame(frame.data(), (int)frame.size(), 1000000), 0);
        EXPECT_EQ(cdr_rtsp_push_frame(frame.data(), 4, 0), -1);
        std::vector<std::vector<uint8_t>> datagrams = c.udp ? rtp.Receive(3) : std::vector<std::vector<uint8_t>>();
        EXPECT_EQ(cdr_rtsp_push_teardown(url.c_str()), 1);
        cdr_rtsp_push_end();
        cdr_rtsp_push_timer_stop();
        rtp_over_udp = 0;
        easy_push_flag = 0;
        EXPECT_EQ(g_ucRealtimePushAVFlag, 0);
        EXPECT_EQ(g_RtpSessionUdpSock, -1);
        EXPECT_EQ(cdr_rtsp_push_send(frame.data(), 100), -1);   // no push: nothing sent
        server.Join();

        std::vector<std::string> methods = {"OPTIONS", "ANNOUNCE", "ANNOUNCE", "SETUP", "RECORD", "TEARDOWN"};
        if (!c.digest)
            methods.erase(methods.begin() + 2);
        ASSERT_EQ(server.requests.size(), methods.size());
        for (size_t i = 0; i < methods.size(); i++) {
            const std::string &req = server.requests[i];
            SCOPED_TRACE(req);
            std::string uri = plain + (methods[i] == "SETUP" ? "/streamid=0" : "");
            EXPECT_EQ(req.rfind(methods[i] + " " + uri + " RTSP/1.0\r\n", 0), 0u);
            EXPECT_EQ(Header(req, "CSeq"), std::to_string(1 + i)) << "CSeq from 1 on each connection";
            EXPECT_EQ(Header(req, "User-Agent"), "Lavf57.28.100");
            if (methods[i] == "SETUP") {
                EXPECT_EQ(Header(req, "Session"), c.setup_session);
                EXPECT_EQ(Header(req, "Transport"), c.udp ? "RTP/AVP/UDP;unicast;client_port=25174-25175;mode=record"
                                                          : "RTP/AVP/TCP;unicast;interleaved=0-1;mode=record");
            } else if (methods[i] == "RECORD" || methods[i] == "TEARDOWN") {
                EXPECT_EQ(Header(req, "Session"), c.later_session);
            }
            bool authorized = c.digest && i >= 2;
            std::string auth = Header(req, "Authorization");
            if (!authorized) {
                EXPECT_EQ(auth, "");
                continue;
            }
            char want[33];
            cdr_rtsp_push_digest_calc("cam", "GStreamer RTSP Server", "s3cret", methods[i].c_str(), plain.c_str(),
                                      "5f3c0a", want);
            EXPECT_EQ(auth, "Digest username=\"cam\", realm=\"GStreamer RTSP Server\", nonce=\"5f3c0a\", uri=\"" +
                                plain + "\", response=\"" + want + "\"");
        }
        EXPECT_NE(server.requests[1].find("\r\n\r\nv=0\r\n"), std::string::npos);
        EXPECT_NE(server.requests[1].find("c=IN IP4 127.0.0.1\r\n"), std::string::npos);
        EXPECT_EQ(server.requests.back().find("s3cret"), std::string::npos);

        // 1196 bytes of NAL unit: fragments of 500, 500 and 195 bytes; time
        // stamp 1 s at 90 kHz. Interleaved: "$", channel 0, length, packet;
        // by UDP: the packet alone.
        std::vector<std::vector<uint8_t>> packets = datagrams;
        const std::vector<uint8_t> &in = server.interleaved;
        for (size_t off = 0; off + 4 <= in.size();) {
            EXPECT_EQ(in[off], '$');
            EXPECT_EQ(in[off + 1], 0);
            size_t n = (size_t)(in[off + 2] << 8 | in[off + 3]);
            packets.emplace_back(in.begin() + (long)off + 4, in.begin() + (long)std::min(in.size(), off + 4 + n));
            off += 4 + n;
        }
        EXPECT_EQ(c.udp, in.empty());
        std::vector<size_t> lens;
        for (const auto &p : packets) {
            lens.push_back(p.size());
            ASSERT_GE(p.size(), 12u);
            EXPECT_EQ(p[0], 0x80);
            EXPECT_EQ(((uint32_t)p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]), 90000u);
        }
        EXPECT_EQ(lens, std::vector<size_t>({514, 514, 209}));
        EXPECT_TRUE(server.closed_after_teardown);
    }
}

// No answer up to SETUP names a session: RECORD is never sent and the
// start fails; a session at ANNOUNCE alone is enough.
TEST(PushSession, NoSessionFailsTheStart)
{
    const struct {
        const char *name;
        bool digest;
        const char *announce_session;
        bool fails;
    } cases[] = {
        {"open", false, nullptr, true},
        {"digest", true, nullptr, true},
        {"open, session at ANNOUNCE", false, "11bb", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Script script{c.digest, c.announce_session, 0};
        script.setup_session = false;
        ScriptedServer server(script);
        std::string url = "rtsp://cam:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/s";
        g_VexaAckBag[0] = 0;
        testing::internal::CaptureStdout();
        cdr_rtsp_push_start(url.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_VexaAckBag[0], c.fails ? 1 : 0);
        EXPECT_EQ(g_ucRealtimePushAVFlag, c.fails ? 0 : 1);
        EXPECT_EQ(out.find("get session fails") != std::string::npos, c.fails) << out;
        if (!c.fails) {
            EXPECT_EQ(cdr_rtsp_push_teardown(url.c_str()), 1);
            cdr_rtsp_push_end();
            cdr_rtsp_push_timer_stop();
        }
        server.Join();
        ASSERT_FALSE(server.requests.empty());
        EXPECT_EQ(server.requests.back().rfind(c.fails ? "SETUP " : "TEARDOWN ", 0), 0u);
    }
}

TEST(PushSession, UdpWithoutServerPortFailsTheStart)
{
    // The SETUP answer names no server_port: packets would have nowhere to go.
    ScriptedServer server(false);
    rtp_over_udp = 1;
    std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/u";
    g_VexaAckBag[0] = 0;
    cdr_rtsp_push_start(url.c_str());
    rtp_over_udp = 0;
    EXPECT_EQ(g_VexaAckBag[0], 1);
    EXPECT_EQ(g_ucRealtimePushAVFlag, 0);
    EXPECT_EQ(g_RtpSessionUdpSock, -1);
}

TEST(PushSession, RefusedServerFailsTheStart)
{
    // A port with no server: the connect fails, and so does the start.
    int port = 0;
    close(BindLoopback(SOCK_STREAM, &port));
    const std::string urls[] = {
        "rtsp://127.0.0.1:" + std::to_string(port) + "/x",
        "rtsp://127.0.0.1/x",
        "rtsp://u:" + std::string(40, 'p') + "@127.0.0.1:1/x",
    };
    for (const auto &url : urls) {
        SCOPED_TRACE(url);
        g_VexaAckBag[0] = 0;
        cdr_rtsp_push_start(url.c_str());
        EXPECT_EQ(g_VexaAckBag[0], 1);
        EXPECT_EQ(g_ucRealtimePushAVFlag, 0);
    }
}

TEST(PushTimer, SecondPeriodWithoutKeepAliveEndsThePush)
{
    ScriptedServer server(false);
    std::string url = "rtsp://127.0.0.1:" + std::to_string(server.port()) + "/k";
    cdr_rtsp_push_start(url.c_str());
    ASSERT_EQ(g_ucRealtimePushAVFlag, 1);
    cdr_rtsp_push_keepalive();
    PushTimerProcess(0);
    EXPECT_EQ(g_ucRealtimePushAVFlag, 1);
    cdr_rtsp_push_keepalive();   // the platform confirms: counting starts again
    PushTimerProcess(0);
    EXPECT_EQ(g_ucRealtimePushAVFlag, 1);
    PushTimerProcess(0);
    EXPECT_EQ(g_ucRealtimePushAVFlag, 0);
    server.Join();
    ASSERT_FALSE(server.requests.empty());
    EXPECT_EQ(server.requests.back().rfind("TEARDOWN " + url + " RTSP/1.0\r\n", 0), 0u);
    EXPECT_TRUE(server.closed_after_teardown);
}

// A listener on the loopback that accepts one connection.
struct Listener {
    int sock = -1;
    int port = 0;
    Listener() { sock = BindLoopback(SOCK_STREAM, &port); }
    ~Listener() { close(sock); }
};

int GetOpt(int sock, int level, int name)
{
    int v = -1;
    socklen_t l = sizeof(v);
    getsockopt(sock, level, name, &v, &l);
    return v;
}

TEST(PushExtra, KeepAliveOptionsAndRtpConnection)
{
    Listener server;
    ASSERT_EQ(cdr_rtsp_push_rtp_tcp_connect("127.0.0.1", server.port), 1);
    ASSERT_GE(g_RtpSessionTcpSock, 0);
    int peer = accept(server.sock, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(send(g_RtpSessionTcpSock, "rtp", 3, MSG_NOSIGNAL), 3);
    char got[4] = "";
    ASSERT_EQ(recv(peer, got, 3, MSG_WAITALL), 3);
    EXPECT_STREQ(got, "rtp");
    close(peer);

    ASSERT_EQ(cdr_rtsp_push_tcp_keepalive(g_RtpSessionTcpSock), 0);
    EXPECT_EQ(GetOpt(g_RtpSessionTcpSock, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(GetOpt(g_RtpSessionTcpSock, IPPROTO_TCP, TCP_KEEPIDLE), 24);
    EXPECT_EQ(GetOpt(g_RtpSessionTcpSock, IPPROTO_TCP, TCP_KEEPINTVL), 2);
    EXPECT_EQ(GetOpt(g_RtpSessionTcpSock, IPPROTO_TCP, TCP_KEEPCNT), 10);
    close(g_RtpSessionTcpSock);
    g_RtpSessionTcpSock = -1;
    EXPECT_EQ(cdr_rtsp_push_tcp_keepalive(-1), -1);

    // Nobody listens any more, or the address is none.
    int port = server.port;
    close(server.sock);
    server.sock = -1;
    EXPECT_EQ(cdr_rtsp_push_rtp_tcp_connect("127.0.0.1", port), 0);
    EXPECT_EQ(cdr_rtsp_push_rtp_tcp_connect("camera.example", port), 0);
    EXPECT_EQ(g_RtpSessionTcpSock, -1);
}

TEST(PushExtra, LinkState)
{
    EXPECT_EQ(cdr_net_link_state("lo"), 0);
    EXPECT_EQ(cdr_net_link_state("nosuchif0"), 2);
    EXPECT_EQ(cdr_net_link_state("an-interface-name-too-long"), 2);
    // The board has no Wi-Fi interface: nothing to report, and no exit.
    EXPECT_EQ(cdr_net_link_report(), 2);
}

TEST(PushExtra, WifiConnectionState)
{
    const std::string ap = BOARD_RUN_DIR "/" BOARD_WIFI_AP_NAME;
    struct {
        const char *ap;   // nullptr: not connected
        int rc;
    } cases[] = {
        {"tavrec-home", 0},
        {nullptr, 255},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ap != nullptr ? c.ap : "none");
        unlink(ap.c_str());
        if (c.ap != nullptr) {
            FILE *fp = fopen(ap.c_str(), "w");
            ASSERT_NE(fp, nullptr);
            fprintf(fp, "%s\n", c.ap);
            fclose(fp);
        }
        EXPECT_EQ(cdr_wifi_conn_status(), c.rc);
    }
    unlink(ap.c_str());
}

}  // namespace
