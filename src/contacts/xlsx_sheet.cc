#include "contacts/xlsx_sheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <memory>
#include <thread>
#include <unordered_set>

#include "contacts/headers.h"
#include "contacts/parallel.h"
#include "contacts/xml_scan.h"
#include "contacts/row_stream.h"
#include "core/memory.h"
#include "core/mutex.h"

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

// The stored texts of numbers and booleans, which the phone column keeps, each
// with the column (or cell) it belongs to.
using Raws = std::vector<std::pair<uint32_t, std::string>>;

// The cells of one row in file order, as a piece of the sheet reads them: their
// displayed texts, and their columns when those are not simply 0, 1, 2...
// (then the raw values count cells, not columns). A later cell of the same
// place overwrites an earlier one.
struct Run {
  uint32_t row;
  bool relative;  // counted from the piece's first row, whose number lies in the piece before
  Row shown;
  std::vector<uint32_t> cols;  // filled once `scattered`
  Raws raws;
  bool scattered = false;
};

// Reads one stretch of a sheet's XML: whole rows, between two row tags or
// from the sheet data's start to the part's end.
class SheetPiece {
 public:
  SheetPiece(const SharedStrings& shared, const Styles& styles, Budget& budget, const XlsxLimits& limits)
      : shared_(shared), styles_(styles), budget_(budget), limits_(limits) {}

  // The outcome of a piece: whether it read cleanly, and if not, whether the
  // content is at fault (a real error) or maybe only the way it was cut.
  enum Outcome { Ok, Bad, Recut };

