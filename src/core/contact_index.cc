#include "core/contact_index.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/memory.h"

namespace quillomar::db {
namespace {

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

int64_t scalarOr(Conn& c, const char* sql, int64_t fallback) {
  auto v = c.scalar(sql);
  return v && *v ? **v : fallback;
}

// Takes listed contacts, or the next contacts above `upto`, into the index.
Result<bool> catchUpSearch(Tx& tx, int64_t batch) {
  auto listed = tx.scalar("SELECT COUNT(*) FROM (SELECT 1 FROM contacts_search_pending LIMIT ?)", batch + 1);
  if (!listed) return listed.error();
  if (listed->value_or(0) > 0) {
    if (scalarOr(tx, "SELECT NOT EXISTS (SELECT 1 FROM contacts)", 0) == 1) {
      // The list was cleared: no need to take the contacts out one by one.
      if (auto st = tx.script("INSERT INTO contacts_search(contacts_search) VALUES('delete-all');"
                              " DELETE FROM contacts_search_pending;");
          !st)
        return st.error();
      return false;
    }
    auto last = tx.scalar("SELECT id FROM contacts_search_pending ORDER BY id LIMIT 1 OFFSET ?", batch - 1);
    if (!last) return last.error();
    int64_t bound = last->value_or(INT64_MAX);
    if (auto st = tx.exec(
            "INSERT INTO contacts_search(contacts_search, rowid, name, phone)"
            " SELECT 'delete', id, name, phone FROM contacts_search_pending WHERE id <= ? AND name IS NOT NULL",
            bound);
        !st)
      return st.error();
    if (auto st = tx.exec(
            "INSERT INTO contacts_search(rowid, name, phone) SELECT c.id, lower(c.name), c.phone"
            " FROM contacts_search_pending p JOIN contacts c ON c.id = p.id WHERE p.id <= ?",
            bound);
        !st)
      return st.error();
    if (auto st = tx.exec("DELETE FROM contacts_search_pending WHERE id <= ?", bound); !st) return st.error();
    return true;  // the next step looks again, and then above `upto`
  }

  auto upto = tx.scalar("SELECT upto FROM contacts_search_state");
  if (!upto) return upto.error();
  if (!*upto) return err("the search index has no state");
  auto last = tx.scalar("SELECT id FROM contacts WHERE id > ? ORDER BY id LIMIT 1 OFFSET ?", **upto, batch - 1);
  if (!last) return last.error();
  bool more = bool(*last);
  int64_t bound = 0;
  if (*last) {
    bound = **last;
  } else {
    auto top = tx.scalar("SELECT MAX(id) FROM contacts WHERE id > ?", **upto);
    if (!top) return top.error();
    if (!*top) return false;
    bound = **top;
  }
  if (auto st = tx.exec(
          "INSERT INTO contacts_search(rowid, name, phone) SELECT id, lower(name), phone FROM contacts"
          " WHERE id > ? AND id <= ?",
          **upto, bound);
      !st)
    return st.error();
  if (auto st = tx.exec("UPDATE contacts_search_state SET upto = ?", bound); !st) return st.error();
  return more;
}

}  // namespace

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

Result<ContactsVersion> contactsVersion(Conn& c) {
  auto rows = c.rows("SELECT token, n, settled FROM contacts_version");
  if (!rows) return rows.error();
  if (rows->size() != 1) return err("no contacts version");
  auto& r = (*rows)[0];
  return ContactsVersion{r[0], std::stoll(r[1]), r[2] == "1"};
}

bool searchIndexed(Conn& c) {
  return allPresent(c, kSearchObjects) && scalarOr(c, "SELECT COUNT(*) FROM contacts_search_state", 0) == 1;
}

Result<bool> catchUp(Db& db, int64_t batch) {
  auto tx = db.begin();
  if (!tx) return tx.error();
  bool more = false;
  if (searchIndexed(*tx)) {
    auto r = catchUpSearch(*tx, batch);
    if (!r) return r.error();
    more = *r;
  }
  if (auto st = tx->exec("UPDATE contacts_version SET settled = 1 WHERE settled = 0"); !st) return st.error();
  if (auto st = tx->commit(); !st) return st.error();
  return more;
}

ContactIndexer::ContactIndexer(Db& db, std::chrono::milliseconds every)
    : db_(db), every_(every), thread_([this] { run(); }) {}

ContactIndexer::~ContactIndexer() {
  {
    MutexLock l(mu_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ContactIndexer::run() {
  std::string lastError;
  MutexLock l(mu_);
  while (!stop_) {
    wake_.wait_for(l, every_, [this]() REQUIRES(mu_) { return stop_; });
    if (stop_) break;
    l.unlock();
    bool todo;
    {
      // Looked for on a read connection, so that an idle look never waits
      // behind a write.
      auto rd = db_.read();
      todo = scalarOr(rd, "SELECT settled = 0 FROM contacts_version", 0) == 1;
      if (!todo && searchIndexed(rd))
        todo = scalarOr(rd,
                        "SELECT EXISTS (SELECT 1 FROM contacts_search_pending) OR EXISTS (SELECT 1 FROM contacts"
                        " WHERE id > (SELECT upto FROM contacts_search_state))",
                        0) == 1;
    }
    int batches = 0;
    while (todo) {
      ++batches;
      auto began = std::chrono::steady_clock::now();
      auto r = catchUp(db_);
      if (!r) {
        if (r.message() != lastError) log::line("[contacts] search index: " + r.message());
        lastError = r.message();
        break;
      }
      lastError.clear();
      todo = *r;
      // A pause as long as the batch took: the writers that queued behind it
      // (the rest of an import's request, the send queue) go first, and
      // catching up takes at most half of the writer's time.
      auto took = std::chrono::steady_clock::now() - began;
      MutexLock g(mu_);
      if (todo) wake_.wait_for(g, std::max<std::chrono::steady_clock::duration>(took, std::chrono::milliseconds(5)),
                               [this]() REQUIRES(mu_) { return stop_; });
      if (stop_) todo = false;
    }
    // Taking in a large import leaves the writer's cache and the heap at their
    // peak otherwise.
    if (batches > 1) memory::release(db_);
    l.lock();
  }
}

}  // namespace quillomar::db
