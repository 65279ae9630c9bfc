/* A card that tavrec recorded on (record_e2e.sh), checked after a restart
 * of the board: the finished segments and their previews, consecutive
 * segments each starting at an IDR with only the frame before that IDR
 * left out between them (the frame counter the simulated sensor draws into
 * every picture), audio beside video in every segment, the
 * segment closed by a power cut; then the index of recorded files started
 * afresh on the card and a clip cut across two segments, compared packet
 * by packet with its sources by ffmpeg. */
#include "core/cdr_mp4_index.h"
#include "core/cdr_util.h"
#include "tests/record/record_test_util.h"
#include "tests/support/test_support.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

namespace {

const std::string kVideo = "/mnt/mmc/VIDEO";

struct segment {
    std::string name;   /* T_SSS.MP4 */
    int seconds;
};

std::vector<segment> g_segments;

std::vector<segment> finished_segments()
{
    std::vector<segment> out;
    DIR *d = opendir(kVideo.c_str());
    if (!d)
        return out;
    static const std::regex re("^([0-9]{14})_([0-9]{3,})\\.MP4$");
    while (struct dirent *de = readdir(d)) {
        std::cmatch m;
        if (std::regex_match(de->d_name, m, re))
            out.push_back({de->d_name, atoi(m[2].str().c_str())});
    }
    closedir(d);
    std::sort(out.begin(), out.end(), [](const segment &a, const segment &b) { return a.name < b.name; });
    return out;
}

/* ffprobe's value of one stream entry ("v:0" or "a:0"). */
std::string probe(const std::string &file, const char *stream, const char *entry)
{
    std::string out = ts_run("ffprobe -v error -select_streams " + std::string(stream) + " -count_packets " +
                             "-show_entries stream=" + entry + " -of default=nw=1:nk=1 '" + file + "'");
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

/* md5 of every video packet, as ffmpeg demuxes them. */
std::vector<std::string> packet_md5s(const std::string &file)
{
    std::vector<std::string> out;
    std::istringstream in(ts_run("ffmpeg -v error -i '" + file + "' -map 0:v -c copy -copyinkf -f framemd5 -"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        out.push_back(line.substr(line.rfind(',') + 1));
    }
    return out;
}

class RecordCard : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        my_system("mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/");
        g_segments = finished_segments();
    }
    void TearDown() override { cdr_deinit_mp4dir(); }
};

TEST_F(RecordCard, SegmentsOf5399FramesWithTheirPreviews)
{
    int full = 0;
    for (const segment &s : g_segments) {
        if (s.seconds != 179)
            continue;
        full++;
        std::string path = kVideo + "/" + s.name;
        EXPECT_EQ("5399", probe(path, "v:0", "nb_read_packets")) << s.name;
        std::string jpg = path.substr(0, path.size() - 4) + ".jpg";
        EXPECT_EQ("mjpeg", probe(jpg, "v:0", "codec_name")) << jpg;
    }
    EXPECT_GE(full, 2);
}

/* Decoded frame counters of samples [from, to) of a file's video track,
 * which must run on frame by frame. */
std::vector<int> run_of_counters(const std::string &file, size_t from, size_t to)
{
    bytes_t annexb;
    EXPECT_TRUE(rt_append_annexb(file, from, to, true, &annexb)) << file;
    std::vector<int> c = rt_frame_counters(annexb);
    EXPECT_EQ(to - from, c.size()) << file;
    for (size_t k = 1; k < c.size(); k++)
        EXPECT_EQ((c[k - 1] + 1) & 0xFFFF, c[k]) << file << " at " << from + k;
    return c;
}

TEST_F(RecordCard, ConsecutiveSegmentsStartAtAnIdrOneFrameApart)
{
    ASSERT_GE(g_segments.size(), 3u);
    for (size_t i = 0; i + 1 < g_segments.size(); i++) {
        std::string a = kVideo + "/" + g_segments[i].name, b = kVideo + "/" + g_segments[i + 1].name;
        rt_track ta, tb;
        ASSERT_TRUE(rt_read_track(a, true, &ta));
        ASSERT_TRUE(rt_read_track(b, true, &tb));
        ASSERT_FALSE(tb.sync.empty());
        EXPECT_TRUE(tb.sync[0]) << b << " does not start at an IDR";
        size_t last_idr = ta.samples.size() - 1;
        while (last_idr > 0 && !ta.sync[last_idr])
            last_idr--;
        std::vector<int> ca = run_of_counters(a, last_idr, ta.samples.size());
        std::vector<int> cb = run_of_counters(b, 0, std::min<size_t>(31, tb.samples.size()));
        ASSERT_FALSE(ca.empty());
        ASSERT_FALSE(cb.empty());
        /* a full segment holds 5399 frames from an IDR: the 5400th is the
         * P frame before the next IDR, where the next segment begins */
        if (g_segments[i].seconds == 179) {
            EXPECT_EQ((ca.back() + 2) & 0xFFFF, cb.front()) << a << " + " << b;
        }
    }
}

TEST_F(RecordCard, AudioStaysWithinTwoTenthsOfVideo)
{
    for (const segment &s : g_segments) {
        std::string path = kVideo + "/" + s.name;
        double v = atof(probe(path, "v:0", "duration").c_str());
        double a = atof(probe(path, "a:0", "duration").c_str());
        EXPECT_GT(v, 1.0) << s.name;
        EXPECT_NEAR(v, a, 0.2) << s.name;
    }
}

TEST_F(RecordCard, ThePowerCutClosedTheLastSegment)
{
    ASSERT_FALSE(g_segments.empty());
    const segment &last = g_segments.back();
    EXPECT_LT(last.seconds, 179) << last.name;
    int status = -1;
    ts_run("ffprobe -v error '" + kVideo + "/" + last.name + "' 2>&1", &status);
    EXPECT_EQ(0, status);
    EXPECT_EQ("h264", probe(kVideo + "/" + last.name, "v:0", "codec_name"));
    EXPECT_EQ("aac", probe(kVideo + "/" + last.name, "a:0", "codec_name"));
}

TEST_F(RecordCard, IndexAfterRestartHoldsTheSegmentsAndCutsAcrossTwo)
{
    ASSERT_GE(g_segments.size(), 2u);
    ASSERT_EQ(0, cdr_init_mp4dir(kVideo.c_str()));
    std::vector<std::string> want, got;
    for (const segment &s : g_segments)
        want.push_back(kVideo + "/" + s.name);
    for (int i = 0; i < 6000 && got.size() < want.size(); i++) {
        usleep(10000);
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        got.clear();
        for (uint32_t k = 0; k < size(pMp4dirinfo->mp4list); k++)
            got.push_back(((mp4info_t *)at(pMp4dirinfo->mp4list, k))->path);
    }
    ASSERT_EQ(want, got);

    /* window start 5 s before the end of the first segment's span */
    const std::string a = want[0], b = want[1];
    mp4info_t first;
    {
        std::lock_guard<std::mutex> lk(g_mp4dir_lock);
        first = *(mp4info_t *)front(pMp4dirinfo->mp4list);
    }
    time_t when = first.end - 5 + CDR_MP4DIR_PRE_SECONDS;
    struct tm tm;
    gmtime_r(&when, &tm);
    char t[32];
    strftime(t, sizeof(t), "%Y%m%d%H%M%S", &tm);
    ASSERT_EQ(0, system("mkdir -p /mnt/mmc/tmp"));
    std::string clip = std::string("/mnt/mmc/tmp/") + t + "_010.mp4";
    unlink(clip.c_str());
    ASSERT_EQ(0, cdr_mp4dir_add_cut(t, 10, nullptr, rt_clip_done, nullptr));
    ASSERT_TRUE(rt_wait_clip(clip, 90000));

    EXPECT_EQ("300", probe(clip, "v:0", "nb_read_packets"));
    EXPECT_EQ("156", probe(clip, "a:0", "nb_read_packets"));
    std::string flags = ts_run("ffprobe -v error -select_streams v:0 -read_intervals %+#1 -show_entries "
                               "packet=flags -of csv=p=0 '" + clip + "'");
    EXPECT_EQ('K', flags[0]) << flags;

    /* its packets are the sources' from the first IDR at or after the
     * window start (frame (end - 5 - start) x 30 of a) on */
    std::vector<std::string> ca = packet_md5s(a), cb = packet_md5s(b), cc = packet_md5s(clip);
    rt_track ta;
    ASSERT_TRUE(rt_read_track(a, true, &ta));
    size_t s = (size_t)(first.end - 5 - first.start) * 30;
    while (s < ta.sync.size() && !ta.sync[s])
        s++;
    ASSERT_LT(s, ca.size());
    std::vector<std::string> want_md5(ca.begin() + s, ca.end());
    want_md5.insert(want_md5.end(), cb.begin(), cb.begin() + (300 - want_md5.size()));
    EXPECT_TRUE(want_md5 == cc) << "clip " << cc.size() << " packets";
    EXPECT_LT(ca.size() - s, 300u);   /* both segments gave */
}

} // namespace
