// The window child as the real binary runs it: its exit statuses, and under a
// virtual X display a real window that loads a page, offers its functions to
// it, and closes when the page asks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "core/platform.h"
#include "support/eventually.h"
#include "support/server_process.h"
#include "window/fakes.h"

#include <png.h>

namespace quillomar::window {
namespace {

using namespace std::chrono_literals;
using quillomar::testing::eventually;
using quillomar::testing::TempDir;
using testing::EnvVar;
using testing::FakePrograms;

// A started program, killed at the end unless it ended. Its settings and
// cache folders are its own unless the test names them, so that it never
// meets the user's own copy.
class ChildRun {
 public:
  ChildRun(const std::string& program, const std::vector<std::string>& args,
      std::vector<std::pair<std::string, std::string>> env = {}) {
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
      bool named = std::any_of(env.begin(), env.end(), [&](auto& kv) { return kv.first == name; });
      if (!named) env.emplace_back(name, own_.file(name));
    }
    auto p = platform::startProcess(program, args, env);
    if (p) pid_ = int(p->pid);
  }
  ~ChildRun() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int pid() const { return pid_; }
  // The exit status (128 + signal for a crash), or -1 when still running.
  int wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return -1;
    int status = -1;
    (void)eventually([&] {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
      pid_ = -1;
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return true;
    }, limit);
    return status;
  }

 private:
  TempDir own_;
  int pid_ = -1;
};

const std::string kBinary = QUILLOMAR_TEST_BINARY;

TEST(WindowChild, RefusesAddressesThatAreNotTheLocalPage) {
  for (const char* url : {"http://evil.example", "http://127.0.0.1:3000/", "http://127.0.0.1:123456",
                          "https://127.0.0.1:3000", "file:///etc/passwd", ""}) {
    SCOPED_TRACE(url);
    ChildRun child(kBinary, {"--window", url});
    EXPECT_EQ(child.wait(10s), 2);
  }
}

TEST(WindowChild, WithoutADisplayExitsWithThree) {
  TempDir cache;
  ChildRun child(kBinary, {"--window", "http://127.0.0.1:3000"},
            {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"XDG_CACHE_HOME", cache.path()}});
  EXPECT_EQ(child.wait(20s), 3);
}

#ifdef QUILLOMAR_HAVE_WEBKIT

// A virtual X display of a laptop's size for one test.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) return;
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1366x768x24", "-nolisten", "tcp",
              nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~VirtualDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& name() const { return name_; }

 private:
  int pid_ = -1;
  std::string name_;
};

struct Pixel {
  int r, g, b;
};
struct Shot {
  Pixel centre;
  int colours;  // distinct colours in the middle of the screen
};

// Saves the whole screen beside the test binary and reads its middle. The
// picture is taken by a separate process: a display connection held by the
// test process would outlive that test's X server and end the whole run.
std::optional<Shot> screenshot(const std::string& display, const std::string& file) {
  std::string dir = std::filesystem::path(platform::exePath()).parent_path().string();
  std::string path = dir + "/" + file;
  auto p = platform::startProcess(
      "ffmpeg", {"-loglevel", "error", "-y", "-f", "x11grab", "-draw_mouse", "0", "-i", display, "-frames:v", "1", path}, {}, true);
  if (!p) return std::nullopt;
  auto st = platform::waitProcess(*p);
  if (!st || *st != 0) return std::nullopt;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return std::nullopt;
  img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  static std::set<std::string> told;
  if (told.insert(path).second) std::printf("screenshot: %s\n", path.c_str());
  int w = int(img.width), h = int(img.height);
  auto at = [&](int x, int y) {
    const unsigned char* px = pixels.data() + (size_t(y) * size_t(w) + size_t(x)) * 3;
    return Pixel{px[0], px[1], px[2]};
  };
  std::set<int> seen;
  for (int y = h / 5; y < h * 4 / 5; y += 2)
    for (int x = w / 5; x < w * 4 / 5; x += 2) {
      Pixel p = at(x, y);
      seen.insert(p.r << 16 | p.g << 8 | p.b);
    }
  return Shot{at(w / 2, h / 2), int(seen.size())};
}

