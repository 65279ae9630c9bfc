/* Segments that survive a crash, and how a segment begins.
 *
 * A child process writes a segment with the recorder's threaded writer and
 * is killed (SIGKILL) once its side index is on disk; the segment it left
 * is then finished by the recovery in every state a crash or a pulled card
 * can leave it in, and the result decoded by ffmpeg with -xerror. The
 * segment loop's frame hand-over is driven with real encoder packs: the
 * writer is made at the first IDR and named by its arrival, and parameter
 * sets the recorder could not keep reach the file from the stream. */
#include "core/cdr_mp4_recover.h"
#include "core/cdr_record.h"
#include "core/cdr_sd.h"
#include "tests/mp4/mp4_test_media.h"
#include "tests/record/record_test_util.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>

namespace {

const int kFrames = 75;   /* 2.5 s: the segment becomes T_002 */

class Recover : public ::testing::Test {
protected:
    static std::string root, crashed;
    static rt_stream stream;
    static int audio_frames;

    static void SetUpTestSuite()
    {
        root = make_temp_dir("recover");
        ASSERT_FALSE(root.empty());
        ASSERT_TRUE(rt_make_stream(root, 4, 320, 240, &stream));
        crashed = root + "/crashed";
        ASSERT_EQ(0, mkdir(crashed.c_str(), 0755));
        audio_frames = 0;
        for (int i = 0; i < kFrames; i++)
            audio_frames = (int)((long)(i + 1) * 16000 / (30 * 1024));
        ASSERT_TRUE(crash_while_writing(crashed + "/20240501120000.mp4"));
    }
    static void TearDownTestSuite() { rm_tree(root); }

    static void use_stream_sets()
    {
        memcpy(recspsdata, stream.sps.data(), stream.sps.size());
        memcpy(recppsdata, stream.pps.data(), stream.pps.size());
        recspslen = (int32_t)stream.sps.size();
        recppslen = (int32_t)stream.pps.size();
    }

