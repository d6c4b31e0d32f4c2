/*
 * Keeps the linked WhatsApp numbers: a database row for each account and, while it is not removed,
 * a live session in byID_. Start() must run first; it opens the store that the sessions share,
 * repairs older rows and starts a session for each account. Later calls change the row first and
 * the session after it, so a failed write leaves the session alone. Sessions report back through
 * the callbacks set in open(), which write new links and restrictions to the database. mu_ guards
 * byID_ and is held only to look up or change the map, not during calls into a session.
 */
#include "whatsapp/accounts.h"

#include <cstdlib>

#include "campaigns/limits.h"
#include "campaigns/usage.h"
#include "contacts/phone.h"
#include "core/log.h"
#include "core/text.h"

namespace quillomar::whatsapp {
namespace {

// The answer for an id without a session, whether it was removed or never existed.
const char* kNoSession = "That number is no longer in Accounts";

}  // namespace

// Tidies a name typed by the user; the result may be empty, which add() and change() treat
// differently. Two spaces, "My", a tab and "Number" give "My Number": pieces of 2 and 6 code
// points plus one space, 9 in all.
std::string cleanLabel(const std::string& text) {
  // Pieces between runs of white space, joined by one space.
  std::vector<std::pair<std::string, size_t>> pieces;  // text, code points
  std::string cur;
  size_t curCount = 0;
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    // nextCodePoint() moves i past the character, so start to i are its bytes and a multi-byte
    // character is never split.
    if (isUnicodeSpace(nextCodePoint(text, i))) {
      if (!cur.empty()) pieces.emplace_back(std::move(cur), curCount);
      cur.clear();
      curCount = 0;
    } else {
      cur.append(text, start, i - start);
      ++curCount;
    }
  }
  if (!cur.empty()) pieces.emplace_back(std::move(cur), curCount);

