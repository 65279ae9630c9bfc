// A host tool's use of a board's state is bounded: whatever a board program
// does to the state file (its lock written over, the file cut short under
// the mapping), the tool says the board's state does not answer and goes
// on or ends, never waits for ever. Each case runs in a child process of
// its own (the mapping lasts for a process's life).
#include "boardsim/board_state.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <unistd.h>

namespace {

class HostToolState : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/board-host-state.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_EQ(board_state_create(dir_.c_str(), 1, "02:11:22:33:44:55"), 0);
        setenv("BOARD_RUN_DIR_OVERRIDE", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("BOARD_RUN_DIR_OVERRIDE");
        for (const char *f : {"/state", "/journal"})
            unlink((dir_ + f).c_str());
        rmdir(dir_.c_str());
    }
    std::string dir_;
};

// What a board program does to the file, through a descriptor of its own.
enum attack_kind { LOCK_WORD, WHOLE_MUTEX, CUT_SHORT };

struct attack_case {
    const char *name;
    attack_kind kind;
    int status;           // the child's exit status
    const char *said;     // what the tool says (a regular expression)
};

// The tool: bounded waits, the state mapped, then the attack, then a read
// of a line: status 3 when the read fails (the tool goes on), or the
// state's own ending of the process.
[[noreturn]] void host_tool(const std::string &dir, attack_kind kind)
{
    board_state_bound_waits(500);
    if (board_state_open() != 0 || board_gpio_level(8, 1) != 1)
        _exit(5);
    int fd = open((dir + "/state").c_str(), O_RDWR);
    if (fd < 0)
        _exit(6);
    static const unsigned char word[4] = {0xff, 0xff, 0xff, 0x3f};
    static const unsigned char ones[40] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                           0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    bool done = kind == LOCK_WORD     ? pwrite(fd, word, sizeof(word), 16) == (ssize_t)sizeof(word)
                : kind == WHOLE_MUTEX ? pwrite(fd, ones, sizeof(ones), 16) == (ssize_t)sizeof(ones)
                                      : ftruncate(fd, 0) == 0;
    close(fd);
    if (!done)
        _exit(7);
    _exit(board_gpio_level(8, 1) == -1 ? 3 : 4);
}

TEST_F(HostToolState, EndsWhateverTheBoardDidToIt)
{
    static const attack_case cases[] = {
        {"lock word of a thread that does not exist", LOCK_WORD, 3, "does not answer: its lock did not come free within 1 s"},
        {"whole mutex written over", WHOLE_MUTEX, 3, "does not answer: its lock is broken"},
        {"file cut short under the mapping", CUT_SHORT, 1, "does not answer: a board program has broken it"},
    };
    for (const attack_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(board_state_create(dir_.c_str(), 1, "02:11:22:33:44:55"), 0);
        EXPECT_EXIT(host_tool(dir_, c.kind), ::testing::ExitedWithCode(c.status), c.said);
    }
}

}  // namespace
