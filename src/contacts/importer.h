// Contact import: turns a read file (a Table) into contacts in one
// transaction, and imports the CSV and workbook files that lie beside the
// program. Columns it does not know become per-contact variables.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/headers.h"
#include "contacts/table.h"
#include "core/db.h"
#include "core/json.h"

namespace quillomar::contacts {

struct ImportCounts {
  int64_t imported = 0;
  int64_t invalid = 0;
  FileInfo file;  // of an upload: what the reader learned
};

// The page's language ("en", "zh", "ms") last sent with an import: the hint
// for legacy code pages when the folder is imported at start.
inline constexpr const char* kImportLanguage = "import_language";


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
  std::string encoding;  // of a text file read
};
ojson toJSON(const folderResult& r);

// The folder that holds the program file; empty when unknown.
std::string programFolder();
// Every *.csv, then every *.xlsx, then every *.vcf of `folder` (lock files
// ~$... skipped), each file on its own; results are also logged. `language`:
// the hint for texts in a legacy code page.
std::vector<folderResult> importFolder(db::Db& db, const std::string& folder, const std::string& countryCode,
                                       const std::string& language = "");
// The same for the program's own folder.
std::vector<folderResult> importProgramFolder(db::Db& db, const std::string& countryCode, const std::string& language);

// Start-up: runs the folder import when a country code was ever saved.
void importAtStart(db::Db& db);

// The body of POST /api/contacts/import, already decoded; saves the country
// code only when the import succeeds. The file's text is viewed, not owned.
struct UploadRequest {
  std::string_view csv;
  std::string_view xlsxBase64;
  std::string countryCode;
  std::string tag;
  std::string_view vcf;
  // A text file that is not UTF-8, as its bytes in Base64.
  std::string_view csvBytes, vcfBytes;
  std::string language;
};
Result<ImportCounts> importUpload(db::Db& db, const UploadRequest& req);

inline constexpr size_t kMaxFolderFile = 20u << 20;

}  // namespace quillomar::contacts
