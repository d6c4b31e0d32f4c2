#include "core/contact_index.h"

#include <string>
#include <vector>

#include "core/log.h"

namespace quillomar::db {
namespace {

// Counts over all contacts, one row. The opted-in and opted-out figures are
// the contacts whose opted_out is 0 and 1, as the list route counts them.
const char* kCountObjects[] = {"contact_counts",          "tag_counts",
                               "contacts_counts_insert",  "contacts_counts_delete",
                               "contacts_counts_update",  "contact_tags_counts_insert",
                               "contact_tags_counts_delete", "contact_tags_counts_update"};

const char* kCounts = R"sql(
DROP TRIGGER IF EXISTS contacts_counts_insert;
DROP TRIGGER IF EXISTS contacts_counts_delete;
DROP TRIGGER IF EXISTS contacts_counts_update;
DROP TRIGGER IF EXISTS contact_tags_counts_insert;
DROP TRIGGER IF EXISTS contact_tags_counts_delete;
DROP TRIGGER IF EXISTS contact_tags_counts_update;
DROP TABLE IF EXISTS contact_counts;
DROP TABLE IF EXISTS tag_counts;

CREATE TABLE contact_counts (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  total INTEGER NOT NULL,
  opted_in INTEGER NOT NULL,
  opted_out INTEGER NOT NULL
);
INSERT INTO contact_counts
  SELECT 1, COUNT(*), COALESCE(SUM(opted_out = 0), 0), COALESCE(SUM(opted_out = 1), 0) FROM contacts;

-- One row per tag in use, the tag written as the list's GROUP BY shows it:
-- as on the group's oldest contact_tags row.
CREATE TABLE tag_counts (
  tag TEXT PRIMARY KEY COLLATE NOCASE,
  contacts INTEGER NOT NULL,
  opted_in INTEGER NOT NULL
) WITHOUT ROWID;
INSERT INTO tag_counts
  SELECT t.tag, COUNT(*), SUM(c.opted_out = 0) FROM contact_tags t JOIN contacts c ON c.id = t.contact_id
  GROUP BY t.tag;

CREATE TRIGGER contacts_counts_insert AFTER INSERT ON contacts BEGIN
  UPDATE contact_counts SET total = total + 1, opted_in = opted_in + (new.opted_out = 0),
    opted_out = opted_out + (new.opted_out = 1);
END;

-- The tags go first, while the contact still tells whether it was opted in;
-- the cascade then finds none left.
CREATE TRIGGER contacts_counts_delete BEFORE DELETE ON contacts BEGIN
  DELETE FROM contact_tags WHERE contact_id = old.id;
  UPDATE contact_counts SET total = total - 1, opted_in = opted_in - (old.opted_out = 0),
    opted_out = opted_out - (old.opted_out = 1);
END;

CREATE TRIGGER contacts_counts_update AFTER UPDATE OF opted_out ON contacts
WHEN (old.opted_out = 0) IS NOT (new.opted_out = 0) OR (old.opted_out = 1) IS NOT (new.opted_out = 1) BEGIN
  UPDATE contact_counts SET opted_in = opted_in + (new.opted_out = 0) - (old.opted_out = 0),
    opted_out = opted_out + (new.opted_out = 1) - (old.opted_out = 1);
  UPDATE tag_counts SET opted_in = opted_in + (new.opted_out = 0) - (old.opted_out = 0)
    WHERE tag IN (SELECT tag FROM contact_tags WHERE contact_id = new.id);
END;

-- A new row is the newest of its group, so only a new group takes its spelling.
CREATE TRIGGER contact_tags_counts_insert AFTER INSERT ON contact_tags BEGIN
  INSERT INTO tag_counts(tag, contacts, opted_in)
    VALUES (new.tag, 1, COALESCE((SELECT opted_out = 0 FROM contacts WHERE id = new.contact_id), 0))
    ON CONFLICT(tag) DO UPDATE SET contacts = contacts + 1, opted_in = opted_in + excluded.opted_in;
END;

CREATE TRIGGER contact_tags_counts_delete AFTER DELETE ON contact_tags BEGIN
  UPDATE tag_counts SET contacts = contacts - 1,
    opted_in = opted_in - COALESCE((SELECT opted_out = 0 FROM contacts WHERE id = old.contact_id), 0)
    WHERE tag = old.tag;
  DELETE FROM tag_counts WHERE tag = old.tag AND contacts <= 0;
  UPDATE tag_counts SET tag = (SELECT t.tag FROM contact_tags t WHERE t.tag = old.tag ORDER BY t.rowid LIMIT 1)
    WHERE tag = old.tag AND tag = old.tag COLLATE BINARY;
END;

CREATE TRIGGER contact_tags_counts_update AFTER UPDATE ON contact_tags BEGIN
  UPDATE tag_counts SET contacts = contacts - 1,
    opted_in = opted_in - COALESCE((SELECT opted_out = 0 FROM contacts WHERE id = old.contact_id), 0)
    WHERE tag = old.tag;
  DELETE FROM tag_counts WHERE tag = old.tag AND contacts <= 0;
  INSERT INTO tag_counts(tag, contacts, opted_in)
    VALUES (new.tag, 1, COALESCE((SELECT opted_out = 0 FROM contacts WHERE id = new.contact_id), 0))
    ON CONFLICT(tag) DO UPDATE SET contacts = contacts + 1, opted_in = opted_in + excluded.opted_in;
  UPDATE tag_counts SET tag = (SELECT t.tag FROM contact_tags t WHERE t.tag = tag_counts.tag ORDER BY t.rowid LIMIT 1)
    WHERE tag IN (old.tag, new.tag);
END;
)sql";

const char* kSearchObjects[] = {"contacts_search", "contacts_search_insert", "contacts_search_delete",
                                "contacts_search_update"};

const char* kSearchTriggersDrop = R"sql(
DROP TRIGGER IF EXISTS contacts_search_insert;
DROP TRIGGER IF EXISTS contacts_search_delete;
DROP TRIGGER IF EXISTS contacts_search_update;
)sql";

