#include "contacts/xlsx_sheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <memory>
#include <unordered_set>

#include "contacts/headers.h"
#include "contacts/parallel.h"
#include "contacts/xml_scan.h"
#include "core/memory.h"

namespace quillomar::contacts::xlsx {

std::string unescapeOOXML(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "_x") == 0 && i + 6 < s.size() && s[i + 6] == '_') {
      unsigned cp = 0;
      auto r = std::from_chars(s.data() + i + 2, s.data() + i + 6, cp, 16);
      if (r.ec == std::errc() && r.ptr == s.data() + i + 6) {
        appendUTF8(out, int32_t(cp));
        i += 7;
        continue;
      }
    }
    out += s[i++];
  }
  return out;
}

namespace {

constexpr uint32_t kMaxRows = 1048576;  // the format's own limits
constexpr uint32_t kMaxCols = 16384;

// "BC12" -> column 54 (from 0) and row 11; false when it is no reference.
bool parseRef(std::string_view ref, uint32_t& col, uint32_t& row) {
  size_t i = 0;
  uint64_t c = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    c = c * 26 + uint64_t((ref[i] | 0x20) - 'a' + 1);
    if (c > kMaxCols) return false;
    ++i;
  }
  if (i == 0) return false;
  uint64_t r = 0;
  size_t digits = 0;
  for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i, ++digits) {
    r = r * 10 + uint64_t(ref[i] - '0');
    if (r > kMaxRows) return false;
  }
  if (i != ref.size() || digits == 0 || r == 0) return false;
  col = uint32_t(c - 1);
  row = uint32_t(r - 1);
  return true;
}

// The stored value of a number as the phone column keeps it: whole numbers
// as plain digits however the writer spelled them (6.0123456789E+10), so
// every digit survives.
std::string rawNumber(std::string_view stored) {
  // Plain digits, as nearly every writer stores them: the same text without
  // leading zeros, which is what the general way below gives for them.
  if (!stored.empty() && stored.size() <= 15 &&
      stored.find_first_not_of("0123456789") == std::string_view::npos) {
    size_t z = stored.find_first_not_of('0');
    return z == std::string_view::npos ? "0" : std::string(stored.substr(z));
  }
  std::string t = trimUnicodeSpace(stored);
  char* end = nullptr;
  double d = std::strtod(t.c_str(), &end);
  if (!t.empty() && *end == '\0' && std::fabs(d) < 1e15 && d == std::floor(d)) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", d);
    return b;
  }
  return t;
}

// The stored texts of numbers and booleans (views into a piece's arena),
// which the phone column keeps, each with the column (or cell) it belongs to.
using Raws = std::vector<std::pair<uint32_t, std::string_view>>;

// The cells of one row in file order, as a piece of the sheet reads them: their
// displayed texts, and their columns when those are not simply 0, 1, 2...
// (then the raw values count cells, not columns). A later cell of the same
// place overwrites an earlier one.
struct Run {
  uint32_t row;
  Row shown;
  std::vector<uint32_t> cols;  // filled once `scattered`
  Raws raws;
  bool scattered = false;
};

// Reads one stretch of a sheet's XML: whole rows, between two row tags or
// from the sheet data's start to the part's end.
class SheetPiece {
 public:
  SheetPiece(const std::vector<std::string>& shared, const Styles& styles, Budget& budget, const XlsxLimits& limits)
      : shared_(shared), styles_(styles), budget_(budget), limits_(limits) {}

  // The outcome of a piece: whether it read cleanly, and if not, whether the
  // content is at fault (a real error) or only the way it was cut.
  enum Outcome { Ok, Bad, Recut };

