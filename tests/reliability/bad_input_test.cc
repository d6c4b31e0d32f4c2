// Every route that changes something, fed malformed, wrongly typed, oversized
// and hostile bodies and path ids by the real program in mock mode: each
// answers with a clear 4xx (or, where the route takes no input, its usual
// answer), never a 5xx, and the database and the data folder stay as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "core/app.h"
#include "core/http.h"
#include "app/server.h"
#include "core/text.h"
#include "reliability/snapshot.h"
#include "support/body.h"
#include "support/eventually.h"
#include "support/raw_http.h"
#include "support/server_process.h"
#include "support/workbooks.h"

namespace quillomar::testing {
namespace {

using nlohmann::json;
using namespace std::string_literals;

// Bodies that are not a JSON object at all.
const std::vector<std::pair<std::string, std::string>> kMalformed = {
    {"empty", ""},
    {"not JSON", "name=Ali&phone=0123"},
    {"cut short", R"({"name": "Ali", "phone": )"},
    {"array", R"([{"phone": "+60123456799"}])"},
    {"null", "null"},
    {"number", "42"},
    {"string", R"("+60123456799")"},
    {"deep nesting", std::string(200000, '[') + std::string(200000, ']')},
    {"invalid UTF-8", "{\"name\": \"\xff\xfe\xc0\xaf\", \"phone\": \"\xed\xa0\x80\"}"},
    {"NUL bytes", "{\"phone\":\"+6012\0" "3456799\"}"s},
    {"duplicate keys", R"({"phone": "+60123456799", "phone": ["+60123456798"]})"},
};

// The same key with a value of every wrong type.
std::vector<std::pair<std::string, std::string>> wrongTypes(const std::string& key) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [kind, v] : std::vector<std::pair<std::string, json>>{
           {"number", 1e308}, {"array", json::array({"+60123456799"})}, {"object", json{{"x", 1}}},
           {"bool", true}, {"null", nullptr}, {"huge number", json::parse("1e999999", nullptr, false)}})
    out.push_back({key + " as " + kind, json{{key, v}}.dump()});
  return out;
}

struct Case {
  std::string method, path, what, body;
  // 0: any 4xx with a JSON error. Otherwise the exact status (a route that
  // takes no input answers as usual, yet changes nothing).
  int status = 0;
};

class BadInputBattery : public ::testing::Test {
 protected:
  ServerProcess server{ServerOptions{
      .env = {{"WA_MOCK", "1"}, {"BROWSER", "true"}, {"QUILLOMAR_WINDOW", "0"}, {"QUILLOMAR_SERVER", ""}}}};

  void SetUp() override {
    // One of everything, so that a request that wrongly changes or deletes
    // something has something to change.
    ok("POST", "/api/contacts", R"({"phone": "+60123456701", "name": "Aminah"})");
    ok("PUT", "/api/contacts/1/tags", R"({"tags": "vip"})");
    ok("POST", "/api/templates", R"({"name": "Promo", "body": "Hi {name}"})");
    // Far ahead, so that the queue leaves it alone during the battery.
    ok("POST", "/api/campaigns",
       R"({"name": "Later", "body": "Hi {name}", "tags": [], "ratePerMin": 6, "scheduledAt": "2099-01-01T00:00:00Z"})");
    // The mock number is linked at start; wait until it shows.
    (void)eventually([&] { return body(server.get("/api/accounts"))["accounts"].size() > 0; },
                     std::chrono::seconds(5), std::chrono::milliseconds(100));
  }

  void ok(const std::string& method, const std::string& path, const std::string& body) {
    auto r = server.send(method, path, body);
    ASSERT_TRUE(r) << method << " " << path;
    ASSERT_EQ(r->status, 200) << method << " " << path << ": " << r->body;
  }

