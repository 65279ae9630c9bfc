// The USB power check and the running flag on the board's power line, and
// the device shut-down's once rule. Runs in a board: GPIO8_1 is driven
// through the board state, the shut-down's tool calls land in the journal.
#include "vehicle/cdr_device.h"
#include "vehicle/cdr_stop_check.h"

#include "boardsim/boardctl.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

std::string journal()
{
    std::ifstream f("/run/board/journal");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

std::atomic<int> g_last_level{-1};
std::atomic<int> g_calls{0};

int record_level(int level)
{
    g_last_level = level;
    g_calls++;
    return 0;
}

// Waits up to ms for cond, polling every 10 ms.
template <typename F>
bool wait_for(F cond, int ms)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (cond())
            return true;
        usleep(10 * 1000);
    }
    return cond();
}

// The poll reports 2 with power and 0 without, about three times a second;
// the device's own callback makes the running flag follow it. A busy machine
// may run the poll late, so each wait is generous; the polls' pace is checked
// by the time three of them take, which no poll that spins stays above.
TEST(DevicePower, PollFollowsUsbLine)
{
    EXPECT_EQ(cdr_stop_check_setevent_callbak(nullptr), -1);
    EXPECT_EQ(cdr_stop_check_init(), 1);
    ASSERT_EQ(cdr_stop_check_setevent_callbak(record_level), 0);

    ASSERT_TRUE(wait_for([] { return g_last_level == 2; }, 30000));
    const int before = g_calls;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for([&] { return g_calls - before >= 3; }, 30000));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(550));

    ASSERT_EQ(boardctl_usb(0), 0);
    EXPECT_TRUE(wait_for([] { return g_last_level == 0; }, 30000));

    // The device callback: the flag drops and comes back with the power.
    ASSERT_EQ(cdr_stop_check_setevent_callbak(cdr_stop_check_cb_pro), 0);
    EXPECT_TRUE(wait_for([] { return !cdr_device_is_running(); }, 30000));
    ASSERT_EQ(boardctl_usb(1), 0);
    EXPECT_TRUE(wait_for([] { return cdr_device_is_running() != 0; }, 30000));
}

// Two callers at once (main and a reset): the steps run once, and the
// second caller returns only after they have finished.
TEST(DeviceShutdown, RunsOnceForTwoCallers)
{
    std::atomic<bool> first_done{false};
    std::thread first([&] {
        cdr_device_deinit();
        first_done = true;
    });
    usleep(200 * 1000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cdr_device_deinit(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    first.join();
    EXPECT_TRUE(first_done);
    EXPECT_EQ(count(journal(), "ifconfig wlan0 down"), 1u) << journal();

    // A later call returns at once without repeating anything.
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(cdr_device_deinit(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(count(journal(), "ifconfig wlan0 down"), 1u);
}

}  // namespace

namespace {

// The status hook sets its flag at the first status 4 only; other statuses
// never do.
TEST(DeviceStatusHook, FourSetsTheFlagOnce)
{
    const struct {
        int status, sets;
    } cases[] = {{0, 0}, {3, 0}, {5, 0}, {-4, 0}, {4, 1}, {4, 0}, {3, 0}, {4, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(c.sets, cdr_device_status_hook(c.status));
    }
}

}  // namespace
