// Where the benchmarks keep their data: a new temporary folder, and a migrated
// app.db for those that fill the database directly.
#pragma once
#include <cstdlib>
#include <memory>
#include <string>

#include "core/db.h"
#include "core/schema.h"

namespace quillomar::bench {

inline std::string tempDir() {
  char tmpl[] = "/tmp/quillomar-bench-XXXXXX";
  return mkdtemp(tmpl);
}

// A new database at `path` in the current shape; nullptr when it cannot be had.
inline std::unique_ptr<db::Db> migratedDb(const std::string& path) {
  auto opened = db::Db::open(path);
  if (!opened || !db::migrate(**opened)) return nullptr;
  return std::move(*opened);
}

}  // namespace quillomar::bench
