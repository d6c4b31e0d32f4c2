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

inline constexpr const char* kCsvUnreadable =
    "This CSV file could not be read. Open it in Excel, save it again as CSV and try again.";
inline constexpr const char* kExcelUnreadable =
    "This Excel file could not be read. Open it in Excel, save it again as .xlsx and try again.";

}  // namespace quillomar::contacts
