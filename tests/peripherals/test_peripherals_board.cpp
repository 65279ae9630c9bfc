// The peripherals' drivers on a board, without the media: the FM
// transmitter's registers, the LED patterns, the Bluetooth module's pulses
// and call mute, the accelerometer's trigger and the 2.4 GHz remote's
// pairing, keys and repeat suppression. Lines, pulses and registers are
// read back from the board's journal and state. A shock read by a thread
// that the host keeps from running lasts its length of that thread's own
// time (a board of its own: no sampler beside it).
#include "vehicle/cdr_bma250.h"
#include "vehicle/cdr_bt.h"
#include "vehicle/cdr_led.h"
#include "vehicle/cdr_lt8900.h"
#include "vehicle/cdr_qn8027.h"

#include "boardsim/board_remote.h"
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"
#include "boardsim/boardctl.h"
#include "platform/host/acodec_model.h"
#include "tests/support/test_support.h"
#include "tests/support/test_wait.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A journal marker; lines after it are found with lines_after.
double mark(const std::string &what)
{
    board_journal("test", "mark %s", what.c_str());
    std::vector<ts_journal_line> j = ts_read_journal();
    return j.empty() ? 0.0 : j.back().t;
}

std::vector<ts_journal_line> lines_after(double t, const std::string &source)
{
    std::vector<ts_journal_line> out;
    for (const ts_journal_line &l : ts_read_journal())
        if (l.t >= t && l.source == source)
            out.push_back(l);
    return out;
}

// Time of the first line of source with text after t, or -1.
double when(double t, const std::string &source, const std::string &text)
{
    for (const ts_journal_line &l : lines_after(t, source))
        if (l.text == text)
            return l.t;
    return -1.0;
}

void set_unplugged(bool unplugged)
{
    ASSERT_EQ(0, board_state_open());
    ASSERT_EQ(0, board_state_lock());
    board_state_map()->accel.reserved[5] = unplugged;
    board_state_map()->radio.reserved[8] = unplugged;
    board_state_unlock();
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST(Fm, ChannelRegistersAndRange)
{
    cdr_qn8027_init();
    const struct {
        int freq, ch_low, reg0;
    } cases[] = {{760, 0x00, 0x20}, {875, 0xE6, 0x20}, {1000, 0xE0, 0x21}, {1080, 0x80, 0x22}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.freq);
        ASSERT_EQ(0, cdr_set_qn8027_freq(c.freq));
        EXPECT_EQ(c.ch_low, board_fm_reg_read(0x01));
        EXPECT_EQ(c.reg0, board_fm_reg_read(0x00));
    }
    for (int bad : {759, 1081, -1}) {
        SCOPED_TRACE(bad);
        double t = mark("fm bad");
        EXPECT_EQ(-1, cdr_set_qn8027_freq(bad));
        EXPECT_TRUE(lines_after(t, "i2c_write").empty());
        EXPECT_EQ(0x22, board_fm_reg_read(0x00));   // left as it was
    }
    EXPECT_EQ(0, cdr_set_qn8027_freq(0));
    EXPECT_EQ(0x12, board_fm_reg_read(0x00));   // carrier off
}

// An LED line blinks pattern 1 or 5 in 200-ms steps after t.
bool led_blinks(int pattern, double t, const char *line = "GPIO6_6")
{
    int status = -1;
    ts_run(std::string("python3 " PERIPHERALS_TEST_DIR "/led_pattern.py /run/board/journal ") + line + " " +
               std::to_string(pattern) + " " + std::to_string(t),
           &status);
    return status == 0;
}

// The LED thread runs for the life of the process: started once.
void start_leds()
{
    static const int started = cdr_led_init();
    (void)started;
}

