#include "core/schema.h"

#include <algorithm>
#include <iterator>

#include <re2/re2.h>

#include "core/log.h"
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

// The tables that came after the first batch, as they were first made; their
// later columns are in kAddedColumns.
const char* kLaterTables = R"sql(
CREATE TABLE IF NOT EXISTS contact_tags (
  contact_id INTEGER NOT NULL REFERENCES contacts(id) ON DELETE CASCADE,
  tag TEXT NOT NULL COLLATE NOCASE,
  PRIMARY KEY (contact_id, tag)
);
CREATE TABLE IF NOT EXISTS accounts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  label TEXT NOT NULL,
  jid TEXT NOT NULL DEFAULT '',
  removed INTEGER NOT NULL DEFAULT 0
);
)sql";

// Every column added to a table after it was first made, in the order the
// versions before user_version added them; a database from one of those has
// any subset of them.
struct Column {
  const char* table;
  const char* name;
  const char* type;
};
const Column kAddedColumns[] = {
    {"contacts", "wa_user", "TEXT"},
    {"templates", "rate_per_min", "INTEGER"},
    {"optouts", "reason", "TEXT"},
    {"optouts", "at", "TEXT"},
    {"campaigns", "media", "TEXT"},
    {"campaigns", "media_name", "TEXT"},
    {"campaigns", "media_kind", "TEXT"},
    {"campaigns", "media_mime", "TEXT"},
    {"templates", "media", "TEXT"},
    {"templates", "media_name", "TEXT"},
    {"templates", "media_kind", "TEXT"},
    {"templates", "media_mime", "TEXT"},
    {"campaigns", "gap_sec", "INTEGER"},
    {"templates", "gap_sec", "INTEGER"},
    {"campaigns", "tags", "TEXT"},
    {"inbox", "direction", "TEXT NOT NULL DEFAULT 'in'"},
    // Set while a message is being handed to WhatsApp: a message found with it
    // at start may have gone out, so it is never sent again by itself.
    {"messages", "sending_at", "INTEGER"},
    {"accounts", "last_user", "TEXT NOT NULL DEFAULT ''"},
    {"accounts", "ban_retry", "INTEGER NOT NULL DEFAULT 0"},
    {"accounts", "ban_until", "INTEGER NOT NULL DEFAULT 0"},
    {"accounts", "ban_reason", "TEXT NOT NULL DEFAULT ''"},
    // Campaigns and inbox rows from before several accounts existed belong to
    // account 1.
    {"campaigns", "account_id", "INTEGER NOT NULL DEFAULT 1"},
    {"inbox", "account_id", "INTEGER NOT NULL DEFAULT 1"},
    {"inbox", "done", "INTEGER NOT NULL DEFAULT 0"},
    // Sending hours of a campaign ("HH:MM" local time, both or neither) and a
    // number's daily limit (0: none).
    {"campaigns", "send_from", "TEXT"},
    {"campaigns", "send_until", "TEXT"},
    {"accounts", "daily_cap", "INTEGER NOT NULL DEFAULT 0"},
};

const char* kLaterIndexes = R"sql(
CREATE INDEX IF NOT EXISTS contact_tags_tag ON contact_tags(tag);
CREATE INDEX IF NOT EXISTS inbox_phone ON inbox(phone);
-- Reports find a contact's messages and count sends per day without reading
-- every message.
CREATE INDEX IF NOT EXISTS messages_contact ON messages(contact_id);
CREATE INDEX IF NOT EXISTS messages_sent ON messages(sent_at, campaign_id);
)sql";

// A failed step's error says what it was doing, then SQLite's own text.
Status step(Status st, std::string_view what) {
  if (!st) return err(std::string(what) + ": " + st.message());
  return st;
}

