#include "contacts/store.h"

#include "contacts/phone.h"
#include "contacts/tags.h"
#include "contacts/text.h"

namespace quillomar::contacts {
namespace {

constexpr const char* kFilter =
    " WHERE (c.name LIKE ?1 ESCAPE '\\' OR c.phone LIKE ?1 ESCAPE '\\')"
    " AND (?2 = '' OR EXISTS (SELECT 1 FROM contact_tags t WHERE t.contact_id = c.id AND t.tag = ?2))";

std::string likePattern(const std::string& q) {
  std::string out = "%";
  for (char ch : trimSpace(q)) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out + "%";
}

std::vector<std::string> splitUnit(const std::string& s) {
  std::vector<std::string> out;
  if (s.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t end = s.find('\x1f', start);
    out.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

int64_t count(db::Db& db, const char* sql) {
  auto v = db.scalar(sql);
  return v && *v ? **v : 0;
}

std::string joinTags(const std::vector<std::string>& tags) {
  std::string out;
  for (auto& t : tags) out += (out.empty() ? "" : ", ") + t;
  return out;
}

ojson sampleOf(db::Db& db) {
  auto rows = db.rows(
      "SELECT c.phone, c.name, c.vars, COALESCE((SELECT group_concat(tag, char(31)) FROM"
      " (SELECT tag FROM contact_tags WHERE contact_id = c.id ORDER BY tag)), '')"
      " FROM contacts c WHERE c.opted_out = 0 ORDER BY c.id LIMIT 1");
  if (!rows || rows->empty()) return nullptr;
  auto& r = (*rows)[0];
  json vars = json::object();
  if (auto v = parseJSON(r[2]); v && v->is_object()) vars = *v;
  vars["name"] = r[1];
  vars["phone"] = r[0];
  vars["tags"] = joinTags(splitUnit(r[3]));
  return ojson(vars);
}

ojson variablesOf(db::Db& db) {
  ojson out = ojson::array();
  auto rows = db.rows(
      "SELECT DISTINCT j.key FROM (SELECT vars FROM contacts ORDER BY id LIMIT 1000) c, json_each(c.vars) j"
      " ORDER BY j.key");
  if (rows)
    for (auto& r : *rows) out.push_back(r[0]);
  return out;
}

ojson tagCountsOf(db::Db& db) {
  ojson out = ojson::array();
  auto rows = db.rows(
      "SELECT t.tag, COUNT(*), SUM(c.opted_out = 0) FROM contact_tags t JOIN contacts c ON c.id = t.contact_id"
      " GROUP BY t.tag ORDER BY t.tag");
  if (rows)
    for (auto& r : *rows)
      out.push_back(ojson{{"tag", r[0]}, {"count", std::stoll(r[1])}, {"optedIn", std::stoll(r[2])}});
  return out;
}

}  // namespace

ojson toJSON(const contact& c) {
  return ojson{{"id", c.id},           {"phone", c.phone},     {"name", c.name},  {"opted_out", c.optedOut},
               {"opt_reason", c.optReason}, {"opt_at", c.optAt}, {"tags", c.tags}};
}

Result<ojson> listContacts(db::Db& db, const std::string& q, const std::string& tag) {
  std::string pattern = likePattern(q);
  std::string wantTag = trimSpace(tag);

  auto matching = db.scalar(std::string("SELECT COUNT(*) FROM contacts c") + kFilter, pattern, wantTag);
  auto rows = db.rows(
      std::string(
          "SELECT c.id, c.phone, c.name, c.opted_out,"
          " COALESCE((SELECT COALESCE(o.reason, '') || char(31) || COALESCE(o.at, '') FROM optouts o"
          "   WHERE o.phone = c.phone OR (COALESCE(c.wa_user, '') <> '' AND o.phone = c.wa_user)"
          "   ORDER BY o.at DESC LIMIT 1), ''),"
          " COALESCE((SELECT group_concat(tag, char(31)) FROM"
          "   (SELECT tag FROM contact_tags WHERE contact_id = c.id ORDER BY tag)), '')"
          " FROM contacts c") +
          kFilter + " ORDER BY c.id DESC LIMIT 200",
      pattern, wantTag);
  if (!rows) return rows.error();

  ojson list = ojson::array();
  for (auto& r : *rows) {
    contact c;
    c.id = std::stoll(r[0]);
    c.phone = r[1];
    c.name = r[2];
    c.optedOut = r[3] == "1" ? 1 : 0;
    if (!r[4].empty()) {
      auto parts = splitUnit(r[4]);
      c.optReason = parts[0];
      c.optAt = parts.size() > 1 ? parts[1] : "";
    }
    c.tags = splitUnit(r[5]);
    list.push_back(toJSON(c));
  }

  ojson out;
  out["rows"] = std::move(list);
  out["matching"] = matching && *matching ? **matching : 0;
  out["total"] = count(db, "SELECT COUNT(*) FROM contacts");
  out["optedIn"] = count(db, "SELECT COUNT(*) FROM contacts WHERE opted_out = 0");
  out["optedOut"] = count(db, "SELECT COUNT(*) FROM contacts WHERE opted_out = 1");
  out["variables"] = variablesOf(db);
  out["sample"] = sampleOf(db);
  out["tags"] = tagCountsOf(db);
  return out;
}

Result<Added> addContact(db::Db& db, const std::string& phone, const std::string& name,
                         const std::string& countryCode) {
  std::string cc = digitsOnly(countryCode);
  std::string number = normalizePhone(phone, cc);
  if (number.empty()) {
    if (cc.empty() && digitsOnly(phone).rfind('0', 0) == 0)
      return err("Type the country code first (e.g. 60), or write the number with + in front", kBadInput);
    return err("That phone number does not look right", kBadInput);
  }
  auto tx = db.begin();
  if (!tx) return tx.error();
  auto existing = tx->scalar("SELECT COUNT(*) FROM contacts WHERE phone = ?", number);
  if (!existing) return existing.error();
  if (auto st = tx->exec(
          "INSERT INTO contacts(phone, name) VALUES(?1, ?2) ON CONFLICT(phone) DO UPDATE SET"
          " name = CASE WHEN excluded.name <> '' THEN excluded.name ELSE contacts.name END",
          number, trimSpace(name));
      !st)
    return st.error();
  // In the same transaction, so a number that once opted out is never
  // stored opted in, not even for a moment.
  if (auto st = applyOptOuts(*tx); !st) return st.error();
  if (auto st = tx->commit(); !st) return st.error();
  return Added{existing->value_or(0) > 0};
}

Status setTags(db::Db& db, int64_t id, const std::string& text) {
  auto tags = splitTags(text);
  auto tx = db.begin();
  if (!tx) return tx.error();
  if (auto st = tx->exec("DELETE FROM contact_tags WHERE contact_id = ?", id); !st) return st;
  auto ins = tx->prepare(
      "INSERT OR IGNORE INTO contact_tags(contact_id, tag) SELECT ?1, ?2 WHERE EXISTS"
      " (SELECT 1 FROM contacts WHERE id = ?1)");
  if (!ins) return ins.error();
  for (auto& t : tags) {
    ins->reset();
    ins->bind(id, t);
    if (auto st = ins->run(); !st) return st;
  }
  return tx->commit();
}

void setOptedOut(db::Db& db, int64_t id, bool optedOut) {
  auto tx = db.begin();
  if (!tx) return;
  if (optedOut) {
    (void)tx->exec("UPDATE contacts SET opted_out = 1 WHERE id = ?", id);
    (void)tx->exec(
        "INSERT INTO optouts(phone, reason, at) SELECT phone, 'opted out by hand', datetime('now')"
        " FROM contacts WHERE id = ? ON CONFLICT(phone) DO UPDATE SET reason = excluded.reason, at = excluded.at",
        id);
    (void)tx->exec(
        "INSERT OR IGNORE INTO optouts(phone, reason, at) SELECT wa_user, 'opted out by hand', datetime('now')"
        " FROM contacts WHERE id = ? AND COALESCE(wa_user, '') <> ''",
        id);
  } else {
    (void)tx->exec("UPDATE contacts SET opted_out = 0 WHERE id = ?", id);
    (void)tx->exec(
        "DELETE FROM optouts WHERE phone IN (SELECT phone FROM contacts WHERE id = ?1"
        " UNION SELECT wa_user FROM contacts WHERE id = ?1 AND wa_user IS NOT NULL)",
        id);
  }
  (void)tx->commit();
}

Status deleteContact(db::Db& db, int64_t id) { return db.exec("DELETE FROM contacts WHERE id = ?", id); }

Result<int64_t> deleteAllContacts(db::Db& db) {
  return db.with([](db::Conn& c) -> Result<int64_t> {
    if (auto st = c.exec("DELETE FROM contacts"); !st) return st.error();
    return c.changes();
  });
}

Result<CsvRows> exportRows(db::Db& db) {
  auto rows = db.rows(
      "SELECT c.phone, c.name, CASE c.opted_out WHEN 1 THEN 'opted out' ELSE 'opted in' END,"
      " COALESCE((SELECT group_concat(tag, ', ') FROM"
      "   (SELECT tag FROM contact_tags WHERE contact_id = c.id ORDER BY tag)), '')"
      " FROM contacts c ORDER BY c.id");
  if (!rows) return rows.error();
  CsvRows out;
  out.reserve(rows->size() + 1);
  out.push_back({"phone", "name", "status", "tags"});
  for (auto& r : *rows) out.push_back(std::move(r));
  return out;
}

}  // namespace quillomar::contacts
