// The phone-app server inside a board, spoken to by the test's own client
// (tests/net/app_client.h): login and changes of its name and password,
// the request checks, every command's answer, the lists read back with
// strict XML parsers (xmllint, Python's), deletion, time, Wi-Fi settings,
// the update archive's refusals (also of one that leaves no room to
// record) and unpacking, two clients and a third (refused beside two
// logged in, displacing the oldest one not logged in), slots shared by
// address (an owner of another address beside squatters of one), the
// server's log under reconnects, notifications, PC discovery, its pace and
// its log under a flood, and the idle time-out (none while the client's
// command runs). The card is the board's; the recorder's media do not run
// here (photos and clips: test_app_media).
//
// AppIdle.* (70 s) and AppReboot.* (each ends the board) run in boards of
// their own; see CMakeLists.txt.
#include "core/cdr_config.h"
#include "core/cdr_mp4_index.h"
#include "core/cdr_sd.h"
#include "core/cdr_util.h"
#include "net/cdr_app_server.h"
#include "net/cdr_app_update.h"
#include "net/cdr_pc_discovery.h"
#include "tests/net/app_client.h"
#include "tests/support/test_support.h"

#include <arpa/inet.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const int kWait = 60000;    // ms; generous for a loaded machine

// One server per process, started as main starts it.
void StartServer()
{
    static std::once_flag once;
    std::call_once(once, [] {
        cdr_load_syscfg();
        cdr_set_start_time();
        cdr_sd_mount();
        cdr_get_device_SN();
        PCCmdUdpStart();
    });
}

// Connects and logs in with the configured name and password; retries
// while a slot is still being freed by an earlier test's client.
void LoggedIn(AppClient &c)
{
    StartServer();
    for (int i = 0; i < 100; i++) {
        c.Close();
        c.token.clear();
        ASSERT_TRUE(c.Connect());
        if (c.Login(g_cdr_systemconfig.name, g_cdr_systemconfig.password))
            return;
        usleep(100000);
    }
    FAIL() << "no login";
}

// The answer to a login on a connection of its own ("LOGIN" for a
// success); retries while the other slot is still being freed.
std::string LoginAnswer(const std::string &name, const std::string &password)
{
    for (int i = 0; i < 100; i++) {
        AppClient c;
        AppReply r;
        if (c.Connect() && c.Call(1, "username:" + name + "&passwd:" + password, &r, kWait))
            return r.payload == "LOGINERROR" ? r.payload : "LOGIN";
        usleep(100000);
    }
    return "no answer";
}

std::string Call(AppClient &c, uint8_t cmd, const std::string &payload)
{
    AppReply r;
    EXPECT_TRUE(c.Call(cmd, payload, &r)) << "no reply to " << int(cmd);
    return r.payload;
}

// True when the next frame is the answer of a heartbeat: whatever was sent
// before it got no reply.
bool NothingBeforeHeartbeat(AppClient &c)
{
    c.SendRaw(ac_frame(2, "", c.token, 77));
    AppReply r;
    return c.Next(&r, kWait) && r.cmd == 2 && r.seq == 77 && r.payload == "OK";
}

std::string Sh(const std::string &cmd)
{
    std::string out = ts_run(cmd);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

bool JournalHas(const std::string &source, const std::string &text)
{
    for (const ts_journal_line &l : ts_read_journal())
        if (l.source == source && l.text.find(text) != std::string::npos)
            return true;
    return false;
}

void WriteFile(const std::string &path, size_t bytes)
{
    std::ofstream(path) << std::string(bytes, 'x');
}

// A file of that size without writing its bytes (the card counts its size).
int truncate_file(const std::string &path, uint64_t bytes)
{
    std::ofstream(path).close();
    return truncate(path.c_str(), (off_t)bytes);
}

}  // namespace

// Runs first: the configuration still holds the placeholder access point.
TEST(AppWifi, PlaceholderApIsNamedFromTheMacAtStart)
{
    StartServer();
    // the board's wlan0 MAC is 02:11:22:33:44:55
    EXPECT_STREQ("VEXA_34455", g_cdr_systemconfig.apSsid);
    std::string conf = ts_read_text("/app/wifi/hostapd.conf");
    EXPECT_NE(std::string::npos, conf.find("driver=nl80211\nssid=VEXA_34455\nchannel=")) << conf;
    EXPECT_EQ(std::string::npos, conf.find("UZJJ_56182"));
    EXPECT_EQ("00:00:00:00:00:00 60297153\n", ts_read_text("/app/wifi/hostapd-psk"));
    EXPECT_NE(std::string::npos, ts_read_text("/home/cdr_syscfg.xml").find("<apSsid>VEXA_34455</apSsid>"));
    std::string wpa = ts_read_text("/app/wifi/wpa_supplicant.conf");
    EXPECT_NE(std::string::npos, wpa.find("network={\nssid=\"VEXA_STA\"\npsk=\"12345678\"\n")) << wpa;
}

TEST(AppLogin, NameAndPasswordOfTheConfiguration)
{
    StartServer();
    const std::string user = g_cdr_systemconfig.name, pass = g_cdr_systemconfig.password;
    const std::string whole = "username:" + user + "&passwd:" + pass;
    struct Case {
        const char *what;
        std::string payload;
        bool ok;
        int len_field;    // the header's payload length when >= 0
    } cases[] = {
        {"exact", whole, true, -1},
        // what follows the password is not looked at
        {"more after the password (adminXYZ)", whole + "XYZ", true, -1},
        {"a NUL after the password", whole + std::string(1, '\0'), true, -1},
        {"a line end after the password", whole + "\r\n", true, -1},
        {"stops short", whole.substr(0, whole.size() - 1), false, -1},
        {"stops short, its last character sent past the payload length", whole, false, (int)whole.size() - 1},
        {"wrong password", "username:" + user + "&passwd:z" + pass, false, -1},
        {"wrong name", "username:x" + user + "&passwd:" + pass, false, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        AppClient c;
        AppReply r;
        // The server closes a client that finds both slots taken, as it
        // may while it frees the previous case's slot: connect again.
        bool answered = false;
        for (int i = 0; i < 100 && !answered; i++) {
            c.Close();
            ASSERT_TRUE(c.Connect());
            if (k.len_field < 0)
                answered = c.Call(1, k.payload, &r, kWait);
            else
                answered = c.SendRaw(ac_frame(1, k.payload, "", 1, k.len_field)) && c.Next(&r, kWait);
            if (!answered)
                usleep(100000);
        }
        ASSERT_TRUE(answered);
        EXPECT_EQ("ORBS", r.magic);
        EXPECT_EQ(1, r.cmd);
        EXPECT_TRUE(r.crc_ok);
        if (k.ok) {
            EXPECT_TRUE(std::regex_match(r.payload, std::regex("cdrSN:[0-9]{10}&cdrSoftwareVersion:[0-9]{3}&cdrTime:[0-9]{14}")))
                << r.payload;
            EXPECT_EQ(62u, r.payload.size());
            EXPECT_TRUE(std::regex_match(r.token, std::regex("[!-~]{32}"))) << r.token;
            c.token = r.token;
            EXPECT_EQ("OK", Call(c, 2, ""));
        } else {
            EXPECT_EQ("LOGINERROR", r.payload);
            EXPECT_EQ(std::string(32, '\0'), r.token);
        }
    }
}

// Name and password are changed one at a time; a change that makes the
// two too long together for the login text is refused and changes nothing,
// and after each accepted change the new pair logs in.
TEST(AppLogin, NameAndPasswordChangesThatWouldLockOutAreRefused)
{
    AppClient c;
    LoggedIn(c);
    ASSERT_STREQ("admin", g_cdr_systemconfig.name);
    ASSERT_STREQ("admin", g_cdr_systemconfig.password);
    const std::string n30(30, 'n'), p20(20, 'p'), p12(12, 'q');
    struct Case {
        const char *item;
        std::string value;
        const char *reply;
        const char *name, *password;    // what logs in afterwards
    } cases[] = {
        {"password", p20, "OK", "admin", p20.c_str()},              // 25 together
        {"name", n30, "PARAMERROR", "admin", p20.c_str()},          // 50
        {"password", "admin", "OK", "admin", "admin"},
        {"name", n30, "OK", n30.c_str(), "admin"},                  // 35
        {"password", p20, "PARAMERROR", n30.c_str(), "admin"},      // 50
        {"password", p12, "OK", n30.c_str(), p12.c_str()},          // 42: the most
        {"password", p12 + "x", "PARAMERROR", n30.c_str(), p12.c_str()},
        {"name", "admin", "OK", "admin", p12.c_str()},
        {"password", "admin", "OK", "admin", "admin"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.item) + "=" + k.value);
        std::string file = ts_read_text("/home/cdr_syscfg.xml");
        EXPECT_EQ(k.reply, Call(c, 14, "cdrSystemCfg." + std::string(k.item) + "=\"" + k.value + "\""));
        if (std::string(k.reply) != "OK") {
            EXPECT_EQ(file, ts_read_text("/home/cdr_syscfg.xml"));
        }
        EXPECT_STREQ(k.name, g_cdr_systemconfig.name);
        EXPECT_STREQ(k.password, g_cdr_systemconfig.password);
        EXPECT_EQ("LOGIN", LoginAnswer(k.name, k.password));
    }
    EXPECT_NE(std::string::npos, ts_read_text("/home/cdr_syscfg.xml").find("<password>admin</password>"));
}

