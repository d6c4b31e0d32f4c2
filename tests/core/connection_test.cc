/*
 * Runs a ConnectionServer on a free loopback port in a thread of its own and speaks raw bytes to
 * it, so that tests can send half a request, a slow body or several requests at once. The routes
 * differ in whether they read the body, which decides what is left on the connection for the
 * server to deal with. Each test gets a fresh server with short limits, which a derived fixture
 * can replace.
 */
#include "core/connection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "core/http.h"
#include "support/raw_http.h"

namespace quillomar::server {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::RawConnection;

// Short limits, so that each deadline shows within a test; two workers, so
// that anything holding one shows at once.
Limits quick() {
  Limits l;
  l.headers = 1s;
  l.idle = 1s;
  l.bodyBase = 1s;
  l.bodyRate = 1u << 20;
  l.maxHeader = 4096;
  l.preread = 1024;
  l.maxConnections = 16;
  l.workers = 2;
  return l;
}

class ConnectionServerTest : public ::testing::Test {
 protected:
  // Called from SetUp, not from a constructor, so an override in a derived fixture takes effect
  // before the server is built.
  virtual Limits limits() { return quick(); }

  void SetUp() override {
    s_ = std::make_unique<ConnectionServer>(limits());
    r_.post("/echo", [](http::Ctx& c) {
      auto body = c.body();
      if (!body) return fail(c.res, 400, "The body could not be read.");
      writeJSON(c.res, 200, ojson{{"size", body->size()}});
    });
    // Answers without calling body(), so whatever body the client sent or announced is still
    // unread when the handler returns.
    r_.post("/ignore", [](http::Ctx& c) { writeJSON(c.res, 200, ojson{{"ignored", true}}); });
    r_.get("/hello", [](http::Ctx& c) { writeJSON(c.res, 200, ojson{{"hello", true}}); });
    s_->set_payload_max_length(http::kMaxBody);
    r_.mount(*s_, [](http::Ctx& c) { http::plain(c.res, 404, "404 page not found"); });
    // Bound before the thread starts, so port_ is already set when a test first connects.
    port_ = s_->bind_to_any_port("127.0.0.1");
    t_ = std::thread([this] { s_->listen_after_bind(); });
  }
  void TearDown() override {
    // Stopping lets listen_after_bind return; without it the join would never end, and a thread
    // still joinable when destroyed terminates the program.
    s_->stop();
    t_.join();
  }

  // The announced length is separate from the body, so a test can promise more than it sends: 1 <<
  // 20 with an empty body sends the headers alone.
  std::string post(const std::string& path, size_t length, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n" + body;
  }
  bool helloAnswers() {
    RawConnection c(port_, 3000);
    c.send("GET /hello HTTP/1.1\r\nHost: x\r\n\r\n");
    return c.read().status == 200;
  }

  http::Router r_;
  std::unique_ptr<ConnectionServer> s_;
  int port_ = 0;
  std::thread t_;
};

TEST_F(ConnectionServerTest, HeadersHaveAnOverallDeadline) {
  RawConnection c(port_);
  c.send("GET /hello HTTP/1.1\r\n");
  auto start = Clock::now();
  bool closed = false;
  // The blank line that ends the headers never comes, but a new line arrives each round. A
  // deadline restarted by every arrival would never pass, and the loop would end at 5 s with
  // closed still false.
  while (!closed && Clock::now() - start < 5s) {
    c.send("X-Slow: 1\r\n");
    closed = c.heardFrom(200);
  }
  EXPECT_TRUE(closed);
  // Shows that the limit closed it and not the first bytes. The clock starts just after the first
  // send, so 900 ms leaves some room below the 1 s limit.
  EXPECT_GE(Clock::now() - start, 900ms);
  EXPECT_FALSE(c.read().complete);
}

TEST_F(ConnectionServerTest, BodiesHaveADeadlineByTheirLength) {
  // 1 MiB may take 1 s plus 1 s at 1 MiB/s; at 10 KiB/s it does not make it.
  RawConnection slow(port_, 6000);
  slow.send(post("/echo", 1 << 20, ""));
  auto start = Clock::now();
  while (Clock::now() - start < 5s && !slow.heardFrom(100)) slow.send(std::string(1024, 'a'));
  auto r = slow.read();
  ASSERT_TRUE(r.complete);
  // The status is the /echo handler's own, given when body() yields nothing. The connection has to
  // close as well, since late body bytes would otherwise be taken for the next request.
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.header("Connection"), "close");