TEST(Led, PatternsInTwoHundredMsSteps)
{
    start_leds();
    for (int pattern : {1, 5}) {
        SCOPED_TRACE(pattern);
        double t = mark("led");
        cdr_led_set_pattern(CDR_LED_RECORD, pattern);
        EXPECT_TRUE(ts_wait_for([&] { return led_blinks(pattern, t); }, 30000));
        EXPECT_EQ(0, boardctl_led_lit(BOARD_LED_GPIO7_1));   // the other LED stays dark
    }
    cdr_led_set_pattern(CDR_LED_RECORD, 0);
    EXPECT_TRUE(ts_wait_for([] { return boardctl_led_lit(BOARD_LED_GPIO6_6) == 0; }, 30000));
    cdr_led_set_pattern(CDR_LED_RECORD, 0x3FF);
    EXPECT_TRUE(ts_wait_for([] { return boardctl_led_lit(BOARD_LED_GPIO6_6) == 1; }, 30000));
}

// Button and volume presses, and module power, with their lengths (the
// journal times of the himm calls that press and release).
TEST(Bluetooth, PulsesAndCallMute)
{
    start_leds();
    ASSERT_EQ(0, cdr_bt_init());
    EXPECT_EQ(1, board_gpio_level(8, 0));   // module off
    const struct {
        int code;
        const char *line;
        int ms;
    } cases[] = {{CDR_BT_ACT_ANSWER, "0x20150004", 400}, {CDR_BT_ACT_REJECT, "0x20150004", 1000},
                 {CDR_BT_ACT_HANGUP, "0x20150004", 1000}, {CDR_BT_ACT_VOL_UP, "0x20150008", 500},
                 {CDR_BT_ACT_VOL_DOWN, "0x20150010", 500}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        double t = mark("bt");
        ASSERT_EQ(0, cdr_bt_request(c.code));
        std::string press = std::string(c.line) + " 0xFF", release = std::string(c.line) + " 0x00";
        ASSERT_TRUE(ts_wait_for([&] { return when(t, "himm", release) >= 0; }, 30000));
        double len = when(t, "himm", release) - when(t, "himm", press);
        EXPECT_GE(len, c.ms / 1000.0);   // longer on a busy machine, never shorter
    }

    // The answer and hold-up presses run on the caller's thread.
    for (void (*press_fn)(void) : {cdr_bt_answer_phone, cdr_bt_hold_up_phone}) {
        double t = mark("bt direct");
        press_fn();
        double press = when(t, "himm", "0x20150004 0xFF"), release = when(t, "himm", "0x20150004 0x00");
        ASSERT_GE(press, 0);
        ASSERT_GE(release, 0);
        EXPECT_GE(release - press, 0.4);
        int presses = 0;
        for (const ts_journal_line &l : lines_after(t, "himm"))
            presses += l.text == "0x20150004 0xFF";
        EXPECT_EQ(1, presses);
    }

    double t = mark("bt on");
    cdr_bt_power_on();
    EXPECT_EQ(0, board_gpio_level(8, 0));   // module on
    double on = when(t, "himm", "0x201c0004 0x00"), press = when(t, "himm", "0x20150004 0xFF"),
           release = when(t, "himm", "0x20150004 0x00");
    ASSERT_GE(on, 0);
    EXPECT_GE(press - on, 2.0);
    EXPECT_GE(release - press, 1.1);

    // A call mutes the microphone and shows pattern 1 on the Bluetooth
    // LED; its end undoes both.
    t = mark("call");
    ASSERT_EQ(0, boardctl_btcall(1));
    EXPECT_TRUE(ts_wait_for([] { return acodec_model_mic_muted() == 1; }, 30000));
    EXPECT_TRUE(ts_wait_for([&] { return led_blinks(1, t, "GPIO7_1"); }, 30000));
    t = mark("call end");
    ASSERT_EQ(0, boardctl_btcall(0));
    EXPECT_TRUE(ts_wait_for([] { return acodec_model_mic_muted() == 0; }, 30000));
    EXPECT_TRUE(ts_wait_for([&] { return led_blinks(5, t, "GPIO7_1"); }, 30000));

    cdr_bt_power_off();
    EXPECT_EQ(1, board_gpio_level(8, 0));
}

std::atomic<int> g_shocks{0};
std::mutex g_shock_lock;
std::vector<double> g_shock_times;   // steady clock, seconds
int count_shock(int)
{
    g_shocks++;
    std::lock_guard<std::mutex> guard(g_shock_lock);
    g_shock_times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count());
    return 0;
}
std::vector<double> shock_times()
{
    std::lock_guard<std::mutex> guard(g_shock_lock);
    return g_shock_times;
}

