// The accounts and group-import routes on the real binary.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/json.h"
#include "support/body.h"
#include "support/eventually.h"
#include "support/server_process.h"

namespace quillomar {
namespace {

using testing::eventuallyValue;
using testing::expectBody;
using testing::ServerOptions;
using testing::ServerProcess;

// Gives the options for a server in mock mode. The entries in extra are written after WA_MOCK, so
// one with the same key replaces it.
ServerOptions mock(std::map<std::string, std::string> extra = {}) {
  ServerOptions o;
  o.env = {{"WA_MOCK", "1"}};
  for (auto& [k, v] : extra) o.env[k] = v;
  return o;
}

// The rows run in order against one server, and the label and cap in each row are the account's
// state after it. A refused request must therefore show the values the row before it left behind,
// so moving or adding a row can change what later rows have to expect.
TEST(AccountRoutes, DailyLimitAloneOrWithTheName) {
  ServerProcess s(mock());
  // Fetches the list anew on each call, so the checks see what the server now reports and not just
  // the reply to the PATCH.
  auto first = [&] { return expectBody(s.get("/api/accounts"))["accounts"][0]; };
  EXPECT_EQ(first()["dailyCap"], 0);
  EXPECT_EQ(first()["sentToday"], 0);
  const std::string bad = "The daily limit must be a whole number from 0 to 10000";
  struct Case {
    std::string name, body;
    int status;
    std::string error, label;
    int cap;
  };
  // The accepted range is pinned at both ends: 0 and 10000 pass, -1 and 10001 do not. What counts
  // is the value and not how it is written: 2.5e1 is 25 and passes, 2.5 is refused. The two rows
  // with one good and one bad field show that a request is applied as a whole or not at all.
  std::vector<Case> cases = {
      {"the limit alone keeps the name", R"({"dailyCap":50})", 200, "", "My Number 1", 50},
      {"with the name", R"({"label":"Shop","DailyCap":10000})", 200, "", "Shop", 10000},
      {"the same key before one in other letter case", R"({"LABEL":"Other","label":"Shop"})", 200, "", "Shop", 10000},
      {"written as a whole real number", R"({"dailycap":2.5e1})", 200, "", "Shop", 25},
      {"zero: no limit", R"({"dailyCap":0})", 200, "", "Shop", 0},
      {"null counts as absent", R"({"label":"Till","dailyCap":null})", 200, "", "Till", 0},
      {"negative", R"({"dailyCap":-1})", 400, bad, "Till", 0},
      {"too large", R"({"dailyCap":10001})", 400, bad, "Till", 0},
      {"a fraction", R"({"dailyCap":2.5})", 400, bad, "Till", 0},
      {"a text", R"({"dailyCap":"50"})", 400, bad, "Till", 0},
      {"a bad limit keeps a good name from being written", R"({"label":"Other","dailyCap":true})", 400, bad, "Till", 0},
      {"a bad name keeps the limit from being written", R"({"label":"  ","dailyCap":7})", 400,
       "Give the number a name", "Till", 0},
      {"neither is an empty name", R"({})", 400, "Give the number a name", "Till", 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = s.send("PATCH", "/api/accounts/1", c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    // An empty error only skips the check of the body; the status, label and cap are compared for
    // every row.
    if (!c.error.empty()) {
      EXPECT_EQ(expectBody(r)["error"], c.error);
    }
    EXPECT_EQ(first()["label"], c.label);
    EXPECT_EQ(first()["dailyCap"], c.cap);
  }
}

TEST(AccountRoutes, ListAddRenameRemove) {
  // MOCK_BAN holds the id of the account that starts restricted. Here that is 2, the id the first
  // added account gets, so account 1 stays ready.
  ServerProcess s(mock({{"MOCK_BAN", "2"}}));
  auto list = expectBody(s.get("/api/accounts"));
  EXPECT_EQ(list["max"], 100);
  ASSERT_EQ(list["accounts"].size(), 1u);
  EXPECT_EQ(list["accounts"][0]["status"], "ready");
  EXPECT_EQ(list["accounts"][0]["me"], "mock1");

  // The key is matched whatever its letter case, and the name is tidied before it is stored: the
  // outer spaces go and the inner run becomes one space, giving "Front desk".
  auto added = s.post("/api/accounts", R"({"LaBeL":"  Front   desk "})");
  ASSERT_EQ(added->status, 200);
  EXPECT_EQ(expectBody(added)["id"], 2);
  auto banned = expectBody(s.get("/api/accounts"))["accounts"][1];
  EXPECT_EQ(banned["label"], "Front desk");
  EXPECT_EQ(banned["status"], "restricted");
  EXPECT_EQ(banned["error"], "it messaged too many people who do not have it in their contacts");
  EXPECT_TRUE(banned["until"].is_string());

  struct Case {
    std::string name, method, path, body;
    int status;
    std::string error;
  };
  // These rows build on each other as well. The add with the unreadable body creates account 3,
  // which the last row removes, and both clashes need the "Front desk" added above. Names are
  // compared without regard to letter case, so "FRONT DESK" and "front desk" are both in use.
  std::vector<Case> cases = {
      {"add a name in use", "POST", "/api/accounts", R"({"label":"FRONT DESK"})", 400,
       "Another number already has this name. Choose a different name."},
      {"unreadable add body gives a default name", "POST", "/api/accounts", "{nope", 200, ""},
      {"rename to blank", "PATCH", "/api/accounts/1", R"({"label":"   "})", 400, "Give the number a name"},
      {"rename to a name in use", "PATCH", "/api/accounts/1", R"({"label":"front desk"})", 400,
       "Another number already has this name. Choose a different name."},
      {"rename", "PATCH", "/api/accounts/1", R"({"label":"Main"})", 200, ""},
      {"unlink an unknown id", "POST", "/api/accounts/x/logout", "", 404, "That number is no longer in Accounts"},
      {"unlink", "POST", "/api/accounts/1/logout", "", 200, ""},
      {"remove an unknown id", "DELETE", "/api/accounts/99", "", 400, "That number is no longer in Accounts"},
      {"remove", "DELETE", "/api/accounts/3", "", 200, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = s.send(c.method, c.path, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    if (!c.error.empty()) {
      EXPECT_EQ(expectBody(r)["error"], c.error);
    }
  }
  // One account at the start, two added and one removed leave two, still in the order of their
  // ids.
  auto after = expectBody(s.get("/api/accounts"))["accounts"];
  ASSERT_EQ(after.size(), 2u) << "the removed account had nothing referring to it";
  EXPECT_EQ(after[0]["label"], "Main");
  EXPECT_EQ(after[0]["status"], "ready") << "unlinking does nothing in the mock mode";
}

TEST(AccountRoutes, WithoutALibraryAccountsShowWhatIsMissing) {
  // WA_MOCK is left out here on purpose, because the mock mode would report a ready account and
  // never need the connector.
  ServerProcess s({.env = {{"QUILLOMAR_CONNECTOR", "/nonexistent/connector.mjs"}}});
  // The account need not have failed yet when the first request arrives, so the list is polled
  // until the status is error.
  auto a = eventuallyValue([&] { return expectBody(s.get("/api/accounts"))["accounts"][0]; },
                           [](json x) { return x["status"] == "error"; });
  EXPECT_EQ(a["status"], "error");
  // Only a part of the message is looked for, which leaves the rest of its wording free to change.
  EXPECT_NE(a["error"].get<std::string>().find("Quillomar cannot reach WhatsApp"), std::string::npos);
}

TEST(GroupRoutes, ListPreviewAndImport) {
  ServerProcess s(mock());
  auto groups = expectBody(s.get("/api/accounts/1/groups"))["groups"];
  ASSERT_EQ(groups.size(), 3u);
  // Comparing the whole object as text also catches a field that was added, dropped or renamed.
  EXPECT_EQ(groups[0].dump(), R"({"admin":true,"hidden":2,"id":"120363000000000001@g.us","members":6,"name":"VIP customers"})");
  // An unknown account gives 404 on the list, but 400 with a message on a single group, as a row
  // below expects.
  EXPECT_EQ(s.get("/api/accounts/7/groups")->status, 404);

  const std::string vip = "/api/accounts/1/groups/120363000000000001@g.us";
  const std::string residents = "/api/accounts/1/groups/120363111111110001@g.us";
  const std::string adminRule =
      "Contacts can be imported only from a group this number is an admin of: your own customers or members. "
      "People in other groups have not agreed to hear from you, and messaging them gets numbers reported and "
      "banned.";
  struct Case {
    std::string name, method, path, body;
    int status;
    std::string error;
  };
  // Every row must be refused without storing a contact. The row that is not agreed names
  // 60120001001, and the import further down counts that number as added, which fails if a refused
  // row had let it in. The oversized body is 1048577 bytes, one more than 1 MiB, and gets the same
  // reply as one that does not parse.
  std::vector<Case> cases = {
      {"preview a group this number does not run", "GET", residents, "", 400, adminRule},
      {"import from it", "POST", residents + "/import", R"({"agreed":true,"phones":["60120001100"]})", 400,
       adminRule},
      {"unknown group", "GET", "/api/accounts/1/groups/1@g.us", "", 400,
       "That group was not found. Close this window and open it again."},
      {"unknown account", "GET", "/api/accounts/5/groups/1@g.us", "", 400, "That number is no longer in Accounts"},
      {"not agreed", "POST", vip + "/import", R"({"agreed":false,"phones":["60120001001"]})", 400,
       "Tick the box to confirm that these people agreed to receive messages from you."},
      {"unreadable", "POST", vip + "/import", "[1,", 400, "The request could not be read"},
      {"too large", "POST", vip + "/import", std::string(1048577, ' '), 400, "The request could not be read"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = s.send(c.method, c.path, c.body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    EXPECT_EQ(expectBody(r)["error"], c.error);
  }

  // Three numbers go in and two are counted: "1" appears neither as added nor as existing. The
  // upper-case AGREED is accepted as the consent.
  auto imported = s.post(vip + "/import", R"({"AGREED":true,"phones":["60120001001","60120001002","1"],"tag":"vip; shop"})");
  ASSERT_EQ(imported->status, 200) << imported->body;
  // The raw body is compared, so the order of the keys and the newline at the end are part of the
  // check.
  EXPECT_EQ(imported->body, "{\"added\":2,\"existing\":0}\n");
  auto preview = expectBody(s.get(vip));
  EXPECT_EQ(preview["name"], "VIP customers");
  EXPECT_EQ(preview["hidden"], 2);
  // Six members are listed, the count the group list gave, while the two hidden ones are only
  // reported as a number. The first member was just imported and the third was not, which gives
  // one status of each kind.
  ASSERT_EQ(preview["members"].size(), 6u);
  EXPECT_EQ(preview["members"][0]["status"], "existing");
  EXPECT_EQ(preview["members"][2]["status"], "new");
}

}  // namespace
}  // namespace quillomar
