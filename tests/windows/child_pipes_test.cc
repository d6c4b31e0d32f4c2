// The connector's child on Windows: lines through the pipes both ways, the
// end of its output, its exit status, and a kill.
#include <gtest/gtest.h>

#include <chrono>

#include "core/platform.h"
#include "whatsapp/connector/child.h"

namespace quillomar::whatsapp::connector {
namespace {

auto soon() { return std::chrono::steady_clock::now() + std::chrono::seconds(10); }

TEST(WindowsChild, LinesBothWaysAndTheExitStatus) {
  std::string cmd = platform::envVar("ComSpec");
  ASSERT_FALSE(cmd.empty());
  auto c = Child::start(cmd, {"/v:on", "/c", "set /p a=& echo got !a!& echo oops 1>&2& exit 4"},
                        {{"QUILLOMAR_X", "1"}});
  ASSERT_TRUE(c) << c.message();
  ASSERT_TRUE(c->write("hello\r\n", soon()));
  std::string line;
  ASSERT_TRUE(c->readLine(line));
  EXPECT_EQ(line, "got hello");
  EXPECT_FALSE(c->readLine(line)) << line;
  ASSERT_TRUE(c->readErrLine(line));
  EXPECT_EQ(line.substr(0, 4), "oops");
  EXPECT_EQ(c->wait(), 4);
}

TEST(WindowsChild, KillEndsAHungChildAndAMissingProgramFailsAtStart) {
  auto c = Child::start(platform::envVar("ComSpec"), {"/c", "ping -n 30 127.0.0.1 >NUL"});
  ASSERT_TRUE(c) << c.message();
  c->kill();
  EXPECT_NE(c->wait(), 0);
  EXPECT_FALSE(Child::start("C:\\nowhere\\missing.exe", {}));
}

}  // namespace
}  // namespace quillomar::whatsapp::connector
