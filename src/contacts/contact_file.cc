#include "contacts/contact_file.h"

#include <charconv>

#include "contacts/csv_reader.h"
#include "contacts/xlsx_reader.h"
#include "core/text.h"

namespace quillomar::contacts {

Result<size_t> chosenPhoneColumn(const std::string& text) {
  if (text.empty()) return kNoColumn;
  size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return errBadInput(kNoSuchColumn);
  return n - 1;
}

Result<ContactFile> readUpload(const UploadRequest& req) {
  auto column = chosenPhoneColumn(req.phoneColumn);
  if (!column) return column.error();
  ContactFile file;
  file.choice.phoneColumn = *column;
  if (!req.xlsxBase64.empty()) {
    auto bytes = base64DecodeSkippingSpace(req.xlsxBase64);
    if (!bytes) return err("The Excel file could not be read");
    auto book = readXLSX(*bytes, {req.sheet, *column});
    if (!book) return book.error();
    file.table = std::move(book->table);
    if (!book->sheet.empty()) file.sheet = std::move(book->sheet);
    file.sheets = std::move(book->sheets);
  } else {
    auto table = parseCSV(req.csv);
    if (!table) return table.error();
    file.table = std::move(*table);
    // The page sends the text as it decoded it, and the reader takes it as it is.
    file.encoding = "utf-8";
  }
  return file;
}

}  // namespace quillomar::contacts
