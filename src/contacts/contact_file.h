// An uploaded contact file read for import or preview: the table, the choices
// of the request (sheet, phone column) and what the reader learned about the
// file on the way (the sheet it read, the visible sheets, the character set,
// the header's row). Both the import and the preview read files through here.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "contacts/importer.h"
#include "contacts/table.h"
#include "core/result.h"

namespace quillomar::contacts {

struct ContactFile {
  Table table;                        // header first
  std::optional<std::string> sheet;   // the sheet read; none for a CSV file
  std::vector<std::string> sheets;    // the visible sheets, in workbook order
  std::optional<std::string> encoding;  // the text's character set; none for a workbook
  ImportChoice choice;                // the phone column asked for, the header's row
};

// The "phoneColumn" of a request: empty is no choice, else a position from 1.
Result<size_t> chosenPhoneColumn(const std::string& text);

Result<ContactFile> readUpload(const UploadRequest& req);

}  // namespace quillomar::contacts
