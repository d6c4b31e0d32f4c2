#include "contacts/csv_reader.h"

#include "contacts/text.h"
#include "core/log.h"

namespace quillomar::contacts {
namespace {

// Reads records the way a lenient CSV reader does: a quote that does not end
// a quoted field is kept as text, a quoted field may span lines, CR LF counts
// as LF, and a field without a closing quote runs to the end of the file.
class Reader {
 public:
  Reader(std::string_view text, char sep) : s_(text), sep_(sep) {}

  // Next line including its LF (CR LF turned into LF); empty at the end.
  bool nextLine() {
    if (pos_ >= s_.size()) {
      line_.clear();
      return false;
    }
    size_t nl = s_.find('\n', pos_);
    size_t end = nl == std::string_view::npos ? s_.size() : nl + 1;
    std::string_view l = s_.substr(pos_, end - pos_);
    pos_ = end;
    if (l.size() >= 2 && l[l.size() - 2] == '\r' && l.back() == '\n') {
      line_.assign(l.substr(0, l.size() - 2));
      line_ += '\n';
    } else if (nl == std::string_view::npos && !l.empty() && l.back() == '\r') {
      line_.assign(l.substr(0, l.size() - 1));
    } else {
      line_.assign(l);
    }
    return true;
  }

  bool record(Row& out) {
    out.clear();
    // Skip empty lines.
    for (;;) {
      if (!nextLine()) return false;
      if (line_ != "\n") break;
    }
    std::string_view line = line_;
    std::string field;
    for (;;) {
      line = trimLeft(line);
      if (line.empty() || line.front() != '"') {
        size_t i = line.find(sep_);
        std::string_view f = i == std::string_view::npos ? line.substr(0, line.size() - nlLen(line)) : line.substr(0, i);
        out.emplace_back(f);
        if (i == std::string_view::npos) return true;
        line.remove_prefix(i + 1);
        continue;
      }
      // Quoted field.
      line.remove_prefix(1);
      field.clear();
      for (;;) {
        size_t q = line.find('"');
        if (q != std::string_view::npos) {
          field.append(line.substr(0, q));
          line.remove_prefix(q + 1);
          if (!line.empty() && line.front() == '"') {
            field += '"';
            line.remove_prefix(1);
          } else if (!line.empty() && line.front() == sep_) {
            line.remove_prefix(1);
            out.push_back(field);
            break;
          } else if (nlLen(line) == line.size()) {
            out.push_back(field);
            return true;
          } else {
            field += '"';  // a lone quote inside a quoted field is text
          }
        } else if (!line.empty()) {
          field.append(line);
          if (!nextLine()) {
            out.push_back(field);
            return true;
          }
          line = line_;
        } else {
          out.push_back(field);  // no closing quote before the end
          return true;
        }
      }
    }
  }

 private:
  static size_t nlLen(std::string_view l) { return !l.empty() && l.back() == '\n' ? 1 : 0; }
  std::string_view s_;
  char sep_;
  size_t pos_ = 0;
  std::string line_;
};

}  // namespace

Result<Table> parseCSV(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string_view first = text.substr(0, text.find('\n'));
  char sep = first.find(';') != std::string_view::npos && first.find(',') == std::string_view::npos ? ';' : ',';
  Table rows;
  Reader r(text, sep);
  Row row;
  while (r.record(row)) {
    for (auto& cell : row) cutToCodePoints(cell, kMaxCellChars);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace quillomar::contacts
