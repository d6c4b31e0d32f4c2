// The database most unit tests start from.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "core/db.h"
#include "core/schema.h"
#include "support/temp_dir.h"

namespace quillomar::testing {

// A new app.db in `dir`, migrated to the current shape; nullptr, and a failed
// test, when it cannot be had.
inline std::unique_ptr<db::Db> migratedDb(const TempDir& dir) {
  auto d = db::Db::open(dir.file("app.db"));
  if (!d) {
    ADD_FAILURE() << "open app.db: " << d.message();
    return nullptr;
  }
  if (auto st = db::migrate(**d); !st) {
    ADD_FAILURE() << "migrate: " << st.message();
    return nullptr;
  }
  return std::move(*d);
}

}  // namespace quillomar::testing
