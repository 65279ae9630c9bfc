// The factory self-test on a board with a card: without the marker file it
// does nothing; with it the LEDs blink, the FM transmitter is tuned to
// 100.0 MHz, the Bluetooth module goes on and off and the reset key held
// writes its line to UART2 from the factory callback.
#include "vehicle/cdr_factory_test.h"
#include "vehicle/cdr_uart.h"

#include "boardsim/board_remote.h"
#include "boardsim/board_state.h"
#include "boardsim/boardctl.h"
#include "tests/support/test_support.h"
#include "tests/support/test_wait.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

double mark(const std::string &what)
{
    board_journal("test", "mark %s", what.c_str());
    std::vector<ts_journal_line> j = ts_read_journal();
    return j.empty() ? 0.0 : j.back().t;
}

// Journal lines of source after t whose text is exactly text.
size_t count_after(double t, const std::string &source, const std::string &text)
{
    size_t n = 0;
    for (const ts_journal_line &l : ts_read_journal())
        n += l.t >= t && l.source == source && l.text == text;
    return n;
}

size_t resetkey_lines()
{
    const std::string log = ts_read_text("/run/board/uart2.log"), line = "$TEST,RESETKEY,TRIGGER\r\n";
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
        n++;
    return n;
}

TEST(FactoryTest, RunsOnlyWithTheMarkerFile)
{
    ASSERT_EQ(1, cdr_uart_init());
    unlink(CDR_FACTORY_FILE);

    // No marker: the card is mounted and nothing else happens.
    double t = mark("no marker");
    EXPECT_EQ(0, cdr_factory_mode_test());
    ASSERT_EQ(0, access("/mnt/mmc/", W_OK));
    EXPECT_EQ(0u, count_after(t, "gpio", "GPIO6_6 0") + count_after(t, "gpio", "GPIO6_6 1"));
    for (const ts_journal_line &l : ts_read_journal())
        EXPECT_FALSE(l.t >= t && (l.source == "i2c_write" || l.source == "himm")) << l.text;

    // With the marker the whole test runs.
    FILE *marker = fopen(CDR_FACTORY_FILE, "w");
    ASSERT_NE(nullptr, marker);
    fclose(marker);
    ASSERT_EQ(0, access(CDR_FACTORY_FILE, W_OK));
    t = mark("marker");
    EXPECT_EQ(0, cdr_factory_mode_test());
    for (const char *led : {"GPIO6_6", "GPIO7_1"}) {
        SCOPED_TRACE(led);
        EXPECT_EQ(6u, count_after(t, "gpio", std::string(led) + " 0"));   // lit six times
        EXPECT_GE(count_after(t, "gpio", std::string(led) + " 1"), 5u);
    }
    const struct {
        int reg, value;
    } fm[] = {{0x03, 0x20}, {0x04, 0x21}, {0x01, 0xE0}, {0x00, 0x21}};
    for (const auto &r : fm) {
        SCOPED_TRACE(r.reg);
        EXPECT_EQ(r.value, board_fm_reg_read(r.reg));
    }
    // Bluetooth module on, then off (GPIO8_0 low is on).
    EXPECT_TRUE(ts_wait_for([&] { return count_after(t, "himm", "0x201c0004 0x00") >= 1; }, 30000));
    EXPECT_TRUE(ts_wait_for([&] { return count_after(t, "himm", "0x201c0004 0xff") >= 1; }, 30000));
    EXPECT_TRUE(ts_wait_for([] { return board_gpio_level(8, 0) == 1; }, 30000));

    // The key held: the key thread's own line at the first read, then the
    // factory callback's at the confirming read.
    size_t before = resetkey_lines();
    ASSERT_EQ(0, boardctl_key(1));
    EXPECT_TRUE(ts_wait_for([&] { return resetkey_lines() >= before + 2; }, 30000));
    ASSERT_EQ(0, boardctl_key(0));
}

}  // namespace