  // `alone`: the piece is the whole sheet data, so nothing depends on cuts.
  Outcome read(std::string_view xml, const std::vector<std::string_view>& outer, bool last, bool alone) {
    XmlScan scan(xml, outer);
    const size_t base = outer.size();  // rows are at base + 1
    bool inData = true;                // inside the sheet data still
    bool firstRow = true;
    uint32_t nextRow = 0, nextCol = 0, rowIdx = 0;
    // The cell being read.
    bool inCell = false, haveV = false, inV = false, inIs = false;
    size_t isDepth = 0;
    Kind kind = Number;
    std::string vText;
    StringText inl;
    uint32_t cellCol = 0, cellRow = 0;
    size_t style = 0;
    for (;;) {
      auto t = scan.next();
      if (t == XmlScan::Error) {
        why_ = scan.error();
        return Recut;
      }
      if (t == XmlScan::Done) break;
      size_t d = scan.depth();
      if (t == XmlScan::Start) {
        if (!inData) continue;
        if (d == base + 1) {
          if (scan.local() != "row") continue;
          std::string_view rr;
          if (scan.attr("r", rr)) {
            uint64_t v = 0;
            auto res = std::from_chars(rr.data(), rr.data() + rr.size(), v);
            if (res.ec != std::errc() || v == 0 || v > kMaxRows) return bad("bad row number");
            rowIdx = uint32_t(v - 1);
          } else {
            // Numbered after the row before it, which may lie in another piece.
            if (firstRow && !alone) return recut("a row without its number");
            rowIdx = nextRow;
          }
          firstRow = false;
          nextRow = rowIdx + 1;
          nextCol = 0;
          inRow_ = true;
        } else if (d == base + 2 && inRow_ && scan.local() == "c") {
          inCell = true;
          haveV = inV = inIs = false;
          vText.clear();
          cellCol = nextCol;
          cellRow = rowIdx;
          std::string_view ref;
          if (scan.attr("r", ref)) {
            if (!parseRef(ref, cellCol, cellRow)) return bad("bad cell reference " + std::string(ref));
          }
          if (cellCol >= kMaxCols) return bad("too many columns");
          nextCol = cellCol + 1;
          std::string_view tv;
          kind = scan.attr("t", tv) ? kindOf(tv) : Number;
          std::string_view sv;
          style = scan.attr("s", sv) ? styleIndex(sv) : 0;
          isInline_ = kind == Inline;
        } else if (inCell && d == base + 3) {
          if (scan.local() == "v" && !haveV) {
            haveV = inV = true;
          } else if (scan.local() == "is" && isInline_ && !seenIs_) {
            inIs = true;
            seenIs_ = true;
            isDepth = d;
          }
        } else if (inIs && d > isDepth) {
          inl.start(scan.local());
        }
      } else if (t == XmlScan::End) {
        if (scan.closedOuter() > 0 && inData) {
          // The sheet data ends here: in the last piece that is its end; in
          // any other, the piece was cut where it should not have been.
          inData = false;
          if (!last) return recut("sheet data ends inside a piece");
          continue;
        }
        if (!inData) continue;
        if (inIs) {
          if (d + 1 > isDepth) {
            inl.end();
          } else {
            inIs = false;
          }
        }
        if (inV && d + 1 == base + 3) inV = false;
        if (inCell && d + 1 == base + 2) {
          inCell = false;
          bool hadIs = seenIs_;
          seenIs_ = false;
          if (auto st = cell(cellRow, cellCol, kind, style, haveV, vText, hadIs, inl); st != Ok) return st;
        }
        if (d + 1 == base + 1) inRow_ = false;
      } else if (t == XmlScan::Text) {
        if (inV) vText.append(scan.text());
        else if (inIs) inl.text(scan.text());
      }
    }
    if (!flush()) return bad("workbook too large when unpacked");
    if (scan.sawMarkup() && !alone) return recut("markup inside the sheet data");
    if (scan.depth() != (last ? 0 : base) || (!last && scan.closedOuter() > 0))
      return recut(last ? "the sheet ends inside an element" : "a piece ends inside an element");
    return Ok;
  }

  std::vector<Run>& runs() { return runs_; }
  const std::string& why() const { return why_; }

 private:
  Outcome bad(const std::string& why) {
    why_ = why;
    return Bad;
  }
  Outcome recut(const std::string& why) {
    why_ = why;
    return Recut;
  }

  const NumberFormat& format(size_t style) {
    if (style < formats_.size() && formats_[style]) return *formats_[style];
    auto f = std::make_unique<NumberFormat>(styles_.formatCode(style));
    if (style < 65536) {
      if (formats_.size() <= style) formats_.resize(style + 1);
      formats_[style] = std::move(f);
      return *formats_[style];
    }
    far_.push_back(std::move(f));
    return *far_.back();
  }

  // A cell is done: its displayed text and raw value go to the current run.
  // The cell types by the t attribute; anything unknown reads as a number.
  enum Kind { Number, Shared, Inline, Bool, Text, Date };
  static Kind kindOf(std::string_view t) {
    if (t == "s") return Shared;
    if (t == "inlineStr") return Inline;
    if (t == "b") return Bool;
    if (t == "d") return Date;
    if (t == "str" || t == "e") return Text;
    return Number;
  }
  // The style index as C's strtoul reads it (digits the common case).
  static size_t styleIndex(std::string_view s) {
    size_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
    return size_t(std::strtoul(std::string(s).c_str(), nullptr, 10));
  }

