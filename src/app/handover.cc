/*
 * Talks over local HTTP to another running copy. proveRunning sends a random challenge and
 * compares the reply with a proof computed from the key, so the key can be held back until the
 * other side has shown it knows it. quitRunning repeats that proof while polling the instance
 * lock, until both are quiet or time runs out.
 */
#include "app/handover.h"

#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <httplib.h>

#include "core/json.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/pagekey.h"
#include "window/launcher.h"

namespace quillomar::handover {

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
  // No HTTP response, such as a refused connection or a timeout, gives none; a response that fails
  // a check below gives other.
  if (!res) return Answer::none;
  if (res->status != 200) return Answer::other;
  auto body = json::parse(res->body, nullptr, false);
  if (!body.is_object() || !body.contains("proof") || !body["proof"].is_string()) return Answer::other;
  // The port is the text after the prefix, such as 8080. It must equal the port the answering copy
  // mixes into its proof, or the two proofs differ.
  std::string port = url.substr(std::string("http://127.0.0.1:").size());
  std::string expected = pagekey::proof(key, port, *challenge);
  return !expected.empty() && pagekey::same(body["proof"].get<std::string>(), expected) ? Answer::own : Answer::other;
}

bool wakeRunning(const std::string& url, const std::string& key) {
  if (!window::localPage(url)) return false;
  auto res = localClient(url)->Post("/api/wake", withKey(key), "", "");
  return res && res->status == 200;
}

int quitRunning(const Config& cfg, const std::string& key) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::set<std::string> asked;
  for (;;) {
    auto held = lifecycle::lockHolder();
    std::vector<std::string> urls;
    if (held && window::localPage(*held)) urls.push_back(*held);
    if (urls.empty() || urls[0] != cfg.localURL()) urls.push_back(cfg.localURL());
    bool ownRuns = false;
    for (const auto& url : urls) {
      if (proveRunning(url, key) != Answer::own) continue;
      ownRuns = true;
      // insert reports true on the first sighting, so an address gets one quit request and later
      // rounds just watch it.
      if (asked.insert(url).second) {
        log::line("asking the running copy to quit: " + url);
        (void)localClient(url)->Post("/api/quit", withKey(key), "", "");
      }
    }
    // Both signs are needed, because a copy can hold the lock while it does not answer.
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

}  // namespace quillomar::handover