uint32_t accel_reads()
{
    board_state_lock();
    uint32_t n = board_state_map()->accel.reserved[4];
    board_state_unlock();
    return n;
}

// Waits until the sampler has read the sensor for `cycles` more cycles
// (generously: a busy machine stretches its millisecond sleeps).
bool sampler_cycles(int cycles)
{
    uint32_t from = accel_reads();
    return ts_wait_for([&] { return accel_reads() - from >= (uint32_t)cycles * 60; }, 60000);
}

TEST(Accelerometer, TriggersAboveTheLevelOnly)
{
    ASSERT_EQ(0, board_state_open());
    ASSERT_EQ(1, cdr_bma250_init(1));
    EXPECT_EQ(-1, cdr_bma250_setevent_callbak(nullptr));
    ASSERT_EQ(0, cdr_bma250_setevent_callbak(count_shock));
    // slope threshold of index 1, range +-16 g
    EXPECT_EQ(0x30, bma250_read_reg(0x28));
    EXPECT_EQ(0x0C, bma250_read_reg(0x0F) & 0x0F);

    // 13.7 m/s² at rest: below level 2 (15.0), above level 3 (12.0); any
    // level but 0 lets a 29.4 m/s² shock through.
    const struct {
        int level, x, y, z;
        bool fires;
    } cases[] = {{2, 0, 0, 0, false},   {2, -32, 0, 32, false}, {3, -32, 0, 32, true},
                 {0, -96, 0, 0, false}, {1, -96, 0, 0, true},   {2, -96, 0, 0, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.level * 1000 + c.x);
        ASSERT_EQ(0, boardctl_accel(-32, 0, 0, 0));
        ASSERT_TRUE(sampler_cycles(3));
        EXPECT_EQ(c.level, cdr_bma250_set_sensitivity(c.level));
        g_shocks = 0;
        ASSERT_EQ(0, boardctl_accel(c.x, c.y, c.z, 0));
        if (c.fires)
            EXPECT_TRUE(ts_wait_for([] { return g_shocks > 0; }, 30000));
        else
            EXPECT_TRUE(sampler_cycles(10));
        EXPECT_EQ(c.fires, g_shocks > 0);
    }

    // A lasting shock gives one event per second at most.
    ASSERT_EQ(0, boardctl_accel(-32, 0, 0, 0));
    ASSERT_TRUE(sampler_cycles(3));
    {
        std::lock_guard<std::mutex> guard(g_shock_lock);
        g_shock_times.clear();
    }
    ASSERT_EQ(0, boardctl_accel(-96, 0, 0, 0));
    ASSERT_TRUE(ts_wait_for([] { return shock_times().size() >= 3; }, 60000));
    ASSERT_EQ(0, boardctl_accel(-32, 0, 0, 0));
    std::vector<double> times = shock_times();
    for (size_t i = 1; i < times.size(); i++)
        EXPECT_GE(times[i] - times[i - 1], 1.0) << "event " << i;
}