  Outcome cell(uint32_t row, uint32_t col, Kind kind, size_t style, bool haveV, std::string& v, bool hadIs,
               StringText& inl) {
    std::string shown;
    std::string_view raw;
    if (kind == Inline) {
      shown = hadIs ? inl.take() : std::string();
    } else if (!haveV) {
      return Ok;  // a cell without a value holds nothing
    } else if (kind == Shared) {
      size_t idx = 0;
      auto r = std::from_chars(v.data(), v.data() + v.size(), idx);
      if (r.ec != std::errc() || idx >= shared_.size()) return bad("shared string index out of range");
      shown = shared_[idx];
    } else if (kind == Bool) {
      shown = v == "1" ? "TRUE" : "FALSE";
      raw = keep(v);
    } else if (kind == Text) {
      shown = unescapeOOXML(std::move(v));
    } else if (kind == Date) {
      shown = date(v, style);
    } else {
      double d = 0;
      if (number(v, d)) {
        shown = format(style).format(d, styles_.date1904);
        raw = keep(v);
      } else {
        shown = v;
      }
    }
    // Many cells may name one huge shared string: what each cell holds is
    // cut to a cell's worth and counts as if it had been unpacked.
    cutToCodePoints(shown, kMaxCellChars);
    if (raw.size() > kMaxCellChars) raw = raw.substr(0, kMaxCellChars);  // digits: one byte each
    // Taken from the shared budget a megabyte at a time: pieces on other
    // threads would otherwise fight over it at every cell.
    pending_ += cellCost(shown);
    if (pending_ > (size_t(1) << 20) && !flush()) return bad("workbook too large when unpacked");
    if (++cells_ > limits_.maxCells) return bad("too many cells");
    if (runs_.empty() || runs_.back().row != row) {
      pending_ += sizeof(Run) + 3 * kHeapBlock;
      runs_.push_back(Run{row, {}, {}, {}, false});
      runs_.back().shown.reserve(width_);  // rows of a sheet tend to be alike
    }
    Run& run = runs_.back();
    uint32_t k = uint32_t(run.shown.size());
    if (!run.scattered && col != k) {
      run.scattered = true;
      for (uint32_t i = 0; i < k; ++i) run.cols.push_back(i);
    }
    if (run.scattered) {
      run.cols.push_back(col);
      pending_ += sizeof(col);
    }
    run.shown.push_back(std::move(shown));
    if (!raw.empty()) run.raws.emplace_back(k, raw);
    width_ = std::max(width_, run.shown.size());
    return Ok;
  }

  // A cell typed as a date holds ISO 8601 text; the sheet shows it by its
  // number format, and as a plain date where that is General.
  std::string date(const std::string& v, size_t style) {
    double serial = 0;
    std::string t = trimUnicodeSpace(v);
    if (!dateSerial(t, styles_.date1904, serial)) return t;
    if (styles_.formatCode(style) != "General") return format(style).format(serial, styles_.date1904);
    static const NumberFormat day("yyyy-mm-dd"), moment("yyyy-mm-dd hh:mm:ss");
    return (serial == std::floor(serial) ? day : moment).format(serial, styles_.date1904);
  }

  // A stored number: digits as C reads them, spaces before it and after it
  // allowed; false for anything else or a value out of range.
  static bool number(const std::string& v, double& d) {
    const char* first = v.c_str();
    const char* last = first + v.size();
    while (*first == ' ') ++first;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc() && (r.ptr == last || *r.ptr == ' ')) return std::isfinite(d);
    // The rare other spellings (+5, 0x1p3) as C's own reader takes them.
    char* end = nullptr;
    d = std::strtod(first, &end);
    return end != first && (!*end || *end == ' ') && std::isfinite(d);
  }

  bool flush() {
    size_t n = pending_;
    pending_ = 0;
    return budget_.take(n);
  }

  std::string_view keep(const std::string& v) {
    arena_.push_back(v);
    pending_ += cellCost(arena_.back()) + sizeof(Raws::value_type);
    return arena_.back();
  }

  const std::vector<std::string>& shared_;
  const Styles& styles_;
  Budget& budget_;
  const XlsxLimits& limits_;
  std::vector<std::unique_ptr<NumberFormat>> formats_;
  std::vector<std::unique_ptr<NumberFormat>> far_;
  std::deque<std::string> arena_;  // raw values; a deque keeps them in place
  std::vector<Run> runs_;
  size_t cells_ = 0, width_ = 0, pending_ = 0;
  bool inRow_ = false, isInline_ = false, seenIs_ = false;
  std::string why_;
};