double SecondsSince(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A wrong login's answer waits 1 s, the next one's 2 s, and the third
// wrong login closes the connection; meanwhile the other slot is served.
TEST(AppLogin, WrongLoginsWaitLongerAndTheThirdCloses)
{
    StartServer();
    const std::string wrong = "username:admin&passwd:guess";
    // A slot of its own (a heartbeat without a token is answered): an
    // earlier test's slot may still be being freed.
    AppClient guesser;
    bool slot = false;
    for (int i = 0; i < 100 && !slot; i++) {
        guesser.Close();
        AppReply r;
        slot = guesser.Connect() && guesser.Call(2, "", &r, kWait);
        if (!slot)
            usleep(100000);
    }
    ASSERT_TRUE(slot);
    const double waits[] = {1, 2};
    for (double w : waits) {
        SCOPED_TRACE(w);
        auto t0 = std::chrono::steady_clock::now();
        std::thread owner_thread;
        double owner_s = -1;
        if (w == 2) {
            // The owner logs in on the other slot while the guesser waits.
            owner_thread = std::thread([&] {
                auto t1 = std::chrono::steady_clock::now();
                AppClient owner;
                LoggedIn(owner);
                EXPECT_EQ("OK", Call(owner, 2, ""));
                owner_s = SecondsSince(t1);
            });
        }
        AppReply r;
        ASSERT_TRUE(guesser.Call(1, wrong, &r, kWait));
        double took = SecondsSince(t0);
        EXPECT_EQ("LOGINERROR", r.payload);
        EXPECT_GE(took, w - 0.05);
        if (owner_thread.joinable()) {
            owner_thread.join();
            printf("the owner logged in and was answered in %.2f s while a wrong login's answer waited %.2f s\n",
                   owner_s, took);
        }
    }
    AppReply r;
    ASSERT_TRUE(guesser.Call(1, wrong, &r, kWait));
    EXPECT_EQ("LOGINERROR", r.payload);
    EXPECT_TRUE(guesser.WaitClosed(kWait));
}

TEST(AppLogin, EveryConnectionGetsItsOwnUnguessableToken)
{
    StartServer();
    AppClient a, b;
    LoggedIn(a);
    LoggedIn(b);
    EXPECT_NE(a.token, b.token);   // two connections within one second

    // The token a client could compute: rand() seeded with the time, over
    // the server's 50-character alphabet. Tried on a's own connection.
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwx";
    const std::string real = a.token;
    time_t now = time(NULL);
    for (time_t t = now - 60; t <= now + 1; t++) {
        srand((unsigned)t);
        std::string guess;
        for (int i = 0; i < 32; i++)
            guess += alphabet[rand() % 50];
        ASSERT_NE(guess, real);
        ASSERT_NE(guess, b.token);
        a.token = guess;
        EXPECT_EQ("AUTHERROR", Call(a, 2, ""));
    }
    a.token = real;
    EXPECT_EQ("OK", Call(a, 2, ""));
    // A logged-out connection (failed login) loses its rights.
    AppReply r;
    EXPECT_FALSE(a.Login("nobody", "nothing", &r));
    EXPECT_EQ("LOGINERROR", r.payload);
    EXPECT_EQ("AUTHERROR", Call(a, 2, ""));
}

TEST(AppFrames, RequestChecksAnswerOrDrop)
{
    AppClient c;
    LoggedIn(c);
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *reply;      // nullptr: none
    };
    std::vector<uint8_t> bad_crc = ac_frame(2, "", c.token);
    bad_crc.back() ^= 0x55;
    std::vector<uint8_t> bad_magic = ac_frame(2, "", c.token);
    bad_magic[3] = 'X';
    bad_magic.resize(43);
    uint16_t crc = ac_crc16(bad_magic.data(), 43);
    bad_magic.push_back(crc >> 8);
    bad_magic.push_back(crc & 0xFF);
    std::vector<uint8_t> short42(42, 'A');
    Case cases[] = {
        {"crc", bad_crc, "CRCERROR"},
        {"no token", ac_frame(2, "", ""), "AUTHERROR"},
        {"token of another", ac_frame(2, "", std::string(32, 'A')), "AUTHERROR"},
        {"length 201", ac_frame(2, std::string(201, 'p'), c.token), "ERROR"},
        {"length field past the bytes", ac_frame(14, "cdrSystemCfg.volume=\"1\"", c.token, 1, 200), "ERROR"},
        {"length field 65535", ac_frame(2, "", c.token, 1, 65535), "ERROR"},
        {"magic", bad_magic, "ERROR"},
        {"42 bytes", short42, nullptr},
        {"unknown CmdID 19", ac_frame(19, "", c.token), nullptr},
        {"unknown CmdID 100", ac_frame(100, "", c.token), nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(c.SendRaw(k.bytes));
        if (k.reply) {
            AppReply r;
            ASSERT_TRUE(c.Next(&r, kWait));
            EXPECT_EQ(k.reply, r.payload);
            EXPECT_TRUE(r.crc_ok);
        }
        EXPECT_TRUE(NothingBeforeHeartbeat(c));
    }

    // The heartbeat's answer as it is on the wire.
    c.SendRaw(ac_frame(2, "", c.token, 0x1234));
    AppReply r;
    ASSERT_TRUE(c.Next(&r, kWait));
    EXPECT_EQ("ORBS", r.magic);
    EXPECT_EQ(2, r.cmd);
    EXPECT_EQ(0x1234, r.seq);
    EXPECT_EQ(1, r.flag1);
    EXPECT_EQ(0, r.flag2);
    EXPECT_EQ(std::string(32, '\0'), r.token);
    EXPECT_EQ("OK", r.payload);
    EXPECT_TRUE(r.crc_ok);

    // Without a card every command is "NOTSD"; a stranger still "AUTHERROR".
    g_sdIsOnline = CDR_SD_NONE;
    EXPECT_EQ("NOTSD", Call(c, 4, ""));
    AppClient s;
    ASSERT_TRUE(s.Connect());
    EXPECT_EQ("AUTHERROR", Call(s, 2, ""));
    g_sdIsOnline = CDR_SD_MOUNTED;
    EXPECT_EQ("OK", Call(c, 2, ""));
}

TEST(AppCommands, PlainAnswers)
{
    AppClient c;
    LoggedIn(c);
    struct Case {
        uint8_t cmd;
        const char *payload;
        const char *reply;
    } cases[] = {
        {2, "", "OK"},
        {5, "", "OK"},
        {6, "abc", "PARAMERROR"},
        {6, "20240101000000_0", "PARAMERROR"},
        {6, "19990101000000_5", "PARAMERROR"},                 // no recording covers it
        {6, "123456789012345678901_5", "PARAMERROR"},          // 21 digits
        {12, "20240101000000", "OK"},
        {13, "", "cdr_syscfg.xml"},
        {14, "cdrSystemCfg.volume=\"3\"", "OK"},
        {14, "cdrSystemCfg.nosuchitem=\"3\"", "PARAMERROR"},
        {14, "net.apSsid=\"x\"", "PARAMERROR"},
        {17, "", "FILENOTEXIST"},
        {253, "", "1491456000000"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.cmd) + " " + k.payload);
        EXPECT_EQ(k.reply, Call(c, k.cmd, k.payload));
    }
    EXPECT_EQ(3, g_cdr_systemconfig.volume);
    EXPECT_EQ(ts_read_text("/home/cdr_syscfg.xml"), ts_read_text("/mnt/mmc/tmp/cdr_syscfg.xml"));
}

TEST(AppLists, FilesMatchTheCard)
{
    AppClient c;
    LoggedIn(c);
    ASSERT_EQ(0, system("rm -rf /mnt/mmc/VIDEO /mnt/mmc/PHOTO /mnt/mmc/INDEX /mnt/mmc/GPSTrail /mnt/mmc/PROTECT "
                        "/mnt/mmc/GVIDEO && mkdir -p /mnt/mmc/VIDEO/DIR_MP4 /mnt/mmc/PHOTO /mnt/mmc/INDEX "
                        "/mnt/mmc/GPSTrail /mnt/mmc/GVIDEO /mnt/mmc/PROTECT"));
    const size_t MiB = 1 << 20;
    WriteFile("/mnt/mmc/VIDEO/20240101120000_179.MP4", MiB);
    WriteFile("/mnt/mmc/VIDEO/20240101110000_179.MP4", MiB / 2);
    WriteFile("/mnt/mmc/VIDEO/x&y_'1'.MP4", MiB / 2);
    WriteFile("/mnt/mmc/VIDEO/nounderscore.MP4", 10);
    WriteFile("/mnt/mmc/VIDEO/DIR_MP4/20000101000000_179.MP4", 3 * MiB);   // in a subfolder: not counted
    // Protected clips are cut into GVIDEO; nothing is measured in PROTECT.
    WriteFile("/mnt/mmc/GVIDEO/20240101115954_030.mp4", 2 * MiB);
    WriteFile("/mnt/mmc/GVIDEO/20240101113000_010.mp4", MiB / 2);
    WriteFile("/mnt/mmc/PROTECT/stray.bin", 4 * MiB);
    WriteFile("/mnt/mmc/PHOTO/20240101120000.jpg", MiB);
    WriteFile("/mnt/mmc/PHOTO/20240101120000_pre.jpg", MiB / 2);
    WriteFile("/mnt/mmc/PHOTO/tmp.jpg", 10);
    WriteFile("/mnt/mmc/PHOTO/nodot", 10);
    WriteFile("/mnt/mmc/INDEX/20240101120030.jpg", 10);
    WriteFile("/mnt/mmc/INDEX/a.png", 10);
    WriteFile("/mnt/mmc/GPSTrail/gps_20240501120000_100.zip", 10);
    WriteFile("/mnt/mmc/GPSTrail/gps_20240501130000_123456789.zip", 10);
    WriteFile("/mnt/mmc/GPSTrail/gps_20240501140000.gp", 10);
    // Names no XML 1.0 document can carry (control bytes, bytes that are
    // not UTF-8) are left out of every list and count; a UTF-8 name stays.
    WriteFile("/mnt/mmc/VIDEO/20261216\x01\x1b[31m_180.MP4", 10);
    WriteFile("/mnt/mmc/VIDEO/20261216\xff_180.MP4", 10);
    WriteFile("/mnt/mmc/VIDEO/20261216\x7f_180.MP4", 10);
    WriteFile("/mnt/mmc/VIDEO/caf\xc3\xa9_1.MP4", 10);
    WriteFile("/mnt/mmc/PHOTO/bad\x0b.jpg", 10);
    WriteFile("/mnt/mmc/PHOTO/bad\xc0\xaf.jpg", 10);
    WriteFile("/mnt/mmc/INDEX/20240101120040\x1f.jpg", 10);
    WriteFile("/mnt/mmc/GPSTrail/gps_20240501150000_\x02.zip", 10);
    // U+FFFE and U+FFFF are well-formed UTF-8 but no XML character: left
    // out too (the last one would also be the largest recording name);
    // U+FFFD and U+10000 beside them are characters and stay.
    WriteFile("/mnt/mmc/VIDEO/20261216\xef\xbf\xbe_180.MP4", 10);
    WriteFile("/mnt/mmc/VIDEO/\xef\xbf\xbf_180.MP4", 10);
    WriteFile("/mnt/mmc/PHOTO/20240101\xef\xbf\xbe.jpg", 10);
    WriteFile("/mnt/mmc/PHOTO/20240101\xef\xbf\xbf.jpg", 10);
    WriteFile("/mnt/mmc/PHOTO/20240101\xef\xbf\xbd.jpg", 10);
    WriteFile("/mnt/mmc/INDEX/20240101120050\xef\xbf\xbf.jpg", 10);
    WriteFile("/mnt/mmc/INDEX/20240101120060\xef\xbf\xbe.jpg", 10);
    WriteFile("/mnt/mmc/INDEX/20240101120070\xf0\x90\x80\x80.jpg", 10);
    WriteFile("/mnt/mmc/GPSTrail/gps_20240501160000_\xef\xbf\xbe.zip", 10);
    WriteFile("/mnt/mmc/GPSTrail/gps_20240501170000_\xef\xbf\xbf.zip", 10);

    struct Case {
        uint8_t cmd;
        const char *file;
        const char *item;
        std::set<std::string> names;
    } cases[] = {
        {4, "mp4_list.xml", "mp4",
         {"20240101120000_179.MP4", "20240101110000_179.MP4", "x&y_'1'.MP4", "caf\xc3\xa9_1.MP4"}},
        {8, "jpg_list.xml", "jpg", {"20240101120000.jpg", "20240101120000_pre.jpg", "20240101\xef\xbf\xbd.jpg"}},
        {3, "index_list.xml", "jpg", {"20240101120030.jpg", "20240101120070\xf0\x90\x80\x80.jpg"}},
        {18, "cdr_gps_list.xml", "zip", {"gps_20240501120000_100.zip", "gps_20240501130000_123456789.zip"}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.file);
        EXPECT_EQ(k.file, Call(c, k.cmd, ""));
        std::string f = std::string("/mnt/mmc/tmp/") + k.file;
        int st = -1;
        ts_run("xmllint --noout '" + f + "' 2>&1", &st);
        ASSERT_EQ(0, st) << ts_read_text(f);
        ts_run("python3 -c 'import sys, xml.etree.ElementTree as E; E.parse(sys.argv[1])' '" + f + "' 2>&1", &st);
        ASSERT_EQ(0, st) << ts_read_text(f);
        std::string n = Sh("xmllint --xpath 'count(/*/" + std::string(k.item) + ")' " + f);
        ASSERT_EQ(std::to_string(k.names.size()), n);
        std::set<std::string> got;
        for (size_t i = 1; i <= k.names.size(); i++) {
            std::string sel = "/*/" + std::string(k.item) + "[" + std::to_string(i) + "]";
            got.insert(Sh("xmllint --xpath 'string(" + sel + "/fileName)' " + f));
            EXPECT_EQ(std::to_string(i - 1), Sh("xmllint --xpath 'string(" + sel + "/index)' " + f));
        }
        EXPECT_EQ(k.names, got);
        EXPECT_TRUE(std::regex_match(Sh("xmllint --xpath 'string(/*/xmlUpdateTime)' " + f), std::regex("[0-9]{14}")));
    }
    // GPS list: the running trail first, the trip time from each name.
    const char *gps = "/mnt/mmc/tmp/cdr_gps_list.xml";
    EXPECT_TRUE(std::regex_match(Sh(std::string("xmllint --xpath 'string(/cdrGps/gps/fileName)' ") + gps),
                                 std::regex("gps_[0-9]{14}\\.gp")));
    EXPECT_EQ("100", Sh(std::string("xmllint --xpath \"string(/cdrGps/zip[fileName='gps_20240501120000_100.zip']/tirpTime)\" ") + gps));
    EXPECT_EQ("0", Sh(std::string("xmllint --xpath \"string(/cdrGps/zip[fileName='gps_20240501130000_123456789.zip']/tirpTime)\" ") + gps));
    EXPECT_EQ("0", Sh(std::string("xmllint --xpath 'string(/cdrGps/zip[1]/endMileage)' ") + gps));
    // Photo and index lists: "</jpg>" runs straight into the next item.
    EXPECT_NE(std::string::npos, ts_read_text("/mnt/mmc/tmp/jpg_list.xml").find("</jpg><jpg>\n"));

    // SD information, twice: same count; sizes per folder in whole MiB.
    for (int round = 0; round < 2; round++) {
        EXPECT_EQ("cdr_sdinfo.xml", Call(c, 9, ""));
        const std::string f = "/mnt/mmc/tmp/cdr_sdinfo.xml";
        auto v = [&](const char *path) { return Sh("xmllint --xpath 'string(/cdrSDInformation/" + std::string(path) + ")' " + f); };
        int st = -1;
        ts_run("xmllint --noout '" + f + "' 2>&1", &st);
        ASSERT_EQ(0, st) << ts_read_text(f);
        EXPECT_EQ("4", v("mediaInfomation/recFileCount"));
        EXPECT_EQ("20240101110000_179.MP4", v("mediaInfomation/firstRecord"));
        EXPECT_EQ("x&y_'1'.MP4", v("mediaInfomation/lastRecord"));
        EXPECT_EQ("2", v("recVideoSize"));
        EXPECT_EQ("1", v("photoSize"));
        EXPECT_EQ("2", v("protectVideoSize"));
        int size = atoi(v("size").c_str()), use = atoi(v("use").c_str()), fr = atoi(v("free").c_str());
        EXPECT_GT(size, 1000);
        EXPECT_EQ(size, use + fr);
        EXPECT_EQ(atoi(v("other").c_str()), size - 2 - 2 - 1 - fr);
    }
    // An empty VIDEO: no items, empty first and last.
    ASSERT_EQ(0, system("rm -rf /mnt/mmc/VIDEO/*"));
    EXPECT_EQ("mp4_list.xml", Call(c, 4, ""));
    EXPECT_EQ("0", Sh("xmllint --xpath 'count(/cdrMp4/mp4)' /mnt/mmc/tmp/mp4_list.xml"));
    EXPECT_EQ("cdr_sdinfo.xml", Call(c, 9, ""));
    EXPECT_EQ("0", Sh("xmllint --xpath 'string(//recFileCount)' /mnt/mmc/tmp/cdr_sdinfo.xml"));
    EXPECT_EQ("", Sh("xmllint --xpath 'string(//firstRecord)' /mnt/mmc/tmp/cdr_sdinfo.xml"));
}

