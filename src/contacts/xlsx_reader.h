// The workbook reader for contact files (.xlsx): the first visible sheet
// with a phone column's header (else the first sheet with a row), from its
// header row on, each cell as its number format shows it, except the phone column, which
// keeps the raw stored value so long numbers survive. A workbook is untrusted:
// size, cell count and dimensions are capped.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/table.h"
#include "core/result.h"

namespace quillomar::contacts {

struct XlsxLimits {
  // Bytes decompressed, all parts together, plus what every string and cell
  // costs in memory; a full-size workbook of contacts takes about 400 MiB.
  size_t maxUnpacked = size_t(448) << 20;
  size_t maxCells = 5'000'000;  // cells held, counting the gaps rows are padded with
  // A sheet's rows larger than this are read in pieces on several threads.
  size_t minPiece = size_t(4) << 20;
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

}  // namespace quillomar::contacts
