// The opt-out sweep runs inside every added contact's transaction, so it must
// find the listed numbers without reading every contact, and still catch a
// contact listed by its phone or by its WhatsApp user number alone.
#include <gtest/gtest.h>

#include "contacts/store.h"
#include "contacts/tags.h"
#include "support/temp_dir.h"
#include "support/test_db.h"

namespace quillomar::contacts {
namespace {

TEST(OptOutSweep, FindsListedNumbersThroughIndexes) {
  quillomar::testing::TempDir dir;
  auto db = quillomar::testing::migratedDb(dir);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->with([](db::Conn& c) {
                  return c.script(
                      "INSERT INTO contacts(phone, name, wa_user) VALUES"
                      " ('60120000001', 'by phone', NULL), ('60120000002', 'by user', '60199999992'),"
                      " ('60120000003', 'empty user', ''), ('60120000004', 'kept', '60199999994');"
                      "INSERT INTO optouts(phone, reason, at) VALUES ('60120000001', 'STOP', '2026-01-01'),"
                      " ('60199999992', 'STOP', '2026-01-01');");
                }).ok());
  ASSERT_TRUE(addContact(*db, "+60120000005", "added", "").ok());
  auto out = db->rows("SELECT name FROM contacts WHERE opted_out = 1 ORDER BY id");
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out, (db::Rows{{"by phone"}, {"by user"}}));

  // The plans of the sweep's statements, on the database as migrated.
  for (auto* sql : {"UPDATE contacts SET opted_out = 1 WHERE opted_out = 0 AND phone IN (SELECT phone FROM optouts)",
                    "UPDATE contacts SET opted_out = 1 WHERE EXISTS (SELECT 1 FROM optouts) AND opted_out = 0"
                    " AND wa_user IN (SELECT phone FROM optouts)"}) {
    auto plan = db->rows(std::string("EXPLAIN QUERY PLAN ") + sql);
    ASSERT_TRUE(plan.ok());
    for (auto& step : *plan) EXPECT_NE(step.back(), "SCAN contacts") << sql;
  }
}

}  // namespace
}  // namespace quillomar::contacts
