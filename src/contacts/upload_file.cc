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

Result<UploadBytes> uploadBytes(const UploadRequest& req) {
  auto column = chosenPhoneColumn(req.phoneColumn);
  if (!column) return column.error();
  UploadBytes out;
  out.choice = {req.sheet, *column};
  // Once a file sent in Base64 is decoded, the request's body is of no more
  // use: it goes before the rows are read.
  auto decode = [&](std::string_view base64) -> bool {
    auto bytes = base64DecodeSkippingSpace(base64);
    if (!bytes) return false;
    out.decoded = std::make_unique<std::string>(std::move(*bytes));
    out.bytes = *out.decoded;
    if (req.body) std::string().swap(*req.body);
    return true;
  };
  if (!req.xlsxBase64.empty()) {
    if (!decode(req.xlsxBase64)) return errBadInput("The Excel file could not be read");
    out.kind = FileKind::Xlsx;
  } else if (!req.csvBytes.empty() || !req.vcfBytes.empty()) {
    // A text the page found not to be UTF-8 comes as its bytes.
    bool card = req.csvBytes.empty();
    if (!decode(card ? req.vcfBytes : req.csvBytes)) return errBadInput("The file is too large or could not be read");
    out.kind = card ? FileKind::Vcf : FileKind::Csv;
  } else {
    out.kind = req.vcf.empty() ? FileKind::Csv : FileKind::Vcf;
    out.bytes = req.vcf.empty() ? req.csv : req.vcf;
    out.textIsUTF8 = true;
  }
  return out;
}

Result<UploadedFile> readUpload(const UploadRequest& req) {
  auto up = uploadBytes(req);
  if (!up) return up.error();
  auto file = readContactFile(up->kind, up->bytes, req.language, up->textIsUTF8, up->choice);
  // Nothing here reads the database: every failure is the file's.
  if (!file) return errBadInput(file.message());
  UploadedFile out{std::move(*file), {up->choice.phoneColumn, 1}};
  out.choice.headerRow = out.file.info.headerRow;
  return out;
}

}  // namespace quillomar::contacts
