// Playback of recordings through "rec.sdp", in process on a board: two
// consecutive 12-s recordings written by the recorder's own MP4 writer,
// the index over them, the RTSP server and the playback reader. A raw
// interleaved client plays from a chosen second and gets the recording's
// NAL units from that sample on, SPS and PPS before each IDR, on into the
// next file; ffmpeg then follows the same session over UDP.
#include "core/cdr_mp4_index.h"
#include "core/cdr_rec_play.h"
#include "librtsp/cdr_rtsp.h"
#include "tests/mp4/mp4_test_media.h"
#include "tests/record/record_test_util.h"
#include "tests/rtsp/rtsp_test_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const char *kA = "20240501120000_012.MP4";
const char *kB = "20240501120012_012.MP4";

// Reassembles NAL units (with start codes) from RTP payloads.
struct nal_collector {
    std::vector<bytes_t> nals;
    bytes_t cur;
    void add(const std::vector<uint8_t> &pkt)
    {
        const uint8_t *p = pkt.data() + 12;
        size_t n = pkt.size() - 12;
        if ((p[0] & 0x1F) != 28) {
            bytes_t nal = {0, 0, 0, 1};
            nal.insert(nal.end(), p, p + n);
            nals.push_back(nal);
            return;
        }
        if (p[1] & 0x80)
            cur = {0, 0, 0, 1, (uint8_t)((p[0] & 0xE0) | (p[1] & 0x1F))};
        cur.insert(cur.end(), p + 2, p + n);
        if (p[1] & 0x40)
            nals.push_back(cur);
    }
};

TEST(RtspPlayback, FromAChosenSecondAcrossTheSegmentBoundary)
{
    std::string root = make_temp_dir("rtspplay");
    ASSERT_FALSE(root.empty());
    rt_stream s;
    ASSERT_TRUE(rt_make_stream(root, 24, 320, 240, &s));
    ASSERT_EQ(720u, s.video.size());
    std::string dir = root + "/VIDEO";
    ASSERT_EQ(0, system(("mkdir -p " + dir).c_str()));
    ASSERT_TRUE(rt_write_recording(dir + "/" + kA, s, 0, 360));
    ASSERT_TRUE(rt_write_recording(dir + "/" + kB, s, 360, 360));
    ASSERT_EQ(0, cdr_init_mp4dir(dir.c_str()));
    for (int i = 0; i < 1000; i++) {
        {
            std::lock_guard<std::mutex> lk(g_mp4dir_lock);
            if (pMp4dirinfo && size(pMp4dirinfo->mp4list) == 2)
                break;
        }
        usleep(10000);
    }
    ASSERT_EQ(0, cdr_rtsp_init(554));
    ASSERT_EQ(0, cdr_rec_stream_start());
    EXPECT_EQ(-1, cdr_rec_settime("20240501130000"));

    // The client plays from the oldest recording; then the phone app's
    // seek to second 10 of A: sample 301 (frame 300, an IDR).
    rtsp_client cl;
    const std::string url = "rtsp://127.0.0.1/rec.sdp";
    ASSERT_EQ(0u, cl.request(rtsp_req("SETUP", url + "/track1", 1, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
                      .rfind("RTSP/1.0 200 OK", 0));
    ASSERT_EQ(0u, cl.request(rtsp_req("PLAY", url, 2, "Session: 0\r\n")).rfind("RTSP/1.0 200 OK", 0));
    nal_collector got;
    for (size_t n = 0; n < 10;) {   // playing from the start: frames 0, 1, ...
        int ch;
        std::vector<uint8_t> p;
        ASSERT_TRUE(cl.frame(&ch, &p, 10000)) << "no stream";
        if (ch == 0)
            got.add(p);
        n = got.nals.size();
    }
    ASSERT_EQ(0, cdr_rec_settime("20240501120010"));

    // Expected: frames 300.. with SPS and PPS before each IDR; 120 frames
    // take 60 of B.
    std::vector<bytes_t> want;
    for (int i = 300; i < 420; i++) {
        if (s.idr[i]) {
            for (const bytes_t *ps : {&s.sps, &s.pps}) {
                bytes_t nal = {0, 0, 0, 1};
                nal.insert(nal.end(), ps->begin(), ps->end());
                want.push_back(nal);
            }
        }
        want.push_back(s.video[i]);
    }
    // From the first SPS after the seek on (what was queued before it
    // still comes first).
    size_t from = 10;
    for (;;) {
        while (got.nals.size() <= from) {
            int ch;
            std::vector<uint8_t> p;
            ASSERT_TRUE(cl.frame(&ch, &p, 10000)) << "stream stopped";
            if (ch == 0)
                got.add(p);
        }
        // The SPS repeats at every IDR: the seek's is the one followed
        // by frame 300's slice.
        while (got.nals.size() <= from + 2) {
            int ch;
            std::vector<uint8_t> p;
            ASSERT_TRUE(cl.frame(&ch, &p, 10000)) << "stream stopped";
            if (ch == 0)
                got.add(p);
        }
        if (got.nals[from] == want[0] && got.nals[from + 2] == want[2])
            break;
        from++;
        ASSERT_LT(from, 60u) << "the seek's SPS never came";
    }
    got.nals.erase(got.nals.begin(), got.nals.begin() + (long)from);
    while (got.nals.size() < want.size()) {
        int ch;
        std::vector<uint8_t> p;
        ASSERT_TRUE(cl.frame(&ch, &p, 10000)) << "stream stopped after " << got.nals.size() << " NAL units";
        if (ch == 0)
            got.add(p);
    }
    for (size_t i = 0; i < want.size(); i++)
        ASSERT_TRUE(got.nals[i] == want[i]) << "NAL unit " << i << " differs";
    ASSERT_TRUE(cl.send_text(rtsp_req("TEARDOWN", url, 3, "Session: 0\r\n")));
    EXPECT_TRUE(cl.closed());

    // A real player follows the paced stream over UDP: joining mid-GOP it
    // decodes from the next IDR on, about 30 frames a second.
    std::string out = run_cmd("ffmpeg -v quiet -rtsp_transport udp -i " + url +
                              " -t 3 -f null -progress pipe:1 - | sed -n 's/^frame=//p' | tail -1");
    EXPECT_GE(atoi(out.c_str()), 60) << out;
    cdr_deinit_mp4dir();
    rm_tree(root);
}

}  // namespace
