// The body of POST /api/contacts/import: a JSON object whose file text (CSV,
// or a workbook in Base64) runs to 30 MiB. It is decoded in the body's own
// buffer, so the file is never copied on its way to the reader.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quillomar::contacts {

struct UploadBody {
  // Whether `csv` or `xlsx` is a JSON string: without a file there is nothing
  // to import.
  bool hasFile = false;
  // Views into the decoded body: the text of a string, or of a number as
  // written; empty for any other value or a missing key.
  std::string_view csv, xlsx, vcf, csvBytes, vcfBytes;
  // The text of a string, or of a number as the JSON library writes it.
  std::string countryCode, tag, lang, sheet, phoneColumn;
  bool preview = false;  // any value but false or null
};

// Decodes `body` in place (it must outlive the views). Keys match without
// regard to letter case, an exact match first; of a repeated key the last
// value counts. nullopt when the body is not a JSON object.
std::optional<UploadBody> decodeUploadBody(std::string& body);

}  // namespace quillomar::contacts
