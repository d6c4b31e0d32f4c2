#include "core/lifecycle.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/log.h"
#include "core/text.h"
#include "window/launcher.h"

namespace quillomar::lifecycle {
namespace {

// The folder separator the user sees in the printed data folder.
#ifdef _WIN32
constexpr const char* kSep = "\\";
#else
constexpr const char* kSep = "/";
#endif

}  // namespace

std::pair<std::string, Status> holdInstance(Instance& inst, const std::string& localURL, bool retry) {
  if (!kRelease) return {"", {}};
  std::string cfg = platform::configDir();
  if (cfg.empty()) return {"", {}};
  std::string dir = cfg + kSep + "Quillomar";
  if (!platform::makeDirs(dir)) return {"", {}};
  std::string path = dir + kSep + "instance.lock";
  int attempts = retry ? 40 : 1;
  std::string content;
  for (int i = 0; i < attempts; ++i) {
    auto f = platform::openReadWrite(path);
    if (!f) return {"", {}};
    if (platform::lockFile(*f)) {
      (void)platform::replaceContent(*f, localURL);
      inst.file = std::move(*f);
      return {"", {}};
    }
    auto text = platform::readAll(*f);
    content = text ? trimAsciiSpace(*text) : "";
    f->close();
    if (i + 1 < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  std::string url = content.size() > 16 && content.rfind("http://127.0.0.1:", 0) == 0 ? content : "";
  return {url, err("another copy of Quillomar is running")};
}

bool wakeRunning(const std::string& url) {
  if (!window::localPage(url)) return false;
  httplib::Client cli(url);
  cli.set_connection_timeout(1, 500000);
  cli.set_read_timeout(1, 500000);
  cli.set_write_timeout(1, 500000);
  auto start = std::chrono::steady_clock::now();
  auto res = cli.Post("/api/wake", httplib::Headers{{"X-Quillomar", "1"}}, "", "");
  (void)start;
  return bool(res);
}

std::string appDir() {
  std::string exe = platform::exePath();
  if (exe.empty()) return "";
  // Paths are UTF-8 text; the standard library's narrow forms are not on Windows.
  auto text = [](const std::filesystem::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
  };
  std::error_code ec;
  auto resolved = std::filesystem::canonical(platform::fsPath(exe), ec);
  std::string p = ec ? exe : text(resolved);
  auto bundle = p.find(".app/Contents/MacOS");
  if (bundle != std::string::npos) return text(platform::fsPath(p.substr(0, bundle + 4)).parent_path());
  return text(platform::fsPath(p).parent_path());
}

std::string defaultDataDir() {
  std::string dir = appDir();
  if (!dir.empty()) {
    std::string data = dir + kSep + "Quillomar-data";
    if (platform::makeDirs(data) && platform::canCreateFileIn(data)) return data;
  }
  std::string cfg = platform::configDir();
  return cfg.empty() ? "Quillomar" : cfg + kSep + "Quillomar";
}

namespace {
std::mutex exitMu;
std::vector<std::function<void()>>& exitWork() {
  static std::vector<std::function<void()>> work;
  return work;
}
}  // namespace

void atExit(std::function<void()> flush) {
  std::lock_guard l(exitMu);
  exitWork().push_back(std::move(flush));
}

void exitNow(int status) {
  std::vector<std::function<void()>> work;
  {
    std::lock_guard l(exitMu);
    work = exitWork();
  }
  for (auto& w : work) w();
  std::_Exit(status);
}

bool idleMayLookForWork(const IdleInput& in) {
  if (in.openPages > 0) return false;
  if (in.lastPageLeft == 0) {
    if (in.noPageBy == 0 || in.now < in.noPageBy) return false;
  } else if (in.now - in.lastPageLeft < 2000) {
    return false;
  }
  if (in.stayUntil > in.now) return false;
  return true;
}

void startIdleStop(App& app) {
  int64_t noPageBy = app.cfg.noBrowser ? 0 : nowMs() + kFirstPageWaitMs;
  std::thread([&app, noPageBy] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      IdleInput in{app.presence.openPages.load(), app.presence.lastPageLeft.load(),
                   app.presence.stayUntil.load(), nowMs(), noPageBy};
      if (!idleMayLookForWork(in)) continue;
      bool work = false;
      if (app.accountsWithQueued && app.accountCanSend) {
        for (int64_t id : app.accountsWithQueued())
          if (app.accountCanSend(id)) work = true;
      }
      if (work) continue;
      log::line(in.lastPageLeft == 0 ? "no page connected within two minutes and nothing left to send; stopping"
                                     : "browser closed and nothing left to send; stopping");
      exitNow(0);
    }
  }).detach();
}

}  // namespace quillomar::lifecycle
