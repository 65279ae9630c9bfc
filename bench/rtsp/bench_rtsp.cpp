/* RTSP sender benchmark, in process on a board: the server on port 554 with
 * the "live.sdp" session, fed at 30 frames/s with the NAL units of real
 * 640x480 H.264 (the live channel's size) as the live thread feeds it,
 * and one client over TCP (interleaved) or UDP reading every packet.
 *
 * Every time is taken on one clock (CLOCK_MONOTONIC of this process): a
 * frame is captured when it is due (its time stamp is that instant), its
 * units are queued at once, and its last packet is the last packet with
 * the marker bit and its RTP time stamp that the client reads (loopback:
 * read as soon as written). Per frame: enqueue (of its last unit) to last
 * packet, and capture to last packet; p50 and p99 of each.
 *
 * usage: bench_rtsp [seconds per transport (20)]
 * The figures the server must show end the output as lines beginning
 * "must-show:". */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/bench_util.h"
#include "librtsp/cdr_rtsp.h"
#include "tests/mp4/mp4_test_media.h"
#include "tests/rtsp/rtsp_test_client.h"

namespace {

typedef std::vector<bytes_t> frame_t;   /* the NAL units of one picture */

int64_t mono_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

/* The server's conversion of a frame time stamp to the RTP clock. */
uint32_t to_rtp(int64_t us)
{
    return (uint32_t)(uint64_t)((double)us / 100.0 * 9.0);
}

struct run_log {
    std::mutex m;
    std::map<uint32_t, std::pair<int64_t, int64_t>> sent;   /* RTP ts -> capture, enqueue of the last unit */
    std::map<uint32_t, int64_t> last_pkt;                   /* RTP ts -> last marker packet read */
    int refused = 0;
};

void feed(int session, const std::vector<frame_t> &frames, int seconds, run_log *log, std::atomic<bool> *stop)
{
    int64_t t0 = mono_us() + 100000;
    for (size_t k = 0; !*stop && k < (size_t)seconds * 30; k++) {
        int64_t due = t0 + (int64_t)k * 1000000 / 30;
        struct timespec ts = {(time_t)(due / 1000000), (long)(due % 1000000) * 1000};
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL);
        const frame_t &f = frames[k % frames.size()];
        for (const bytes_t &nal : f)
            if (cdr_rtsp_send_frame(session, nal.data(), (int)nal.size(), (uint64_t)due) != 0) {
                std::lock_guard<std::mutex> lk(log->m);
                log->refused++;
            }
        int64_t enq = mono_us();
        std::lock_guard<std::mutex> lk(log->m);
        log->sent[to_rtp(due)] = {due, enq};
    }
}

/* Marker packets of an RTP packet into the log. */
void note_packet(const uint8_t *p, size_t n, run_log *log)
{
    if (n < 12 || !(p[1] & 0x80))
        return;
    int64_t now = mono_us();
    uint32_t ts = (uint32_t)p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7];
    std::lock_guard<std::mutex> lk(log->m);
    log->last_pkt[ts] = now;
}