TEST(AppCommands, DeleteStaysInsideTheCard)
{
    AppClient c;
    LoggedIn(c);
    ASSERT_EQ(0, system("mkdir -p /mnt/mmc/PHOTO /tmp/outside && : > /mnt/mmc/PHOTO/a.jpg && : > /tmp/outside/keep && "
                        "rm -f /mnt/mmc/PHOTO/out && ln -s /tmp/outside /mnt/mmc/PHOTO/out"));
    struct Case {
        const char *path;
        const char *reply;
    } cases[] = {
        {"PHOTO/a.jpg", "OK"},
        {"PHOTO/a.jpg", "FILENOTEXIST"},
        {"PHOTO/none/x.jpg", "FILENOTEXIST"},
        {"../tmp/outside/keep", "ERROR"},
        {"PHOTO/../../tmp/outside/keep", "ERROR"},
        {"/tmp/outside/keep", "ERROR"},
        {"PHOTO/out/keep", "ERROR"},     // a link out of the card
        {"", "ERROR"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(k.reply, Call(c, 10, k.path));
    }
    struct stat st;
    EXPECT_EQ(0, stat("/tmp/outside/keep", &st));
}

TEST(AppCommands, TimeTakesOnlyARealDate)
{
    AppClient c;
    LoggedIn(c);
    struct Case {
        const char *text;
        const char *reply;
        const char *journal;    // the date request made, or nullptr
    } cases[] = {
        {"20300102030405", "OK", "-s 203001020304"},
        {"203101020304", "OK", "-s 203101020304"},
        {"2030010203", "PARAMVALUEERROR", nullptr},
        {"20301302030405", "PARAMVALUEERROR", nullptr},   // month 13
        {"20300230030405", "PARAMVALUEERROR", nullptr},   // 30 February
        {"203001020304;reboot", "PARAMVALUEERROR", nullptr},
        {"2030$(reboot)04", "PARAMVALUEERROR", nullptr},
        {"2032010203 4 5", "PARAMVALUEERROR", nullptr},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.text);
        EXPECT_EQ(k.reply, Call(c, 15, k.text));
        if (k.journal) {
            EXPECT_TRUE(JournalHas("date", k.journal));
        }
    }
    for (const ts_journal_line &l : ts_read_journal()) {
        EXPECT_EQ(std::string::npos, l.text.find("2032")) << l.text;
        EXPECT_NE("reboot", l.source);
    }
}

TEST(AppWifi, SettingsReachTheDaemonsFiles)
{
    AppClient c;
    LoggedIn(c);
    struct Case {
        const char *payload;
        const char *reply;
    } cases[] = {
        {"0,myssid_psk_channel,pass1234,,,1,,,,", "OK"},
        {"1,,,station_nineteen_19,stapass99,1,,,,", "OK"},
        {"1,,,sta,stapass99,0,192.168.1.20,192.168.1.1,255.255.255.0,10.0.0.1", "OK"},
        {"1,,,sta,stapass99,0,10 . 0 . 0 . 1,192.168.1.1,255.255.255.0,8.8.8.8", "OK"},
        {"0,name,passphrase,,,0,,,,", "PARAMERROR"},
        {"1,,,sta,stapass99,0,192.168.1.256,192.168.1.1,255.255.255.0,8.8.8.8", "PARAMERROR"},
        {"1,,,station_twenty_chars,stapass99,1,,,,", "PARAMERROR"},
        {"1,,,sta,stapass99,2,,,,", "PARAMERROR"},
        {"0,name,pass1234,,,1,,,", "PARAMERROR"},                  // nine fields
        {"0,ev\nssid=x,pass1234,,,1,,,,", "PARAMERROR"},
        {"1,,,a\"\nnetwork={,stapass99,1,,,,", "PARAMERROR"},
        {"1,,,sta,pa';reboot;',1,,,,", "OK"},                     // stays text in the file
        {"3,name,pass1234,,,1,,,,", "ERROR"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.payload);
        EXPECT_EQ(k.reply, Call(c, 252, k.payload));
    }
    std::string ap = ts_read_text("/app/wifi/hostapd.conf");
    EXPECT_TRUE(std::regex_search(ap, std::regex("driver=nl80211\nssid=myssid_psk_channel\nchannel=([1-9]|10)\n"))) << ap;
    EXPECT_EQ(std::string::npos, ap.find("VEXA_"));
    EXPECT_EQ("00:00:00:00:00:00 pass1234\n", ts_read_text("/app/wifi/hostapd-psk"));
    std::string wpa = ts_read_text("/app/wifi/wpa_supplicant.conf");
    EXPECT_NE(std::string::npos, wpa.find("network={\nssid=\"sta\"\npsk=\"pa';reboot;'\"\nkey_mgmt")) << wpa;
    EXPECT_EQ(1, g_cdr_systemconfig.wifiMode);
    std::string cfg = ts_read_text("/home/cdr_syscfg.xml");
    EXPECT_NE(std::string::npos, cfg.find("<apSsid>myssid_psk_channel</apSsid>"));
    EXPECT_NE(std::string::npos, cfg.find("<ipAddr>10 . 0 . 0 . 1</ipAddr>"));
    EXPECT_TRUE(JournalHas("wifi_cfg.sh", "ap"));
    EXPECT_TRUE(JournalHas("wifi_cfg.sh", "sta"));
    for (const ts_journal_line &l : ts_read_journal())
        EXPECT_NE("reboot", l.source);
}

// Writes update archives with Python's zipfile, all in one run: each
// archive is a path and its entries "name|host|kind|data", host the byte of
// the system that made it, kind f (file), d (folder), l (symbolic link to
// data), c (device), x (executable file), s (data zero bytes, deflated,
// whose declared size is patched to 10: an entry larger than it says) or
// h (10 zero bytes, deflated, whose declared size is patched to data: a
// bomb's declaration without its gigabytes; below 4 GiB).
using ZipEntries = std::vector<std::string>;
void MakeZips(const std::vector<std::pair<std::string, ZipEntries>> &zips)
{
    const char *make = R"PY(
import struct, sys, zipfile, stat
kinds = {"f": stat.S_IFREG | 0o644, "d": stat.S_IFDIR | 0o755, "l": stat.S_IFLNK | 0o777,
         "c": stat.S_IFCHR | 0o666, "x": stat.S_IFREG | 0o755, "s": stat.S_IFREG | 0o644,
         "h": stat.S_IFREG | 0o644}
for line in open(sys.argv[1], encoding="utf-8").read().splitlines():
    path, *entries = line.split("\t")
    declared = {}
    with zipfile.ZipFile(path, "w") as z:
        for e in entries:
            name, host, kind, data = e.split("|", 3)
            i = zipfile.ZipInfo(name)
            i.create_system = int(host)
            i.external_attr = kinds[kind] << 16
            if kind in "sh":
                i.compress_type = zipfile.ZIP_DEFLATED
                with z.open(i, "w", force_zip64=False) as w:
                    left, chunk = 10 if kind == "h" else int(data), bytes(1 << 20)
                    while left > 0:
                        w.write(chunk[:min(left, len(chunk))])
                        left -= len(chunk)
                if kind == "s":
                    declared[name] = 10
                if kind == "h":
                    declared[name] = int(data)
            else:
                z.writestr(i, data)
    if declared:
        raw = bytearray(open(path, "rb").read())
        with zipfile.ZipFile(path) as z:
            for i in z.infolist():
                if i.filename in declared:
                    struct.pack_into("<I", raw, i.header_offset + 22, declared[i.filename])
            pos = raw.find(b"PK\x01\x02")
            while pos >= 0:
                n, = struct.unpack_from("<H", raw, pos + 28)
                name = raw[pos + 46:pos + 46 + n].decode()
                if name in declared:
                    struct.pack_into("<I", raw, pos + 24, declared[name])
                pos = raw.find(b"PK\x01\x02", pos + 4)
        open(path, "wb").write(raw)
)PY";
    std::ofstream("/tmp/mkzip.py") << make;
    {
        std::ofstream spec("/tmp/mkzip.txt");
        for (const auto &z : zips) {
            spec << z.first;
            for (const std::string &e : z.second)
                spec << "\t" << e;
            spec << "\n";
        }
    }
    ASSERT_EQ(0, system("mkdir -p /mnt/mmc/tmp /tmp/zips && python3 /tmp/mkzip.py /tmp/mkzip.txt"));
}

