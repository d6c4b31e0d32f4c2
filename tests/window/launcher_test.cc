#include "window/launcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "core/app.h"
#include "window/fakes.h"

namespace quillomar::window {
namespace {

using namespace std::chrono_literals;
using testing::EnvVar;
using testing::FakePrograms;

const std::string kUrl = "http://127.0.0.1:3999";

std::vector<std::string> appModeArgs(const std::string& url) {
  std::vector<std::string> a{"--app=" + url, "--new-window"};
  if (::geteuid() == 0) a.push_back("--no-sandbox");
  return a;
}

// A fake PATH and quick waits: each test decides which programs exist.
class Chain : public ::testing::Test {
 protected:
  FakePrograms fakes;
  EnvVar path{"PATH", fakes.dir().c_str()};
  Launch how{.windowProgram = "", .pageWait = 400ms, .tick = 20ms, .browserDelay = 0ms};

  Launch withWindow(const std::string& body) {
    Launch h = how;
    h.windowProgram = fakes.add("window-child", body);
    return h;
  }
  static bool gone(int pid) {
    return pid > 0 && quillomar::testing::eventually([&] { return ::kill(pid, 0) != 0; }, 2s);
  }
};

TEST_F(Chain, OwnWindowOutcomes) {
  struct Case {
    std::string name, body;
    bool withTest, testPasses, shown;
    std::string log;  // expected line, empty for none
  };
  std::vector<Case> cases = {
      {"closed normally, no test", "exit 0", false, false, true, ""},
      {"no window, no test", "exit 3", false, false, false,
       "own window not available, using a browser: exit status 3"},
      {"crash, no test", "kill -SEGV $$", false, false, false, "own window not available, using a browser: signal:"},
      {"ends before the page loads", "exit 3", true, false, false,
       "the window closed before the page loaded, using a browser: exit status 3"},
      {"page never connects", "exec /bin/sleep 30", true, false, false, "the window showed nothing, using a browser"},
      {"page connects", "while [ ! -e '" + fakes.file("go") + "' ]; do /bin/sleep 0.02; done", true, true, true, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Launch h = withWindow(c.body);
    PageLoaded test;
    if (c.withTest) test = [&c] { return c.testPasses; };
    ::testing::internal::CaptureStderr();
    bool shown = ownWindow(kUrl, test, h);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shown, c.shown);
    if (c.log.empty()) EXPECT_EQ(log, "");
    else EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(fakes.argsOf("window-child"), (std::vector<std::string>{"--window", kUrl}));
    int pid = fakes.pidOf("window-child");
    // Closed normally, so no browser follows into the next case.
    if (c.shown && c.withTest) quillomar::testing::writeFile(fakes.file("go"), "");
    // The page-wait timer kills the child; no child is left behind either way.
    EXPECT_TRUE(gone(pid));
    std::filesystem::remove(fakes.file("window-child.args"));
  }
}

TEST_F(Chain, OwnWindowWithoutProgramFailsSilently) {
  Launch h = how;
  h.windowProgram = fakes.file("no-such-program");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ownWindow(kUrl, nullptr, h));
  EXPECT_FALSE(ownWindow(kUrl, [] { return true; }, h));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Chain, PageTestWaitsForTheFirstPass) {
  std::atomic<int> calls{0};
  const std::string go = fakes.file("go");
  Launch h = withWindow("while [ ! -e '" + go + "' ]; do /bin/sleep 0.02; done");
  h.pageWait = 5s;
  EXPECT_TRUE(ownWindow(kUrl, [&] { return ++calls >= 5; }, h));
  EXPECT_EQ(calls.load(), 5);
  quillomar::testing::writeFile(go, "");
  EXPECT_TRUE(gone(fakes.pidOf("window-child")));
}

TEST_F(Chain, FallsBackInOrder) {
  struct Case {
    std::string name;
    std::string windowBody;  // empty: no window program at all
    std::vector<std::string> onPath;
    std::string expectRun;  // the one program that opens the page
    std::vector<std::string> expectArgs;
  };
  std::vector<Case> cases = {
      {"no window: Edge first", "exit 3", {"xdg-open", "chromium", "google-chrome", "microsoft-edge"}, "microsoft-edge",
       appModeArgs(kUrl)},
      {"no window: Chrome before Chromium", "exit 3", {"xdg-open", "chromium", "google-chrome-stable"},
       "google-chrome-stable", appModeArgs(kUrl)},
      {"no window: Chromium", "exit 3", {"xdg-open", "chromium-browser"}, "chromium-browser", appModeArgs(kUrl)},
      {"no window, no browser: the default browser", "exit 3", {"xdg-open"}, "xdg-open", {kUrl}},
      {"window child missing", "", {"xdg-open", "chromium"}, "chromium", appModeArgs(kUrl)},
      {"own window shown", "exit 0", {"xdg-open", "chromium"}, "window-child", {"--window", kUrl}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePrograms progs;
    EnvVar p("PATH", progs.dir().c_str());
    for (auto& name : c.onPath) progs.add(name);
    Launch h = how;
    h.windowProgram = c.windowBody.empty() ? progs.file("window-child") : progs.add("window-child", c.windowBody);
    ::testing::internal::CaptureStderr();
    showApp(kUrl, nullptr, h);
    (void)::testing::internal::GetCapturedStderr();
    EXPECT_EQ(progs.argsOf(c.expectRun), c.expectArgs);
    ASSERT_TRUE(FakePrograms::allEnded());
    for (auto& name : c.onPath)
      if (name != c.expectRun) EXPECT_FALSE(progs.ran(name)) << name;
  }
}

TEST_F(Chain, WindowSwitchedOffOpensTheDefaultBrowserOnly) {
  fakes.add("xdg-open");
  fakes.add("chromium");
  Launch h = withWindow("exit 0");
  h.windowOff = true;
  showApp(kUrl, [] { return true; }, h);
  EXPECT_EQ(fakes.argsOf("xdg-open"), (std::vector<std::string>{kUrl}));
  ASSERT_TRUE(FakePrograms::allEnded());
  EXPECT_FALSE(fakes.ran("window-child"));
  EXPECT_FALSE(fakes.ran("chromium"));
}

TEST(WindowSwitch, OnlyExactlyZeroSwitchesTheWindowOff) {
  struct Case {
    const char* value;  // nullptr: unset
    bool off;
  };
  for (auto c : {Case{nullptr, false}, {"", false}, {"00", false}, {"false", false}, {"1", false}, {"0", true}}) {
    SCOPED_TRACE(c.value ? c.value : "unset");
    EnvVar w("QUILLOMAR_WINDOW", c.value);
    EXPECT_EQ(configFromEnv().windowOff, c.off);
  }
}

TEST_F(Chain, ForeignAddressesOpenNothing) {
  fakes.add("xdg-open");
  fakes.add("chromium");
  Launch h = withWindow("exit 0");
  for (const char* url : {"http://127.0.0.1:123456", "http://127.0.0.1:3000/x", "http://evil.example",
                          "http://127.0.0.1:30a0", "file:///etc/passwd"}) {
    SCOPED_TRACE(url);
    showApp(url, nullptr, h);
  }
  h.windowOff = true;
  showApp("http://evil.example", nullptr, h);
  ASSERT_TRUE(FakePrograms::allEnded());
  EXPECT_FALSE(fakes.ran("window-child"));
  EXPECT_FALSE(fakes.ran("chromium"));
  EXPECT_FALSE(fakes.ran("xdg-open"));
}

TEST_F(Chain, WindowThatDiesAfterLoadingIsReplacedByABrowser) {
  fakes.add("xdg-open");
  fakes.add("chromium");
  const std::string go = fakes.file("go");
  Launch h = withWindow("while [ ! -e '" + go + "' ]; do /bin/sleep 0.02; done; exit 1");
  ::testing::internal::CaptureStderr();
  showApp(kUrl, [] { return true; }, h);
  EXPECT_FALSE(fakes.ran("chromium"));  // the window shows the page
  quillomar::testing::writeFile(go, "");
  EXPECT_EQ(fakes.argsOf("chromium"), appModeArgs(kUrl));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("the window stopped unexpectedly, opening a browser: exit status 1"), std::string::npos) << log;
  EXPECT_FALSE(fakes.ran("xdg-open"));
}

TEST_F(Chain, WindowStoppedWithoutABrowserOpensTheDefaultOne) {
  fakes.add("xdg-open");
  const std::string go = fakes.file("go");
  Launch h = withWindow("while [ ! -e '" + go + "' ]; do /bin/sleep 0.02; done; kill -KILL $$");
  ::testing::internal::CaptureStderr();
  showApp(kUrl, [] { return true; }, h);
  quillomar::testing::writeFile(go, "");
  EXPECT_EQ(fakes.argsOf("xdg-open"), (std::vector<std::string>{kUrl}));
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("the window stopped unexpectedly, opening a browser: signal: Killed"), std::string::npos) << log;
}

