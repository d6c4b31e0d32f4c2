// The queue's handlers for what WhatsApp reports back: receipts and replies.
#include <re2/re2.h>

#include <algorithm>

#include "campaigns/match.h"
#include "campaigns/queue.h"
#include "contacts/optouts.h"
#include "core/log.h"
#include "core/mutex.h"

namespace quillomar::campaigns {
namespace {

// White space here is the ASCII kind only.
const RE2& stopWord() {
  static const RE2 re(R"((?i)^[ \t\n\r\f]*stop[ \t\n\r\f]*[.!]?[ \t\n\r\f]*$)");
  return re;
}
const RE2& startWord() {
  static const RE2 re(R"((?i)^[ \t\n\r\f]*start[ \t\n\r\f]*[.!]?[ \t\n\r\f]*$)");
  return re;
}

constexpr size_t kMaxBatch = 2000;

std::string matching(const std::string& what) { return what + std::string(" ") + kMatchSQL; }

// A receipt that cannot be stored does not hold back the others of its batch.
Status storeReceipts(db::Db& db, const std::vector<std::pair<std::string, bool>>& batch) {
  auto tx = db.begin();
  if (!tx) return tx.error();
  auto read = tx->prepare("UPDATE messages SET status = 'read' WHERE wa_id = ? AND status IN ('sent', 'delivered')");
  if (!read) return read.error();
  auto delivered = tx->prepare("UPDATE messages SET status = 'delivered' WHERE wa_id = ? AND status = 'sent'");
  if (!delivered) return delivered.error();
  size_t lost = 0;
  Status first;
  for (auto& [id, isRead] : batch) {
    db::Stmt& st = isRead ? *read : *delivered;
    st.reset();
    st.bind(id);
    if (auto r = st.run(); !r && lost++ == 0) first = r;
  }
  read->reset();
  delivered->reset();
  if (auto st = tx->commit(); !st) return st;
  if (lost > 0) return err(fmt::format("{} of them: {}", lost, first.message()));
  return {};
}

}  // namespace

void Queue::ack(const std::string& waId, bool read) {
  {
    MutexLock l(ackMu_);
    acks_.emplace_back(waId, read);
  }
  ackCv_.notify_all();
}

void Queue::drain() {
  MutexLock l(ackMu_);
  ackCv_.wait(l, [&]() REQUIRES(ackMu_) { return acks_.empty() && !writing_; });
}

void Queue::drainFor(std::chrono::milliseconds limit) {
  MutexLock l(ackMu_);
  ackCv_.wait_for(l, limit, [&]() REQUIRES(ackMu_) { return acks_.empty() && !writing_; });
}

// One transaction per batch: receipts come in bursts, and a commit per
// receipt would cost a disk flush each.
void Queue::writeReceipts() {
  MutexLock l(ackMu_);
  for (;;) {
    ackCv_.wait(l, [&]() REQUIRES(ackMu_) { return ackStop_ || !acks_.empty(); });
    if (acks_.empty()) return;
    // Bounded, so that a burst never holds the one connection for long.
    std::vector<std::pair<std::string, bool>> batch;
    size_t n = std::min(acks_.size(), kMaxBatch);
    batch.assign(std::make_move_iterator(acks_.begin()), std::make_move_iterator(acks_.begin() + long(n)));
    acks_.erase(acks_.begin(), acks_.begin() + long(n));
    writing_ = true;
    l.unlock();
    // Nobody waits for an answer here, so the log keeps the failure.
    if (auto st = storeReceipts(db_, batch); !st)
      log::info("[queue] receipts were not stored ({} in the batch): {}", batch.size(), st.message());
    l.lock();
    writing_ = false;
    ackCv_.notify_all();
  }
}

void Queue::incoming(int64_t accountId, const std::string& phone, const std::string& text) {
  bool stop = RE2::FullMatch(text, stopWord()), start = !stop && RE2::FullMatch(text, startWord());
  // The reply and the opt-out or opt-in it carries are written together, so
  // that no reader ever sees a STOP in the inbox from a contact still opted in.
  auto tx = db_.begin();
  if (!tx) {
    log::info("[inbox] {}", tx.message());
    return;
  }
  if (auto st = tx->exec(matching("INSERT INTO inbox (phone, body, account_id) SELECT ?1, ?2, ?3 WHERE EXISTS"
                                  " (SELECT 1 FROM contacts WHERE") + ")",
                         phone, text, accountId);
      !st) {
    log::info("[inbox] {}", st.message());
    return;
  }
  if (tx->changes() == 0) {
    log::info("[inbox] ignored a message from a number that is not in Contacts (ends in {})", log::tail4(phone));
    return;
  }
  int64_t inserted = tx->lastInsertId();
  // Any failure below rolls the reply back with its opt-out, so the two are
  // never stored apart.
  Status st;
  if (stop || start) st = tx->exec("UPDATE inbox SET done = 1 WHERE id = ?", inserted);
  if (st && stop) {
    st = contacts::putOnList(*tx, phone, "replied STOP");
    if (st) st = contacts::optOutContacts(*tx, kMatchSQL, phone, "replied STOP");
  } else if (st && start) {
    st = contacts::takeOffList(*tx, phone);
    if (st) st = contacts::optInContacts(*tx, kMatchSQL, phone);
  }
  if (st) st = tx->commit();
  if (!st) {
    log::info("[inbox] {}", st.message());
    return;
  }
  log::info("[inbox] stored a reply");
  if (stop) log::info("[queue] a contact opted out (replied STOP)");
  if (start) log::info("[queue] a contact opted back in (replied START)");
}

}  // namespace quillomar::campaigns