Status addMissingColumns(Conn& c) {
  auto has = c.prepare("SELECT COUNT(*) FROM pragma_table_info(?) WHERE name = ? COLLATE NOCASE");
  if (!has) return has.error();
  for (const Column& col : kAddedColumns) {
    has->reset();
    has->bind(col.table, col.name);
    auto row = has->step();
    if (!row) return row.error();
    if (*row && has->i64(0) > 0) continue;
    std::string sql = std::string("ALTER TABLE ") + col.table + " ADD COLUMN " + col.name + " " + col.type;
    if (auto st = step(c.exec(sql), sql); !st) return st;
  }
  return {};
}

Result<bool> flagSet(Conn& c, std::string_view key) {
  auto rows = c.rows("SELECT value FROM settings WHERE key = ?", key);
  if (!rows) return rows.error();
  return !rows->empty() && !(*rows)[0][0].empty();
}

Status setFlag(Conn& c, std::string_view key) {
  return c.exec(
      "INSERT INTO settings(key, value) VALUES(?, '1') "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
      key);
}

Status renameNumbers(Conn& c) {
  auto done = flagSet(c, "renamed_numbers");
  if (!done) return done.error();
  if (*done) return {};
  auto rows = c.rows("SELECT id, label FROM accounts");
  if (!rows) return rows.error();
  static const RE2 numbered("Number [0-9]+");
  for (auto& r : *rows)
    if (RE2::FullMatch(r[1], numbered))
      if (auto st = c.exec("UPDATE accounts SET label = ? WHERE id = ?", "My " + r[1], r[0]); !st) return st;
  return setFlag(c, "renamed_numbers");
}

// Replies stored before the inbox had a done mark do not all show up as new.
Status markInboxDone(Conn& c) {
  auto done = flagSet(c, "inbox_done");
  if (!done) return done.error();
  if (*done) return {};
  if (auto st = c.exec("UPDATE inbox SET done = 1"); !st) return st;
  return setFlag(c, "inbox_done");
}

// The contact list's side tables: a version that every change of a contact
// or a tag moves on, and a substring index of names and phones. Triggers keep
// both right whoever writes; contacts/contact_index.h reads them and keeps the
// index caught up.
// The version moves on at the first change after it was settled, and only
// then: a trigger that wrote on every row would make an import of many
// contacts with tags several times slower. A missing row counts as unsettled.
const char* kVersionObjects[] = {"contacts_version",          "contacts_version_insert",
                                 "contacts_version_delete",   "contacts_version_update",
                                 "contact_tags_version_insert", "contact_tags_version_delete",
                                 "contact_tags_version_update", "contacts_opted_out"};

const char* kVersion = R"sql(
DROP TRIGGER IF EXISTS contacts_version_insert;
DROP TRIGGER IF EXISTS contacts_version_delete;
DROP TRIGGER IF EXISTS contacts_version_update;
DROP TRIGGER IF EXISTS contact_tags_version_insert;
DROP TRIGGER IF EXISTS contact_tags_version_delete;
DROP TRIGGER IF EXISTS contact_tags_version_update;
DROP TABLE IF EXISTS contacts_version;

CREATE TABLE contacts_version (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  token TEXT NOT NULL,
  n INTEGER NOT NULL,
  settled INTEGER NOT NULL
);
INSERT INTO contacts_version VALUES (1, lower(hex(randomblob(8))), 1, 0);

CREATE TRIGGER contacts_version_insert AFTER INSERT ON contacts
WHEN (SELECT settled FROM contacts_version) IS NOT 0 BEGIN
  UPDATE contacts_version SET n = n + 1, settled = 0;
END;
CREATE TRIGGER contacts_version_delete AFTER DELETE ON contacts
WHEN (SELECT settled FROM contacts_version) IS NOT 0 BEGIN
  UPDATE contacts_version SET n = n + 1, settled = 0;
END;
CREATE TRIGGER contacts_version_update AFTER UPDATE OF id, phone, name, vars, opted_out ON contacts
WHEN (SELECT settled FROM contacts_version) IS NOT 0 BEGIN
  UPDATE contacts_version SET n = n + 1, settled = 0;
