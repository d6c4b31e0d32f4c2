// A contact file read into memory: rows of text cells, header first. Rows may
// differ in length. Both file readers produce it; the importer consumes it.
#pragma once
#include <string>
#include <vector>

namespace quillomar::contacts {

using Row = std::vector<std::string>;
using Table = std::vector<Row>;

// The most characters (code points) a spreadsheet cell holds; both readers
// cut longer cells there, so no file can make one cell arbitrarily large.
inline constexpr size_t kMaxCellChars = 32767;

// No such column (or row) in the file.
inline constexpr size_t kNoColumn = size_t(-1);

// What a reader learned about the file besides its rows.
struct FileInfo {
  std::string encoding;             // the text's character set; empty for a workbook
  std::string sheet;                // the sheet read; empty for a text file
  std::vector<std::string> sheets;  // the visible sheets, in workbook order
  size_t headerRow = 1;             // the header's row in the file or sheet, from 1
};

inline constexpr const char* kCsvUnreadable =
    "This CSV file could not be read. Open it in Excel, save it again as CSV and try again.";
inline constexpr const char* kExcelUnreadable =
    "This Excel file could not be read. Open it in Excel, save it again as .xlsx and try again.";
inline constexpr const char* kVCardUnreadable =
    "This contact card file could not be read. Export the contacts again as a .vcf file and try again.";
// A file with something in it must never look like a successful import of nothing.
inline constexpr const char* kNoDataRows = "The file has a header row but no contacts under it.";

}  // namespace quillomar::contacts