  // A piece starts at a row tag (or the sheet data's start) and, unless it
  // is the last, ends before one. A cut can only be wrong where the text
  // before it does not end cleanly (a row tag inside a comment, say), so a
  // piece that reads to its end at row depth was cut rightly at both ends.
  Outcome read(std::string_view xml, const std::vector<std::string_view>& outer, bool last) {
    XmlScan scan(xml, outer);
    const size_t base = outer.size();  // rows are at base + 1
    bool inData = true;                // inside the sheet data still
    bool relative = true;              // no row number seen yet
    uint32_t nextRow = 0, nextCol = 0, rowIdx = 0;
    // The cell being read.
    bool inCell = false, haveV = false, inV = false, inIs = false;
    size_t isDepth = 0;
    Kind kind = Number;
    std::string vText;
    StringText inl;
    uint32_t cellCol = 0, cellRow = 0;
    bool cellRelative = false;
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
            relative = false;
          } else {
            // Numbered after the row before it, which may lie in another piece.
            rowIdx = nextRow;
          }
          nextRow = rowIdx + 1;
          nextCol = 0;
          inRow_ = true;
        } else if (d == base + 2 && inRow_ && scan.local() == "c") {
          inCell = true;
          haveV = inV = inIs = false;
          vText.clear();
          cellCol = nextCol;
          cellRow = rowIdx;
          cellRelative = relative;
          std::string_view ref;
          if (scan.attr("r", ref)) {
            if (!parseRef(ref, cellCol, cellRow)) return bad("bad cell reference " + std::string(ref));
            cellRelative = false;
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
          if (auto st = cell(cellRow, cellRelative, cellCol, kind, style, haveV, vText, hadIs, inl); st != Ok)
            return st;
        }
        if (d + 1 == base + 1) inRow_ = false;
      } else if (t == XmlScan::Text) {
        if (inV) vText.append(scan.text());
        else if (inIs) inl.text(scan.text());
      }
    }
    if (!flush()) return bad("workbook too large when unpacked");
    if (scan.depth() != (last ? 0 : base) || (!last && scan.closedOuter() > 0))
      return recut(last ? "the sheet ends inside an element" : "a piece ends inside an element");
    endRow_ = nextRow;
    endRelative_ = relative;
    return Ok;
  }

  std::vector<Run>& runs() { return runs_; }
  const std::string& why() const { return why_; }
  // The number the row after the piece gets when it has none; relative like
  // a run's row.
  uint32_t endRow() const { return endRow_; }
  bool endRelative() const { return endRelative_; }
  // What the piece took from the budget, given back when it is read again.
  size_t taken() const { return taken_; }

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

  Outcome cell(uint32_t row, bool relative, uint32_t col, Kind kind, size_t style, bool haveV, std::string& v,
               bool hadIs, StringText& inl) {
    std::string shown;
    std::string raw;
    if (kind == Inline) {
      shown = hadIs ? inl.take() : std::string();
    } else if (!haveV) {
      return Ok;  // a cell without a value holds nothing
    } else if (kind == Shared) {
      size_t idx = 0;
      auto r = std::from_chars(v.data(), v.data() + v.size(), idx);
      if (r.ec != std::errc() || idx >= shared_.size()) return bad("shared string index out of range");
      shown.assign(shared_[idx]);
    } else if (kind == Bool) {
      shown = v == "1" ? "TRUE" : "FALSE";
      raw = v;
    } else if (kind == Text) {
      shown = unescapeOOXML(std::move(v));
    } else if (kind == Date) {
      shown = date(v, style);
    } else {
      double d = 0;
      if (number(v, d)) {
        shown = format(style).format(d, styles_.date1904);
        raw = v;
      } else {
        shown = v;
      }
    }
    // Many cells may name one huge shared string: what each cell holds is
    // cut to a cell's worth and counts as if it had been unpacked.
    cutToCodePoints(shown, kMaxCellChars);
    if (raw.size() > kMaxCellChars) raw.resize(kMaxCellChars);  // digits: one byte each
    if (!raw.empty()) pending_ += cellCost(raw) + sizeof(Raws::value_type);
    // Taken from the shared budget a megabyte at a time: pieces on other
    // threads would otherwise fight over it at every cell.
    pending_ += cellCost(shown);
    if (pending_ > (size_t(1) << 20) && !flush()) return bad("workbook too large when unpacked");
    if (++cells_ > limits_.maxCells) return bad("too many cells");
    if (runs_.empty() || runs_.back().row != row || runs_.back().relative != relative) {
      pending_ += sizeof(Run) + 3 * kHeapBlock;
      runs_.push_back(Run{row, relative, {}, {}, {}, false});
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
    if (!raw.empty()) run.raws.emplace_back(k, std::move(raw));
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
    taken_ += n;
    return budget_.take(n);
  }

  const SharedStrings& shared_;
  const Styles& styles_;
  Budget& budget_;
  const XlsxLimits& limits_;
  std::vector<std::unique_ptr<NumberFormat>> formats_;
  std::vector<std::unique_ptr<NumberFormat>> far_;
  std::vector<Run> runs_;
  size_t cells_ = 0, width_ = 0, pending_ = 0, taken_ = 0;
  uint32_t endRow_ = 0;
  bool endRelative_ = true;
  bool inRow_ = false, isInline_ = false, seenIs_ = false;
  std::string why_;
};