// Pins the calling thread to one CPU.
bool pin_to(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

// The calling thread's wait for a CPU so far, ms; -1 where not told.
long run_wait_ms(void)
{
    char buf[96] = {0};
    int fd = open("/proc/thread-self/schedstat", O_RDONLY);
    ssize_t n = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
    if (fd >= 0)
        close(fd);
    unsigned long long run_ns, wait_ns;
    return n > 0 && sscanf(buf, "%llu %llu", &run_ns, &wait_ns) == 2 ? (long)(wait_ns / 1000000) : -1;
}

// A reader of the lowest priority (nice 19) beside a busy thread on its
// one CPU: the host keeps it from running most of the time. Reading every
// millisecond, as the recorder's sampler does, it still gets a 100-ms
// shock for 100 ms of its own time: about as many reads as an idle reader
// (more than 60), where the host's clock alone would give it a few.
TEST(AccelStarved, AShockLastsItsLengthOfTheReadersOwnTime)
{
    if (run_wait_ms() < 0)
        GTEST_SKIP() << "the kernel does not tell a thread's wait for a CPU";
    const int cpu = sched_getcpu();
    ASSERT_GE(cpu, 0);
    ASSERT_EQ(0, boardctl_accel(-32, 0, 0, 0));
    std::atomic<bool> busy{true}, spinning{false};
    std::thread hog([&] {
        pin_to(cpu);
        spinning = true;
        while (busy.load())
            ;
    });
    ASSERT_TRUE(ts_wait_for([&] { return spinning.load(); }, 60000));
    int felt = 0;
    long waited = 0;
    std::thread reader([&] {
        if (!pin_to(cpu) || setpriority(PRIO_PROCESS, (id_t)syscall(SYS_gettid), 19) != 0)
            return;
        for (int i = 0; i < 20; i++) {   // the sensor is being read, beside the busy thread
            bma250_read_reg(0x03);
            usleep(1000);
        }
        long before = run_wait_ms();
        if (boardctl_accel(-96, 0, 0, 100) != 0)
            return;
        auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < limit) {
            if (bma250_read_reg(0x03) == 0xE8)   // -96: the shock
                felt++;
            else if (felt > 0)
                break;
            usleep(1000);
        }
        waited = run_wait_ms() - before;
    });
    reader.join();
    busy = false;
    hog.join();
    ASSERT_EQ(0, boardctl_accel(-32, 0, 0, 0));
    printf("reads during the shock: %d; the reader waited %ld ms for its CPU meanwhile\n", felt, waited);
    EXPECT_GT(felt, 60);
    EXPECT_LE(felt, 100) << "the shock lasted past its 100 ms";
}

TEST(Accelerometer, MedianAndRawValues)
{
    float even[] = {5, 1, 4, 2, 3, 6};
    EXPECT_FLOAT_EQ(3.5f, bma250_median(even, 6));
    float odd[] = {9, -1, 4};
    EXPECT_FLOAT_EQ(4.0f, bma250_median(odd, 3));
}

std::mutex g_keys_lock;
std::vector<int> g_keys;
int record_key(int key)
{
    std::lock_guard<std::mutex> guard(g_keys_lock);
    g_keys.push_back(key);
    return 0;
}
size_t keys_seen()
{
    std::lock_guard<std::mutex> guard(g_keys_lock);
    return g_keys.size();
}
int last_key()
{
    std::lock_guard<std::mutex> guard(g_keys_lock);
    return g_keys.empty() ? -1 : g_keys.back();
}

// What the remote heard after t ("0x82 id 0x4455 key 0").
std::vector<std::string> heard(double t)
{
    std::vector<std::string> out;
    for (const ts_journal_line &l : lines_after(t, "remote"))
        if (l.text.compare(0, 6, "heard ") == 0)
            out.push_back(l.text.substr(6));
    return out;
}

size_t received(double t)
{
    size_t n = 0;
    for (const ts_journal_line &l : lines_after(t, "lt8900"))
        n += l.text.compare(0, 3, "rx ") == 0;
    return n;
}

/* The receiver is on and its packet flag clear: the recorder has handled
 * the last packet it received (its handling ends by listening again). */
bool radio_listening()
{
    if (board_state_open() != 0 || board_state_lock() != 0)
        return false;
    const board_radio_model &r = board_state_map()->radio;
    bool on = (r.regs[7] & 0x0080u) && !(r.regs[48] & 0x0040u);
    board_state_unlock();
    return on;
}

