/*
 * Computes report figures with SQL grouped by campaign or by time, then joins the pieces in
 * memory. reports calls campaignReports and dailyReport and sums the recent campaigns into one
 * total; account 0 passes through them as no filter. Stored times are compared in the database's
 * own format, while days are cut at midnight in the process's local time zone, so localMidnight
 * and localDate sit between the two. One campaign's messages are also listed and exported here,
 * and a draft can be sent to the sending account's own number.
 */
#include "campaigns/reports.h"

#include <ctime>
#include <map>

#include "campaigns/render.h"
#include "campaigns/request.h"
#include "core/text.h"
#include "whatsapp/accounts.h"

namespace quillomar::campaigns {
namespace {

const char* kCampaigns =
    "SELECT id, account_id, name, scheduled_at, COALESCE(tags, '') FROM campaigns"
    " WHERE ?1 = 0 OR account_id = ?1 ORDER BY id DESC";

// From the (campaign_id, status) index alone.
const char* kStatusCounts = "SELECT campaign_id, status, COUNT(*) FROM messages GROUP BY campaign_id, status";

// Replies and opt-outs are few beside the messages, so both counts start from
// them and reach the messages through their contacts; a message counts once.
// The planner orders the replies and their contacts itself: fixed with the
// replies first, it read every contact found once per reply (0.7 s at a
// million messages) as soon as the index of WhatsApp user numbers made it
// think the contacts found were few.
// sent_at <= t <= sent_at + 7 days is written as t - 7 days <= sent_at <= t,
// so the date arithmetic runs once per reply instead of once per message.
const char* kReplied =
    "WITH r AS MATERIALIZED (SELECT phone, account_id, received_at AS hi, datetime(received_at, '-7 days') AS lo"
    "   FROM inbox WHERE direction = 'in'),"
    " who(id, phone) AS MATERIALIZED (SELECT id, phone FROM contacts WHERE phone IN (SELECT phone FROM r)"
    "   UNION SELECT id, wa_user FROM contacts WHERE wa_user IN (SELECT phone FROM r)),"
    " hits(mid, cid) AS (SELECT DISTINCT m.id, m.campaign_id FROM r JOIN who ON who.phone = r.phone"
    "   CROSS JOIN messages m ON m.contact_id = who.id CROSS JOIN campaigns c ON c.id = m.campaign_id"
    "   WHERE c.account_id = r.account_id AND m.sent_at BETWEEN r.lo AND r.hi AND (?1 = 0 OR c.account_id = ?1))"
    " SELECT cid, COUNT(*) FROM hits GROUP BY cid";

// An opt-out is matched by number, with no account to compare, so one opt-out can count for
// campaigns of several accounts. With an opt-out at noon on 10 May, messages sent from noon on 3
// May up to that moment count. DISTINCT keeps a message single when a contact matches by both
// phone and wa_user.
const char* kOptedOut =
    "WITH o AS MATERIALIZED (SELECT phone, at AS hi, datetime(at, '-7 days') AS lo FROM optouts WHERE at IS NOT NULL),"
    " who(id, phone) AS MATERIALIZED (SELECT id, phone FROM contacts WHERE phone IN (SELECT phone FROM o)"
    "   UNION SELECT id, wa_user FROM contacts WHERE wa_user IN (SELECT phone FROM o)),"
    " hits(mid, cid) AS (SELECT DISTINCT m.id, m.campaign_id FROM o JOIN who ON who.phone = o.phone"
    "   CROSS JOIN messages m ON m.contact_id = who.id CROSS JOIN campaigns c ON c.id = m.campaign_id"
    "   WHERE m.sent_at BETWEEN o.lo AND o.hi AND (?1 = 0 OR c.account_id = ?1))"
    " SELECT cid, COUNT(*) FROM hits GROUP BY cid";

std::string localDate(int64_t unixSec) {
  time_t t = time_t(unixSec);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return buf;
}

// Local midnight `daysBack` days before the day of `nowSec`.
int64_t localMidnight(int64_t nowSec, int daysBack) {
  time_t t = time_t(nowSec);
  std::tm tm{};
  localtime_r(&t, &tm);
  // mktime brings an out-of-range day back into the calendar: on 3 May, 5 days back gives day -2,
  // which becomes 28 April. A daysBack of -1 gives the next midnight.
  tm.tm_mday -= daysBack;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  // Lets mktime decide whether summer time applies on the target day; the flag copied from nowSec
  // could put the result an hour off.
  tm.tm_isdst = -1;
  return int64_t(mktime(&tm));
}

// Counts per local date of inbox rows, grouped first by the minute in SQL
// (every time zone offset is whole minutes) and turned into dates here.
Status repliesByDay(db::Db& db, int64_t account, const std::string& bound, std::map<std::string, int64_t>& out) {
  auto rd = db.read();
  auto rows = rd.rows(
      "SELECT substr(received_at, 1, 16), COUNT(*) FROM inbox WHERE direction = 'in'"
      " AND received_at >= ?2 AND (?1 = 0 OR account_id = ?1) GROUP BY 1",
      account, bound);
  if (!rows) return rows.error();
  for (auto& r : *rows) {
    // The key is cut to "YYYY-MM-DD HH:MM", so seconds are put back for parsing.
    auto t = parseSQLTime(r[0] + ":00");
    if (t) out[localDate(*t)] += pathId(r[1]);
  }
  return {};
}

}  // namespace

ojson toJSON(const campaignReport& r) {
  ojson o;
  o["id"] = r.id;
  o["account_id"] = r.accountId;
  o["name"] = r.name;
  o["date"] = r.date;
  o["tags"] = r.tags;
  o["total"] = r.total;
  o["sent"] = r.sent;
  o["delivered"] = r.delivered;
  o["read"] = r.read;
  o["failed"] = r.failed;
  o["skipped"] = r.skipped;
  o["replied"] = r.replied;
  o["optedOut"] = r.optedOut;
  return o;
}

// Four reads are merged by campaign id. The status counts cover every account, but the last loop
// walks the selected campaigns alone, so entries of other accounts are dropped there, and a
// campaign without messages still gets a row of zeros.
Result<std::vector<campaignReport>> campaignReports(db::Db& db, int64_t account) {
  auto rd = db.read();
  auto rows = rd.rows(kCampaigns, account);
  if (!rows) return rows.error();
  auto counts = rd.rows(kStatusCounts);
  if (!counts) return counts.error();
  auto replied = rd.rows(kReplied, account);
  if (!replied) return replied.error();
  auto opted = rd.rows(kOptedOut, account);
  if (!opted) return opted.error();

  std::map<int64_t, campaignReport> byId;
  for (auto& r : *counts) {
    auto& c = byId[pathId(r[0])];
    int64_t n = pathId(r[2]);
    const std::string& st = r[1];
    c.total += n;
    // The states are cumulative: 5 sent, 3 delivered, 2 read and 1 failed give total 11, sent 10,
    // delivered 5 and read 2.
    if (st == "sent" || st == "delivered" || st == "read") c.sent += n;
    if (st == "delivered" || st == "read") c.delivered += n;
    if (st == "read") c.read += n;
    if (st == "failed") c.failed += n;
    if (st == "skipped") c.skipped += n;
  }
  for (auto& r : *replied) byId[pathId(r[0])].replied = pathId(r[1]);
  for (auto& r : *opted) byId[pathId(r[0])].optedOut = pathId(r[1]);

  std::vector<campaignReport> out;
  out.reserve(rows->size());
  for (auto& r : *rows) {
    campaignReport c;
    c.id = pathId(r[0]);
    if (auto it = byId.find(c.id); it != byId.end()) c = it->second;
    // The copy from byId brought an id of 0 with it, since the loops above fill in the figures
    // alone.
    c.id = pathId(r[0]);
    c.accountId = pathId(r[1]);
    c.name = r[2];
    c.scheduledAt = pathId(r[3]);
    c.date = formatRFC3339(c.scheduledAt);
    c.tags = r[4];
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<dayReport>> dailyReport(db::Db& db, int64_t account, int64_t nowSec) {
  std::vector<dayReport> days;
  // Noon stays inside the date even where a clock change shifts midnight by an hour.
  for (int back = kReportDays - 1; back >= 0; --back)
    days.push_back(dayReport{localDate(localMidnight(nowSec, back) + 12 * 3600), 0, 0});
  std::string bound = formatSQLTime(localMidnight(nowSec, kReportDays - 1));

  // Each local day is a range of the sent_at index.
  auto rd = db.read();
  // Called on the spot with rd, so that one prepared statement serves all 30 days. The upper end
  // is exclusive, so a message sent exactly at midnight counts for the new day alone.
  auto sent = [&](db::Conn& c) -> Status {
    auto st = c.prepare(
        "SELECT COUNT(*) FROM messages WHERE sent_at >= ?1 AND sent_at < ?2"
        " AND (?3 = 0 OR campaign_id IN (SELECT id FROM campaigns WHERE account_id = ?3))");
    if (!st) return st.error();
    for (int i = 0; i < kReportDays; ++i) {
      // i = 0 is 29 days back; i = 29 is today, whose range ends at back - 1 = -1, tomorrow's
      // midnight.
      int back = kReportDays - 1 - i;
      st->reset();
      st->bind(formatSQLTime(localMidnight(nowSec, back)), formatSQLTime(localMidnight(nowSec, back - 1)), account);
      auto row = st->step();
      if (!row) return row.error();
      days[size_t(i)].sent = *row ? st->i64(0) : 0;
    }
    st->reset();
    return {};
  }(rd);
  if (!sent) return sent.error();

  std::map<std::string, int64_t> replies;
  if (auto st = repliesByDay(db, account, bound, replies); !st) return st.error();
  for (auto& d : days)
    if (auto it = replies.find(d.day); it != replies.end()) d.replies = it->second;
  return days;
}

Result<ojson> reports(db::Db& db, int64_t account, int64_t nowSec) {
  // One snapshot: the reads of the helpers below share it.
  auto rd = db.read();
  auto camps = campaignReports(db, account);
  if (!camps) return camps.error();
  auto days = dailyReport(db, account, nowSec);
  if (!days) return days.error();

  // Calendar days back in local time, at the same time of day.
  time_t t = time_t(nowSec);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_mday -= 30;
  tm.tm_isdst = -1;
  int64_t since = int64_t(mktime(&tm));

  campaignReport sum;
  int64_t count = 0;
  for (auto& c : *camps) {
    // There is no upper end: a campaign scheduled for the future is in the sums and the count too.
    if (c.scheduledAt < since) continue;
    ++count;
    sum.total += c.total;
    sum.sent += c.sent;
    sum.delivered += c.delivered;
    sum.read += c.read;
    sum.failed += c.failed;
    sum.skipped += c.skipped;
    sum.replied += c.replied;
    sum.optedOut += c.optedOut;
  }
  ojson out;
  out["summary"] = toJSON(sum);
  out["campaignCount"] = count;
  ojson daily = ojson::array();
  for (auto& d : *days) daily.push_back(ojson{{"day", d.day}, {"sent", d.sent}, {"replies", d.replies}});
  out["daily"] = std::move(daily);
  ojson list = ojson::array();
  // campaignReports returns the newest first, so the cut keeps the latest 50; the sums above are
  // not limited by it.
  for (size_t i = 0; i < camps->size() && i < kReportCampaigns; ++i) list.push_back(toJSON((*camps)[i]));
  out["campaigns"] = std::move(list);
  return out;
}

namespace {

const char* kMessages =
    "SELECT ct.phone, ct.name, m.status, COALESCE(m.error, ''), COALESCE(m.sent_at, '')"
    " FROM messages m JOIN contacts ct ON ct.id = m.contact_id WHERE m.campaign_id = ? ORDER BY m.id";

}  // namespace

// An id that matches no campaign gives an empty list, not an error. The limit keeps the 500 lowest
// message ids; the export goes on past them.
Result<ojson> campaignMessages(db::Db& db, const std::string& id) {
  auto rd = db.read();
  auto rows = rd.rows(std::string(kMessages) + " LIMIT " + std::to_string(kMaxListedMessages), id);
  if (!rows) return rows.error();
  ojson out = ojson::array();
  for (auto& r : *rows)
    out.push_back(ojson{{"phone", r[0]}, {"name", r[1]}, {"status", r[2]}, {"error", r[3]}, {"sent_at", r[4]}});
  return out;
}

// campaignResultsPage pushes its fields in this order, so the two must change together.
const std::vector<std::string> kResultsHeader = {"phone", "name", "status", "error", "sent_at_utc"};

// Pages by key rather than by offset: once the ids up to 1000 have gone out, the next page asks
// for ids above 1000, so rows already sent are not read again. An empty page clears rows and
// leaves after alone; a failed read changes neither.
Status campaignResultsPage(db::Db& db, const std::string& id, int64_t& after, contacts::CsvRows& rows) {
  constexpr int64_t kPage = 1000;
  auto page = db.read().rows(
      "SELECT m.id, ct.phone, ct.name, m.status, COALESCE(m.error, ''), COALESCE(m.sent_at, '')"
      " FROM messages m JOIN contacts ct ON ct.id = m.contact_id WHERE m.campaign_id = ?1 AND m.id > ?2"
      " ORDER BY m.id LIMIT ?3",
      id, after, kPage);
  if (!page) return page.error();
  rows.clear();
  for (auto& r : *page) {
    after = std::stoll(r[0]);
    rows.push_back({std::move(r[1]), std::move(r[2]), std::move(r[3]), std::move(r[4]), std::move(r[5])});
  }
  return {};
}

// Broken JSON gives an empty TestSend, and a member of the wrong type reads as empty. testSend
// then turns down a draft with neither text nor attachment.
TestSend decodeTestSend(std::string_view body) {
  TestSend t;
  auto v = parseJSON(body);
  if (!v) return t;
  bool ok = true;
  t.body = textField(*v, "Body", ok);
  t.media = mediaField(*v, "Media", ok);
  t.account = intField(*v, "Account", ok);
  return t;
}

// The checks come before Send, so a refused draft sends nothing. The text is rendered with the
// first contact who has not opted out, but it goes to the account's own number.
Result<std::string> testSend(Services& s, const TestSend& t) {
  auto sender = s.accounts.pick(t.account);
  if (!sender) return errBadInput(sender.message());
  auto resolved = s.media.resolve(t.media);
  if (!resolved) return errBadInput(resolved.message());
  if (onlyUnicodeSpace(t.body) && !*resolved) return errBadInput("Write a message or attach a file first.");
  auto state = (*sender)->State();
  if (state.status != "ready" || state.me.empty()) return errBadInput("WhatsApp is not connected yet");
  const std::string& me = state.me;

  // Stays in use when there is no such contact or the query fails; neither stops the test.
  Recipient sample{"Example", me, "", "{}"};
  auto rows = s.db.rows(
      "SELECT c.phone, c.name, c.vars, COALESCE((SELECT group_concat(tag, ', ') FROM"
      " (SELECT tag FROM contact_tags WHERE contact_id = c.id ORDER BY tag COLLATE NOCASE)), '')"
      " FROM contacts c WHERE c.opted_out = 0 ORDER BY c.id LIMIT 1");
  if (rows && !rows->empty()) {
    auto& r = (*rows)[0];
    sample = Recipient{r[1], r[0], r[3], r[2]};
  }
  auto sent = (*sender)->Send(me, render(t.body, sample, listColumns(s.db)), *resolved);
  if (!sent) return errWhatsAppRefused("Could not send the test: " + sent.message());
  return me;
}

}  // namespace quillomar::campaigns
