#include "contacts/contact_index.h"

#include "contacts/short_texts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/memory.h"
#include "core/schema.h"

namespace quillomar::contacts {
namespace {

int64_t scalarOr(db::Conn& c, const char* sql, int64_t fallback) {
  auto v = c.scalar(sql);
  return v && *v ? **v : fallback;
}

// Takes listed contacts, or the next contacts above `upto`, into the index.
Result<bool> catchUpSearch(db::Tx& tx, int64_t batch) {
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

Result<ContactsVersion> contactsVersion(db::Conn& c) {
  auto rows = c.rows("SELECT token, n, settled FROM contacts_version");
  if (!rows) return rows.error();
  if (rows->size() != 1) return err("no contacts version");
  auto& r = (*rows)[0];
  return ContactsVersion{r[0], std::stoll(r[1]), r[2] == "1"};
}

Status settleContactsVersion(db::Conn& tx) {
  return tx.exec("UPDATE contacts_version SET settled = 1 WHERE settled = 0");
}

Result<bool> catchUp(db::Db& db, int64_t batch) {
  auto tx = db.begin();
  if (!tx) return tx.error();
  bool more = false;
  if (db::searchIndexed(*tx)) {
    auto r = catchUpSearch(*tx, batch);
    if (!r) return r.error();
    more = *r;
  }
  if (auto st = settleContactsVersion(*tx); !st) return st.error();
  if (auto st = tx->commit(); !st) return st.error();
  return more;
}

ContactIndexer::ContactIndexer(db::Db& db, std::chrono::milliseconds every)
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
  std::optional<ContactsVersion> quiet;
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
      if (!todo && db::searchIndexed(rd))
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
      // The writer is taken in turn, so the writers that queued behind this
      // batch (the rest of an import's request, the send queue) go before the
      // next one; a short pause is enough, and the index keeps pace with a
      // stream of imports instead of leaving their contacts to LIKE.
      (void)began;
      MutexLock g(mu_);
      if (todo) wake_.wait_for(g, std::chrono::milliseconds(5), [this]() REQUIRES(mu_) { return stop_; });
      if (stop_) todo = false;
    }
    // Only once the list has stayed settled from one look to the next: under
    // a stream of changes every contact would be read each second for nothing.
    if (!todo && lastError.empty()) {
      std::optional<ContactsVersion> now;
      {
        auto rd = db_.read();
        if (auto v = contactsVersion(rd); v && v->settled) now = *v;
      }
      if (now && quiet && quiet->token == now->token && quiet->n == now->n)
        if (auto st = gatherShortTexts(db_); !st) {
          if (st.message() != lastError) log::line("[contacts] short searches: " + st.message());
          lastError = st.message();
        }
      quiet = now;
    }
    // Taking in a large import leaves the writer's cache and the heap at their
    // peak otherwise.
    if (batches > 1) memory::release(db_);
    l.lock();
  }
}

}  // namespace quillomar::contacts
