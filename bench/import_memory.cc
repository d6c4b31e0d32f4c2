// Memory given back after big work: the release binary's RSS after a
// 250,000-row CSV import through POST /api/contacts/import, once the import
// has answered and then after up to 10 s of rest.
#include <atomic>
#include <fstream>

#include "import_server.h"

using namespace quillomar::bench;

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  size_t rows = quick() ? 20000 : 250000;
  std::string dir = tempDir();

  std::string csv = customersCSV(rows, 20240601);
  std::string body = "{\"countryCode\":\"60\",\"csv\":\"" + jsonEscape(csv) + "\"}";
  csv.clear();

  const std::string work = "RSS 10 s after a " + std::to_string(rows) + "-row import";
  int port = freePort();
  {
    Server server(bin, dir + "/data", port);
    if (!server.up()) {
      failed(work, "the server did not start", "<= 50 MB");
      return 0;
    }
    long before = statusKiB(server.pid(), "VmRSS");
    std::atomic<bool> importing{true};
    std::atomic<long> peak{0};
    std::thread watch([&] {
      while (importing) {
        peak = std::max(peak.load(), statusKiB(server.pid(), "VmRSS"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    auto [status, text] = server.post("/api/contacts/import", body);
    importing = false;
    watch.join();
    if (status != 200) {
      std::fprintf(stderr, "import failed: %s\n", text.c_str());
      failed(work, "the import did not answer 200", "<= 50 MB");
      return 0;
    }
    long answered = statusKiB(server.pid(), "VmRSS");
    // The goal is to be back within 10 s; the figure is where it stands then,
    // with the time it took to get under the goal.
    auto start = std::chrono::steady_clock::now();
    double under = -1;
    long now = answered;
    while (seconds(start) < 10) {
      now = statusKiB(server.pid(), "VmRSS");
      if (under < 0 && now <= 50 * 1024) under = seconds(start);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    now = statusKiB(server.pid(), "VmRSS");
    report(work, now / 1024.0, "MB", -1, "<= 50 MB", now > 0 && now <= 50 * 1024);
    char line[160];
    std::snprintf(line, sizeof line, "↳ before the import %.1f MB, peak %.0f MB, at the answer %.0f MB, under 50 MB after",
                  before / 1024.0, peak / 1024.0, answered / 1024.0);
    if (under >= 0) part(line, under, "s", -1);
    else part(std::string(line) + " (never)", 10, "s", -1);
  }
  (void)std::system(("rm -rf " + dir + " " + dir + "/data-cfg").c_str());
  return 0;
}