END;
CREATE TRIGGER contact_tags_version_insert AFTER INSERT ON contact_tags
WHEN (SELECT settled FROM contacts_version) IS NOT 0 BEGIN
  UPDATE contacts_version SET n = n + 1, settled = 0;
END;
CREATE TRIGGER contact_tags_version_delete AFTER DELETE ON contact_tags
WHEN (SELECT settled FROM contacts_version) IS NOT 0 BEGIN
  UPDATE contacts_version SET n = n + 1, settled = 0;
END;
CREATE TRIGGER contact_tags_version_update AFTER UPDATE ON contact_tags
WHEN (SELECT settled FROM contacts_version) IS NOT 0 BEGIN
  UPDATE contacts_version SET n = n + 1, settled = 0;
END;

-- The few opted-out contacts, so that counting them reads no other row.
CREATE INDEX IF NOT EXISTS contacts_opted_out ON contacts(opted_out) WHERE opted_out <> 0;
)sql";

const char* kSearchObjects[] = {"contacts_search",        "contacts_search_state",  "contacts_search_pending",
                                "contacts_search_insert", "contacts_search_delete", "contacts_search_update"};

const char* kSearchDrop = R"sql(
DROP TRIGGER IF EXISTS contacts_search_insert;
DROP TRIGGER IF EXISTS contacts_search_delete;
DROP TRIGGER IF EXISTS contacts_search_update;
DROP TABLE IF EXISTS contacts_search_pending;
DROP TABLE IF EXISTS contacts_search_state;
DROP TABLE IF EXISTS contacts_search;
)sql";

// Trigrams of the name with ASCII letters made small (SQLite's lower() touches
// nothing else) and of the phone, matched with case: a phrase query for a
// text of three or more characters then finds exactly the contacts that LIKE
// finds, since LIKE ignores the case of ASCII letters only.
//
// The triggers never write to the index: FTS5 flushes its buffer at every
// statement of a transaction, which would make an import many times slower.
// The index covers the contacts up to the id `upto`; a new contact above it
// costs its writer nothing, and a change at or below it is listed in
// contacts_search_pending. catchUp takes both in later, in large statements.
// A search reads the index for the rest and tests these with LIKE, so it is
// exact at every moment.
//
// Invariant: for an id up to `upto` that is not listed, the index holds the
// contact's current name and phone, or nothing when there is no such contact;
// above `upto` it holds nothing. A listed id carries what the index holds for
// it (NULL: nothing), which a contentless index needs to remove the entry.
// The bodies have no conflict clauses: a trigger's statements take the
// conflict rule of the statement that fired them.
const char* kSearch = R"sql(
CREATE VIRTUAL TABLE contacts_search USING fts5(name, phone, content='', columnsize=0,
  tokenize='trigram case_sensitive 1');
CREATE TABLE contacts_search_state (id INTEGER PRIMARY KEY CHECK (id = 1), upto INTEGER NOT NULL);
INSERT INTO contacts_search_state VALUES (1, 0);
CREATE TABLE contacts_search_pending (id INTEGER PRIMARY KEY, name TEXT, phone TEXT);

CREATE TRIGGER contacts_search_insert AFTER INSERT ON contacts
WHEN new.id <= (SELECT upto FROM contacts_search_state) BEGIN
  INSERT INTO contacts_search_pending(id) SELECT new.id
    WHERE NOT EXISTS (SELECT 1 FROM contacts_search_pending WHERE id = new.id);
END;
CREATE TRIGGER contacts_search_delete AFTER DELETE ON contacts
WHEN old.id <= (SELECT upto FROM contacts_search_state) BEGIN
  INSERT INTO contacts_search_pending(id, name, phone) SELECT old.id, lower(old.name), old.phone
    WHERE NOT EXISTS (SELECT 1 FROM contacts_search_pending WHERE id = old.id);
