// Makes a database refuse every write from then on, the way a full disk or a
// broken file does, so tests can check that no write route answers success.
#pragma once
#include <sqlite3.h>

#include <string>
#include <vector>

namespace quillomar::testing {

// Adds a trigger that raises on every insert, update and delete of every
// ordinary table in the database at `path`; a running server sees them at
// its next statement. Returns the first SQLite failure, empty when done.
inline std::string refuseWrites(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    std::string m = sqlite3_errmsg(db);
    sqlite3_close(db);
    return m;
  }
  sqlite3_busy_timeout(db, 5000);
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  // Virtual tables take no triggers; their shadow tables are written only
  // through them, and the ordinary tables' triggers reach them first.
  sqlite3_prepare_v2(db,
                     "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                     "AND sql NOT LIKE 'CREATE VIRTUAL%' AND name NOT IN (SELECT name || '_' || s FROM "
                     "sqlite_schema, (SELECT 'data' AS s UNION SELECT 'idx' UNION SELECT 'content' UNION "
                     "SELECT 'docsize' UNION SELECT 'config')) ",
                     -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  std::string sql = "BEGIN;";
  for (const auto& t : tables)
    for (const char* op : {"INSERT", "UPDATE", "DELETE"})
      sql += std::string("CREATE TRIGGER IF NOT EXISTS \"refuse_") + op + "_" + t + "\" BEFORE " + op + " ON \"" + t +
             "\" BEGIN SELECT RAISE(ABORT, 'writes refused'); END;";
  sql += "COMMIT;";
  char* e = nullptr;
  std::string out;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &e) != SQLITE_OK) out = e ? e : "failed";
  sqlite3_free(e);
  sqlite3_close(db);
  return out;
}

}  // namespace quillomar::testing
