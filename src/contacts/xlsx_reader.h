// The workbook reader for contact files (.xlsx): the first visible sheet
// with a phone column's header (else the first sheet with a row), from its
// header row on, each cell as its number format shows it, except the phone column, which
// keeps the raw stored value so long numbers survive. A workbook is untrusted:
// size, cell count and dimensions are capped.
#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/row_stream.h"
#include "contacts/table.h"
#include "core/result.h"

namespace quillomar::contacts {

struct XlsxLimits {
  // Bytes decompressed, all parts together, plus what every string and cell
  // costs in memory; a full-size workbook of contacts takes about 400 MiB.
  size_t maxUnpacked = size_t(448) << 20;
  size_t maxCells = 5'000'000;  // cells held, counting the gaps rows are padded with
  // The sheet is unpacked and read in pieces of about this size, several
  // side by side, so only a few of them are held at a time.
  size_t minPiece = size_t(512) << 10;
};

// What the user chose to read; empty or kNoColumn leaves it to the reader.
struct XlsxChoice {
  std::string sheet;                // by name
  size_t phoneColumn = kNoColumn;  // from 0
};

inline constexpr const char* kNoSuchSheet = "The chosen sheet is not in this file";

// info, when given, learns the sheet read, the visible sheets and the header
// row. A chosen sheet is read even when it has no row or no phone column; a
// name the workbook does not have fails with kNoSuchSheet.
Result<Table> parseXLSX(std::string_view bytes, const XlsxLimits& limits = {}, FileInfo* info = nullptr,
                        const XlsxChoice& choice = {});

// The same rows as a stream: the sheet is chosen and its header row found
// before it returns, the rows follow a batch at a time while the sheet is
// still being unpacked and read, in bounded memory. A fault found late, or a
// limit passed late, comes from next() with the same text. Rows that come
// back to a row already handed on (which no spreadsheet program writes) fail
// the file; parseXLSX reads them. `bytes` must outlive the stream.
Result<std::unique_ptr<RowStream>> streamXLSX(std::string_view bytes, const XlsxLimits& limits = {},
                                              const XlsxChoice& choice = {});

}  // namespace quillomar::contacts
