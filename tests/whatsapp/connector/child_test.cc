// The connector's child process: pipes both ways, exit status, kill, and no
// descriptor of the program leaking into it.
#ifndef _WIN32  // these drive /bin/sh
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "whatsapp/connector/child.h"

namespace quillomar::whatsapp::connector {
namespace {

auto soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(5); }

TEST(ConnectorChild, LinesBothWaysAndTheExitStatus) {
  auto c = Child::start("/bin/sh", {"-c", "read a; echo \"got $a\"; echo oops >&2; printf 'no end'; exit 4"},
                        {{"QUILLOMAR_X", "1"}});
  ASSERT_TRUE(c) << c.message();
  ASSERT_TRUE(c->write("hello\n", soon()));
  std::string line;
  ASSERT_TRUE(c->readLine(line));
  EXPECT_EQ(line, "got hello");
  ASSERT_TRUE(c->readLine(line));
  EXPECT_EQ(line, "no end");  // a last line without its line end still counts
  EXPECT_FALSE(c->readLine(line));
  ASSERT_TRUE(c->readErrLine(line));
  EXPECT_EQ(line, "oops");
  EXPECT_EQ(c->wait(), 4);
}

TEST(ConnectorChild, KillEndsAHungChildAndWritesThenFail) {
  auto c = Child::start("/bin/sh", {"-c", "sleep 30"});
  ASSERT_TRUE(c);
  c->kill();
  EXPECT_LT(c->wait(), 0);
  EXPECT_FALSE(c->write("x\n", soon()));
}

TEST(ConnectorChild, AWriteThatNobodyReadsEndsAtItsDeadline) {
  auto c = Child::start("/bin/sh", {"-c", "sleep 30"});
  ASSERT_TRUE(c);
  std::string big(1 << 20, 'x');
  auto st = c->write(big, std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
  EXPECT_FALSE(st);
}

TEST(ConnectorChild, InheritsNoDescriptorOfTheProgram) {
  int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  int fd = ::dup2(opened, 50);  // no close-on-exec, like a library's socket
  ::close(opened);
  ASSERT_EQ(fd, 50);
  auto c = Child::start("/bin/sh", {"-c", "ls /proc/self/fd"});
  ASSERT_TRUE(c);
  std::vector<std::string> fds;
  std::string line;
  while (c->readLine(line)) fds.push_back(line);
  ::close(fd);
  EXPECT_EQ(std::count(fds.begin(), fds.end(), "50"), 0);
  EXPECT_LE(fds.size(), 4u);  // 0, 1, 2 and the listing's own
  EXPECT_EQ(c->wait(), 0);
}

TEST(ConnectorChild, AMissingProgramFailsAtStartWithItsName) {
  auto c = Child::start("/nonexistent/node", {});
  ASSERT_FALSE(c);
  EXPECT_NE(c.message().find("/nonexistent/node"), std::string::npos) << c.message();
}

}  // namespace
}  // namespace quillomar::whatsapp::connector
#endif
