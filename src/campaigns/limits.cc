#include "campaigns/limits.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/dates.h"
#include "core/http.h"
#include "core/localtime.h"

namespace quillomar::campaigns {
namespace {

const char* kSentOn =
    "SELECT c.account_id, COUNT(*) FROM messages m JOIN campaigns c ON c.id = m.campaign_id"
    " WHERE m.sent_at >= ?1 AND m.sent_at < ?2 AND (?3 = 0 OR c.account_id = ?3) GROUP BY c.account_id";

Result<std::map<int64_t, int64_t>> sentOn(db::Conn& db, const Clock& c, int64_t accountId, int64_t unixSec) {
  // sent_at is UTC text, so the local day becomes a range of that text and
  // the count runs on the (sent_at) index.
  auto rows = db.rows(kSentOn, formatSQLTime(localDayStart(c, unixSec)), formatSQLTime(nextLocalDayStart(c, unixSec)),
                      accountId);
  if (!rows) return rows.error();
  std::map<int64_t, int64_t> out;
  for (auto& r : *rows) out[http::pathId(r[0])] = http::pathId(r[1]);
  return out;
}

}  // namespace

bool SendWindow::contains(int m) const { return from < until ? m >= from && m < until : m >= from || m < until; }

std::optional<int> parseClockTime(std::string_view s) {
  auto digit = [&](size_t i) { return s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1; };
  if (s.size() != 5 || s[2] != ':') return std::nullopt;
  int h1 = digit(0), h2 = digit(1), m1 = digit(3), m2 = digit(4);
  if (h1 < 0 || h2 < 0 || m1 < 0 || m2 < 0) return std::nullopt;
  int h = h1 * 10 + h2, m = m1 * 10 + m2;
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

std::string clockText(int minute) { return fmt::format("{:02}:{:02}", minute / 60, minute % 60); }

Result<std::optional<SendWindow>> parseWindow(const std::string& from, const std::string& until) {
  if (from.empty() && until.empty()) return std::optional<SendWindow>();
  if (from.empty() || until.empty()) return errBadInput("Give both times of the sending hours, or neither");
  auto f = parseClockTime(from), u = parseClockTime(until);
  if (!f || !u) return errBadInput("A sending time must be written as HH:MM, from 00:00 to 23:59");
  if (*f == *u) return errBadInput("The sending hours must start and end at different times");
  return std::optional<SendWindow>(SendWindow{*f, *u});
}

std::optional<SendWindow> storedWindow(const std::string& from, const std::string& until) {
  auto f = parseClockTime(from), u = parseClockTime(until);
  if (!f || !u || *f == *u) return std::nullopt;
  return SendWindow{*f, *u};
}

bool insideWindow(const Clock& c, const SendWindow& w, int64_t unixSec) {
  return w.contains(localMinuteOfDay(c, unixSec));
}

int64_t windowOpensAt(const Clock& c, const SendWindow& w, int64_t unixSec) {
  if (insideWindow(c, w, unixSec)) return unixSec;
  return nextLocalTime(c, unixSec, w.from);
}

Result<int64_t> sentToday(db::Db& db, const Clock& c, int64_t accountId, int64_t unixSec) {
  auto n = db.with([&](db::Conn& conn) { return sentOn(conn, c, accountId, unixSec); });
  if (!n) return n.error();
  auto it = n->find(accountId);
  return it == n->end() ? 0 : it->second;
}

std::map<int64_t, int64_t> sentTodayByAccount(db::Db& db, const Clock& c, int64_t unixSec) {
  auto rd = db.read();
  auto n = sentOn(rd, c, 0, unixSec);
  return n ? *n : std::map<int64_t, int64_t>();
}

Hold holdOf(const Clock& c, const std::optional<SendWindow>& w, int64_t dailyCap, int64_t sent, int64_t nowSec) {
  Hold h;
  int64_t at = nowSec;
  if (dailyCap > 0 && sent >= dailyCap) {
    h.reason = "limit";
    at = nextLocalDayStart(c, nowSec);
  }
  if (w && !insideWindow(c, *w, at)) {
    if (h.reason.empty()) h.reason = "window";
    at = windowOpensAt(c, *w, at);
  }
  if (!h.reason.empty()) h.until = at;
  return h;
}

Finish estimateFinish(const Clock& c, int64_t startSec, int64_t n, int64_t gapSec,
                      const std::optional<SendWindow>& w, int64_t dailyCap, int64_t sentToday) {
  const int64_t gap = std::max<int64_t>(gapSec, 1);
  Finish f;
  const int64_t openSec = w ? int64_t((w->until - w->from + kMinutesPerDay) % kMinutesPerDay) * 60 : 86400;
  const int64_t fit = std::max<int64_t>((openSec + gap - 1) / gap, 1);
  f.perDay = dailyCap > 0 ? std::min(dailyCap, fit) : fit;
  f.capRules = dailyCap > 0 && dailyCap < fit;
  f.firstAt = f.endsAt = startSec;
  int64_t t = startSec, left = n, sent = sentToday, day = localDayStart(c, t);
  bool first = true;
  // Day by day: each pass sends what fits before the next midnight or the
  // closing of the hours, or waits for what holds the sending back.
  while (left > 0) {
    if (int64_t d = localDayStart(c, t); d != day) day = d, sent = 0;
    Hold h = holdOf(c, w, dailyCap, sent, t);
    if (!h.reason.empty()) {
      t = std::max(h.until, t + 1);
      continue;
    }
    int64_t end = nextLocalDayStart(c, t);
    if (w) end = std::min(end, nextLocalTime(c, t, w->until));
    int64_t k = std::min(std::max<int64_t>((end - t + gap - 1) / gap, 1), left);
    if (dailyCap > 0) k = std::min(k, dailyCap - sent);
    if (first) f.firstAt = t, first = false;
    f.endsAt = t + k * gap;
    left -= k;
    sent += k;
    t += k * gap;
  }
  return f;
}

}  // namespace quillomar::campaigns