// Reads a sheet: finds its sheet data, cuts it into pieces where it is big,
// reads them side by side and puts their cells together.
class Reader {
 public:
  Reader(const std::vector<std::string>& shared, const Styles& styles, Budget& budget, const XlsxLimits& limits,
         size_t phone)
      : shared_(shared), styles_(styles), budget_(budget), limits_(limits), phone_(phone) {}

  // Where a piece may start: at a row's start tag, found from `from` on.
  static size_t rowTagAt(std::string_view xml, size_t from) {
    for (size_t at = xml.find('<', from); at != std::string_view::npos; at = xml.find('<', at + 1)) {
      // Only as far as a row tag's name could reach: the search must stay
      // linear whatever the bytes are.
      size_t n = at + 1;
      size_t e = n;
      while (e < xml.size() && e - n < 40 && xml[e] != ' ' && xml[e] != '>' && xml[e] != '/' && xml[e] != '\t' &&
             xml[e] != '\n' && xml[e] != '\r' && xml[e] != '<')
        ++e;
      std::string_view name = xml.substr(n, e - n);
      size_t colon = name.find(':');
      if ((colon == std::string_view::npos ? name : name.substr(colon + 1)) == "row") return at;
    }
    return std::string_view::npos;
  }

  // The raw values point into the pieces, so the table is made while they
  // are there.
  Result<Table> read(std::string_view xml) {
    // The start of the sheet data (the first <sheetData> of the root) is
    // found in one pass; from there the rows may be read in pieces.
    XmlScan head(xml);
    std::vector<std::string_view> outer;
    size_t contentAt = std::string_view::npos;
    int roots = 0;
    bool empty = false;
    for (;;) {
      auto t = head.next();
      if (t == XmlScan::Error) return bad("sheet: " + head.error());
      if (t == XmlScan::Done) break;
      if (t != XmlScan::Start) continue;
      if (head.depth() == 1 && ++roots == 1) outer.push_back(head.name());
      if (head.depth() == 2 && roots == 1 && head.local() == "sheetData" && contentAt == std::string_view::npos) {
        outer.push_back(head.name());
        contentAt = head.offset();
        // <sheetData/> holds no rows; the rest must still read.
        if (head.selfClosing()) {
          empty = true;
          continue;
        }
        break;
      }
    }
    if (roots == 0) return bad("sheet: no root element");
    if (contentAt == std::string_view::npos || empty) {
      if (head.depth() != 0) return bad("sheet: ends inside an element");
      return Table{};
    }
    std::string_view content = xml.substr(contentAt);
    size_t parts = threadsFor(content.size(), limits_.minPiece);
    size_t budgetBefore = budget_.used.load();
    if (parts > 1) {
      std::vector<size_t> cuts = {0};
      for (size_t p = 1; p < parts; ++p) {
        size_t at = rowTagAt(content, std::max(cuts.back() + 1, content.size() * p / parts));
        if (at == std::string_view::npos) break;
        cuts.push_back(at);
      }
      cuts.push_back(content.size());
      size_t n = cuts.size() - 1;
      std::vector<std::unique_ptr<SheetPiece>> pieces;
      for (size_t i = 0; i < n; ++i) pieces.push_back(std::make_unique<SheetPiece>(shared_, styles_, budget_, limits_));
      std::vector<SheetPiece::Outcome> outcomes(n);
      forSlices(n, n, [&](size_t, size_t b, size_t e) {
        for (size_t i = b; i < e; ++i)
          outcomes[i] = pieces[i]->read(content.substr(cuts[i], cuts[i + 1] - cuts[i]), outer, i + 1 == n, false);
      });
      bool recut = false;
      for (auto o : outcomes) recut = recut || o == SheetPiece::Recut;
      if (!recut) {
        for (size_t i = 0; i < n; ++i)
          if (outcomes[i] == SheetPiece::Bad) return bad(pieces[i]->why());
        std::vector<std::vector<Run>*> runs;
        for (auto& p : pieces) runs.push_back(&p->runs());
        auto table = assemble(runs);
        memory::freeLater(std::move(pieces));
        return table;
      }
      // Cut where the pieces do not stand alone: read it again in one.
      budget_.used = budgetBefore;
    }
    SheetPiece whole(shared_, styles_, budget_, limits_);
    auto o = whole.read(content, outer, true, true);
    if (o != SheetPiece::Ok) return bad("sheet: " + whole.why());
    std::vector<std::vector<Run>*> runs = {&whole.runs()};
    return assemble(runs);
  }

