// The release binary from start to its first answer (on a fresh data folder and
// on one an earlier start made), its idle memory and the libraries it maps.
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "import_server.h"

using namespace quillomar::bench;

namespace {

// Distinct shared libraries in the process's memory map; -1 when it is gone.
int sharedLibraries(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  if (!in) return -1;
  std::set<std::string> libs;
  std::string line;
  while (std::getline(in, line)) {
    auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash);
    if (path.find(".so") != std::string::npos) libs.insert(path);
  }
  return int(libs.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  std::string dir = tempDir();
  int runs = quick() ? 3 : 10;
  long rss = 0, anon = 0;
  int libs = -1;
  // One start on the data folder `n`: the seconds to its first answer, or
  // more than 10 when none came. `idle` also takes the memory figures.
  auto startOnce = [&](int n, bool idle) {
    int port = freePort();
    auto start = std::chrono::steady_clock::now();
    pid_t pid = startProgram(bin, dir + "/d" + std::to_string(n), dir + "/cfg" + std::to_string(n), port);
    httplib::Client c("127.0.0.1", port);
    c.set_connection_timeout(0, 20000);
    for (;;) {
      auto r = c.Get("/base.css", keyHeaders(dir + "/cfg" + std::to_string(n)));
      if (r && r->status == 200) break;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      if (seconds(start) > 10) break;
    }
    double took = seconds(start);
    if (idle) {
      std::this_thread::sleep_for(std::chrono::seconds(2));
      rss = statusKiB(pid, "VmRSS");
      anon = statusKiB(pid, "RssAnon");
      libs = sharedLibraries(pid);
    }
    stopProgram(pid);
    return took;
  };
  // The first start on a machine creates the database; later ones find it.
  double best = 1e9, again = 1e9;
  for (int i = 0; i < runs; ++i) best = std::min(best, startOnce(i, i == runs - 1));
  for (int i = 0; i < runs; ++i) again = std::min(again, startOnce(0, false));
  std::string cleanup = "rm -rf " + dir;
  (void)system(cleanup.c_str());
  if (best > 10) failed("start to first answer", "no answer within 10 s", "<= 100 ms");
  else {
    report("start to first answer", best * 1000, "ms", -1, "<= 100 ms", best <= 0.1);
    if (again <= 10) part("↳ with the data folder of an earlier start", again * 1000, "ms", -1);
  }
  if (rss <= 0) failed("idle memory (RSS)", "the process was gone", "<= 15 MB");
  else {
    // Shared-library pages count in RSS too; the private part says how much is ours.
    char work[96];
    std::snprintf(work, sizeof work, "idle memory (RSS) 2 s after the first answer, %.1f MB of it private", anon / 1024.0);
    report(work, rss / 1024.0, "MB", -1, "<= 15 MB", rss / 1024.0 <= 15);
  }
  if (libs < 0) failed("shared libraries mapped at idle", "the process was gone", "<= 40");
  else
    std::printf("BENCH\tshared libraries mapped at idle\t%d\t-\t-\t<= 40\t%s\n", libs, libs <= 40 ? "met" : "MISSED");
  return 0;
}
