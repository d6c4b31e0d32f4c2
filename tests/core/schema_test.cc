#include "core/schema.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"

namespace quillomar::db {
namespace {

using testing::TempDir;

std::unique_ptr<Db> openAt(const std::string& path) {
  auto d = Db::open(path);
  EXPECT_TRUE(d.ok()) << (d ? "" : d.message());
  return std::move(*d);
}

std::vector<std::string> columns(Db& db, const std::string& table) {
  std::vector<std::string> out;
  auto rows = db.rows("SELECT name FROM pragma_table_info(?)", table);
  for (auto& r : *rows) out.push_back(r[0]);
  return out;
}

std::string one(Db& db, const std::string& sql) {
  auto rows = db.rows(sql);
  EXPECT_TRUE(rows.ok()) << sql;
  return rows && !rows->empty() ? (*rows)[0][0] : "<none>";
}

TEST(Migrate, FreshDatabaseGetsEverything) {
  TempDir dir;
  auto db = openAt(dir.file("app.db"));
  ASSERT_TRUE(migrate(*db).ok());
  struct Case { std::string table; std::vector<std::string> cols; };
  std::vector<Case> cases = {
      {"contacts", {"id", "phone", "name", "vars", "opted_out", "wa_user"}},
      {"contact_tags", {"contact_id", "tag"}},
      {"templates", {"id", "name", "body", "rate_per_min", "media", "media_name", "media_kind", "media_mime", "gap_sec"}},
      {"campaigns", {"id", "name", "body", "rate_per_min", "scheduled_at", "status", "media", "media_name", "media_kind",
                     "media_mime", "gap_sec", "tags", "account_id", "send_from", "send_until"}},
      {"messages", {"id", "campaign_id", "contact_id", "status", "wa_id", "error", "sent_at", "sending_at", "lasting"}},
      {"inbox", {"id", "phone", "body", "received_at", "direction", "account_id", "done"}},
      {"optouts", {"phone", "reason", "at"}},
      {"accounts", {"id", "label", "jid", "removed", "last_user", "ban_retry", "ban_until", "ban_reason", "daily_cap"}},
      {"settings", {"key", "value"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.table);
    EXPECT_EQ(columns(*db, c.table), c.cols);
  }
  for (auto idx : {"messages_campaign", "messages_wa", "contact_tags_tag", "inbox_phone"})
    EXPECT_EQ(one(*db, std::string("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='") + idx + "'"), "1") << idx;
  EXPECT_EQ(one(*db, "SELECT id || ':' || label FROM accounts"), "1:My Number 1");
  EXPECT_EQ(getSetting(*db, "renamed_numbers").first, "1");
  EXPECT_EQ(getSetting(*db, "inbox_done").first, "1");
  EXPECT_EQ(one(*db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one(*db, "PRAGMA foreign_keys"), "1");
}

// Every database made before the schema kept a version has user_version 0,
// most of them with every table and column already there: for those the first
// versioned start changes nothing either.
TEST(Migrate, SecondRunChangesNothing) {
  for (bool unversioned : {false, true}) {
    SCOPED_TRACE(unversioned ? "made before versions" : "versioned");
    TempDir dir;
    auto db = openAt(dir.file("app.db"));
    ASSERT_TRUE(migrate(*db).ok());
    ASSERT_TRUE(db->exec("INSERT INTO inbox(phone, body) VALUES('60123456789', 'hi')").ok());
    if (unversioned) ASSERT_TRUE(db->exec("PRAGMA user_version = 0").ok());
    ASSERT_TRUE(migrate(*db).ok());
    EXPECT_EQ(one(*db, "PRAGMA user_version"), "3");
    EXPECT_EQ(one(*db, "SELECT count(*) FROM accounts"), "1");
    EXPECT_EQ(one(*db, "SELECT done FROM inbox"), "0");  // marked done once only, at the first migration
  }
}

// Databases written by older versions, each brought up to date.
TEST(Migrate, OlderSchemas) {
  struct Case {
    std::string name, setup;
    std::vector<std::pair<std::string, std::string>> expect;  // query, answer
  };
  std::vector<Case> cases = {
      {"campaigns before accounts",
       "CREATE TABLE contacts (id INTEGER PRIMARY KEY, phone TEXT NOT NULL UNIQUE, name TEXT NOT NULL DEFAULT '', vars TEXT NOT NULL DEFAULT '{}', opted_out INTEGER NOT NULL DEFAULT 0);"
       "CREATE TABLE campaigns (id INTEGER PRIMARY KEY, name TEXT NOT NULL, body TEXT NOT NULL, rate_per_min INTEGER NOT NULL, scheduled_at INTEGER NOT NULL, status TEXT NOT NULL DEFAULT 'running');"
       "INSERT INTO campaigns VALUES (1,'a','b',6,0,'done'),(2,'c','d',6,0,'running');"
       "CREATE TABLE inbox (id INTEGER PRIMARY KEY, phone TEXT NOT NULL, body TEXT NOT NULL, received_at TEXT NOT NULL DEFAULT (datetime('now')));"
       "INSERT INTO inbox(phone, body) VALUES ('601', 'x'), ('602', 'y');"
       "INSERT INTO contacts(phone, opted_out) VALUES ('60111111111', 1), ('60122222222', 0);",
       {{"SELECT group_concat(account_id) FROM campaigns", "1,1"},
        {"SELECT min(done) || max(done) FROM inbox", "11"},
        {"SELECT group_concat(direction) FROM inbox", "in,in"},
        {"SELECT group_concat(phone) FROM optouts", "60111111111"},
        {"SELECT count(*) FROM optouts WHERE reason IS NULL AND at IS NULL", "1"}}},
      {"numbered account labels",
       "CREATE TABLE accounts (id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT NOT NULL, jid TEXT NOT NULL DEFAULT '', removed INTEGER NOT NULL DEFAULT 0);"
       "INSERT INTO accounts(label) VALUES ('Number 1'), ('Number 12'), ('Number 2b'), ('Numbers'), ('Shop');",
       {{"SELECT group_concat(label, '|') FROM accounts ORDER BY id", "My Number 1|My Number 12|Number 2b|Numbers|Shop"},
        {"SELECT ban_retry || ban_until || last_user || ban_reason FROM accounts WHERE id = 1", "00"}}},
      {"invalid tag bytes",
       "CREATE TABLE contacts (id INTEGER PRIMARY KEY, phone TEXT NOT NULL UNIQUE, name TEXT NOT NULL DEFAULT '', vars TEXT NOT NULL DEFAULT '{}', opted_out INTEGER NOT NULL DEFAULT 0);"
       "CREATE TABLE contact_tags (contact_id INTEGER NOT NULL REFERENCES contacts(id) ON DELETE CASCADE, tag TEXT NOT NULL COLLATE NOCASE, PRIMARY KEY (contact_id, tag));"
       "CREATE TABLE campaigns (id INTEGER PRIMARY KEY, name TEXT NOT NULL, body TEXT NOT NULL, rate_per_min INTEGER NOT NULL, scheduled_at INTEGER NOT NULL, status TEXT NOT NULL DEFAULT 'running', tags TEXT);"
       "INSERT INTO contacts(id, phone) VALUES (1, '60111111111'), (2, '60122222222');"
       "INSERT INTO contact_tags VALUES (1, 'vip'), (1, CAST(X'7669FF70' AS TEXT)), (2, CAST(X'2076FE6970' AS TEXT));"
       "INSERT INTO campaigns(id, name, body, rate_per_min, scheduled_at, tags) VALUES (1, 'a', 'b', 6, 0, CAST(X'7669FF702C2062' AS TEXT));",
       {{"SELECT group_concat(contact_id || '=' || tag, ' ') FROM (SELECT * FROM contact_tags ORDER BY contact_id)", "1=vip 2=vip"},
        {"SELECT tags FROM campaigns", "vip, b"}}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto db = openAt(dir.file("app.db"));
    ASSERT_TRUE(db->with([&](Conn& conn) { return conn.script(c.setup); }).ok());
    ASSERT_TRUE(migrate(*db).ok());
    for (auto& [q, a] : c.expect) EXPECT_EQ(one(*db, q), a) << q;
  }
}

// A step that fails stops the start instead of leaving a schema half made.
TEST(Migrate, FailingStepLeavesTheDatabaseAsItWas) {
  TempDir dir;
  auto db = openAt(dir.file("app.db"));
  ASSERT_TRUE(db->with([](Conn& c) {
                  return c.script("CREATE VIEW accounts AS SELECT 1 AS id, 'x' AS label, '' AS jid, 0 AS removed");
                }).ok());
  auto st = migrate(*db);
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.message().find("ALTER TABLE accounts ADD COLUMN last_user"), std::string::npos) << st.message();
  EXPECT_EQ(one(*db, "PRAGMA user_version"), "0");
  EXPECT_EQ(one(*db, "SELECT count(*) FROM sqlite_master WHERE name = 'contacts'"), "0");
}

TEST(Migrate, RenamedBackLabelStays) {
  TempDir dir;
  auto db = openAt(dir.file("app.db"));
  ASSERT_TRUE(migrate(*db).ok());
  ASSERT_TRUE(db->exec("UPDATE accounts SET label = 'Number 12'").ok());
  ASSERT_TRUE(migrate(*db).ok());
  EXPECT_EQ(one(*db, "SELECT label FROM accounts"), "Number 12");
}

TEST(Migrate, CascadesKeepOptOuts) {
  TempDir dir;
  auto db = openAt(dir.file("app.db"));
  ASSERT_TRUE(migrate(*db).ok());
  ASSERT_TRUE(db->with([](Conn& c) {
                  return c.script(
                      "INSERT INTO contacts(id, phone, opted_out) VALUES (1, '60111111111', 1);"
                      "INSERT INTO optouts(phone, reason) VALUES ('60111111111', 'opted out by hand');"
                      "INSERT INTO contact_tags VALUES (1, 'vip');"
                      "INSERT INTO campaigns(id, name, body, rate_per_min, scheduled_at) VALUES (1, 'a', 'b', 6, 0), (2, 'c', 'd', 6, 0);"
                      "INSERT INTO messages(campaign_id, contact_id) VALUES (1, 1), (2, 1);");
                }).ok());
  ASSERT_TRUE(db->exec("DELETE FROM campaigns WHERE id = 2").ok());
  EXPECT_EQ(one(*db, "SELECT count(*) FROM messages"), "1");
  ASSERT_TRUE(db->exec("DELETE FROM contacts WHERE id = 1").ok());
  EXPECT_EQ(one(*db, "SELECT count(*) FROM messages"), "0");
  EXPECT_EQ(one(*db, "SELECT count(*) FROM contact_tags"), "0");
  EXPECT_EQ(one(*db, "SELECT count(*) FROM optouts"), "1");
}

TEST(Storage, QueryRowsReadsEveryTypeAsText) {
  TempDir dir;
  auto db = openAt(dir.file("app.db"));
  auto rows = queryRows(*db, "SELECT NULL, '', 42, 0.1, 1e300, CAST('ab' AS BLOB), ?", std::string("x"));
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ((*rows)[0], (std::vector<std::string>{"", "", "42", "0.1", "1e+300", "ab", "x"}));
  EXPECT_FALSE(queryRows(*db, "SELECT * FROM missing").ok());
}

TEST(Storage, TransactionRollsBackUnlessCommitted) {
  TempDir dir;
  auto db = openAt(dir.file("app.db"));
  ASSERT_TRUE(migrate(*db).ok());
  {
    auto tx = db->begin();
    ASSERT_TRUE(tx.ok());
    ASSERT_TRUE(tx->exec("INSERT INTO settings VALUES ('a', '1')").ok());
  }
  EXPECT_FALSE(getSetting(*db, "a").second);
  {
    auto tx = db->begin();
    ASSERT_TRUE(tx->exec("INSERT INTO settings VALUES ('a', '1')").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  EXPECT_EQ(getSetting(*db, "a"), (std::pair<std::string, bool>{"1", true}));
  ASSERT_TRUE(saveSetting(*db, "a", "2").ok());
  EXPECT_EQ(getSetting(*db, "a").first, "2");
}

TEST(Storage, BackslashesBecomeSlashes) {
  TempDir dir;
  auto db = openAt(dir.path() + "\\app.db");
  std::string want = dir.path() + "/app.db";
  std::replace(want.begin(), want.end(), '\\', '/');
  EXPECT_EQ(db->path(), want);
}

}  // namespace
}  // namespace quillomar::db
