// Playback of recordings through "rec.sdp", in process on a board: two
// consecutive 12-s recordings written by the recorder's own MP4 writer and
// a third one named in 2039 whose key frames fall mid-second, the index
// over them, the RTSP server, the playback reader and the phone-app
// server. A raw interleaved client plays from a chosen second and gets the
// recording's NAL units from that sample on, SPS and PPS before each IDR,
// on into the next file; ffmpeg then follows the same session over UDP.
// The phone app's seek (command 12) to the 2039 recording makes ffmpeg
// (-xerror) start at the key frame before the chosen second, with the
// recording's parameter sets in the description. A recording is closed
// once its player has gone (ffmpeg ending its play, a client dropping its
// connection), and loop deletion gets back the space of the recording
// being played, and never counts as freed the space of a file that
// another still holds (free space measured on the board's /tmp).
#include "core/cdr_config.h"
#include "core/cdr_mp4_index.h"
#include "core/cdr_rec_play.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"
#include "librtsp/cdr_rtsp.h"
#include "net/cdr_app_server.h"
#include "tests/mp4/mp4_test_media.h"
#include "tests/net/app_client.h"
#include "tests/record/record_test_util.h"
#include "tests/rtsp/rtsp_test_client.h"

#include "tests/support/test_wait.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>
#include <unistd.h>

extern "C" {
#include <libavutil/base64.h>
}

#include <fstream>
#include <mutex>

namespace {

const char *kA = "20240501120000_012.MP4";
const char *kB = "20240501120012_012.MP4";
// Frames 15 to 374 of the stream: its key frames are samples 16, 46, ...
const char *kC = "20390301080000_012.MP4";

// The recordings, the index, the server and playback, made once.
struct Fixture {
    std::string root;
    rt_stream s;
    bool ok = false;
};

Fixture &TheFixture()
{
    static Fixture f;
    return f;
}

Fixture &MadeOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Fixture &f = TheFixture();
        f.root = make_temp_dir("rtspplay");
        if (f.root.empty() || !rt_make_stream(f.root, 24, 320, 240, &f.s) || f.s.video.size() != 720)
            return;
        std::string dir = f.root + "/VIDEO";
        if (system(("mkdir -p " + dir).c_str()) != 0 || !rt_write_recording(dir + "/" + kA, f.s, 0, 360) ||
            !rt_write_recording(dir + "/" + kB, f.s, 360, 360) || !rt_write_recording(dir + "/" + kC, f.s, 15, 360) ||
            cdr_init_mp4dir(dir.c_str()) != 0)
            return;
        for (int i = 0; i < 6000; i++) {
            {
                std::lock_guard<std::mutex> lk(g_mp4dir_lock);
                if (pMp4dirinfo && size(pMp4dirinfo->mp4list) == 3)
                    break;
            }
            usleep(10000);
        }
        f.ok = cdr_rtsp_init(554) == 0 && cdr_rec_stream_start() == 0;
    });
    return TheFixture();
}

class Cleanup : public testing::Environment {
  public:
    void TearDown() override
    {
        if (!TheFixture().root.empty()) {
            cdr_deinit_mp4dir();
            rm_tree(TheFixture().root);
        }
    }
};
testing::Environment *const g_cleanup = testing::AddGlobalTestEnvironment(new Cleanup);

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
    Fixture &f = MadeOnce();
    ASSERT_TRUE(f.ok);
    const rt_stream &s = f.s;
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
        // (what was queued grows with the time the test took to seek; the
        // stream played from the start reaches frame 300 only past NAL
        // unit 300)
        ASSERT_LT(from, 200u) << "the seek's SPS never came";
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
}

std::string B64(const bytes_t &b)
{
    char out[AV_BASE64_SIZE(64)];
    return b.size() <= 64 && av_base64_encode(out, sizeof(out), b.data(), (int)b.size()) ? out : "";
}

