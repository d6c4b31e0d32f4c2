/*
 * Decides whether this process may run, where its data goes and when it ends. In a release build a
 * start locks instance.lock and writes its address there, which a refused start or lockHolder then
 * reads back. Failed starts and the idle thread both end in exitNow, which runs the work
 * registered through atExit before the process goes.
 */
#include "core/lifecycle.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/text.h"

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
  // With retry, 40 attempts with 39 pauses of 250 ms give a copy that is shutting down just under
  // ten seconds to let go.
  int attempts = retry ? 40 : 1;
  std::string content;
  for (int i = 0; i < attempts; ++i) {
    auto f = platform::openReadWrite(path);
    if (!f) return {"", {}};
    if (platform::lockFile(*f)) {
      // A second start then cannot find this copy's page to hand over to.
      if (auto st = platform::replaceContent(*f, localURL); !st)
        log::line("[data] the address could not be written into " + path + ": " + st.message());
      // The lock lasts as long as the file is open, so it moves to the caller's Instance; left in
      // f, it would be dropped on return.
      inst.file = std::move(*f);
      return {"", {}};
    }
    auto text = platform::readAll(*f);
    content = text ? trimAsciiSpace(*text) : "";
    f->close();
    if (i + 1 < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  // Text that does not start with the loopback prefix gives an empty URL, but the start is refused
  // all the same.
  std::string url = content.size() > 16 && content.rfind("http://127.0.0.1:", 0) == 0 ? content : "";
  return {url, err("another copy of Quillomar is running")};
}

std::optional<std::string> lockHolder() {
  if (!kRelease) return std::nullopt;
  std::string dir = configFolder();
  std::string path = dir + kSep + "instance.lock";
  // Checked first because openReadWrite creates a missing file, and a mere look must not leave one
  // behind.
  if (dir.empty() || !files::exists(path)) return std::nullopt;
  auto f = platform::openReadWrite(path);
  if (!f) return std::nullopt;
  // Taken only for this look; closing the file gives it back at once.
  if (platform::lockFile(*f)) return std::nullopt;
  auto text = platform::readAll(*f);
  // An empty string still means that the lock is held, only with no readable address; nullopt
  // means that no holder was found.
  return text ? trimAsciiSpace(*text) : "";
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
  // Adding 4 keeps ".app", so /Apps/Q.app/Contents/MacOS/q gives /Apps, the folder that holds the
  // bundle.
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
  // With no configuration folder either, the result is a relative path, which depends on the
  // working directory.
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
    // Copied so that the work runs without exitMu; a flush that calls atExit would otherwise
    // deadlock.
    work = exitWork();
  }
  for (auto& w : work) w();
  std::_Exit(status);
}

bool idleMayLookForWork(const IdleInput& in) {
  if (in.openPages > 0) return false;
  if (in.lastPageLeft == 0) {
    // No page has left yet: a noPageBy of 0 never counts as idle, any other value does once now
    // reaches it.
    if (in.noPageBy == 0 || in.now < in.noPageBy) return false;
  } else if (in.now - in.lastPageLeft < 2000) {
    // With lastPageLeft at 10000, a now of 11999 is too early and 12000 passes, so a page that
    // reloads quickly does not end the process.
    return false;
  }
  if (in.stayUntil > in.now) return false;
  return true;
}

void startIdleStop(App& app) {
  int64_t noPageBy = app.cfg.noBrowser ? 0 : nowMs() + kFirstPageWaitMs;
  // The detached thread keeps a reference to app, which must therefore live until the process
  // ends.
  std::thread([&app, noPageBy] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      IdleInput in{app.presence.openPages.load(), app.presence.lastPageLeft.load(),
                   app.presence.stayUntil.load(), nowMs(), noPageBy};
      if (!idleMayLookForWork(in)) continue;
      bool work = false;
      // Unless both callbacks are set, no work is seen and idleness alone stops the process.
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
