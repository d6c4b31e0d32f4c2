// The real program killed with SIGKILL at unlucky moments: a campaign never
// sends a message twice, and an import, a campaign creation or a group import
// is kept whole or not at all. The mock sender writes every send to a file
// outside the process before it answers, as a network send would.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "reliability/snapshot.h"
#include "support/eventually.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace quillomar::testing {
namespace {

using nlohmann::json;

const std::set<std::string> kStatuses = {"queued", "sent", "delivered", "read", "failed", "skipped"};

class KilledProgram : public ::testing::Test {
 protected:
  TempDir dir;
  std::string data = dir.file("data");
  std::string sendLog = dir.file("sends.log");

  std::unique_ptr<ServerProcess> start() {
    auto s = std::make_unique<ServerProcess>(ServerOptions{
        .env = {{"WA_MOCK", "1"}, {"MOCK_SEND_LOG", sendLog}, {"QUILLOMAR_SERVER", ""}}, .dataDir = data});
    EXPECT_TRUE(s->running()) << s->err();
    return s;
  }
  static void ok(const httplib::Result& r, const std::string& what) {
    ASSERT_TRUE(r) << what;
    ASSERT_EQ(r->status, 200) << what << ": " << r->body;
  }
  // The mock number connects shortly after start.
  static void waitForGroups(ServerProcess& s) {
    ASSERT_TRUE(eventually([&] {
      auto r = s.get("/api/accounts/1/groups");
      return r && r->status == 200;
    }, std::chrono::seconds(5), std::chrono::milliseconds(50))) << "the mock number shows no groups";
  }
  long long count(const std::string& sql) {
    auto r = queryDb(data, sql);
    return r.empty() ? -1 : std::stoll(r[0]);
  }
  // Phone -> number of sends the mock recorded.
  std::map<std::string, int> sends() {
    std::map<std::string, int> n;
    std::ifstream in(sendLog);
    std::string account, phone;
    while (in >> account >> phone) ++n[phone];
    return n;
  }
};

TEST_F(KilledProgram, ACampaignKilledAtRandomInstantsNeverSendsAMessageTwice) {
  constexpr int kAccounts = 30, kPerAccount = 15;
  {
    auto s = start();
    for (int a = 2; a <= kAccounts; ++a) ok(s->post("/api/accounts", json{{"label", "Shop " + std::to_string(a)}}.dump()), "add");
    std::string csv = "phone,name,tags\n";
    for (int a = 1; a <= kAccounts; ++a)
      for (int i = 0; i < kPerAccount; ++i)
        csv += "+601" + std::to_string(20000000 + a * 1000 + i) + ",C" + std::to_string(i) + ",t" + std::to_string(a) + "\n";
    ok(s->post("/api/contacts/import", json{{"csv", csv}}.dump()), "import");
    // One campaign per number, each to contacts of its own, so that a contact
    // gets exactly one message however the campaigns run.
    for (int a = 1; a <= kAccounts; ++a)
      ok(s->post("/api/campaigns", json{{"name", "C" + std::to_string(a)}, {"body", "Hi {name}"},
                                        {"tags", {"t" + std::to_string(a)}}, {"account", a}, {"gapSeconds", "3"}}
                                       .dump()),
         "campaign");
    s->kill();
  }
  ASSERT_EQ(count("SELECT COUNT(*) FROM messages"), kAccounts * kPerAccount);

  // Sends begin about two seconds after start (the watcher, then the loop's
  // first beat); the kills land around and after that first burst.
  std::mt19937 rng(std::random_device{}());
  std::uniform_int_distribution<int> wait(1800, 3200);
  // A machine under load may start the loops late: a few more rounds then,
  // until something has gone out.
  for (int round = 0; round < 20 || (round < 40 && sends().empty()); ++round) {
    auto s = start();
    std::this_thread::sleep_for(std::chrono::milliseconds(wait(rng)));
    s->kill();
  }

  auto s = start();
  auto recorded = sends();
  ASSERT_FALSE(recorded.empty()) << "nothing was sent; the kills came too early";
  for (auto& [phone, n] : recorded) EXPECT_EQ(n, 1) << phone << " got " << n << " messages";
  for (auto& status : queryDb(data, "SELECT DISTINCT status FROM messages")) EXPECT_TRUE(kStatuses.count(status)) << status;
  // A message that went out is never left queued, where it would go out again.
  for (auto& row : queryDb(data, "SELECT c.phone, m.status FROM messages m JOIN contacts c ON c.id = m.contact_id"))
    if (recorded.count(row.substr(0, row.find('|')))) EXPECT_EQ(row.find("|queued"), std::string::npos) << row;
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE sending_at IS NOT NULL AND status <> 'queued'"), 0);
  std::cout << "sends recorded: " << recorded.size() << ", interrupted: "
            << count("SELECT COUNT(*) FROM messages WHERE error LIKE 'Interrupted while sending%'") << "\n";
}

TEST_F(KilledProgram, AnInterruptedSendIsFailedWithItsReasonAndRetryQueuesItAgain) {
  {
    auto s = start();
    ok(s->post("/api/contacts", R"({"phone": "+60123456701", "name": "Aminah"})"), "contact");
    ok(s->post("/api/campaigns",
               R"({"name": "Later", "body": "Hi", "tags": [], "ratePerMin": 6, "scheduledAt": "2099-01-01T00:00:00Z"})"),
       "campaign");
    s->kill();
  }
  // What a kill during the send leaves behind, made certain rather than timed.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((data + "/app.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE messages SET sending_at = 1767225600", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);

  auto s = start();
  EXPECT_EQ(queryDb(data, "SELECT status, error, sending_at FROM messages"),
            Rows{"failed|Interrupted while sending; it may have reached the phone|∅"});
  auto r = s->post("/api/campaigns/1/retry");
  ok(r, "retry");
  EXPECT_EQ(json::parse(r->body)["requeued"], 1);
  EXPECT_EQ(queryDb(data, "SELECT status, error, sending_at FROM messages"), Rows{"queued|∅|∅"});
}

// Posts in the background and kills the program `afterMs` later; the answer,
// if any came, is returned.
std::optional<int> postAndKill(ServerProcess& s, const std::string& path, const std::string& body, int afterMs) {
  std::optional<int> status;
  std::thread t([&] {
    auto c = s.client();
    c->set_read_timeout(60);
    if (auto r = c->Post(path, body, "application/json")) status = r->status;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(afterMs));
  s.kill();
  t.join();
  return status;
}

TEST_F(KilledProgram, AnImportOrACampaignKilledMidWayLeavesAllOrNothing) {
  constexpr int kRows = 60000;
  std::string csv = "phone,name,tags,city\n";
  for (int i = 0; i < kRows; ++i)
    csv += "+60" + std::to_string(1100000000 + i) + ",Name " + std::to_string(i) + ",bulk,Ipoh\n";
  const std::string importBody = json{{"csv", csv}}.dump();
  const std::string campaignBody =
      R"({"name": "All", "body": "Hi {name}", "tags": [], "ratePerMin": 6, "scheduledAt": "2099-01-01T00:00:00Z"})";

  // How long one whole import takes here, so that the kills land inside it.
  int importMs;
  {
    auto s = start();
    auto t0 = std::chrono::steady_clock::now();
    ok(s->post("/api/contacts/import", importBody), "import");
    importMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
    auto t1 = std::chrono::steady_clock::now();
    ok(s->post("/api/campaigns", campaignBody), "campaign");
    int campaignMs =
        int(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t1).count());
    s->kill();
    std::cout << "import " << importMs << " ms, campaign " << campaignMs << " ms\n";
    // The next runs start from nothing again.
    std::filesystem::remove_all(data);
  }

  for (int fraction : {20, 50, 80}) {
    SCOPED_TRACE("import killed at " + std::to_string(fraction) + "%");
    {
      auto s = start();
      postAndKill(*s, "/api/contacts/import", importBody, importMs * fraction / 100);
    }
    long long contacts = count("SELECT COUNT(*) FROM contacts");
    EXPECT_TRUE(contacts == 0 || contacts == kRows) << contacts;
    EXPECT_EQ(count("SELECT COUNT(*) FROM contact_tags"), contacts);
    EXPECT_EQ(count("SELECT COUNT(*) FROM contacts WHERE vars <> '{\"city\":\"Ipoh\"}'"), 0);
    std::filesystem::remove_all(data);
  }

  {
    auto s = start();
    ok(s->post("/api/contacts/import", importBody), "import");
    s->kill();
  }
  for (int afterMs : {5, 40, 150}) {
    SCOPED_TRACE("campaign creation killed after " + std::to_string(afterMs) + " ms");
    {
      auto s = start();
      postAndKill(*s, "/api/campaigns", campaignBody, afterMs);
    }
    long long campaigns = count("SELECT COUNT(*) FROM campaigns");
    long long messages = count("SELECT COUNT(*) FROM messages");
    EXPECT_EQ(messages, campaigns * kRows) << campaigns << " campaigns, " << messages << " messages";
  }
}

TEST_F(KilledProgram, AGroupImportKilledMidWayLeavesAllOrNothing) {
  const std::string path = "/api/accounts/1/groups/120363000000000001@g.us/import";
  const std::string body = R"({"agreed": true, "tag": "vip", "phones": ["60120001001", "60120001002", "60120001003",)"
                           R"( "60120001004", "60120001005", "60120001006"]})";
  long long whole;
  {
    auto s = start();
    waitForGroups(*s);
    ok(s->post(path, body), "group import");
    whole = count("SELECT COUNT(*) FROM contacts");
    ASSERT_GT(whole, 0);
    s->kill();
    std::filesystem::remove_all(data);
  }
  // The mock group is small, so the kills are spread over the first
  // milliseconds of the request.
  for (int afterMs : {0, 1, 2, 3, 5, 8}) {
    SCOPED_TRACE("killed after " + std::to_string(afterMs) + " ms");
    {
      auto s = start();
      waitForGroups(*s);
      postAndKill(*s, path, body, afterMs);
    }
    long long contacts = count("SELECT COUNT(*) FROM contacts");
    EXPECT_TRUE(contacts == 0 || contacts == whole) << contacts;
    EXPECT_EQ(count("SELECT COUNT(*) FROM contact_tags"), contacts);
    std::filesystem::remove_all(data);
  }
}

}  // namespace
}  // namespace quillomar::testing
