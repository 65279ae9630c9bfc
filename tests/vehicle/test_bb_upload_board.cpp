// The vehicle platform's upload and media requests inside a board with a
// card, processed as the link's processing threads do: files uploaded to a
// local HTTP PUT server and an FTP server byte for byte with their start,
// progress and result reports, cancellation, the area package (a tar.gz of
// exactly the previews in range) and the area clip (cut from recordings,
// starting at an IDR 6 s before the requested time, checked with ffprobe),
// the searches through their request bodies, and the refused attacks.
#include "core/cdr_mp4_index.h"
#include "core/cdr_util.h"
#include "cdr_exif/cdr_exif.h"
#include "net/cdr_upload.h"
#include "tests/record/record_test_util.h"
#include "tests/support/test_support.h"
#include "tests/support/test_wait.h"
#include "tests/vehicle/bb_test_link.h"
#include "vehicle/bb_handle_request.h"
#include "vehicle/bb_media_search.h"
#include "vehicle/bb_process.h"
#include "vehicle/cdr_gps.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

const char kFtpUser[] = "cam:pw%201%3Ax%40y";   // "pw 1:x@y" escaped
// The escaped start of the password; the output captured during a request must never contain it.
const char kFtpSecret[] = "pw%201";

// A peer server started from a script that prints its port.
struct Server {
    // popen keeps the shell's output open. Start reads the pid that echo $! prints for the
    // backgrounded script and then the port the script prints, and it succeeds only if fscanf
    // reads both.
    FILE *pipe = nullptr;
    int pid = 0, port = 0;
    std::string root;
    bool Start(const std::string &python, const std::string &script, const std::string &dir)
    {
        root = dir;
        ts_run("mkdir -p " + dir);
        // SOURCE_DIR is a string literal joined to the script path at compile time. The directory
        // argument becomes the server's root, where the tests later look for the uploaded files.
        std::string cmd = python + " " SOURCE_DIR "/" + script + " " + dir + " & echo $!";
        pipe = popen(cmd.c_str(), "r");
        return pipe != nullptr && fscanf(pipe, "%d %d", &pid, &port) == 2;
    }
    // Sends SIGTERM to the backgrounded server, then pclose waits for the shell that started it.
    void Stop()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
        if (pipe)
            pclose(pipe);
    }
};

// Both servers are shared by every test in the suite; SetUpTestSuite starts them and
// TearDownTestSuite stops them once.
Server g_http, g_ftp;

std::string Http(const std::string &path)
{
    return "http://127.0.0.1:" + std::to_string(g_http.port) + path;
}

std::string Ftp(const std::string &name)
{
    // The FTP target is the user-info URL plus a file name; the FTP server's root is where the
    // test later reads that name.
    return std::string("ftp://") + kFtpUser + "@127.0.0.1:" + std::to_string(g_ftp.port) + "/" + name;
}

void MakeFile(const std::string &path, size_t n)
{
    std::ofstream f(path, std::ios::binary);
    // Each byte is i*7 + i/251, truncated to a char, so a shift or a truncated upload changes the
    // compared bytes. For example, i = 251 gives 1757 + 1 = 1758, which is 222 as a byte.
    for (size_t i = 0; i < n; i++)
        f.put((char)(i * 7 + i / 251));
}

// 0xFB82 body: control, channel, name, type, URL.
bb_bytes FileBody(uint8_t ctrl, uint8_t chanl, const std::string &name, uint8_t type, const std::string &url)
{
    // Name and URL go through bb_put_text, so their length bytes always match, unlike the
    // mismatched bodies in the handler tests.
    bb_bytes b = {ctrl, chanl};
    bb_put_text(b, name);
    b.push_back(type);
    bb_put_text(b, url);
    return b;
}

// 0xFB83 body: control, channel, start, duration, mode, URL.
bb_bytes AreaBody(uint8_t ctrl, const char *start, uint16_t seconds, uint8_t mode, const std::string &url)
{
    bb_bytes b = {ctrl, 0};
    bb_put_bcd(b, start);
    bb_put_u16(b, seconds);
    b.push_back(mode);
    bb_put_text(b, url);
    return b;
}

