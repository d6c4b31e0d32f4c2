// The preview of an upload: what an import of the same request would store,
// row by row for the first rows and counted over the whole file, read from the
// file and the contacts without writing anything (not even the country code).
// Runs on an HTTP worker; reads the contacts through a read connection.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "contacts/importer.h"
#include "core/db.h"
#include "core/json.h"

namespace quillomar::contacts {

inline constexpr size_t kPreviewRows = 20;

struct PreviewColumn {
  std::string header, key;
  std::string role;  // "phone", "name", "tags", "variable" or "ignored"
};

struct PreviewRow {
  int64_t row = 0;      // in the file, from 1
  std::string phone;    // the stored form; for an invalid row the cell as it stands
  std::string name;
  std::vector<std::string> tags;
  std::string vars;     // JSON object
  std::string status;   // "new", "update", "repeat", "invalid" or "blank"
  std::string reason;   // for an invalid row, one of phone_reason.h's texts
};

struct PreviewCounts {
  int64_t fresh = 0, update = 0, repeat = 0, invalid = 0, blank = 0;
};

struct ImportPreview {
  std::optional<std::string> sheet;
  std::vector<std::string> sheets;
  std::optional<std::string> encoding;
  int64_t headerRow = 1;
  std::vector<PreviewColumn> columns;
  std::vector<PreviewRow> rows;  // the first kPreviewRows data rows
  PreviewCounts counts;
};

// Fails where the import would fail before writing, except for a header
// without a phone column: that previews with no column in the phone role and
// every row without a number, so the user can choose the column.
Result<ImportPreview> previewUpload(db::Db& db, const UploadRequest& req);

ojson toJSON(const ImportPreview& p);

}  // namespace quillomar::contacts