TEST(Remote, PairingKeysRepeatsAndWindow)
{
    ASSERT_EQ(1, cdr_lt8900_init());
    EXPECT_EQ(0x4455, g_usDevceID);   // the board's wlan0 MAC ends in 44:55
    ASSERT_EQ(0, cdr_lt8900_setevent_callbak(record_key));

    // Outside pairing a pairing request gets no answer; boardctl says so.
    double t = mark("pair outside");
    int status = -1;
    std::string said = ts_run("boardctl remote pair 2>&1", &status);
    EXPECT_EQ(1, status);
    EXPECT_NE(std::string::npos, said.find("it pairs only in its pairing mode")) << said;
    ASSERT_TRUE(ts_wait_for([&] { return received(t) == 1; }, 30000));
    ASSERT_TRUE(ts_wait_for(radio_listening, 30000));
    t = mark("pair outside, in process");
    ASSERT_EQ(0, board_remote_pair());
    ASSERT_TRUE(ts_wait_for([&] { return received(t) == 1; }, 30000));
    // handled before pairing opens, or pairing would answer it
    ASSERT_TRUE(ts_wait_for(radio_listening, 30000));

    // Pairing: the answer carries 0x82 and the device id, twice.
    cdr_lt8900_set_mode(2);
    t = mark("pair");
    ASSERT_EQ(0, boardctl_remote_pair());
    ASSERT_TRUE(ts_wait_for([&] { return heard(t).size() >= 2; }, 30000));
    EXPECT_EQ("0x82 id 0x4455 key 0", heard(t)[0]);
    EXPECT_EQ(0x4455, board_remote_paired_id());
    EXPECT_EQ(0u, keys_seen());

    // A key: to the callback once, acknowledged twice with 0x81. Two
    // repeats right after: dropped without an answer; the receiver is on
    // again for the next press, which starts the cycle anew. The recorder
    // counts the presses' times in whole seconds of the clock, so three
    // presses within one second of it are within 2 s for it however the
    // seconds fall; where the machine took longer over them (a busy one),
    // a repeat may count, and the three are pressed again (three presses
    // end a cycle, counted or not).
    size_t keys = 0;
    for (int attempt = 0;; attempt++) {
        ASSERT_LT(attempt, 10) << "never three presses within a second of the clock";
        keys = keys_seen();
        const time_t first = time(nullptr);
        t = mark("key");
        ASSERT_EQ(0, boardctl_remote_key(3));
        ASSERT_TRUE(ts_wait_for([&] { return heard(t).size() >= 2; }, 30000));
        EXPECT_EQ("0x81 id 0x4455 key 3", heard(t)[0]);
        ASSERT_EQ(keys + 1, keys_seen());
        EXPECT_EQ(3, last_key());

        t = mark("repeats");
        ASSERT_EQ(0, boardctl_remote_key(3));
        ASSERT_EQ(0, boardctl_remote_key(3));
        ASSERT_TRUE(ts_wait_for([&] { return received(t) == 2; }, 30000));
        ASSERT_TRUE(ts_wait_for(radio_listening, 30000));   // the second repeat handled
        const time_t last = time(nullptr);
        if (last - first < 2) {
            EXPECT_EQ(keys + 1, keys_seen()) << "a repeat reached the callback";
            EXPECT_TRUE(heard(t).empty()) << "a repeat was answered";
            break;
        }
        printf("the three presses took %ld s of the clock: pressing them again\n", (long)(last - first));
    }
    ASSERT_EQ(0, boardctl_remote_key(4));
    ASSERT_TRUE(ts_wait_for([&] { return keys_seen() == keys + 2; }, 30000));
    EXPECT_EQ(4, last_key());
    ASSERT_TRUE(ts_wait_for([&] { return heard(t).size() >= 2; }, 30000));
    EXPECT_EQ("0x81 id 0x4455 key 4", heard(t)[0]);
    keys += 2;

    // A key with another id: no callback; answered (cleared) only while
    // pairing. The window opened anew, for the presses above may have
    // taken most of its 30 s on a busy machine.
    cdr_lt8900_set_mode(2);
    t = mark("stranger");
    const uint8_t stranger[BOARD_REMOTE_DATA_LEN] = {0, 1, 0x34, 0x12, 1, 0};
    ASSERT_EQ(0, board_remote_send(stranger));
    ASSERT_TRUE(ts_wait_for([&] { return heard(t).size() >= 2; }, 30000));
    EXPECT_EQ("0x81 id 0x0000 key 0", heard(t)[0]);
    EXPECT_EQ(keys, keys_seen());

    // The window closes 30 s after it opened; a pairing request then gets
    // no answer (the key that follows is answered, the request was not).
    ASSERT_TRUE(ts_wait_for([] { return cdr_lt8900_get_mode() == 3; }, 90000));
    t = mark("after window");
    ASSERT_EQ(0, board_remote_pair());
    ASSERT_EQ(0, boardctl_remote_key(1));
    ASSERT_TRUE(ts_wait_for([&] { return heard(t).size() >= 2; }, 30000));
    for (const std::string &h : heard(t))
        EXPECT_EQ("0x81 id 0x4455 key 1", h);
    EXPECT_EQ(keys + 1, keys_seen());

    // Off and on again (the telecontroller item): keys reach the callback.
    cdr_lt8900_set_mode(0);
    EXPECT_EQ(0, board_gpio_level(0, 1));   // reset line low
    cdr_lt8900_set_mode(1);
    ASSERT_EQ(0, boardctl_remote_key(2));
    EXPECT_TRUE(ts_wait_for([&] { return keys_seen() == keys + 2; }, 30000));
}