TEST_F(Chain, WindowClosedByTheUserOpensNothing) {
  fakes.add("xdg-open");
  fakes.add("chromium");
  const std::string go = fakes.file("go");
  Launch h = withWindow("while [ ! -e '" + go + "' ]; do /bin/sleep 0.02; done; exit 0");
  showApp(kUrl, [] { return true; }, h);
  quillomar::testing::writeFile(go, "");
  EXPECT_TRUE(Chain::gone(fakes.pidOf("window-child")));
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(fakes.ran("chromium"));
  EXPECT_FALSE(fakes.ran("xdg-open"));
}

TEST_F(Chain, AppModeCandidatesAreRealFilesInPreferenceOrder) {
  fakes.add("chromium-browser");
  fakes.add("google-chrome");
  fakes.add("microsoft-edge-stable");
  std::filesystem::create_directory(fakes.file("chromium"));  // a folder is no browser
  EXPECT_EQ(appModeCandidates(), (std::vector<std::string>{fakes.file("microsoft-edge-stable"),
                                                           fakes.file("google-chrome"),
                                                           fakes.file("chromium-browser")}));
  EnvVar empty("PATH", "");
  EXPECT_TRUE(appModeCandidates().empty());
  EXPECT_FALSE(appModeBrowser(kUrl));
}

TEST_F(Chain, OpenBrowserWaitsHalfASecondFirst) {
  fakes.add("xdg-open");
  auto start = std::chrono::steady_clock::now();
  openBrowser("https://wa.me/60123456789");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  EXPECT_EQ(fakes.argsOf("xdg-open"), (std::vector<std::string>{"https://wa.me/60123456789"}));
}

TEST(MicrophoneSettings, NoAddressOnLinux) { EXPECT_EQ(microphoneSettingsAddress(), ""); }

}  // namespace
}  // namespace quillomar::window