std::string *g_tree;
int TreeLine(const char *path, const struct stat *st, int, struct FTW *)
{
    char link[PATH_MAX] = "";
    if (S_ISLNK(st->st_mode)) {
        ssize_t n = readlink(path, link, sizeof(link) - 1);
        link[n > 0 ? n : 0] = '\0';
    }
    *g_tree += std::string(path) + " " + std::to_string(st->st_mode) + " " + std::to_string(st->st_size) + " " +
               link + "\n";
    return 0;
}

// Every path, mode, size and link target below the card, /home and /tmp,
// each on its own file system (a checkout under /tmp is bound into the board
// and changes while the tests run).
std::string Tree()
{
    std::string tree;
    g_tree = &tree;
    for (const char *top : {"/mnt/mmc", "/home", "/tmp"})
        nftw(top, TreeLine, 16, FTW_PHYS | FTW_MOUNT);
    return tree;
}

// Puts an archive made by MakeZips where command 17 takes it.
void PlaceUpdate(const std::string &made)
{
    std::ifstream in(made, std::ios::binary);
    std::ofstream("/mnt/mmc/tmp/update.zip", std::ios::binary) << in.rdbuf();
}

TEST(AppCommands, UpdateArchiveWithAnythingButFilesAndFoldersIsRefused)
{
    AppClient c;
    LoggedIn(c);
    // Each archive begins with a good file: a refusal must write nothing.
    const std::string good = "ok/readme.txt|3|f|fine";
    const std::vector<std::pair<std::string, ZipEntries>> refused = {
        {"dot-dot", {good, "../evil.txt|3|f|evil"}},
        {"dot-dot inside", {good, "ok/../../evil.txt|3|f|evil"}},
        {"absolute", {good, "/tmp/evil.txt|3|f|evil"}},
        {"backslash", {good, "..\\evil.txt|0|f|evil"}},
        {"link, Unix", {good, "lnk|3|l|/home"}},
        {"link, host 5", {good, "lnk|5|l|/home"}},
        {"link, host 16", {good, "lnk|16|l|/home"}},
        {"link, host 30", {good, "lnk|30|l|/home"}},
        {"link, MS-DOS", {good, "lnk|0|l|/home"}},
        {"link and a file through it", {good, "lnk|5|l|/home", "lnk/x|3|f|evil"}},
        {"device", {good, "tty|3|c|"}},
        {"file and folder of one name", {good, "ok/readme.txt/inner|3|f|x"}},
        // against a link already on the card (made below)
        {"file through a card link", {good, "lnk/x|3|f|evil"}},
        {"folder on a card link", {good, "lnk/|3|d|"}},
        {"file over a card link", {good, "lnk|3|f|evil"}},
        {"settings through a card link", {good, "lnk/cdr_syscfg.xml|3|f|evil"}},
    };
    std::vector<std::pair<std::string, ZipEntries>> zips;
    for (size_t i = 0; i < refused.size(); i++)
        zips.push_back({"/tmp/zips/" + std::to_string(i) + ".zip", refused[i].second});
    // The two-archive attack: a link made on each host, then a file through it.
    for (int host : {3, 5, 16, 30}) {
        zips.push_back({"/tmp/zips/link" + std::to_string(host) + ".zip", {"lnk|" + std::to_string(host) + "|l|/home"}});
        zips.push_back({"/tmp/zips/through" + std::to_string(host) + ".zip", {"lnk/x|" + std::to_string(host) + "|f|evil"}});
    }
    MakeZips(zips);

    for (size_t i = 0; i < refused.size(); i++) {
        SCOPED_TRACE(refused[i].first);
        if (refused[i].first == "file through a card link") {
            ASSERT_EQ(0, symlink("/home", "/mnt/mmc/lnk"));
        }
        PlaceUpdate(zips[i].first);
        std::string before = Tree();
        EXPECT_EQ("ERROR", Call(c, 17, ""));
        EXPECT_EQ(before, Tree());    // the card, /home and /tmp unchanged; the archive left for a look
    }
    EXPECT_NE(std::string::npos, ts_read_text("/home/cdr_syscfg.xml").find("<cdrSystemCfg>"));
    unlink("/mnt/mmc/lnk");

    // The first archive is refused, so the second's file lands in a real
    // folder on the card (unpacked as the command would after its check).
    for (int host : {3, 5, 16, 30}) {
        SCOPED_TRACE(host);
        PlaceUpdate("/tmp/zips/link" + std::to_string(host) + ".zip");
        std::string before = Tree();
        EXPECT_EQ("ERROR", Call(c, 17, ""));
        EXPECT_EQ(before, Tree());
        EXPECT_EQ(0, app_zip_unpack(("/tmp/zips/through" + std::to_string(host) + ".zip").c_str(), "/mnt/mmc"));
        struct stat st;
        ASSERT_EQ(0, lstat("/mnt/mmc/lnk", &st));
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ("evil", ts_read_text("/mnt/mmc/lnk/x"));
        EXPECT_NE(0, access("/home/x", F_OK));
        unlink("/mnt/mmc/lnk/x");
        rmdir("/mnt/mmc/lnk");
    }
    unlink("/mnt/mmc/tmp/update.zip");
    for (const ts_journal_line &l : ts_read_journal())
        EXPECT_NE("reboot", l.source);
}

// Archives that would fill the card or bring anything into the
// recorder's folders: refused whole before a byte is written (or, for an
// entry that holds more than it declares, while unpacking), the card's
// free space and every file as before, the recordings and clips
// untouched, no event file or photo planted for a recording.
TEST(AppCommands, UpdateArchiveThatFillsTheCardOrReachesTheRecordersFoldersIsRefused)
{
    AppClient c;
    LoggedIn(c);
    ASSERT_EQ(0, system("mkdir -p /mnt/mmc/VIDEO /mnt/mmc/GVIDEO /mnt/mmc/tmp"));
    const std::string clip = "/mnt/mmc/GVIDEO/20260201100000_010.mp4";
    const std::string rec = "/mnt/mmc/VIDEO/20260201100000_179.MP4";
    std::ofstream(clip) << "the protected clip";
    std::ofstream(rec) << "the recording";
    struct statfs card;
    ASSERT_EQ(0, statfs("/mnt/mmc", &card));
    const uint64_t free_bytes = (uint64_t)card.f_bavail * card.f_bsize, MiB = 1 << 20;
    ASSERT_LT(free_bytes + MiB, 4ull << 30) << "the declared sizes must fit a zip without zip64";
    const std::string good = "ok/readme.txt|3|f|fine";
    const std::vector<std::pair<std::string, ZipEntries>> refused = {
        {"declares more than the card's free space", {good, "big.bin|3|h|" + std::to_string(free_bytes + MiB)}},
        {"declares the free space less 8 MiB, inside the margin",
         {good, "big.bin|3|h|" + std::to_string(free_bytes - 8 * MiB)}},
        {"entry larger than it says", {good, "lie.bin|3|s|5000000"}},
        {"replaces a protected clip", {good, "GVIDEO/20260201100000_010.mp4|3|f|evil"}},
        {"replaces a recording", {good, "VIDEO/20260201100000_179.MP4|3|f|evil"}},
        {"replaces the archive itself", {good, "tmp/update.zip|3|f|evil"}},
        // new files that the recorder would act on at its next start
        {"a new event file for a recording", {good, "VIDEO/20260201100000.mp4_evt|3|f|CDREVT1"}},
        {"a new photo for it", {good, "PHOTO/20260201100000_010.jpg|3|f|jpg"}},
        {"lower case", {good, "video/20260201100000.mp4_evt|3|f|CDREVT1"}},
        {"behind a dot component", {good, "./GVIDEO/20260201100000_011.mp4|3|f|clip"}},
        {"with a trailing dot, as FAT looks it up", {good, "Index./20260201100000.jpg|3|f|x"}},
        {"a folder inside", {good, "log/sub/|3|d|"}},
        {"the trail folder", {good, "gpstrail/gps_20260201100000_1.zip|3|f|x"}},
        {"tmp in capitals", {good, "TMP/x.txt|3|f|x"}},
    };
    std::vector<std::pair<std::string, ZipEntries>> zips;
    for (size_t i = 0; i < refused.size(); i++)
        zips.push_back({"/tmp/zips/fill" + std::to_string(i) + ".zip", refused[i].second});
    // What the check alone says of declarations just below and inside the
    // margin, on the board's /tmp: too small to record on, so only the
    // margin counts there (on the card, room to record counts first).
    struct statfs small;
    ASSERT_EQ(0, system("mkdir -p /tmp/small"));
    ASSERT_EQ(0, statfs("/tmp/small", &small));
    const uint64_t small_free = (uint64_t)small.f_bavail * small.f_bsize;
    ASSERT_LT(small_free, 1023 * MiB);
    zips.push_back({"/tmp/zips/fits.zip", {good, "big.bin|3|h|" + std::to_string(small_free - 24 * MiB)}});
    zips.push_back({"/tmp/zips/margin.zip", {good, "big.bin|3|h|" + std::to_string(small_free - 8 * MiB)}});
    MakeZips(zips);
    EXPECT_EQ(0, app_zip_check("/tmp/zips/fits.zip", "/tmp/small"));
    EXPECT_EQ(-1, app_zip_check("/tmp/zips/margin.zip", "/tmp/small"));
    EXPECT_EQ(-1, app_zip_check("/tmp/zips/fill1.zip", "/mnt/mmc"));   // the free space less 8 MiB

    for (size_t i = 0; i < refused.size(); i++) {
        SCOPED_TRACE(refused[i].first);
        PlaceUpdate(zips[i].first);
        struct statfs before_fs, after_fs;
        ASSERT_EQ(0, statfs("/mnt/mmc", &before_fs));
        std::string before = Tree();
        EXPECT_EQ("ERROR", Call(c, 17, ""));
        EXPECT_EQ(before, Tree());    // the archive left in tmp, nothing of it elsewhere
        ASSERT_EQ(0, statfs("/mnt/mmc", &after_fs));
        EXPECT_EQ(before_fs.f_bfree, after_fs.f_bfree);
        EXPECT_EQ("the protected clip", ts_read_text(clip));
        EXPECT_EQ("the recording", ts_read_text(rec));
    }
    unlink("/mnt/mmc/tmp/update.zip");
    unlink(clip.c_str());
    unlink(rec.c_str());
    for (const ts_journal_line &l : ts_read_journal())
        EXPECT_NE("reboot", l.source);
}

