// A fresh request of the page while hundreds of clients hold requests open:
// bodies that trickle, a length with nothing behind it, chunked bodies that
// never end. The figure is the slowest of five answers beside each crowd.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "import_server.h"

using namespace quillomar::bench;

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  std::string dir = tempDir();
  int port = freePort();
  Server server(bin, dir + "/data", port);
  if (!server.up()) {
    failed("page answer beside 1,000 slow clients", "the program did not start", "< 1 s");
    return 0;
  }
  std::string head = "POST /api/contacts/import HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nX-Quillomar: 1\r\n";
  struct Shape {
    std::string name, bytes;
    int count;
  };
  std::vector<Shape> shapes = {
      {"600 trickled 32 MiB bodies", head + "Content-Length: 33554432\r\n\r\n{\"csv\":\"", 600},
      {"1,000 lengths with nothing sent", head + "Content-Length: 99999999999\r\n\r\n", 1000},
      {"1,000 endless chunked bodies", head + "Transfer-Encoding: chunked\r\n\r\n10000\r\n{", 1000},
  };
  for (auto& s : shapes) {
    std::vector<int> fds;
    for (int i = 0; i < s.count; ++i) fds.push_back(openWith(port, s.bytes));
    double worst = 0;
    bool answered = true;
    for (int i = 0; i < 5; ++i) {
      for (int fd : fds)
        if (fd >= 0) (void)!send(fd, " ", 1, MSG_NOSIGNAL);
      auto start = std::chrono::steady_clock::now();
      auto [status, body] = server.get("/api/contacts");
      worst = std::max(worst, seconds(start));
      answered = answered && status == 200;
    }
    for (int fd : fds)
      if (fd >= 0) close(fd);
    std::string work = "page answer beside " + s.name;
    if (!answered) failed(work, "not answered", "< 1 s");
    else report(work, worst * 1000, "ms", -1, "< 1 s", worst < 1);
  }
  return 0;
}
