// A contact file's rows handed on a batch at a time as they are read, header
// first and in file order, so an import stores the first rows while the
// reader is still on later ones and never holds the whole file's table.
#pragma once
#include <memory>
#include <string_view>

#include "contacts/table.h"
#include "core/result.h"

namespace quillomar::contacts {

// Rows a reader hands on at a time, at most.
inline constexpr size_t kStreamBatch = 2048;

class RowStream {
 public:
  virtual ~RowStream() = default;
  // The next rows, at most kStreamBatch, into `batch` (cleared first; never
  // left empty on true); false once every row is out. A failure is the file's:
  // the text the page shows, as the whole-file reader gives it.
  virtual Result<bool> next(Table& batch) = 0;
  // What the reader learned; the header row and the sheet are known once the
  // first batch is out, the rest at the end.
  virtual FileInfo info() const = 0;
};

// The rows of a table read whole (contact cards, a file read for other work).
std::unique_ptr<RowStream> streamOf(Table rows, FileInfo info = {});

// Every row of a stream in one table, as a whole-file reader gives it.
Result<Table> drain(RowStream& s);

}  // namespace quillomar::contacts
