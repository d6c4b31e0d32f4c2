// One sheet of a contact workbook read from its XML: rows of cells with the
// text each shows, the phone column keeping its stored numbers; a big sheet
// is read in pieces on several threads. Also the rule for the text of rich
// strings, which the shared strings use too. Only the workbook reader calls it.
#pragma once
#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "contacts/numfmt.h"
#include "contacts/table.h"
#include "core/text.h"
#include "contacts/xlsx_reader.h"
#include "core/result.h"

namespace quillomar::contacts::xlsx {

// Decodes the _xHHHH_ escapes that workbooks use for control characters.
std::string unescapeOOXML(std::string s);

// Collects the text of a rich or plain string (<si> or <is>): the <t>
// elements directly inside it or inside its runs (<r>, which may nest);
// phonetic runs and anything else are left out. Fed the tokens of the
// string's element, with depth counted from it.
class StringText {
 public:
  void start(std::string_view name) {
    // An element counts when it is a run or a <t> and every element between
    // it and the string is a run.
    bool take = (ok_.empty() || ok_.back() == Run) && (name == "r" || name == "t");
    ok_.push_back(!take ? No : name == "t" ? T : Run);
  }
  void end() { ok_.pop_back(); }
  void text(std::string_view t) {
    if (!ok_.empty() && ok_.back() == T) out_.append(t);
  }
  std::string take() {
    std::string s = unescapeOOXML(std::move(out_));
    out_.clear();
    cutToCodePoints(s, kMaxCellChars);
    return s;
  }

 private:
  enum Kind : char { No, Run, T };
  std::vector<char> ok_;
  std::string out_;
};

// The number formats of the workbook's cell styles.
struct Styles {
  std::map<int, std::string> custom;
  std::vector<int> xfFormats;
  bool date1904 = false;

  std::string formatCode(size_t style) const {
    int id = style < xfFormats.size() ? xfFormats[style] : 0;
    if (auto it = custom.find(id); it != custom.end()) return it->second;
    std::string code = builtinNumFmt(id);
    return code.empty() ? "General" : code;
  }
};

// The unpacked-bytes budget shared by every part and every cell's text; on a
// cache line of its own, as the threads reading a sheet take from it.
struct alignas(64) Budget {
  size_t limit;
  std::atomic<size_t> used{0};
  // False once the bytes taken so far pass the limit.
  bool take(size_t n) { return used.fetch_add(n, std::memory_order_relaxed) + n <= limit; }
};

// The sheet's table from its header row on, empty when it has no row; on
// failure the reason, for the log. `xml` is the sheet part in UTF-8.
// `phone`: the column that keeps its stored numbers, from 0; kNoColumn finds
// it by the header. headerRow: the header's index among the sheet's rows,
// kNoColumn when no row has a phone column (the table then starts at the
// first row).
Result<Table> readSheet(std::string_view xml, const std::vector<std::string>& shared, const Styles& styles,
                        Budget& budget, const XlsxLimits& limits, size_t phone = size_t(-1),
                        size_t* headerRow = nullptr);

}  // namespace quillomar::contacts::xlsx
