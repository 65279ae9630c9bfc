/* GPS trail and event log inside a board: the trail file fed through the
 * RMC parser, its archive at shut-down (read back with unzip), left-over
 * files archived at start-up, names with shell characters left alone; the
 * event log written from several threads and read back with xmllint and
 * Python's XML parser, the stop item, a damaged day file, and a new file
 * after midnight (the clock moved with faketime). */
#include "core/cdr_gps_trail.h"
#include "core/cdr_log.h"
#include "core/cdr_util.h"
#include "tests/support/test_support.h"
#include "vehicle/cdr_gps.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string kTrail = CDR_GPS_TRAIL_DIR;
const std::string kLog = CDR_LOG_DIR;

std::vector<std::string> list_dir(const std::string &dir)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

void fresh_dir(const std::string &dir)
{
    ts_run("rm -rf " + dir + " && mkdir -p " + dir);
}

void write_text(const std::string &path, const std::string &text)
{
    if (FILE *fp = fopen(path.c_str(), "wb")) {
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
    }
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

const char *kSentences[] = {
    "$GPRMC,120000.00,A,2232.1234,N,11356.7890,E,0.0,0.0,010524,,,A*6C\r\n",
    "$GNRMC,120001.00,V,,,,,,,010524,,,N*7A\r\n",
    "$BDRMC,120002.00,A,2232.1240,N,11356.7900,E,1.5,90.0,010524,,,A*61\r\n",
};

TEST(Trail, RunFileIsArchivedWithItsCountAtShutDown)
{
    fresh_dir(kTrail);
    snprintf(g_pCdrStartDateTimeBuf, sizeof(g_pCdrStartDateTimeBuf), "20240501120000");
    const std::string run = kTrail + "/gps_20240501120000.gp";

    std::string expect = "StartTime:20240501120000\n";
    for (const char *s : kSentences) {
        cdr_gps_update_from_rmc(s, nullptr);
        expect += s;
    }
    EXPECT_EQ(expect, ts_read_text(run));
    char name[128];
    cdr_gps_trail_get_name(name);
    EXPECT_STREQ("gps_20240501120000.gp", name);

    /* A write that takes the file beyond 4 MiB empties it; the next
     * sentence is then its first line. */
    const std::string filler = std::string(1000, 'x') + "\r\n";
    int writes = 3;
    struct stat st;
    do {
        cdr_gps_trail_write(filler.c_str());
        writes++;
        ASSERT_EQ(0, stat(run.c_str(), &st));
    } while (st.st_size != 0 && writes < 10000);
    ASSERT_EQ(0, st.st_size);
    cdr_gps_update_from_rmc(kSentences[0], nullptr);
    writes++;
    EXPECT_EQ(kSentences[0], ts_read_text(run));

    cdr_gps_trail_close();
    const std::string stem = "gps_20240501120000_" + std::to_string(writes);
    EXPECT_EQ(std::vector<std::string>{stem + ".zip"}, list_dir(kTrail));
    EXPECT_EQ(stem + ".gp\n", ts_run("unzip -Z1 " + kTrail + "/" + stem + ".zip"));
    EXPECT_EQ(kSentences[0], ts_run("unzip -p " + kTrail + "/" + stem + ".zip"));

    /* After the close-out nothing opens a trail file again. */
    cdr_gps_update_from_rmc(kSentences[1], nullptr);
    EXPECT_EQ(std::vector<std::string>{stem + ".zip"}, list_dir(kTrail));
}

TEST(Trail, LeftOversAreArchivedAtStartAndOddNamesRunNothing)
{
    fresh_dir(kTrail);
    fresh_dir("/tmp/cwd");
    ASSERT_EQ(0, chdir("/tmp/cwd"));
    const std::vector<std::string> odd = {
        "a;touch pwned1;b.gp", "$(touch pwned2).gp", "`touch pwned3`.gp", "gps_20240501110000 x.gp",
        "gps_2024050111000.gp",
    };
    const std::vector<std::string> good = {"gps_20240501110000.gp", "gps_20240501100000_42.gp"};
    for (const std::string &n : odd)
        write_text(kTrail + "/" + n, "StartTime:odd\n");
    for (const std::string &n : good)
        write_text(kTrail + "/" + n, "StartTime:" + n + "\n$GPRMC,,,,,,,,,,,,A*2C\r\n");

    TarGPSGrailLog();

    std::vector<std::string> expect = odd;
    expect.push_back("gps_20240501100000_42_100.zip");
    expect.push_back("gps_20240501110000_100.zip");
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(expect, list_dir(kTrail));
    for (const std::string &n : good) {
        const std::string zip = kTrail + "/" + n.substr(0, n.find('.')) + "_100.zip";
        EXPECT_EQ(n + "\n", ts_run("unzip -Z1 " + zip));
        EXPECT_EQ("StartTime:" + n + "\n$GPRMC,,,,,,,,,,,,A*2C\r\n", ts_run("unzip -p " + zip));
    }
    EXPECT_EQ(std::vector<std::string>{}, list_dir("/tmp/cwd"));
}

/* Items of a log file as "time|type|gps|name=value|..." lines, read by
 * Python's XML parser; "" when the file does not parse. */
std::vector<std::string> log_items(const std::string &file)
{
    const std::string py =
        "import sys, xml.etree.ElementTree as E\n"
        "for it in E.parse(sys.argv[1]).getroot().findall('item'):\n"
        "    print('|'.join(c.tag + '=' + (c.text or '').replace('\\n', '\\\\n') for c in it))\n";
    write_text("/tmp/items.py", py);
    int status = -1;
    std::string out = ts_run("python3 /tmp/items.py " + file, &status);
    std::vector<std::string> lines;
    if (status != 0)
        return lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        lines.push_back(out.substr(pos, nl - pos));
        pos = nl == std::string::npos ? out.size() : nl + 1;
    }
    return lines;
}