// A device that does not answer at bring-up is reported, and its thread
// starts all the same: once it answers, the sampler reads it and the
// receiver hears the remote. Runs in a board of its own (the threads live
// on), registered apart from the other cases.
TEST(BringUp, UnpluggedDevicesStillGetTheirThreads)
{
    set_unplugged(true);
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, cdr_bma250_init(1));
    EXPECT_EQ(1, cdr_lt8900_init());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(1u, count_of(out, "accelerometer does not answer")) << out;
    EXPECT_LE(1u, count_of(out, "2.4G transceiver does not answer")) << out;
    EXPECT_EQ(1u, count_of(out, "LT8900 Init OK")) << out;
    EXPECT_EQ(1u, count_of(out, "g_usDevceID")) << out;
    set_unplugged(false);

    EXPECT_TRUE(sampler_cycles(3)) << "no sampler";

    // The remote switched on again (the telecontroller item) writes the
    // register table; pairing is then answered by the receive thread.
    cdr_lt8900_set_mode(1);
    cdr_lt8900_set_mode(2);
    double t = mark("pair after plug-in");
    ASSERT_EQ(0, boardctl_remote_pair());
    ASSERT_TRUE(ts_wait_for([&] { return heard(t).size() >= 2; }, 60000)) << "no receive thread";
    EXPECT_EQ("0x82 id 0x4455 key 0", heard(t)[0]);
}

// The FM transmitter's settings go to the tool whatever it answers: a tool
// that fails every write still gets every write, and the setter reports
// only its own checks.
TEST(Fm, ToolResultsAreNotReportedBack)
{
    char dir[] = "/tmp/fmtoolXXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string calls = std::string(dir) + "/calls";
    const std::string tool = std::string(dir) + "/i2c_write";
    FILE *f = fopen(tool.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fprintf(f, "#!/bin/sh\necho \"$*\" >> %s\necho 'i2c_write: no device' >&2\nexit 1\n", calls.c_str());
    fclose(f);
    ASSERT_EQ(0, chmod(tool.c_str(), 0755));
    const std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", (std::string(dir) + ":" + path).c_str(), 1);

    cdr_qn8027_init();
    const struct {
        int freq, rc;
        size_t writes;   // register writes the call makes
    } cases[] = {{1000, 0, 5}, {760, 0, 5}, {0, 0, 1}, {1081, -1, 0}, {759, -1, 0}};
    size_t before = (size_t)atoi(ts_run("cat " + calls + " | wc -l").c_str());
    EXPECT_EQ(7u, before) << "the initialisation's writes";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.freq);
        EXPECT_EQ(c.rc, cdr_set_qn8027_freq(c.freq));
        size_t now = (size_t)atoi(ts_run("cat " + calls + " | wc -l").c_str());
        EXPECT_EQ(c.writes, now - before);
        before = now;
    }
    // Initialised again and tuned to the remembered 76.0 MHz.
    EXPECT_EQ(0, cdr_qn8027_restart(1));
    EXPECT_EQ(before + 12, (size_t)atoi(ts_run("cat " + calls + " | wc -l").c_str()));
    setenv("PATH", path.c_str(), 1);
    ts_run(std::string("rm -rf ") + dir);
}

}  // namespace
