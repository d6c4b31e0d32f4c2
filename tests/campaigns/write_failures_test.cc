// Writes that fail: with the database refusing them, every template, campaign
// and inbox route that writes answers the failure, the send loop sends nothing
// it cannot mark, and the background writers log what they could not store.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "campaigns/inbox.h"
#include "campaigns/queue.h"
#include "core/app.h"
#include "core/dates.h"
#include "fixture.h"
#include "support/body.h"
#include "support/eventually.h"
#include "support/refuse_writes.h"
#include "support/storage_failures.h"
#include "support/server_process.h"

namespace quillomar::campaigns {
namespace {

using namespace std::chrono_literals;
using quillomar::testing::body;
using quillomar::testing::eventually;
using quillomar::testing::refuseWrites;
using quillomar::testing::ServerOptions;
using quillomar::testing::ServerProcess;

// Statements on a running server's database, for rows no route makes.
void sqlOn(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* e = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &e), SQLITE_OK) << (e ? e : "") << ": " << sql;
  sqlite3_free(e);
  sqlite3_close(db);
}

// What the campaign list says was done, without the figures that move with the clock.
json progress(const json& campaigns) {
  json out = json::array();
  for (auto& c : campaigns) out.push_back({c["id"], c["status"], c["queued"], c["sent"], c["failed"]});
  return out;
}

TEST(CampaignWriteFailures, EveryWriteRouteAnswers500AndTheSendLoopSendsNothingItCannotMark) {
  ServerProcess server{ServerOptions{.env = {{"WA_MOCK", "1"}}}};
  const std::string appDb = server.dataDir() + "/app.db";
  auto ok = [&](const std::string& method, const std::string& path, const std::string& b) {
    auto r = server.send(method, path, b);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << path << ": " << r->body;
  };
  for (const char* phone : {"+60123456701", "+60123456702", "+60123456703"})
    ok("POST", "/api/contacts", json{{"phone", phone}}.dump());
  ok("POST", "/api/templates", R"({"name":"Promo","body":"Hi"})");
  const std::string later = R"({"name":"Later","body":"Hi","ratePerMin":6,"scheduledAt":"2099-01-01T00:00:00Z"})";
  ok("POST", "/api/campaigns", later);  // 1: running
  ok("POST", "/api/campaigns", later);  // 2: paused
  ok("POST", "/api/campaigns/2/pause", "");
  ok("POST", "/api/campaigns", later);  // 3: done, its messages failed
  sqlOn(appDb,
        "UPDATE messages SET status = 'failed', error = 'boom' WHERE campaign_id = 3;"
        "UPDATE campaigns SET status = 'done' WHERE id = 3;"
        "INSERT INTO inbox(phone, body, account_id) VALUES ('60123456701', 'hi', (SELECT MIN(id) FROM accounts));");
  // 4: falls due only once writes are refused.
  ok("POST", "/api/campaigns",
     json{{"name", "Soon"}, {"body", "Hi"}, {"ratePerMin", 6}, {"scheduledAt", formatRFC3339(nowSec() + 3)}}.dump());
  ASSERT_EQ(refuseWrites(appDb), "");

  const json templates = body(server.get("/api/templates")), inbox = body(server.get("/api/inbox"));
  const json campaigns = progress(body(server.get("/api/campaigns")));
  ASSERT_EQ(campaigns.size(), 4u);
  std::vector<quillomar::testing::WriteRequest> cases = {
      {"POST", "/api/templates", R"({"name":"Promo","body":"Replaced"})"},
      {"POST", "/api/templates", R"({"name":"Other","body":"New"})"},
      {"DELETE", "/api/templates/1", ""},
      {"POST", "/api/campaigns", R"({"name":"New","body":"Hi","ratePerMin":6})"},
      {"POST", "/api/campaigns/1/pause", ""},
      {"POST", "/api/campaigns/2/resume", ""},
      {"POST", "/api/campaigns/3/retry", ""},
      {"DELETE", "/api/campaigns/1", ""},
      {"POST", "/api/inbox/done", R"({"id":1})"},
      {"POST", "/api/inbox/done", R"({"ids":[1]})"},
      {"POST", "/api/inbox/done", R"({"all":true})"},
      // The reply goes out; that it could not be stored is still told.
      {"POST", "/api/inbox/reply", R"({"phone":"60123456701","text":"Thanks"})"},
  };
  quillomar::testing::expectStorageFailures(server, cases);
  EXPECT_EQ(body(server.get("/api/templates")), templates);
  EXPECT_EQ(body(server.get("/api/inbox")), inbox);

  // Campaign 4's first message cannot be marked as being sent, so it is not sent.
  EXPECT_TRUE(eventually([&] { return server.err().find("[queue] a status was not stored") != std::string::npos; },
                         15s))
      << server.err();
  EXPECT_EQ(progress(body(server.get("/api/campaigns"))), campaigns);
}

class WriteFailures : public testing::QueueDb {
 protected:
  // Refuses the writes of one table only, so a transaction can fail half way.
  void refuseTable(const std::string& table) {
    for (const char* op : {"INSERT", "UPDATE", "DELETE"})
      sql(std::string("CREATE TRIGGER refuse_") + op + "_" + table + " BEFORE " + op + " ON " + table +
          " BEGIN SELECT RAISE(ABORT, 'writes refused'); END");
  }
};

TEST_F(WriteFailures, ReceiptsThatCannotBeStoredAreLogged) {
  int64_t c = contact("60111000001");
  sql("INSERT INTO messages(campaign_id, contact_id, status, wa_id) VALUES (1, " + std::to_string(c) +
      ", 'sent', 'wa-1')");
  ASSERT_EQ(refuseWrites(db->path()), "");
  ::testing::internal::CaptureStderr();
  queue->ack("wa-1", true);
  queue->drain();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[queue] receipts were not stored (1 in the batch): "), std::string::npos) << log;
  EXPECT_EQ(one("SELECT status FROM messages"), "sent");
}

// A STOP stored without its opt-out would show a reply from someone the
// campaigns still message.
TEST_F(WriteFailures, AStopWhoseOptOutFailsIsNotStoredWithoutIt) {
  contact("60123456789", "A");
  refuseTable("optouts");
  ::testing::internal::CaptureStderr();
  queue->incoming(1, "60123456789", "STOP");
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[inbox] "), std::string::npos);
  EXPECT_EQ(log.find("[inbox] stored a reply"), std::string::npos) << log;
  EXPECT_EQ(one("SELECT COUNT(*) FROM inbox") + "|" + one("SELECT opted_out FROM contacts"), "0|0");
}

// Failed messages put back under a campaign that stays done would never be
// sent, and no later retry would find them.
TEST_F(WriteFailures, ARetryThatCannotWakeItsCampaignPutsNothingBack) {
  startAccounts();
  int64_t c = contact("60111000001");
  sql("UPDATE campaigns SET status = 'done'");
  sql("INSERT INTO messages(campaign_id, contact_id, status, error) VALUES (1, " + std::to_string(c) +
      ", 'failed', 'boom')");
  refuseTable("campaigns");
  auto s = services();
  EXPECT_FALSE(retryCampaign(s, "1").ok());
  EXPECT_EQ(one("SELECT status FROM messages"), "failed");
}

}  // namespace
}  // namespace quillomar::campaigns