TEST(RtspPlayback, AppSeekTo2039StartsAtTheKeyFrameWithTheRecordingsParameterSets)
{
    Fixture &f = MadeOnce();
    ASSERT_TRUE(f.ok);
    // The phone-app server as main starts it (it answers only with a card).
    ASSERT_EQ(0, cdr_load_syscfg());
    cdr_set_start_time();
    cdr_sd_mount();
    cdr_get_device_SN();
    AppClient app;
    AppReply login;
    bool in = false;
    for (int i = 0; i < 100 && !in; i++) {
        app.Close();
        in = app.Connect() && app.Login(g_cdr_systemconfig.name, g_cdr_systemconfig.password, &login);
        if (!in)
            usleep(100000);
    }
    ASSERT_TRUE(in) << "no login";
    ASSERT_EQ(0u, login.payload.find("cdrSN:")) << login.payload;
    // Second 1 of the 2039 recording: sample 31 (frame 45), whose key
    // frame is sample 16 (frame 30).
    AppReply r;
    ASSERT_TRUE(app.Call(12, "20390301080001", &r));
    EXPECT_EQ("OK", r.payload);

    // The description announces the recording's parameter sets, and its
    // connection line has no trailing blank.
    rtsp_client cl;
    std::string d = cl.request(rtsp_req("DESCRIBE", "rtsp://127.0.0.1/rec.sdp", 1, "Accept: application/sdp\r\n"));
    EXPECT_NE(std::string::npos, d.find("c=IN IP4 0.0.0.0\r\n")) << d;
    EXPECT_NE(std::string::npos, d.find("sprop-parameter-sets=" + B64(f.s.sps) + "," + B64(f.s.pps) + "\r\n")) << d;
    cl.close_now();

    // ffmpeg stops at the first decoding error; the first picture is frame
    // 30's, decoded from the stream's own units.
    std::string ref = f.root + "/key30.h264";
    {
        std::ofstream o(ref, std::ios::binary);
        for (const bytes_t *ps : {&f.s.sps, &f.s.pps}) {
            o.write("\0\0\0\1", 4);
            o.write((const char *)ps->data(), (std::streamsize)ps->size());
        }
        o.write((const char *)f.s.video[30].data(), (std::streamsize)f.s.video[30].size());
    }
    int st = -1;
    std::string errs = run_cmd("ffmpeg -v error -xerror -rtsp_transport tcp -i rtsp://127.0.0.1/rec.sdp -frames:v 45 "
                               "-f rawvideo -pix_fmt gray -y " + f.root + "/got.gray 2>&1 | grep -v getaddrinfo",
                               &st);
    EXPECT_EQ("", errs);
    run_cmd("ffmpeg -v error -i " + ref + " -frames:v 1 -f rawvideo -pix_fmt gray -y " + f.root + "/want.gray");
    std::ifstream g(f.root + "/got.gray", std::ios::binary), w(f.root + "/want.gray", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(g)), std::istreambuf_iterator<char>());
    std::string want((std::istreambuf_iterator<char>(w)), std::istreambuf_iterator<char>());
    ASSERT_EQ(320u * 240u, want.size());
    ASSERT_EQ(45u * want.size(), got.size());
    EXPECT_TRUE(got.compare(0, want.size(), want) == 0) << "the first picture is not frame 30's";
}

