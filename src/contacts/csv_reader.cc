#include "contacts/csv_reader.h"

#include "core/text.h"
#include "core/log.h"

namespace quillomar::contacts {
namespace {

// Reads records the way a lenient CSV reader does: a quote that does not end
// a quoted field is kept as text, a quoted field may span lines, CR LF counts
// as LF, and a field without a closing quote runs to the end of the file.
// Fields are cut out of the text itself; nothing is copied line by line.
class Reader {
 public:
  // loneCR: some CR stands alone and ends a record, as in old Mac files.
  Reader(std::string_view text, char sep, bool loneCR) : s_(text), sep_(sep), loneCR_(loneCR) {}

  bool record(Row& out) {
    out.clear();
    // Skip empty lines.
    for (;;) {
      if (!nextLine()) return false;
      if (!(content_.empty() && nl_)) break;
    }
    std::string_view line = content_;
    std::string field;
    for (;;) {
      line = trimLeft(line);
      if (line.empty() || line.front() != '"') {
        size_t i = line.find(sep_);
        out.emplace_back(line.substr(0, i));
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
          } else if (line.empty()) {
            out.push_back(field);
            return true;
          } else {
            field += '"';  // a lone quote inside a quoted field is text
          }
        } else if (!line.empty() || nl_) {
          field.append(line);
          if (nl_) field += '\n';
          if (!nextLine()) {
            out.push_back(field);
            return true;
          }
          line = content_;
        } else {
          out.push_back(field);  // no closing quote before the end
          return true;
        }
      }
    }
  }

 private:
  // Leading white space, but never a tab that separates fields.
  std::string_view trimLeft(std::string_view line) const {
    std::string_view t = trimUnicodeSpaceLeft(line);
    if (sep_ == '\t' && t.size() != line.size()) {
      size_t tab = line.substr(0, line.size() - t.size()).find('\t');
      if (tab != std::string_view::npos) return line.substr(tab);
    }
    return t;
  }

  // The next line without its line end (LF, CR LF, a lone CR when the text
  // has them, or a CR that ends the text); nl_ tells whether it had one.
  bool nextLine() {
    if (pos_ >= s_.size()) {
      content_ = {};
      nl_ = false;
      return false;
    }
    if (loneCR_) {
      size_t e = s_.find_first_of("\r\n", pos_);
      nl_ = e != std::string_view::npos;
      if (!nl_) e = s_.size();
      content_ = s_.substr(pos_, e - pos_);
      pos_ = e + (nl_ ? 1 : 0);
      if (nl_ && s_[e] == '\r' && pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
      return true;
    }
    size_t nl = s_.find('\n', pos_);
    size_t end = nl == std::string_view::npos ? s_.size() : nl;
    content_ = s_.substr(pos_, end - pos_);
    nl_ = nl != std::string_view::npos;
    pos_ = nl_ ? end + 1 : end;
    if (!content_.empty() && content_.back() == '\r') content_.remove_suffix(1);
    return true;
  }

  std::string_view s_;
  char sep_;
  bool loneCR_;
  size_t pos_ = 0;
  std::string_view content_;
  bool nl_ = false;
};

Error tooLarge() {
  log::info("[contacts] csv: the rows take more memory than an import may");
  return err(kCsvUnreadable);
}

// Whether a CR stands anywhere without an LF after it. Files with LF or
// CR LF line ends are read by LF alone, which is faster.
bool hasLoneCR(std::string_view text) {
  for (size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1))
    if (at + 1 < text.size() && text[at + 1] != '\n') return true;
  return false;
}

std::string_view withoutMark(std::string_view text) {
  return text.substr(0, 3) == "\xEF\xBB\xBF" ? text.substr(3) : text;
}

class CsvStream final : public RowStream {
 public:
  CsvStream(std::string_view text, size_t maxMemory)
      : reader_(withoutMark(text), csvSeparator(text), hasLoneCR(withoutMark(text))) {
    budget_.limit = maxMemory;
  }
  Result<bool> next(Table& batch) override {
    batch.clear();
    batch.reserve(kStreamBatch);
    Row row;
    size_t width = 0;
    while (batch.size() < kStreamBatch) {
      row.reserve(width);
      if (!reader_.record(row)) break;
      for (auto& cell : row) cutToCodePoints(cell, kMaxCellChars);
      cost_ += rowCost(row);
      width = row.size();
      batch.push_back(std::move(row));
    }
    if (!budget_.take(cost_)) return tooLarge();
    cost_ = 0;
    return !batch.empty();
  }
  FileInfo info() const override { return {}; }

 private:
  Reader reader_;
  ImportBudget budget_;
  size_t cost_ = 0;
};

}  // namespace

std::unique_ptr<RowStream> streamCSV(std::string_view text, size_t maxMemory) {
  return std::make_unique<CsvStream>(text, maxMemory);
}

char csvSeparator(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::string_view first = text.substr(0, text.find_first_of("\r\n"));
  bool comma = first.find(',') != std::string_view::npos, semi = first.find(';') != std::string_view::npos;
  if (semi && !comma) return ';';
  // Excel's "Unicode Text" separates by tabs.
  if (!semi && !comma && first.find('\t') != std::string_view::npos) return '\t';
  return ',';
}

Result<Table> parseCSV(std::string_view text, size_t maxMemory) {
  CsvStream rows(text, maxMemory);
  return drain(rows);
}

}  // namespace quillomar::contacts
