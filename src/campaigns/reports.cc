#include "campaigns/reports.h"

#include <ctime>
#include <map>

#include "campaigns/render.h"
#include "campaigns/request.h"
#include "contacts/text.h"
#include "whatsapp/accounts.h"

namespace quillomar::campaigns {
namespace {

int64_t num(const std::string& s) { return int64_t(std::atof(s.c_str())); }

// Status counts come from the (campaign_id, status) index alone; the two
// look-ups past the message table run only for messages whose contact has
// written or opted out at all, which is the small part.
const char* kCounts =
    "SELECT c.id, c.account_id, c.name, c.scheduled_at, COALESCE(c.tags, ''), COALESCE(k.n, 0), COALESCE(k.sent, 0),"
    " COALESCE(k.delivered, 0), COALESCE(k.read, 0), COALESCE(k.failed, 0), COALESCE(k.skipped, 0)"
    " FROM campaigns c LEFT JOIN (SELECT campaign_id, COUNT(*) AS n,"
    "   TOTAL(status IN ('sent', 'delivered', 'read')) AS sent, TOTAL(status IN ('delivered', 'read')) AS delivered,"
    "   TOTAL(status = 'read') AS read, TOTAL(status = 'failed') AS failed, TOTAL(status = 'skipped') AS skipped"
    "   FROM messages GROUP BY campaign_id) k ON k.campaign_id = c.id"
    " WHERE ?1 = 0 OR c.account_id = ?1 ORDER BY c.id DESC";

const char* kReplied =
    "WITH writers(id) AS (SELECT ct.id FROM inbox i JOIN contacts ct ON ct.phone = i.phone WHERE i.direction = 'in'"
    "   UNION SELECT ct.id FROM inbox i JOIN contacts ct ON ct.wa_user = i.phone WHERE i.direction = 'in')"
    " SELECT m.campaign_id, COUNT(*) FROM messages m JOIN contacts ct ON ct.id = m.contact_id"
    " JOIN campaigns c ON c.id = m.campaign_id"
    " WHERE m.contact_id IN (SELECT id FROM writers) AND m.sent_at IS NOT NULL AND (?1 = 0 OR c.account_id = ?1)"
    " AND EXISTS (SELECT 1 FROM inbox i WHERE i.phone IN (ct.phone, ct.wa_user) AND i.direction = 'in'"
    "   AND i.account_id = c.account_id AND i.received_at >= m.sent_at"
    "   AND i.received_at <= datetime(m.sent_at, '+7 days'))"
    " GROUP BY m.campaign_id";

const char* kOptedOut =
    "WITH leavers(id) AS (SELECT ct.id FROM optouts o JOIN contacts ct ON ct.phone = o.phone"
    "   UNION SELECT ct.id FROM optouts o JOIN contacts ct ON ct.wa_user = o.phone)"
    " SELECT m.campaign_id, COUNT(*) FROM messages m JOIN contacts ct ON ct.id = m.contact_id"
    " JOIN campaigns c ON c.id = m.campaign_id"
    " WHERE m.contact_id IN (SELECT id FROM leavers) AND m.sent_at IS NOT NULL AND (?1 = 0 OR c.account_id = ?1)"
    " AND EXISTS (SELECT 1 FROM optouts o WHERE o.phone IN (ct.phone, ct.wa_user)"
    "   AND o.at >= m.sent_at AND o.at <= datetime(m.sent_at, '+7 days'))"
    " GROUP BY m.campaign_id";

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
  tm.tm_mday -= daysBack;
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return int64_t(mktime(&tm));
}

// Counts per local date of a UTC time column, grouped first by the minute in
// SQL (every time zone offset is whole minutes) and turned into dates here.
Status countByDay(db::Db& db, const std::string& sql, int64_t account, const std::string& bound,
                  std::map<std::string, int64_t>& out) {
  auto rows = db.rows(sql, account, bound);
  if (!rows) return rows.error();
  for (auto& r : *rows) {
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

Result<std::vector<campaignReport>> campaignReports(db::Db& db, int64_t account) {
  auto rows = db.rows(kCounts, account);
  if (!rows) return rows.error();
  auto replied = db.rows(kReplied, account);
  if (!replied) return replied.error();
  auto opted = db.rows(kOptedOut, account);
  if (!opted) return opted.error();
  std::map<int64_t, int64_t> rep, opt;
  for (auto& r : *replied) rep[pathId(r[0])] = pathId(r[1]);
  for (auto& r : *opted) opt[pathId(r[0])] = pathId(r[1]);

  std::vector<campaignReport> out;
  out.reserve(rows->size());
  for (auto& r : *rows) {
    campaignReport c;
    c.id = pathId(r[0]);
    c.accountId = pathId(r[1]);
    c.name = r[2];
    c.scheduledAt = pathId(r[3]);
    c.date = formatRFC3339(c.scheduledAt);
    c.tags = r[4];
    c.total = num(r[5]);
    c.sent = num(r[6]);
    c.delivered = num(r[7]);
    c.read = num(r[8]);
    c.failed = num(r[9]);
    c.skipped = num(r[10]);
    c.replied = rep.count(c.id) ? rep[c.id] : 0;
    c.optedOut = opt.count(c.id) ? opt[c.id] : 0;
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::vector<dayReport>> dailyReport(db::Db& db, int64_t account, int64_t nowSec) {
  std::vector<dayReport> days;
  for (int back = kReportDays - 1; back >= 0; --back)
    days.push_back(dayReport{localDate(localMidnight(nowSec, back) + 12 * 3600), 0, 0});
  std::string bound = formatSQLTime(localMidnight(nowSec, kReportDays - 1));

  std::map<std::string, int64_t> sent, replies;
  if (auto st = countByDay(db,
                           "SELECT substr(m.sent_at, 1, 16), COUNT(*) FROM messages m"
                           " WHERE m.sent_at >= ?2 AND (?1 = 0 OR m.campaign_id IN"
                           " (SELECT id FROM campaigns WHERE account_id = ?1)) GROUP BY 1",
                           account, bound, sent);
      !st)
    return st.error();
  if (auto st = countByDay(db,
                           "SELECT substr(received_at, 1, 16), COUNT(*) FROM inbox WHERE direction = 'in'"
                           " AND received_at >= ?2 AND (?1 = 0 OR account_id = ?1) GROUP BY 1",
                           account, bound, replies);
      !st)
    return st.error();
  for (auto& d : days) {
    if (auto it = sent.find(d.day); it != sent.end()) d.sent = it->second;
    if (auto it = replies.find(d.day); it != replies.end()) d.replies = it->second;
  }
  return days;
}

Result<ojson> reports(db::Db& db, int64_t account, int64_t nowSec) {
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
  for (size_t i = 0; i < camps->size() && i < kReportCampaigns; ++i) list.push_back(toJSON((*camps)[i]));
  out["campaigns"] = std::move(list);
  return out;
}

namespace {

const char* kMessages =
    "SELECT ct.phone, ct.name, m.status, COALESCE(m.error, ''), COALESCE(m.sent_at, '')"
    " FROM messages m JOIN contacts ct ON ct.id = m.contact_id WHERE m.campaign_id = ? ORDER BY m.id";

}  // namespace

Result<ojson> campaignMessages(db::Db& db, const std::string& id) {
  auto rows = db.rows(std::string(kMessages) + " LIMIT " + std::to_string(kMaxListedMessages), id);
  if (!rows) return rows.error();
  ojson out = ojson::array();
  for (auto& r : *rows)
    out.push_back(ojson{{"phone", r[0]}, {"name", r[1]}, {"status", r[2]}, {"error", r[3]}, {"sent_at", r[4]}});
  return out;
}

Result<contacts::CsvRows> campaignResults(db::Db& db, const std::string& id) {
  auto rows = db.rows(kMessages, id);
  if (!rows) return rows.error();
  contacts::CsvRows out;
  out.reserve(rows->size() + 1);
  out.push_back({"phone", "name", "status", "error", "sent_at_utc"});
  for (auto& r : *rows) out.push_back(std::move(r));
  return out;
}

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

Result<std::string> testSend(Services& s, const TestSend& t) {
  auto sender = s.accounts.pick(t.account);
  if (!sender) return refuse(400, sender.message());
  auto resolved = s.media.resolve(t.media);
  if (!resolved) return refuse(400, resolved.message());
  if (contacts::trimSpace(t.body).empty() && !*resolved) return refuse(400, "Write a message or attach a file first.");
  auto state = (*sender)->State();
  if (state.status != "ready" || state.me.empty()) return refuse(400, "WhatsApp is not connected yet");
  const std::string& me = state.me;

  Recipient sample{"Example", me, "", "{}"};
  auto rows = s.db.rows(
      "SELECT c.phone, c.name, c.vars, COALESCE((SELECT group_concat(tag, ', ') FROM"
      " (SELECT tag FROM contact_tags WHERE contact_id = c.id ORDER BY tag COLLATE NOCASE)), '')"
      " FROM contacts c WHERE c.opted_out = 0 ORDER BY c.id LIMIT 1");
  if (rows && !rows->empty()) {
    auto& r = (*rows)[0];
    sample = Recipient{r[1], r[0], r[3], r[2]};
  }
  auto sent = (*sender)->Send(me, render(t.body, sample), *resolved);
  if (!sent) return refuse(502, "Could not send the test: " + sent.message());
  return me;
}

}  // namespace quillomar::campaigns