// Where a piece may end: at the last row start tag in `xml` from `from` on.
size_t lastRowTag(std::string_view xml, size_t from) {
  for (size_t at = xml.rfind('<'); at != std::string_view::npos && at >= from;
       at = at == 0 ? std::string_view::npos : xml.rfind('<', at - 1)) {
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

// A row not yet handed on, with the raw values of its cells.
struct Pending {
  Row row;
  Raws raws;
};

// Rows a stream keeps back before it takes a row as complete: rows slightly
// out of order still land in their place.
constexpr size_t kHold = kStreamBatch;

class Streamer final : public SheetStream {
 public:
  Streamer(std::unique_ptr<SheetSource> source, const SharedStrings& shared, const Styles& styles,
           Budget& budget, const XlsxLimits& limits, size_t phone, bool whole)
      : source_(std::move(source)), shared_(shared), styles_(styles), budget_(budget), limits_(limits),
        phone_(phone), whole_(whole), pieceSize_(std::clamp<size_t>(limits.minPiece, 1, size_t(64) << 20)) {}

  ~Streamer() override { stopWorkers(); }

  Status start() override {
    if (auto st = findData(); !st) return st;
    while (!decided_)
      if (auto st = pull(); !st) return st;
    return {};
  }

  size_t headerRow() const override { return header_; }

  Result<bool> next(Table& batch) override {
    batch.clear();
    for (;;) {
      hand(batch);
      if (batch.size() >= kStreamBatch) return true;
      if (inputDone_) {
        // What is left are the empty rows at the end.
        if (!batch.empty()) return true;
        stopWorkers();
        std::deque<Pending>().swap(pending_);
        return false;
      }
      if (auto st = pull(); !st) return st.error();
    }
  }

 private:
  // One piece of the sheet data as it was cut, and then read.
  struct Piece {
    size_t seq = 0;
    std::string xml;  // kept until its rows are taken, for a piece read again with those after it
    bool last = false;
    std::string failure;  // why the source could not give it
    std::unique_ptr<SheetPiece> reader;
    SheetPiece::Outcome outcome = SheetPiece::Ok;
  };

  // The sheet data's start (the first <sheetData> of the root), found in the
  // first bytes; a sheet without rows is read to its end to be checked.
  Status findData() {
    std::string buf;
    bool end = false;
    for (size_t want = size_t(64) << 10;; want *= 2) {
      if (auto st = source_->read(buf, want, end); !st) return st;
      XmlScan head(buf);
      std::vector<std::string_view> outer;
      size_t contentAt = std::string_view::npos;
      int roots = 0;
      bool empty = false, failed = false;
      for (;;) {
        auto t = head.next();
        if (t == XmlScan::Error) {
          failed = true;
          break;
        }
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
      if (contentAt != std::string_view::npos && !empty) {
        for (auto name : outer) outerNames_.emplace_back(name);
        for (auto& name : outerNames_) outer_.push_back(name);
        MutexLock lock(cutMu_);
        carry_ = buf.substr(contentAt);
        srcEnd_ = end;
        return {};
      }
      // Anything else is known only from the whole part.
      if (!end) continue;
      if (failed) return err("sheet: " + head.error());
      if (roots == 0) return err("sheet: no root element");
      if (head.depth() != 0) return err("sheet: ends inside an element");
      inputDone_ = true;
      decide(kNoColumn);
      return {};
    }
  }

  // Cuts the next piece off what the source gives, before the last row tag
  // once there is a piece's worth; the rest starts the next piece.
  void cut(Piece& p) REQUIRES(cutMu_) {
    p.seq = seqNext_++;
    for (;;) {
      if (srcEnd_) {
        p.xml = std::move(carry_);
        carry_.clear();
        p.last = true;
        return;
      }
      if (carry_.size() >= pieceSize_) {
        // Only the bytes not searched yet, and a tag's name back: a row too
        // long for a piece must not make the search quadratic.
        size_t at = lastRowTag(carry_, std::max<size_t>(1, searched_ > 48 ? searched_ - 48 : 0));
        if (at != std::string_view::npos) {
          p.xml = std::move(carry_);
          carry_.assign(p.xml, at);
          p.xml.resize(at);
          searched_ = carry_.size();
          return;
        }
        searched_ = carry_.size();
      }
      bool end = false;
      // Without a cut the reads grow, so a long row takes few of them.
      if (auto st = source_->read(carry_, std::max(pieceSize_, carry_.size()), end); !st) {
        p.failure = st.message();
        p.last = true;
        srcEnd_ = true;
        return;
      }
      srcEnd_ = end;
    }
  }

  void read(Piece& p) {
    if (!p.failure.empty()) return;
    p.reader = std::make_unique<SheetPiece>(shared_, styles_, budget_, limits_);
    p.outcome = p.reader->read(p.xml, outer_, p.last);
  }

  // A thread's loop: the cutting, which unpacks, takes turns under a lock of
  // its own, so the rows' side never waits for it.
  void work() {
    for (;;) {
      Piece p;
      {
        MutexLock lock(mu_);
        cv_.wait(lock, [&]() REQUIRES(mu_) { return stop_ || reserved_ < taken_ + ahead_; });
        if (stop_) return;
        ++reserved_;
      }
      {
        MutexLock lock(cutMu_);
        if (srcEnd_) return;
        cut(p);
      }
      read(p);
      {
        MutexLock lock(mu_);
        done_.emplace(p.seq, std::move(p));
      }
      cv_.notify_all();
    }
  }

  void stopWorkers() {
    {
      MutexLock lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  // The next piece in file order, read; false once every piece is taken.
  bool take(Piece& p) {
    if (sawLast_) return false;
    MutexLock lock(mu_);
    if (!started_) {
      // The first piece is read here; threads join in only for a sheet of
      // more than one.
      started_ = true;
      {
        MutexLock cutting(cutMu_);
        cut(p);
      }
      ++taken_;
      ++reserved_;
      sawLast_ = p.last;
      if (!p.last) {
        size_t n = threadsFor(8, 1);
        ahead_ = n + 2;
        for (size_t i = 0; i < n; ++i) {
          try {
            workers_.emplace_back([this] { work(); });
          } catch (const std::system_error&) {
            break;
          }
        }
        if (workers_.empty()) ahead_ = 0;
      }
      lock.unlock();
      read(p);
      return true;
    }
    if (workers_.empty()) {
      // No thread to be had: each piece is cut and read here.
      {
        MutexLock cutting(cutMu_);
        cut(p);
      }
      ++taken_;
      sawLast_ = p.last;
      lock.unlock();
      read(p);
      return true;
    }
    cv_.wait(lock, [&]() REQUIRES(mu_) { return done_.count(taken_) > 0; });
    auto it = done_.find(taken_);
    p = std::move(it->second);
    done_.erase(it);
    ++taken_;
    sawLast_ = p.last;
    lock.unlock();
    cv_.notify_all();
    return true;
  }

  // Takes the next piece's rows; at the end, every row is complete.
  Status pull() {
    Piece p;
    if (!take(p)) {
      inputDone_ = true;
      if (!decided_) tryDecide();
      return {};
    }
    if (!p.failure.empty()) return err(p.failure);
    if (p.outcome == SheetPiece::Recut && !p.last) {
      // Cut where it should not have been (a row tag in a comment, rows
      // inside another element): the rest of the sheet is read in one.
      giveBack(p);
      std::string rest = std::move(p.xml);
      Piece q;
      while (take(q)) {
        if (!q.failure.empty()) return err(q.failure);
        giveBack(q);
        rest += q.xml;
        q = Piece{};
      }
      p = Piece{};
      p.xml = std::move(rest);
      p.last = true;
      read(p);
    }
    if (p.outcome != SheetPiece::Ok) return err("sheet: " + p.reader->why());
    for (auto& run : p.reader->runs())
      if (auto st = place(run); !st) return st;
    offset_ = p.reader->endRelative() ? offset_ + p.reader->endRow() : p.reader->endRow();
    if (!decided_) tryDecide();
    return {};
  }

  void giveBack(const Piece& p) {
    if (p.reader) budget_.used.fetch_sub(p.reader->taken(), std::memory_order_relaxed);
  }

  static Error tooLarge() { return err("workbook too large when unpacked"); }

  Pending& at(size_t row) { return pending_[row - base_]; }

  // Puts a run's cells in their places, counting every place a row or a gap
  // takes against the cell limit.
  Status place(Run& run) {
    size_t r = run.relative ? offset_ + run.row : run.row;
    if (!decided_ && r + 1 < end_) {
      // Rows out of order before anything is settled: the sheet is read
      // whole, as then any order gives its table; the search for the header
      // starts again at the end.
      whole_ = true;
      scan_ = seen_ = 0;
    }
    if (r < fixed_) return err("a row comes back after the rows after it were handed on");
    if (r >= end_) {
      cells_ += r + 1 - end_;
      if (cells_ > limits_.maxCells) return err("too many cells");
      if (!budget_.take((r + 1 - end_) * (sizeof(Row) + sizeof(Raws)))) return tooLarge();
      pending_.resize(r + 1 - base_);
      end_ = r + 1;
    }
    Pending& p = at(r);
    Row& row = p.row;
    Raws& raw = p.raws;
    if (row.empty() && !run.scattered) {
      // The common case: a fresh row written left to right, no gaps.
      cells_ += run.shown.size();
      if (cells_ > limits_.maxCells) return err("too many cells");
      row = std::move(run.shown);
      raw = std::move(run.raws);
      return {};
    }
    size_t nextRaw = 0;
    for (size_t k = 0; k < run.shown.size(); ++k) {
      uint32_t col = run.scattered ? run.cols[k] : uint32_t(k);
      if (row.size() <= col) {
        cells_ += col + 1 - row.size();
        if (cells_ > limits_.maxCells) return err("too many cells");
        if (!budget_.take((col + 1 - row.size()) * sizeof(std::string))) return tooLarge();
        row.resize(col + 1);
      }
      row[col] = std::move(run.shown[k]);
      // Every cell leaves an entry, empty when it has no raw value, so that
      // the last entry of a column is its value: no search per cell.
      std::string v;
      if (nextRaw < run.raws.size() && run.raws[nextRaw].first == k) v = std::move(run.raws[nextRaw++].second);
      raw.emplace_back(col, std::move(v));
    }
    if (run.scattered && !budget_.take(run.shown.size() * sizeof(Raws::value_type))) return tooLarge();
    return {};
  }

  // Rows complete: every row once the input is done; else, reading as a
  // stream, those well before the last row seen.
  size_t settled() const {
    if (inputDone_) return end_;
    if (whole_) return base_;
    return std::max(base_, end_ > kHold ? end_ - kHold : 0);
  }

  static bool blank(const Row& row) {
    return std::all_of(row.begin(), row.end(), [](const std::string& c) { return onlyUnicodeSpace(c); });
  }

  // A row with neither text nor value carries nothing: the empty rows at the
  // end are dropped. A column's value is its last entry.
  static bool empty(const Pending& p) {
    for (auto it = p.row.rbegin(); it != p.row.rend(); ++it)
      if (!it->empty()) return false;
    std::unordered_set<uint32_t> seen;
    for (auto it = p.raws.rbegin(); it != p.raws.rend(); ++it)
      if (seen.insert(it->first).second && !it->second.empty()) return false;
    return true;
  }

  // The header: the first row, among the first 10 complete rows that are not
  // blank, that has a phone column.
  void tryDecide() {
    size_t end = settled();
    for (; scan_ < end; ++scan_) {
      const Row& row = at(scan_).row;
      if (blank(row)) continue;
      if (phoneColumn(row) != kNoColumn) return decide(scan_);
      if (++seen_ == 10) return decide(kNoColumn);
    }
    if (inputDone_) decide(kNoColumn);
  }

  void decide(size_t header) {
    decided_ = true;
    header_ = header;
    first_ = header == kNoColumn ? 0 : header;
    phoneCol_ = phone_ != kNoColumn ? phone_ : header == kNoColumn ? kNoColumn : phoneColumn(at(header).row);
    // The rows the choice looked at are settled for good.
    fixed_ = std::max(fixed_, std::min(scan_ + 1, end_));
    // The rows above the header (a title, a note) are no contacts.
    while (base_ < first_ && !pending_.empty()) {
      pending_.pop_front();
      ++base_;
    }
    base_ = std::max(base_, first_);
  }

  // Hands on the complete rows that are not in the empty stretch at the end.
  void hand(Table& batch) {
    if (!decided_) return;
    size_t end = settled();
    while (batch.size() < kStreamBatch && base_ < end) {
      if (known_ == kNoColumn || known_ < base_) {
        // A row with something in it lets the rows before it go.
        size_t j = std::max(base_, looked_);
        while (j < end && empty(at(j))) ++j;
        looked_ = j;
        fixed_ = std::max(fixed_, j);
        if (j == end) break;
        known_ = j;
        fixed_ = std::max(fixed_, j + 1);
      }
      batch.push_back(finish(base_));
      pending_.pop_front();
      ++base_;
    }
  }

  // A row as it is handed on: no empty cells at its end, and the phone
  // column's stored number where it has one, as the shown text may have lost
  // digits.
  Row finish(size_t r) {
    Pending& p = at(r);
    Row row = std::move(p.row);
    // Displayed text trims on its own: a hidden value still ends the row.
    while (!row.empty() && row.back().empty()) row.pop_back();
    if (r > first_ && phoneCol_ != kNoColumn && phoneCol_ < row.size()) {
      for (auto it = p.raws.rbegin(); it != p.raws.rend(); ++it) {
        if (it->first != phoneCol_) continue;
        if (!it->second.empty()) row[phoneCol_] = rawNumber(it->second);
        break;
      }
    }
    return row;
  }

  std::unique_ptr<SheetSource> source_;
  const SharedStrings& shared_;
  const Styles& styles_;
  Budget& budget_;
  const XlsxLimits& limits_;
  const size_t phone_;
  bool whole_;
  const size_t pieceSize_;
  std::vector<std::string> outerNames_;
  std::vector<std::string_view> outer_;

  // Cutting pieces, one thread at a time.
  Mutex cutMu_;
  std::string carry_ GUARDED_BY(cutMu_);
  size_t searched_ GUARDED_BY(cutMu_) = 0;  // of carry_, the bytes without a row tag
  bool srcEnd_ GUARDED_BY(cutMu_) = false;
  size_t seqNext_ GUARDED_BY(cutMu_) = 0;  // pieces cut
  // Pieces read, waiting for the rows' side.
  Mutex mu_;
  CondVar cv_;
  bool stop_ GUARDED_BY(mu_) = false;
  bool started_ GUARDED_BY(mu_) = false;
  size_t reserved_ GUARDED_BY(mu_) = 0;  // pieces a thread has set out to cut
  size_t taken_ GUARDED_BY(mu_) = 0;     // pieces taken by the rows' side
  size_t ahead_ = 0;                     // pieces cut and not taken, at most
  std::map<size_t, Piece> done_ GUARDED_BY(mu_);
  std::vector<std::thread> workers_;
  bool sawLast_ = false;

  // The rows' side: rows [base_, end_) are held, those before fixed_ may no
  // longer change.
  std::deque<Pending> pending_;
  size_t base_ = 0, end_ = 0, fixed_ = 0;
  size_t offset_ = 0;  // the number of the row after the last piece's, for rows without one
  size_t cells_ = 0;
  bool inputDone_ = false, decided_ = false;
  size_t scan_ = 0, seen_ = 0;  // the header's search
  size_t header_ = kNoColumn, first_ = 0, phoneCol_ = kNoColumn;
  size_t known_ = kNoColumn, looked_ = 0;  // a row with something in it; rows before looked_ are empty
};

}  // namespace

std::unique_ptr<SheetStream> streamSheet(std::unique_ptr<SheetSource> source, const SharedStrings& shared,
                                         const Styles& styles, Budget& budget, const XlsxLimits& limits,
                                         size_t phone, bool whole) {
  return std::make_unique<Streamer>(std::move(source), shared, styles, budget, limits, phone, whole);
}

}  // namespace quillomar::contacts::xlsx
