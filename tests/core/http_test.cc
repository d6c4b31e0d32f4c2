/*
 * Sends real requests through a router mounted on an httplib server, which listens on a free
 * loopback port in its own thread, to see which handler answers and with what. The remaining tests
 * call the helpers for JSON members and path ids directly, with no server. Those helpers report
 * bad input by a null pointer or a 0.
 */
#include "core/http.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/server_process.h"

namespace quillomar::http {
namespace {

// A server with one body-reading route and the router's placeholders.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r_.post("/api/things/{id}/parts/{part}", [](Ctx& c) {
      // Empty when the body cannot be taken, for instance when it is over the limit, so the route
      // words its own refusal.
      auto body = c.body();
      if (!body) return fail(c.res, 400, "The file could not be read.");
      writeJSON(c.res, 200, ojson{{"id", c.param(0)}, {"part", c.param(1)}, {"size", body->size()}});
    });
    r_.get("/api/things/{id}", [](Ctx& c) { writeJSON(c.res, 200, ojson{{"id", c.param(0)}}); });
    s_.set_payload_max_length(kMaxBody);
    r_.mount(s_, [](Ctx& c) { plain(c.res, 404, "404 page not found"); });
    port_ = s_.bind_to_any_port("127.0.0.1");
    t_ = std::thread([this] { s_.listen_after_bind(); });
  }
  void TearDown() override {
    s_.stop();
    t_.join();
  }
  Router r_;
  httplib::Server s_;
  int port_ = 0;
  std::thread t_;
};

TEST_F(RouterTest, PlaceholdersAreSingleSegments) {
  httplib::Client c("127.0.0.1", port_);
  auto r = c.Post("/api/things/7/parts/a%20b", "xyz", "text/plain");
  ASSERT_TRUE(r);
  // The segment a%20b reaches the handler decoded, and placeholders count from 0 in path order.
  EXPECT_EQ(r->body, "{\"id\":\"7\",\"part\":\"a b\",\"size\":3}\n");
  // A further segment does not fit {id}, so the fallback answers. Below, HEAD is served by the GET
  // route, while DELETE on a known path gets 404, not 405.
  EXPECT_EQ(c.Get("/api/things/7/extra")->status, 404);
  EXPECT_EQ(c.Get("/api/things/7")->status, 200);
  EXPECT_EQ(c.Head("/api/things/7")->status, 200);
  EXPECT_EQ(c.Delete("/api/things/7")->status, 404);
}

TEST_F(RouterTest, BodyOverTheLimitGetsTheRoutesAnswerAndCloses) {
  httplib::Client c("127.0.0.1", port_);
  // One byte past the limit is the smallest body refused; the exact size further down is the
  // largest accepted.
  std::string big(kMaxBody + 1, 'a');
  auto r = c.Post("/api/things/1/parts/2", big, "application/octet-stream");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "{\"error\":\"The file could not be read.\"}\n");
  EXPECT_EQ(r->get_header_value("Connection"), "close");
  std::string exact(kMaxBody, 'a');
  r = c.Post("/api/things/1/parts/2", exact, "application/octet-stream");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST(RequestReading, MembersMatchTheirKeyWithoutRegardToCase) {
  // Both "Name" and "name" are present, with the inexact one first, so the lookup must prefer the
  // exact key over the first that matches when case is ignored.
  auto body = *parseJSON(R"({"Name":"upper","name":"exact","TAGS":"t","ÄBC":"x"})");
  struct Case {
    std::string name, key;
    const char* want;  // nullptr: no member
  };
  std::vector<Case> cases = {
      {"the same key first", "name", "exact"},
      {"else one in other letter case", "tags", "t"},
      {"only ASCII letters fold", "äbc", nullptr},
      {"a longer key is another key", "tag", nullptr},
      {"absent", "phone", nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const json* m = member(body, c.key);
    if (!c.want) {
      EXPECT_EQ(m, nullptr);
      continue;
    }
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(*m, c.want);
  }
  // A body may be valid JSON without being an object; the lookup then gives null, so callers need
  // no type check first.
  EXPECT_EQ(member(json::array({1}), "name"), nullptr);
  EXPECT_EQ(member(json("name"), "name"), nullptr);
}

// Anything that is not wholly a number gives 0, as does a value out of range: the largest int64_t
// passes, and one more becomes 0 instead of wrapping or clamping. Signs other than minus, spaces
// and exponents are refused, leading zeros are not.
TEST(RequestReading, PathIdsAreWholeDecimalIntegers) {
  struct Case {
    std::string text;
    int64_t want;
  };
  std::vector<Case> cases = {
      {"42", 42},   {"007", 7}, {"-3", -3},  {"", 0},   {"1e0", 0},
      {"+1", 0},    {" 1", 0},  {"1 ", 0},   {"0x1", 0}, {"12abc", 0},
      {"9223372036854775807", 9223372036854775807}, {"9223372036854775808", 0},
  };
  for (auto& c : cases) EXPECT_EQ(pathId(c.text), c.want) << "\"" << c.text << "\"";
}

}  // namespace
}  // namespace quillomar::http
