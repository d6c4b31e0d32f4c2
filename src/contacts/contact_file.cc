#include "contacts/contact_file.h"

#include "contacts/csv_reader.h"
#include "contacts/encoding.h"
#include "contacts/headers.h"
#include "contacts/vcard_reader.h"
#include "contacts/xlsx_reader.h"
#include "core/text.h"

namespace quillomar::contacts {
namespace {

bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && asciiEqualNoCase(s.substr(s.size() - suffix.size()), suffix);
}

}  // namespace

FileKind kindOfFile(std::string_view name) {
  if (endsWithNoCase(name, ".xlsx")) return FileKind::Xlsx;
  if (endsWithNoCase(name, ".vcf")) return FileKind::Vcf;
  return FileKind::Csv;
}

Result<ContactFile> readContactFile(FileKind kind, std::string_view bytes, std::string_view language,
                                    bool textIsUTF8, const XlsxChoice& choice) {
  ContactFile f;
  if (kind == FileKind::Xlsx) {
    auto t = parseXLSX(bytes, {}, &f.info, choice);
    if (!t) return t.error();
    f.rows = std::move(*t);
  } else {
    DecodedText decoded;
    if (textIsUTF8) decoded.encoding = "UTF-8";
    else decoded = decodeText(bytes, language);
    std::string_view text = textIsUTF8 ? bytes : std::string_view(decoded.text);
    f.info.encoding = decoded.encoding;
    if (kind == FileKind::Vcf) {
      // A card's value may name a character set of its own, so the cards are
      // read from the file's bytes, the file's code page for the values that
      // name none; only UTF-16 is read from the converted text.
      bool wide = decoded.encoding.starts_with("UTF-16");
      auto t = parseVCard(wide ? text : bytes, decoded.encoding.starts_with("UTF-") ? "windows-1252" : decoded.encoding);
      if (!t) return t.error();
      f.rows = std::move(*t);
    } else {
      auto t = parseCSV(text);
      if (!t) return t.error();
      f.rows = std::move(*t);
      size_t header = findHeaderRow(f.rows);
      if (header != kNoColumn && header > 0) {
        f.rows.erase(f.rows.begin(), f.rows.begin() + std::ptrdiff_t(header));
        f.info.headerRow = header + 1;
      }
    }
  }
  adaptContactExports(f.rows);
  return f;
}

}  // namespace quillomar::contacts
