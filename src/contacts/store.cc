#include "contacts/store.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "contacts/optouts.h"
#include "contacts/phone.h"
#include "contacts/tags.h"
#include "contacts/contact_index.h"
#include "contacts/short_texts.h"
#include "core/json.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/schema.h"
#include "core/text.h"

namespace quillomar::contacts {

const std::string kContactColumns =
    "c.id, c.phone, c.name, c.opted_out,"
    " COALESCE((SELECT COALESCE(o.reason, '') || char(31) || COALESCE(o.at, '') FROM optouts o WHERE " +
    std::string(kListedSQL) +
    "   ORDER BY o.at DESC LIMIT 1), ''),"
    " COALESCE((SELECT group_concat(tag, char(31)) FROM"
    "   (SELECT tag FROM contact_tags WHERE contact_id = c.id ORDER BY tag)), '')";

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

namespace {

constexpr size_t kPage = 200;

// The list's filter: the search pattern ?1 on the name or the phone, and the
// tag ?2 (none when empty).
constexpr const char* kMatch =
    " (c.name LIKE ?1 ESCAPE '\\' OR c.phone LIKE ?1 ESCAPE '\\')"
    " AND (?2 = '' OR EXISTS (SELECT 1 FROM contact_tags t WHERE t.contact_id = c.id AND t.tag = ?2))";

std::string likePattern(const std::string& q) {
  std::string out = "%";
  for (char ch : trimUnicodeSpace(q)) {
    if (ch == '\\' || ch == '%' || ch == '_') out += '\\';
    out += ch;
  }
  return out + "%";
}

int64_t count(db::Conn& c, const char* sql) {
  auto v = c.scalar(sql);
  return v && *v ? **v : 0;
}

std::string joinTags(const std::vector<std::string>& tags) {
  std::string out;
  for (auto& t : tags) out += (out.empty() ? "" : ", ") + t;
  return out;
}

ojson sampleOf(db::Conn& c) {
  auto rows = c.rows(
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

ojson variablesOf(db::Conn& c) {
  ojson out = ojson::array();
  auto rows = c.rows(
      "SELECT DISTINCT j.key FROM (SELECT vars FROM contacts ORDER BY id LIMIT 1000) c, json_each(c.vars) j"
      " ORDER BY j.key");
  if (rows)
    for (auto& r : *rows) out.push_back(r[0]);
  return out;
}

// A fault of the search index is logged once; every search after it answers
// all the same, without the index.
void logOnce(const std::string& line) {
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true)) log::line(line);
}

std::string caseKey(std::string s) {
  for (char& ch : s)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  return s;
}

struct TagCount {
  std::string tag;
  int64_t count = 0, optedIn = 0;
};

// Per tag, the contacts with it and, of those, the opted-in ones: every tag
// row counted from the tag index, less those of the few opted-out contacts.
// The same figures as joining every tag row with its contact (the foreign key
// gives every row one), in a tenth of the time, and the same spelling of a
// tag written in several ways: both read the tag index, whose order puts a
// group's oldest row first.
Result<std::vector<TagCount>> tagCountsOf(db::Conn& c) {
  auto rows = c.rows("SELECT tag, COUNT(*) FROM contact_tags GROUP BY tag ORDER BY tag");
  if (!rows) return rows.error();
  auto out = c.rows(
      "SELECT t.tag, COUNT(*) FROM contacts c CROSS JOIN contact_tags t ON t.contact_id = c.id"
      " WHERE c.opted_out <> 0 GROUP BY t.tag");
  if (!out) return out.error();
  std::map<std::string, int64_t> optedOut;
  for (auto& r : *out) optedOut[caseKey(r[0])] += std::stoll(r[1]);
  std::vector<TagCount> list;
  for (auto& r : *rows) {
    TagCount t{r[0], std::stoll(r[1]), 0};
    t.optedIn = t.count;
    if (auto it = optedOut.find(caseKey(t.tag)); it != optedOut.end()) t.optedIn -= it->second;
    list.push_back(std::move(t));
  }
  return list;
}

// What the list shows about all contacts, whatever the search.
struct Summary {
  int64_t total = 0, optedIn = 0, optedOut = 0;
  ojson variables, sample, tags;
  std::vector<TagCount> tagList;
  bool tagsRead = false;
};

Summary summarize(db::Conn& c) {
  Summary s;
  s.total = count(c, "SELECT COUNT(*) FROM contacts");
  // Both from the index of opted-out contacts; opted_out is never NULL.
  int64_t notZero = count(c, "SELECT COUNT(*) FROM contacts WHERE opted_out <> 0");
  s.optedIn = s.total - notZero;
  s.optedOut = count(c, "SELECT COUNT(*) FROM contacts WHERE opted_out <> 0 AND opted_out = 1");
  s.variables = variablesOf(c);
  s.sample = sampleOf(c);
  s.tags = ojson::array();
  if (auto tags = tagCountsOf(c)) {
    s.tagsRead = true;
    s.tagList = std::move(*tags);
    for (auto& t : s.tagList) s.tags.push_back(ojson{{"tag", t.tag}, {"count", t.count}, {"optedIn", t.optedIn}});
  }
  return s;
}

// The last summary, kept while the contact list's version stays settled at
// the version it was made at.
struct Kept {
  Mutex mu;
  // State below is guarded by mu.
  std::string token GUARDED_BY(mu);
  int64_t n GUARDED_BY(mu) = -1;
  std::shared_ptr<const Summary> summary GUARDED_BY(mu);
};
Kept& kept() {
  static Kept k;
  return k;
}

std::shared_ptr<const Summary> summaryOf(db::Conn& c) {
  auto v = contactsVersion(c);
  bool settled = v && v->settled;
  Kept& k = kept();
  if (settled) {
    MutexLock l(k.mu);
    if (k.summary && k.token == v->token && k.n == v->n) return k.summary;
  }
  auto s = std::make_shared<const Summary>(summarize(c));
  if (settled) {
    MutexLock l(k.mu);
    k.token = v->token;
    k.n = v->n;
    k.summary = s;
  }
  return s;
}

// The contacts that match, counted, and the ids of the first page, newest first.
struct Found {
  int64_t matching = 0;
  std::vector<int64_t> ids;
};

template <class... A>
Result<Found> walk(db::Conn& c, const std::string& sql, A&&... args) {
  auto st = c.prepare(sql);
  if (!st) return st.error();
  st->bind(std::forward<A>(args)...);
  Found f;
  for (;;) {
    auto row = st->step();
    if (!row) return row.error();
    if (!*row) break;
    if (f.ids.size() < kPage) f.ids.push_back(st->i64(0));
    ++f.matching;
  }
  return f;
}

// Every contact tested with LIKE: for a text too short for the search index,
// or when there is none.
Result<Found> scan(db::Conn& c, const std::string& pattern, const std::string& tag) {
  return walk(c, std::string("SELECT c.id FROM contacts c WHERE") + kMatch + " ORDER BY c.id DESC", pattern, tag);
}

// The search index holds names with only ASCII letters made small, as LIKE
// compares them; anything else in the text must match as it is.
std::string phraseOf(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
    if (ch == '"') out += '"';
    out += ch;
  }
  return out + "\"";
}

Result<Found> find(db::Conn& c, const Summary& all, const std::string& needle, const std::string& pattern,
                   const std::string& tag) {
  if (needle.empty()) {
    // Every contact matches the empty search, so the summary has the count.
    Found f;
    if (tag.empty()) {
      f.matching = all.total;
      auto ids = c.rows("SELECT id FROM contacts ORDER BY id DESC LIMIT 200");
      if (!ids) return ids.error();
      for (auto& r : *ids) f.ids.push_back(std::stoll(r[0]));
      return f;
    }
    if (!all.tagsRead) return scan(c, pattern, tag);
    for (auto& t : all.tagList)
      if (caseKey(t.tag) == caseKey(tag)) f.matching = t.count;
    // Walking the newest contacts finds a page of a common tag soonest; a rare
    // tag is quicker read from its own rows.
    bool rare = f.matching * f.matching < int64_t(kPage) * all.total;
    auto ids = rare ? c.rows(
                          "SELECT c.id FROM contacts c WHERE c.id IN (SELECT contact_id FROM contact_tags WHERE tag = ?)"
                          " ORDER BY c.id DESC LIMIT 200",
                          tag)
                    : c.rows(
                          "SELECT c.id FROM contacts c WHERE EXISTS (SELECT 1 FROM contact_tags t"
                          " WHERE t.contact_id = c.id AND t.tag = ?) ORDER BY c.id DESC LIMIT 200",
                          tag);
    if (!ids) return ids.error();
    for (auto& r : *ids) f.ids.push_back(std::stoll(r[0]));
    return f;
  }
  bool plain = needle.find('\0') == std::string::npos && validUTF8(needle);
  if (plain && tag.empty() && countCodePoints(needle) <= 2)
    if (auto v = contactsVersion(c))
      if (auto hits = shortHits(*v, needle)) return Found{hits->matching, std::move(hits->ids)};
  // The trigram index finds texts of three characters or more; a text with a
  // NUL or invalid UTF-8 is left to LIKE, which reads it its own way.
  if (plain && countCodePoints(needle) >= 3 && db::searchIndexed(c)) {
    // The index for the contacts it holds; LIKE for those above it and those
    // changed since it took them in (contacts/contact_index.h).
    auto f = walk(c,
                  std::string("SELECT rowid FROM contacts_search WHERE contacts_search MATCH ?3"
                              " AND rowid NOT IN (SELECT id FROM contacts_search_pending) AND (?2 = '' OR EXISTS"
                              " (SELECT 1 FROM contact_tags t WHERE t.contact_id = contacts_search.rowid AND t.tag = ?2))"
                              " UNION ALL SELECT c.id FROM contacts c"
                              " WHERE c.id > (SELECT upto FROM contacts_search_state) AND") +
                      kMatch +
                      " UNION ALL SELECT c.id FROM contacts_search_pending p CROSS JOIN contacts c ON c.id = p.id WHERE" +
                      kMatch + " ORDER BY 1 DESC",
                  pattern, tag, phraseOf(needle));
    if (f) return f;
    logOnce("[contacts] search index: " + f.message());
  }
  return scan(c, pattern, tag);
}

Result<ojson> rowsOf(db::Conn& c, const std::vector<int64_t>& ids, const std::string& pattern, const std::string& tag) {
  json idList = ids;
  auto rows = c.rows(
      "SELECT " + kContactColumns + " FROM contacts c WHERE c.id IN (SELECT value FROM json_each(?3)) AND" + kMatch +
          " ORDER BY c.id DESC",
      pattern, tag, idList.dump());
  if (!rows) return rows.error();
  // The page is tested with LIKE again: a contact that the index found and
  // LIKE does not would mean the index is wrong.
  if (rows->size() != ids.size()) return err("the search index disagrees with the contacts", ErrorCode::kIndexOutOfStep);

  ojson list = ojson::array();
  for (auto& r : *rows) {
    contact ct;
    ct.id = std::stoll(r[0]);
    ct.phone = r[1];
    ct.name = r[2];
    ct.optedOut = r[3] == "1" ? 1 : 0;
    if (!r[4].empty()) {
      auto parts = splitUnit(r[4]);
      ct.optReason = parts[0];
      ct.optAt = parts.size() > 1 ? parts[1] : "";
    }
    ct.tags = splitUnit(r[5]);
    list.push_back(toJSON(ct));
  }
  return list;
}

}  // namespace

