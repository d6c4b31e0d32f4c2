// The write floor of an import: the rows the import would store, written with
// plain SQLite calls into a fresh copy of the program's own empty app.db, the
// fastest way SQLite allows that keeps the real schema (every trigger, the
// search table, the unique phone and tag indexes). An import is measured as a
// ratio to it, so its goal says how much the program adds to SQLite's own work.
#pragma once
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "contacts/importer.h"
#include "core/json.h"
#include "core/text.h"
#include "data.h"
#include "report.h"

namespace quillomar::bench {

// One contact as the import leaves it: the first row of its number gives its
// place, the later ones merge into it.
struct FloorContact {
  std::string phone, name, vars;
  std::vector<std::string> tags;  // once each, letter case aside, in the order they came
};

// What a later row of the same number does to the contact, as the import's
// merge does: a name that is not empty replaces the name, the variables that
// are not empty replace theirs.
inline void mergeInto(FloorContact& c, const contacts::RowRead& r) {
  if (!r.name.empty()) c.name = r.name;
  auto have = ojson::parse(c.vars, nullptr, false);
  auto more = ojson::parse(r.vars, nullptr, false);
  if (have.is_object() && more.is_object()) {
    for (auto& [k, v] : more.items())
      if (!(v.is_string() && v.get_ref<const std::string&>().empty())) have[k] = v;
    c.vars = have.dump();
  }
  for (auto& t : r.tags)
    if (std::none_of(c.tags.begin(), c.tags.end(), [&](const std::string& h) { return asciiEqualNoCase(h, t); }))
      c.tags.push_back(t);
}

// The contacts an import of `table` (header first) would store, through the
// program's own reading of a header and its rows; empty when the header is
// refused.
inline std::vector<FloorContact> floorContacts(const contacts::Table& table, const std::string& countryCode,
                                               const std::vector<std::string>& extraTags = {}) {
  std::vector<FloorContact> out;
  if (table.empty()) return out;
  auto reader = contacts::RowReader::forHeader(table[0], {});
  if (!reader) return out;
  std::unordered_map<std::string, size_t> at;
  for (size_t i = 1; i < table.size(); ++i) {
    auto r = reader->read(table[i], countryCode, extraTags);
    if (r.phone.empty()) continue;
    auto [it, fresh] = at.emplace(r.phone, out.size());
    if (fresh) out.push_back({std::move(r.phone), std::move(r.name), std::move(r.vars), std::move(r.tags)});
    else mergeInto(out[it->second], r);
  }
  return out;
}

// An empty app.db as the program makes it at its first start, by the
// program's own migration; false when it cannot be made.
inline bool emptyAppDb(const std::string& path) { return migratedDb(path) != nullptr; }

namespace floor_detail {

inline bool ok(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  std::fprintf(stderr, "write floor: %s: %s\n", sql, sqlite3_errmsg(db));
  return false;
}

inline std::string values(const char* head, const char* row, size_t n) {
  std::string sql = head;
  for (size_t i = 0; i < n; ++i) sql += i ? std::string(",") + row : std::string(row);
  return sql;
}

// Writes `total` rows, `per` to a statement and the rest in one more, `bind`
// setting row i as the statement's k-th; false on the first failure.
template <class Bind>
bool batched(sqlite3* db, const char* head, const char* row, size_t total, size_t per, Bind bind) {
  sqlite3_stmt* full = nullptr;
  sqlite3_stmt* rest = nullptr;
  bool good = true;
  for (size_t b = 0; good && b < total; b += per) {
    size_t n = std::min(per, total - b);
    sqlite3_stmt*& s = n == per ? full : rest;
    if (!s && sqlite3_prepare_v2(db, values(head, row, n).c_str(), -1, &s, nullptr) != SQLITE_OK) {
      good = false;
      break;
    }
    for (size_t k = 0; k < n; ++k) bind(s, int(k), b + k);
    good = sqlite3_step(s) == SQLITE_DONE;
    sqlite3_reset(s);
  }
  if (!good) std::fprintf(stderr, "write floor: %s\n", sqlite3_errmsg(db));
  sqlite3_finalize(full);
  sqlite3_finalize(rest);
  return good;
}

inline void text(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text64(s, i, v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
}

}  // namespace floor_detail

// Seconds to write `contacts` into a copy of `emptyDb` at `path`, from BEGIN
// to COMMIT; negative when it fails. The connection is set up as the
// program's writer is (write-ahead log, recursive triggers) with the pragmas
// its import sets (statement journals in memory, a 128 MiB cache, no
// checkpoint at the commit, no foreign key checks); 100 rows a statement, the
// ids the contacts get known from their order, so no statement returns rows.
inline double writeFloor(const std::string& emptyDb, const std::string& path,
                         const std::vector<FloorContact>& contacts, const std::string& countryCode) {
  using namespace floor_detail;
  std::error_code ec;
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path + end, ec);
  if (!std::filesystem::copy_file(emptyDb, path, ec)) return -1;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return -1;
  }
  constexpr size_t kPer = 100;
  // A fresh table numbers its rows one after another from 1, so each tag's
  // contact is known before the clock starts.
  std::vector<std::pair<int64_t, const std::string*>> tags;
  for (size_t i = 0; i < contacts.size(); ++i)
    for (auto& t : contacts[i].tags) tags.emplace_back(int64_t(i) + 1, &t);
  double took = -1;
  if (ok(db, "PRAGMA journal_mode=WAL; PRAGMA recursive_triggers=ON; PRAGMA foreign_keys=OFF;"
             " PRAGMA temp_store=2")) {
    // The schema is read before the clock starts, as the program's writer,
    // open since its start, has it read.
    (void)ok(db, "SELECT COUNT(*) FROM sqlite_schema");
    auto start = std::chrono::steady_clock::now();
    // The import's own page cache, so both sides write with the same room.
    std::string pragmas =
        "PRAGMA cache_size=-" + std::to_string(contacts::kImportCacheKiB) + "; PRAGMA wal_autocheckpoint=0";
    bool good = ok(db, "BEGIN IMMEDIATE") && ok(db, pragmas.c_str());
    good = good && batched(db, "INSERT INTO contacts(phone, name, vars) VALUES", "(?, ?, ?)", contacts.size(), kPer,
                           [&](sqlite3_stmt* s, int k, size_t i) {
                             text(s, 3 * k + 1, contacts[i].phone);
                             text(s, 3 * k + 2, contacts[i].name);
                             text(s, 3 * k + 3, contacts[i].vars);
                           });
    if (good && sqlite3_last_insert_rowid(db) != int64_t(contacts.size())) {
      std::fprintf(stderr, "write floor: the contacts did not get the ids 1 to %zu\n", contacts.size());
      good = false;
    }
    good = good && batched(db, "INSERT INTO contact_tags(contact_id, tag) VALUES", "(?, ?)", tags.size(), kPer,
                           [&](sqlite3_stmt* s, int k, size_t i) {
                             sqlite3_bind_int64(s, 2 * k + 1, tags[i].first);
                             text(s, 2 * k + 2, *tags[i].second);
                           });
    good = good && batched(db, "INSERT INTO settings(key, value) VALUES", "('country_code', ?)", 1, 1,
                           [&](sqlite3_stmt* s, int, size_t) { text(s, 1, countryCode); });
    good = good && ok(db, "COMMIT");
    if (good) took = seconds(start);
  }
  sqlite3_close(db);
  return took;
}

