// The real program with clients that are slow, hold streams open, or send
// requests without a length: the page's requests still get their answers.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "core/json.h"
#include "support/eventually.h"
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

// Clients that hold a request open in every way a worker could wait on:
// bodies that trickle, chunked or not, a length with nothing behind it, one
// byte past what comes with the headers, and an attachment read slowly. The
// page's requests beside them are answered all the same.
TEST(Connections, NoShapeOfSlowClientHoldsThePageOut) {
  ServerProcess s;
  auto cli = s.client();
  httplib::Headers h = {{"X-File-Name", "big.pdf"}};
  std::string pdf = "%PDF-1.4\n" + std::string(15u << 20, 'a');
  auto up = cli->Post("/api/media", h, pdf, "application/pdf");
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;
  std::string media = json::parse(up->body)["id"];

  struct Shape {
    std::string name, request, body;
    int count;
  };
  std::string import = "POST /api/contacts/import";
  std::vector<Shape> shapes = {
      {"trickled 32 MiB body", request(s, import, "Content-Length: 33554432\r\n"), "{\"csv\":\"", 64},
      {"chunked", request(s, import, "Transfer-Encoding: chunked\r\n"), "10000\r\n{\"csv\":", 64},
      {"a length with nothing sent", request(s, import, "Content-Length: 99999999999\r\n"), "", 600},
      {"one byte past the pre-read", request(s, "POST /api/contacts", "Content-Length: 65537\r\n"),
       std::string(65536, ' '), 64},
      {"an attachment read slowly", request(s, "GET /api/media/" + media), "", 64},
      {"a thousand trickled bodies", request(s, import, "Content-Length: 1000000\r\n"), "{", 1000},
  };
  for (auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < shape.count; ++i) {
      slow.push_back(std::make_unique<RawConnection>(s.port()));
      slow.back()->send(shape.request + shape.body);
    }
    for (int round = 0; round < 2; ++round) {
      for (auto& c : slow) c->send(shape.body.empty() ? "" : " ");
      auto page = s.client();
      page->set_read_timeout(10);
      auto r = page->Get("/api/contacts");
      ASSERT_TRUE(r) << httplib::to_string(r.error());
      EXPECT_EQ(r->status, 200);
      r = page->Post("/api/contacts", R"({"phone":"0123456789","countryCode":"60"})", "application/json");
      ASSERT_TRUE(r) << httplib::to_string(r.error());
      EXPECT_EQ(r->status, 200) << r->body;
    }
  }
}

// What the outer layers or the route's limit refuse is answered at the
// headers; the client never has to send the body.
TEST(Connections, RefusalsComeBeforeTheBody) {
  ServerProcess s;
  struct Case {
    std::string name, request;
    int status;
    std::string body;
  };
  std::vector<Case> cases = {
      {"over the route's limit", request(s, "POST /api/contacts/import", "Content-Length: 99999999999\r\n"), 400,
       "{\"error\":\"The file is too large or could not be read\"}\n"},
      {"an attachment over its limit", request(s, "POST /api/media", "Content-Length: 20000000\r\n"), 400,
       "{\"error\":\"The file is too large. The limit is 16 MB.\"}\n"},
      {"a body to a page", request(s, "GET /", "Content-Length: 33554432\r\n"), 413, "Request body too large\n"},
      {"a body to a page by POST", request(s, "POST /", "Content-Length: 1000\r\n"), 404, "404 page not found\n"},
      {"the guard", "POST /api/contacts HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                        "\r\nContent-Length: 33554432\r\n\r\n",
       403, "Forbidden\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection conn(s.port(), 5000);
    ASSERT_TRUE(conn.send(c.request));
    auto r = conn.read();
    ASSERT_TRUE(r.complete);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Connection"), "close");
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
  EXPECT_TRUE(testing::eventually([&] {
    RawConnection c(s.port());
    c.send(request(s, "GET /api/events"));
    return c.read().status == 200;
  }, std::chrono::seconds(5), std::chrono::milliseconds(100)));
}

}  // namespace
}  // namespace quillomar
