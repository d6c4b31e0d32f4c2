#include "window/launcher.h"

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "core/files.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/platform.h"
#include "window/native.h"

namespace quillomar::window {
namespace {

// How the window child ended, handed from its waiting task to the opener:
// a queue of one result. `error` is empty for a normal close.
struct ChildEnd {
  Mutex mu;
  CondVar cv;
  // Set before the waiting task starts and released by it under mu, after
  // which kill() no longer touches it (done).
  platform::Process proc;
  // State below is guarded by mu.
  bool done GUARDED_BY(mu) = false;
  std::string error GUARDED_BY(mu);

  // Kills only a child that has not been reaped, so a reused id is never hit.
  void kill() {
    MutexLock lock(mu);
    if (!done) platform::killProcess(proc);
  }
};

std::string endText(const Result<int>& r) {
  if (!r) return r.message();
  return *r == 0 ? "" : "exit status " + std::to_string(*r);
}

std::string withError(const std::string& text, const std::string& error) {
  return error.empty() ? text : text + " " + error;
}

void reapDetached(platform::Process p) {
  std::thread([p]() mutable {
    (void)platform::waitProcess(p);
    platform::releaseProcess(p);
  }).detach();
}

bool isFile(const std::string& path) { return files::isFile(path); }

}  // namespace

bool localPage(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (url.rfind(prefix, 0) != 0) return false;
  std::string port = url.substr(prefix.size());
  if (port.empty() || port.size() > 5) return false;
  for (char c : port)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string keyedAddress(const std::string& url, const std::string& key) {
  return key.empty() ? url : url + "/?key=" + key;
}

void openBrowser(const std::string& address, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  platform::openDefault(address);
}

bool ownWindow(const std::string& url, PageLoaded loaded, const Launch& how) {
#ifdef _WIN32
  if (how.windowProgram.empty() && !nativeWindowBuilt()) {
    log::line("no built-in window here; opening Microsoft Edge in application mode");
    return false;
  }
#endif
  std::string program = how.windowProgram.empty() ? platform::exePath() : how.windowProgram;
  if (program.empty()) return false;
  std::vector<std::pair<std::string, std::string>> env;
  if (!how.key.empty()) env.push_back({kKeyVariable, how.key});
  auto started = platform::startProcess(program, {"--window", url}, env);
  if (!started) return false;

  auto end = std::make_shared<ChildEnd>();
  end->proc = *started;
  std::thread([end] {
    auto r = platform::waitProcess(end->proc);
    MutexLock lock(end->mu);
    end->done = true;
    end->error = endText(r);
    platform::releaseProcess(end->proc);
    end->cv.notify_all();
  }).detach();

  if (!loaded) {
    MutexLock lock(end->mu);
    end->cv.wait(lock, [&]() REQUIRES(end->mu) { return end->done; });
    std::string error = end->error;
    lock.unlock();
    if (error.empty()) return true;
    log::line("own window not available, using a browser: " + error);
    return false;
  }

  const auto deadline = std::chrono::steady_clock::now() + how.pageWait;
  for (;;) {
    MutexLock lock(end->mu);
    auto wake = std::min(std::chrono::steady_clock::now() + how.tick, deadline);
    if (end->cv.wait_until(lock, wake, [&]() REQUIRES(end->mu) { return end->done; })) {
      std::string error = end->error;
      lock.unlock();
      log::line(withError("the window closed before the page loaded, using a browser:", error));
      return false;
    }
    lock.unlock();
    if (std::chrono::steady_clock::now() >= deadline) {
      log::line("the window showed nothing, using a browser");
      end->kill();
      return false;
    }
    if (loaded()) break;
  }

  // The page is up; when the window dies under it, the user still needs one.
  std::thread([end, url, how] {
    MutexLock lock(end->mu);
    end->cv.wait(lock, [&]() REQUIRES(end->mu) { return end->done; });
    std::string error = end->error;
    lock.unlock();
    if (error.empty()) return;
    log::line("the window stopped unexpectedly, opening a browser: " + error);
    std::string address = keyedAddress(url, how.key);
    if (!appModeBrowser(address)) openBrowser(address, how.browserDelay);
  }).detach();
  return true;
}

std::vector<std::string> appModeCandidates() {
  std::vector<std::string> out;
#ifdef _WIN32
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    std::string base = platform::envVar(var);
    if (base.empty()) continue;
    for (auto rel : {"Microsoft\\Edge\\Application\\msedge.exe", "Google\\Chrome\\Application\\chrome.exe"}) {
      std::string cand = base + "\\" + rel;
      if (isFile(cand)) out.push_back(cand);
    }
  }
#else
  for (const char* name : {"microsoft-edge", "microsoft-edge-stable", "google-chrome", "google-chrome-stable",
                           "chromium", "chromium-browser"}) {
    std::string path = platform::findOnPath(name);
    if (!path.empty() && isFile(path)) out.push_back(path);
  }
#endif
  return out;
}

bool appModeBrowser(const std::string& url) {
  for (const auto& browser : appModeCandidates()) {
    std::vector<std::string> args{"--app=" + url, "--new-window"};
#ifndef _WIN32
    // Chromium refuses to start as root with its sandbox on.
    if (platform::runningAsRoot()) args.push_back("--no-sandbox");
#endif
    auto p = platform::startProcess(browser, args, {}, true);
    if (!p) continue;
    reapDetached(*p);
    return true;
  }
  return false;
}

void showApp(const std::string& url, PageLoaded loaded, const Launch& how) {
  if (!localPage(url)) return;
  std::string address = keyedAddress(url, how.key);
  if (!how.windowOff) {
    if (ownWindow(url, loaded, how)) return;
    if (appModeBrowser(address)) return;
  }
  openBrowser(address, how.browserDelay);
}

std::string microphoneSettingsAddress() {
#ifdef _WIN32
  return "ms-settings:privacy-microphone";
#else
  return "";
#endif
}

bool viewerMain(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--window") return false;
  if (!localPage(argv[2])) std::exit(2);
  std::string key = platform::envVar(kKeyVariable);
  if (!nativeWindow(keyedAddress(argv[2], key))) std::exit(3);
  return true;
}

}  // namespace quillomar::window
