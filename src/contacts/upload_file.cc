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

Result<UploadedFile> readUpload(const UploadRequest& req) {
  auto column = chosenPhoneColumn(req.phoneColumn);
  if (!column) return column.error();
  Result<ContactFile> file = ContactFile{};
  if (!req.xlsxBase64.empty()) {
    auto bytes = base64DecodeSkippingSpace(req.xlsxBase64);
    if (!bytes) return errBadInput("The Excel file could not be read");
    file = readContactFile(FileKind::Xlsx, *bytes, req.language, false, {req.sheet, *column});
    memory::freeLater(std::move(*bytes));
  } else if (!req.csvBytes.empty() || !req.vcfBytes.empty()) {
    // A text the page found not to be UTF-8 comes as its bytes.
    bool card = req.csvBytes.empty();
    auto bytes = base64DecodeSkippingSpace(card ? req.vcfBytes : req.csvBytes);
    if (!bytes) return errBadInput("The file is too large or could not be read");
    file = readContactFile(card ? FileKind::Vcf : FileKind::Csv, *bytes, req.language);
  } else if (!req.vcf.empty()) {
    file = readContactFile(FileKind::Vcf, req.vcf, req.language, true);
  } else {
    file = readContactFile(FileKind::Csv, req.csv, req.language, true);
  }
  // Nothing above reads the database: every failure is the file's.
  if (!file) return errBadInput(file.message());
  UploadedFile out{std::move(*file), {*column, 1}};
  out.choice.headerRow = out.file.info.headerRow;
  return out;
}

}  // namespace quillomar::contacts
