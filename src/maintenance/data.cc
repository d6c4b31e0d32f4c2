/*
 * Reports row counts and folder size, and clears a chosen kind of data. Clearing maps the choice
 * to table names, deletes their rows, runs the caller's follow-up steps and ends with VACUUM. A
 * failed DELETE or account step returns its error at once, and nothing here undoes the steps
 * before it; trouble with the log, the media files or VACUUM is only logged.
 */
#include "maintenance/data.h"

#include <vector>

#include "core/files.h"
#include "core/log.h"
#include "core/platform.h"

namespace quillomar::maintenance {
namespace {

// The names are pasted into SQL text, so only these constants may come out; nullptr marks an
// unknown choice.
const std::vector<std::string>* tablesOf(const std::string& what) {
  static const std::vector<std::string> campaigns{"campaigns"}, inbox{"inbox"}, contacts{"contacts"},
      templates{"templates"}, everything{"campaigns", "inbox", "contacts", "templates"};
  if (what == "campaigns") return &campaigns;
  if (what == "inbox") return &inbox;
  if (what == "contacts") return &contacts;
  if (what == "templates") return &templates;
  if (what == "everything") return &everything;
  return nullptr;
}

int64_t count(db::Db& db, const std::string& table) {
  auto rd = db.read();
  auto n = rd.scalar("SELECT COUNT(*) FROM " + table);
  // A failed query counts as 0 rows, so the report still appears.
  return n && *n ? **n : 0;
}

int64_t folderBytes(const std::string& dir) {
  int64_t total = 0;
  for (auto& e : files::list(dir))
    if (e.file)
      if (auto n = files::size(e.path)) total += int64_t(*n);
  return total;
}

}  // namespace

ojson dataCounts(db::Db& db, const std::string& dataDir) {
  return ojson{{"folder", dataDir},
               {"contacts", count(db, "contacts")},
               {"campaigns", count(db, "campaigns")},
               {"inbox", count(db, "inbox")},
               {"templates", count(db, "templates")},
               {"bytes", folderBytes(dataDir)}};
}

Status clearData(db::Db& db, const std::string& what, const ClearSteps& steps) {
  const auto* tables = tablesOf(what);
  if (!tables) return err("Unknown choice", ErrorCode::kUnknownChoice);
  for (const auto& t : *tables)
    if (auto st = db.exec("DELETE FROM " + t); !st) return st;

  if (what == "everything") {
    if (auto st = db.exec("DELETE FROM settings WHERE key NOT IN ('renamed_numbers', 'inbox_done', 'server_url')"); !st)
      return st;
    if (auto st = files::truncate(steps.dataDir + "/quillomar.log"); !st)
      log::line("[data] emptying the log: " + st.message());
    if (!steps.mediaFolder.empty()) {
      // One by one: a folder that still holds something stays.
      for (auto& e : files::list(steps.mediaFolder))
        if (!files::remove(e.path) && e.file) log::line("[data] could not delete " + e.name);
    }
    if (steps.resetAccounts)
      if (auto st = steps.resetAccounts(); !st) return st;
  } else {
    // Runs after the DELETEs, so the clean-up meets the database without the cleared rows.
    if (steps.mediaCleanup) steps.mediaCleanup();
    if (steps.pruneAccounts)
      if (auto st = steps.pruneAccounts(); !st) return st;
  }
  // DELETE leaves free pages inside the database file; VACUUM rewrites it smaller.
  if (auto st = db.exec("VACUUM"); !st) log::line("[data] vacuum: " + st.message());
  log::line("[data] cleared: " + what);
  return {};
}

}  // namespace quillomar::maintenance