  // Runs one case; what went wrong is kept in `faults`, one line per case.
  void check(const Case& c) {
    std::string name = c.method + " " + c.path + " with " + c.what;
    auto before = takeSnapshot(server.dataDir());
    auto r = server.send(c.method, c.path, c.body);
    if (!r) return fault(name, "no answer: " + httplib::to_string(r.error()));
    std::string got = std::to_string(r->status) + " " + r->body.substr(0, 200);
    if (c.status && r->status != c.status) fault(name, "answered " + got);
    if (!c.status && (r->status < 400 || r->status >= 500)) fault(name, "answered " + got);
    if (!c.status && r->status >= 400 && r->status < 500 && r->status != 413) {
      auto j = json::parse(r->body, nullptr, false);
      if (!j.is_object() || !j.contains("error") || !j["error"].is_string() ||
          j["error"].get<std::string>().size() < 10)
        fault(name, "no message a user can act on: " + got);
    }
    auto after = takeSnapshot(server.dataDir());
    if (!(before == after)) fault(name, "changed:\n" + describeChange(before, after));
    if (!server.running()) fault(name, "the program died");
  }
  void fault(const std::string& name, const std::string& what) { faults += name + ": " + what + "\n"; }
  void TearDown() override { EXPECT_EQ(faults, ""); }

  std::string faults;
};

// Routes whose JSON body names what to do, with the keys they read.
struct BodyRoute {
  std::string method, path;
  std::vector<std::string> keys;
  // A JSON object of unknown keys is a valid request here: the route reads
  // nothing but optional keys, and answers as usual.
  int anyObject = 0;
};

const std::vector<BodyRoute> kBodyRoutes = {
    {"POST", "/api/contacts", {"phone", "name", "countryCode"}},
    {"PUT", "/api/contacts/1/tags", {}},
    // A body that does not say yes or no must not opt anyone back in.
    {"PATCH", "/api/contacts/1", {"opted_out"}},
    {"POST", "/api/contacts/import", {"csv", "xlsx"}},
    // Saves whatever country code it is given, an absent one as none.
    {"POST", "/api/contacts/load-folder", {}, -1},
    {"POST", "/api/templates", {"name", "body", "media"}},
    {"POST", "/api/campaigns", {"name", "body", "tags", "account", "scheduledAt", "media", "ratePerMin"}},
    {"POST", "/api/test-send", {"body", "media", "account"}},
    {"POST", "/api/inbox/done", {}},
    {"POST", "/api/inbox/reply", {"phone", "text", "account"}},
    {"PATCH", "/api/accounts/1", {"label"}},
    {"POST", "/api/accounts/1/groups/120363000000000001@g.us/import", {"agreed", "phones", "tag"}},
    {"POST", "/api/data/clear", {"what"}},
};

TEST_F(BadInputBattery, BodiesThatAreNotObjectsAreRefusedAndChangeNothing) {
  for (auto& route : kBodyRoutes)
    for (auto& [what, body] : kMalformed) {
      bool object = json::parse(body, nullptr, false).is_object();
      if (object && route.anyObject < 0) continue;
      check({route.method, route.path, what, body, object ? route.anyObject : 0});
    }
}

// Without Content-Length or chunked encoding a request has no body (the
// client libraries always send a length, so this goes by a plain socket): it
// is answered at once, as the same request with an empty body.
TEST_F(BadInputBattery, RequestsWithoutALengthAnswerAsAnEmptyBody) {
  for (auto& route : kBodyRoutes) {
    std::string name = route.method + " " + route.path + " without a length";
    auto before = takeSnapshot(server.dataDir());
    auto empty = server.send(route.method, route.path, "");
    if (!empty) {
      fault(name, "no answer to an empty body");
      continue;
    }
    RawConnection c(server.port(), 3000);
    c.send(route.method + " " + route.path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
           "\r\nX-Quillomar: 1\r\n" + server.keyHeader() + "\r\n");
    auto r = c.read();
    if (!r.complete) fault(name, "no answer within 3 s");
    else if (r.status != empty->status || r.body != empty->body)
      fault(name, "answered " + std::to_string(r.status) + " " + r.body + " where an empty body gets " +
                      std::to_string(empty->status) + " " + empty->body);
    auto after = takeSnapshot(server.dataDir());
    if (!(before == after)) fault(name, "changed:\n" + describeChange(before, after));
  }
}