int udp_bound(int port)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int big = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    if (bind(s, (struct sockaddr *)&a, sizeof(a)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

/* One client for the run; false when it could not play. */
bool client(bool tcp, int seconds, run_log *log)
{
    const std::string url = "rtsp://127.0.0.1/live.sdp";
    rtsp_client cl;
    int rtp = -1, rtcp = -1;
    std::string tr = tcp ? "RTP/AVP/TCP;unicast;interleaved=0-1" : "RTP/AVP;unicast;client_port=42000-42001";
    if (!tcp && ((rtp = udp_bound(42000)) < 0 || (rtcp = udp_bound(42001)) < 0))
        return false;
    if (cl.request(rtsp_req("SETUP", url + "/track1", 1, "Transport: " + tr + "\r\n")).rfind("RTSP/1.0 200", 0) != 0 ||
        cl.request(rtsp_req("PLAY", url, 2, "Session: 0\r\n")).rfind("RTSP/1.0 200", 0) != 0)
        return false;
    int64_t end = mono_us() + (int64_t)seconds * 1000000 + 500000;
    std::vector<uint8_t> p;
    while (mono_us() < end) {
        if (tcp) {
            int ch;
            if (!cl.frame(&ch, &p, 2000))
                break;
            if (ch == 0)
                note_packet(p.data(), p.size(), log);
        } else {
            struct pollfd pf = {rtp, POLLIN, 0};
            if (poll(&pf, 1, 2000) <= 0)
                break;
            uint8_t buf[2048];
            ssize_t n = recv(rtp, buf, sizeof(buf), 0);
            if (n > 0)
                note_packet(buf, (size_t)n, log);
        }
    }
    cl.send_text(rtsp_req("TEARDOWN", url, 3, "Session: 0\r\n"));
    cl.closed(2000);
    if (rtp >= 0)
        close(rtp);
    if (rtcp >= 0)
        close(rtcp);
    return true;
}

struct figures {
    size_t frames = 0, delivered = 0;
    double enq_p50 = 0, enq_p99 = 0, cap_p50 = 0, cap_p99 = 0, cpu_ms_per_frame = 0;
    int refused = 0;
};

figures run(int session, const std::vector<frame_t> &frames, bool tcp, int seconds)
{
    run_log log;
    std::atomic<bool> stop{false};
    double cpu0 = bench_cpu_s();
    std::thread c([&] { client(tcp, seconds, &log); });
    usleep(300000);     /* the client plays before the first frame */
    std::thread f(feed, session, std::cref(frames), seconds, &log, &stop);
    f.join();
    c.join();
    double cpu = bench_cpu_s() - cpu0;
    figures r;
    std::vector<double> enq, cap;
    for (const auto &s : log.sent) {
        auto it = log.last_pkt.find(s.first);
        if (it == log.last_pkt.end())
            continue;
        enq.push_back((double)(it->second - s.second.second) / 1000.0);
        cap.push_back((double)(it->second - s.second.first) / 1000.0);
    }
    r.frames = log.sent.size();
    r.delivered = enq.size();
    r.enq_p50 = bench_quantile(enq, 0.5);
    r.enq_p99 = bench_quantile(enq, 0.99);
    r.cap_p50 = bench_quantile(cap, 0.5);
    r.cap_p99 = bench_quantile(cap, 0.99);
    r.refused = log.refused;
    /* The whole process: server, feeder and client. */
    r.cpu_ms_per_frame = r.delivered ? cpu * 1000.0 / (double)r.delivered : 0;
    return r;
}

}  // namespace

int main(int argc, char **argv)
{
    int seconds = argc > 1 ? atoi(argv[1]) : 20;
    if (seconds < 5)
        seconds = 5;
    setvbuf(stdout, NULL, _IOLBF, 0);
    std::string dir = make_temp_dir("bench_rtsp");
    test_media m;
    if (dir.empty() || !make_test_media(dir, 10, 640, 480, &m, 2048)) {
        fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    rm_tree(dir);
    std::vector<frame_t> frames(1);
    for (const test_nal &n : m.nals) {
        if (n.type == 9)
            continue;
        frames.back().push_back(n.data);
        if (n.type == 1 || n.type == 5)
            frames.emplace_back();
    }
    frames.pop_back();
    /* The server's own lines go to a file: they are not the figures. */
    fflush(stdout);
    int saved = dup(1);
    if (freopen("/tmp/bench_rtsp_server.log", "w", stdout) == NULL)
        return 1;
    dup2(1, 2);
    if (cdr_rtsp_init(554) != 0)
        return 1;
    int session = cdr_rtsp_create_mediasession("live.sdp", 307200, NULL);
    if (session < 0)
        return 1;
    figures tcp = run(session, frames, true, seconds);
    sleep(1);
    figures udp = run(session, frames, false, seconds);
    /* The figures go to the saved output; the server's threads keep
     * writing their lines to the log. */
    FILE *out = fdopen(saved, "w");
    if (out == NULL)
        return 1;
    setvbuf(out, NULL, _IOLBF, 0);
    const struct {
        const char *name;
        const figures &f;
    } rows[] = {{"tcp", tcp}, {"udp", udp}};
    fprintf(out, "one client, %d s per transport, 640x480 H.264 at 30 frames/s (%zu pictures in the loop)\n", seconds,
           frames.size());
    fprintf(out, "%-4s %8s %9s %8s %14s %14s %14s %14s %12s\n", "", "frames", "delivered", "refused", "enq->last p50",
           "enq->last p99", "cap->last p50", "cap->last p99", "cpu/frame");
    for (const auto &r : rows)
        fprintf(out, "%-4s %8zu %9zu %8d %11.3f ms %11.3f ms %11.3f ms %11.3f ms %9.3f ms\n", r.name, r.f.frames,
               r.f.delivered, r.f.refused, r.f.enq_p50, r.f.enq_p99, r.f.cap_p50, r.f.cap_p99,
               r.f.cpu_ms_per_frame);
    fprintf(out, "(cpu/frame: this whole process, server, feeder and client together)\n");
    bool holds = tcp.enq_p99 < 2.0 && tcp.delivered > 0;
    fprintf(out, "must-show: RTSP enqueue-to-last-packet p99 with one client (goal: under 2 ms): tcp %.3f ms, udp %.3f ms "
           "(p50 %.3f / %.3f ms): %s\n",
           tcp.enq_p99, udp.enq_p99, tcp.enq_p50, udp.enq_p50, holds && udp.enq_p99 < 2.0 ? "holds" : "does not hold");
    fprintf(out, "must-show: capture-to-last-packet on one clock, one client: tcp p50 %.3f ms p99 %.3f ms, udp p50 %.3f ms "
           "p99 %.3f ms\n",
           tcp.cap_p50, tcp.cap_p99, udp.cap_p50, udp.cap_p99);
    return 0;
}
