// Writes that fail: with the database refusing them, every contact route that
// writes answers the failure, and nothing it claims is saved.
#include <gtest/gtest.h>

#include "contacts/store.h"
#include "support/body.h"
#include "support/refuse_writes.h"
#include "support/storage_failures.h"
#include "support/server_process.h"
#include "support/test_db.h"

namespace quillomar::contacts {
namespace {

using quillomar::testing::body;
using quillomar::testing::refuseWrites;
using quillomar::testing::ServerProcess;

TEST(ContactWriteFailures, EveryWriteRouteAnswers500AndTheListStaysAsItWas) {
  ServerProcess server;
  for (const char* b : {R"({"phone":"+60123456701","name":"Aminah"})", R"({"phone":"+60123456702","name":"Ben"})"}) {
    auto r = server.post("/api/contacts", b);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
  }
  auto tagged = server.send("PUT", "/api/contacts/1/tags", R"({"tags":"VIP"})");
  ASSERT_TRUE(tagged && tagged->status == 200);
  auto optedOut = server.send("PATCH", "/api/contacts/2", R"({"opted_out":true})");
  ASSERT_TRUE(optedOut && optedOut->status == 200);
  const json before = body(server.get("/api/contacts"));
  ASSERT_EQ(before["total"], 2);

  ASSERT_EQ(refuseWrites(server.dataDir() + "/app.db"), "");
  std::vector<quillomar::testing::WriteRequest> cases = {
      {"POST", "/api/contacts", R"({"phone":"+60123456703","name":"New"})"},
      {"POST", "/api/contacts", R"({"phone":"+60123456701","name":"Renamed"})"},
      {"PUT", "/api/contacts/1/tags", R"({"tags":"Other"})"},
      {"PATCH", "/api/contacts/1", R"({"opted_out":true})"},
      {"PATCH", "/api/contacts/2", R"({"opted_out":false})"},
      {"POST", "/api/contacts/import", R"({"csv":"phone,name\n0123456704,Dee\n","countryCode":"60"})"},
      {"POST", "/api/contacts/load-folder", R"({"countryCode":"60"})"},
      {"DELETE", "/api/contacts/1", ""},
      {"DELETE", "/api/contacts", ""},
  };
  quillomar::testing::expectStorageFailures(server, cases);
  EXPECT_EQ(body(server.get("/api/contacts")), before);
}

// A trigger that refuses every write to one table, so a write can fail half
// way through a transaction.
void refuseTable(db::Db& db, const std::string& table) {
  for (const char* op : {"INSERT", "UPDATE", "DELETE"})
    ASSERT_TRUE(db.exec(std::string("CREATE TRIGGER refuse_") + op + "_" + table + " BEFORE " + op + " ON " + table +
                        " BEGIN SELECT RAISE(ABORT, 'writes refused'); END")
                    .ok());
}

// An opt-out is the contact's mark and its place on the list, together or not
// at all: half of it would let a re-imported number be messaged again.
TEST(ContactWriteFailures, AnOptOutThatCannotBeListedIsReportedAndNotHalfDone) {
  quillomar::testing::TempDir dir;
  auto db = quillomar::testing::migratedDb(dir);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("INSERT INTO contacts(phone, name, wa_user) VALUES ('60123456701', 'A', '60199999999')").ok());
  ASSERT_TRUE(db->exec("INSERT INTO optouts(phone, reason) VALUES ('60199999999', 'earlier')").ok());
  refuseTable(*db, "optouts");
  auto state = [&] {
    auto r = db->rows("SELECT (SELECT opted_out FROM contacts), (SELECT group_concat(phone) FROM optouts)");
    return r && !r->empty() ? (*r)[0][0] + "|" + (*r)[0][1] : "<unreadable>";
  };
  for (bool out : {true, false}) {
    SCOPED_TRACE(out ? "opting out" : "opting in");
    EXPECT_FALSE(setOptedOut(*db, 1, out).ok());
    EXPECT_EQ(state(), "0|60199999999");
  }
}

}  // namespace
}  // namespace quillomar::contacts
