#include "campaigns/queue.h"

#include <algorithm>
#include <limits>
#include <random>

#include "campaigns/campaigns.h"
#include "campaigns/limits.h"
#include "campaigns/render.h"
#include "campaigns/request.h"
#include "campaigns/speed.h"
#include "contacts/optouts.h"
#include "core/localtime.h"
#include "core/log.h"
#include "whatsapp/accounts.h"
#include "whatsapp/errors.h"

namespace quillomar::campaigns {
namespace {

class RegistrySender : public Sender {
 public:
  explicit RegistrySender(std::shared_ptr<whatsapp::WA> wa) : wa_(std::move(wa)) {}
  bool ready() const override { return wa_->ready(); }
  Result<whatsapp::Sent> Send(const std::string& phone, const std::string& text,
                              const std::optional<media::Media>& m) override {
    return wa_->Send(phone, text, m);
  }

 private:
  std::shared_ptr<whatsapp::WA> wa_;
};

class RegistrySenders : public Senders {
 public:
  explicit RegistrySenders(whatsapp::Accounts& a) : a_(a) {}
  std::vector<int64_t> ids() const override { return a_.ids(); }
  std::shared_ptr<Sender> sender(int64_t id) const override {
    auto wa = a_.get(id);
    return wa ? std::make_shared<RegistrySender>(std::move(wa)) : nullptr;
  }
  void hook(AckFn onAck, IncomingFn onIncoming) override {
    a_.onAck = std::move(onAck);
    a_.onIncoming = std::move(onIncoming);
  }

 private:
  whatsapp::Accounts& a_;
};

int drawSeconds() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, kMaxJitterSec)(rng);
}

// Statements whose failure no request can be told of: the queue's status
// writes. A failure changes no row, and the log keeps it.
template <class... A>
int64_t write(db::Db& db, std::string_view sql, A&&... args) {
  return db.with([&](db::Conn& c) -> int64_t {
    if (auto st = c.exec(sql, std::forward<A>(args)...); !st) {
      log::info("[queue] a status was not stored: {}", st.message());
      return 0;
    }
    return c.changes();
  });
}

struct NextMessage {
  int64_t id = 0;
  Recipient to;
  bool optedOut = false;
};

Result<std::optional<NextMessage>> nextMessage(db::Db& db, int64_t campaignId) {
  static const std::string sql =
      "SELECT m.id, c.phone, c.name, c.vars,"
      " COALESCE((SELECT group_concat(tag, ', ') FROM"
      "   (SELECT tag FROM contact_tags WHERE contact_id = c.id ORDER BY tag COLLATE NOCASE)), ''), " +
      contacts::kOptedOutSQL +
      " FROM messages m JOIN contacts c ON c.id = m.contact_id"
      " WHERE m.campaign_id = ? AND m.status = 'queued' ORDER BY m.id LIMIT 1";
  return db.with([&](db::Conn& c) -> Result<std::optional<NextMessage>> {
    auto st = c.prepare(sql);
    if (!st) return st.error();
    st->bind(campaignId);
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) return std::optional<NextMessage>();
    NextMessage m;
    m.id = st->i64(0);
    m.to = Recipient{st->text(2), st->text(1), st->text(4), st->text(3)};
    m.optedOut = st->i64(5) != 0;
    return std::optional<NextMessage>(std::move(m));
  });
}

}  // namespace

bool isTransient(const Error& e) {
  return whatsapp::isNumberCheck(e) || e.code == ErrorCode::kTransientUpload;
}

std::unique_ptr<Senders> registrySenders(whatsapp::Accounts& accounts) {
  return std::make_unique<RegistrySenders>(accounts);
}

struct Queue::Loop {
  int64_t accountId = 0;
  paceState state;
  int64_t dueMs = 0;  // the beat this loop waits for
};

Queue::Queue(db::Db& db, Senders& senders, media::Store* media, Clock& clock)
    : jitter(drawSeconds), db_(db), senders_(senders), media_(media), clock_(clock) {
  writer_ = std::thread([this] { writeReceipts(); });
}

Queue::Queue(db::Db& db, whatsapp::Accounts& accounts, media::Store* media, Clock& clock)
    : jitter(drawSeconds),
      db_(db),
      ownSenders_(registrySenders(accounts)),
      senders_(*ownSenders_),
      media_(media),
      clock_(clock) {
  writer_ = std::thread([this] { writeReceipts(); });
}