bool Ended(const std::vector<bb_test_reply> &r)
{
    // The last reply's result byte (body[2], after the 2-byte request serial) must be nonzero and
    // not a multiple of ten. A start report of 0 or progress reports of 10 to 90 keep the wait
    // going, while results such as 1, 2, 3 or 4 end it.
    return !r.empty() && r.back().body.size() > 2 && r.back().body[2] != 0 && r.back().body[2] % 10 != 0;
}

// The start report plus progress in tenths, as the 1 MiB uploads report before their final result.
const std::vector<int> kTenths = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90};

// v is taken by value, so the shared kTenths stays unchanged when the final result is appended.
std::vector<int> With(std::vector<int> v, int last)
{
    v.push_back(last);
    return v;
}

class Platform : public ::testing::Test {
protected:
    // Runs once for the whole suite: it mounts the card, makes the media folders, starts both
    // servers, initialises uploads and starts the reply poller. A failed ASSERT here fails every
    // test of the suite.
    static void SetUpTestSuite()
    {
        my_system("mount -t vfat -o rw /dev/mmcblk0p1 /mnt/mmc/");
        my_system("mkdir -p /mnt/mmc/PHOTO /mnt/mmc/VIDEO /mnt/mmc/GVIDEO /mnt/mmc/tmp");
        ASSERT_TRUE(g_http.Start("python3", "../net/upload_server.py", "/tmp/http_root"));
        ASSERT_TRUE(g_ftp.Start("/usr/bin/python3", "../net/ftp_server.py", "/tmp/ftp_root"));
        ASSERT_EQ(cdr_upload_init(), 0);
        bb_test_collect_start();
    }
    static void TearDownTestSuite()
    {
        bb_test_collect_stop();
        g_http.Stop();
        g_ftp.Stop();
    }
    // One counter for the whole suite, starting at 0x100. Every request gets a distinct serial,
    // which matters because the poller keeps replies from all tests until TearDownTestSuite.
    static uint16_t serial_;
    static uint16_t Next() { return ++serial_; }
};
uint16_t Platform::serial_ = 0x100;

TEST_F(Platform, FilesUploadByteForByte)
{
    MakeFile("/mnt/mmc/PHOTO/20250101000001.jpg", 5 * 1024);
    MakeFile("/mnt/mmc/GVIDEO/20250101000002_010.mp4", 1 << 20);
    MakeFile("/mnt/mmc/PHOTO/20250101000003.jpg", 1 << 20);
    // A card name with shell text is only ever a path.
    MakeFile("/mnt/mmc/PHOTO/p;touch pwned;$(touch pwned2).jpg", 100);
    // Per case: the file name on the card, the file type, the folder the file is read from,
    // whether the target is FTP, and every result expected for it. The cases show types 1 and 2
    // reading PHOTO and types 3 and 4 reading GVIDEO.
    struct {
        const char *name;
        uint8_t type;
        const char *folder;
        bool ftp;
        std::vector<int> results;
    } cases[] = {
        {"20250101000001.jpg", 1, "PHOTO", false, {0, 2}},
        {"20250101000002_010.mp4", 3, "GVIDEO", true, With(kTenths, 2)},
        {"20250101000003.jpg", 2, "PHOTO", true, With(kTenths, 2)},
        {"20250101000002_010.mp4", 4, "GVIDEO", false, With(kTenths, 2)},
        {"p;touch pwned;$(touch pwned2).jpg", 1, "PHOTO", false, {0, 2}},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case uploads to a fresh name, f0 to f4, so no byte comparison can match a file left
        // by an earlier case.
        std::string target = "f" + std::to_string(k++);
        uint16_t s = Next();
        // Output is captured only while bb_test_process runs on this thread. It must include the
        // "ucUploadURL:" line but never the escaped password.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bb_test_process(0xFB82, s, FileBody(1, 1, c.name, c.type, c.ftp ? Ftp(target) : Http("/put/" + target)));
        std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        // The 5 KiB photo reports only start and result {0, 2}; the 1 MiB files add the progress
        // tenths.
        ASSERT_TRUE(bb_test_wait(0xEB82, s, Ended, 60000));
        EXPECT_EQ(bb_test_results(0xEB82, s), c.results);
        std::string root = c.ftp ? g_ftp.root : g_http.root;
        EXPECT_EQ(ts_read_bytes(root + "/" + target), ts_read_bytes(std::string("/mnt/mmc/") + c.folder + "/" + c.name));
        EXPECT_NE(out.find("ucUploadURL:"), std::string::npos);
        EXPECT_EQ(out.find(kFtpSecret), std::string::npos) << "the password was printed";
    }
    // The file whose name holds shell text was only read as a path, so neither marker file exists
    // in the working directory.
    EXPECT_NE(access("pwned", F_OK), 0);
    EXPECT_NE(access("pwned2", F_OK), 0);
}

