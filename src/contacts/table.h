// A contact file read into memory: rows of text cells, header first. Rows may
// differ in length. Both file readers produce it; the importer consumes it.
#pragma once
#include <atomic>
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

// What one file's parsed objects may cost in memory, the text they hold and
// the objects themselves: a file of empty cells costs nothing in text and
// everything in objects. On a cache line of its own, as several threads take
// from it.
inline constexpr size_t kImportMemory = size_t(256) << 20;
struct alignas(64) ImportBudget {
  size_t limit = kImportMemory;
  std::atomic<size_t> used{0};
  // False once the bytes taken so far pass the limit.
  bool take(size_t n) { return used.fetch_add(n, std::memory_order_relaxed) + n <= limit; }
};

// The allocator's own share of every block it hands out.
inline constexpr size_t kHeapBlock = 16;
// What a string holds without a heap buffer of its own.
inline const size_t kStringInPlace = std::string().capacity();
// A string's cost where it lives in a vector: its object, and its heap
// buffer when the text is longer than the object holds in itself.
inline size_t cellCost(const std::string& s) {
  return sizeof(std::string) + (s.capacity() > kStringInPlace ? s.capacity() + 1 + kHeapBlock : 0);
}
// A row's cost where it lives in a table.
inline size_t rowCost(const Row& row) {
  size_t n = sizeof(Row) + (row.capacity() - row.size()) * sizeof(std::string) + (row.capacity() ? kHeapBlock : 0);
  for (const auto& c : row) n += cellCost(c);
  return n;
}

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
