// Contact import: turns a read file (a Table) into contacts in one
// transaction, and imports the CSV and workbook files that lie beside the
// program. Columns it does not know become per-contact variables.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/table.h"
#include "core/db.h"
#include "core/json.h"

namespace quillomar::contacts {

struct ImportCounts {
  int64_t imported = 0;
  int64_t invalid = 0;
};

// The leftmost column of the header whose key names a phone column.
inline constexpr size_t kNoColumn = size_t(-1);
size_t phoneColumn(const Row& header);

// Inserts or updates one contact per row; nothing stays when it fails.
// saveCountryCode: the country code becomes the setting, with the rows.
Result<ImportCounts> importRecords(db::Db& db, const Table& rows, const std::string& countryCode,
                                   const std::vector<std::string>& extraTags, bool saveCountryCode = false);

// A member of a WhatsApp group: the number WhatsApp gives is its phone and
// its WhatsApp user number at once.
struct memberRecord {
  std::string phone, name;
};
struct MemberCounts {
  int added = 0, existing = 0;
};
// Adds each member that no contact has yet as phone or WhatsApp user number,
// gives the tags to the new ones (and with tagExisting to the known ones too)
// and re-applies the opt-out list, in one transaction: nothing stays when it
// fails.
Result<MemberCounts> importMembers(db::Db& db, const std::vector<memberRecord>& members,
                                   const std::vector<std::string>& tags, bool tagExisting);
// Every number the contacts know, as "optout" or "existing": the numbers on
// the opt-out list, then each contact's phone and non-empty WhatsApp user
// number in id order. A later entry replaces an earlier one, but never an
// "optout".
Result<std::map<std::string, std::string>> knownNumbers(db::Conn& c);

struct folderResult {
  std::string file;
  int64_t imported = 0;
  int64_t invalid = 0;
  std::string error;
};
ojson toJSON(const folderResult& r);

// The folder that holds the program file; empty when unknown.
std::string programFolder();
// Every *.csv and then every *.xlsx of `folder` (lock files ~$... skipped),
// each file on its own; results are also logged.
std::vector<folderResult> importFolder(db::Db& db, const std::string& folder, const std::string& countryCode);
std::vector<folderResult> importFolder(db::Db& db, const std::string& countryCode);

// Start-up: runs the folder import when a country code was ever saved.
void importAtStart(db::Db& db);

// The body of POST /api/contacts/import, already decoded; saves the country
// code only when the import succeeds. The file's text is viewed, not owned.
struct UploadRequest {
  std::string_view csv;
  std::string_view xlsxBase64;
  std::string countryCode;
  std::string tag;
};
Result<ImportCounts> importUpload(db::Db& db, const UploadRequest& req);

inline constexpr size_t kMaxFolderFile = 20u << 20;

}  // namespace quillomar::contacts