// The files under dir that this process holds open (as /proc names them:
// an unlinked one ends in " (deleted)").
std::vector<std::string> OpenFilesUnder(const std::string &dir)
{
    std::vector<std::string> held;
    DIR *d = opendir("/proc/self/fd");
    if (d == nullptr)
        return held;
    while (struct dirent *e = readdir(d)) {
        char target[4096];
        ssize_t n = readlinkat(dirfd(d), e->d_name, target, sizeof(target) - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (strncmp(target, dir.c_str(), dir.size()) == 0)
            held.push_back(target);
    }
    closedir(d);
    return held;
}

std::string Joined(const std::vector<std::string> &v)
{
    std::string out;
    for (const std::string &x : v)
        out += x + " ";
    return out;
}

// Plays "rec.sdp" over an interleaved connection until a few frames came.
bool StartPlaying(rtsp_client *cl)
{
    const std::string url = "rtsp://127.0.0.1/rec.sdp";
    if (cl->request(rtsp_req("SETUP", url + "/track1", 1, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"))
            .rfind("RTSP/1.0 200 OK", 0) != 0 ||
        cl->request(rtsp_req("PLAY", url, 2, "Session: 0\r\n")).rfind("RTSP/1.0 200 OK", 0) != 0)
        return false;
    for (int n = 0; n < 5;) {
        int ch;
        std::vector<uint8_t> p;
        if (!cl->frame(&ch, &p, 10000))
            return false;
        n += ch == 0;
    }
    return true;
}

TEST(RtspPlayback, TheRecordingIsClosedOnceItsPlayerHasGone)
{
    Fixture &f = MadeOnce();
    ASSERT_TRUE(f.ok);
    const std::string video = f.root + "/VIDEO/";
    struct {
        const char *how;
        bool ffmpeg;
    } cases[] = {
        {"ffmpeg plays 2 s and ends (its TEARDOWN)", true},
        {"a client drops its connection while it plays", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.how);
        if (c.ffmpeg) {
            int st = -1;
            run_cmd("ffmpeg -v quiet -rtsp_transport tcp -i rtsp://127.0.0.1/rec.sdp -t 2 -c copy -f null -", &st);
            EXPECT_EQ(0, st);
        } else {
            rtsp_client cl;
            ASSERT_TRUE(StartPlaying(&cl));
            EXPECT_TRUE(ts_wait_for([&] { return !OpenFilesUnder(video).empty(); }, 30000))
                << "nothing held while playing";
            cl.close_now();
        }
        EXPECT_TRUE(ts_wait_for([&] { return OpenFilesUnder(video).empty(); }, 30000))
            << "still open after the player left: " << Joined(OpenFilesUnder(video));
    }
}

int64_t g_tmp_shift_mb = 0;
std::string g_tmp_dir;
// Free MiB of the board's /tmp, shifted to what the test pretends: what
// loop deletion measures.
uint64_t TmpFreeMb(void)
{
    struct statvfs sv;
    if (statvfs(g_tmp_dir.c_str(), &sv) != 0)
        return 0;
    int64_t mb = (int64_t)((uint64_t)sv.f_bavail * sv.f_frsize >> 20) + g_tmp_shift_mb;
    return mb > 0 ? (uint64_t)mb : 0;
}

// Makes TmpFreeMb() read mb now.
void SetFreeMb(uint64_t mb)
{
    g_tmp_shift_mb = 0;
    g_tmp_shift_mb = (int64_t)mb - (int64_t)TmpFreeMb();
}

// A copy of from with 16 MiB of zeros after it in a free box: a playable
// recording that takes room.
bool BigRecording(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    const uint32_t pad = 16u << 20;
    const uint8_t box[8] = {(uint8_t)(pad >> 24), (uint8_t)(pad >> 16), (uint8_t)(pad >> 8), (uint8_t)pad,
                            'f', 'r', 'e', 'e'};
    out.write((const char *)box, 8);
    std::vector<char> zeros(1 << 20, 0);
    for (uint32_t done = 8; done < pad; done += (uint32_t)zeros.size())
        out.write(zeros.data(), (std::streamsize)std::min<size_t>(zeros.size(), pad - done));
    return out.good();
}

int KeepNone(const char *)
{
    return 0;
}

TEST(RtspPlayback, LoopDeletionGetsBackTheSpaceOfWhatItDeletes)
{
    Fixture &f = MadeOnce();
    ASSERT_TRUE(f.ok);
    g_tmp_dir = f.root;

    // Played: the oldest recording, 16 MiB, is what a client plays when
    // loop deletion takes it. Playback lets go of it: its space comes back
    // and nothing more is deleted (the next recording, kA, stays); the
    // client plays on from the oldest one left.
    const std::string video = f.root + "/VIDEO";
    const std::string played = video + "/20000101000000_012.MP4";
    ASSERT_TRUE(BigRecording(video + "/" + kA, played));
    ASSERT_EQ(0, cdr_mp4dir_add_file(played.c_str()));
    ASSERT_EQ(0, cdr_rec_settime("20000101000001"));
    rtsp_client cl;
    ASSERT_TRUE(StartPlaying(&cl));
    ASSERT_TRUE(ts_wait_for([&] { return OpenFilesUnder(played).size() == 1; }, 30000)) << "the recording is not played";
    SetFreeMb(1000);   // 8 MiB more wanted
    EXPECT_EQ(1, cdr_sd_make_room(video.c_str(), NULL, KeepNone, 1008, TmpFreeMb));
    EXPECT_NE(0, access(played.c_str(), F_OK));
    EXPECT_EQ(0, access((video + "/" + kA).c_str(), F_OK)) << "deleted more than the room needed";
    EXPECT_GE(TmpFreeMb(), 1008u) << "the played recording's space did not come back";
    EXPECT_TRUE(OpenFilesUnder(played).empty()) << Joined(OpenFilesUnder(played));
    for (int n = 0; n < 40;) {
        int ch;
        std::vector<uint8_t> p;
        ASSERT_TRUE(cl.frame(&ch, &p, 10000)) << "the client's stream stopped";
        n += ch == 0;
    }
    cl.close_now();

    // Held by another (a copy being read off the card): its unlink gives
    // nothing back, so loop deletion goes on to the next recording, and
    // stops there.
    const std::string other = f.root + "/other";
    ASSERT_EQ(0, mkdir(other.c_str(), 0755));
    const char *names[] = {"20000101000000_179.MP4", "20000101000300_179.MP4", "20000101000600_179.MP4"};
    for (const char *n : names)
        ASSERT_TRUE(BigRecording(video + "/" + kB, other + "/" + n));
    int held = open((other + "/" + names[0]).c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    SetFreeMb(1000);
    EXPECT_EQ(2, cdr_sd_make_room(other.c_str(), NULL, KeepNone, 1008, TmpFreeMb));
    EXPECT_NE(0, access((other + "/" + names[1]).c_str(), F_OK));
    EXPECT_EQ(0, access((other + "/" + names[2]).c_str(), F_OK)) << "deleted more than the room needed";
    close(held);
}

}  // namespace
