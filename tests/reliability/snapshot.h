// What a request may have changed: every row of every table of app.db, read
// through a read-only connection of its own, and the files of the data folder
// (the log and the databases left out).
#pragma once
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace quillomar::testing {

using Rows = std::vector<std::string>;  // one text per row, columns joined

struct Snapshot {
  std::map<std::string, Rows> tables;
  std::map<std::string, long long> files;  // path below the data folder -> size
  bool operator==(const Snapshot&) const = default;
};

// Rows of one query on app.db, columns joined by '|', NULL as "∅".
inline Rows queryDb(const std::string& dataDir, const std::string& sql) {
  Rows out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2((dataDir + "/app.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return {"(cannot open app.db)"};
  }
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        if (i) row += '|';
        auto t = sqlite3_column_text(st, i);
        row += t ? reinterpret_cast<const char*>(t) : "∅";
      }
      out.push_back(std::move(row));
    }
  } else {
    out.push_back(std::string("(query failed: ") + sqlite3_errmsg(db) + ")");
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// Every table's rows in rowid order, and the data folder's files with their
// sizes. The contact list's version and search index are left out: they follow
// the contact tables, and the program brings them up to date by itself a
// moment after any change.
inline Snapshot takeSnapshot(const std::string& dataDir) {
  Snapshot s;
  for (auto& name : queryDb(dataDir,
                            "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'contacts_version'"
                            " AND name NOT LIKE 'contacts\\_search%' ESCAPE '\\' ORDER BY name"))
    s.tables[name] = queryDb(dataDir, "SELECT * FROM \"" + name + "\" ORDER BY rowid");
  static const std::set<std::string> skip = {"quillomar.log", "app.db", "app.db-wal", "app.db-shm",
                                             "whatsapp.db", "whatsapp.db-wal", "whatsapp.db-shm"};
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dataDir, ec), end; !ec && it != end; it.increment(ec)) {
    auto rel = fs::relative(it->path(), dataDir, ec).string();
    if (skip.count(rel) || !it->is_regular_file(ec)) continue;
    s.files[rel] = static_cast<long long>(it->file_size(ec));
  }
  return s;
}

// Table by table and file by file, what differs, for a failure message.
inline std::string describeChange(const Snapshot& a, const Snapshot& b) {
  std::string out;
  auto keys = [](auto& m) {
    std::set<std::string> k;
    for (auto& [n, v] : m) k.insert(n);
    return k;
  };
  auto names = keys(a.tables);
  names.merge(keys(b.tables));
  for (auto& n : names) {
    auto ia = a.tables.find(n), ib = b.tables.find(n);
    Rows ra = ia == a.tables.end() ? Rows{} : ia->second, rb = ib == b.tables.end() ? Rows{} : ib->second;
    if (ra == rb) continue;
    out += "table " + n + ":\n";
    for (auto& r : ra) out += "  - " + r + "\n";
    for (auto& r : rb) out += "  + " + r + "\n";
  }
  auto files = keys(a.files);
  files.merge(keys(b.files));
  for (auto& f : files) {
    auto ia = a.files.find(f), ib = b.files.find(f);
    long long sa = ia == a.files.end() ? -1 : ia->second, sb = ib == b.files.end() ? -1 : ib->second;
    if (sa != sb) out += "file " + f + ": " + std::to_string(sa) + " -> " + std::to_string(sb) + "\n";
  }
  return out;
}

}  // namespace quillomar::testing
