#include "campaigns/inbox.h"

#include <set>

#include "campaigns/match.h"
#include "campaigns/request.h"
#include "contacts/optouts.h"
#include "contacts/phone.h"
#include "core/log.h"
#include "core/text.h"
#include "whatsapp/accounts.h"

namespace quillomar::campaigns {
namespace {

struct Row {
  std::string id, account, done, receivedAt, phone, body, direction;
};

Result<std::vector<Row>> readRows(db::Db& db, int64_t account, bool limited) {
  auto rd = db.read();
  std::string sql =
      "SELECT id, account_id, done, received_at, phone, body, direction FROM inbox"
      " WHERE ?1 = 0 OR account_id = ?1 ORDER BY id DESC";
  if (limited) sql += " LIMIT " + std::to_string(kMaxInboxRows);
  auto rows = rd.rows(sql, account);
  if (!rows) return rows.error();
  std::vector<Row> out;
  out.reserve(rows->size());
  for (auto& r : *rows) out.push_back(Row{r[0], r[1], r[2], r[3], r[4], r[5], r[6]});
  return out;
}

std::vector<std::string> phonesOf(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (auto& r : rows) out.push_back(r.phone);
  return out;
}

}  // namespace

bool PaceGate::allow(int64_t accountId, Millis interval) {
  int64_t now = clock_.nowMs();
  MutexLock l(mu_);
  auto it = last_.find(accountId);
  if (it != last_.end() && now - it->second < interval.count()) return false;
  last_[accountId] = now;
  return true;
}

Result<ojson> listInbox(db::Db& db, int64_t account) {
  // One snapshot: the reads of the helpers below share it.
  auto rd = db.read();
  auto rows = readRows(db, account, true);
  if (!rows) return rows.error();
  auto phones = phonesOf(*rows);
  auto names = namesFor(db, phones);
  std::set<std::string> optedOut;
  if (auto set = contacts::optedOutAmong(rd, phones)) optedOut = std::move(*set);
  ojson out;
  ojson list = ojson::array();
  for (auto& r : *rows) {
    ojson e;
    e["id"] = r.id;
    e["account_id"] = r.account;
    e["done"] = r.done == "1" ? "1" : "0";
    e["received_at"] = r.receivedAt;
    e["phone"] = r.phone;
    std::string name;
    if (names)
      if (auto n = names->find(r.phone); n != names->end()) name = n->second;
    e["name"] = name;
    e["body"] = r.body;
    e["direction"] = r.direction;
    e["opted_out"] = optedOut.count(r.phone) ? "1" : "0";
    list.push_back(std::move(e));
  }
  out["rows"] = std::move(list);

  json newest = json::object(), fresh = json::object();
  int64_t incoming = 0;
  auto counts = rd.rows(
      "SELECT account_id, MAX(id), TOTAL(done = 0), COUNT(*) FROM inbox WHERE direction = 'in' GROUP BY account_id");
  if (!counts) return counts.error();
  for (auto& r : *counts) {
    newest[r[0]] = pathId(r[1]);
    fresh[r[0]] = int64_t(std::atof(r[2].c_str()));
    incoming += pathId(r[3]);
  }
  out["newest"] = newest;
  out["fresh"] = fresh;
  out["incoming"] = incoming;
  return out;
}

DoneRequest decodeDone(std::string_view body) {
  DoneRequest r;
  auto v = parseJSON(body);
  if (!v) return r;
  bool ok = true;
  r.id = intField(*v, "ID", ok);
  r.account = intField(*v, "Account", ok);
  r.all = boolField(*v, "All", ok);
  r.ids = intList(*v, "IDs", ok);
  return r;
}

Status markDone(db::Db& db, const DoneRequest& r) {
  if (!r.ids.empty()) {
    for (int64_t id : r.ids)
      if (auto st = db.exec("UPDATE inbox SET done = 1 WHERE id = ? AND direction = 'in'", id); !st) return st;
    return {};
  }
  if (r.all)
    return db.exec("UPDATE inbox SET done = 1 WHERE direction = 'in' AND done = 0 AND (?1 = 0 OR account_id = ?1)",
                   r.account);
  if (r.id <= 0) return errBadInput("Nothing to mark");
  return db.exec("UPDATE inbox SET done = 1 WHERE id = ? AND direction = 'in'", r.id);
}

Answer decodeAnswer(std::string_view body) {
  Answer a;
  auto v = parseJSON(body);
  if (!v) return a;
  bool ok = true;
  a.phone = textField(*v, "Phone", ok);
  a.text = textField(*v, "Text", ok);
  a.account = intField(*v, "Account", ok);
  return a;
}

Status answer(Services& s, PaceGate& gate, const Answer& a) {
  std::string number = contacts::digitsOnly(a.phone);
  std::string text = trimUnicodeSpace(a.text);
  if (number.size() < 8 || number.size() > 15 || text.empty()) return errBadInput("Write a reply first");
  if (countCodePoints(text) > kMaxReplyChars) return errBadInput("The reply is too long (4000 characters at most)");
  auto sender = s.accounts.pick(a.account);
  if (!sender) return errBadInput(sender.message());
  int64_t account = (*sender)->id();

  auto wrote = s.db.scalar("SELECT COUNT(*) FROM inbox WHERE direction = 'in' AND account_id = ? AND phone = ?",
                           account, number);
  if (!wrote) return wrote.error();
  if (wrote->value_or(0) == 0) return errForbidden("You can only reply to someone who has written to this number.");

  auto opted = s.db.with([&](db::Conn& c) { return contacts::optedOutAmong(c, {number}); });
  if (!opted) return opted.error();
  if (!opted->empty()) return errForbidden("This person has opted out. Quillomar does not message them again.");

  if (!gate.allow(account, kReplyInterval)) return errTooSoon("Wait a few seconds between replies.");
  auto sent = (*sender)->Send(number, text, std::nullopt);
  if (!sent) return errWhatsAppRefused("Could not send the reply: " + sent.message());

  // The reply went out: a failure from here on is only that it was not stored,
  // which the page hears and the log keeps.
  auto stored = s.db.with([&](db::Conn& c) -> Status {
    if (auto st = c.exec("INSERT INTO inbox (phone, body, direction, account_id) VALUES (?, ?, 'out', ?)", number, text,
                         account);
        !st)
      return st;
    return c.exec("UPDATE inbox SET done = 1 WHERE direction = 'in' AND done = 0 AND account_id = ? AND phone = ?",
                  account, number);
  });
  if (!stored) log::info("[inbox] a reply was sent but not stored: {}", stored.message());
  return stored;
}

const std::vector<std::string> kInboxHeader = {"time_utc", "phone", "name", "message", "direction", "number"};

Status inboxPage(db::Db& db, int64_t account, int64_t& before, contacts::CsvRows& out) {
  constexpr int64_t kPage = 1000;
  out.clear();
  auto rd = db.read();
  auto rows = rd.rows(
      "SELECT id, account_id, done, received_at, phone, body, direction FROM inbox"
      " WHERE (?1 = 0 OR account_id = ?1) AND (?2 = 0 OR id < ?2) ORDER BY id DESC LIMIT ?3",
      account, before, kPage);
  if (!rows) return rows.error();
  std::vector<Row> page;
  for (auto& r : *rows) page.push_back(Row{r[0], r[1], r[2], r[3], r[4], r[5], r[6]});
  if (page.empty()) return {};
  before = std::stoll(page.back().id);
  auto names = namesFor(db, phonesOf(page));
  if (!names) return names.error();
  std::map<std::string, std::string> labels;
  if (auto l = rd.rows("SELECT id, label FROM accounts"))
    for (auto& r : *l) labels[r[0]] = r[1];
  for (auto& r : page) {
    auto n = names->find(r.phone);
    auto l = labels.find(r.account);
    out.push_back({r.receivedAt, r.phone, n == names->end() ? "" : n->second, r.body, r.direction,
                   l == labels.end() ? "" : l->second});
  }
  return {};
}

}  // namespace quillomar::campaigns
