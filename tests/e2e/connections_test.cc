// The real program with clients that are slow, hold streams open, or send
// requests without a length: the page's requests still get their answers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "support/raw_http.h"
#include "support/server_process.h"

namespace quillomar {
namespace {

using testing::RawConnection;
using testing::ServerProcess;

std::string request(const ServerProcess& s, const std::string& line, const std::string& extra = "") {
  return line + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) + "\r\nX-Quillomar: 1\r\n" + s.keyHeader() + extra + "\r\n";
}

int threadsOf(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// Clients that never finish their headers, a line every so often.
std::vector<std::unique_ptr<RawConnection>> trickling(const ServerProcess& s, int n) {
  std::vector<std::unique_ptr<RawConnection>> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(std::make_unique<RawConnection>(s.port()));
    out.back()->send("GET /api/contacts HTTP/1.1\r\n");
  }
  return out;
}

TEST(Connections, PageRequestsGetThroughWhileSlowClientsHangOn) {
  ServerProcess s;
  auto slow = trickling(s, 100);
  testing::EventStream page(s);
  ASSERT_TRUE(page.opened());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    for (auto& c : slow) ASSERT_TRUE(c->send("X-Slow: " + std::to_string(round) + "\r\n"));
    auto cli = s.client();
    cli->set_read_timeout(5);
    auto r = cli->Get("/api/contacts");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  for (auto& c : slow) EXPECT_FALSE(c->closedByServer(0));
}

TEST(Connections, ThousandSlowClientsTakeNoThreads) {
  ServerProcess s;
  ASSERT_EQ(s.get("/api/contacts")->status, 200);
  int before = threadsOf(s.pid());
  auto slow = trickling(s, 1000);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (auto& c : slow) c->send("X-Slow: 1\r\n");
  auto cli = s.client();
  cli->set_read_timeout(5);
  auto r = cli->Get("/api/contacts");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200);
  EXPECT_LE(threadsOf(s.pid()), before + 4);
}

// Without Content-Length or chunked encoding a request has no body: it is
// answered at once, as with an empty one, also when the client has closed
// its sending side.
TEST(Connections, RequestsWithoutALengthHaveAnEmptyBody) {
  ServerProcess s;
  for (std::string line : {"PATCH /api/contacts/1", "PUT /api/contacts/1/tags", "POST /api/contacts",
                           "DELETE /api/templates/99", "PATCH /api/nothing", "DELETE /api/nothing"}) {
    RawConnection empty(s.port());
    ASSERT_TRUE(empty.send(request(s, line, "Content-Length: 0\r\n")));
    auto want = empty.read();
    ASSERT_TRUE(want.complete) << line;
    for (bool halfClose : {false, true}) {
      SCOPED_TRACE(line + (halfClose ? ", half-closed" : ""));
      // Well short of the time a server that waits for a body would take.
      RawConnection c(s.port(), 3000);
      ASSERT_TRUE(c.send(request(s, line)));
      if (halfClose) c.halfClose();
      auto got = c.read();
      ASSERT_TRUE(got.complete);
      EXPECT_EQ(got.status, want.status);
      EXPECT_EQ(got.body, want.body);
    }
  }
}

TEST(Connections, EventStreamsPastTheLimitAreRefused) {
  ServerProcess s;
  std::vector<std::unique_ptr<testing::EventStream>> pages;
  for (int i = 0; i < 16; ++i) {
    pages.push_back(std::make_unique<testing::EventStream>(s));
    ASSERT_TRUE(pages.back()->opened());
  }
  auto refused = [&] {
    RawConnection c(s.port());
    c.send(request(s, "GET /api/events"));
    return c.read();
  };
  auto r = refused();
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(r.body, "{\"error\":\"Too many Quillomar pages are open.\"}\n");
  EXPECT_EQ(s.get("/api/contacts")->status, 200);

  pages.front()->close();
  bool reopened = false;
  for (int i = 0; i < 50 && !reopened; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RawConnection c(s.port());
    c.send(request(s, "GET /api/events"));
    reopened = c.read().status == 200;
  }
  EXPECT_TRUE(reopened);
}

}  // namespace
}  // namespace quillomar
