// Registers of the host board, inside a board: GPIO semantics through the
// platform's register calls and through the himm tool (one store, seen at
// once by both), power-on levels, the windows, boardctl's inputs and LEDs,
// and the journal and lock that several processes share.
#include "boardsim/board_state.h"
#include "boardsim/board_state_layout.h"
#include "boardsim/boardctl.h"
#include "platform/mpp_sys.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <regex>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace {

const uint32_t GPIO6 = 0x201A0000, GPIO7 = 0x201B0000, GPIO8 = 0x201C0000;
uint32_t data(uint32_t bank, uint32_t mask) { return bank + 4 * mask; }
uint32_t dir(uint32_t bank) { return bank + 0x400; }

int64_t read_reg(uint32_t addr)
{
    HI_U32 v = 0xDEADBEEF;
    return mpp_reg_read(addr, &v) == 0 ? (int64_t)v : -1;
}

int sh(const std::string &cmd)
{
    int st = system(cmd.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// A command's output, and its exit status when status is given.
std::string sh_out(const std::string &cmd, int *status = nullptr)
{
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    while (p && fgets(buf, sizeof(buf), p))
        out += buf;
    int st = p ? pclose(p) : -1;
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

std::string journal()
{
    std::ifstream f("/run/board/journal");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Each board starts at the power-on levels; the steps run in order on the
// board of this test process.
enum op_kind { WRITE, HIMM, READ, DRIVE };
struct step {
    op_kind op;
    uint32_t addr;   // DRIVE: bank * 8 + bit
    uint32_t value;
    int64_t expect;  // READ: value or -1; WRITE/HIMM: return code (0 or -1 / exit != 0 as -1)
    const char *why;
};

const step g_steps[] = {
    {READ, data(GPIO7, 0x01), 0, 1, "reset key up at power-on"},
    {READ, data(GPIO8, 0x02), 0, 2, "USB power present at power-on"},
    {READ, data(GPIO6, 0x20), 0, 0, "no call at power-on"},
    {READ, dir(GPIO7), 0, 0, "every line an input at power-on"},
    {HIMM, dir(GPIO7), 0x02, 0, "GPIO7_1 output, the rest inputs"},
    {READ, dir(GPIO7), 0, 0x02, "direction reads back"},
    {WRITE, data(GPIO7, 0x02), 0x00, 0, "LED line low"},
    {READ, data(GPIO7, 0xFF), 0, 0x01, "key input high, LED output low"},
    {WRITE, data(GPIO7, 0x02), 0xFF, 0, "LED line high through its mask"},
    {READ, data(GPIO7, 0x02), 0, 0x02, "masked read gives the bit in place"},
    {READ, data(GPIO7, 0x01), 0, 0x01, "other mask, other bit"},
    {WRITE, data(GPIO7, 0x02), 0xFD, 0, "a value without the mask bit clears it"},
    {READ, data(GPIO7, 0xFF), 0, 0x01, "only the masked bit changed"},
    {WRITE, data(GPIO7, 0x01), 0x00, 0, "writing an input line"},
    {READ, data(GPIO7, 0x01), 0, 0x01, "an input shows what is driven, not the write"},
    {DRIVE, 7 * 8 + 1, 1, 0, "outside drives the LED line high"},
    {READ, data(GPIO7, 0x02), 0, 0x00, "an output shows its latch"},
    {WRITE, dir(GPIO7), 0x00, 0, "LED line back to input"},
    {READ, data(GPIO7, 0x02), 0, 0x02, "now it shows the driven level"},
    {WRITE, data(GPIO7, 0x00), 0xFF, 0, "mask 0 writes nothing"},
    {READ, data(GPIO7, 0xFF), 0, 0x03, "levels unchanged"},
    {HIMM, 0x200F00E0, 0x5, 0, "pin multiplexing word"},
    {READ, 0x200F00E0, 0, 0x5, "pin multiplexing reads back"},
    {WRITE, 0x20140404, 0x1234, 0, "other registers of a bank are plain"},
    {READ, 0x20140404, 0, 0x1234, "and read back"},
    {READ, 0x200EFFFC, 0, -1, "below the pin-multiplexing window"},
    {READ, 0x200F1000, 0, -1, "above the pin-multiplexing window"},
    {READ, 0x20141000, 0, -1, "between GPIO banks"},
    {READ, 0x201D0000, 0, -1, "no bank 9"},
    {READ, 0x200F0002, 0, -1, "not a word address"},
    {WRITE, 0x12345678, 1, -1, "nothing there to write"},
    {HIMM, 0x201D0000, 1, -1, "himm outside the windows fails"},
};

TEST(BoardRegisters, TableOfReadsAndWrites)
{
    for (const step &s : g_steps) {
        SCOPED_TRACE(s.why);
        char cmd[96];
        switch (s.op) {
        case READ:
            EXPECT_EQ(read_reg(s.addr), s.expect) << std::hex << s.addr;
            break;
        case WRITE:
            EXPECT_EQ(mpp_reg_write(s.addr, s.value) == 0 ? 0 : -1, s.expect) << std::hex << s.addr;
            break;
        case HIMM:
            snprintf(cmd, sizeof(cmd), "himm 0x%08X 0x%02X 2>/dev/null", s.addr, s.value);
            EXPECT_EQ(sh(cmd) == 0 ? 0 : -1, s.expect) << cmd;
            break;
        case DRIVE:
            EXPECT_EQ(board_gpio_drive(s.addr / 8, s.addr % 8, (int)s.value), 0);
            break;
        }
    }
}

TEST(BoardRegisters, FailedReadLeavesTheValue)
{
    HI_U32 v = 77;
    EXPECT_EQ(mpp_reg_read(0x30000000, &v), -1);
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(mpp_reg_read(data(GPIO7, 1), nullptr), -1);
}

TEST(BoardRegisters, HimmAsTheDriversWriteIt)
{
    // The drivers' texts, two blanks and all: GPIO1_0..2 outputs, all low.
    ASSERT_EQ(sh("himm  0x20150400  0x07"), 0);
    ASSERT_EQ(sh("himm 0x2015001C 0x00"), 0);
    EXPECT_EQ(read_reg(dir(0x20150000)), 0x07);
    ASSERT_EQ(sh("himm 0x20150004 0xFF"), 0);   // MFB high
    EXPECT_EQ(read_reg(data(0x20150000, 0x07)), 0x01);
    EXPECT_EQ(board_gpio_level(1, 0), 1);
    // Read form of the tool.
    FILE *p = popen("himm 0x20150400", "r");
    char out[64] = {0};
    ASSERT_TRUE(p && fgets(out, sizeof(out), p));
    pclose(p);
    EXPECT_STREQ(out, "0x00000007\n");
}

TEST(BoardInputs, UsbKeyAndCallThroughBoardctl)
{
    ASSERT_EQ(sh("boardctl usb off"), 0);
    EXPECT_EQ(read_reg(data(GPIO8, 0x02)), 0) << "power lost reads 0";
    ASSERT_EQ(sh("boardctl usb on"), 0);
    EXPECT_EQ(read_reg(data(GPIO8, 0x02)), 2);

    ASSERT_EQ(boardctl_key(1), 0);
    EXPECT_EQ(read_reg(data(GPIO7, 0x01)), 0) << "pressed key reads low";
    ASSERT_EQ(boardctl_key(0), 0);
    EXPECT_EQ(read_reg(data(GPIO7, 0x01)), 1);

    ASSERT_EQ(boardctl_btcall(1), 0);
    EXPECT_EQ(read_reg(data(GPIO6, 0x20)), 0x20);
    ASSERT_EQ(boardctl_btcall(0), 0);
    EXPECT_EQ(read_reg(data(GPIO6, 0x20)), 0);

    EXPECT_EQ(sh("boardctl usb sideways 2>/dev/null"), 2);
    EXPECT_EQ(sh("boardctl nonsense 2>/dev/null"), 2);
}

// With no recorder reading the sensor or listening to the remote, the
// inputs it cannot take fail and say why; a resting vector is kept for it.
TEST(BoardInputs, InputsNoRecorderTakesFailWithTheirReason)
{
    const struct {
        const char *cmd;
        int status;
        const char *says;
    } cases[] = {
        {"boardctl accel -96 0 0 400 2>&1", 1, "shock not sent: the recorder is not reading the accelerometer"},
        {"boardctl remote pair 2>&1", 1, "it pairs only in its pairing mode"},
        {"boardctl accel -32 0 0 2>&1", 0, "resting vector set"},
        {"boardctl accel -96 0 0 400000 2>&1", 1, "a shock lasts at most 5000 ms (asked 400000)"},
    };
    for (const auto &c : cases) {
        int status = -1;
        std::string out = sh_out(c.cmd, &status);
        EXPECT_EQ(status, c.status) << c.cmd;
        EXPECT_NE(out.find(c.says), std::string::npos) << c.cmd << ": " << out;
    }
    EXPECT_EQ(journal().find("accel -96 0 0 400"), std::string::npos) << "a shock nobody reads was sent";
    EXPECT_EQ(boardctl_accel(-96, 0, 0, BOARDCTL_SHOCK_MAX_MS + 1), -1) << "an endless shock was taken";
}

// Each input the command line sets says, in one line, what it did.
TEST(BoardInputs, CommandsSayWhatTheyDid)
{
    const struct {
        const char *cmd;
        const char *says;
    } cases[] = {
        {"boardctl usb off", "boardctl: USB power off (ignition off): the recorder closes its segment and shuts down\n"},
        {"boardctl usb on", "boardctl: USB power on (ignition on): the recorder boots, or reboots if it had shut down\n"},
        {"boardctl key down", "boardctl: reset key down (held about 7 s, it restores the default settings)\n"},
        {"boardctl key up", "boardctl: reset key up\n"},
        {"boardctl btcall on", "boardctl: Bluetooth call line on (a call in progress)\n"},
        {"boardctl btcall off", "boardctl: Bluetooth call line off (no call)\n"},
        {"boardctl card remove", "boardctl: card removed\n"},
        {"boardctl card insert", "boardctl: card inserted\n"},
    };
    for (const auto &c : cases) {
        int status = -1;
        EXPECT_EQ(sh_out(c.cmd, &status), c.says) << c.cmd;
        EXPECT_EQ(status, 0) << c.cmd;
    }
}

TEST(BoardInputs, LedsLitWhenDrivenLow)
{
    // The LED set-up as the drivers do it: GPIO6_6 low (lit), GPIO7_1 high (dark).
    ASSERT_EQ(mpp_reg_write(dir(GPIO6), 0x40), 0);
    ASSERT_EQ(sh("himm 0x201A0100  0x20"), 0);
    ASSERT_EQ(mpp_reg_write(dir(GPIO7), 0x02), 0);
    ASSERT_EQ(sh("himm 0x201B0008  0x02"), 0);
    EXPECT_EQ(boardctl_led_lit(BOARD_LED_GPIO6_6), 1);
    EXPECT_EQ(boardctl_led_lit(BOARD_LED_GPIO7_1), 0);

    std::string out = sh_out("boardctl leds");
    EXPECT_EQ(out, "Bluetooth LED (GPIO7_1): off: the Bluetooth module is off\n"
                   "recording LED (GPIO6_6): on: lit from the LED set-up until the blinker's first step\n");

    // Blinking as the recorder's blinker does it (200-ms steps, 2-s
    // period): two flashes for recording on GPIO6_6, one for a call on
    // GPIO7_1, on the clock, so that a busy machine does not stretch the
    // period. It keeps its pattern through the power cut, as the
    // recorder's does. leds watches one period.
    std::atomic<bool> blink{true};
    std::atomic<long> late_ms{0};
    std::thread blinker([&] {
        struct timespec next;
        clock_gettime(CLOCK_MONOTONIC, &next);
        for (int step = 0; blink; step = (step + 1) % 10) {
            struct timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            long late = (now.tv_sec - next.tv_sec) * 1000 + (now.tv_nsec - next.tv_nsec) / 1000000;
            if (late > late_ms)
                late_ms = late;
            mpp_reg_write(data(GPIO6, 0x40), (step == 0 || step == 2) ? 0 : 0xFF);
            mpp_reg_write(data(GPIO7, 0x02), step == 0 ? 0 : 0xFF);
            next.tv_nsec += 200 * 1000 * 1000;
            if (next.tv_nsec >= 1000000000) {
                next.tv_sec++;
                next.tv_nsec -= 1000000000;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, NULL);
        }
    });
    // A blinker thread that falls a long way behind (a busy machine) shows
    // another pattern, as the recorder's would: such a watch is repeated.
    auto watch = [&] {
        std::string seen;
        for (int attempt = 0; attempt < 20; attempt++) {
            late_ms = 0;
            seen = sh_out("boardctl leds");
            if (late_ms < 300)
                break;
            printf("the blinker fell %ld ms behind: watching again\n", late_ms.load());
        }
        return seen;
    };
    out = watch();
    EXPECT_NE(out.find("Bluetooth LED (GPIO7_1): blinking, 1 flash of about"), std::string::npos) << out;
    EXPECT_NE(out.find(": a call is active\n"), std::string::npos) << out;
    EXPECT_NE(out.find("recording LED (GPIO6_6): blinking, 2 flashes of about"), std::string::npos) << out;
    EXPECT_NE(out.find(": recording\n"), std::string::npos) << out;

    // The power cut: the recorder shuts down and its blinker keeps the last
    // pattern, which is no longer recording.
    EXPECT_EQ(boardctl_usb(0), 0);
    out = watch();
    EXPECT_EQ(boardctl_usb(1), 0);
    blink = false;
    blinker.join();
    EXPECT_NE(out.find("recording LED (GPIO6_6): blinking, 2 flashes of about"), std::string::npos) << out;
    EXPECT_EQ(out.find(": recording\n"), std::string::npos) << out;
    EXPECT_NE(out.find("USB power is off: not recording"), std::string::npos) << out;

    // An input line is never lit, whatever its latch.
    ASSERT_EQ(mpp_reg_write(dir(GPIO6), 0x00), 0);
    EXPECT_EQ(boardctl_led_lit(BOARD_LED_GPIO6_6), 0);
}

// The patterns as the journal shows them, with the steps a busy board's
// blinker takes: late steps, steps caught up at once, a period longer than
// the one before. A flash is never counted twice nor lost.
TEST(BoardInputs, LedPatternsWithLateSteps)
{
    // Level changes of GPIO6_6 from the recorder's blinker: period k's step
    // s at k*2000 + s*200 + its lateness; lit on the steps in `lit_steps`.
    struct late_step {
        int period, step, late_ms;
    };
    auto journal_of = [](const std::vector<int> &lit_steps, int periods, const std::vector<late_step> &late) {
        std::string j;
        bool lit = false;
        for (int k = 0; k < periods; k++)
            for (int st = 0; st < 10; st++) {
                bool want = std::find(lit_steps.begin(), lit_steps.end(), st) != lit_steps.end();
                if (want == lit)
                    continue;
                int64_t ms = 100000 + k * 2000 + st * 200;
                for (const late_step &l : late)
                    if (l.period == k && l.step == st)
                        ms += l.late_ms;
                char line[64];
                snprintf(line, sizeof(line), "%lld.%06lld gpio GPIO6_6 %d\n", (long long)(ms / 1000),
                         (long long)(ms % 1000) * 1000, want ? 0 : 1);
                j += line;
                lit = want;
            }
        return j;
    };
    const struct {
        const char *what;
        std::vector<int> lit_steps;
        std::vector<late_step> late;
        int flashes;
        long on_ms_min, on_ms_max;
    } cases[] = {
        {"two flashes on time", {0, 2}, {}, 2, 400, 400},
        {"one flash on time", {0}, {}, 1, 200, 200},
        {"the last period's first flash 90 ms late", {0, 2}, {{5, 0, 90}, {5, 1, 90}}, 2, 400, 400},
        {"every step of a period 90 ms late", {0, 2}, {{5, 0, 90}, {5, 1, 90}, {5, 2, 90}, {5, 3, 90}}, 2, 400, 400},
        {"a first flash caught up at once", {0, 2}, {{5, 0, 199}}, 2, 200, 210},
        {"a second flash caught up at once", {0, 2}, {{5, 2, 199}}, 2, 200, 210},
        {"a dark step 150 ms late", {0, 2}, {{5, 1, 150}}, 2, 550, 550},
    };
    for (const auto &c : cases) {
        std::string j = journal_of(c.lit_steps, 6, c.late);
        // Every phase of the watch's end inside the sixth period, whose
        // flashes are late: the flashes of the fifth until the sixth's
        // have ended, and then those of the sixth with the time they were lit.
        for (int64_t now = 100000 + 5 * 2000 + 50; now < 100000 + 6 * 2000; now += 100) {
            int flashes = -2;
            long on = -1;
            boardctl_led_pattern(j, "GPIO6_6", false, now, &flashes, &on);
            EXPECT_EQ(flashes, c.flashes) << c.what << ", at " << now;
            if (now >= 100000 + 5 * 2000 + 1400) {
                EXPECT_GE(on, c.on_ms_min) << c.what << ", at " << now;
                EXPECT_LE(on, c.on_ms_max) << c.what << ", at " << now;
            }
        }
    }

    // Steady, and a blinker that stopped: a level held for over a period and a step.
    int flashes = -2;
    long on = -1;
    boardctl_led_pattern("", "GPIO6_6", true, 100000, &flashes, &on);
    EXPECT_EQ(flashes, 0);
    boardctl_led_pattern("", "GPIO6_6", false, 100000, &flashes, &on);
    EXPECT_EQ(flashes, -1);
    std::string j = journal_of({0, 2}, 3, {});
    boardctl_led_pattern(j, "GPIO6_6", false, 100000 + 3 * 2000 + 2500, &flashes, &on);
    EXPECT_EQ(flashes, -1) << "dark for 2.5 s";
    j += "106.500000 gpio GPIO6_6 out 0\n";
    boardctl_led_pattern(j, "GPIO6_6", false, 100000 + 3 * 2000 + 3000, &flashes, &on);
    EXPECT_EQ(flashes, 0) << "lit for 2.5 s";
}

TEST(BoardJournal, ToolCallsAndOutputChangesInOrder)
{
    ASSERT_EQ(mpp_reg_write(dir(0x20150000), 0x01), 0);
    ASSERT_EQ(sh("himm 0x20150004 0x00"), 0);
    ASSERT_EQ(sh("himm 0x20150004 0xFF"), 0);
    ASSERT_EQ(sh("i2c_write 0x02 0x58 0x00 0x81"), 0);
    EXPECT_EQ(board_fm_reg_read(0), 0x81);
    EXPECT_NE(sh("i2c_write 0x01 0x58 0x00 0x81 2>/dev/null"), 0) << "no device on bus 1";
    ASSERT_EQ(sh("ifconfig wlan0 down && iwpriv wlan0 set SSID=x"), 0);

    std::string j = journal();
    size_t himm = j.find("himm 0x20150004 0xFF\n");
    size_t gpio = j.find("gpio GPIO1_0 1\n", himm);
    ASSERT_NE(himm, std::string::npos);
    EXPECT_NE(gpio, std::string::npos) << "the tool call comes before its effect";
    EXPECT_NE(j.find("i2c_write 0x02 0x58 0x00 0x81\n"), std::string::npos);
    EXPECT_NE(j.find("ifconfig wlan0 down\n"), std::string::npos);
    EXPECT_NE(j.find("iwpriv wlan0 set SSID=x\n"), std::string::npos);
}

TEST(BoardJournal, ProcessesNeverInterleaveLines)
{
    const int procs = 4, lines = 300;
    std::vector<pid_t> kids;
    for (int p = 0; p < procs; p++) {
        pid_t pid = fork();
        if (pid == 0) {
            std::string pad(200, 'a' + p);
            for (int i = 0; i < lines; i++)
                board_journal("stress", "p%d i%d %s", p, i, pad.c_str());
            _exit(0);
        }
        kids.push_back(pid);
    }
    for (pid_t k : kids)
        waitpid(k, nullptr, 0);

    std::istringstream in(journal());
    std::regex form(R"(^\d+\.\d{6} \S+ .*$)");
    std::regex stress(R"(^\d+\.\d{6} stress p(\d) i\d+ ([a-z])\2{199}$)");
    std::string line;
    int seen = 0;
    while (std::getline(in, line)) {
        EXPECT_TRUE(std::regex_match(line, form)) << line;
        std::smatch m;
        if (line.find(" stress ") != std::string::npos) {
            EXPECT_TRUE(std::regex_match(line, m, stress)) << line;
            seen++;
        }
    }
    EXPECT_EQ(seen, procs * lines);
}

TEST(BoardState, LockHolderThatDiesDoesNotWedgeTheBoard)
{
    ASSERT_EQ(board_state_open(), 0);
    pid_t pid = fork();
    if (pid == 0) {
        board_state_lock();
        _exit(0);   // dies holding the lock
    }
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(mpp_reg_write(0x200F0100, 1), 0);
    EXPECT_EQ(read_reg(0x200F0100), 1);
}

TEST(BoardState, SettingsOfTheBoard)
{
    const char *speed = getenv("BOARD_EXPECT_SPEED");
    EXPECT_EQ(board_speed(), speed ? atoi(speed) : 1);
    char mac[32];
    ASSERT_EQ(board_mac(mac, sizeof(mac)), 0);
    const char *want = getenv("BOARD_EXPECT_MAC");
    EXPECT_STREQ(mac, want ? want : "02:11:22:33:44:55");
    EXPECT_EQ(board_card_present(), 1);
}

}  // namespace
