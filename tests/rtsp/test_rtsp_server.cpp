// The RTSP server in process on a board (port 554), with raw-socket
// clients: the request cases as one table, RTP packetisation over TCP and
// UDP, RTCP sender reports, the five client slots, shared fairly by
// address, and the closing of idle connections (never answered: 10 s; not
// played, keep-alives or not: 60 s after the accept), status 5 for a
// client that tears down or vanishes, and the take-over of a session (the
// displaced client is told and closed and reports nothing), also five
// players taking it over in turn, in any order; floods of junk connections
// and of requests write a few hundred lines. A feeder thread plays the
// live session's producer at 30 frames/s with NAL units around the packet
// limits.
#include "librtsp/cdr_rtsp.h"
#include "librtsp/rtspd.h"
#include "tests/rtsp/rtsp_test_client.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

static const char *LIVE = "rtsp://127.0.0.1/live.sdp";
static const char *TRACK = "rtsp://127.0.0.1:554/live.sdp/track1";

// NAL unit sizes (without start code) the feeder cycles through.
static const int g_sizes[] = {1440, 1441, 1444, 1445, 100, 5000};
static const int g_nsizes = sizeof(g_sizes) / sizeof(g_sizes[0]);

static int g_live = -1;
// Never destroyed: the server's threads may report while the test exits.
static std::mutex &g_status_mu = *new std::mutex;
static std::condition_variable &g_status_cv = *new std::condition_variable;
static std::vector<int> &g_live_status = *new std::vector<int>;

static int live_cb(int m)
{
    std::lock_guard<std::mutex> lk(g_status_mu);
    g_live_status.push_back(m);
    g_status_cv.notify_all();
    return 0;
}

static int count_status(int m)
{
    std::lock_guard<std::mutex> lk(g_status_mu);
    int n = 0;
    for (int s : g_live_status)
        n += s == m;
    return n;
}

static bool wait_status_count(int m, int n, int limit_s = 60)
{
    std::unique_lock<std::mutex> lk(g_status_mu);
    return g_status_cv.wait_for(lk, std::chrono::seconds(limit_s), [&] {
        int k = 0;
        for (int s : g_live_status)
            k += s == m;
        return k >= n;
    });
}

// The byte at position i of the NAL unit of frame k.
static uint8_t nal_byte(uint64_t k, int i)
{
    return i == 0 ? 0x41 : (uint8_t)(k * 7 + i);
}