Queue::~Queue() {
  std::set<uint64_t> timers;
  {
    MutexLock l(mu_);
    stopped_ = true;
    timers.swap(timers_);
  }
  for (uint64_t id : timers) clock_.cancel(id);
  {
    MutexLock l(mu_);
    idle_.wait(l, [&]() REQUIRES(mu_) { return inFlight_ == 0; });
  }
  {
    MutexLock l(ackMu_);
    ackStop_ = true;
  }
  ackCv_.notify_all();
  writer_.join();
}

void Queue::schedule(Millis d, std::function<void()> fn) {
  MutexLock l(mu_);
  if (stopped_) return;
  // The clock may run the timer at once on another task; it waits for mu_.
  auto id = std::make_shared<uint64_t>(0);
  *id = clock_.after(d, [this, id, fn = std::move(fn)] {
    {
      MutexLock l(mu_);
      timers_.erase(*id);
      if (stopped_) return;
      ++inFlight_;
    }
    fn();
    MutexLock l(mu_);
    --inFlight_;
    idle_.notify_all();
  });
  timers_.insert(*id);
}

void Queue::Start() {
  // A message still marked as being sent was cut off by the end of the
  // process: it may have reached the phone, so it is not sent again unasked.
  write(db_,
        "UPDATE messages SET status = 'failed', error = ?, sending_at = NULL"
        " WHERE status = 'queued' AND sending_at IS NOT NULL",
        kInterrupted);
  senders_.hook([this](const std::string& id, bool read) { ack(id, read); },
                [this](int64_t account, const std::string& phone, const std::string& text) {
                  incoming(account, phone, text);
                });
  schedule(Millis(1000), [this] { watch(); });
}

void Queue::watch() {
  for (int64_t id : senders_.ids()) {
    bool known;
    {
      MutexLock l(mu_);
      known = loops_.count(id) > 0;
    }
    if (!known) startLoop(id);
  }
  schedule(Millis(1000), [this] { watch(); });
}

void Queue::startLoop(int64_t accountId) {
  auto loop = std::make_shared<Loop>();
  loop->accountId = accountId;
  {
    MutexLock l(mu_);
    loops_[accountId] = loop;
  }
  seedPace(accountId, loop->state);
  loop->dueMs = clock_.nowMs() + 1000;
  schedule(Millis(1000), [this, loop] { beat(loop); });
}

// A beat that falls due while a tick runs waits; any later ones are dropped,
// so a slow send never makes the loop catch up with a burst.
void Queue::beat(const std::shared_ptr<Loop>& loop) {
  tick(loop->accountId, loop->state);
  int64_t now = clock_.nowMs();
  int64_t next = loop->dueMs + 1000;
  if (next > now) {
    loop->dueMs = next;
    schedule(Millis(next - now), [this, loop] { beat(loop); });
    return;
  }
  loop->dueMs = next + (now - next) / 1000 * 1000;
  schedule(Millis(0), [this, loop] { beat(loop); });
}

void Queue::seedPace(int64_t accountId, paceState& s) {
  auto rows = db_.rows(
      "SELECT m.campaign_id, MAX(m.sent_at) FROM messages m JOIN campaigns c ON c.id = m.campaign_id"
      " WHERE c.account_id = ? AND c.status = 'running' AND m.status IN ('sent', 'delivered', 'read')"
      " AND m.sent_at IS NOT NULL GROUP BY m.campaign_id",
      accountId);
  if (!rows) return;
  for (auto& r : *rows) {
    auto t = parseSQLTime(r[1]);
    if (!t) continue;
    int64_t ns = *t * 1'000'000'000;
    s.lastByCampaign[pathId(r[0])] = ns;
    s.lastAny = std::max(s.lastAny, ns);
  }
}

Nanos Queue::effectiveGap(paceState& s, int64_t campaignId, Nanos base) {
  auto it = s.gapByCampaign.find(campaignId);
  if (it != s.gapByCampaign.end() && it->second >= base && it->second <= base + std::chrono::seconds(kMaxJitterSec))
    return it->second;
  int drawn = std::clamp(jitter ? jitter() : 0, 0, kMaxJitterSec);
  Nanos g = base + std::chrono::seconds(drawn);
  s.gapByCampaign[campaignId] = g;
  return g;
}

void Queue::finished(const dueCampaign& c) {
  if (c.media && !c.media->id.empty() && media_) media_->dropSent(c.media->id);
}