std::string today_file(void)
{
    char t[CDR_TIME_STR_LEN];
    cdr_log_get_time(t);
    return kLog + "/cdr_log" + std::string(t, 8) + ".xml";
}

/* Runs in the day-change test's child processes only. */
TEST(LogDayHelper, AddsOneEvent)
{
    if (getenv("LOG_DAY_HELPER") == nullptr)
        GTEST_SKIP() << "run by LogDay";
    EXPECT_EQ(0, cdr_add_log(CDR_LOG_PHOTO, "media", getenv("LOG_DAY_HELPER")));
}

TEST(Log, ItemsFromSeveralThreadsParseWithTextsIntact)
{
    fresh_dir(kLog);
    const time_t started = time(nullptr);
    g_cdr_start_sec = started - 3600;
    ASSERT_EQ(0, cdr_add_log(CDR_LOG_START, nullptr, nullptr));
    const std::string file = today_file();
    std::vector<std::string> items = log_items(file);
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(std::string::npos, items[0].find("\n"));
    EXPECT_EQ(items[0].substr(0, 5), "time=");
    EXPECT_NE(std::string::npos,
              items[0].find("|type=Start CDR|gps=$GPRMC,,,,,,,,,,,,A*2C|startMileage=0")) << items[0];

    cdr_gps_update_from_rmc(kSentences[0], nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([t] {
            for (int i = 0; i < 5; i++) {
                const std::string media = "2024 05 01 <" + std::to_string(t) + "&" + std::to_string(i) + ">.jpg";
                cdr_add_log(t % 2 ? CDR_LOG_GPHOTO : CDR_LOG_PHOTO, "media", media.c_str());
            }
        });
    for (auto &th : threads)
        th.join();

    int status = -1;
    ts_run("xmllint --noout " + file + " 2>&1", &status);
    EXPECT_EQ(0, status);
    items = log_items(file);
    ASSERT_EQ(21u, items.size());
    std::set<std::string> seen;
    for (size_t i = 1; i < items.size(); i++) {
        const std::string &it = items[i];
        const bool g = it.find("|type=GPhoto|") != std::string::npos;
        EXPECT_TRUE(g || it.find("|type=Photo|") != std::string::npos) << it;
        /* The sentence's CR LF reads back as one LF (XML line ends). */
        EXPECT_NE(std::string::npos,
                  it.find("|gps=$GPRMC,120000.00,A,2232.1234,N,11356.7890,E,0.0,0.0,010524,,,A*6C\\n|media=")) << it;
        const std::string media = it.substr(it.find("|media=") + 7);
        const int t = media[12] - '0';
        EXPECT_EQ(g, t % 2 == 1) << it;
        seen.insert(media);
    }
    EXPECT_EQ(20u, seen.size());
    EXPECT_EQ(1u, seen.count("2024 05 01 <3&4>.jpg"));

    /* The stop item carries the trip, and nothing is logged after it. */
    ASSERT_EQ(0, cdr_add_log(CDR_LOG_STOP, nullptr, nullptr));
    items = log_items(file);
    ASSERT_EQ(22u, items.size());
    const std::string &stop = items.back();
    EXPECT_NE(std::string::npos, stop.find("|type=Stop CDR|")) << stop;
    EXPECT_NE(std::string::npos, stop.find("|endMileage=0|tirpMileage=0|tirpTime=")) << stop;
    const long trip = atol(stop.substr(stop.find("tirpTime=") + 9).c_str());
    EXPECT_GE(trip, 3600);
    EXPECT_LE(trip, 3600 + (time(nullptr) - started));   // however long the items took
    const std::string before = ts_read_text(file);
    EXPECT_EQ(0, cdr_add_log(CDR_LOG_PHOTO, "media", "late.jpg"));
    EXPECT_EQ(before, ts_read_text(file));
}

TEST(Log, DamagedDayFileIsReplacedAndDayChangeStartsANewFile)
{
    fresh_dir(kLog);
    const std::string file = today_file();
    write_text(file, "<?xml version=\"1.0\"?><notlog><item/></notlog>");
    EXPECT_EQ(-1, cdr_add_log(CDR_LOG_PHOTO, "media", "lost.jpg"));
    EXPECT_FALSE(exists(file));

    /* Two events on either side of midnight, each in a process of its own
     * whose clock faketime stops at the given time (a running clock would
     * cross midnight on a slow start). libfaketime finds the real clock
     * functions at its first call, which allocates; AddressSanitizer's
     * allocator reads the clock under its lock when it keeps release times,
     * so a checked build deadlocks there unless it is told not to keep them
     * (other builds ignore the setting). */
    const std::string self = "/proc/" + std::to_string(getpid()) + "/exe";
    for (const char *when : {"2024-05-01 23:59:58", "2024-05-02 00:00:01"}) {
        int status = -1;
        std::string cmd = std::string("LOG_DAY_HELPER=day.jpg ASAN_OPTIONS=allocator_release_to_os_interval_ms=-1 ") +
                          "faketime -f '" + when + "' " + self + " --gtest_filter=LogDayHelper.* 2>&1";
        std::string out = ts_run(cmd, &status);
        ASSERT_EQ(0, status) << out;
    }
    for (const char *day : {"20240501", "20240502"}) {
        std::vector<std::string> items = log_items(kLog + "/cdr_log" + day + ".xml");
        ASSERT_EQ(1u, items.size()) << day;
        EXPECT_EQ(0u, items[0].find(std::string("time=") + day)) << items[0];
        EXPECT_NE(std::string::npos, items[0].find("|type=Photo|")) << items[0];
        EXPECT_NE(std::string::npos, items[0].find("|media=day.jpg")) << items[0];
    }
}

/* A day file that cannot be opened (here: the process is out of file
 * descriptors) is not a damaged one: it stays as it is and only the item is
 * lost; once it opens again the next item is appended to it. */
TEST(Log, DayFileThatCannotBeOpenedStays)
{
    fresh_dir(kLog);
    ASSERT_EQ(0, cdr_add_log(CDR_LOG_PHOTO, "media", "first.jpg"));
    const std::string file = today_file();
    const std::string before = ts_read_text(file);
    ASSERT_EQ(1u, log_items(file).size());

    struct rlimit old;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    struct rlimit low = old;
    low.rlim_cur = 256;
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
    std::vector<int> held;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        held.push_back(fd);
    const int rc = cdr_add_log(CDR_LOG_PHOTO, "media", "lost.jpg");
    for (int fd : held)
        close(fd);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));

    EXPECT_EQ(-1, rc);
    EXPECT_TRUE(exists(file)) << "a day file that merely failed to open was removed";
    EXPECT_EQ(before, ts_read_text(file));
    ASSERT_EQ(0, cdr_add_log(CDR_LOG_PHOTO, "media", "second.jpg"));
    std::vector<std::string> items = log_items(file);
    ASSERT_EQ(2u, items.size());
    EXPECT_NE(std::string::npos, items[0].find("|media=first.jpg")) << items[0];
    EXPECT_NE(std::string::npos, items[1].find("|media=second.jpg")) << items[1];
}

}  // namespace