END;
CREATE TRIGGER contacts_search_update AFTER UPDATE OF id, name, phone ON contacts
WHEN old.id IS NOT new.id OR old.name IS NOT new.name OR old.phone IS NOT new.phone BEGIN
  INSERT INTO contacts_search_pending(id, name, phone) SELECT old.id, lower(old.name), old.phone
    WHERE old.id <= (SELECT upto FROM contacts_search_state)
      AND NOT EXISTS (SELECT 1 FROM contacts_search_pending WHERE id = old.id);
  INSERT INTO contacts_search_pending(id) SELECT new.id
    WHERE new.id <= (SELECT upto FROM contacts_search_state)
      AND NOT EXISTS (SELECT 1 FROM contacts_search_pending WHERE id = new.id);
END;
)sql";

template <size_t N>
bool allPresent(Conn& c, const char* (&names)[N]) {
  auto st = c.prepare("SELECT COUNT(*) FROM sqlite_master WHERE name = ?");
  if (!st) return false;
  for (const char* n : names) {
    st->reset();
    st->bind(n);
    auto row = st->step();
    if (!row || !*row || st->i64(0) == 0) return false;
  }
  return true;
}

// The SQLite this program runs on may lack FTS5 or its trigram tokenizer
// (another build, an older library); the search then reads every contact.
bool trigramAvailable(Conn& c) {
  if (!c.script("CREATE VIRTUAL TABLE temp.search_probe USING fts5(x, tokenize='trigram case_sensitive 1')")) return false;
  // Left behind, the probe only lives as long as the connection.
  if (auto st = c.script("DROP TABLE temp.search_probe"); !st) log::line("[db] search probe: " + st.message());
  return true;
}

// A group of objects made whole or not at all, inside the caller's transaction.
void build(Conn& c, const char* what, const std::string& sql) {
  auto logged = [what](const Status& st) {
    if (!st) log::line(std::string("[db] ") + what + ": " + st.message());
  };
  if (auto st = c.script("SAVEPOINT contact_index"); !st) return logged(st);
  if (auto st = c.script(sql); !st) {
    logged(st);
    logged(c.script("ROLLBACK TO contact_index"));
  }
  logged(c.script("RELEASE contact_index"));
}

Status buildContactsVersion(Conn& c) {
  if (allPresent(c, kVersionObjects)) return {};
  return c.script(kVersion);
}

void buildSearchIndex(Conn& c) {
  bool indexed = allPresent(c, kSearchObjects);
  if (!trigramAvailable(c)) {
    // Nothing would ever take the listed changes in.
    if (indexed) build(c, "contact search", kSearchDrop);
    return;
  }
  // Starts empty: the indexer takes the contacts in a batch at a time, so a
  // first start on a large list is not held up.
  if (!indexed) build(c, "contact search", std::string(kSearchDrop) + kSearch);
}

// Version 0 is every database made before user_version was kept, from the
// first tables alone to every column above: each piece is made only when
// missing, and the one-time fixes keep their own flags, since a database may
// have had them already.
Status toVersion1(Conn& c) {
  if (auto st = c.script(kFirstBatch); !st) return st;
  if (auto st = step(c.script(kLaterTables), "later tables"); !st) return st;
  if (auto st = addMissingColumns(c); !st) return st;
  if (auto st = step(c.script(kLaterIndexes), "later indexes"); !st) return st;
  if (auto st = step(c.exec("INSERT INTO accounts(id, label) SELECT 1, 'My Number 1'"
                            " WHERE NOT EXISTS (SELECT 1 FROM accounts)"),
                     "first account");
      !st)
    return st;
  if (auto st = step(renameNumbers(c), "renaming numbers"); !st) return st;
  if (auto st = step(markInboxDone(c), "marking the inbox done"); !st) return st;
  if (auto st = step(repairTags(c), "repairing tags"); !st) return st;
  if (auto st = step(c.exec("INSERT OR IGNORE INTO optouts(phone) SELECT phone FROM contacts WHERE opted_out = 1"),
                     "carrying over opt-outs");
      !st)
    return st;
  return step(buildContactsVersion(c), "contacts version");
}