// An update must leave the card able to record: free space plus what loop
// deletion may take (the recordings) above 1023 MiB after the unpack, when
// it was above before. Four recordings of 100 MiB on the 2 GB card: an
// archive that fits in the free space (the margin kept) but leaves 1023 MiB
// or less is refused with the card and its recordings as they were; one
// that leaves more only because loop deletion counts passes the check (a
// card that could not record before keeps the margin only: the few-byte
// update on a 1 GB card, AppReboot.Update).
TEST(AppCommands, UpdateThatLeavesNoRoomToRecordIsRefused)
{
    AppClient c;
    LoggedIn(c);
    ASSERT_EQ(0, system("rm -rf /mnt/mmc/VIDEO && mkdir -p /mnt/mmc/VIDEO /mnt/mmc/tmp"));
    const uint64_t MiB = 1 << 20;
    for (int i = 0; i < 4; i++) {
        const std::string t = "2026121610" + std::to_string(i) + "000";
        ASSERT_EQ(0, truncate_file("/mnt/mmc/VIDEO/" + t + "_179.MP4", 100 * MiB));
        std::ofstream("/mnt/mmc/VIDEO/" + t + "_179.jpg") << "preview";
    }
    struct statfs card;
    ASSERT_EQ(0, statfs("/mnt/mmc", &card));
    const uint64_t free_mb = ((uint64_t)card.f_bfree * card.f_bsize) >> 20;
    // what recording can reach: the free space and the four recordings
    const uint64_t room_mb = free_mb + 400;
    ASSERT_GT(free_mb, 1023 + 100u) << "the card must record before the update";
    const std::string good = "app/readme.txt|3|f|fine";
    struct Case {
        const char *what;
        uint64_t declared_mb;
        int check;
    } cases[] = {
        {"leaves 1015 MiB to record", room_mb - 1015, -1},
        {"leaves 1023 MiB to record", room_mb - 1023, -1},
        {"leaves 1063 MiB to record, 400 of them through loop deletion", room_mb - 1063, 0},
    };
    std::vector<std::pair<std::string, ZipEntries>> zips;
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        ASSERT_LT(cases[i].declared_mb + 16, free_mb) << "each fits the free space less the margin";
        zips.push_back({"/tmp/zips/room" + std::to_string(i) + ".zip",
                        {good, "app/big.bin|3|h|" + std::to_string(cases[i].declared_mb * MiB)}});
    }
    MakeZips(zips);
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) {
        const Case &k = cases[i];
        SCOPED_TRACE(k.what);
        EXPECT_EQ(k.check, app_zip_check(zips[i].first.c_str(), "/mnt/mmc"));
        if (k.check == 0)
            continue;   // a check that passes is not unpacked: the command would reboot
        PlaceUpdate(zips[i].first);
        struct statfs before_fs, after_fs;
        ASSERT_EQ(0, statfs("/mnt/mmc", &before_fs));
        std::string before = Tree();
        EXPECT_EQ("ERROR", Call(c, 17, ""));
        EXPECT_EQ(before, Tree());   // the recordings, their previews, the archive left in tmp
        ASSERT_EQ(0, statfs("/mnt/mmc", &after_fs));
        EXPECT_EQ(before_fs.f_bfree, after_fs.f_bfree);
    }
    unlink("/mnt/mmc/tmp/update.zip");
    ASSERT_EQ(0, system("rm -rf /mnt/mmc/VIDEO/*"));
    for (const ts_journal_line &l : ts_read_journal())
        EXPECT_NE("reboot", l.source);
}

// What an unpack makes is counted as the card charges it (a block for
// each folder, a name and inode for each entry, besides the files'
// blocks), also the folders that only the paths imply, each once. 20,000
// one-byte files each in a folder of its own (fw/dNNNNN/f) take about 176
// MiB, where their blocks alone are 78 MiB: on a card 120 MiB above what
// recording needs, that archive is refused with nothing written, while
// 20,000 such files in one folder (88 MiB) and 2,000 in folders of their
// own pass the check.
TEST(AppCommands, UpdateCountsEveryFolderItsPathsMake)
{
    AppClient c;
    LoggedIn(c);
    ASSERT_EQ(0, system("rm -rf /mnt/mmc/VIDEO /mnt/mmc/fw /mnt/mmc/filler && mkdir -p /mnt/mmc/VIDEO /mnt/mmc/tmp"));
    const uint64_t MiB = 1 << 20;
    struct statfs card;
    ASSERT_EQ(0, statfs("/mnt/mmc", &card));
    const uint64_t free_mb = ((uint64_t)card.f_bfree * card.f_bsize) >> 20;
    ASSERT_GT(free_mb, 1023 + 130u);
    ASSERT_EQ(0, truncate_file("/mnt/mmc/filler", (free_mb - 1023 - 120) * MiB));
    ASSERT_EQ(0, statfs("/mnt/mmc", &card));
    const uint64_t room_mb = ((uint64_t)card.f_bfree * card.f_bsize) >> 20;
    ASSERT_GE(room_mb, 1023 + 110u);
    ASSERT_LE(room_mb, 1023 + 125u);

    auto files = [](int n, bool own_folders) {
        ZipEntries e;
        char name[64];
        for (int i = 0; i < n; i++) {
            snprintf(name, sizeof(name), own_folders ? "fw/d%05d/f|3|f|x" : "fw/f%05d|3|f|x", i);
            e.push_back(name);
        }
        return e;
    };
    MakeZips({{"/tmp/zips/folders20000.zip", files(20000, true)},
              {"/tmp/zips/one-folder20000.zip", files(20000, false)},
              {"/tmp/zips/folders2000.zip", files(2000, true)}});
    EXPECT_EQ(0, app_zip_check("/tmp/zips/one-folder20000.zip", "/mnt/mmc"));
    EXPECT_EQ(0, app_zip_check("/tmp/zips/folders2000.zip", "/mnt/mmc"));

    PlaceUpdate("/tmp/zips/folders20000.zip");
    struct statfs before_fs, after_fs;
    ASSERT_EQ(0, statfs("/mnt/mmc", &before_fs));
    std::string before = Tree();
    EXPECT_EQ("ERROR", Call(c, 17, ""));
    EXPECT_EQ(before, Tree());
    ASSERT_EQ(0, statfs("/mnt/mmc", &after_fs));
    EXPECT_EQ(before_fs.f_bfree, after_fs.f_bfree);
    EXPECT_NE(0, access("/mnt/mmc/fw", F_OK));
    unlink("/mnt/mmc/tmp/update.zip");
    unlink("/mnt/mmc/filler");
    for (const ts_journal_line &l : ts_read_journal())
        EXPECT_NE("reboot", l.source);
}

