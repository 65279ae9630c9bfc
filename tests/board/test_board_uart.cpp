// UART2 of the host board, inside a board: /dev/ttyAMA2 is a real terminal
// whose other end the board relays to one peer on /run/board/uart2.sock,
// and to /run/board/uart2.log while no peer is connected.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string read_file(const char *path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Reads from fd until `want` bytes arrived or 60 s passed (a busy machine
// runs the relay late).
std::string read_some(int fd, size_t want)
{
    std::string got;
    for (int i = 0; i < 6000 && got.size() < want; i++) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof(buf));
        if (n > 0)
            got.append(buf, (size_t)n);
    }
    return got;
}

// Whether text is in UART2's log within the seconds.
bool in_log_within(const std::string &text, int seconds)
{
    for (int i = 0; i < seconds * 100; i++) {
        if (read_file("/run/board/uart2.log").find(text) != std::string::npos)
            return true;
        usleep(10000);
    }
    return read_file("/run/board/uart2.log").find(text) != std::string::npos;
}

void write_all(int fd, const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        ssize_t w = write(fd, s.data() + off, s.size() - off);
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            usleep(1000);
            continue;
        }
        ASSERT_GT(w, 0) << strerror(errno);
        off += (size_t)w;
    }
}

int connect_peer()
{
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    strcpy(sa.sun_path, "/run/board/uart2.sock");
    if (connect(s, (struct sockaddr *)&sa, sizeof(sa)) != 0) {
        close(s);
        return -1;
    }
    return s;
}

class Uart : public ::testing::Test {
protected:
    void SetUp() override
    {
        tty_ = open("/dev/ttyAMA2", O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(tty_, 0) << strerror(errno);
        // The driver's line: 9600 baud, 8 data bits, odd parity, raw.
        struct termios t;
        ASSERT_EQ(tcgetattr(tty_, &t), 0);
        cfmakeraw(&t);
        t.c_cflag |= PARENB | PARODD | CLOCAL | CREAD;
        t.c_cflag &= ~CSTOPB;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        // The board clears the pty's odd-parity flag when the previous user
        // closes the line, some time after our close returned. Setting the
        // line while it does so races with it, so wait until it is done,
        // as a restarted recorder comes long after.
        struct termios now;
        for (int i = 0; i < 3000; i++) {
            ASSERT_EQ(tcgetattr(tty_, &now), 0);
            if (!(now.c_cflag & PARODD))
                break;
            usleep(10000);
        }
        ASSERT_FALSE(now.c_cflag & PARODD) << "the board never reset the line";
        ASSERT_EQ(tcsetattr(tty_, TCSANOW, &t), 0) << strerror(errno);
    }
    void TearDown() override
    {
        if (tty_ >= 0)
            close(tty_);
        tty_ = -1;
    }
    int tty_ = -1;
};

TEST_F(Uart, IsARealTerminal)
{
    EXPECT_TRUE(isatty(tty_));
    struct termios t;
    ASSERT_EQ(tcgetattr(tty_, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), (speed_t)B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));
}

TEST_F(Uart, OddParitySetUpWorksOnEveryOpen)
{
    // A restarted recorder opens the line again and sets 8O1 again.
    for (int round = 0; round < 3; round++) {
        TearDown();
        SetUp();
        struct termios t;
        ASSERT_EQ(tcgetattr(tty_, &t), 0);
        EXPECT_TRUE(t.c_cflag & PARODD) << "round " << round;
        EXPECT_EQ(t.c_cflag & CSIZE, (tcflag_t)CS8);
    }
}

TEST_F(Uart, WritesWithoutAPeerGoToTheLog)
{
    const std::string line = std::string("$TEST,LED,OPEN\r\n") + '\0';
    write_all(tty_, line);
    EXPECT_TRUE(in_log_within(line, 60));
}

TEST_F(Uart, PeerAndBoardTalkBothWays)
{
    int peer = connect_peer();
    ASSERT_GE(peer, 0) << strerror(errno);
    // A byte from the peer proves the relay holds the connection.
    const char raw[] = {0x7e, (char)0x89, 0x00, 0x7d, 0x02, 0x7e};
    std::string frame(raw, sizeof(raw));
    write_all(peer, frame);
    EXPECT_EQ(read_some(tty_, frame.size()), frame);

    write_all(tty_, "$GPRMC,hello\r\n");
    EXPECT_EQ(read_some(peer, 14), "$GPRMC,hello\r\n");

    // Bulk both ways, every byte value, in order.
    std::string bulk;
    for (int i = 0; i < 20000; i++)
        bulk += (char)(i * 7 % 256);
    write_all(peer, bulk);
    EXPECT_EQ(read_some(tty_, bulk.size()), bulk);
    write_all(tty_, bulk);
    EXPECT_EQ(read_some(peer, bulk.size()), bulk);

    // After the peer leaves, the board's writes go to the log again: once
    // the relay has seen the close (however late a busy machine runs it),
    // a line written then is in the log.
    close(peer);
    bool logged = false;
    for (int i = 0; i < 60 && !logged; i++) {
        write_all(tty_, "after-peer " + std::to_string(i) + "\n");
        logged = in_log_within("after-peer ", 1);
    }
    EXPECT_TRUE(logged);
}

TEST_F(Uart, BoardNeverBlocksWhenNobodyReads)
{
    // Far more than a pty holds, with blocking writes: without the relay
    // draining into the log this would hang.
    size_t before = read_file("/run/board/uart2.log").size();
    std::string chunk(4096, 'x');
    fcntl(tty_, F_SETFL, fcntl(tty_, F_GETFL) & ~O_NONBLOCK);
    for (int i = 0; i < 64; i++)
        write_all(tty_, chunk);
    size_t after = before;
    for (int i = 0; i < 6000 && after < before + 64 * chunk.size(); i++) {
        usleep(10000);
        after = read_file("/run/board/uart2.log").size();
    }
    EXPECT_EQ(after, before + 64 * chunk.size());
}

}  // namespace
