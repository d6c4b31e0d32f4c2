// Contact import: turns a read file (a Table) into contacts in one
// transaction, and imports the CSV and workbook files that lie beside the
// program. Columns it does not know become per-contact variables.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/headers.h"
#include "contacts/row_stream.h"
#include "contacts/table.h"
#include "core/db.h"
#include "core/json.h"

namespace quillomar::contacts {

// A row whose number could not be used, as the user finds it in the file.
struct SkippedRow {
  int64_t row = 0;     // the row's number in the file, from 1
  std::string value;   // the phone cell as it stands
  std::string reason;  // one of phone_reason.h's texts
  Row cells;           // the whole row, for the user's list of skipped rows
};
inline constexpr size_t kMaxSkipped = 1000;

struct ImportCounts {
  int64_t imported = 0;  // rows stored: created + updated + repeats
  int64_t invalid = 0;
  int64_t created = 0;   // numbers that were not in the contacts
  int64_t updated = 0;   // numbers that were, each counted once
  int64_t repeats = 0;   // rows whose number stood in an earlier row of the file
  int64_t blank = 0;     // rows with nothing in them
  std::vector<SkippedRow> skipped;  // the first kMaxSkipped invalid rows, in file order
  FileInfo file;  // of an upload: what the reader learned
};

// The page's language ("en", "zh", "ms") last sent with an import: the hint
// for legacy code pages when the folder is imported at start.
inline constexpr const char* kImportLanguage = "import_language";

inline constexpr const char* kNoPhoneColumn = "The file needs a \"phone\" column";
inline constexpr const char* kNoSuchColumn = "The chosen phone column is not in this file";

// What the user chose, or what the reader found out about the file.
struct ImportChoice {
  size_t phoneColumn = kNoColumn;  // from 0; kNoColumn: the header's phone column
  size_t headerRow = 1;            // the header's row in the file, for the row numbers reported
};

// Inserts or updates one contact per row; nothing stays when it fails.
// saveCountryCode: the country code becomes the setting, with the rows.
Result<ImportCounts> importRecords(db::Db& db, const Table& rows, const std::string& countryCode,
                                   const std::vector<std::string>& extraTags, bool saveCountryCode = false,
                                   const ImportChoice& choice = {});

// The same for rows handed on as they are read: each batch is stored while
// the next is read, and none is held once stored. The header row the row
// numbers count from is the stream's.
Result<ImportCounts> importRecords(db::Db& db, RowStream& rows, const std::string& countryCode,
                                   const std::vector<std::string>& extraTags, bool saveCountryCode = false,
                                   size_t phoneColumn = kNoColumn);

// The page cache an import's transaction has, in KiB.
inline constexpr int64_t kImportCacheKiB = 8192;

// How importRecords reads a header and its rows, for a preview that has to
// show what an import would store without storing it.
struct ColumnRead {
  std::string key;
  // "phone", "name", "tags", "variable", "status" (a variable whose export
  // values are dropped) or "ignored"
  std::string role;
  HeaderKind kind = HeaderKind::Ignored;
};
struct RowRead {
  std::string phone;              // the stored form; empty when there is none
  const char* reason = nullptr;   // why there is none, for a row that is not blank
  std::string name;
  std::vector<std::string> tags;  // the extra tags, then the tag cell's
  std::string vars;               // the row's variables as a JSON object
};
struct ColumnPlan;
class RowReader {
 public:
  // Fails as importRecords does on the header; without requirePhone a header
  // that has no phone column gives a reader that finds no number in any row.
  static Result<RowReader> forHeader(const Row& header, const ImportChoice& choice, bool requirePhone = true);
  RowReader(RowReader&&) noexcept;
  ~RowReader();
  const std::vector<ColumnRead>& columns() const { return columns_; }
  size_t phoneColumn() const;  // kNoColumn when there is none
  // The number alone: the stored form, or empty with the reason (null for a
  // blank row). Safe on several threads at once.
  std::string number(const Row& row, const std::string& countryCode, const char*& reason) const;
  RowRead read(const Row& row, const std::string& countryCode, const std::vector<std::string>& extraTags) const;

 private:
  RowReader() = default;
  std::unique_ptr<ColumnPlan> plan_;
  std::vector<ColumnRead> columns_;
};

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
  int64_t created = 0, updated = 0, repeats = 0, blank = 0;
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
  std::string sheet = {};        // by name; empty: the reader's choice
  std::string phoneColumn = {};  // the header cell's position from 1, as sent; empty: the header's phone column
  // What the views above look into, when it may go once the file is out of
  // it (a file sent in Base64, once decoded).
  std::string* body = nullptr;
};
Result<ImportCounts> importUpload(db::Db& db, const UploadRequest& req);

inline constexpr size_t kMaxFolderFile = 20u << 20;

}  // namespace quillomar::contacts
