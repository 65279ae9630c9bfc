// Uploads against a local HTTP server on the loopback: files arrive byte
// for byte with start, progress and result reports; refused URLs and
// redirects, server errors, a server that stops answering, cancellation,
// the photo form post.
#include "net/cdr_upload.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>
#include <future>
#include <string>
#include <vector>

namespace {

// One fixture holds a single server process, a temporary directory and a report collector for
// every test in the suite. SetUp drains any report left over from an earlier test, so each test
// sees only its own.
class Upload : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // mkdtemp fills in the X's in place, so the template must be a writable array. dir_ copies
        // the result before tmpl leaves scope.
        char tmpl[] = "/tmp/upload_test_XXXXXX";
        dir_ = mkdtemp(tmpl);
        // The trailing "& echo $!" puts the server in the shell's background and prints its pid.
        // fscanf below then takes the pid first and the port second.
        std::string cmd = "python3 " SOURCE_DIR "/upload_server.py " + dir_ + " & echo $!";
        server_ = popen(cmd.c_str(), "r");
        ASSERT_NE(server_, nullptr);
        // Both numbers are needed: pid_ for stopping the server in TearDownTestSuite, and port_
        // for every Url().
        ASSERT_EQ(fscanf(server_, "%d %d", &pid_, &port_), 2);
        ASSERT_EQ(cdr_upload_init(), 0);
        // The reply queue must exist before the collector thread starts popping from
        // stRetuBagQueue.
        bb_bag_queue_init_retu();
        stop_ = false;
        // The collector pops and records under lock_. Reports() can therefore see an empty queue
        // and swap out reports_ with no frame half-handled.
        collector_ = std::thread([] {
            // The reply poller's part: take reports off the queue as they come.
            while (!stop_) {
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    uint8_t buf[BB_FRAME_MAX_ESCAPED];
                    int n = bb_bag_queue_pop(&stRetuBagQueue, buf, sizeof(buf));
                    // After unescaping, offset 1 + 12 + 2 skips one leading byte, the 12-byte
                    // header from Header() and the two-byte serial, and lands on the result byte.
                    // After a pop it continues without sleeping, so a burst of reports drains at
                    // once.
                    if (n > 0) {
                        BBMsgBag f = {n, buf};
                        bb_unescape(&f);
                        reports_.push_back(buf[1 + 12 + 2]);
                        continue;
                    }
                }
                usleep(1000);
            }
        });
    }
    static void TearDownTestSuite()
    {
        // The loop checks stop_ on every pass, so the join returns within about one 1 ms sleep.
        stop_ = true;
        collector_.join();
        // The server runs in the shell's background, so it is stopped by its pid. pclose then
        // closes the pipe and reaps the shell.
        kill(pid_, SIGTERM);
        pclose(server_);
        ts_run("rm -rf " + dir_);
    }
    // Drains and drops whatever an earlier test left queued, such as late reports of a cancelled
    // upload.
    void SetUp() override { Reports(); }

    static std::string Url(const std::string &path) { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Byte i is (i * 7 + i / 251) cut to a char, so the pattern shifts every 251 bytes. For
    // example, i = 251 gives 1758, which is 0xDE. The "src_" prefix keeps sources apart from the
    // files the server writes under the bare name.
    static std::string MakeFile(const std::string &name, size_t n)
    {
        std::string path = dir_ + "/src_" + name;
        std::ofstream f(path, std::ios::binary);
        for (size_t i = 0; i < n; i++)
            f.put((char)(i * 7 + i / 251));
        return path;
    }
    // Result bytes of the reports queued so far (0xFB82 bodies: serial, result).
    static std::vector<int> Reports()
    {
        // Returns only once the queue is empty, and the check runs under the collector's lock.
        // Every frame queued before the call is therefore already in reports_.
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (bb_bag_queue_empty(&stRetuBagQueue)) {
                    std::vector<int> got;
                    got.swap(reports_);
                    return got;
                }
            }
            usleep(1000);
        }
    }
    static sBBMsgHeaderPack Header()
    {
        // The serial 9 is what the cancel-by-serial test matches. The header length 12 is the span
        // the collector skips.
        sBBMsgHeaderPack h = {};
        h.usMsgID = 0xFB82;
        h.usMsgSerialNm = 9;
        h.iHeaderLen = 12;
        return h;
    }

    static std::string dir_;
    static FILE *server_;
    static int pid_, port_;
    static std::thread collector_;
    static std::atomic<bool> stop_;
    static std::mutex lock_;
    static std::vector<int> reports_;
};
std::thread Upload::collector_;
std::atomic<bool> Upload::stop_;
std::mutex Upload::lock_;
std::vector<int> Upload::reports_;