TEST_F(BadInputBattery, KeysOfTheWrongTypeAreRefusedAndChangeNothing) {
  for (auto& route : kBodyRoutes)
    for (auto& key : route.keys)
      for (auto& [what, body] : wrongTypes(key)) {
        // A true value is the request itself: agreeing, or opting out.
        if ((key == "agreed" || key == "opted_out") && what == key + " as bool") continue;
        check({route.method, route.path, what, body});
      }
}

TEST_F(BadInputBattery, HostileValuesAreRefusedAndChangeNothing) {
  const std::string big(2 << 20, 'A');
  std::vector<Case> cases = {
      {"POST", "/api/contacts", "SQL in the number", R"({"phone": "0'); DROP TABLE contacts; --"})"},
      {"POST", "/api/contacts", "letters only", R"({"phone": "call me maybe", "countryCode": "60"})"},
      {"POST", "/api/contacts", "too many digits", R"({"phone": "+60123456789012345678"})"},
      {"POST", "/api/contacts", "a 2 MiB number", json{{"phone", big}}.dump()},
      {"POST", "/api/contacts/import", "CSV without a phone column", R"({"csv": "name,city\nAli,Ipoh\n"})"},
      {"POST", "/api/contacts/import", "bad Base64", R"({"xlsx": "!!!not base64!!!"})"},
      {"POST", "/api/contacts/import", "Base64 of no workbook", R"({"xlsx": "UEsDBAoAAAAAAA=="})"},
      {"POST", "/api/contacts/import", "a zip bomb's header only", R"({"xlsx": "UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA=="})"},
      {"POST", "/api/contacts/import", "a workbook of text a million runs deep",
       json{{"xlsx", base64Encode(deeplyNestedWorkbook(1000000, "notes"))}, {"countryCode", "60"}}.dump()},
      {"POST", "/api/contacts/import", "one 40,000-letter shared string behind 10,000 cells",
       json{{"xlsx", base64Encode(sharedStringAmplifier(40000, 10000))}, {"countryCode", "60"}}.dump()},
      {"POST", "/api/templates", "no name", R"({"body": "Hi"})"},
      {"POST", "/api/templates", "attachment outside the store",
       R"({"name": "X", "body": "Hi", "media": {"id": "../../app.db", "name": "a", "kind": "document"}})"},
      {"POST", "/api/campaigns", "no message", R"({"name": "X", "body": "  ", "tags": []})"},
      {"POST", "/api/campaigns", "unknown number", R"({"name": "X", "body": "Hi", "tags": [], "account": 99})"},
      {"POST", "/api/campaigns", "attachment outside the store",
       R"({"name": "X", "body": "Hi", "tags": [], "media": {"id": "../app.db", "name": "a", "kind": "image"}})"},
      {"POST", "/api/campaigns", "a time that is no time",
       R"({"name": "X", "body": "Hi", "tags": [], "scheduledAt": "tomorrow'; --"})"},
      {"POST", "/api/test-send", "unknown number", R"({"body": "Hi", "account": 99})"},
      {"POST", "/api/test-send", "nothing to send", R"({"body": ""})"},
      {"POST", "/api/inbox/reply", "no text", R"({"phone": "60123456701", "text": ""})"},
      {"POST", "/api/inbox/reply", "a stranger's number", R"({"phone": "+44 20 7946 0000", "text": "Hi"})"},
      {"POST", "/api/inbox/reply", "a 2 MiB text", json{{"phone", "60123456701"}, {"text", big}}.dump()},
      {"POST", "/api/inbox/done", "over its 1 KiB limit", json{{"all", true}, {"pad", std::string(2000, ' ')}}.dump()},
      {"PATCH", "/api/contacts/1", "opted_out as text", R"({"opted_out": "0"})"},
      {"PATCH", "/api/contacts/1", "opted_out as 2", R"({"opted_out": 2})"},
      {"PATCH", "/api/contacts/1", "opted_out under another name", R"({"optedOut": 1})"},
      {"PATCH", "/api/accounts/1", "a blank label", R"({"label": " \t "})"},
      // Renaming a number that is not there finds nothing to rename.
      {"PATCH", "/api/accounts/99", "an unknown number", R"({"label": "Shop"})", 200},
      {"POST", "/api/accounts/1/groups/120363000000000001@g.us/import", "not agreed", R"({"agreed": false})"},
      {"POST", "/api/accounts/1/groups/nogroup/import", "an unknown group", R"({"agreed": true})"},
      {"POST", "/api/accounts/1/groups/120363000000000001@g.us/import", "over its 1 MiB limit",
       json{{"agreed", true}, {"tag", big}}.dump()},
      {"POST", "/api/data/clear", "an unknown choice", R"({"what": "everything'; --"})"},
      {"POST", "/api/media", "no file", ""},
      {"POST", "/api/media/../../app.db/thumb", "a path outside the store", "\xff\xd8\xff", 404},
      {"POST", "/api/media/x.jpg/thumb", "an attachment that does not exist", "\xff\xd8\xff\xe0"},
      {"POST", "/api/media/x.jpg/thumb", "over its 64 KiB limit", std::string(70000, 'x')},
      {"POST", "/api/update", "no update server", "", 400},
  };
  for (auto& c : cases) check(c);
}

TEST_F(BadInputBattery, HostilePathIdsFindNothingAndChangeNothing) {
  // Routes that take nothing but the id answer as usual for an id that names
  // nothing; the rest refuse it.
  const std::vector<std::string> ids = {"abc", "-1", "0", "99999999999999999999", "1%20OR%201%3D1", "1%27",
                                        "%2e%2e%2f1", "1.5", "0x1", "1e0"};
  struct IdRoute {
    std::string method, pattern, body;
    int status;
  };
  const std::vector<IdRoute> routes = {
      {"DELETE", "/api/contacts/{id}", "", 200},
      {"PUT", "/api/contacts/{id}/tags", R"({"tags": "x"})", 200},
      {"PATCH", "/api/contacts/{id}", R"({"opted_out": true})", 200},
      {"DELETE", "/api/templates/{id}", "", 200},
      {"POST", "/api/campaigns/{id}/pause", "", 200},
      {"POST", "/api/campaigns/{id}/resume", "", 200},
      {"POST", "/api/campaigns/{id}/retry", "", 200},
      {"DELETE", "/api/campaigns/{id}", "", 200},
      {"PATCH", "/api/accounts/{id}", R"({"label": "Shop"})", 200},
      {"POST", "/api/accounts/{id}/logout", "", 0},
      {"DELETE", "/api/accounts/{id}", "", 0},
      {"POST", "/api/accounts/{id}/groups/120363000000000001@g.us/import", R"({"agreed": true})", 0},
      {"POST", "/api/media/{id}/thumb", "\xff\xd8\xff", 0},
  };
  for (auto& r : routes)
    for (auto& id : ids) {
      std::string path = r.pattern;
      path.replace(path.find("{id}"), 4, id);
      // Some of these are no valid path segment at all: the router's 404 is
      // the right answer then, and it is plain text.
      auto before = takeSnapshot(server.dataDir());
      auto res = server.send(r.method, path, r.body);
      SCOPED_TRACE(r.method + " " + path);
      ASSERT_TRUE(res);
      EXPECT_LT(res->status, 500) << res->body;
      if (r.status && res->status != 404) EXPECT_EQ(res->status, r.status) << res->body;
      if (!r.status) EXPECT_GE(res->status, 400) << res->body;
      auto after = takeSnapshot(server.dataDir());
      EXPECT_TRUE(before == after) << describeChange(before, after);
    }
  ASSERT_TRUE(server.running());
}

TEST_F(BadInputBattery, HostileMediaRequestsAreAnsweredSafely) {
  auto upload = [&](const std::string& bytes, const std::string& name) {
    auto r = server.client()->Post("/api/media", {{"X-File-Name", name}}, bytes, "application/octet-stream");
    return r && r->status == 200 ? json::parse(r->body, nullptr, false).value("id", "") : "";
  };
  // One Range header asking for a 4 MiB file 300 times over gets the file once.
  std::string big(4 << 20, 'x');
  std::string bigId = upload(big, "big.txt");
  ASSERT_FALSE(bigId.empty());
  std::string range = "bytes=0-";
  for (int i = 1; i < 300; ++i) range += ",0-";
  auto many = server.client()->Get("/api/media/" + bigId, {{"Range", range}});
  ASSERT_TRUE(many);
  EXPECT_EQ(many->status, 200);
  EXPECT_EQ(many->body.size(), big.size());

  // An uploaded web page is a download in a sandbox, never a page of this origin.
  std::string pageId = upload("<form action=\"https://example.com/\" method=\"post\"></form>", "page.html");
  ASSERT_FALSE(pageId.empty());
  auto page = server.get("/api/media/" + pageId);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->get_header_value("Content-Disposition").rfind("attachment;", 0), 0u);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("sandbox"), std::string::npos);

  // A preview that is the JPEG signature and nothing readable is not stored.
  std::string videoId = upload(std::string("\0\0\0\x18" "ftypmp42", 12) + std::string(64, '\0'), "clip.mp4");
  ASSERT_FALSE(videoId.empty());
  check({"POST", "/api/media/" + videoId + "/thumb", "a JPEG signature and zeros", "\xff\xd8\xff" + std::string(200, '\0')});
  ASSERT_TRUE(server.running());
}

TEST_F(BadInputBattery, BodiesOverTheLimitAreRefusedAndTheProgramStaysUp) {
  const std::string huge((32 << 20) + 1024, '[');
  for (auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/contacts/import"}, {"POST", "/api/campaigns"}, {"POST", "/api/media"}}) {
    SCOPED_TRACE(method + " " + path);
    auto before = takeSnapshot(server.dataDir());
    auto r = server.send(method, path, huge);
    // The program may close the connection once it has answered.
    if (r) {
      EXPECT_GE(r->status, 400);
      EXPECT_LT(r->status, 500);
    }
    auto after = takeSnapshot(server.dataDir());
    EXPECT_TRUE(before == after) << describeChange(before, after);
    ASSERT_TRUE(server.running());
    auto alive = server.get("/api/contacts");
    ASSERT_TRUE(alive);
    EXPECT_EQ(alive->status, 200);
  }
}

// The battery above must grow with the route table: a new route that changes
// something is listed here, or this test fails.
TEST(BadInputCoverage, EveryRouteThatChangesSomethingIsInTheBattery) {
  static App app;
  http::Router router;
  server::registerRoutes(app, router);
  const std::set<std::string> covered = {
      "POST /api/contacts", "PUT /api/contacts/{id}/tags", "PATCH /api/contacts/{id}", "POST /api/contacts/import",
      "POST /api/contacts/load-folder", "POST /api/templates", "POST /api/campaigns", "POST /api/test-send",
      "POST /api/inbox/done", "POST /api/inbox/reply", "PATCH /api/accounts/{id}",
      "POST /api/accounts/{id}/groups/{group}/import", "POST /api/data/clear", "POST /api/media",
      "POST /api/media/{id}/thumb", "POST /api/update", "DELETE /api/contacts/{id}", "DELETE /api/templates/{id}",
      "POST /api/campaigns/{id}/pause", "POST /api/campaigns/{id}/resume", "POST /api/campaigns/{id}/retry",
      "DELETE /api/campaigns/{id}", "POST /api/accounts/{id}/logout", "DELETE /api/accounts/{id}",
      // Take no input: they act on the desktop or on the process, or delete
      // everything by design (behind the page's own confirmation).
      "POST /api/wake", "POST /api/quit", "POST /api/window/renew", "POST /api/guide", "POST /api/contact",
      "POST /api/microphone-settings", "DELETE /api/contacts", "POST /api/data/open", "POST /api/program/open",
      // Any body at all asks for a new number: one that cannot be read counts
      // as no name, and the number gets the usual one.
      "POST /api/accounts"};
  for (auto& r : router.routes()) {
    if (r.method == "GET") continue;
    EXPECT_TRUE(covered.count(r.method + " " + r.pattern)) << r.method << " " << r.pattern << " is not in the battery";
  }
}

}  // namespace
}  // namespace quillomar::testing