  // Puts the pieces' cells in their places, in file order, counting every
  // place a row or a gap takes against the cell limit; then keeps the raw
  // value in the phone column, as the shown text may have lost digits.
  Result<Table> assemble(const std::vector<std::vector<Run>*>& pieces) {
    Table rows;
    std::vector<Raws> raws;
    size_t cells = 0;
    for (auto* runs : pieces) {
      for (auto& run : *runs) {
        if (rows.size() <= run.row) {
          cells += run.row + 1 - rows.size();
          if (cells > limits_.maxCells) return bad("too many cells");
          if (!budget_.take((run.row + 1 - rows.size()) * (sizeof(Row) + sizeof(Raws)))) return tooLarge();
          rows.resize(run.row + 1);
          raws.resize(run.row + 1);
        }
        Row& row = rows[run.row];
        Raws& raw = raws[run.row];
        if (row.empty() && !run.scattered) {
          // The common case: a fresh row written left to right, no gaps.
          cells += run.shown.size();
          if (cells > limits_.maxCells) return bad("too many cells");
          row = std::move(run.shown);
          raw = std::move(run.raws);
          continue;
        }
        size_t nextRaw = 0;
        for (size_t k = 0; k < run.shown.size(); ++k) {
          uint32_t col = run.scattered ? run.cols[k] : uint32_t(k);
          if (row.size() <= col) {
            cells += col + 1 - row.size();
            if (cells > limits_.maxCells) return bad("too many cells");
            if (!budget_.take((col + 1 - row.size()) * sizeof(std::string))) return tooLarge();
            row.resize(col + 1);
          }
          row[col] = std::move(run.shown[k]);
          // Every cell leaves an entry, empty when it has no raw value, so that
          // the last entry of a column is its value: no search per cell.
          std::string_view v;
          if (nextRaw < run.raws.size() && run.raws[nextRaw].first == k) v = run.raws[nextRaw++].second;
          raw.emplace_back(col, v);
        }
        if (run.scattered && !budget_.take(run.shown.size() * sizeof(Raws::value_type))) return tooLarge();
      }
      std::vector<Run>().swap(*runs);
    }
    // Trailing cells with neither text nor value carry nothing, nor do the
    // rows left empty at the end.
    // A column's value is its last entry.
    auto lastValue = [&](size_t r) {
      size_t end = 0;
      std::unordered_set<uint32_t> seen;
      for (auto it = raws[r].rbegin(); it != raws[r].rend(); ++it)
        if (seen.insert(it->first).second && !it->second.empty()) end = std::max<size_t>(end, it->first + 1);
      return end;
    };
    size_t keep = rows.size();
    while (keep > 0) {
      size_t r = keep - 1;
      size_t n = rows[r].size();
      while (n > 0 && rows[r][n - 1].empty()) --n;
      if (std::max(n, lastValue(r)) > 0) break;
      --keep;
    }
    rows.resize(keep);
    raws.resize(keep);
    header_ = findHeaderRow(rows);
    size_t first = header_ == kNoColumn ? 0 : header_;
    size_t phone = phone_ != kNoColumn ? phone_ : header_ == kNoColumn ? kNoColumn : phoneColumn(rows[header_]);
    forSlices(rows.size(), threadsFor(rows.size(), 20000), [&](size_t, size_t b, size_t e) {
      for (size_t r = b; r < e; ++r) {
        // Displayed text trims on its own: a hidden value still ends the row.
        Row& row = rows[r];
        while (!row.empty() && row.back().empty()) row.pop_back();
        if (r <= first || phone == kNoColumn || phone >= row.size()) continue;
        for (auto it = raws[r].rbegin(); it != raws[r].rend(); ++it) {
          if (it->first != phone) continue;
          if (!it->second.empty()) row[phone] = rawNumber(it->second);
          break;
        }
      }
    });
    // One small block per row, freed while the rows go on to the import.
    memory::freeLater(std::move(raws));
    // The rows above the header (a title, a note) are no contacts.
    if (first > 0) rows.erase(rows.begin(), rows.begin() + std::ptrdiff_t(first));
    return rows;
  }

  size_t header() const { return header_; }

 private:
  static Error bad(const std::string& why) { return err(why); }
  static Error tooLarge() { return bad("workbook too large when unpacked"); }

  size_t header_ = kNoColumn;

  const std::vector<std::string>& shared_;
  const Styles& styles_;
  Budget& budget_;
  const XlsxLimits& limits_;
  size_t phone_;
};

}  // namespace

Result<Table> readSheet(std::string_view xml, const std::vector<std::string>& shared, const Styles& styles,
                        Budget& budget, const XlsxLimits& limits, size_t phone, size_t* headerRow) {
  Reader r(shared, styles, budget, limits, phone);
  auto t = r.read(xml);
  if (headerRow) *headerRow = r.header();
  return t;
}

}  // namespace quillomar::contacts::xlsx