// The unpacking itself: folders made, files of an earlier image replaced
// (not written through), the modes of executables kept.
TEST(AppCommands, UpdateArchiveUnpacksFilesAndFolders)
{
    StartServer();
    ASSERT_EQ(0, system("rm -rf /tmp/upd && mkdir -p /tmp/upd/app && echo old > /tmp/upd/app/version && "
                        "ln -f /tmp/upd/app/version /tmp/other-name"));
    MakeZips({{"/tmp/image.zip",
               {"app/|3|d|", "app/version|3|f|v2", "app/bin/run.sh|3|f|#!/bin/sh", "app/bin/tool|3|x|x",
                "notes.txt|0|f|n",
                // the recorder's folder names are only refused at the top,
                // and a folder's own entry makes nothing new
                "app/log/boot.txt|3|f|b", "VIDEOS/readme|3|f|r", "VIDEO/|3|d|"}}});
    ASSERT_EQ(0, app_zip_check("/tmp/image.zip", "/tmp/upd"));
    ASSERT_EQ(0, app_zip_unpack("/tmp/image.zip", "/tmp/upd"));
    EXPECT_EQ("v2", ts_read_text("/tmp/upd/app/version"));
    EXPECT_EQ("old\n", ts_read_text("/tmp/other-name"));
    EXPECT_EQ("#!/bin/sh", ts_read_text("/tmp/upd/app/bin/run.sh"));
    EXPECT_EQ("n", ts_read_text("/tmp/upd/notes.txt"));
    EXPECT_EQ("b", ts_read_text("/tmp/upd/app/log/boot.txt"));
    EXPECT_EQ("r", ts_read_text("/tmp/upd/VIDEOS/readme"));
    struct stat st;
    EXPECT_EQ(0, stat("/tmp/upd/VIDEO", &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    ASSERT_EQ(0, stat("/tmp/upd/app/bin/tool", &st));
    EXPECT_EQ(0755u, st.st_mode & 07777);
    ASSERT_EQ(0, stat("/tmp/upd/notes.txt", &st));
    EXPECT_EQ(0644u, st.st_mode & 07777);
    // Not an archive, or none at all.
    std::ofstream("/tmp/junk.zip") << "PK\x05\x06 not really";
    EXPECT_EQ(-1, app_zip_unpack("/tmp/junk.zip", "/tmp/upd"));
    EXPECT_EQ(-1, app_zip_check("/tmp/none.zip", "/tmp/upd"));
    unlink("/tmp/other-name");
}

TEST(AppClients, TwoAtOnceAThirdRefusedGarbageHarmsNoOther)
{
    AppClient a, b;
    LoggedIn(a);
    LoggedIn(b);
    AppClient third;
    ASSERT_TRUE(third.Connect());
    EXPECT_TRUE(third.WaitClosed(kWait));

    // b sends garbage of every size; a is served throughout.
    std::thread noise([&] {
        std::vector<uint8_t> junk(1500, 0xAB);
        for (int i = 0; i < 50; i++)
            b.SendRaw(std::vector<uint8_t>(junk.begin(), junk.begin() + (i * 37) % 1500));
    });
    for (int i = 0; i < 20; i++)
        EXPECT_EQ("OK", Call(a, 2, ""));
    noise.join();

    // Notifications: to every logged-in client, not to one only connected.
    AppClient loose;
    b.Close();
    bool slot = false;
    for (int i = 0; i < 100 && !slot; i++) {   // b's slot frees once its thread ends
        loose.Close();
        ASSERT_TRUE(loose.Connect());
        AppReply r;
        slot = loose.Call(2, "", &r, kWait);
        if (!slot)
            usleep(100000);
    }
    ASSERT_TRUE(slot) << "b's slot was not freed";
    // Each carries the sequence number of the client's last request.
    a.seq = 0x4321;
    EXPECT_EQ("OK", Call(a, 2, ""));
    AckPhotoNotify("20240101120000.jpg");
    AckClipNotify("20240101120000_010.mp4");
    AckPhotoNotify(NULL);
    std::string text;
    AppReply note;
    ASSERT_TRUE(a.WaitNote(7, &text, kWait, &note));
    EXPECT_EQ("20240101120000.jpg", text);
    EXPECT_EQ(0x4321, note.seq);
    EXPECT_EQ(0x01, note.flag1);
    ASSERT_TRUE(a.WaitNote(6, &text, kWait, &note));
    EXPECT_EQ("20240101120000_010.mp4", text);
    EXPECT_EQ(0x4321, note.seq);
    EXPECT_TRUE(NothingBeforeHeartbeat(a));
    AppReply r;
    EXPECT_TRUE(loose.Call(2, "", &r, kWait));
    EXPECT_EQ("AUTHERROR", r.payload);   // and no notification came first
    EXPECT_EQ(-1, AckCmdListAppend(7, std::string(100, 'n').c_str()));
}

// A connection of its own that holds a slot without logging in (a request
// is answered "AUTHERROR"); retries while an earlier test's slot is freed.
static bool HoldsSlotNotLoggedIn(AppClient &c)
{
    StartServer();
    for (int i = 0; i < 100; i++) {
        c.Close();
        AppReply r;
        if (c.Connect() && c.Call(2, "", &r, kWait) && r.payload == "AUTHERROR")
            return true;
        usleep(100000);
    }
    return false;
}

static bool Heartbeat(AppClient &c)
{
    AppReply r;
    return c.Call(2, "", &r, kWait) && r.payload == "OK";
}

// A connection not logged in never keeps a newcomer out: with both slots
// taken, a newcomer displaces the oldest connection not logged in, and
// never a logged-in client (with two logged in, it is closed at once).
TEST(AppClients, NewcomerDisplacesTheOldestNotLoggedInNeverALoggedInOne)
{
    AppClient older, younger;
    bool both = false;
    for (int i = 0; i < 50 && !both; i++) {
        // the older one is displaced here only while an earlier test's
        // logged-in client still holds the other slot
        both = HoldsSlotNotLoggedIn(older) && HoldsSlotNotLoggedIn(younger) && !older.WaitClosed(2000);
    }
    ASSERT_TRUE(both) << "two connections not logged in could not hold both slots";
    AppClient newcomer;
    ASSERT_TRUE(newcomer.Connect());
    EXPECT_TRUE(older.WaitClosed(kWait)) << "the oldest connection not logged in stayed";
    AppReply r;
    EXPECT_TRUE(younger.Call(2, "", &r, kWait) && r.payload == "AUTHERROR") << "the younger one was displaced";
    EXPECT_TRUE(newcomer.Call(2, "", &r, kWait) && r.payload == "AUTHERROR") << "the newcomer got no slot";

    // younger logs in: the next newcomer displaces the one not logged in.
    ASSERT_TRUE(younger.Login(g_cdr_systemconfig.name, g_cdr_systemconfig.password));
    AppClient next;
    ASSERT_TRUE(next.Connect());
    EXPECT_TRUE(newcomer.WaitClosed(kWait)) << "the connection not logged in stayed";
    EXPECT_TRUE(Heartbeat(younger)) << "a logged-in client was displaced";
    ASSERT_TRUE(next.Login(g_cdr_systemconfig.name, g_cdr_systemconfig.password));

    // Both logged in: a third is closed at once, both are served.
    AppClient third;
    ASSERT_TRUE(third.Connect());
    EXPECT_TRUE(third.WaitClosed(kWait));
    EXPECT_TRUE(Heartbeat(younger));
    EXPECT_TRUE(Heartbeat(next));
}

// Connections from one address (127.0.0.1) that never log in and connect
// again the moment they are closed, n at a time. Each sends a heartbeat
// without a token at once: its "AUTHERROR" says it holds a slot.
struct ReconnectingSquatters {
    std::atomic<bool> stop{false};
    std::atomic<int> connected{0};
    std::atomic<int> holding{0};
    std::atomic<int> connections{0};
    std::vector<std::thread> threads;
    // wrong_password: each logs in with a wrong password instead, and
    // connects again once it is answered or closed.
    explicit ReconnectingSquatters(int n, bool wrong_password = false)
    {
        for (int i = 0; i < n; i++)
            threads.emplace_back([this, wrong_password] {
                while (!stop) {
                    AppClient c;
                    if (!c.Connect())
                        continue;
                    connections++;
                    AppReply r;
                    if (wrong_password) {
                        c.Call(1, "username:nobody&passwd:wrong", &r, 3000);
                        continue;
                    }
                    connected++;
                    bool holds = c.Call(2, "", &r, kWait) && r.payload == "AUTHERROR";
                    holding += holds;
                    while (!stop && !c.WaitClosed(200)) {
                    }
                    holding -= holds;
                    connected--;
                }
            });
    }
    ~ReconnectingSquatters()
    {
        stop = true;
        for (std::thread &t : threads)
            t.join();
    }
};

// Two connections that never log in and connect again the moment they are
// closed cannot keep the owner out: each of three logins, made while both
// squatters are connected, succeeds (the time each took is printed; it is
// well under a second on an idle machine; the limit, a minute, is for a
// loaded one: squatters that keep the owner out do so for ever).
TEST(AppClients, ReconnectingSquattersKeepNoOwnerOut)
{
    StartServer();
    ReconnectingSquatters squatters(2);
    for (int round = 0; round < 3; round++) {
        for (int i = 0; i < 6000 && squatters.connected < 2; i++)
            usleep(10000);
        ASSERT_EQ(2, squatters.connected.load()) << "the squatters are not both connected";
        auto t0 = std::chrono::steady_clock::now();
        bool in = false;
        while (!in && SecondsSince(t0) < 60) {
            AppClient owner;
            in = owner.Connect() && owner.Login(g_cdr_systemconfig.name, g_cdr_systemconfig.password) &&
                 Heartbeat(owner);
        }
        double took = SecondsSince(t0);
        printf("round %d: the owner logged in %.2f s after trying, beside two reconnecting squatters\n", round,
               took);
        EXPECT_TRUE(in);
        EXPECT_LT(took, 60);
    }
}

// The board's discovery port on its loopback.
static sockaddr_in DiscoveryAddress()
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(12330);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

// The real-time clock in ns, the clock of the kernel's receive stamps.
static int64_t RealNs()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

// A datagram from fd (flags as recv's) with the time the kernel received
// it (SO_TIMESTAMPNS, set on first use), so that a test thread that runs
// late on a busy machine still orders what arrived.
static ssize_t RecvStamped(int fd, void *buf, size_t len, int64_t *ns, int flags = 0)
{
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof(on));
    iovec iov{buf, len};
    char ctl[CMSG_SPACE(sizeof(timespec))];
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctl;
    m.msg_controllen = sizeof(ctl);
    ssize_t n = recvmsg(fd, &m, flags);
    *ns = RealNs();
    for (cmsghdr *c = CMSG_FIRSTHDR(&m); n >= 0 && c != NULL; c = CMSG_NXTHDR(&m, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts;
            memcpy(&ts, CMSG_DATA(c), sizeof(ts));
            *ns = (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
        }
    return n;
}

// Sends discovery requests from fd until one is answered (true) or limit_s
// have passed. A datagram into a full receive queue is lost: it asks
// again, as a PC does. asked_ns: when the last request before the answer
// had gone out; answered_ns: when the answer arrived.
static bool DiscoveryAnswered(int fd, double limit_s, int64_t *asked_ns = NULL, int64_t *answered_ns = NULL)
{
    const sockaddr_in to = DiscoveryAddress();
    auto t0 = std::chrono::steady_clock::now();
    while (SecondsSince(t0) < limit_s) {
        sendto(fd, "ORBC\xff", 5, 0, (const sockaddr *)&to, sizeof(to));
        if (asked_ns != NULL)
            *asked_ns = RealNs();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        std::vector<uint8_t> buf(512);
        int64_t at = 0;
        ssize_t n = RecvStamped(fd, buf.data(), buf.size(), &at);
        buf.resize(n > 0 ? n : 0);
        AppReply r;
        if (ac_parse(buf, &r) && r.cmd == 0xFF && r.crc_ok) {
            if (answered_ns != NULL)
                *answered_ns = at;
            return true;
        }
    }
    return false;
}

TEST(AppDiscovery, OrbcFfIsAnsweredWithAddressAndMac)
{
    StartServer();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = DiscoveryAddress();
    struct Case {
        std::string bytes;
        bool answered;
    } cases[] = {
        {std::string("ORBC\x01", 5) + std::string(40, '\0'), false},
        {"ORBS\xff", false},
        {"ORBC", false},
        {"ORBC\xff", true},
        {std::string("ORBC\xff") + std::string(200, 'z'), true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.bytes.substr(0, 5));
        sendto(fd, k.bytes.data(), k.bytes.size(), 0, (sockaddr *)&to, sizeof(to));
        // every datagram is followed by one that is answered: the first
        // answer must be that one's when the case has none.
        sendto(fd, "ORBC\xff" "probe", 10, 0, (sockaddr *)&to, sizeof(to));
        int answers = 0;
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, answers < (k.answered ? 2 : 1) ? kWait : 1000) <= 0)
                break;
            std::vector<uint8_t> buf(512);
            ssize_t n = recv(fd, buf.data(), buf.size(), 0);
            buf.resize(n > 0 ? n : 0);
            AppReply r;
            ASSERT_TRUE(ac_parse(buf, &r));
            EXPECT_EQ(buf.size(), 45 + r.payload.size());
            EXPECT_EQ("ORBS", r.magic);
            EXPECT_EQ(0xFF, r.cmd);
            EXPECT_EQ(std::string("\x01\x00\x00\x01", 4), std::string((const char *)buf.data() + 5, 4));
            EXPECT_TRUE(r.crc_ok);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(r.payload, m, std::regex("([0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+),([0-9A-F]{12})")))
                << r.payload;
            EXPECT_EQ("021122334455", m[2].str());
            EXPECT_NE("127.0.0.1", m[1].str());   // the last address: wlan0's
            answers++;
        }
        EXPECT_EQ(k.answered ? 2 : 1, answers);
    }
    close(fd);
}

// A flood of junk (3,000 datagrams, then a steady trickle of about 1,000 a
// second) delays no real request: it is answered at once. The time from the
// first request to its answer is printed; only a generous limit fails the
// test (a receive loop that paused 50 ms after every datagram kept a full
// queue of junk ahead of the request: 150 s).
TEST(AppDiscovery, AnsweredAtOnceAfterAFloodOfJunk)
{
    StartServer();
    const sockaddr_in to = DiscoveryAddress();
    int junk = socket(AF_INET, SOCK_DGRAM, 0);
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(junk, 0);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        unsigned seed = 12330;
        char bytes[32];
        for (int i = 0; !stop; i++) {
            // Short ones: the most of them fit in the receive queue.
            size_t n = rand_r(&seed) % 32;
            for (size_t k = 0; k < n; k++)
                bytes[k] = (char)rand_r(&seed);
            if (n >= 5 && memcmp(bytes, "ORBC", 4) == 0)
                bytes[0] = 'X';
            sendto(junk, bytes, n, 0, (sockaddr *)&to, sizeof(to));
            if (i >= 3000)
                usleep(1000);
        }
    });
    auto t_flood = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - t_flood < std::chrono::seconds(2))
        usleep(10000);   // the 3,000 are out long before; the trickle goes on
    auto t0 = std::chrono::steady_clock::now();
    bool answered = DiscoveryAnswered(fd, 60);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    stop = true;
    flood.join();
    close(junk);
    close(fd);
    printf("discovery answered %.0f ms after the first request, behind 3000 junk datagrams and a trickle\n", ms);
    EXPECT_TRUE(answered);
    EXPECT_LT(ms, 30000);
}