// A stand-in for the program's server: one page that reports what the window
// offers it, holds an event stream, and closes the window when told to.
class PageServer {
 public:
  explicit PageServer(std::string bodyStyle = "margin:0;background:#1e90ff;height:100vh") {
    srv_.Get("/", [bodyStyle](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"(<!doctype html><html><body style=")" + bodyStyle + R"(">
<script>
function report(k, v) { fetch('/report?' + k + '=' + encodeURIComponent(v), {method: 'POST'}); }
report('version', typeof quillomarWindowVersion === 'function' ? quillomarWindowVersion() : 'none');
report('close', typeof quillomarClose);
new EventSource('/api/events');
navigator.mediaDevices.getUserMedia({audio: true}).then(function () { report('mic', 'granted'); },
  function (e) { report('mic', e.name); });
setInterval(function () {
  fetch('/command').then(function (r) { return r.text(); }).then(function (t) { if (t === 'close') quillomarClose(); });
}, 100);
</script></body></html>)",
                      "text/html");
    });
    srv_.Post("/report", [this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard lock(mu_);
      for (auto& [k, v] : req.params) reports_[k] = v;
    });
    srv_.Get("/command", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(closeNow_ ? "close" : "", "text/plain");
    });
    srv_.Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
      ++streams_;
      res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
        std::this_thread::sleep_for(50ms);
        return !stopping_ && sink.write(": keep-alive\n\n", 14);
      });
    });
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  ~PageServer() {
    stopping_ = true;
    srv_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int streams() const { return streams_; }
  std::string report(const std::string& k) {
    std::lock_guard lock(mu_);
    return reports_.count(k) ? reports_[k] : "";
  }
  void closeWindow() { closeNow_ = true; }

 private:
  httplib::Server srv_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> streams_{0};
  std::atomic<bool> closeNow_{false}, stopping_{false};
  std::mutex mu_;
  std::map<std::string, std::string> reports_;
};

std::vector<std::pair<std::string, std::string>> childEnv(const VirtualDisplay& d, const TempDir& cache) {
  // GTK and WebKit keep their allocations to the end; a sanitized window child
  // would report them as its own and end with the leak checker's status.
  return {{"DISPLAY", d.name()},
          {"XDG_CACHE_HOME", cache.path()},
          {"MESA_SHADER_CACHE_DISABLE", "true"},
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

// Screenshots and page reports take a moment each: polled less often.
constexpr auto kPoll = 50ms;

TEST(WindowChild, ShowsThePageOffersItsFunctionsAndClosesOnRequest) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
  PageServer page;
  TempDir cache;
  ChildRun child(kBinary, {"--window", page.url()}, childEnv(display, cache));

  ASSERT_TRUE(eventually([&] { return page.streams() > 0 && !page.report("mic").empty(); }, 30s, kPoll))
      << "the page's event stream never connected";
  EXPECT_EQ(page.report("version"), "1.25.2");
  EXPECT_EQ(page.report("close"), "function");
  // No prompt: the request is answered (a machine without a microphone then has none to give).
  EXPECT_NE(page.report("mic"), "NotAllowedError");
  EXPECT_TRUE(std::filesystem::is_directory(cache.path() + "/Quillomar/window"));

  std::optional<Shot> shot;
  eventually([&] {
    shot = screenshot(display.name(), "window-child.png");
    return shot && shot->centre.r == 0x1e && shot->centre.g == 0x90 && shot->centre.b == 0xff;
  }, 10s, kPoll);
  ASSERT_TRUE(shot);
  EXPECT_EQ(shot->centre.r, 0x1e);
  EXPECT_EQ(shot->centre.g, 0x90);
  EXPECT_EQ(shot->centre.b, 0xff);

  page.closeWindow();
  EXPECT_EQ(child.wait(15s), 0);
}

// A page without a background of its own shows the window's, which follows
// the desktop's light or dark choice.
TEST(WindowChild, BackgroundFollowsTheDesktopTheme) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
  struct Case {
    std::string theme;
    Pixel want;
  };
  for (auto& c : std::vector<Case>{{"Adwaita", {0xF3, 0xF5, 0xF2}}, {"Adwaita:dark", {0x10, 0x15, 0x12}}}) {
    SCOPED_TRACE(c.theme);
    PageServer page("margin:0;height:100vh");
    TempDir cache;
    auto env = childEnv(display, cache);
    env.push_back({"GTK_THEME", c.theme});
    ChildRun child(kBinary, {"--window", page.url()}, env);
    ASSERT_TRUE(eventually([&] { return page.streams() > 0; }, 30s, kPoll));
    std::optional<Shot> shot;
    eventually([&] {
      shot = screenshot(display.name(), "window-theme.png");
      return shot && shot->centre.r == c.want.r && shot->centre.g == c.want.g && shot->centre.b == c.want.b;
    }, 5s, kPoll);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->centre.r, c.want.r);
    EXPECT_EQ(shot->centre.g, c.want.g);
    EXPECT_EQ(shot->centre.b, c.want.b);
    page.closeWindow();
    EXPECT_EQ(child.wait(15s), 0);
  }
}

TEST(WindowChild, ForeignPageGetsNoneOfTheWindowsFunctions) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
  PageServer foreign;  // served on 127.0.0.1, but on another port than the window's
  PageServer local;
  TempDir cache;
  // The local page sends the window straight on to the other server.
  httplib::Server redirect;
  redirect.Get("/", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(foreign.url()); });
  int port = redirect.bind_to_any_port("127.0.0.1");
  std::thread t([&] { redirect.listen_after_bind(); });
  {
    ChildRun child(kBinary, {"--window", "http://127.0.0.1:" + std::to_string(port)},
              childEnv(display, cache));
    EXPECT_TRUE(eventually([&] { return !foreign.report("mic").empty(); }, 30s, kPoll));
    EXPECT_EQ(foreign.report("version"), "none");
    EXPECT_EQ(foreign.report("close"), "undefined");
  }
  redirect.stop();
  t.join();
}

