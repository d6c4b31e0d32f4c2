#include "contacts/upload_file.h"

#include <charconv>

#include "core/memory.h"
#include "core/text.h"

namespace quillomar::contacts {

Result<size_t> chosenPhoneColumn(const std::string& text) {
  if (text.empty()) return kNoColumn;
  size_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n == 0) return errBadInput(kNoSuchColumn);
  return n - 1;
}

Result<OpenedUpload> openUpload(const UploadRequest& req) {
  auto column = chosenPhoneColumn(req.phoneColumn);
  if (!column) return column.error();
  OpenedUpload out;
  out.phoneColumn = *column;
  // Once a file sent in Base64 is decoded, the request's body is of no more
  // use: it goes before the rows are read.
  auto decoded = [&](std::string_view base64) -> bool {
    auto bytes = base64DecodeSkippingSpace(base64);
    if (!bytes) return false;
    out.bytes = std::make_unique<std::string>(std::move(*bytes));
    if (req.body) std::string().swap(*req.body);
    return true;
  };
  Result<std::unique_ptr<RowStream>> rows = std::unique_ptr<RowStream>();
  if (!req.xlsxBase64.empty()) {
    if (!decoded(req.xlsxBase64)) return errBadInput("The Excel file could not be read");
    out.kind = FileKind::Xlsx;
    rows = openContactFile(FileKind::Xlsx, *out.bytes, req.language, false, {req.sheet, *column});
  } else if (!req.csvBytes.empty() || !req.vcfBytes.empty()) {
    // A text the page found not to be UTF-8 comes as its bytes.
    bool card = req.csvBytes.empty();
    if (!decoded(card ? req.vcfBytes : req.csvBytes)) return errBadInput("The file is too large or could not be read");
    rows = openContactFile(card ? FileKind::Vcf : FileKind::Csv, *out.bytes, req.language);
  } else if (!req.vcf.empty()) {
    rows = openContactFile(FileKind::Vcf, req.vcf, req.language, true);
  } else {
    rows = openContactFile(FileKind::Csv, req.csv, req.language, true);
  }
  // Nothing above reads the database: every failure is the file's.
  if (!rows) return errBadInput(rows.message());
  out.rows = std::move(*rows);
  return out;
}

Result<UploadedFile> readUpload(const UploadRequest& req) {
  auto opened = openUpload(req);
  if (!opened) return opened.error();
  if (opened->kind == FileKind::Xlsx) {
    // A workbook read whole, as a stream reads no rows that come back.
    auto file = readContactFile(FileKind::Xlsx, *opened->bytes, req.language, false, {req.sheet, opened->phoneColumn});
    if (!file) return errBadInput(file.message());
    UploadedFile out{std::move(*file), {opened->phoneColumn, 1}};
    out.choice.headerRow = out.file.info.headerRow;
    return out;
  }
  auto rows = drain(*opened->rows);
  if (!rows) return errBadInput(rows.message());
  UploadedFile out{{std::move(*rows), opened->rows->info()}, {opened->phoneColumn, 1}};
  out.choice.headerRow = out.file.info.headerRow;
  return out;
}

}  // namespace quillomar::contacts
