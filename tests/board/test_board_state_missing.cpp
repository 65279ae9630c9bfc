// Outside a board, with no state file: register and device access must fail
// loudly, never read as 0 (a 0 means "key pressed" and "power lost").
#include "boardsim/board_state.h"
#include "platform/board_dev.h"
#include "platform/mpp_sys.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

class NoBoardState : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/board-missing.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        setenv("BOARD_RUN_DIR_OVERRIDE", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("BOARD_RUN_DIR_OVERRIDE");
        std::string j = dir_ + "/journal";
        unlink(j.c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

TEST_F(NoBoardState, RegistersFailLoudly)
{
    // 123 marks a value that was never written: a failed read must leave it alone rather than
    // store 0.
    HI_U32 v = 123;
    testing::internal::CaptureStderr();
    // The address is only a sample register. With no state file, both the read and the write
    // return -1 and print to stderr.
    EXPECT_EQ(mpp_reg_read(0x201C0008, &v), -1);
    EXPECT_EQ(mpp_reg_write(0x201C0008, 0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(v, 123u) << "a failed read must not produce a value";
    EXPECT_NE(err.find("board state"), std::string::npos) << err;
    // The message has to name the full path it looked for, which is the override directory plus
    // "/state".
    EXPECT_NE(err.find(dir_ + "/state"), std::string::npos) << err;
}

TEST_F(NoBoardState, DevicesAndLinesFail)
{
    testing::internal::CaptureStderr();
    // errno is cleared first, so the EIO check sees what dev_open set and not a leftover value.
    errno = 0;
    EXPECT_EQ(dev_open("/dev/hi_rtc", O_RDWR), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(board_gpio_level(8, 1), -1);
    // Stderr is captured only to keep these messages out of the test output. Its text is not
    // checked here.
    testing::internal::GetCapturedStderr();
}

}  // namespace