// How the contacts and tags of two app.db files differ, in a few words; empty
// when they hold the same (ids, numbers, names, variables, tags). Tells that
// the floor wrote what the import stored.
inline std::string differences(const std::string& a, const std::string& b) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(a.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return "cannot open " + a;
  }
  std::string other = "ATTACH '" + b + "' AS other";
  std::string why;
  auto count = [&](const char* sql) -> long long {
    sqlite3_stmt* s = nullptr;
    long long n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      n = sqlite3_column_int64(s, 0);
    else why = sqlite3_errmsg(db);
    sqlite3_finalize(s);
    return n;
  };
  if (sqlite3_exec(db, other.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    why = sqlite3_errmsg(db);
  } else {
    const char* checks[][2] = {
        {"contacts", "SELECT COUNT(*) FROM (SELECT id, phone, name, vars FROM main.contacts EXCEPT"
                     " SELECT id, phone, name, vars FROM other.contacts)"},
        {"contacts", "SELECT COUNT(*) FROM (SELECT id, phone, name, vars FROM other.contacts EXCEPT"
                     " SELECT id, phone, name, vars FROM main.contacts)"},
        {"tags", "SELECT COUNT(*) FROM (SELECT contact_id, tag FROM main.contact_tags EXCEPT"
                 " SELECT contact_id, tag FROM other.contact_tags)"},
        {"tags", "SELECT COUNT(*) FROM (SELECT contact_id, tag FROM other.contact_tags EXCEPT"
                 " SELECT contact_id, tag FROM main.contact_tags)"},
    };
    for (auto& [what, sql] : checks) {
      long long n = count(sql);
      if (!why.empty()) break;
      if (n != 0) {
        why = std::to_string(n) + " " + what + " rows differ";
        break;
      }
    }
  }
  sqlite3_close(db);
  return why;
}

}  // namespace quillomar::bench