// A count that cannot be read holds the sending back too: the limit is there
// to protect the number.
bool Queue::dailyLimitReached(int64_t accountId, paceState& s, int64_t nowSec) {
  auto cap = db_.scalar("SELECT daily_cap FROM accounts WHERE id = ?", accountId);
  if (!cap) {
    log::info("[queue] {}", cap.message());
    return true;
  }
  int64_t limit = cap->value_or(0);
  if (limit <= 0) return false;
  auto sent = sentToday(db_, clock_, accountId, nowSec);
  if (!sent) {
    log::info("[queue] {}", sent.message());
    return true;
  }
  if (*sent < limit) return false;
  int64_t day = localDayStart(clock_, nowSec);
  if (s.limitNoted != day) {
    s.limitNoted = day;
    log::info("[queue] account {} reached its daily limit of {}; waiting for the next day", accountId, limit);
  }
  return true;
}

struct Queue::picked {
  const dueCampaign* camp = nullptr;
  NextMessage msg;
};

namespace {

// Sends wait for the smallest gap of the due campaigns since the account's
// last send.
bool accountPaceAllows(const paceState& s, const std::vector<dueCampaign>& due, int64_t now) {
  Nanos smallest = std::min_element(due.begin(), due.end(), [](auto& a, auto& b) { return a.gap < b.gap; })->gap;
  return s.lastAny == 0 || now - s.lastAny >= (smallest - kPaceSlack).count();
}

// The due campaigns, the most overdue first; one that never sent comes first.
std::vector<std::pair<int64_t, const dueCampaign*>> byLateness(const paceState& s,
                                                              const std::vector<dueCampaign>& due, int64_t now) {
  auto lateness = [&](const dueCampaign& c) {
    auto it = s.lastByCampaign.find(c.id);
    if (it == s.lastByCampaign.end()) return std::numeric_limits<int64_t>::max();
    return now - it->second - c.gap.count();
  };
  std::vector<std::pair<int64_t, const dueCampaign*>> order;
  for (auto& c : due) order.emplace_back(lateness(c), &c);
  std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first > b.first; });
  return order;
}

// The pace a send uses up, taken before it; given back when the message did
// not go out and keeps its turn.
struct turn {
  int64_t campaignId = 0;
  int64_t prevAny = 0;
  std::optional<int64_t> prevCampaign;
};

turn takeTurn(paceState& s, int64_t campaignId, int64_t now) {
  turn t{campaignId, s.lastAny, std::nullopt};
  if (auto it = s.lastByCampaign.find(campaignId); it != s.lastByCampaign.end()) t.prevCampaign = it->second;
  s.lastAny = now;
  s.lastByCampaign[campaignId] = now;
  return t;
}

void giveBack(paceState& s, const turn& t) {
  s.lastAny = t.prevAny;
  if (t.prevCampaign)
    s.lastByCampaign[t.campaignId] = *t.prevCampaign;
  else
    s.lastByCampaign.erase(t.campaignId);
}

}  // namespace

std::vector<dueCampaign> Queue::dueCampaigns(int64_t accountId, paceState& s, int64_t nowSec) {
  auto rows = db_.rows(
      "SELECT id, body, rate_per_min, COALESCE(gap_sec, 0), COALESCE(media, ''), COALESCE(media_name, ''),"
      " COALESCE(media_kind, ''), COALESCE(media_mime, ''), COALESCE(send_from, ''), COALESCE(send_until, '')"
      " FROM campaigns WHERE status = 'running' AND scheduled_at <= ? AND account_id = ? ORDER BY id",
      nowSec, accountId);
  if (!rows) {
    log::info("[queue] {}", rows.message());
    return {};
  }
  std::vector<dueCampaign> due;
  for (auto& r : *rows) {
    // Outside its hours a campaign is not due, so it neither sends nor sets
    // the account's pace for the others.
    if (auto w = storedWindow(r[8], r[9]); w && !insideWindow(clock_, *w, nowSec)) continue;
    dueCampaign c;
    c.id = pathId(r[0]);
    c.body = r[1];
    c.gap = effectiveGap(s, c.id, baseGap(pathId(r[3]), pathId(r[2])));
    if (!r[4].empty()) c.media = media::Media{r[4], r[5], r[6], r[7]};
    due.push_back(std::move(c));
  }
  return due;
}