// Replies are paced: a flood of requests from one socket (with junk from
// another) gets at most one reply per 50 ms, and a PC asking amid the flood
// and the junk is answered in turn: the flood gets at most two replies
// (one on its way) between the PC's request and its answer, as the kernel
// stamped them. The figures are printed; the time, within a second, is
// bench_app's.
TEST(AppDiscovery, RepliesArePacedAPcAmidAFloodIsAnswered)
{
    StartServer();
    const sockaddr_in to = DiscoveryAddress();
    int flood_fd = socket(AF_INET, SOCK_DGRAM, 0), junk = socket(AF_INET, SOCK_DGRAM, 0);
    int pc = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(flood_fd, 0);
    ASSERT_GE(junk, 0);
    ASSERT_GE(pc, 0);
    std::atomic<bool> stop{false};
    auto t0 = std::chrono::steady_clock::now();
    std::thread flood([&] {
        for (int i = 0; !stop; i++) {
            sendto(flood_fd, "ORBC\xff", 5, 0, (const sockaddr *)&to, sizeof(to));
            sendto(junk, "junk!", 5, 0, (const sockaddr *)&to, sizeof(to));
            if (i % 2 == 1)
                usleep(1000);
        }
    });
    // Replies to the flood, counted until `until` seconds after the start,
    // with the times they arrived.
    std::vector<int64_t> replied;
    auto count = [&](double until) {
        std::vector<uint8_t> buf(512);
        for (double left; (left = until - SecondsSince(t0)) > 0;) {
            pollfd p{flood_fd, POLLIN, 0};
            int64_t at = 0;
            if (poll(&p, 1, (int)(left * 1000) + 1) > 0 && RecvStamped(flood_fd, buf.data(), buf.size(), &at) > 0)
                replied.push_back(at);
        }
    };
    count(1);
    auto tp = std::chrono::steady_clock::now();
    int64_t asked_ns = 0, answered_ns = 0;
    bool answered = DiscoveryAnswered(pc, 60, &asked_ns, &answered_ns);
    double pc_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tp).count();
    count(4);
    stop = true;
    flood.join();
    count(SecondsSince(t0) + 0.5);   // a request still waiting is answered after the flood
    const double elapsed = SecondsSince(t0);
    close(flood_fd);
    close(junk);
    close(pc);
    const int replies = (int)replied.size();
    const long ahead = std::count_if(replied.begin(), replied.end(),
                                     [&](int64_t at) { return at > asked_ns && at <= answered_ns; });
    printf("%d replies to a flood of requests in %.2f s; a PC amid it answered after %.0f ms, %ld flood "
           "replies after its request\n",
           replies, elapsed, pc_ms, ahead);
    EXPECT_GE(replies, 2);
    EXPECT_LE(replies, (int)(elapsed * 20) + 1);
    EXPECT_TRUE(answered);
    EXPECT_LE(ahead, 2);
}

// Waiting senders are served in turn: beside nine sockets that hold their
// place (each asks again the moment it is answered, and every 20 ms), more
// than a queue of eight took, a PC asking once a second is answered before
// any of them is answered a second time after its last request (a reply on
// its way when the PC asks counts: at most two each), by the times the
// kernel stamped on the replies. The time to the answer is printed; the
// strict figure, within a second, is bench_app's.
TEST(AppDiscovery, PcBesideNineFloodersIsAnsweredInTurn)
{
    StartServer();
    const sockaddr_in to = DiscoveryAddress();
    const int kFlooders = 9;
    std::vector<int> fds;
    for (int i = 0; i < kFlooders; i++) {
        fds.push_back(socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0));
        ASSERT_GE(fds.back(), 0);
    }
    int pc = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(pc, 0);
    std::atomic<int> replies[kFlooders];
    for (std::atomic<int> &r : replies)
        r = 0;
    std::vector<int64_t> replied[kFlooders];   // the flood thread's until it is joined
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        std::vector<pollfd> p(kFlooders);
        auto asked = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        while (!stop) {
            const bool again = std::chrono::steady_clock::now() - asked >= std::chrono::milliseconds(20);
            if (again)
                asked = std::chrono::steady_clock::now();
            for (int i = 0; i < kFlooders; i++)
                p[i] = {fds[i], POLLIN, 0};
            poll(p.data(), p.size(), 20);
            char buf[512];
            for (int i = 0; i < kFlooders; i++) {
                bool answered = false;
                int64_t at = 0;
                while (RecvStamped(fds[i], buf, sizeof(buf), &at) > 0) {
                    replied[i].push_back(at);
                    replies[i]++;
                    answered = true;
                }
                if (answered || again)
                    sendto(fds[i], "ORBC\xff", 5, 0, (const sockaddr *)&to, sizeof(to));
            }
        }
    });
    // The flood holds its places: every flooder has been answered.
    auto t0 = std::chrono::steady_clock::now();
    auto all_answered = [&] {
        for (std::atomic<int> &r : replies)
            if (r < 2)
                return false;
        return true;
    };
    while (!all_answered() && SecondsSince(t0) < kWait / 1000.0)
        usleep(10000);
    EXPECT_TRUE(all_answered());

    auto tp = std::chrono::steady_clock::now();
    bool answered = false;
    int64_t asked_ns = 0, answered_ns = 0;
    for (double asked = -1; !answered && SecondsSince(tp) < 30;) {
        if (asked < 0 || SecondsSince(tp) - asked >= 1) {
            asked = SecondsSince(tp);
            sendto(pc, "ORBC\xff", 5, 0, (const sockaddr *)&to, sizeof(to));
            asked_ns = RealNs();
        }
        pollfd p{pc, POLLIN, 0};
        char buf[512];
        answered = poll(&p, 1, 100) > 0 && RecvStamped(pc, buf, sizeof(buf), &answered_ns) > 0;
    }
    const double pc_ms = SecondsSince(tp) * 1000;
    stop = true;
    flood.join();
    for (int fd : fds)
        close(fd);
    close(pc);
    std::string counts;
    long most = 0;
    for (int i = 0; i < kFlooders; i++) {
        const long n = std::count_if(replied[i].begin(), replied[i].end(),
                                     [&](int64_t at) { return at > asked_ns && at <= answered_ns; });
        counts += " " + std::to_string(n);
        most = std::max(most, n);
    }
    printf("a PC beside %d flooders answered after %.0f ms; replies to each flooder after its last request:%s\n",
           kFlooders, pc_ms, counts.c_str());
    EXPECT_TRUE(answered);
    EXPECT_LE(most, 2) << counts;
}

// The process's standard output in a file (the server prints from its own
// threads).
using StdoutToFile = TsOutputToFile;

// 10,000 junk datagrams (with a real request after every 1,000, whose
// answer says the junk before it was read) add a few lines to the output:
// the first junk and the first request are said, the rest counted, and
// each count said once a period (10 s), also when no datagram follows.
// On a loaded machine the datagrams may span more periods: each adds at
// most a line said and a count per kind.
TEST(AppDiscovery, JunkIsSaidOnceThenCounted)
{
    StartServer();
    const sockaddr_in to = DiscoveryAddress();
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    std::unique_ptr<StdoutToFile> out(new StdoutToFile);
    const auto t_first = std::chrono::steady_clock::now();
    int answered = 0;
    size_t after_first = std::string::npos;   // the output when the first 1,000 were read
    for (int k = 0; k < 10; k++) {
        static const char junk[] = "junk of 4 to 10 bytes";
        for (int i = 0; i < 1000; i++)
            sendto(fd, junk, 4 + i % 7, 0, (sockaddr *)&to, sizeof(to));
        answered += DiscoveryAnswered(fd, 60);
        if (k == 0)
            after_first = out->Text().size();
    }
    close(fd);
    // The junk read after the first 1,000 is counted: its count comes
    // within a period, with no datagram after it.
    auto t0 = std::chrono::steady_clock::now();
    bool counted = false;
    while (!counted && SecondsSince(t0) < 60) {
        counted = out->Text().find("more junk datagrams dropped in 10 s", after_first) != std::string::npos;
        if (!counted)
            usleep(100000);
    }
    std::vector<std::string> lines = out->Lines({"iRecvCount", "discovery:"});
    out.reset();
    const size_t periods = 1 + (size_t)(SecondsSince(t_first) / 10);
    std::string all;
    for (const std::string &l : lines)
        all += l + "\n";
    printf("10,000 junk datagrams and 10 requests: %zu lines\n%s", lines.size(), all.c_str());
    EXPECT_EQ(10, answered);
    EXPECT_TRUE(counted) << "no count of the junk was said";
    // per period and kind, the first said and one count: 8 lines when the
    // datagrams and the count fit two periods, as on an idle machine
    EXPECT_LE(lines.size(), 4 * periods);
}

// Slots are shared by address: two squatters of one address (127.0.0.1)
// that take both slots and connect again the instant they are displaced
// keep no owner of another address (127.0.0.2) out, although the owner,
// as a phone on Wi-Fi, sends its login only 300 ms after connecting: 28 or
// more of 30 logins succeed (one try each; the count is printed).
TEST(AppClients, OwnerOfAnotherAddressLogsInBesideSquattersOfOne)
{
    StartServer();
    int logins = 0, rounds = 0;
    {
        ReconnectingSquatters squatters(2);
        for (; rounds < 30; rounds++) {
            for (int i = 0; i < 2000 && squatters.holding < 2; i++)
                usleep(10000);
            ASSERT_EQ(2, squatters.holding.load()) << "the squatters did not take both slots";
            AppClient owner;
            ASSERT_TRUE(owner.Connect(12330, "127.0.0.2"));
            usleep(300000);
            logins += owner.Login(g_cdr_systemconfig.name, g_cdr_systemconfig.password) && Heartbeat(owner);
        }
    }
    printf("%d of %d logins from 127.0.0.2, each 300 ms after connecting, beside two squatters of 127.0.0.1\n",
           logins, rounds);
    EXPECT_GE(logins, 28);
}

// Four squatters of one address that reconnect at once, tens of thousands
// of times over two periods of the log, leave a few lines in the server's
// output: the first line of each kind, then a count per kind and 10 s.
TEST(AppClients, ReconnectsLeaveAFewLinesPerKindAndPeriod)
{
    StartServer();
    std::unique_ptr<StdoutToFile> out(new StdoutToFile);
    auto t0 = std::chrono::steady_clock::now();
    const std::string counted = "more connections accepted in 10 s";
    auto periods = [&] {
        const std::string text = out->Text();
        int n = 0;
        for (size_t at = text.find(counted); at != std::string::npos; at = text.find(counted, at + 1))
            n++;
        return n;
    };
    int reconnects = 0;
    {
        ReconnectingSquatters squatters(4);
        // (a limit of the clock: a flood of lines makes each look slow)
        while (SecondsSince(t0) < 120 && (squatters.connections < 3000 || periods() < 2))
            usleep(100000);
        reconnects = squatters.connections.load();
    }
    const double took = SecondsSince(t0);
    const int said = periods();
    const std::string text = out->Text();
    out.reset();
    const size_t lines = std::count(text.begin(), text.end(), '\n');
    printf("four squatters connected %d times in %.1f s; the server wrote %zu lines:\n%s", reconnects, took,
           lines, text.substr(0, 4000).c_str());
    EXPECT_GE(reconnects, 3000) << "the squatters did not reconnect often";
    EXPECT_GE(said, 2) << "no count of the connections was said";
    // Twelve kinds of line of connections not logged in, each said up to 3
    // times and then counted once a period, and a few lines of other kinds.
    EXPECT_LE(lines, 20 + 12 * 4 * (2 + (size_t)(took / 10)));
}