  std::string out;
  size_t count = 0;
  for (auto& [p, c] : pieces) {
    if (!out.empty()) {
      out += ' ';
      ++count;
    }
    out += p;
    count += c;
  }
  if (count <= kMaxLabel) return out;
  // The cut may fall just after a joining space, which the next line removes.
  cutToCodePoints(out, kMaxLabel);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

ojson toJSON(const AccountInfo& a) {
  ojson o;
  o["id"] = a.id;
  o["label"] = a.label;
  o["removed"] = a.removed;
  putState(o, a.state);
  o["dailyCap"] = a.dailyCap;
  o["sentToday"] = a.sentToday;
  return o;
}

Accounts::Accounts(db::Db& db, Attachments* media, Clock& clock)
    : db_(db), media_(media), clock_(clock) {}

// The callbacks hold a bare pointer to this object, so the sessions must be stopped before it
// goes. They are stopped outside mu_, so no session code runs while the lock is held.
Accounts::~Accounts() {
  // Sessions' timers may outlive the registry; they must find them closed.
  std::map<int64_t, std::shared_ptr<WA>> sessions;
  {
    MutexLock l(mu_);
    sessions.swap(byID_);
  }
  for (auto& [id, s] : sessions) s->stop();
}

void Accounts::background(std::function<void()> fn) { clock_.after(Millis(0), std::move(fn)); }

Status Accounts::Start(db::Db* waDb, Library* library) {
  {
    MutexLock l(mu_);
    byID_.clear();
  }
  if (!library || !waDb) return err("no WhatsApp library to start the accounts with");
  auto store = library->openStore(*waDb);
  if (!store) return store.error();
  // The sessions are given the bare pointer container_, so ownedStore_ has to hold the store
  // before the first open().
  ownedStore_ = std::move(*store);
  container_ = ownedStore_.get();
  if (auto st = container_->upgrade(); !st) return st;

  // A device linked before there were several accounts belongs to the first.
  auto linkedCount = db_.scalar("SELECT COUNT(*) FROM accounts WHERE jid <> ''");
  // Adopts only while no account has a link. A failure here, in prune() or in the step after it is
  // logged and does not keep the other accounts from starting.
  if (linkedCount && linkedCount->value_or(0) == 0) {
    auto devices = container_->devices();
    if (devices && !devices->empty() && devices->front() && devices->front()->paired())
      if (auto st = db_.exec("UPDATE accounts SET jid = ? WHERE id = (SELECT MIN(id) FROM accounts WHERE removed = 0)",
                             devices->front()->id()->str());
          !st)
        log::info("[accounts] adopting the earlier link: {}", st.message());
  }
  if (auto st = prune(); !st) log::info("[accounts] deleting removed accounts: {}", st.message());

  // Fills in last_user for accounts linked before it was recorded. It comes after the adoption
  // above, so that an adopted link is covered too; without it linked() would take the next link
  // for a first one.
  if (auto rows = db_.rows("SELECT id, jid FROM accounts WHERE jid <> '' AND last_user = ''")) {
    for (auto& r : *rows)
      if (auto j = JID::parse(r[1]); j && !j->user.empty())
        if (auto st = db_.exec("UPDATE accounts SET last_user = ? WHERE id = ?", j->user, std::atoll(r[0].c_str()));
            !st)
          log::info("[accounts] recording the linked number of account {}: {}", r[0], st.message());
  }

  auto rows = db_.rows(
      "SELECT id, jid, ban_retry, ban_until, ban_reason FROM accounts WHERE removed = 0 ORDER BY id");
  if (!rows) return rows.error();
  for (auto& r : *rows) {
    int64_t id = std::atoll(r[0].c_str());
    auto s = open(id, r[1]);
    int64_t retry = std::atoll(r[2].c_str());
    // The table holds seconds and the session takes milliseconds, so 90 becomes 90000. This second
    // restore() replaces the empty restriction from open() and must come before start().
    if (retry > 0) {
      int64_t until = std::atoll(r[3].c_str());
      s->restore(r[1], retry * 1000, until > 0 ? until * 1000 : 0, r[4]);
    }
    s->start();
  }
  return {};
}

// Creates the session and enters it in byID_, replacing one with the same id, but does not start
// it. The caller does that, which gives Start() room to restore a restriction first.
std::shared_ptr<WA> Accounts::open(int64_t id, const std::string& jid) {
  SessionOptions o;
  o.id = id;
  o.container = container_;
  o.media = media_;
  o.clock = &clock_;
  // Taken as it is now, so onAck must be set before the session is opened. onIncoming is looked up
  // at each message and may be set later.
  o.callbacks.onAck = onAck;
  o.callbacks.onIncoming = [this, id](const std::string& phone, const std::string& text) {
    if (onIncoming) onIncoming(id, phone, text);
  };
  // The result goes back to the session, so linked() can report a number that another account
  // already has.
  o.callbacks.onLinked = [this, id](const std::string& j) { return linked(id, j); };
  o.callbacks.onBan = [this, id](int64_t retryMs, int64_t untilMs, const std::string& reason) {
    // A restriction not stored is forgotten at the next start.
    if (auto st = db_.exec("UPDATE accounts SET ban_retry = ?, ban_until = ?, ban_reason = ? WHERE id = ?",
                           retryMs / 1000, untilMs / 1000, reason, id);
        !st)
      log::info("[accounts] saving the restriction of account {}: {}", id, st.message());
  };
  auto s = WA::create(std::move(o));
  s->restore(jid, 0, 0, "");
  MutexLock l(mu_);
  byID_[id] = s;
  return s;
}

// The shared pointer keeps the session alive for the caller even if remove() drops it from the map
// meanwhile.
std::shared_ptr<WA> Accounts::get(int64_t id) const {
  MutexLock l(mu_);
  auto it = byID_.find(id);
  return it == byID_.end() ? nullptr : it->second;
}

std::vector<int64_t> Accounts::ids() const {
  MutexLock l(mu_);
  std::vector<int64_t> out;
  for (auto& [id, s] : byID_) out.push_back(id);
  return out;
}

// An id of 0 means the caller named no account. That works only with exactly one session; with
// none or several the user has to choose.
Result<std::shared_ptr<WA>> Accounts::pick(int64_t id) const {
  if (id == 0) {
    MutexLock l(mu_);
    if (byID_.size() != 1) return err("Choose which number to send from");
    return byID_.begin()->second;
  }
  auto s = get(id);
  if (!s) return err(kNoSession);
  return s;
}

// An account without a session cannot send; otherwise the session's own stuck() decides, given
// three hours.
bool Accounts::canSend(int64_t id) const {
  auto s = get(id);
  return s && !s->stuck(std::chrono::hours(3));
}

// Removed accounts are listed too, for as long as prune() keeps their rows. If the accounts cannot
// be read the list is empty.
std::vector<AccountInfo> Accounts::list() const {
  auto rd = db_.read();
  std::vector<AccountInfo> out;
  auto rows = rd.rows("SELECT id, label, removed, daily_cap FROM accounts ORDER BY id");
  if (!rows) return out;
  auto sent = campaigns::sentTodayByAccount(db_, clock_, clock_.nowSec());
  for (auto& r : *rows) {
    AccountInfo a;
    a.id = std::atoll(r[0].c_str());
    a.label = r[1];
    a.removed = r[2] == "1";
    a.dailyCap = std::atoll(r[3].c_str());
    a.sentToday = sent[a.id];
    // Stands unless the account is live and has a session, whose state then replaces it.
    a.state.status = "removed";
    if (!a.removed)
      if (auto s = get(a.id)) a.state = s->State();
    out.push_back(std::move(a));
  }
  return out;
}

// Case is ignored for ASCII letters only: "Sales" and "SALES" clash, "É" and "é" do not. exceptId
// lets an account keep its own name; add() passes 0 to except none.
bool Accounts::nameTaken(const std::string& label, int64_t exceptId) const {
  auto rows = db_.rows("SELECT label FROM accounts WHERE removed = 0 AND id <> ?", exceptId);
  if (!rows) return false;
  for (auto& r : *rows)
    if (asciiEqualNoCase(r[0], label)) return true;
  return false;
}

// Every failure of an add is answered as a refused request, the database's too.
Result<int64_t> Accounts::add(const std::string& raw) {
  auto count = db_.scalar("SELECT COUNT(*) FROM accounts WHERE removed = 0");
  if (!count) return errBadInput(count.message());
  int64_t n = count->value_or(0);
  if (n >= kMaxAccounts) return errBadInput(fmt::format("Quillomar can link {} numbers at most", kMaxAccounts));
  std::string label = cleanLabel(raw);
  if (!label.empty() && nameTaken(label, 0))
    return errBadInput("Another number already has this name. Choose a different name.");
  // Runs only when no name was given. With two accounts it tries "My Number 3" first, then 4 and
  // so on, as an account may already bear that name.
  for (int64_t k = n + 1; label.empty(); ++k) {
    std::string candidate = fmt::format("My Number {}", k);
    if (!nameTaken(candidate, 0)) label = candidate;
  }
  // The new id is read on the connection that made the insert, before it is given back.
  auto id = db_.with([&](db::Conn& c) -> Result<int64_t> {
    if (auto st = c.exec("INSERT INTO accounts(label) VALUES (?)", label); !st) return st.error();
    return c.lastInsertId();
  });
  if (!id) return errBadInput(id.message());
  open(*id, "")->start();
  return *id;
}

Status Accounts::rename(int64_t id, const std::string& raw) { return change(id, raw, std::nullopt); }

// An absent value leaves its column as it is: it is bound as NULL and COALESCE falls back to the
// stored one. An empty name is refused here, whereas add() makes one up.
Status Accounts::change(int64_t id, const std::optional<std::string>& raw, std::optional<int64_t> dailyCap) {
  std::optional<std::string> label;
  if (raw) {
    label = cleanLabel(*raw);
    if (label->empty()) return errBadInput("Give the number a name");
    if (nameTaken(*label, id)) return errBadInput("Another number already has this name. Choose a different name.");
  }
  if (!label && !dailyCap) return {};
  return db_.exec("UPDATE accounts SET label = COALESCE(?, label), daily_cap = COALESCE(?, daily_cap)"
                  " WHERE id = ? AND removed = 0",
                  label, dailyCap, id);
}

Status Accounts::logout(int64_t id) {
  auto s = get(id);
  if (!s) return errNotFound(kNoSession);
  // Success means only that the logout was handed over, not that it is done. The lambda's copy of
  // the pointer keeps the session alive until then.
  background([s] { s->Logout(); });
  return {};
}

// Refuses the last number and one with unfinished campaigns, then marks the row, drops the session
// from the map and closes it in the background. The row itself goes only when prune() finds it
// unused.
Status Accounts::remove(int64_t id) {
  std::shared_ptr<WA> s;
  size_t sessions;
  {
    MutexLock l(mu_);
    auto it = byID_.find(id);
    if (it != byID_.end()) s = it->second;
    sessions = byID_.size();
  }
  if (!s) return errBadInput(kNoSession);
  if (sessions == 1) return errBadInput("This is the only number. Unlink it instead, or add another first.");
  auto waiting = db_.with([&](db::Conn& c) { return campaigns::unfinishedCampaigns(c, id); });
  if (!waiting) return errBadInput(waiting.message());
  if (int64_t n = *waiting; n > 0)
    return errBadInput(fmt::format(
        "{} campaign(s) from this number still have messages waiting. Delete them or let them finish first.", n));
  // Not written, the account stays as it was: its session goes on.
  if (auto st = db_.exec("UPDATE accounts SET removed = 1, jid = '' WHERE id = ?", id); !st) return st;
  {
    MutexLock l(mu_);
    byID_.erase(id);
  }
  background([s] { s->close(); });
  // The account is removed; a row left behind goes at the next prune.
  if (auto st = prune(); !st) log::info("[accounts] deleting removed accounts: {}", st.message());
  return {};
}

// Deletes the rows of removed accounts, except those that accountInUse() still reports as used.
// These are tried again at the next removal or start.
Status Accounts::prune() {
  return db_.with([](db::Conn& c) -> Status {
    auto removed = c.rows("SELECT id FROM accounts WHERE removed = 1");
    if (!removed) return removed.error();
    for (auto& r : *removed) {
      int64_t id = std::atoll(r[0].c_str());
      auto used = campaigns::accountInUse(c, id);
      if (!used) return used.error();
      if (*used) continue;
      if (auto st = c.exec("DELETE FROM accounts WHERE id = ?", id); !st) return st;
    }
    return {};
  });
}

Status Accounts::reset() {
  // Both statements or neither, and the sessions change only after them: a
  // failure leaves the accounts as they were, each with its session.
  auto tx = db_.begin();
  if (!tx) return tx.error();
  if (auto st = tx->exec("DELETE FROM accounts"); !st) return st;
  if (auto st = tx->exec("INSERT INTO accounts(label) VALUES ('My Number 1')"); !st) return st;
  int64_t id = tx->lastInsertId();
  if (auto st = tx->commit(); !st) return st;
  std::map<int64_t, std::shared_ptr<WA>> old;
  {
    MutexLock l(mu_);
    // Must come before open(), which adds the new session to byID_; swapped later, that one would
    // be closed along with the old ones.
    old.swap(byID_);
  }
  open(id, "")->start();
  background([old = std::move(old)] {
    for (auto& [i, s] : old) s->close();
  });
  return {};
}

// Called by a session when its link changes. An error means that the link was not recorded.
Status Accounts::linked(int64_t id, const std::string& jid) {
  std::string user;
  if (!jid.empty())
    if (auto j = JID::parse(jid)) user = j->user;
  // Without a number, as after an unlink, only jid changes. last_user stays, so linking the same
  // phone again does not pause its campaigns.
  if (user.empty()) return db_.exec("UPDATE accounts SET jid = ? WHERE id = ?", jid, id);

  // The number must be followed by a colon or an at sign to match. For 123 the prefix "123:" finds
  // 123:4@... but not 1234@..., which a bare "123" would.
  for (const std::string& prefix : {user + ":", user + "@"}) {
    auto other = db_.rows(
        "SELECT label FROM accounts WHERE removed = 0 AND id <> ? AND substr(jid, 1, ?) = ? ORDER BY id LIMIT 1",
        id, int64_t(prefix.size()), prefix);
    if (!other) return other.error();
    if (!other->empty())
      return errDuplicateNumber(fmt::format("That number is already linked as \u201c{}\u201d. Scan with a different number.",
                                            (*other)[0][0]));
  }

  auto last = db_.rows("SELECT last_user FROM accounts WHERE id = ?", id);
  if (!last) return last.error();
  std::string lastUser = last->empty() ? "" : (*last)[0][0];
  // last_user is written only at the end, after the pause. If pausing fails the number still
  // counts as different, and the next attempt pauses again.
  if (lastUser != user) {
    // A different phone: unfinished campaigns must not go out from it unasked.
    // On the first link only those that already sent from an earlier phone.
    auto paused = db_.with([&](db::Conn& c) { return campaigns::pauseUnfinished(c, id, lastUser.empty()); });
    if (!paused) return paused.error();
    if (*paused > 0)
      log::info("[accounts] account {} was linked to a different number; paused {} unfinished campaign(s)", id,
                *paused);
  }
  return db_.exec("UPDATE accounts SET jid = ?, last_user = ? WHERE id = ?", jid, user, id);
}

// The user's own numbers, from two sources: what the sessions report now, and the last number of
// each account, which also covers one that is unlinked at the moment. The set merges a number
// found in both, and one that cannot be normalized is left out.
std::set<std::string> Accounts::ownPhones() const {
  std::set<std::string> out;
  // Copied under the lock so that me() is called without it.
  std::vector<std::shared_ptr<WA>> sessions;
  {
    MutexLock l(mu_);
    for (auto& [id, s] : byID_) sessions.push_back(s);
  }
  for (auto& s : sessions)
    if (auto me = s->me(); !me.empty())
      if (auto p = contacts::normalizePhone("+" + me, ""); !p.empty()) out.insert(p);
  // If this read fails, the numbers from the sessions are still returned.
  if (auto rows = db_.rows("SELECT last_user FROM accounts WHERE removed = 0 AND last_user <> ''"))
    for (auto& r : *rows)
      if (auto p = contacts::normalizePhone("+" + r[0], ""); !p.empty()) out.insert(p);
  return out;
}

// Asks the session for its groups and searches them by exact id. A failure to get the list is
// passed on as it is, apart from the answer for a group that is not in it.
Result<WaGroup> Accounts::group(int64_t id, const std::string& groupId) const {
  auto s = get(id);
  if (!s) return err(kNoSession);
  auto list = s->groups();
  if (!list) return list.error();
  for (auto& g : *list)
    if (g.id == groupId) return g;
  return err("That group was not found. Close this window and open it again.");
}

}  // namespace quillomar::whatsapp