  RawConnection fast(port_);
  fast.send(post("/echo", 1 << 20, std::string(1 << 20, 'a')));
  r = fast.read();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"size\":1048576}\n");
}

TEST_F(ConnectionServerTest, ClientsStillSendingTheirRequestHoldNoWorker) {
  std::vector<std::unique_ptr<RawConnection>> slow;
  // Six unfinished requests against two workers: if each held one, no worker would be left for
  // /hello. Odd rounds lack the end of the headers, even ones send 5 of 100 body bytes.
  for (int i = 0; i < 6; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_));
    // Half a header block, or the headers and part of a small body.
    slow.back()->send(i % 2 ? "GET /hello HTTP/1.1\r\nHost: x\r\n" : post("/echo", 100, "{\"a\":"));
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(helloAnswers()) << i;
}

TEST_F(ConnectionServerTest, OneConnectionCarriesRequestsInOrder) {
  RawConnection c(port_);
  // An unread body, a request behind it in the same packet, and a body.
  c.send(post("/ignore", 5, "hello") + "GET /hello HTTP/1.1\r\nHost: x\r\n\r\n" + post("/echo", 3, "abc"));
  // The second answer arrives only if the 5 unread bytes "hello" were skipped; left in place, they
  // would be parsed as the start of the next request line.
  for (std::string want : {"{\"ignored\":true}\n", "{\"hello\":true}\n", "{\"size\":3}\n"}) {
    auto r = c.read();
    ASSERT_TRUE(r.complete) << want;
    EXPECT_EQ(r.body, want);
    EXPECT_NE(r.header("Connection"), "close");
  }
  // Idle, it is closed after its time.
  EXPECT_TRUE(c.closedByServer(3000));
}

TEST_F(ConnectionServerTest, ABodyLeftUnreadAndNotYetHereClosesTheConnection) {
  RawConnection c(port_);
  // Of 5000 announced bytes 3000 never arrive, so the server cannot step over the body to a next
  // request. It still answers in full, then closes.
  c.send(post("/ignore", 5000, std::string(2000, 'a')));
  auto r = c.read();
  ASSERT_TRUE(r.complete);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_TRUE(c.closedByServer(3000));
}

// Idle connections are left alone for long enough that only the limit closes them.
class ConnectionLimitTest : public ConnectionServerTest {
  Limits limits() override {
    Limits l = quick();
    l.headers = l.idle = 30s;
    return l;
  }
};

TEST_F(ConnectionLimitTest, OverTheLimitTheConnectionWaitingLongestGoes) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port_));
    // The pause gives the connections a clear order of age. Sixteen fill maxConnections, so the
    // one helloAnswers opens is the seventeenth and pushes out the first, while the newest stays.
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(helloAnswers());
  EXPECT_TRUE(idle.front()->closedByServer(1000));
  EXPECT_FALSE(idle.back()->closedByServer(0));
}

TEST_F(ConnectionServerTest, OversizedHeadersCloseTheConnection) {
  RawConnection c(port_);
  // The block is complete but its 5000-byte value exceeds the 4096 allowed, so the connection ends
  // without a whole answer.
  c.send("GET /hello HTTP/1.1\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n");
  EXPECT_TRUE(c.closedByServer(2000));
  EXPECT_FALSE(c.read().complete);
}

}  // namespace
}  // namespace quillomar::server
