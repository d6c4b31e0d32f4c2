/*
 * Serves a table already in memory as batches, and gathers any stream back into one table, moving
 * rows rather than copying them.
 */
#include "contacts/row_stream.h"

#include <algorithm>
#include <iterator>

namespace quillomar::contacts {
namespace {

class TableStream final : public RowStream {
 public:
  TableStream(Table rows, FileInfo info) : rows_(std::move(rows)), info_(std::move(info)) {}
  Result<bool> next(Table& batch) override {
    batch.clear();
    if (at_ >= rows_.size()) {
      // The swap frees the row storage, which clear() would keep; at_ stays put, so further calls
      // also return false.
      Table().swap(rows_);
      return false;
    }
    // 5000 rows go out as 2048, 2048 and 904.
    size_t n = std::min(kStreamBatch, rows_.size() - at_);
    batch.reserve(n);
    std::move(rows_.begin() + std::ptrdiff_t(at_), rows_.begin() + std::ptrdiff_t(at_ + n), std::back_inserter(batch));
    at_ += n;
    return true;
  }
  FileInfo info() const override { return info_; }

 private:
  Table rows_;
  size_t at_ = 0;
  FileInfo info_;
};

}  // namespace

std::unique_ptr<RowStream> streamOf(Table rows, FileInfo info) {
  return std::make_unique<TableStream>(std::move(rows), std::move(info));
}

Result<Table> drain(RowStream& s) {
  Table out, batch;
  for (;;) {
    auto more = s.next(batch);
    if (!more) return more.error();
    if (!*more) return out;
    // The first batch becomes the result whole; next() clears the moved-from batch before
    // refilling it.
    if (out.empty()) {
      out = std::move(batch);
      continue;
    }
    std::move(batch.begin(), batch.end(), std::back_inserter(out));
  }
}

}  // namespace quillomar::contacts