ojson toJSON(const contact& c) {
  return ojson{{"id", c.id},           {"phone", c.phone},     {"name", c.name},  {"opted_out", c.optedOut},
               {"opt_reason", c.optReason}, {"opt_at", c.optAt}, {"tags", c.tags}};
}

std::vector<std::string> variableKeys(db::Conn& c) {
  std::vector<std::string> out;
  auto summary = summaryOf(c);
  for (auto& k : summary->variables) out.push_back(k.get<std::string>());
  return out;
}

Result<ojson> listContacts(db::Db& db, const std::string& q, const std::string& tag) {
  std::string needle = trimUnicodeSpace(q);
  std::string pattern = likePattern(q);
  std::string wantTag = trimUnicodeSpace(tag);

  // One snapshot: the counts and the rows come from the same moment.
  auto rd = db.read();
  auto all = summaryOf(rd);
  auto found = find(rd, *all, needle, pattern, wantTag);
  if (!found) return found.error();
  auto list = rowsOf(rd, found->ids, pattern, wantTag);
  if (!list && list.error().code == ErrorCode::kIndexOutOfStep) {
    logOnce("[contacts] " + list.message() + "; searching without it");
    found = scan(rd, pattern, wantTag);
    if (!found) return found.error();
    list = rowsOf(rd, found->ids, pattern, wantTag);
  }
  if (!list) return list.error();

  ojson out;
  out["rows"] = std::move(*list);
  out["matching"] = found->matching;
  out["total"] = all->total;
  out["optedIn"] = all->optedIn;
  out["optedOut"] = all->optedOut;
  out["variables"] = all->variables;
  out["sample"] = all->sample;
  out["tags"] = all->tags;
  return out;
}