// A failed message marked lasting failed for a reason that sending again
// cannot mend (the number is not on WhatsApp, or the send was refused for
// good), so a retry leaves it; one cut off by the end of the process is the
// user's to send again. Failures from before the
// mark are judged by their texts.
Status toVersion2(Conn& c) {
  // A database set back to version 0 may have the column already.
  auto has = c.scalar("SELECT COUNT(*) FROM pragma_table_info('messages') WHERE name = 'lasting'");
  if (!has) return has.error();
  if (has->value_or(0) == 0)
    if (auto st = step(c.exec("ALTER TABLE messages ADD COLUMN lasting INTEGER NOT NULL DEFAULT 0"), "lasting failures");
        !st)
      return st;
  return step(c.exec("UPDATE messages SET lasting = 1 WHERE status = 'failed' AND (error = 'Number is not on WhatsApp'"
                     " OR error LIKE 'the message may have gone out%' OR error = 'the attachment is not valid'"
                     " OR error = 'the attachment file is missing; attach it again')"),
              "marking lasting failures");
}

// The opt-out sweep after every added contact looks for numbers of the list
// among the contacts' WhatsApp user numbers; without an index that read every
// contact, while holding the writer. Only contacts a message went to or that
// came from a group have one, so imports of files keep out of it.
Status toVersion3(Conn& c) {
  return step(c.script("CREATE INDEX IF NOT EXISTS contacts_wa_user ON contacts(wa_user) WHERE wa_user IS NOT NULL;"),
              "WhatsApp user numbers");
}

// kMigrations[i] brings a database at version i to version i + 1. A new
// step goes at the end; a step once released never changes.
using Migration = Status (*)(Conn&);
const Migration kMigrations[] = {toVersion1, toVersion2, toVersion3};
constexpr int64_t kCurrentVersion = std::size(kMigrations);

}  // namespace

Status repairTags(Conn& c) {
  auto tags = c.rows("SELECT DISTINCT CAST(tag AS BLOB) FROM contact_tags");
  if (!tags) return tags.error();
  for (auto& r : *tags) {
    const std::string& old = r[0];
    if (validUTF8(old)) continue;
    std::string fixed = trimAsciiSpace(dropInvalidUTF8(old));
    if (auto st = c.exec("UPDATE OR IGNORE contact_tags SET tag = ? WHERE CAST(tag AS BLOB) = CAST(? AS BLOB)", fixed, old);
        !st)
      return st;
    if (auto st = c.exec("DELETE FROM contact_tags WHERE CAST(tag AS BLOB) = CAST(? AS BLOB)", old); !st) return st;
  }
  auto camps = c.rows("SELECT id, CAST(tags AS BLOB) FROM campaigns WHERE tags IS NOT NULL");
  if (!camps) return camps.error();
  for (auto& r : *camps)
    if (!validUTF8(r[1]))
      if (auto st = c.exec("UPDATE campaigns SET tags = ? WHERE id = ?", dropInvalidUTF8(r[1]), r[0]); !st) return st;
  return {};
}

bool searchIndexed(Conn& c) {
  if (!allPresent(c, kSearchObjects)) return false;
  auto state = c.scalar("SELECT COUNT(*) FROM contacts_search_state");
  return state && *state && **state == 1;
}

Status migrate(Db& db) {
  // One transaction: a new database is made with one flush to disk instead of
  // one per step, and a start that dies half-way, or a step that fails, leaves
  // the old schema whole.
  auto tx = db.begin();
  if (!tx) return tx.error();
  auto version = tx->scalar("PRAGMA user_version");
  if (!version) return version.error();
  // A database that a newer version already moved on is left as it is: the
  // older program keeps working with the columns it knows.
  for (int64_t v = std::max<int64_t>(version->value_or(0), 0); v < kCurrentVersion; ++v) {
    if (auto st = kMigrations[v](*tx); !st) return st;
    if (auto st = tx->exec("PRAGMA user_version = " + std::to_string(v + 1)); !st) return st;
  }
  // Depends on the SQLite this program runs on, not on the database's version.
  buildSearchIndex(*tx);
  return tx->commit();
}

}  // namespace quillomar::db
