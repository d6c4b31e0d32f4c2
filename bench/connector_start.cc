// What the connector compiled into the program costs at start: writing it to
// the cache folder and checking a copy that is there, and the release binary
// without the mock mode, from start to its first answer and to the
// connector's first answer, with the cache folder empty and with the copy in it.
#include <filesystem>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/platform.h"
#include "import_server.h"
#include "whatsapp/connector/bundle.h"

using namespace quillomar::bench;
namespace wc = quillomar::whatsapp::connector;

namespace {

struct Start {
  double http = -1;       // first answer of the server
  double connector = -1;  // the first account's first state from the connector
};

// The connector's first word: any state past "starting" and "connecting" (an
// offline machine gets the network failure, an online one a QR code).
Start startOnce(const std::string& bin, const std::string& dir, const std::string& cache) {
  Start out;
  int port = freePort();
  auto start = std::chrono::steady_clock::now();
  // The real connector: node is found on PATH.
  pid_t pid = startProgram(bin, dir, dir + "-cfg", port,
                           {"XDG_CACHE_HOME=" + cache, std::string("PATH=") + (getenv("PATH") ? getenv("PATH") : "")});
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(0, 20000);
  while (seconds(start) < 10) {
    if (out.http < 0) {
      if (auto r = c.Get("/base.css", keyHeaders(dir + "-cfg")); r && r->status == 200) out.http = seconds(start);
    } else if (auto r = c.Get("/api/accounts", keyHeaders(dir + "-cfg")); r && r->status == 200) {
      auto j = quillomar::parseJSON(r->body);
      std::string status = j && (*j)["accounts"].is_array() && !(*j)["accounts"].empty()
                               ? (*j)["accounts"][0].value("status", "")
                               : "";
      if (!status.empty() && status != "starting" && status != "connecting") {
        out.connector = seconds(start);
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  stopProgram(pid);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  std::string dir = tempDir();
  int runs = quick() ? 3 : 10;
  const auto script = wc::bundledScript();
  const auto hash = wc::bundledScriptHash();
  const double mb = script.size() / 1048576.0;

  double write = 1e9, check = 1e9;
  for (int i = 0; i < runs; ++i) {
    std::string folder = dir + "/w" + std::to_string(i) + "/Quillomar";
    auto t = std::chrono::steady_clock::now();
    auto r = wc::installScript(folder, script, hash);
    write = std::min(write, seconds(t));
    t = std::chrono::steady_clock::now();
    auto again = wc::installScript(folder, script, hash);
    check = std::min(check, seconds(t));
    if (!r || !again) {
      failed("connector script written to the cache folder", r ? again.message() : r.message(), "<= 50 ms");
      return 0;
    }
  }
  char work[128];
  std::snprintf(work, sizeof work, "connector script (%.1f MB) written to an empty cache folder", mb);
  report(work, write * 1000, "ms", -1, "<= 50 ms", write <= 0.05);
  report("connector script checked, identical copy in place", check * 1000, "ms", -1, "<= 20 ms", check <= 0.02);

  if (quillomar::platform::findOnPath("node").empty()) {
    failed("start to the connector's first answer", "node is not installed", "-");
    return 0;
  }
  Start fresh{1e9, 1e9}, present{1e9, 1e9};
  for (int i = 0; i < runs; ++i) {
    std::string cache = dir + "/c" + std::to_string(i);
    std::string data = dir + "/d" + std::to_string(i);
    auto a = startOnce(bin, data + "a", cache);
    auto b = startOnce(bin, data + "b", cache);
    if (a.http < 0 || a.connector < 0 || b.http < 0 || b.connector < 0) {
      failed("start to the connector's first answer", "no answer within 10 s", "-");
      return 0;
    }
    fresh.http = std::min(fresh.http, a.http);
    fresh.connector = std::min(fresh.connector, a.connector);
    present.http = std::min(present.http, b.http);
    present.connector = std::min(present.connector, b.connector);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  report("start to first answer, real connector, its script written at this start", fresh.http * 1000, "ms", -1,
         "<= 100 ms", fresh.http <= 0.1);
  part("↳ the same with the script already in the cache folder", present.http * 1000, "ms", -1);
  report("start to the connector's first answer, its script written at this start", fresh.connector * 1000, "ms",
         present.connector * 1000, "<= 1.2x the start with the script in place",
         fresh.connector <= present.connector * 1.2);
  return 0;
}