// Child processes of a process that were started as window children.
std::vector<int> windowChildrenOf(int parent) {
  std::vector<int> out;
  for (auto& e : std::filesystem::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = quillomar::testing::readFile(e.path().string() + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent) continue;
    std::string cmd = quillomar::testing::readFile(e.path().string() + "/cmdline");
    if (cmd.find(std::string("--window\0", 9)) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

TEST(WindowChild, ServerShowsItsPageInItsOwnWindowAndReplacesAWindowThatDies) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
  FakePrograms fakes;
  fakes.add("xdg-open");
  fakes.add("chromium");
  TempDir cache;
  quillomar::testing::ServerOptions o;
  for (auto& [k, v] : childEnv(display, cache)) o.env[k] = v;
  o.env["PATH"] = fakes.dir();
  o.env["NO_BROWSER"] = "";
  o.env["KEEP_RUNNING"] = "";
  quillomar::testing::ServerProcess s(o);
  ASSERT_TRUE(s.running());
  // Whatever happens below, no window outlives the test.
  struct Reaper {
    int server;
    ~Reaper() {
      for (int pid : windowChildrenOf(server)) ::kill(pid, SIGKILL);
    }
  } reaper{s.pid()};

  auto page = s.get("/");
  ASSERT_TRUE(page);
  if (page->body.find("/api/events") == std::string::npos) GTEST_SKIP() << "the page does not open its event stream";

  std::vector<int> windows;
  ASSERT_TRUE(eventually([&] { return !(windows = windowChildrenOf(s.pid())).empty(); }, 10s, kPoll));
  // Painted: the page's text and controls show, not only its background.
  ASSERT_TRUE(eventually([&] {
    auto shot = screenshot(display.name(), "served-page.png");
    return shot && shot->colours > 8;
  }, 30s, kPoll));
  // The page script opens its stream as it loads; the server tests it every 200 ms.
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(fakes.ran("chromium"));
  EXPECT_FALSE(fakes.ran("xdg-open"));

  ::kill(windows[0], SIGKILL);
  EXPECT_EQ(fakes.argsOf("chromium", 10s),
            (::geteuid() == 0 ? std::vector<std::string>{"--app=" + s.url() + "/?key=" + s.key(), "--new-window", "--no-sandbox"}
                              : std::vector<std::string>{"--app=" + s.url() + "/?key=" + s.key(), "--new-window"}));
  EXPECT_NE(s.err().find("the window stopped unexpectedly, opening a browser: signal: Killed"), std::string::npos)
      << s.err();
  // The fake browser never connects, so the idle stop ends the server.
  EXPECT_EQ(s.waitExit(10000), 0);
  EXPECT_NE(s.err().find("browser closed and nothing left to send; stopping"), std::string::npos) << s.err();
  EXPECT_FALSE(fakes.ran("xdg-open"));
}

// The window lives in its module beside the program: a program without it, or
// with one that does not load, has no own window even on a display, and the
// server goes on to the browsers.
TEST(WindowChild, WithoutItsModuleTheServerOpensABrowser) {
  VirtualDisplay display;
  if (display.name().empty()) GTEST_SKIP() << "no Xvfb";
  struct Case {
    std::string name;
    std::optional<std::string> module;  // none: no module file at all
    std::string childLog;
  };
  std::vector<Case> cases = {
      {"no module", std::nullopt, ""},
      {"module that does not load", "not a library", "the window module could not be loaded: "},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir program;
    std::filesystem::copy_file(kBinary, program.file("quillomar"));
    std::filesystem::permissions(program.file("quillomar"), std::filesystem::perms::owner_all);
    if (c.module) quillomar::testing::writeFile(program.file("quillomar-window.so"), *c.module);
    FakePrograms fakes;
    fakes.add("xdg-open");
    fakes.add("chromium");
    TempDir cache;
    quillomar::testing::ServerOptions o;
    o.binary = program.file("quillomar");
    for (auto& [k, v] : childEnv(display, cache)) o.env[k] = v;
    o.env["PATH"] = fakes.dir();
    o.env["NO_BROWSER"] = "";
    quillomar::testing::ServerProcess s(o);
    ASSERT_TRUE(s.running());
    EXPECT_EQ(fakes.argsOf("chromium", 10s),
              (::geteuid() == 0 ? std::vector<std::string>{"--app=" + s.url() + "/?key=" + s.key(), "--new-window", "--no-sandbox"}
                                : std::vector<std::string>{"--app=" + s.url() + "/?key=" + s.key(), "--new-window"}));
    EXPECT_NE(s.err().find("the window closed before the page loaded, using a browser: exit status 3"),
              std::string::npos)
        << s.err();
    if (!c.childLog.empty()) EXPECT_NE(s.err().find(c.childLog), std::string::npos) << s.err();
    else EXPECT_EQ(s.err().find("window module"), std::string::npos) << s.err();
    EXPECT_FALSE(fakes.ran("xdg-open"));
  }
}

#endif

}  // namespace
}  // namespace quillomar::window
