// One sheet of a contact workbook read from its XML: rows of cells with the
// text each shows, the phone column keeping its stored numbers, handed on a
// batch at a time while the part is unpacked and read in pieces on several
// threads. Also the rule for the text of rich strings and the list of shared
// strings, which the sheet's cells name. Only the workbook reader calls it.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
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

// The shared strings, kept in the stretches they were read in side by side
// (put together, they would be held twice for a moment), each stretch as one
// text and where each string ends in it: a million short strings held as
// strings of their own cost three times their text.
class SharedStrings {
 public:
  size_t size() const { return size_; }
  std::string_view operator[](size_t i) const {
    size_t k = 0;
    while (i >= ends_[k]) ++k;
    const Part& p = parts_[k];
    size_t j = i - (k ? ends_[k - 1] : 0);
    size_t from = j ? p.ends[j - 1] : 0;
    return std::string_view(p.text).substr(from, p.ends[j] - from);
  }
  void add(std::vector<std::string> strings) {
    Part p;
    size_t total = 0;
    for (auto& s : strings) total += s.size();
    p.text.reserve(total);
    p.ends.reserve(strings.size());
    for (auto& s : strings) {
      p.text += s;
      p.ends.push_back(uint32_t(p.text.size()));
      std::string().swap(s);  // each string goes as soon as it is copied
    }
    size_ += strings.size();
    parts_.push_back(std::move(p));
    ends_.push_back(size_);
  }

 private:
  struct Part {
    std::string text;
    std::vector<uint32_t> ends;  // a part's text stays under the unpacked limit, far below 4 GiB
  };
  std::vector<Part> parts_;
  std::vector<size_t> ends_;
  size_t size_ = 0;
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

// Where a sheet's XML comes from: the part unpacked a block at a time.
class SheetSource {
 public:
  virtual ~SheetSource() = default;
  // Appends about `want` more bytes to `out`, fewer only at the end, which
  // sets `end`; a failure is the reason, for the log.
  virtual Status read(std::string& out, size_t want, bool& end) = 0;
};

// A sheet read as a stream: its table from the header row on, a batch at a
// time, while the XML is unpacked and read in pieces on a few threads, so
// only a few pieces and batches are ever held. `phone`: the column that keeps
// its stored numbers, from 0; kNoColumn finds it by the header. `whole`
// keeps every row until the end, as a table read at once would, so rows in
// any order give the same table; otherwise rows that come back to a row
// already handed on fail the sheet. Failures are the reason, for the log.
class SheetStream {
 public:
  virtual ~SheetStream() = default;
  // Reads as far as the header row is known (every row when the sheet is
  // smaller than a few batches).
  virtual Status start() = 0;
  virtual Result<bool> next(Table& batch) = 0;
  // After start(): the header's index among the sheet's rows, kNoColumn when
  // no row has a phone column (the table then starts at the first row).
  virtual size_t headerRow() const = 0;
};

std::unique_ptr<SheetStream> streamSheet(std::unique_ptr<SheetSource> source, const SharedStrings& shared,
                                         const Styles& styles, Budget& budget, const XlsxLimits& limits,
                                         size_t phone, bool whole);

}  // namespace quillomar::contacts::xlsx