std::optional<Queue::picked> Queue::pickMessage(paceState& s, const std::vector<dueCampaign>& due, int64_t now) {
  for (auto& [late, c] : byLateness(s, due, now)) {
    if (late < -kPaceSlack.count()) continue;
    auto next = nextMessage(db_, c->id);
    if (!next) {
      log::info("[queue] {}", next.message());
      continue;
    }
    if (!*next) {
      s.gapByCampaign.erase(c->id);
      if (write(db_, "UPDATE campaigns SET status = 'done' WHERE id = ? AND status = 'running'", c->id) > 0)
        finished(*c);
      continue;
    }
    if ((*next)->optedOut) {
      // A skip sends nothing, so it uses up neither pace.
      write(db_, "UPDATE messages SET status = 'skipped', error = 'Opted out' WHERE id = ? AND status = 'queued'",
            (*next)->id);
      continue;
    }
    return picked{c, std::move(**next)};
  }
  return std::nullopt;
}

bool Queue::sendPicked(Sender& sender, paceState& s, const picked& p, int64_t now) {
  turn t = takeTurn(s, p.camp->id, now);
  // Recorded before the send, so that a process killed during it never sends
  // the message twice; a mark that cannot be written means no send.
  if (write(db_, "UPDATE messages SET sending_at = ? WHERE id = ? AND status = 'queued'", clock_.nowSec(),
            p.msg.id) == 0) {
    giveBack(s, t);
    return false;
  }
  auto sent = sender.Send(p.msg.to.phone, render(p.camp->body, p.msg.to, listColumns(db_)), p.camp->media);
  if (sent) {
    // The send time by the queue's own clock (UTC, as datetime('now') gives
    // it), which also judges the day's count and the pace after a restart.
    write(db_, "UPDATE messages SET status = 'sent', wa_id = ?, sent_at = ?, sending_at = NULL WHERE id = ?", sent->id,
          formatSQLTime(clock_.nowSec()), p.msg.id);
    if (!sent->waUser.empty())
      write(db_, "UPDATE contacts SET wa_user = ? WHERE id = (SELECT contact_id FROM messages WHERE id = ?)",
            sent->waUser, p.msg.id);
    s.gapByCampaign.erase(p.camp->id);
    s.hiccups.erase(p.msg.id);
    return true;
  }
  const Error& e = sent.error();
  int& count = s.hiccups[p.msg.id];
  const bool lasting = whatsapp::isNotOnWhatsApp(e) || whatsapp::isPermanent(e);
  if (isTransient(e) && count < kMaxHiccups) {
    ++count;
    log::info("[queue] send hiccup, will retry ({} of {}): {}", count, kMaxHiccups, e.message);
  } else if (!lasting && !sender.ready()) {
    // The connection went away under the send: keep the message and its turn.
    giveBack(s, t);
  } else {
    // Lasting failures are marked so that a retry leaves them.
    write(db_,
          "UPDATE messages SET status = 'failed', error = ?, lasting = ?, sending_at = NULL WHERE id = ? AND status = 'queued'",
          e.message, lasting, p.msg.id);
    s.gapByCampaign.erase(p.camp->id);
    s.hiccups.erase(p.msg.id);
  }
  if (auto it = s.hiccups.find(p.msg.id); it != s.hiccups.end() && it->second == 0) s.hiccups.erase(it);
  // Still queued: it did not go out, and may be sent again.
  write(db_, "UPDATE messages SET sending_at = NULL WHERE id = ? AND status = 'queued'", p.msg.id);
  return true;
}

void Queue::finishIfDone(const dueCampaign& c) {
  if (write(db_,
            "UPDATE campaigns SET status = 'done' WHERE id = ? AND status = 'running'"
            " AND NOT EXISTS (SELECT 1 FROM messages WHERE campaign_id = ? AND status = 'queued')",
            c.id, c.id) > 0)
    finished(c);
}

void Queue::tick(int64_t accountId, paceState& s) {
  auto sender = senders_.sender(accountId);
  if (!sender || !sender->ready()) return;

  const int64_t nowSec = clock_.nowSec();
  auto due = dueCampaigns(accountId, s, nowSec);
  if (due.empty()) return;
  if (dailyLimitReached(accountId, s, nowSec)) return;

  const int64_t now = nowNs();
  if (!accountPaceAllows(s, due, now)) return;
  auto p = pickMessage(s, due, now);
  if (!p) return;
  if (sendPicked(*sender, s, *p, now)) finishIfDone(*p->camp);
}

}  // namespace quillomar::campaigns