TEST_F(Platform, RefusedFileRequests)
{
    MakeFile("/mnt/mmc/PHOTO/20250101000009.jpg", 100);
    MakeFile("/mnt/mmc/VIDEO/secret.bin", 100);
    ts_run("mkdir -p /mnt/mmc/PHOTO/sub");
    std::string stolen = "/tmp/stolen";
    // A result of {1} alone means the request was refused before any start report. {0, 1} means
    // the upload started and then failed, as for the redirect to a file URL and the server error.
    // File type 5 answers only 0.
    struct {
        const char *what;
        std::string name;
        uint8_t type;
        std::string url;
        std::vector<int> results;
    } cases[] = {
        {"parent folder", "../VIDEO/secret.bin", 1, Http("/put/a"), {1}},
        {"absolute path", "/mnt/mmc/VIDEO/secret.bin", 1, Http("/put/a"), {1}},
        {"dot dot", "..", 3, Http("/put/a"), {1}},
        {"dot", ".", 3, Http("/put/a"), {1}},
        {"a folder", "sub", 1, Http("/put/a"), {1}},
        {"no such file", "20250101000010.jpg", 1, Http("/put/a"), {1}},
        {"file URL", "20250101000009.jpg", 1, "file://" + stolen, {1}},
        {"redirect to a file URL", "20250101000009.jpg", 1, Http("/redirect?to=file://" + stolen), {0, 1}},
        {"server error", "20250101000009.jpg", 1, Http("/fail/a"), {0, 1}},
        {"file type 5", "20250101000009.jpg", 5, Http("/put/a"), {0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t s = Next();
        bb_test_process(0xFB82, s, FileBody(1, 1, c.name, c.type, c.url));
        // The wait is on the reply count rather than Ended, because the type-5 case answers only
        // 0, which Ended never accepts.
        ASSERT_TRUE(bb_test_wait(0xEB82, s, [&](const std::vector<bb_test_reply> &r) { return r.size() >= c.results.size(); },
                                 30000));
        EXPECT_EQ(bb_test_results(0xEB82, s), c.results);
    }
    // Neither the file-URL target nor the HTTP "a" target may exist after all the refusals.
    EXPECT_NE(access(stolen.c_str(), F_OK), 0);
    EXPECT_NE(access((g_http.root + "/a").c_str(), F_OK), 0);
}

// The upload runs on its processing thread, which hands the busy flag
// back: the cancel is processed on a second one meanwhile.
TEST_F(Platform, CancelStopsTheRunningUpload)
{
    // 4 MiB sent to /slow/ keeps the upload running long enough for the cancel to reach it.
    MakeFile("/mnt/mmc/GVIDEO/20250101000020_010.mp4", 4 << 20);
    uint16_t up = Next(), cancel = Next(), again = Next();
    // Unlike bb_test_process, this goes through the receive step, so the request gets a processing
    // thread of its own or a busy answer.
    bb_test_receive(0xFB82, up, FileBody(1, 7, "20250101000020_010.mp4", 3, Http("/slow/c")));
    // Both the registered upload and the released busy flag are needed; without the release, the
    // cancel would be answered busy instead of processed.
    ASSERT_TRUE(ts_wait_for([] { return cdr_upload_count() == 1 && bb_busy_state() == 0; }, 30000));
    // Control 0 with the same channel 7 and an empty name and URL cancels. It answers 3 when it
    // finds the upload, which then ends with result 1.
    bb_test_receive(0xFB82, cancel, FileBody(0, 7, "", 3, ""));
    ASSERT_TRUE(bb_test_wait(0xEB82, cancel, [](const std::vector<bb_test_reply> &r) { return !r.empty(); }, 30000));
    EXPECT_EQ(bb_test_results(0xEB82, cancel), std::vector<int>({3}));
    ASSERT_TRUE(bb_test_wait(0xEB82, up, Ended, 60000));
    EXPECT_EQ(bb_test_results(0xEB82, up).back(), 1);
    // The cancel's own thread must release the busy flag before the next request is received.
    ASSERT_TRUE(ts_wait_for([] { return bb_busy_state() == 0; }, 30000));
    bb_test_receive(0xFB82, again, FileBody(0, 7, "", 3, ""));
    ASSERT_TRUE(bb_test_wait(0xEB82, again, [](const std::vector<bb_test_reply> &r) { return !r.empty(); }, 30000));
    // With nothing left running, the same cancel answers 4.
    EXPECT_EQ(bb_test_results(0xEB82, again), std::vector<int>({4}));
}

TEST_F(Platform, AreaPackageHoldsThePicturesOfTheRange)
{
    // Three previews fall in the ten minutes from 10:00:00, one of them named with shell text. The
    // next three files are excluded: one at 11:00, an .MP4 recording, and a name ending in
    // .mp4_pre.
    const char *inside[] = {"20240601100000_179.jpg", "20240601100300_179.jpg", "20240601100100_1;touch pwned.jpg"};
    for (const char *n : inside)
        MakeFile(std::string("/mnt/mmc/VIDEO/") + n, 300);
    for (const char *n : {"20240601110000_179.jpg", "20240601100000_179.MP4", "20240601100200.mp4_pre"})
        MakeFile(std::string("/mnt/mmc/VIDEO/") + n, 300);
    uint16_t s = Next();
    // Mode 2 builds a package of the previews in range; the result list is the start report 0 and
    // then 2.
    bb_test_process(0xFB83, s, AreaBody(1, "20240601100000", 600, 2, Http("/put/pkg.tar.gz")));
    ASSERT_TRUE(bb_test_wait(0xEB83, s, Ended, 60000));
    EXPECT_EQ(bb_test_results(0xEB83, s), std::vector<int>({0, 2}));
    std::string listing = ts_run("tar -tzf " + g_http.root + "/pkg.tar.gz");
    std::vector<std::string> names;
    for (size_t at = 0, nl; (nl = listing.find('\n', at)) != std::string::npos; at = nl + 1)
        names.push_back(listing.substr(at, nl - at));
    // Both lists are sorted, so the check does not depend on the order in which tar stored the
    // entries.
    std::sort(names.begin(), names.end());
    // The archive holds one folder named after the start time, with the three in-range previews
    // inside it.
    std::vector<std::string> want = {"20240601100000/"};
    for (const char *n : inside)
        want.push_back(std::string("20240601100000/") + n);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names, want);
    // The package and its staging folder are removed from VIDEO once uploaded.
    EXPECT_NE(access("/mnt/mmc/VIDEO/20240601100000.tar.gz", F_OK), 0);
    EXPECT_NE(access("/mnt/mmc/VIDEO/20240601100000", F_OK), 0);
    EXPECT_NE(access("pwned", F_OK), 0);

    // Nothing in range: answered 0, nothing sent, nothing left behind;
    // a cancel there cancels nothing; with pictures but no upload: 4.
    struct {
        const char *what;
        uint8_t ctrl;
        const char *start;
        int result;
    } cases[] = {
        {"empty range", 1, "20240601120000", 0},
        {"cancel, empty range", 0, "20240601120000", 0},
        {"cancel, nothing running", 0, "20240601100000", 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t t = Next();
        bb_test_process(0xFB83, t, AreaBody(c.ctrl, c.start, 600, 2, Http("/put/none.tar.gz")));
        // Each of these answers with a single result, so the first reply is enough to wait for.
        ASSERT_TRUE(bb_test_wait(0xEB83, t, [](const std::vector<bb_test_reply> &r) { return !r.empty(); }, 30000));
        EXPECT_EQ(bb_test_results(0xEB83, t), std::vector<int>({c.result}));
    }
    EXPECT_NE(access((g_http.root + "/none.tar.gz").c_str(), F_OK), 0);
    // After the empty-range requests, no package or staging folder is left in VIDEO.
    EXPECT_EQ(ts_run("ls -d /mnt/mmc/VIDEO/*.tar.gz /mnt/mmc/VIDEO/*/ 2>/dev/null"), "");

    // A start text that is not 14 hexadecimal digits creates nothing.
    sTatoiResultPackage pkg = {};
    // GetAreaMedia is called directly with a start text that is not 14 hexadecimal digits. It
    // returns 0, sets no package path, and runs nothing, so pwn3 never appears.
    snprintf(pkg.sAreaMediaUploadAttrBody.ucStartTime, 15, "%s", "$(touch pwn3)");
    snprintf(pkg.sAreaMediaUploadAttrBody.ucEndTime, 15, "%s", "21000000000000");
    EXPECT_EQ(GetAreaMedia(&pkg), 0);
    EXPECT_STREQ(pkg.sAreaMediaUploadAttrBody.ucPackagePath, "");
    EXPECT_NE(access("pwn3", F_OK), 0);
    EXPECT_EQ(ts_run("ls -d /mnt/mmc/VIDEO/*.tar.gz /mnt/mmc/VIDEO/*/ 2>/dev/null"), "");
}

TEST_F(Platform, AreaClipStartsAtAnIdrSixSecondsBefore)
{
    std::string work = "/tmp/area_clip";
    ts_run("mkdir -p " + work);
    rt_stream stream;
    ASSERT_TRUE(rt_make_stream(work, 24, 320, 240, &stream));
    // Two recordings from one synthetic stream, named for 12:00:00 and 12:00:11. The clip request
    // below relies on the first.
    ASSERT_TRUE(rt_write_recording("/mnt/mmc/VIDEO/20240701120000_011.MP4", stream, 0, 350));
    ASSERT_TRUE(rt_write_recording("/mnt/mmc/VIDEO/20240701120011_012.MP4", stream, 350, 370));
    ASSERT_EQ(cdr_init_mp4dir("/mnt/mmc/VIDEO"), 0);
    // The index is filled on another thread, so the wait reads it under g_mp4dir_lock until it
    // lists both recordings.
    ASSERT_TRUE(ts_wait_for(
        [] {
            std::lock_guard<std::mutex> lk(g_mp4dir_lock);
            return pMp4dirinfo != nullptr && size(pMp4dirinfo->mp4list) == 2;
        },
        30000));
    // 12:00:10 asks for the window from 12:00:04: frame 120 of the first
    // recording, an IDR. The same request again while it is cut is
    // answered at once.
    uint16_t s = Next(), dup = Next();
    // Start 12:00:10 minus 6 s is 12:00:04, 4 s into the first recording. That is frame 120,
    // because 8 s of clip holds 240 frames, which is 30 per second.
    bb_test_process(0xFB83, s, AreaBody(1, "20240701120010", 8, 1, Http("/put/clip.mp4")));
    // The same start and duration while the first is still being cut is answered 1 at once, and
    // clip2.mp4 is never uploaded.
    bb_test_process(0xFB83, dup, AreaBody(1, "20240701120010", 8, 1, Http("/put/clip2.mp4")));
    ASSERT_TRUE(bb_test_wait(0xEB83, dup, [](const std::vector<bb_test_reply> &r) { return !r.empty(); }, 30000));
    EXPECT_EQ(bb_test_results(0xEB83, dup), std::vector<int>({1}));
    ASSERT_TRUE(bb_test_wait(0xEB83, s, Ended, 60000));
    // The start report, progress and the result; the processing itself
    // sent nothing.
    std::vector<int> results = bb_test_results(0xEB83, s);
    // Exactly one start report of 0, then progress, then the final 2.
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 1);
    EXPECT_EQ(results.front(), 0);
    EXPECT_EQ(results.back(), 2);
    std::string clip = g_http.root + "/clip.mp4";
    // The uploaded clip equals the cut file on the card, named for its start and its duration in
    // three digits: 20240701120010_008.
    EXPECT_EQ(ts_read_bytes(clip), ts_read_bytes("/mnt/mmc/tmp/20240701120010_008.mp4"));
    // Counts the video frames read from the clip: 240 for the 8 s requested.
    EXPECT_EQ(ts_run("ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " +
                     clip),
              "240\n");
    // Reads only the first frame and requires it to be a key frame.
    EXPECT_EQ(ts_run("ffprobe -v error -select_streams v -read_intervals %+#1 -show_entries frame=key_frame -of csv=p=0 " +
                     clip),
              "1\n");
    rt_track got, rec;
    ASSERT_TRUE(rt_read_track(clip, true, &got));
    ASSERT_TRUE(rt_read_track("/mnt/mmc/VIDEO/20240701120000_011.MP4", true, &rec));
    ASSERT_FALSE(got.samples.empty());
    EXPECT_TRUE(stream.idr[120]);
    // The clip's first sample is byte for byte sample 120 of the recording, the IDR checked just
    // above.
    EXPECT_EQ(got.samples[0], rec.samples[120]);
    EXPECT_NE(access((g_http.root + "/clip2.mp4").c_str(), F_OK), 0);

    // The clip is there now: a new request uploads it at once, and an area
    // cancel finds that upload under channel 0.
    uint16_t slow = Next(), stop = Next();
    // With the clip already cut, this request goes straight to a /slow/ upload that a cancel can
    // still reach.
    bb_test_process(0xFB83, slow, AreaBody(1, "20240701120010", 8, 1, Http("/slow/clip3.mp4")));
    ASSERT_TRUE(ts_wait_for([] { return cdr_upload_count() == 1; }, 30000));
    // Control 0 with the same start and duration cancels that upload (result 3), and the upload
    // itself ends with 1.
    bb_test_process(0xFB83, stop, AreaBody(0, "20240701120010", 8, 1, ""));
    ASSERT_TRUE(bb_test_wait(0xEB83, stop, [](const std::vector<bb_test_reply> &r) { return !r.empty(); }, 30000));
    EXPECT_EQ(bb_test_results(0xEB83, stop), std::vector<int>({3}));
    ASSERT_TRUE(bb_test_wait(0xEB83, slow, Ended, 60000));
    EXPECT_EQ(bb_test_results(0xEB83, slow).back(), 1);

    // A clip longer than 300 s is refused at once, as the phone app's is:
    // nothing is cut onto the card; 300 s itself is queued.
    uint16_t huge = Next(), most = Next();
    // 65535 s is over the 300 s limit, so it answers 1 at once and nothing is cut.
    bb_test_process(0xFB83, huge, AreaBody(1, "20240701120010", 65535, 1, Http("/put/huge.mp4")));
    ASSERT_TRUE(bb_test_wait(0xEB83, huge, [](const std::vector<bb_test_reply> &r) { return !r.empty(); }, 30000));
    EXPECT_EQ(bb_test_results(0xEB83, huge), std::vector<int>({1}));
    EXPECT_NE(access("/mnt/mmc/tmp/20240701120010_65535.mp4", F_OK), 0);
    // Exactly 300 s is accepted and starts with report 0; only its first result is checked.
    bb_test_process(0xFB83, most, AreaBody(1, "20240701120010", 300, 1, Http("/put/most.mp4")));
    ASSERT_TRUE(bb_test_wait(0xEB83, most, Ended, 60000));
    EXPECT_EQ(bb_test_results(0xEB83, most).front(), 0);
    // Releases the recording index so that later tests start without it.
    cdr_deinit_mp4dir();
}

TEST_F(Platform, SearchesThroughTheirRequests)
{
    // One 16x16 red JPEG is copied to seven photo names, from 10:00:00 to 10:00:06 on 2026-02-01.
    ts_run("ffmpeg -loglevel error -y -f lavfi -i color=red:s=16x16 -frames:v 1 /tmp/p.jpg");
    for (int i = 0; i < 7; i++)
        ts_run("cp /tmp/p.jpg /mnt/mmc/PHOTO/2026020110000" + std::to_string(i) + ".jpg");
    cdr_gps_info_t info = {};
    // Only the photo stamped 10:00:03 gets a position. 2232.1234 N is 22 + 32.1234/60 = 22.53539
    // degrees, and 11404.5678 E is 114 + 4.5678/60 = 114.07613 degrees, the values checked below.
    cdr_gps_parse_rmc("$GPRMC,020000.00,A,2232.1234,N,11404.5678,E,0.0,0.0,010226,,,A*00\r\n", &info);
    ASSERT_EQ(cdr_write_exif_to_jpg("/mnt/mmc/PHOTO/20260201100003.jpg", info), 0);

    // 0xFB81, photos of the day: packets of 5 and 2, each echoing the two bytes.
    bb_bytes body = {0, 0xAA, 0xBB};
    bb_put_bcd(body, "20260201000000");
    bb_put_bcd(body, "20260201235959");
    uint16_t s = Next();
    bb_test_process(0xFB81, s, body);
    // Seven photos in packets of at most five give two sub-packages, with total 2 and indices 1
    // and 2.
    ASSERT_TRUE(bb_test_wait(0xEB81, s, [](const std::vector<bb_test_reply> &r) { return r.size() == 2; }, 30000));
    std::vector<bb_test_reply> packets = bb_test_replies(0xEB81, s);
    int with_position = 0;
    for (size_t k = 0; k < packets.size(); k++) {
        const bb_test_reply &p = packets[k];
        EXPECT_TRUE(p.sub);
        EXPECT_EQ(p.total, 2);
        EXPECT_EQ(p.index, k + 1);
        // After the 2-byte serial, each packet gives the total count of 7 big-endian.
        EXPECT_EQ(p.body[2] << 8 | p.body[3], 7);
        size_t at = 4, items = 0;
        while (at < p.body.size()) {
            EXPECT_EQ(p.body[at], items + 1);
            EXPECT_EQ(p.body[at + 5], 0xAA);
            EXPECT_EQ(p.body[at + 6], 0xBB);
            float lat, lon;
            // Latitude and longitude are copied as 4-byte floats in host byte order, unlike the
            // big-endian 16-bit fields.
            memcpy(&lat, &p.body[at + 8], 4);
            memcpy(&lon, &p.body[at + 12], 4);
            size_t len = p.body[at + 16];
            std::string path(p.body.begin() + (long)at + 17, p.body.begin() + (long)(at + 17 + len));
            if (path == "/mnt/mmc/PHOTO/20260201100003.jpg") {
                EXPECT_NEAR(lat, 22.53539, 1e-3);
                EXPECT_NEAR(lon, 114.07613, 1e-3);
                with_position++;
            }
            // Each item is 29 bytes plus its path: item number, echoed bytes at 5 and 6, floats at
            // 8 and 12, path length at 16, and the path from 17.
            at += 29 + len;
            items++;
        }
        EXPECT_EQ(items, k == 0 ? 5u : 2u);
    }
    EXPECT_EQ(with_position, 1);

    // Requests answered by the processing itself: counts and empty ranges.
    bb_bytes empty_range = {0, 1, 2};
    bb_put_bcd(empty_range, "20300101000000");
    bb_put_bcd(empty_range, "20300102000000");
    bb_bytes audio = empty_range;
    // Type 1, the audio search, answers a count of 0 as well.
    audio[0] = 1;
    bb_bytes list_other = {1};
    bb_put_bcd(list_other, "20260201000000");
    bb_put_bcd(list_other, "00000000000000");
    list_other.insert(list_other.end(), {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0});
    struct {
        const char *what;
        uint16_t id, reply;
        bb_bytes body;
        std::string answer;   // hex after the serial
    } cases[] = {
        {"photo search of an empty range", 0xFB81, 0xEB81, empty_range, "0000"},
        {"audio search", 0xFB81, 0xEB81, audio, "0000"},
        {"resource list of another type", 0x9205, 0x1205, list_other, "0000"},
        {"photo count", 0xFB80, 0xEB80, {0, 0x42}, ""},
        {"short count request", 0xFB80, 0xEB80, {0}, "0100" + std::string(24, '0') + "0000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        uint16_t t = Next();
        bb_test_process(c.id, t, c.body);
        ASSERT_TRUE(bb_test_wait(c.reply, t, [](const std::vector<bb_test_reply> &r) { return !r.empty(); }, 30000));
        std::vector<bb_test_reply> r = bb_test_replies(c.reply, t);
        ASSERT_EQ(r.size(), 1u);
        std::string hex;
        for (size_t i = 2; i < r[0].body.size(); i++) {
            char two[3];
            snprintf(two, sizeof(two), "%02x", r[0].body[i]);
            hex += two;
        }
        if (c.id == 0xFB80 && c.body.size() == 2) {
            // 1, the parameter, the oldest and newest times, the count.
            EXPECT_EQ(hex.substr(0, 4), "0142");
            sTatoiResultPackage pkg = {};
            int n = bb_count_media(0, &pkg);
            // The answer's hex after the serial is 4 characters of "01" and the parameter, then 24
            // characters for two 6-byte times. The count from offset 28 must equal
            // bb_count_media's own count as four hex digits. It is at least 7 because earlier
            // tests also leave photos.
            EXPECT_EQ(hex.substr(28), [&] { char v[5]; snprintf(v, sizeof(v), "%04x", n); return std::string(v); }());
            EXPECT_GE(n, 7);
        } else {
            EXPECT_EQ(hex, c.answer);
        }
    }

    // 0x9205 with an all-zero end time lists recordings up to 2100.
    bb_bytes list = {1};
    // Type 1, start 2024-07-01, and an end of six zero bytes, which lists recordings up to 2100.
    // The last two of the following eleven bytes, 1 and 2, come back in every item.
    bb_put_bcd(list, "20240701000000");
    list.insert(list.end(), 6, 0);
    list.insert(list.end(), {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2});
    MakeFile("/mnt/mmc/VIDEO/20990101000000_179.MP4", 50);
    MakeFile("/mnt/mmc/VIDEO/20990101000000_179.jpg", 5);
    uint16_t l = Next();
    bb_test_process(0x9205, l, list);
    ASSERT_TRUE(bb_test_wait(0x1205, l, [](const std::vector<bb_test_reply> &r) { return !r.empty(); }, 30000));
    bool found = false;
    for (const auto &p : bb_test_replies(0x1205, l))
        for (size_t at = 4; at + 28 <= p.body.size(); at += 28)
            if (p.body[at + 1] == 0x99) {
                found = true;
                EXPECT_EQ(p.body[at + 22], 1);
                EXPECT_EQ(p.body[at + 23], 2);
                EXPECT_EQ(p.body[at + 24], 50);
            }
    EXPECT_TRUE(found);
}

}  // namespace
