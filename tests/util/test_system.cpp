// my_system: echoes output, returns the wait status, and hands the command
// none of the caller's descriptors.
#include "core/cdr_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(MySystem, StatusAndOutput)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(my_system("echo hello; echo world"), 0);
    EXPECT_EQ(my_system("exit 1"), 256);
    EXPECT_EQ(my_system(nullptr), -1);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("hello\nworld\n"), std::string::npos);
    EXPECT_NE(out.find("popen res is :256"), std::string::npos);
    EXPECT_NE(out.find("my_system cmd is NULL!"), std::string::npos);
}

TEST(MySystem, CommandInheritsNoDescriptor)
{
    // A socket opened without close-on-exec must still not reach the child.
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string cmd = "test -e /proc/self/fd/" + std::to_string(sv[0]) + " || test -e /proc/self/fd/" +
                      std::to_string(sv[1]) + " && exit 3; exit 0";
    // /proc/self in the test is the shell itself.
    EXPECT_EQ(my_system(cmd.c_str()), 0);
    close(sv[0]);
    close(sv[1]);
}

}  // namespace