// Beside eight wrong-password reconnectors of the owner's own address, the
// listener never waits for a displaced connection held in a wrong login's
// delay: each of 30 owner logins is answered within 3 s of its connection,
// a wait of its own scheduling on a busy machine (the owner waits in line
// behind the reconnectors, each of which gives way as soon as its login is
// refused), and 28 or more log in. The connection itself is not timed: the
// reconnectors fill the listener's backlog of five, and a connection the
// kernel drops then is tried again 1 s, then 3 s later. The count and the
// longest waits are printed.
TEST(AppClients, WrongPasswordReconnectorsOfTheOwnersAddressHoldNoLogin)
{
    StartServer();
    ReconnectingSquatters others(8, true);
    for (auto t0 = std::chrono::steady_clock::now(); others.connections < 16 && SecondsSince(t0) < 60;)
        usleep(10000);
    ASSERT_GE(others.connections.load(), 16) << "the reconnectors did not reconnect";
    int logins = 0;
    double longest = 0, longest_connect = 0;
    for (int round = 0; round < 30; round++) {
        auto tc = std::chrono::steady_clock::now();
        AppClient owner;
        ASSERT_TRUE(owner.Connect());
        longest_connect = std::max(longest_connect, SecondsSince(tc));
        auto t0 = std::chrono::steady_clock::now();
        AppReply r;
        bool answered = owner.Call(1, std::string("username:") + g_cdr_systemconfig.name +
                                         "&passwd:" + g_cdr_systemconfig.password, &r, kWait);
        double took = SecondsSince(t0);
        if (!answered)
            answered = owner.WaitClosed(0);
        logins += answered && r.payload.compare(0, 6, "cdrSN:") == 0;
        longest = std::max(longest, took);
        EXPECT_TRUE(answered) << "round " << round << ": no answer in " << took << " s";
    }
    printf("beside eight wrong-password reconnectors of its address (%d connections), the owner logged in %d of "
           "30 times; the longest answer took %.2f s after its connection, which took up to %.2f s\n",
           others.connections.load(), logins, longest, longest_connect);
    // (a wrong login's delay is 1 s, then 2 s, 4 s...; a listener held by a
    // displaced connection kept owners waiting 5 s and more)
    EXPECT_LT(longest, 3.0) << "an owner login waited";
    EXPECT_GE(logins, 28);
}

// The owner of another address (127.0.0.2) beside eight wrong-password
// reconnectors of 127.0.0.1, logging in 300 ms after connecting as a phone
// on Wi-Fi: 28 or more of 30 logins succeed (one try each; the count is
// printed).
TEST(AppClients, OwnerOfAnotherAddressLogsInBesideWrongPasswordReconnectors)
{
    StartServer();
    int logins = 0;
    {
        ReconnectingSquatters others(8, true);
        for (auto t0 = std::chrono::steady_clock::now(); others.connections < 16 && SecondsSince(t0) < 60;)
            usleep(10000);
        ASSERT_GE(others.connections.load(), 16) << "the reconnectors did not reconnect";
        for (int round = 0; round < 30; round++) {
            AppClient owner;
            ASSERT_TRUE(owner.Connect(12330, "127.0.0.2"));
            usleep(300000);
            logins += owner.Login(g_cdr_systemconfig.name, g_cdr_systemconfig.password) && Heartbeat(owner);
        }
    }
    printf("%d of 30 logins from 127.0.0.2 beside eight wrong-password reconnectors of 127.0.0.1\n", logins);
    EXPECT_GE(logins, 28);
}

// A logged-in app in normal use: its 50 commands in 10 s each print their
// request line and the send result of their reply, as the server always
// did (in a process of its own, so that no earlier test's commands share
// the period).
TEST(AppLog, LoggedInAppsCommandsAreSaid)
{
    AppClient c;
    LoggedIn(c);
    std::unique_ptr<StdoutToFile> out(new StdoutToFile);
    for (int i = 0; i < 50; i++) {
        EXPECT_TRUE(Heartbeat(c));
        usleep(200000);
    }
    const std::vector<std::string> requests = out->Lines({"CmdID:2"});
    const std::vector<std::string> sends = out->Lines({"Send:47"});
    out.reset();
    printf("50 heartbeats: %zu request lines, %zu send lines\n", requests.size(), sends.size());
    EXPECT_EQ(50u, requests.size());
    EXPECT_EQ(50u, sends.size());
}

// A reply that cannot be sent is said, also after a flood of commands has
// used up the budget of the request and send lines: the server's sending
// side of a logged-in client's connection is shut (as a broken link does),
// and the reply to its next command fails.
TEST(AppLog, FailedReplySendIsSaid)
{
    AppClient c;
    LoggedIn(c);
    for (int i = 0; i < 300; i++)
        ASSERT_TRUE(Heartbeat(c));
    int fd = -1;
    for (int i = 0; i < APP_CLIENT_MAX; i++)
        if (g_appclients[i].active && g_appclients[i].login == 1)
            fd = g_appclients[i].socket;
    ASSERT_GE(fd, 0);
    std::unique_ptr<StdoutToFile> out(new StdoutToFile);
    ASSERT_EQ(0, shutdown(fd, SHUT_WR));
    ASSERT_TRUE(c.SendRaw(ac_frame(2, "", c.token, 9)));
    auto t0 = std::chrono::steady_clock::now();
    std::vector<std::string> failed;
    while (failed.empty() && SecondsSince(t0) < 60) {
        failed = out->Lines({"Send:-1"});
        if (failed.empty())
            usleep(50000);
    }
    out.reset();
    ASSERT_EQ(1u, failed.size()) << "the failed send was not said";
    printf("said: %s\n", failed[0].c_str());
}

// A client silent for 70 s is dropped; one with a heartbeat keeps its slot.
TEST(AppIdle, SilentClientIsDroppedTalkingOneStays)
{
    AppClient quiet, talker;
    LoggedIn(quiet);
    LoggedIn(talker);
    time_t start = time(NULL);
    // talks at 40 s, then both wait; quiet goes at 70 s, talker at 110 s
    while (time(NULL) < start + 40)
        EXPECT_FALSE(quiet.WaitClosed(1000));
    EXPECT_EQ("OK", Call(talker, 2, ""));
    EXPECT_TRUE(quiet.WaitClosed(60000));
    EXPECT_GE(time(NULL) - start, 68);
    EXPECT_EQ("OK", Call(talker, 2, ""));
}

// A client whose own command runs longer than the idle limit (the index
// held here, as a long unpack of an update holds the receive thread) is
// not idle: it keeps its connection, gets its answer and its slot.
TEST(AppIdle, ClientWaitingForItsCommandIsNotIdle)
{
    AppClient c;
    LoggedIn(c);
    time_t start = time(NULL);
    {
        std::lock_guard<std::mutex> held(g_mp4dir_lock);
        ASSERT_TRUE(c.SendRaw(ac_frame(6, "20261216120000_10", c.token, 66)));
        while (time(NULL) < start + APP_IDLE_LIMIT_S + 10)
            ASSERT_FALSE(c.WaitClosed(1000)) << "closed while its command ran";
    }
    AppReply r;
    ASSERT_TRUE(c.Next(&r, kWait));
    EXPECT_EQ(6, r.cmd);
    EXPECT_EQ(66, r.seq);
    EXPECT_EQ("PARAMERROR", r.payload);   // no recording: the index is not running here
    EXPECT_EQ("OK", Call(c, 2, ""));
}

// Two connections that send a wrong login every 10 s (and connect again
// when closed) cannot hold both slots: a connection not logged in 15 s
// after its accept is closed, wrong logins or not, and the owner, trying
// again and again, gets in. The time it took is printed.
TEST(AppIdle, WrongLoginsHoldNoSlotTheOwnerGetsIn)
{
    StartServer();
    std::atomic<bool> stop{false};
    std::atomic<int> refused{0};
    auto squat = [&] {
        AppClient c;
        bool connected = false;
        while (!stop) {
            if (!connected) {
                c.Close();
                connected = c.Connect();
            }
            AppReply r;
            if (connected && c.Call(1, "username:admin&passwd:squat", &r, 5000))
                refused++;
            else
                connected = false;
            for (int i = 0; i < 100 && !stop; i++)
                usleep(100000);
        }
    };
    std::thread a(squat), b(squat);
    for (int i = 0; i < 600 && refused < 2; i++)
        usleep(100000);
    ASSERT_GE(refused.load(), 2) << "the squatters hold no slots";
    auto t0 = std::chrono::steady_clock::now();
    bool in = false;
    while (!in && SecondsSince(t0) < 90) {
        AppClient owner;
        if (owner.Connect() && owner.Login(g_cdr_systemconfig.name, g_cdr_systemconfig.password)) {
            AppReply r;
            in = owner.Call(2, "", &r, kWait) && r.payload == "OK";
        }
        if (!in)
            usleep(200000);
    }
    double took = SecondsSince(t0);
    stop = true;
    a.join();
    b.join();
    printf("the owner logged in %.1f s after two connections took both slots with wrong logins\n", took);
    EXPECT_TRUE(in);
    EXPECT_LT(took, 60);
}

// Each of these ends the board with its reboot; the script checks what the
// board left behind. Reaching the end of the test body is a failure (the
// shut-down before the reboot takes a minute or more in a checked build on
// a loaded machine).
void ExpectRebootAfter(uint8_t cmd)
{
    AppClient c;
    LoggedIn(c);
    EXPECT_EQ("OK", Call(c, cmd, ""));
    printf("app reboot command %d answered OK\n", cmd);
    fflush(stdout);
    EXPECT_TRUE(c.WaitClosed(120000));
    sleep(240);
    FAIL() << "no reboot";
}

TEST(AppReboot, Format) { ExpectRebootAfter(11); }

TEST(AppReboot, Reset)
{
    StartServer();
    ASSERT_EQ(0, cdr_set_item_value_str("cdrSystemCfg", "volume", "1", 1));
    ExpectRebootAfter(16);
}

// On a 1 GB card (app_reboot.sh): less free than recording keeps, and
// still the few-byte archive is unpacked.
TEST(AppReboot, Update)
{
    StartServer();
    struct statfs fs;
    ASSERT_EQ(0, statfs("/mnt/mmc", &fs));
    ASSERT_LE((uint64_t)fs.f_blocks * fs.f_bsize, 1ull << 30) << "the update's board has a 1 GB card";
    ASSERT_EQ(0, system("mkdir -p /mnt/mmc/tmp && cd /tmp && mkdir -p img/app && echo v2 > img/app/version && "
                        "cd img && zip -qr /mnt/mmc/tmp/update.zip app"));
    ExpectRebootAfter(17);
}
