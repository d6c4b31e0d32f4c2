// The real server opening its page: at start, on renew, and for a second copy
// that hands over, with fake browsers on PATH and no display for the window.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/server_process.h"
#include "window/fakes.h"

namespace quillomar::window {
namespace {

using namespace std::chrono_literals;
using quillomar::testing::ServerOptions;
using quillomar::testing::ServerProcess;
using quillomar::testing::TempDir;
using testing::FakePrograms;

std::vector<std::string> appModeArgs(const std::string& url) {
  std::vector<std::string> a{"--app=" + url, "--new-window"};
  if (::geteuid() == 0) a.push_back("--no-sandbox");
  return a;
}

// A server whose window cannot appear (no display) and whose browsers are fakes.
struct Desk {
  FakePrograms fakes;
  TempDir cache;
  ServerOptions opts;
  explicit Desk(const std::vector<std::string>& browsers) {
    for (auto& b : browsers) fakes.add(b);
    opts.env["PATH"] = fakes.dir();
    opts.env["DISPLAY"] = "";
    opts.env["WAYLAND_DISPLAY"] = "";
    opts.env["XDG_CACHE_HOME"] = cache.path();
    opts.env["QUILLOMAR_WINDOW"] = "";
  }
};

TEST(ServerChain, StartUpOpensThePageByTheFirstWayThatWorks) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<std::string> browsers;
    std::string opener;  // empty: nothing opens
    std::string log;
  };
  std::vector<Case> cases = {
      {"no window: application mode", {{"NO_BROWSER", ""}}, {"xdg-open", "chromium"}, "chromium",
       "the window closed before the page loaded, using a browser: exit status 3"},
      {"no window, no browser: default browser", {{"NO_BROWSER", ""}}, {"xdg-open"}, "xdg-open",
       "the window closed before the page loaded, using a browser: exit status 3"},
      {"window switched off", {{"NO_BROWSER", ""}, {"QUILLOMAR_WINDOW", "0"}}, {"xdg-open", "chromium"}, "xdg-open",
       ""},
      {"NO_BROWSER", {{"NO_BROWSER", "1"}}, {"xdg-open", "chromium"}, "", ""},
      {"restarted by an update", {{"NO_BROWSER", ""}, {"QUILLOMAR_RESTART", "1"}}, {"xdg-open", "chromium"}, "", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Desk desk(c.browsers);
    for (auto& [k, v] : c.env) desk.opts.env[k] = v;
    ServerProcess s(desk.opts);
    ASSERT_TRUE(s.running());
    if (c.opener.empty()) {
      std::this_thread::sleep_for(800ms);
    } else {
      auto want = c.opener == "xdg-open" ? std::vector<std::string>{s.url() + "/?key=" + s.key()} : appModeArgs(s.url() + "/?key=" + s.key());
      EXPECT_EQ(desk.fakes.argsOf(c.opener), want);
    }
    for (auto& b : c.browsers)
      if (b != c.opener) EXPECT_FALSE(desk.fakes.ran(b)) << b;
    if (!c.log.empty()) EXPECT_NE(s.err().find(c.log), std::string::npos) << s.err();
  }
}

TEST(ServerChain, RenewOpensAFreshWindowAfterThePageLeft) {
  Desk desk({"xdg-open", "google-chrome"});
  ServerProcess s(desk.opts);
  auto start = std::chrono::steady_clock::now();
  auto r = s.post("/api/window/renew");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"ok\":true}\n");
  EXPECT_EQ(desk.fakes.argsOf("google-chrome", 10s), appModeArgs(s.url() + "/?key=" + s.key()));
  // No page was open: only the 3 s pause came first.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_NE(s.err().find("the window closed before the page loaded, using a browser: exit status 3"),
            std::string::npos)
      << s.err();
  EXPECT_FALSE(desk.fakes.ran("xdg-open"));
}

TEST(ServerChain, SecondCopyShowsTheRunningOneWithoutAPageTest) {
  Desk desk({"xdg-open", "chromium"});
  ServerProcess first(desk.opts);
  ServerOptions o = desk.opts;
  o.env["PORT"] = std::to_string(first.port());
  o.env["XDG_CONFIG_HOME"] = first.configDir();
  o.waitReady = false;
  ServerProcess second(o);
  EXPECT_EQ(second.waitExit(10000), 0);
  EXPECT_EQ(desk.fakes.argsOf("chromium"), appModeArgs(first.url() + "/?key=" + first.key()));
  EXPECT_NE(second.err().find("own window not available, using a browser: exit status 3"), std::string::npos)
      << second.err();
  EXPECT_FALSE(desk.fakes.ran("xdg-open"));
}

TEST(ServerChain, MicrophoneSettingsHaveNoAddressHere) {
  Desk desk({"xdg-open"});
  ServerProcess s(desk.opts);
  auto r = s.post("/api/microphone-settings");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->body, "{\"error\":\"Open your computer’s privacy settings for the microphone.\"}\n");
  std::this_thread::sleep_for(700ms);
  EXPECT_FALSE(desk.fakes.ran("xdg-open"));
}

}  // namespace
}  // namespace quillomar::window