// Trigrams of the name with ASCII letters made small (SQLite's lower() touches
// nothing else) and of the phone, matched with case: a phrase query for a
// text of three or more characters then finds exactly the contacts that LIKE
// finds, since LIKE ignores the case of ASCII letters only. Contentless: the
// triggers hand the old values back to remove a row.
const char* kSearch = R"sql(
DROP TABLE IF EXISTS contacts_search;
CREATE VIRTUAL TABLE contacts_search USING fts5(name, phone, content='', columnsize=0,
  tokenize='trigram case_sensitive 1');
INSERT INTO contacts_search(rowid, name, phone) SELECT id, lower(name), phone FROM contacts;

CREATE TRIGGER contacts_search_insert AFTER INSERT ON contacts BEGIN
  INSERT INTO contacts_search(rowid, name, phone) VALUES (new.id, lower(new.name), new.phone);
END;
CREATE TRIGGER contacts_search_delete AFTER DELETE ON contacts BEGIN
  INSERT INTO contacts_search(contacts_search, rowid, name, phone) VALUES ('delete', old.id, lower(old.name), old.phone);
END;
CREATE TRIGGER contacts_search_update AFTER UPDATE OF id, name, phone ON contacts
WHEN old.id IS NOT new.id OR old.name IS NOT new.name OR old.phone IS NOT new.phone BEGIN
  INSERT INTO contacts_search(contacts_search, rowid, name, phone) VALUES ('delete', old.id, lower(old.name), old.phone);
  INSERT INTO contacts_search(rowid, name, phone) VALUES (new.id, lower(new.name), new.phone);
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
// (another build, an older library); the search then scans instead.
bool trigramAvailable(Conn& c) {
  if (!c.script("CREATE VIRTUAL TABLE temp.search_probe USING fts5(x, tokenize='trigram case_sensitive 1')")) return false;
  (void)c.script("DROP TABLE temp.search_probe");
  return true;
}

void build(Db& db, const char* what, const char* sql) {
  auto tx = db.begin();
  if (!tx) return log::line(std::string("[db] ") + what + ": " + tx.message());
  if (auto st = tx->script(sql); !st) return log::line(std::string("[db] ") + what + ": " + st.message());
  if (auto st = tx->commit(); !st) log::line(std::string("[db] ") + what + ": " + st.message());
}

}  // namespace

void buildContactIndexes(Db& db) {
  bool counted = db.with([](Conn& c) { return allPresent(c, kCountObjects); });
  if (!counted) build(db, "contact counts", kCounts);

  bool indexed = db.with([](Conn& c) { return allPresent(c, kSearchObjects); });
  bool available = db.with([](Conn& c) { return trigramAvailable(c); });
  if (!available) {
    // Triggers that write to a table this SQLite cannot open would make every
    // change of a contact fail.
    if (auto st = db.with([](Conn& c) { return c.script(kSearchTriggersDrop); }); !st)
      log::line("[db] contact search: " + st.message());
    return;
  }
  if (!indexed) build(db, "contact search", (std::string(kSearchTriggersDrop) + kSearch).c_str());
}

bool searchIndexed(Conn& c) { return allPresent(c, kSearchObjects); }

}  // namespace quillomar::db
