#include "core/schema.h"

#include <re2/re2.h>

#include "core/contact_index.h"
#include "core/text.h"

namespace quillomar::db {
namespace {

const char* kFirstBatch = R"sql(
CREATE TABLE IF NOT EXISTS contacts (
  id INTEGER PRIMARY KEY,
  phone TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL DEFAULT '',
  vars TEXT NOT NULL DEFAULT '{}',
  opted_out INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS templates (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  body TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS campaigns (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL,
  body TEXT NOT NULL,
  rate_per_min INTEGER NOT NULL,
  scheduled_at INTEGER NOT NULL,
  status TEXT NOT NULL DEFAULT 'running'
);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY,
  campaign_id INTEGER NOT NULL REFERENCES campaigns(id) ON DELETE CASCADE,
  contact_id INTEGER NOT NULL REFERENCES contacts(id) ON DELETE CASCADE,
  status TEXT NOT NULL DEFAULT 'queued',
  wa_id TEXT,
  error TEXT,
  sent_at TEXT
);
CREATE INDEX IF NOT EXISTS messages_campaign ON messages(campaign_id, status);
CREATE INDEX IF NOT EXISTS messages_wa ON messages(wa_id);
CREATE TABLE IF NOT EXISTS inbox (
  id INTEGER PRIMARY KEY,
  phone TEXT NOT NULL,
  body TEXT NOT NULL,
  received_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS optouts (
  phone TEXT PRIMARY KEY,
  reason TEXT,
  at TEXT
);
)sql";

// Later steps: each may fail harmlessly (a column that exists already).
const char* kSteps[] = {
    "ALTER TABLE contacts ADD COLUMN wa_user TEXT",
    "ALTER TABLE templates ADD COLUMN rate_per_min INTEGER",
    "ALTER TABLE optouts ADD COLUMN reason TEXT",
    "ALTER TABLE optouts ADD COLUMN at TEXT",
    "ALTER TABLE campaigns ADD COLUMN media TEXT",
    "ALTER TABLE campaigns ADD COLUMN media_name TEXT",
    "ALTER TABLE campaigns ADD COLUMN media_kind TEXT",
    "ALTER TABLE campaigns ADD COLUMN media_mime TEXT",
    "ALTER TABLE templates ADD COLUMN media TEXT",
    "ALTER TABLE templates ADD COLUMN media_name TEXT",
    "ALTER TABLE templates ADD COLUMN media_kind TEXT",
    "ALTER TABLE templates ADD COLUMN media_mime TEXT",
    "ALTER TABLE campaigns ADD COLUMN gap_sec INTEGER",
    "ALTER TABLE templates ADD COLUMN gap_sec INTEGER",
    "ALTER TABLE campaigns ADD COLUMN tags TEXT",
    "ALTER TABLE inbox ADD COLUMN direction TEXT NOT NULL DEFAULT 'in'",
    "CREATE TABLE IF NOT EXISTS contact_tags ("
    " contact_id INTEGER NOT NULL REFERENCES contacts(id) ON DELETE CASCADE,"
    " tag TEXT NOT NULL COLLATE NOCASE,"
    " PRIMARY KEY (contact_id, tag))",
    "CREATE INDEX IF NOT EXISTS contact_tags_tag ON contact_tags(tag)",
    "CREATE INDEX IF NOT EXISTS inbox_phone ON inbox(phone)",
    "CREATE TABLE IF NOT EXISTS accounts ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " label TEXT NOT NULL,"
    " jid TEXT NOT NULL DEFAULT '',"
    " removed INTEGER NOT NULL DEFAULT 0)",
    "INSERT INTO accounts(id, label) SELECT 1, 'My Number 1' WHERE NOT EXISTS (SELECT 1 FROM accounts)",
    // Reports find a contact's messages and count sends per day without
    // reading every message.
    "CREATE INDEX IF NOT EXISTS messages_contact ON messages(contact_id)",
    "CREATE INDEX IF NOT EXISTS messages_sent ON messages(sent_at, campaign_id)",
    // Set while a message is being handed to WhatsApp: a message found with it
    // at start may have gone out, so it is never sent again by itself.
    "ALTER TABLE messages ADD COLUMN sending_at INTEGER",
};

const char* kAccountSteps[] = {
    "ALTER TABLE accounts ADD COLUMN last_user TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE accounts ADD COLUMN ban_retry INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE accounts ADD COLUMN ban_until INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE accounts ADD COLUMN ban_reason TEXT NOT NULL DEFAULT ''",
    "ALTER TABLE campaigns ADD COLUMN account_id INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE inbox ADD COLUMN account_id INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE inbox ADD COLUMN done INTEGER NOT NULL DEFAULT 0",
};

// Sending hours of a campaign ("HH:MM" local time, both or neither) and a
// number's daily limit (0: none).
const char* kLimitSteps[] = {
    "ALTER TABLE campaigns ADD COLUMN send_from TEXT",
    "ALTER TABLE campaigns ADD COLUMN send_until TEXT",
    "ALTER TABLE accounts ADD COLUMN daily_cap INTEGER NOT NULL DEFAULT 0",
};

bool flagSet(Conn& c, std::string_view key) {
  auto rows = c.rows("SELECT value FROM settings WHERE key = ?", key);
  return rows && !rows->empty() && !(*rows)[0][0].empty();
}

void setFlag(Conn& c, std::string_view key) {
  (void)c.exec(
      "INSERT INTO settings(key, value) VALUES(?, '1') "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key);
}

void renameNumbers(Conn& c) {
  if (flagSet(c, "renamed_numbers")) return;
  auto rows = c.rows("SELECT id, label FROM accounts");
  if (rows) {
    static const RE2 numbered("Number [0-9]+");
    for (auto& r : *rows)
      if (RE2::FullMatch(r[1], numbered)) (void)c.exec("UPDATE accounts SET label = ? WHERE id = ?", "My " + r[1], r[0]);
  }
  setFlag(c, "renamed_numbers");
}

void markInboxDone(Conn& c) {
  if (flagSet(c, "inbox_done")) return;
  (void)c.exec("UPDATE inbox SET done = 1");
  setFlag(c, "inbox_done");
}

}  // namespace

void repairTags(Conn& c) {
  auto tags = c.rows("SELECT DISTINCT CAST(tag AS BLOB) FROM contact_tags");
  if (tags) {
    for (auto& r : *tags) {
      const std::string& old = r[0];
      if (validUTF8(old)) continue;
      std::string fixed = trimAsciiSpace(dropInvalidUTF8(old));
      (void)c.exec("UPDATE OR IGNORE contact_tags SET tag = ? WHERE CAST(tag AS BLOB) = CAST(? AS BLOB)", fixed, old);
      (void)c.exec("DELETE FROM contact_tags WHERE CAST(tag AS BLOB) = CAST(? AS BLOB)", old);
    }
  }
  auto camps = c.rows("SELECT id, CAST(tags AS BLOB) FROM campaigns WHERE tags IS NOT NULL");
  if (camps) {
    for (auto& r : *camps)
      if (!validUTF8(r[1])) (void)c.exec("UPDATE campaigns SET tags = ? WHERE id = ?", dropInvalidUTF8(r[1]), r[0]);
  }
}

Status migrate(Db& db) {
  // One transaction: a new database is made with one flush to disk instead of
  // one per step, and a start that dies half-way leaves the old schema whole.
  // A step that fails (a column that exists) undoes only itself.
  auto tx = db.begin();
  if (!tx) return tx.error();
  if (auto st = tx->script(kFirstBatch); !st) return st;
  for (const char* s : kSteps) (void)tx->exec(s);
  renameNumbers(*tx);
  for (const char* s : kAccountSteps) (void)tx->exec(s);
  for (const char* s : kLimitSteps) (void)tx->exec(s);
  markInboxDone(*tx);
  repairTags(*tx);
  (void)tx->exec("INSERT OR IGNORE INTO optouts(phone) SELECT phone FROM contacts WHERE opted_out = 1");
  buildContactIndexes(*tx);
  return tx->commit();
}

}  // namespace quillomar::db
