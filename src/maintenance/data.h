// Stored-data management: how much the data folder holds, and clearing one
// kind of data or everything. The opt-out list survives every choice.
#pragma once
#include <functional>
#include <string>

#include "core/db.h"
#include "core/json.h"
#include "core/result.h"

namespace quillomar::maintenance {

// GET /api/data: the folder, four row counts and the size of the folder's own files.
ojson dataCounts(db::Db& db, const std::string& dataDir);

// What clearing needs beyond the database, so each piece can be checked alone.
struct ClearSteps {
  std::string dataDir;
  std::string mediaFolder;             // emptied by "everything"
  std::function<void()> mediaCleanup;  // the attachment store's clean-up
  std::function<Status()> pruneAccounts;
  std::function<Status()> resetAccounts;
};

// Clears `what` ("campaigns", "inbox", "contacts", "templates", "everything").
Status clearData(db::Db& db, const std::string& what, const ClearSteps& steps);

}  // namespace quillomar::maintenance