Result<Added> addContact(db::Db& db, const std::string& phone, const std::string& name,
                         const std::string& countryCode) {
  std::string cc = digitsOnly(countryCode);
  std::string number = normalizePhone(phone, cc);
  if (number.empty()) {
    if (cc.empty() && digitsOnly(phone).rfind('0', 0) == 0)
      return errBadInput("Type the country code first (e.g. 60), or write the number with + in front");
    return errBadInput("That phone number does not look right");
  }
  auto tx = db.begin();
  if (!tx) return tx.error();
  auto existing = tx->scalar("SELECT COUNT(*) FROM contacts WHERE phone = ?", number);
  if (!existing) return existing.error();
  if (auto st = tx->exec(
          "INSERT INTO contacts(phone, name) VALUES(?1, ?2) ON CONFLICT(phone) DO UPDATE SET"
          " name = CASE WHEN excluded.name <> '' THEN excluded.name ELSE contacts.name END",
          number, trimUnicodeSpace(name));
      !st)
    return st.error();
  // In the same transaction, so a number that once opted out is never
  // stored opted in, not even for a moment.
  if (auto st = applyOptOuts(*tx); !st) return st.error();
  if (auto st = settleContactsVersion(*tx); !st) return st.error();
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

Status setOptedOut(db::Db& db, int64_t id, bool optedOut) {
  auto tx = db.begin();
  if (!tx) return tx.error();
  if (optedOut) {
    if (auto st = optOutContacts(*tx, "id = ?1", id, "opted out by hand"); !st) return st;
    // The WhatsApp user number joins the list too, but an earlier reason for it stays.
    if (auto st = tx->exec(
            "INSERT OR IGNORE INTO optouts(phone, reason, at) SELECT wa_user, 'opted out by hand', datetime('now')"
            " FROM contacts WHERE id = ? AND COALESCE(wa_user, '') <> ''",
            id);
        !st)
      return st;
  } else {
    if (auto st = optInContacts(*tx, "id = ?1", id); !st) return st;
  }
  return tx->commit();
}

Status deleteContact(db::Db& db, int64_t id) { return db.exec("DELETE FROM contacts WHERE id = ?", id); }

Result<int64_t> deleteAllContacts(db::Db& db) {
  return db.with([](db::Conn& c) -> Result<int64_t> {
    if (auto st = c.exec("DELETE FROM contacts"); !st) return st.error();
    return c.changes();
  });
}

Result<std::vector<std::string>> exportHeader(db::Db& db) {
  auto keys = db.read().rows(
      "SELECT DISTINCT j.key FROM contacts c,"
      " json_each(CASE WHEN json_type(c.vars) = 'object' THEN c.vars ELSE '{}' END) j ORDER BY j.key");
  if (!keys) return keys.error();
  std::vector<std::string> out = {"phone", "name", "status", "tags"};
  for (auto& k : *keys) out.push_back(std::move(k[0]));
  return out;
}

Status exportPage(db::Db& db, const std::vector<std::string>& header, int64_t& after, CsvRows& rows) {
  constexpr int64_t kPage = 1000;
  auto page = db.read().rows(
      "SELECT c.id, c.phone, c.name, CASE c.opted_out WHEN 1 THEN 'opted out' ELSE 'opted in' END,"
      " COALESCE((SELECT group_concat(tag, ', ') FROM"
      "   (SELECT tag FROM contact_tags WHERE contact_id = c.id ORDER BY tag)), ''), c.vars"
      " FROM contacts c WHERE c.id > ? ORDER BY c.id LIMIT ?",
      after, kPage);
  if (!page) return page.error();
  rows.clear();
  rows.reserve(page->size());
  for (auto& r : *page) {
    after = std::stoll(r[0]);
    std::vector<std::string> row = {std::move(r[1]), std::move(r[2]), std::move(r[3]), std::move(r[4])};
    auto vars = header.size() > row.size() ? parseJSON(r[5]) : std::nullopt;
    for (size_t k = row.size(); k < header.size(); ++k) {
      // Keys are matched exactly: two that differ in letter case are two columns.
      const json* v = nullptr;
      if (vars && vars->is_object())
        if (auto it = vars->find(header[k]); it != vars->end()) v = &*it;
      row.push_back(!v || v->is_null() ? "" : v->is_string() ? v->get<std::string>() : v->dump());
    }
    rows.push_back(std::move(row));
  }
  return {};
}

Result<CsvRows> exportRows(db::Db& db) {
  auto header = exportHeader(db);
  if (!header) return header.error();
  CsvRows out = {*header};
  int64_t after = 0;
  for (CsvRows page;;) {
    if (auto st = exportPage(db, *header, after, page); !st) return st.error();
    if (page.empty()) return out;
    for (auto& r : page) out.push_back(std::move(r));
  }
}

}  // namespace quillomar::contacts