    /* A child writes kFrames video frames and their audio into path with
     * the segment writer, and is killed once it has written everything
     * out: the segment holds at least the bytes of every sample, and the
     * side index (written just after the samples it names) stopped
     * growing. */
    static bool crash_while_writing(const std::string &path, const rt_stream &stream = Recover::stream)
    {
        pid_t pid = fork();
        if (pid == 0) {
            memcpy(recspsdata, stream.sps.data(), stream.sps.size());
            memcpy(recppsdata, stream.pps.data(), stream.pps.size());
            recspslen = (int32_t)stream.sps.size();
            recppslen = (int32_t)stream.pps.size();
            std::ofstream(path + "_pre") << "preview";
            int w = cdr_record_writer_create(path.c_str(), 180000);
            if (w < 0)
                _exit(2);
            long a = 0;
            off_t sample_bytes = 0;
            for (int i = 0; i < kFrames; i++) {
                bytes_t v = stream.video[i];
                sample_bytes += (off_t)v.size();
                cdr_mp4_frame_t f = {CDR_MP4_FRAME_VIDEO, stream.idr[i] ? 5 : 1, 0, (int32_t)v.size(), v.data()};
                cdr_mp4_writer_put_frame(w, &f);
                usleep(5000);   /* about the pace of the encoder: the ring never fills */
                for (; a < (long)(i + 1) * 16000 / (30 * 1024); a++) {
                    bytes_t s = stream.audio[a];
                    sample_bytes += (off_t)s.size();
                    cdr_mp4_frame_t af = {CDR_MP4_FRAME_AUDIO, 0, 0, (int32_t)s.size(), s.data()};
                    cdr_mp4_writer_put_frame(w, &af);
                }
            }
            off_t last = -1;
            for (int stable = 0, i = 0; stable < 20 && i < 3000; i++) {
                usleep(100000);
                struct stat st;
                const bool all_samples = stat(path.c_str(), &st) == 0 && st.st_size >= sample_bytes;
                off_t now = stat((path + CDR_MP4_SIDE_SUFFIX).c_str(), &st) == 0 ? st.st_size : -1;
                stable = all_samples && now > 0 && now == last ? stable + 1 : 0;
                last = now;
            }
            kill(getpid(), SIGKILL);
            _exit(3);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    static std::set<std::string> names(const std::string &d)
    {
        std::set<std::string> out;
        for (const std::string &l : split_lines(run_cmd("ls -1 '" + d + "'")))
            if (!l.empty())
                out.insert(l);
        return out;
    }
    /* ffmpeg decodes every frame without an error. */
    static bool decodes(const std::string &file)
    {
        int st = -1;
        std::string out = run_cmd("ffmpeg -v error -xerror -i '" + file + "' -f null - 2>&1", &st);
        return st == 0 && out.empty();
    }
};
std::string Recover::root, Recover::crashed;
rt_stream Recover::stream;
int Recover::audio_frames;

TEST_F(Recover, EveryStateACrashLeavesIsFinishedOrRemoved)
{
    struct {
        const char *name;
        const char *prepare;   /* shell, in the case's folder, on a copy of the crash */
        int ret;               /* of cdr_mp4_recover_segment */
        int min_video, max_video;
        std::set<std::string> left;
        rlim_t room = RLIM_INFINITY;   /* the card's room for the recovered copy */
    } cases[] = {
        {"killed in the middle of a segment", "", 1, kFrames, kFrames,
         {"20240501120000_002.MP4", "20240501120000_002.jpg"}},
        {"only part of it reached the card", "truncate -s -6000 20240501120000.mp4", 1, 1, kFrames - 1,
         {"20240501120000_002.MP4", "20240501120000_002.jpg"}},
        {"no side index", "rm 20240501120000.mp4_idx", 0, 0, 0, {}},
        {"a side index without a frame", "truncate -s 180 20240501120000.mp4_idx", 0, 0, 0, {}},
        {"a side index that is not one", "echo garbage > 20240501120000.mp4_idx", 0, 0, 0, {}},
        /* the copy cannot be finished: everything stays for a later mount */
        {"no room for the recovered copy", "", -1, 0, 0,
         {"20240501120000.mp4", "20240501120000.mp4_idx", "20240501120000.mp4_pre"}, 20000},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string d = root + "/case" + std::to_string(n++);
        ASSERT_EQ(0, system(("cp -r '" + crashed + "' '" + d + "'").c_str()));
        if (*c.prepare) {
            ASSERT_EQ(0, system(("cd '" + d + "' && " + c.prepare).c_str()));
        }
        char out[512] = {0};
        std::string path = d + "/20240501120000.mp4";
        {
            FileSizeLimit card(c.room);
            ASSERT_EQ(c.ret, cdr_mp4_recover_segment(path.c_str(), out, sizeof(out)));
        }
        EXPECT_EQ(c.left, names(d));
        if (c.ret != 1)
            continue;
        rt_track v, a;
        ASSERT_TRUE(rt_read_track(out, true, &v));
        ASSERT_TRUE(rt_read_track(out, false, &a));
        EXPECT_GE((int)v.samples.size(), c.min_video);
        EXPECT_LE((int)v.samples.size(), c.max_video);
        EXPECT_TRUE(v.sync[0]);
        EXPECT_GE((int)a.samples.size(), 1);
        EXPECT_LE((int)a.samples.size(), audio_frames);
        /* the very bytes the writer was given, in order */
        for (size_t i = 0; i < v.samples.size(); i++)
            ASSERT_TRUE(bytes_t(v.samples[i].begin() + 4, v.samples[i].end()) ==
                        bytes_t(stream.video[i].begin() + 4, stream.video[i].end()))
                << "sample " << i;
        EXPECT_TRUE(decodes(out));
    }
}

/* A recovery the card has no room for says so once, not once per sample
 * it could not write, and leaves the segment as it was. */
TEST_F(Recover, ARecoveryWithoutRoomSaysItOnce)
{
    /* a segment larger than the muxer's output buffer: samples are
     * refused one after the other once a write failed */
    std::string d = root + "/full";
    const std::string media = root + "/big";
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    ASSERT_EQ(0, mkdir(media.c_str(), 0755));
    rt_stream big;
    ASSERT_TRUE(rt_make_stream(media, 3, 320, 240, &big, 8000));
    ASSERT_TRUE(crash_while_writing(d + "/20240501120000.mp4", big));
    char out[512] = {0};
    std::string path = d + "/20240501120000.mp4";
    fflush(stdout);
    testing::internal::CaptureStdout();
    int rc;
    {
        FileSizeLimit card(20000);
        rc = cdr_mp4_recover_segment(path.c_str(), out, sizeof(out));
    }
    fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(-1, rc);
    size_t lines = 0;
    for (const std::string &l : split_lines(log))
        lines += l.find("MP4WriteSample") != std::string::npos;
    EXPECT_LE(lines, 1u) << log;
    EXPECT_NE(std::string::npos, log.find("could not be finished, left as it is")) << log;
    std::set<std::string> want = {"20240501120000.mp4", "20240501120000.mp4_idx", "20240501120000.mp4_pre"};
    EXPECT_EQ(want, names(d));
}

/* Event files and folders under event and segment names that the card may
 * hold: what no recording of its segment can have is removed with a line
 * that says so, and touches no photo; a folder under such a name is left
 * as it is and said to be; and every line that says "removed" names what
 * is gone. An event whose segment is still unfinished on the card stays
 * until that segment is recovered. */
TEST_F(Recover, EventFilesTheCardCannotHaveAreRefusedWithTrueLines)
{
    const std::string d = root + "/events";
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    ASSERT_EQ(0, system("mkdir -p " CDR_SD_PHOTO_DIR));
    auto event = [](const char *time, const char *rest) {
        return std::string("CDREVT1\ntime ") + time + "\nmode 2\nseconds 5\n" + rest;
    };
    struct {
        const char *what, *name, *text;   /* text null: a folder */
        const char *photo;                /* a photo under the event's time */
        bool stays;
    } cases[] = {
        {"a plan past the longest segment, no recording", "20240601100000.mp4_evt",
         "frame 30\nfollows -\nlast 30\npost 9999999\n", "20240601100003", false},
        {"numbers past 32 bits", "20240601100500.mp4_evt", "frame 30\nfollows -\nlast 4294967596\npost 4294967796\n",
         "20240601100503", false},
        {"a negative frame", "20240601101000.mp4_evt", "frame -30\nfollows -\n", "20240601101003", false},
        {"a folder under an event's name", "20240601101500.mp4_evt", nullptr, nullptr, true},
        {"a folder under a segment's name", "20240601102000.mp4", nullptr, nullptr, true},
    };
    for (const auto &c : cases) {
        const std::string path = d + "/" + c.name;
        if (c.text == nullptr) {
            ASSERT_EQ(0, mkdir(path.c_str(), 0755));
        } else {
            std::string t(c.name, 14);
            std::string when = c.photo ? c.photo : t.c_str();
            std::ofstream(path) << event(when.c_str(), c.text);
        }
        if (c.photo)
            std::ofstream(std::string(CDR_SD_PHOTO_DIR "/") + c.photo) << "photo";
    }
    fflush(stdout);
    testing::internal::CaptureStdout();
    cdr_sd_recover_segments(d.c_str());
    fflush(stdout);
    const std::string log = testing::internal::GetCapturedStdout();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = d + "/" + c.name;
        EXPECT_EQ(c.stays, access(path.c_str(), F_OK) == 0);
        EXPECT_NE(std::string::npos, log.find(path + (c.stays ? ": not a file, left as it is" : ""))) << log;
        if (c.photo) {
            /* not renamed */
            EXPECT_EQ(0, access((std::string(CDR_SD_PHOTO_DIR "/") + c.photo).c_str(), F_OK));
        }
    }
    /* a line that says removed names what is gone */
    for (const std::string &l : split_lines(log)) {
        if (l.find("removed") == std::string::npos)
            continue;
        size_t at = l.find(d + "/");
        ASSERT_NE(std::string::npos, at) << l;
        std::string named = l.substr(at, l.find_first_of(": ", at) - at);
        EXPECT_NE(0, access(named.c_str(), F_OK)) << l;
    }

    /* the segment is still there, unfinished: the event waits for it, and
     * its photo gets its name */
    const std::string seg = d + "/20240601103000.mp4";
    std::ofstream(seg) << "left for a later recovery";
    std::ofstream(seg + CDR_RECORD_EVENT_SUFFIX) << event("20240601103003", "frame 90\nfollows -\n");
    std::ofstream(CDR_SD_PHOTO_DIR "/20240601103003") << "photo";
    EXPECT_EQ(0, cdr_record_event_recover(d.c_str(), "20240601103000.mp4_evt"));
    EXPECT_EQ(0, access((seg + CDR_RECORD_EVENT_SUFFIX).c_str(), F_OK));
    EXPECT_EQ(0, access(CDR_SD_PHOTO_DIR "/20240601103003_010.jpg", F_OK));
}

TEST_F(Recover, ASegmentClosedButNotRenamedIsRenamed)
{
    std::string d = root + "/closed";
    ASSERT_EQ(0, mkdir(d.c_str(), 0755));
    std::string path = d + "/20240501120500.mp4";
    ASSERT_TRUE(rt_write_recording(path, stream, 0, 95));
    std::ofstream(path + CDR_MP4_SIDE_SUFFIX) << "stale";
    char out[512] = {0};
    ASSERT_EQ(1, cdr_mp4_recover_segment(path.c_str(), out, sizeof(out)));
    EXPECT_EQ(d + "/20240501120500_003.MP4", out);
    std::set<std::string> want = {"20240501120500_003.MP4"};
    EXPECT_EQ(want, names(d));
}

TEST_F(Recover, TheMountRecoversSegmentsAndRemovesOrphans)
{
    std::string d = root + "/mount";
    ASSERT_EQ(0, system(("cp -r '" + crashed + "' '" + d + "'").c_str()));
    for (const char *orphan : {"20240501110000.mp4_pre", "20240501110300.mp4_idx", "20240501110600.mp4_rec"})
        std::ofstream(d + "/" + orphan) << "x";
    std::ofstream(d + "/20240501110900_179.MP4") << "a finished one stays";
    ASSERT_EQ(0, system("mkdir -p " CDR_SD_PHOTO_DIR));
    const std::string exif_tmp = CDR_SD_PHOTO_DIR "/20240501120000.jpg_tmpAbC123";
    std::ofstream(exif_tmp) << "x";
    EXPECT_EQ(1, cdr_sd_recover_segments(d.c_str()));
    std::set<std::string> want = {"20240501110900_179.MP4", "20240501120000_002.MP4", "20240501120000_002.jpg"};
    EXPECT_EQ(want, names(d));
    EXPECT_NE(0, access(exif_tmp.c_str(), F_OK));
}

/* Encoder packs of stream frame i, as the simulated encoder gives them:
 * SPS, PPS and the IDR for a key frame, else the P slice. */
struct packs_t {
    std::vector<bytes_t> data;
    std::vector<VENC_PACK_S> packs;
    VENC_STREAM_S stream;
};

void make_packs(const rt_stream &s, int i, packs_t *p)
{
    static const uint8_t sc[4] = {0, 0, 0, 1};
    std::vector<int> types;
    p->data.clear();
    if (s.idr[i]) {
        for (const bytes_t *set : {&s.sps, &s.pps}) {
            bytes_t b(sc, sc + 4);
            b.insert(b.end(), set->begin(), set->end());
            p->data.push_back(b);
        }
        types = {H264E_NALU_SPS, H264E_NALU_PPS};
    }
    p->data.push_back(s.video[i]);
    types.push_back(s.idr[i] ? H264E_NALU_ISLICE : H264E_NALU_PSLICE);
    p->packs.assign(p->data.size(), VENC_PACK_S());
    for (size_t k = 0; k < p->data.size(); k++) {
        p->packs[k].pu8Addr = p->data[k].data();
        p->packs[k].u32Len = (HI_U32)p->data[k].size();
        p->packs[k].DataType.enH264EType = types[k];
    }
    p->stream.pstPack = p->packs.data();
    p->stream.u32PackCount = (HI_U32)p->packs.size();
}

TEST_F(Recover, ASegmentBeginsAtItsFirstIdrNamedByItsArrival)
{
    struct {
        const char *name;
        bool sets_kept;
    } cases[] = {{"the captured sets", true}, {"sets too large to keep come from the stream", false}};
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string d = root + "/begin" + std::to_string(n++);
        ASSERT_EQ(0, mkdir(d.c_str(), 0755));
        use_stream_sets();
        if (!c.sets_kept)
            recspslen = recppslen = 0;
        record_segment_t seg;
        memset(&seg, 0, sizeof(seg));
        seg.dir = d.c_str();
        seg.len_ms = 180000;
        seg.handle = -1;
        packs_t p;
        for (int i : {28, 29}) {   /* P frames before the IDR: no segment yet */
            make_packs(stream, i, &p);
            cdr_record_put_video(&seg, &p.stream);
            EXPECT_EQ(-1, seg.handle);
        }
        EXPECT_TRUE(names(d).empty());
        make_packs(stream, 30, &p);
        ASSERT_TRUE(stream.idr[30]);
        time_t before = time(nullptr);
        cdr_record_put_video(&seg, &p.stream);
        time_t after = time(nullptr);
        ASSERT_GE(seg.handle, 0);
        std::string name = strrchr(seg.path, '/') + 1;
        EXPECT_GE(rt_sec(name.c_str()), (long)before);
        EXPECT_LE(rt_sec(name.c_str()), (long)after);
        make_packs(stream, 31, &p);
        cdr_record_put_video(&seg, &p.stream);
        /* two frames taken; parameter sets are not frames */
        EXPECT_EQ(30 * 180 - 1 - 2, cdr_mp4_writer_remaining(seg.handle));
        ASSERT_EQ(0, cdr_mp4_writer_stop(seg.handle));
        ASSERT_EQ(0, cdr_record_wait_writers(60000));

        std::string done = d + "/" + name.substr(0, 14) + "_000.MP4";
        rt_track v;
        ASSERT_TRUE(rt_read_track(done, true, &v));
        ASSERT_EQ(2u, v.samples.size());
        EXPECT_TRUE(v.sync[0]);
        EXPECT_FALSE(v.sync[1]);
        std::vector<bytes_t> sps, pps;
        ASSERT_TRUE(rt_param_sets(done, &sps, &pps));
        ASSERT_EQ(1u, sps.size());
        ASSERT_EQ(1u, pps.size());
        EXPECT_TRUE(sps[0] == stream.sps);
        EXPECT_TRUE(pps[0] == stream.pps);
    }
}

} // namespace
