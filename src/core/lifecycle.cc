#include "core/lifecycle.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/pagekey.h"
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

std::string configFolder() {
  std::string cfg = platform::configDir();
  return cfg.empty() ? "" : cfg + kSep + "Quillomar";
}

std::pair<std::string, Status> holdInstance(Instance& inst, const std::string& localURL, bool retry) {
  if (!kRelease) return {"", {}};
  std::string dir = configFolder();
  if (dir.empty()) return {"", {}};
  if (auto st = platform::makePrivateDir(dir); !st) {
    log::line("[data] " + st.message() + "; running without the single-instance rule");
    return {"", {}};
  }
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

namespace {

// 1.5 s for each part of an exchange with a local copy.
std::unique_ptr<httplib::Client> localClient(const std::string& url) {
  auto cli = std::make_unique<httplib::Client>(url);
  cli->set_connection_timeout(1, 500000);
  cli->set_read_timeout(1, 500000);
  cli->set_write_timeout(1, 500000);
  return cli;
}

httplib::Headers withKey(const std::string& key) {
  return {{"X-Quillomar", "1"}, {"Authorization", "Bearer " + key}};
}

}  // namespace

Answer proveRunning(const std::string& url, const std::string& key) {
  if (!window::localPage(url) || key.empty()) return Answer::other;
  auto challenge = pagekey::newKey();
  if (!challenge) return Answer::other;
  auto res = localClient(url)->Get(std::string(pagekey::kProofPath) + "?challenge=" + *challenge);
  if (!res) return Answer::none;
  if (res->status != 200) return Answer::other;
  auto body = json::parse(res->body, nullptr, false);
  if (!body.is_object() || !body.contains("proof") || !body["proof"].is_string()) return Answer::other;
  std::string port = url.substr(std::string("http://127.0.0.1:").size());
  std::string expected = pagekey::proof(key, port, *challenge);
  return !expected.empty() && pagekey::same(body["proof"].get<std::string>(), expected) ? Answer::own : Answer::other;
}

bool wakeRunning(const std::string& url, const std::string& key) {
  if (!window::localPage(url)) return false;
  auto res = localClient(url)->Post("/api/wake", withKey(key), "", "");
  return res && res->status == 200;
}

std::optional<std::string> lockHolder() {
  if (!kRelease) return std::nullopt;
  std::string dir = configFolder();
  std::string path = dir + kSep + "instance.lock";
  if (dir.empty() || !files::exists(path)) return std::nullopt;
  auto f = platform::openReadWrite(path);
  if (!f) return std::nullopt;
  // Taken only for this look; closing the file gives it back at once.
  if (platform::lockFile(*f)) return std::nullopt;
  auto text = platform::readAll(*f);
  return text ? trimAsciiSpace(*text) : "";
}

int quitRunning(const Config& cfg, const std::string& key) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::set<std::string> asked;
  for (;;) {
    auto held = lockHolder();
    std::vector<std::string> urls;
    if (held && window::localPage(*held)) urls.push_back(*held);
    if (urls.empty() || urls[0] != cfg.localURL()) urls.push_back(cfg.localURL());
    bool ownRuns = false;
    for (const auto& url : urls) {
      if (proveRunning(url, key) != Answer::own) continue;
      ownRuns = true;
      if (asked.insert(url).second) {
        log::line("asking the running copy to quit: " + url);
        (void)localClient(url)->Post("/api/quit", withKey(key), "", "");
      }
    }
    if (!ownRuns && !held) {
      log::line(asked.empty() ? "no copy of Quillomar is running" : "the running copy has quit");
      return 0;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      log::line("a copy of Quillomar is still running and could not be stopped");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
}

void startFailed(const std::string& message) {
  log::line(message);
  platform::showStartFailure(message);
  exitNow(1);
}

std::string portHeldMessage(const std::string& port) {
  return "port " + port + " is used by another program (not this user's Quillomar); set PORT to choose another port";
}

std::string appDir() {
  std::string exe = platform::exePath();
  if (exe.empty()) return "";
  std::string resolved = files::canonical(exe);
  std::string p = resolved.empty() ? exe : resolved;
  auto bundle = p.find(".app/Contents/MacOS");
  if (bundle != std::string::npos) return files::parent(p.substr(0, bundle + 4));
  return files::parent(p);
}

std::string defaultDataDir() {
  std::string dir = appDir();
  if (!dir.empty()) {
    std::string data = dir + kSep + "Quillomar-data";
    auto st = platform::makePrivateDir(data);
    if (st && platform::canCreateFileIn(data)) return data;
    if (!st && st.error().code == ErrorCode::kForbidden) log::line("[data] " + st.message() + "; using the Quillomar folder in the user's settings instead");
  }
  std::string cfg = platform::configDir();
  return cfg.empty() ? "Quillomar" : cfg + kSep + "Quillomar";
}

namespace {
Mutex exitMu;
std::vector<std::function<void()>>& exitWork() REQUIRES(exitMu) {
  static std::vector<std::function<void()>> work;
  return work;
}
}  // namespace

void atExit(std::function<void()> flush) {
  MutexLock l(exitMu);
  exitWork().push_back(std::move(flush));
}

void exitNow(int status) {
  std::vector<std::function<void()>> work;
  {
    MutexLock l(exitMu);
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