std::string Upload::dir_;
FILE *Upload::server_;
int Upload::pid_, Upload::port_;

// The expected lists are result bytes in order: a 5 KiB file gives a single 0, and a 1 MiB file
// gives 0 and then 10 to 90 in steps of ten. "again" repeats the large size to check that a second
// run reports the same.
TEST_F(Upload, FilesArriveWithReports)
{
    struct {
        const char *name;
        size_t size;
        std::vector<int> reports;
    } cases[] = {
        {"small", 5 * 1024, {0}},
        {"large", 1 << 20, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
        {"again", 1 << 20, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string src = MakeFile(c.name, c.size);
        sTatoiResultPackage pkg = {};
        EXPECT_EQ(cdr_upload_file(Url(std::string("/put/") + c.name).c_str(), src.c_str(), Header(), &pkg),
                  CDR_UPLOAD_DONE);
        EXPECT_EQ(Reports(), c.reports);
        // The server stores each /put/<name> body as dir_/<name>.
        EXPECT_EQ(ts_read_bytes(dir_ + "/" + c.name), ts_read_bytes(src));
    }
}

TEST_F(Upload, RefusedAndFailed)
{
    std::string src = MakeFile("r", 100);
    // Upper- and lower-case file schemes, another scheme, a bare path and the empty string: none
    // of these starts, so no report is queued.
    const std::string refused[] = {"file://" + src, "FILE://" + src, "gopher://127.0.0.1/x", "/etc/passwd", ""};
    for (const auto &url : refused) {
        SCOPED_TRACE(url);
        sTatoiResultPackage pkg = {};
        EXPECT_EQ(cdr_upload_file(url.c_str(), src.c_str(), Header(), &pkg), CDR_UPLOAD_FAILED);
        EXPECT_TRUE(Reports().empty());
    }
    sTatoiResultPackage pkg = {};
    // A redirect is followed only to a network URL; the file is sent again.
    std::string stolen = dir_ + "/stolen";
    // The upload starts and sends its start report, then the redirect to a file URL ends it. No
    // file appears at that path.
    EXPECT_EQ(cdr_upload_file(Url("/redirect?to=file://" + stolen).c_str(), src.c_str(), Header(), &pkg),
              CDR_UPLOAD_FAILED);
    EXPECT_EQ(Reports(), std::vector<int>({0}));
    EXPECT_NE(access(stolen.c_str(), F_OK), 0);
    EXPECT_EQ(cdr_upload_file(Url("/redirect?to=" + Url("/put/moved")).c_str(), src.c_str(), Header(), &pkg),
              CDR_UPLOAD_DONE);
    EXPECT_EQ(Reports(), std::vector<int>({0}));
    EXPECT_EQ(ts_read_bytes(dir_ + "/moved"), ts_read_bytes(src));
    EXPECT_EQ(cdr_upload_file(Url("/fail/x").c_str(), src.c_str(), Header(), &pkg), CDR_UPLOAD_FAILED);
    EXPECT_EQ(Reports(), std::vector<int>({0}));   // started, then the server refused
    // A missing source file fails; only the return value is checked here.
    EXPECT_EQ(cdr_upload_file(Url("/put/y").c_str(), (dir_ + "/missing").c_str(), Header(), &pkg), CDR_UPLOAD_FAILED);
    // Port 1, where the test's server does not listen.
    EXPECT_EQ(cdr_upload_file("http://127.0.0.1:1/x", src.c_str(), Header(), &pkg), CDR_UPLOAD_FAILED);
}

TEST_F(Upload, CancelStopsARunningUpload)
{
    // 4 MiB to the /slow path, so the upload is still running when the cancels below arrive.
    std::string src = MakeFile("slow", 4 << 20);
    sTatoiResultPackage pkg = {};
    pkg.ucChanlID = 3;
    auto running = std::async(std::launch::async, [&] {
        return cdr_upload_file(Url("/slow/c").c_str(), src.c_str(), Header(), &pkg);
    });
    // Polls for up to 6000 × 10 ms, which is 60 s, until the upload is listed.
    for (int i = 0; i < 6000 && cdr_upload_count() == 0; i++)
        usleep(10 * 1000);
    ASSERT_EQ(cdr_upload_count(), 1);
    // A cancel matches on message id and on the channel taken from pkg.ucChanlID, which is 3 here.
    EXPECT_EQ(cdr_upload_cancel(0xFB82, 4), CDR_UPLOAD_NOT_FOUND);   // other channel
    EXPECT_EQ(cdr_upload_cancel(0xFB82, 3), CDR_UPLOAD_CANCELLED);
    // A cancelled upload returns the failure code, and the second cancel finds nothing because the
    // entry is gone.
    EXPECT_EQ(running.get(), CDR_UPLOAD_FAILED);
    EXPECT_EQ(cdr_upload_cancel(0xFB82, 3), CDR_UPLOAD_NOT_FOUND);
    EXPECT_EQ(cdr_upload_count(), 0);
}

// By serial number only: another message id with the same serial stops it;
// an unlisted upload is out of every cancel's reach; the module's own
// handle is never set, so an abort finds nothing.
TEST_F(Upload, CancelBySerialAndUnlistedUploads)
{
    std::string src = MakeFile("serial", 4 << 20);
    sTatoiResultPackage pkg = {};
    pkg.ucChanlID = 3;
    auto running = std::async(std::launch::async, [&] {
        return cdr_upload_file(Url("/slow/s").c_str(), src.c_str(), Header(), &pkg);
    });
    for (int i = 0; i < 6000 && cdr_upload_count() == 0; i++)
        usleep(10 * 1000);
    ASSERT_EQ(cdr_upload_count(), 1);
    // Serial 10 does not match the 9 set in Header().
    EXPECT_EQ(cdr_upload_cancel_by_serial(0xFB82, 10), CDR_UPLOAD_NOT_FOUND);
    EXPECT_EQ(cdr_upload_cancel_by_serial(0xFB83, 9), CDR_UPLOAD_CANCELLED);
    EXPECT_EQ(running.get(), CDR_UPLOAD_FAILED);
    EXPECT_EQ(cdr_upload_count(), 0);
    // Drops the cancelled upload's reports before the unlisted upload is checked.
    Reports();

    std::string small = MakeFile("unlisted", 5 * 1024);
    EXPECT_EQ(cdr_upload_file_unlisted(Url("/put/unlisted").c_str(), small.c_str(), Header(), &pkg),
              CDR_UPLOAD_DONE);
    EXPECT_EQ(Reports(), std::vector<int>({0}));
    EXPECT_EQ(ts_read_bytes(dir_ + "/unlisted"), ts_read_bytes(small));
    EXPECT_EQ(cdr_upload_abort(), CDR_UPLOAD_NOT_FOUND);
}

// Nothing is read or answered: the transfer ends after its time-out, with
// the failure result.
TEST_F(Upload, AServerThatStopsAnsweringFails)
{
    std::string src = MakeFile("hang", 1 << 20);
    sTatoiResultPackage pkg = {};
    EXPECT_EQ(cdr_upload_file(Url("/hang/h").c_str(), src.c_str(), Header(), &pkg), CDR_UPLOAD_FAILED);
    std::vector<int> reports = Reports();
    ASSERT_FALSE(reports.empty());
    // Even a transfer that times out has sent its start report first.
    EXPECT_EQ(reports.front(), 0);
    // A failed upload is removed from the list just as a finished one is.
    EXPECT_EQ(cdr_upload_count(), 0);
}

TEST_F(Upload, PhotoFormPost)
{
    std::string src = MakeFile("photo.jpg", 3000);
    // g_VexaAckBag[0] carries the form post's outcome: 0 after success, 1 after a server error or
    // a refused URL.
    g_VexaAckBag[0] = 0;
    cdr_upload_form(Url("/form/p").c_str(), src.c_str());
    EXPECT_EQ(g_VexaAckBag[0], 0);
    // The server stores the form body as p.form and its content type as p.type.
    std::vector<uint8_t> body = ts_read_bytes(dir_ + "/p.form");
    std::string text(body.begin(), body.end());
    std::vector<uint8_t> file = ts_read_bytes(src);
    EXPECT_NE(text.find(std::string(file.begin(), file.end())), std::string::npos);
    EXPECT_NE(text.find("name=\"submit\"\r\n\r\nSubmit"), std::string::npos);
    // Besides the file contents, the "file" field carries the source path as text.
    EXPECT_NE(text.find("name=\"file\"\r\n\r\n" + src), std::string::npos);
    // rfind(..., 0) == 0 is a prefix test, so the type may carry parameters after
    // "multipart/form-data".
    EXPECT_EQ(ts_read_text(dir_ + "/p.type").rfind("multipart/form-data", 0), 0u);

    cdr_upload_form(Url("/fail/p").c_str(), src.c_str());
    EXPECT_EQ(g_VexaAckBag[0], 1);
    g_VexaAckBag[0] = 0;
    cdr_upload_form(("file://" + src).c_str(), src.c_str());
    EXPECT_EQ(g_VexaAckBag[0], 1);
}

}  // namespace
