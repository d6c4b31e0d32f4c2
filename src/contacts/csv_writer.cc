#include "contacts/csv_writer.h"

#include <unicode/uchar.h>

#include "core/text.h"

namespace quillomar::contacts {
namespace {

bool needsQuotes(std::string_view f) {
  if (f.empty()) return false;
  if (f.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  size_t i = 0;
  int32_t first = nextCodePoint(f, i);
  return first >= 0 && u_isUWhiteSpace(first);
}

void appendField(std::string& out, std::string_view raw) {
  std::string f = csvSafe(raw);
  if (!needsQuotes(f)) {
    out += f;
    return;
  }
  out += '"';
  for (char c : f) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

}  // namespace

std::string csvSafe(std::string_view field) {
  if (!field.empty() && std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos)
    return "'" + std::string(field);
  return std::string(field);
}

std::string csvText(const CsvRows& rows) {
  std::string out = "\xEF\xBB\xBF";
  for (auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      if (i) out += ',';
      appendField(out, row[i]);
    }
    out += '\n';
  }
  return out;
}

void sendCSV(httplib::Response& res, const std::string& fileName, const CsvRows& rows) {
  res.status = 200;
  res.set_header("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
  res.set_content(csvText(rows), "text/csv; charset=utf-8");
}

}  // namespace quillomar::contacts