static void feeder(void)
{
    std::vector<uint8_t> buf(4 + 5000);
    for (uint64_t k = 0;; k++) {
        int n = g_sizes[k % g_nsizes];
        buf[0] = buf[1] = buf[2] = 0;
        buf[3] = 1;
        for (int i = 0; i < n; i++)
            buf[4 + i] = nal_byte(k, i);
        cdr_rtsp_send_frame(g_live, buf.data(), 4 + n, k * 33333);
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
}

class RtspServer : public testing::Environment {
  public:
    void SetUp() override
    {
        ASSERT_EQ(cdr_rtsp_init(554), 0);
        g_live = cdr_rtsp_create_mediasession("live.sdp", 8192, live_cb);
        ASSERT_EQ(g_live, 0);
        ASSERT_EQ(cdr_rtsp_create_mediasession("rec.sdp", 8192, nullptr), 1);
        std::thread(feeder).detach();
    }
};
static testing::Environment *const g_env = testing::AddGlobalTestEnvironment(new RtspServer);

// Waits until every client slot is free again (earlier cases' channels end
// on their own threads).
static bool wait_all_free(int limit_s = 60)
{
    for (int t = 0; t < limit_s * 100; t++) {
        bool busy = false;
        {
            std::lock_guard<std::mutex> lk(rtspd_semop);
            for (int i = 0; i < MAX_RTSP_CLIENT; i++)
                busy |= rtsp[i]->in_use != 0;
        }
        if (!busy)
            return true;
        usleep(10000);
    }
    return false;
}

static std::string big(char c, size_t n) { return std::string(n, c); }

TEST(RtspRequests, Table)
{
    const std::string setup_tcp = rtsp_req("SETUP", TRACK, 3, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
    const struct {
        const char *name;
        std::string prelude;       // sent first, each must get 200
        std::string request;
        std::string status;        // expected status line, empty: no reply
        std::vector<std::string> has;
        bool closes;
    } cases[] = {
        {"options", "", rtsp_req("OPTIONS", LIVE, 2), "RTSP/1.0 200 OK",
         {"CSeq: 2\r\nPublic: OPTIONS,DESCRIBE,SETUP,PLAY,PAUSE,TEARDOWN\r\n\r\n"}, false},
        {"options without CSeq", "", "OPTIONS rtsp://127.0.0.1/live.sdp RTSP/1.0\r\n\r\n", "RTSP/1.0 400 Bad Request",
         {}, true},
        {"describe, no port in the URL", "", rtsp_req("DESCRIBE", LIVE, 3, "Accept: application/sdp\r\n"),
         "RTSP/1.0 200 OK",
         {"Server: qvrtspd/1.0\r\n", "Content-Type: application/sdp\r\n",
          "Content-Base: rtsp://127.0.0.1:554/live.sdp/\r\n", "m=video 0 RTP/AVP 96\r\n",
          "a=rtpmap:96 H264/90000\r\n", "a=control:track1\r\n\r\n", "o=- 946684812024775 1 IN IP4 127.0.0.1\r\n"},
         false},
        {"describe with port", "", rtsp_req("DESCRIBE", "rtsp://127.0.0.1:554/rec.sdp", 4), "RTSP/1.0 200 OK",
         {"Content-Base: rtsp://127.0.0.1:554/rec.sdp/\r\n"}, false},
        {"describe, Require", "", rtsp_req("DESCRIBE", LIVE, 3, "Require: implicit-play\r\n"),
         "RTSP/1.0 551 Option not supported", {}, true},
        {"describe, Accept without sdp", "", rtsp_req("DESCRIBE", LIVE, 3, "Accept: text/html\r\n"),
         "RTSP/1.0 551 Option not supported", {}, true},
        {"unknown session", "", rtsp_req("DESCRIBE", "rtsp://127.0.0.1/other.sdp", 3),
         "RTSP/1.0 415 Unsupported Media Type", {"CSeq: 3\r\n"}, true},
        {"parent path", "", rtsp_req("DESCRIBE", "rtsp://127.0.0.1/../live.sdp", 3), "RTSP/1.0 403 Forbidden", {},
         true},
        {"leading number", "", rtsp_req("DESCRIBE", "rtsp://127.0.0.1/2live.sdp", 3),
         "RTSP/1.0 503 Service Unavailable", {}, true},
        {"not an rtsp URL", "", rtsp_req("DESCRIBE", "http://127.0.0.1/live.sdp", 3), "RTSP/1.0 400 Bad Request", {},
         true},
        {"host too long", "", rtsp_req("DESCRIBE", "rtsp://" + big('h', 130) + "/live.sdp", 3),
         "RTSP/1.0 400 Bad Request", {}, true},
        {"path too long", "", rtsp_req("DESCRIBE", "rtsp://127.0.0.1/live.sdp" + big('p', 120), 3),
         "RTSP/1.0 400 Bad Request", {}, true},
        {"setup interleaved", "", setup_tcp, "RTSP/1.0 200 OK",
         {"Session: 0\r\n", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;\r\n"}, false},
        {"setup udp", "", rtsp_req("SETUP", TRACK, 3, "Transport: RTP/AVP;unicast;client_port=5000-5001\r\n"),
         "RTSP/1.0 200 OK", {"Transport: RTP/AVP;unicast;client_port=5000-5001;server_port=5002-5003\r\n"}, false},
        {"setup without transport keys", "", rtsp_req("SETUP", TRACK, 3, "Transport: RTP/AVP;unicast\r\n"),
         "RTSP/1.0 406 Not Acceptable", {}, true},
        {"client port 0", "", rtsp_req("SETUP", TRACK, 3, "Transport: RTP/AVP;unicast;client_port=0-1\r\n"),
         "RTSP/1.0 400 Bad Request", {}, true},
        {"client port above 65535", "",
         rtsp_req("SETUP", TRACK, 3, "Transport: RTP/AVP;unicast;client_port=70000-70001\r\n"),
         "RTSP/1.0 400 Bad Request", {}, true},
        {"client port pair without '-'", "",
         rtsp_req("SETUP", TRACK, 3, "Transport: RTP/AVP;unicast;client_port=5000\r\n"), "RTSP/1.0 400 Bad Request",
         {}, true},
        {"interleaved channel 300", "",
         rtsp_req("SETUP", TRACK, 3, "Transport: RTP/AVP/TCP;unicast;interleaved=300-301\r\n"),
         "RTSP/1.0 400 Bad Request", {}, true},
        {"play", setup_tcp, rtsp_req("PLAY", LIVE, 4, "Session: 0\r\n"), "RTSP/1.0 200 OK", {"Session: 0\r\n\r\n"},
         false},
        {"play without Session", setup_tcp, rtsp_req("PLAY", LIVE, 4), "RTSP/1.0 400 Bad Request", {"CSeq: 4\r\n"},
         true},
        {"play with a bad Session", setup_tcp, rtsp_req("PLAY", LIVE, 4, "Session: abc\r\n"),
         "RTSP/1.0 454 Session Not Found", {}, true},
        {"teardown", setup_tcp, rtsp_req("TEARDOWN", LIVE, 5, "Session: 0\r\n"), "RTSP/1.0 200 OK",
         {"Session: 0\r\n\r\n"}, true},
        {"teardown without Session", setup_tcp, rtsp_req("TEARDOWN", LIVE, 5), "", {}, true},
        {"pause before play", setup_tcp, rtsp_req("PAUSE", LIVE, 5, "Session: 0\r\n"), "", {}, true},
        {"unknown method", "", rtsp_req("GET_PARAMETER", LIVE, 2), "", {}, true},
        {"oversize request", "", "DESCRIBE rtsp://127.0.0.1/live.sdp RTSP/1.0\r\nX: " + big('x', 6000),
         "RTSP/1.0 400 Bad Request", {}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(wait_all_free());
        rtsp_client cl;
        ASSERT_TRUE(cl.connected());
        if (!c.prelude.empty()) {
            ASSERT_EQ(cl.request(c.prelude).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
        }
        ASSERT_TRUE(cl.send_text(c.request));
        if (!c.status.empty()) {
            std::string r = cl.reply();
            EXPECT_EQ(r.rfind(c.status + "\r\n", 0), 0u) << r;
            for (const auto &h : c.has)
                EXPECT_NE(r.find(h), std::string::npos) << h << " in\n" << r;
        }
        if (c.closes) {
            EXPECT_TRUE(cl.closed());
            continue;
        }
        EXPECT_EQ(cl.request(rtsp_req("OPTIONS", LIVE, 9)).rfind("RTSP/1.0 200 OK\r\n", 0), 0u);
    }
}

// A description offers video only: every DESCRIBE leaves the audio switch
// off, with encoding type 1, whatever it was before.
TEST(RtspRequests, DescribeLeavesTheAudioSwitchOff)
{
    ASSERT_TRUE(wait_all_free());
    audio_enable = 1;
    audio_encode_type = 0;
    rtsp_client cl;
    ASSERT_TRUE(cl.connected());
    std::string r = cl.request(rtsp_req("DESCRIBE", LIVE, 3, "Accept: application/sdp\r\n"));
    EXPECT_EQ(r.rfind("RTSP/1.0 200 OK\r\n", 0), 0u) << r;
    EXPECT_EQ(r.find("m=audio"), std::string::npos) << r;
    EXPECT_EQ(audio_enable, 0);
    EXPECT_EQ(audio_encode_type, 1);
}

struct rtp_pkt {
    bool marker;
    uint16_t seq;
    uint32_t ts, ssrc;
    std::vector<uint8_t> payload;
};

static bool parse_rtp(const std::vector<uint8_t> &p, rtp_pkt *out)
{
    if (p.size() < 12 || p[0] != 0x80 || (p[1] & 0x7F) != 96)
        return false;
    out->marker = (p[1] & 0x80) != 0;
    out->seq = (uint16_t)(p[2] << 8 | p[3]);
    out->ts = (uint32_t)p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7];
    out->ssrc = (uint32_t)p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11];
    out->payload.assign(p.begin() + 12, p.end());
    return true;
}

// Collects whole NAL units from packets and checks each against the
// packet limits: single up to single_max, else FU-A of frag_max.
struct nal_checker {
    nal_checker(int single, int frag) : single_max(single), frag_max(frag) {}
    int single_max, frag_max;
    std::vector<uint8_t> nal;
    std::vector<int> frags;
    uint32_t ts = 0, last_ts = 0;
    uint16_t next_seq = 0;
    int nals = 0, ts_steps_bad = 0;
    std::map<int, std::vector<int>> shapes;   // NAL length -> fragment sizes

    void add(const rtp_pkt &p)
    {
        if (nals > 0 || !nal.empty()) {
            EXPECT_EQ(p.seq, next_seq);
        }
        next_seq = (uint16_t)(p.seq + 1);
        uint8_t t = p.payload[0] & 0x1F;
        if (t == 28) {
            uint8_t fu = p.payload[1];
            if (fu & 0x80) {
                nal.assign(1, (uint8_t)((p.payload[0] & 0xE0) | (fu & 0x1F)));
                frags.clear();
                ts = p.ts;
            }
            EXPECT_EQ(p.ts, ts);
            EXPECT_EQ(p.marker, (fu & 0x40) != 0);
            frags.push_back((int)p.payload.size() - 2);
            EXPECT_LE((int)p.payload.size() - 2, frag_max);
            nal.insert(nal.end(), p.payload.begin() + 2, p.payload.end());
            if (fu & 0x40)
                done();
        } else {
            EXPECT_TRUE(p.marker);
            EXPECT_LE((int)p.payload.size(), single_max);
            nal = p.payload;
            frags.assign(1, 0);
            ts = p.ts;
            done();
        }
    }
    void done()
    {
        if (nals > 0) {
            uint32_t d = ts - last_ts;
            ts_steps_bad += !(d == 2999 || d == 3000);
        }
        last_ts = ts;
        nals++;
        shapes[(int)nal.size()] = frags;
        // The bytes are the feeder's: the frame number is in byte 1.
        nal.clear();
    }
};

TEST(RtspStream, InterleavedPacketsAndSenderReports)
{
    ASSERT_TRUE(wait_all_free());
    int fives = count_status(5);
    rtsp_client cl;
    ASSERT_EQ(cl.request(rtsp_req("SETUP", TRACK, 1, "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n"))
                  .rfind("RTSP/1.0 200 OK", 0),
              0u);
    ASSERT_EQ(cl.request(rtsp_req("PLAY", LIVE, 2, "Session: 0\r\n")).rfind("RTSP/1.0 200 OK", 0), 0u);
    nal_checker chk(1440, 1438);
    std::vector<std::vector<uint8_t>> srs;
    uint32_t ssrc = 0;
    while (srs.size() < 2) {
        int ch;
        std::vector<uint8_t> p;
        ASSERT_TRUE(cl.frame(&ch, &p, 20000)) << "stream stopped";
        if (ch == 2) {
            rtp_pkt r;
            ASSERT_TRUE(parse_rtp(p, &r));
            EXPECT_LE(p.size() + 4, 1456u);
            ssrc = r.ssrc;
            chk.add(r);
        } else {
            ASSERT_EQ(ch, 3);
            srs.push_back(p);
        }
    }
    EXPECT_EQ(chk.ts_steps_bad, 0);
    EXPECT_EQ(chk.shapes[1440], std::vector<int>{0});
    EXPECT_EQ(chk.shapes[1441], (std::vector<int>{1438, 2}));
    EXPECT_EQ(chk.shapes[5000].size(), 4u);
    // Sender report and CNAME "127.0.0.1" (the host the requests named).
    for (const auto &sr : srs) {
        ASSERT_EQ(sr.size(), 28u + 20u);
        EXPECT_EQ(sr[0], 0x80);
        EXPECT_EQ(sr[1], 200);
        EXPECT_EQ(sr[3], 6);
        EXPECT_EQ((uint32_t)sr[4] << 24 | sr[5] << 16 | sr[6] << 8 | sr[7], ssrc);
        EXPECT_EQ(sr[29], 202);
        EXPECT_EQ(sr[31], 4);     // 20 bytes: 4 words + 1
        EXPECT_EQ(sr[36], 1);
        EXPECT_EQ(std::string((const char *)&sr[38], sr[37]), "127.0.0.1");
    }
    auto ntp_sec = [](const std::vector<uint8_t> &sr) {
        return (uint32_t)sr[8] << 24 | sr[9] << 16 | sr[10] << 8 | sr[11];
    };
    uint32_t gap = ntp_sec(srs[1]) - ntp_sec(srs[0]);
    EXPECT_GE(gap, 5u);
    EXPECT_LE(gap, 6u);
    // TEARDOWN: answered, channel closed, status 5 once.
    ASSERT_TRUE(cl.send_text(rtsp_req("TEARDOWN", LIVE, 3, "Session: 0\r\n")));
    EXPECT_TRUE(cl.closed());
    EXPECT_TRUE(wait_status_count(5, fives + 1));
    ASSERT_TRUE(wait_all_free());
    EXPECT_EQ(count_status(5), fives + 1);
}

static int udp_bound(int port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (struct sockaddr *)&a, sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

static bool udp_recv(int s, std::vector<uint8_t> *p, int limit_ms)
{
    struct pollfd pf = {s, POLLIN, 0};
    if (poll(&pf, 1, limit_ms) <= 0)
        return false;
    p->resize(2048);
    ssize_t n = recv(s, p->data(), p->size(), 0);
    if (n <= 0)
        return false;
    p->resize((size_t)n);
    return true;
}

TEST(RtspStream, UdpPacketsReportsAndAVanishedClient)
{
    ASSERT_TRUE(wait_all_free());
    int fives = count_status(5);
    int rtp = udp_bound(41000), rtcp = udp_bound(41001);
    ASSERT_GE(rtp, 0);
    ASSERT_GE(rtcp, 0);
    rtsp_client cl;
    std::string r = cl.request(rtsp_req("SETUP", TRACK, 1, "Transport: RTP/AVP;unicast;client_port=41000-41001\r\n"));
    ASSERT_EQ(r.rfind("RTSP/1.0 200 OK", 0), 0u) << r;
    ASSERT_EQ(cl.request(rtsp_req("PLAY", LIVE, 2, "Session: 0\r\n")).rfind("RTSP/1.0 200 OK", 0), 0u);
    nal_checker chk(1444, 1442);
    while (chk.nals < 2 * g_nsizes + 1) {
        std::vector<uint8_t> p;
        ASSERT_TRUE(udp_recv(rtp, &p, 10000));
        rtp_pkt pk;
        ASSERT_TRUE(parse_rtp(p, &pk));
        EXPECT_LE(p.size(), 1456u);
        chk.add(pk);
    }
    EXPECT_EQ(chk.shapes[1444], std::vector<int>{0});
    EXPECT_EQ(chk.shapes[1445], (std::vector<int>{1442, 2}));
    std::vector<uint8_t> sr;
    ASSERT_TRUE(udp_recv(rtcp, &sr, 20000)) << "no sender report";
    EXPECT_EQ(sr[1], 200);
    EXPECT_EQ(sr[29], 202);
    // The client vanishes without TEARDOWN: its slot is freed and status 5
    // is reported once.
    cl.close_now();
    close(rtp);
    close(rtcp);
    EXPECT_TRUE(wait_status_count(5, fives + 1));
    ASSERT_TRUE(wait_all_free());
    EXPECT_EQ(count_status(5), fives + 1);
}

TEST(RtspSlots, FiveClientsSixthClosedSlotReused)
{
    ASSERT_TRUE(wait_all_free());
    std::vector<std::unique_ptr<rtsp_client>> cls;
    for (int i = 0; i < 5; i++) {
        cls.emplace_back(new rtsp_client());
        EXPECT_EQ(cls.back()->request(rtsp_req("OPTIONS", LIVE, i + 1)).rfind("RTSP/1.0 200 OK", 0), 0u);
    }
    rtsp_client sixth;
    ASSERT_TRUE(sixth.connected());
    EXPECT_TRUE(sixth.closed());
    // The five others still work.
    for (auto &c : cls)
        EXPECT_EQ(c->request(rtsp_req("OPTIONS", LIVE, 7)).rfind("RTSP/1.0 200 OK", 0), 0u);
    // One leaves; a new client gets its slot once its channel has ended.
    cls[2].reset();
    bool served = false;
    for (int t = 0; t < 200 && !served; t++) {
        rtsp_client again;
        served = again.request(rtsp_req("OPTIONS", LIVE, 8), 10000).rfind("RTSP/1.0 200 OK", 0) == 0;
        if (!served)
            usleep(50000);
    }
    EXPECT_TRUE(served);
}

// SETUP (interleaved 0-1) and PLAY of live.sdp; true when both got 200.
static bool play_tcp(rtsp_client &cl)
{
    return cl.request(rtsp_req("SETUP", TRACK, 1, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
                   .rfind("RTSP/1.0 200 OK", 0) == 0 &&
           cl.request(rtsp_req("PLAY", LIVE, 2, "Session: 0\r\n")).rfind("RTSP/1.0 200 OK", 0) == 0;
}

// True when an RTP packet arrives on channel 0 within the limit.
static bool gets_rtp(rtsp_client &cl, int limit_ms = 30000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < end) {
        int ch;
        std::vector<uint8_t> p;
        if (!cl.frame(&ch, &p, limit_ms))
            return false;
        if (ch == 0)
            return true;
    }
    return false;
}

static int slots_in_use(void)
{
    std::lock_guard<std::mutex> lk(rtspd_semop);
    int n = 0;
    for (int i = 0; i < MAX_RTSP_CLIENT; i++)
        n += rtsp[i]->in_use != 0;
    return n;
}

// A player that reads its stream all along in a thread of its own (a
// client that stops reading loses its channel), counting RTP packets.
struct stream_reader {
    rtsp_client &cl;
    std::atomic<bool> stop{false}, lost{false};
    std::atomic<int> packets{0};
    std::thread t;
    explicit stream_reader(rtsp_client &c) : cl(c), t([this] {
        while (!stop) {
            int ch;
            std::vector<uint8_t> p;
            if (!cl.frame(&ch, &p, 30000)) {
                lost = true;
                return;
            }
            packets += ch == 0;
        }
    }) {}
    ~stream_reader() { end(); }
    void end()
    {
        stop = true;
        if (t.joinable())
            t.join();
    }
    // True when 30 more packets come (the stream goes on); ends the reader.
    bool streams_on()
    {
        int before = packets;
        for (int i = 0; i < 6000 && packets < before + 30 && !lost; i++)
            usleep(10000);
        end();
        return !lost && packets >= before + 30;
    }
};

// Slots are shared by address. With all five taken, a newcomer displaces
// the oldest connection that has not played of an address holding more
// slots than the newcomer's will once admitted; otherwise it is closed at
// once. A player is never displaced, however old. Five connections of
// 127.0.0.1 (the oldest playing), then newcomers of 127.0.0.1, 127.0.0.2
// and 127.0.0.3 in turn.
TEST(RtspSlots, SharedFairlyByAddress)
{
    ASSERT_TRUE(wait_all_free());
    std::vector<std::unique_ptr<rtsp_client>> a;
    a.emplace_back(new rtsp_client(554, "127.0.0.1"));
    ASSERT_TRUE(play_tcp(*a[0]));
    ASSERT_TRUE(gets_rtp(*a[0]));
    stream_reader player(*a[0]);
    for (int i = 1; i < 5; i++) {
        a.emplace_back(new rtsp_client(554, "127.0.0.1"));
        ASSERT_EQ(a.back()->request(rtsp_req("OPTIONS", LIVE, 1)).rfind("RTSP/1.0 200 OK", 0), 0u);
    }
    const struct {
        const char *from;
        int displaced;      // index in a of the connection closed for it, -1: none
        bool served;
    } steps[] = {
        {"127.0.0.2", 1, true},     // .1 holds 5 > 1: its oldest not playing goes
        {"127.0.0.1", -1, false},   // among one address: closed at once
        {"127.0.0.2", 2, true},     // .1 holds 4 > 2
        {"127.0.0.2", -1, false},   // .1 holds 3, not more than 3
        {"127.0.0.3", 3, true},     // .1 holds 3 > 1
        {"127.0.0.3", -1, false},   // .1 and .2 hold 2 each, not more than 2
        {"127.0.0.1", -1, false},   // .1 would hold 3: no address holds more
    };
    std::vector<std::unique_ptr<rtsp_client>> newcomers;
    for (const auto &k : steps) {
        SCOPED_TRACE(std::string("a newcomer from ") + k.from);
        newcomers.emplace_back(new rtsp_client(554, k.from));
        rtsp_client &n = *newcomers.back();
        ASSERT_TRUE(n.connected());
        if (k.served) {
            EXPECT_EQ(n.request(rtsp_req("OPTIONS", LIVE, 1), 20000).rfind("RTSP/1.0 200 OK", 0), 0u);
        } else {
            EXPECT_TRUE(n.closed(20000));
        }
        if (k.displaced >= 0) {
            EXPECT_TRUE(a[k.displaced]->closed(20000));
        }
        EXPECT_EQ(5, slots_in_use());
    }
    // The player streams on; the connections of .1 not displaced are served.
    EXPECT_TRUE(player.streams_on());
    EXPECT_EQ(a[4]->request(rtsp_req("OPTIONS", LIVE, 2)).rfind("RTSP/1.0 200 OK", 0), 0u);
}

TEST(RtspSlots, IdleConnectionsAreClosedPlayersAreNot)
{
    ASSERT_TRUE(wait_all_free());
    rtsp_client player;
    ASSERT_TRUE(play_tcp(player));
    ASSERT_TRUE(gets_rtp(player));
    stream_reader reader(player);
    // Four connections that never send a request fill the other slots.
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<rtsp_client>> idle;
    for (int i = 0; i < 4; i++) {
        idle.emplace_back(new rtsp_client());
        EXPECT_TRUE(idle.back()->connected());
    }
    for (int t = 0; t < 6000 && slots_in_use() < 5; t++)
        usleep(10000);
    EXPECT_EQ(slots_in_use(), 5);
    rtsp_client refused;
    EXPECT_TRUE(refused.closed());
    // About 10 s after their accept (never before) the idle ones are closed.
    for (auto &c : idle)
        EXPECT_TRUE(c->closed(30000));
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_GE(waited, 9.9);
    // The player was not, and still gets its stream.
    EXPECT_TRUE(reader.streams_on());
    ASSERT_TRUE(player.send_text(rtsp_req("TEARDOWN", LIVE, 3, "Session: 0\r\n")));
    EXPECT_TRUE(player.closed());
}

// Connections that never play but keep talking (an OPTIONS at once and
// another 45 s later, each answered) are closed 60 s after their accept
// (never before), so keep-alives cannot keep players out; a player that
// sends nothing while it plays is never closed.
TEST(RtspSlots, ConnectionsThatDoNotPlayAreClosed60sAfterAcceptKeepAlivesOrNot)
{
    ASSERT_TRUE(wait_all_free());
    rtsp_client player;
    ASSERT_TRUE(play_tcp(player));
    ASSERT_TRUE(gets_rtp(player));
    stream_reader reader(player);
    std::vector<std::unique_ptr<rtsp_client>> talkers;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; i++) {
        talkers.emplace_back(new rtsp_client());
        EXPECT_EQ(talkers.back()->request(rtsp_req("OPTIONS", LIVE, 1)).rfind("RTSP/1.0 200 OK", 0), 0u);
    }
    EXPECT_EQ(slots_in_use(), 5);
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(45))
        usleep(100000);
    for (auto &c : talkers)
        EXPECT_EQ(c->request(rtsp_req("OPTIONS", LIVE, 2)).rfind("RTSP/1.0 200 OK", 0), 0u)
            << "a keep-alive at 45 s was not answered";
    for (auto &c : talkers)
        EXPECT_TRUE(c->closed(120000)) << "a connection that sends keep-alives but never plays stayed";
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    printf("connections that never played closed %.1f s after their accept\n", waited);
    EXPECT_GE(waited, 59.9);
    // A player gets a slot once a closed one is freed (its request thread
    // ends a moment after the close); the silent player streams on.
    for (int t = 0; t < 6000 && slots_in_use() == MAX_RTSP_CLIENT; t++)
        usleep(10000);
    rtsp_client next;
    EXPECT_EQ(next.request(rtsp_req("OPTIONS", LIVE, 1)).rfind("RTSP/1.0 200 OK", 0), 0u);
    EXPECT_TRUE(reader.streams_on());
    ASSERT_TRUE(player.send_text(rtsp_req("TEARDOWN", LIVE, 3, "Session: 0\r\n")));
    EXPECT_TRUE(player.closed());
}

// True when the RTCP compound packet ends with a BYE (PT 203).
static bool has_bye(const std::vector<uint8_t> &p)
{
    for (size_t at = 0; at + 4 <= p.size();) {
        if (p[at + 1] == 203)
            return true;
        at += 4 * (((size_t)p[at + 2] << 8 | p[at + 3]) + 1);
    }
    return false;
}

TEST(RtspSession, TakeOverTellsAndClosesTheDisplacedOnly)
{
    ASSERT_TRUE(wait_all_free());
    int fives = count_status(5);
    rtsp_client first, second;
    ASSERT_TRUE(play_tcp(first));
    ASSERT_TRUE(gets_rtp(first));
    // A client that only asks for the description does not take it over.
    {
        rtsp_client probe;
        EXPECT_EQ(probe.request(rtsp_req("DESCRIBE", LIVE, 1)).rfind("RTSP/1.0 200 OK", 0), 0u);
    }
    EXPECT_TRUE(gets_rtp(first));
    ASSERT_TRUE(play_tcp(second));
    // The first is told (RTCP BYE on its RTCP channel) and closed.
    bool bye = false;
    for (;;) {
        int ch;
        std::vector<uint8_t> p;
        if (!first.frame(&ch, &p, 10000))
            break;
        if (ch == 1 && has_bye(p))
            bye = true;
    }
    EXPECT_TRUE(bye);
    EXPECT_TRUE(first.closed(1000));
    // Its end reports no status 5: the second keeps its stream.
    for (int i = 0; i < 60; i++)
        ASSERT_TRUE(gets_rtp(second)) << "frame " << i;
    EXPECT_EQ(count_status(5), fives);
    ASSERT_TRUE(second.send_text(rtsp_req("TEARDOWN", LIVE, 3, "Session: 0\r\n")));
    EXPECT_TRUE(second.closed());
    EXPECT_TRUE(wait_status_count(5, fives + 1));
    ASSERT_TRUE(wait_all_free());
    EXPECT_EQ(count_status(5), fives + 1);
}

TEST(RtspSession, AnotherClientsTeardownTakesNothing)
{
    ASSERT_TRUE(wait_all_free());
    int fives = count_status(5);
    rtsp_client player, other;
    // The player has set the session up (it is bound to it) but not played.
    ASSERT_EQ(player.request(rtsp_req("SETUP", TRACK, 1, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
                  .rfind("RTSP/1.0 200 OK", 0),
              0u);
    // Another client's TEARDOWN neither takes the session nor reports the
    // end of a stream (a displaced player's TEARDOWN can come just after
    // the PLAY that displaced it).
    other.request(rtsp_req("TEARDOWN", LIVE, 1, "Session: 0\r\n"));
    EXPECT_TRUE(other.closed());
    ASSERT_EQ(player.request(rtsp_req("PLAY", LIVE, 2, "Session: 0\r\n")).rfind("RTSP/1.0 200 OK", 0), 0u);
    for (int i = 0; i < 30; i++)
        ASSERT_TRUE(gets_rtp(player)) << "frame " << i;
    EXPECT_EQ(count_status(5), fives);
    ASSERT_TRUE(player.send_text(rtsp_req("TEARDOWN", LIVE, 3, "Session: 0\r\n")));
    EXPECT_TRUE(player.closed());
    EXPECT_TRUE(wait_status_count(5, fives + 1));
    ASSERT_TRUE(wait_all_free());
}

// One player of the take-over rounds: interleaved (RTCP on channel 1) or
// over UDP (its own RTP and RTCP ports).
struct taker {
    rtsp_client cl;
    bool udp = false;
    int rtp = -1, rtcp = -1;
    ~taker()
    {
        if (rtp >= 0)
            close(rtp);
        if (rtcp >= 0)
            close(rtcp);
    }
    bool setup(int port)
    {
        std::string transport = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
        if (udp) {
            rtp = udp_bound(port);
            rtcp = udp_bound(port + 1);
            if (rtp < 0 || rtcp < 0)
                return false;
            transport = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" +
                        std::to_string(port + 1) + "\r\n";
        }
        return cl.request(rtsp_req("SETUP", TRACK, 1, transport)).rfind("RTSP/1.0 200 OK", 0) == 0;
    }
    bool play() { return cl.request(rtsp_req("PLAY", LIVE, 2, "Session: 0\r\n")).rfind("RTSP/1.0 200 OK", 0) == 0; }
    bool streams(int limit_ms = 30000)
    {
        if (!udp)
            return gets_rtp(cl, limit_ms);
        std::vector<uint8_t> p;
        return udp_recv(rtp, &p, limit_ms);
    }
    // Waits for the end of a displaced player: true when its connection
    // closed within limit_ms; *bye tells whether an RTCP BYE came first.
    // False at the limit, however much the player still receives.
    bool ended(int limit_ms, bool *bye)
    {
        *bye = false;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
        auto left = [&] {
            return (int)std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 end - std::chrono::steady_clock::now())
                                                 .count());
        };
        if (udp) {
            std::vector<uint8_t> p;
            while (!*bye && left() > 0 && udp_recv(rtcp, &p, left()))
                *bye = has_bye(p);
            // No BYE in time: still tell a closed connection from an open one.
            if (left() == 0)
                end = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
        }
        // The connection: interleaved frames (a BYE on channel 1) and any
        // answer text, until it closes.
        std::string in;
        while (left() > 0) {
            struct pollfd pf = {cl.fd, POLLIN, 0};
            if (poll(&pf, 1, left()) <= 0)
                return false;
            char buf[4096];
            ssize_t r = recv(cl.fd, buf, sizeof(buf), 0);
            if (r == 0 || (r < 0 && errno == ECONNRESET))
                return true;
            if (r < 0)
                return false;
            in.append(buf, (size_t)r);
            for (;;) {
                if (!in.empty() && in[0] != '$') {
                    size_t d = in.find('$');
                    in.erase(0, d == std::string::npos ? in.size() : d);
                }
                if (in.size() < 4)
                    break;
                size_t n = (uint8_t)in[2] << 8 | (uint8_t)in[3];
                if (in.size() < 4 + n)
                    break;
                if (in[1] == 1)
                    *bye |= has_bye(std::vector<uint8_t>(in.begin() + 4, in.begin() + 4 + n));
                in.erase(0, 4 + n);
            }
        }
        return false;
    }
};

// Five players take the live session over one after another, ten rounds,
// in three orders: each plays once the one before streams; all five set
// up first and play in a shuffled order; all five play at once. Every
// displaced player gets a BYE (also one whose streaming had not begun) and
// is closed within a few seconds, the last one keeps the stream, and the
// session's feed never
// stops for a displaced one (no status 5 until the last one tears down).
TEST(RtspSession, FivePlayersTakingOverTenTimesEachDisplacedIsClosed)
{
    const int kClose = 5000;   // ms: "within a few seconds"
    int port = 42000;
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(wait_all_free());
        int fives = count_status(5);
        std::vector<std::unique_ptr<taker>> p;
        for (int k = 0; k < 5; k++) {
            p.emplace_back(new taker());
            p.back()->udp = (round + k) % 3 == 0;
        }
        const int order = round % 3;
        auto t_round = std::chrono::steady_clock::now();
        int last = 4;
        if (order == 0) {
            for (int k = 0; k < 5; k++) {
                ASSERT_TRUE(p[k]->setup(port + 2 * k)) << k;
                ASSERT_TRUE(p[k]->play()) << k;
                ASSERT_TRUE(p[k]->streams()) << k;
                if (k > 0) {
                    bool bye;
                    EXPECT_TRUE(p[k - 1]->ended(kClose, &bye)) << "player " << k - 1 << " left hanging";
                    EXPECT_TRUE(bye) << "player " << k - 1 << " got no BYE";
                }
            }
        } else if (order == 1) {
            const int seq[5] = {(round + 2) % 5, (round + 4) % 5, round % 5, (round + 1) % 5, (round + 3) % 5};
            for (int k = 0; k < 5; k++)
                ASSERT_TRUE(p[k]->setup(port + 2 * k)) << k;
            for (int i = 0; i < 5; i++) {
                int k = seq[i];
                ASSERT_TRUE(p[k]->play()) << k;
                ASSERT_TRUE(p[k]->streams()) << k;
                if (i > 0) {
                    bool bye;
                    EXPECT_TRUE(p[seq[i - 1]]->ended(kClose, &bye)) << "player " << seq[i - 1] << " left hanging";
                    EXPECT_TRUE(bye) << "player " << seq[i - 1] << " got no BYE";
                }
            }
            last = seq[4];
        } else {
            for (int k = 0; k < 5; k++)
                ASSERT_TRUE(p[k]->setup(port + 2 * k)) << k;
            bool answered[5] = {};
            std::vector<std::thread> t;
            for (int k = 0; k < 5; k++)
                t.emplace_back([&, k] { answered[k] = p[k]->play(); });
            for (auto &th : t)
                th.join();
            // Whoever bound the session last keeps it. A player displaced
            // during its own PLAY has no answer, and its BYE came where the
            // answer was awaited (the test client passes over it there).
            EXPECT_GE(std::count(answered, answered + 5, true), 1);
            int open = 0;
            last = -1;
            for (int k = 0; k < 5; k++) {
                bool bye;
                if (p[k]->ended(kClose, &bye)) {
                    EXPECT_TRUE(bye || (!p[k]->udp && !answered[k])) << "player " << k << " got no BYE";
                    continue;
                }
                open++;
                last = k;
            }
            ASSERT_EQ(open, 1) << "players left hanging or none kept the session";
            EXPECT_TRUE(p[last]->streams());
        }
        port += 10;
        printf("take-over round %d (order %d) done %.1f s after its start\n", round, order,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - t_round).count());
        // The one that took the session last streams on, and its end is
        // the only status 5.
        for (int i = 0; i < 30; i++)
            ASSERT_TRUE(p[last]->streams()) << "frame " << i;
        EXPECT_EQ(count_status(5), fives);
        ASSERT_TRUE(p[last]->cl.send_text(rtsp_req("TEARDOWN", LIVE, 3, "Session: 0\r\n")));
        EXPECT_TRUE(p[last]->cl.closed());
        EXPECT_TRUE(wait_status_count(5, fives + 1));
    }
}

// ---- the quiet log (a process of its own: a log period of its own) -----

static double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Waits (at most limit_s) until the output holds text.
static bool wait_said(TsOutputToFile &out, const std::string &text, int limit_s)
{
    for (auto t0 = std::chrono::steady_clock::now(); SecondsSince(t0) < limit_s; usleep(200000))
        if (out.Text().find(text) != std::string::npos)
            return true;
    return false;
}

static const int kFloodS = 20;
// A loaded machine serves a flood more slowly: it goes on past kFloodS
// until it is big enough, but ends within the log's period of 60 s.
static const int kFloodMaxS = 45;

// Whether a flood that began at t0 and has made n of the least it needs
// goes on.
static bool flood_goes_on(std::chrono::steady_clock::time_point t0, int n, int least)
{
    const double s = SecondsSince(t0);
    return s < kFloodS || (n < least && s < kFloodMaxS);
}

// Clients that connect, send junk and leave, four at a time, for 20 s (and
// at least 200 times): thousands of connections (nine lines each as the
// server always printed them) add a few hundred lines to the console,
// standard error included: the first connections of the period are said
// whole, the rest counted, and the count said when the period ends.
TEST(RtspLog, JunkConnectionsAddAFewHundredLines)
{
    ASSERT_TRUE(wait_all_free());
    std::unique_ptr<TsOutputToFile> out(new TsOutputToFile(true));
    std::atomic<int> connections{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; i++)
        clients.emplace_back([&] {
            while (!stop) {
                rtsp_client c;
                if (!c.connected())
                    continue;
                connections++;
                c.send_text("junk of a client\r\n\r\n");
                c.closed(5000);
            }
        });
    for (auto t0 = std::chrono::steady_clock::now(); flood_goes_on(t0, connections, 200);)
        usleep(100000);
    stop = true;
    for (std::thread &t : clients)
        t.join();
    const size_t lines = out->LineCount();
    const bool counted = wait_said(*out, "more connections (their lines not said) in 60 s", 90);
    const std::vector<std::string> junk = out->Lines({"not match rtsp command"});
    const std::string text = out->Text();
    out.reset();
    printf("%d junk connections: %zu lines\n%s", connections.load(), lines, text.substr(0, 2000).c_str());
    EXPECT_GE(connections, 200) << "too few connections to be a flood";
    EXPECT_GE(junk.size(), 1u) << "no connection's lines were said";
    EXPECT_LE(lines, 400u);
    EXPECT_TRUE(counted) << "no count of the connections was said";
}

// One connection that sends OPTIONS as fast as it is answered, for 20 s
// (and at least 500 times): thousands of requests add a few hundred lines,
// their count said when the period ends.
TEST(RtspLog, OptionsFloodAddsAFewHundredLines)
{
    ASSERT_TRUE(wait_all_free());
    std::unique_ptr<TsOutputToFile> out(new TsOutputToFile(true));
    rtsp_client c;
    ASSERT_TRUE(c.connected());
    int answered = 0;
    for (auto t0 = std::chrono::steady_clock::now(); flood_goes_on(t0, answered, 500);) {
        std::string r = c.request(rtsp_req("OPTIONS", LIVE, answered + 1));
        ASSERT_EQ(0u, r.find("RTSP/1.0 200 OK")) << "request " << answered << ": " << r;
        answered++;
    }
    const size_t lines = out->LineCount();
    const bool counted = wait_said(*out, "more requests (their lines not said) in 60 s", 90);
    const std::vector<std::string> said = out->Lines({"options command response  sucessful"});
    out.reset();
    printf("%d OPTIONS answered: %zu lines\n", answered, lines);
    EXPECT_GE(answered, 500) << "too few requests to be a flood";
    EXPECT_GE(said.size(), 1u) << "no request's lines were said";
    EXPECT_LE(lines, 400u);
    EXPECT_TRUE(counted) << "no count of the requests was said";
}
