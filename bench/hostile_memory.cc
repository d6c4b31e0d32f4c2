// The release binary's peak resident memory (VmHWM) under mixes of hostile
// local requests, each on a fresh program: imports of files that cost far
// more in objects than in text, big bodies sent to a page path, and slow
// readers of a big export.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "import_server.h"

using namespace quillomar::bench;

namespace {

constexpr const char* kGoal = "<= 600 MB";

void reportPeak(const std::string& work, pid_t pid) {
  long kib = statusKiB(pid, "VmHWM");
  if (kib < 0) return failed(work, "no peak read", kGoal);
  report(work, kib / 1024.0, "MB", -1, kGoal, kib <= 600 * 1024);
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  std::string dir = tempDir();
  int serial = 0;
  struct Run {
    std::string data;
    int port;
    std::unique_ptr<Server> server;
    std::string head(const std::string& line) const {
      return line + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " +
             keyIn(data + "-cfg") + "\r\nX-Quillomar: 1\r\n";
    }
  };
  auto fresh = [&] {
    Run r{dir + "/data" + std::to_string(++serial), freePort(), nullptr};
    r.server = std::make_unique<Server>(bin, r.data, r.port);
    return r;
  };
  const size_t big = quick() ? (size_t(4) << 20) : (size_t(29) << 20);

  {
    // Four at once: one is read, the others are turned away while it runs.
    Run run = fresh();
    std::string csv = "phone\n";
    while (csv.size() < big) csv += std::string(99, ',') + "\n";
    std::string body = "{\"countryCode\":\"60\",\"csv\":\"" + jsonEscape(csv) + "\"}";
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; ++i) ts.emplace_back([&] { (void)run.server->post("/api/contacts/import", body); });
    for (auto& t : ts) t.join();
    reportPeak("peak RSS, 4 simultaneous imports of a " + std::to_string(big >> 20) + " MiB CSV of commas",
               run.server->pid());
  }
  {
    Run run = fresh();
    const int clients = 64;
    std::string chunk(size_t(1) << 20, 'x');
    std::vector<std::thread> ts;
    for (int i = 0; i < clients; ++i)
      ts.emplace_back([&] {
        int fd = openWith(run.port, run.head("POST /") + "Content-Type: application/json\r\nContent-Length: 33554432\r\n\r\n");
        if (fd < 0) return;
        for (int k = 0; k < 32; ++k)
          if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
        close(fd);
      });
    for (auto& t : ts) t.join();
    reportPeak("peak RSS, 64 parallel 32 MiB POSTs to a page path", run.server->pid());
  }
  {
    Run run = fresh();
    size_t contacts = quick() ? 20000 : 200000;
    std::string body = "{\"countryCode\":\"60\",\"csv\":\"" + jsonEscape(customersCSV(contacts, 20240601)) + "\"}";
    auto [status, text] = run.server->post("/api/contacts/import", body);
    if (status != 200) {
      failed("peak RSS, 64 slow CSV exports", "the import did not answer 200", kGoal);
    } else {
      // Each reads a little at a time, so the answers pile up in the program
      // unless they are written as they are read.
      std::vector<int> fds;
      for (int i = 0; i < 64; ++i) fds.push_back(openWith(run.port, run.head("GET /api/contacts.csv") + "\r\n"));
      char buf[4096];
      auto start = std::chrono::steady_clock::now();
      while (seconds(start) < (quick() ? 2 : 8)) {
        for (int fd : fds)
          if (fd >= 0) (void)!recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      for (int fd : fds)
        if (fd >= 0) close(fd);
      reportPeak("peak RSS, 64 slow CSV exports of " + std::to_string(contacts) + " contacts", run.server->pid());
    }
  }
  (void)std::system(("rm -rf " + dir).c_str());
  return 0;
}
