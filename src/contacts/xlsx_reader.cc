#include "contacts/xlsx_reader.h"

#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <pugixml.hpp>

#include "contacts/importer.h"
#include "contacts/numfmt.h"
#include "contacts/text.h"
#include "core/log.h"

namespace quillomar::contacts {
namespace {

constexpr uint32_t kMaxRows = 1048576;  // the format's own limits
constexpr uint32_t kMaxCols = 16384;
// Spreadsheet programs write format codes of at most 255 characters. A longer
// one comes from no real workbook, and would let each cell that uses it cost
// as much work as the code is long; its cells show as General.
constexpr size_t kMaxFormatCode = 255;

size_t charCount(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// The local part of an XML name: "x:sheet" -> "sheet".
std::string_view local(const char* name) {
  std::string_view n(name);
  size_t c = n.find(':');
  return c == std::string_view::npos ? n : n.substr(c + 1);
}

// Writers without namespace prefixes are the common case: look the plain
// name up first, then fall back to comparing local names.
bool named(pugi::xml_node n, const char* name) {
  const char* own = n.name();
  return std::strcmp(own, name) == 0 || (std::strchr(own, ':') && local(own) == name);
}

pugi::xml_node child(pugi::xml_node n, const char* name) {
  if (auto c = n.child(name)) return c;
  for (auto c = n.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local(c.name()) == name) return c;
  return {};
}

// Attribute by local name; `prefixed` asks for one in a namespace (r:id).
const char* attr(pugi::xml_node n, const char* name, bool prefixed = false) {
  if (!prefixed)
    if (auto a = n.attribute(name)) return a.value();
  for (auto a = n.first_attribute(); a; a = a.next_attribute()) {
    std::string_view full(a.name());
    if (prefixed && full.find(':') == std::string_view::npos) continue;
    if (local(a.name()) == name) return a.value();
  }
  return nullptr;
}

// Decodes the _xHHHH_ escapes that workbooks use for control characters.
std::string unescapeOOXML(std::string s) {
  if (s.find("_x") == std::string::npos) return s;
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.compare(i, 2, "_x") == 0 && i + 6 < s.size() + 0 && s[i + 6] == '_') {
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

// All text of <t> elements below `n` and its runs (<r>), phonetic runs (rPh)
// left out. Walked without recursion: the file chooses how deep runs nest.
void collectText(pugi::xml_node n, std::string& out) {
  if (!n) return;
  pugi::xml_node c = n.first_child();
  while (c) {
    bool descend = false;
    if (c.type() == pugi::node_element) {
      std::string_view name = local(c.name());
      if (name == "t") out += c.text().get();
      else if (name == "r") descend = bool(c.first_child());
    }
    if (descend) {
      c = c.first_child();
      continue;
    }
    while (c != n && !c.next_sibling()) c = c.parent();
    if (c == n) return;
    c = c.next_sibling();
  }
}

struct Cell {
  std::string shown;
  std::string raw;  // the stored text of a number or boolean; empty for text
};

class Workbook {
 public:
  Workbook(std::string_view bytes, const XlsxLimits& limits) : bytes_(bytes), limits_(limits) {}

  Result<Table> read() {
    if (auto st = open(); !st) return st.error();
    std::string bookPath = "xl/workbook.xml";
    if (exists("_rels/.rels")) {
      auto rels = xml("_rels/.rels");
      if (!rels) return rels.error();
      for (auto r : (*rels)->document_element().children()) {
        const char* type = attr(r, "Type");
        const char* target = attr(r, "Target");
        if (type && target && std::string_view(type).ends_with("/officeDocument")) bookPath = resolve("", target);
      }
    }
    auto book = xml(bookPath);
    if (!book) return book.error();
    std::string dir = bookPath.substr(0, bookPath.rfind('/') + 1);
    std::string relsPath = dir + "_rels/" + bookPath.substr(dir.size()) + ".rels";
    auto bookRels = xml(relsPath);
    if (!bookRels) return bookRels.error();

    std::map<std::string, std::string> targets;
    std::string sharedPath, stylesPath;
    for (auto r : (*bookRels)->document_element().children()) {
      if (r.type() != pugi::node_element) continue;
      const char* id = attr(r, "Id");
      const char* type = attr(r, "Type");
      const char* target = attr(r, "Target");
      if (!id || !type || !target) continue;
      std::string path = resolve(dir, target);
      std::string_view t(type);
      if (t.ends_with("/sharedStrings")) sharedPath = path;
      else if (t.ends_with("/styles")) stylesPath = path;
      targets[id] = path;
    }

    pugi::xml_node root = (*book)->document_element();
    if (auto pr = child(root, "workbookPr")) {
      std::string_view d = attr(pr, "date1904") ? attr(pr, "date1904") : "";
      date1904_ = d == "1" || d == "true";
    }
    std::vector<std::string> sheets;
    for (auto s : child(root, "sheets").children()) {
      if (s.type() != pugi::node_element || local(s.name()) != "sheet") continue;
      const char* rid = attr(s, "id", true);
      if (!rid || !targets.count(rid)) return bad("sheet without a part");
      sheets.push_back(targets[rid]);
    }
    if (!sharedPath.empty() && exists(sharedPath)) {
      if (auto st = loadShared(sharedPath); !st) return st.error();
    }
    if (!stylesPath.empty() && exists(stylesPath)) {
      if (auto st = loadStyles(stylesPath); !st) return st.error();
    }

    for (auto& path : sheets) {
      auto cells = readSheet(path);
      if (!cells) return cells.error();
      if (cells->empty()) continue;
      return table(*cells);
    }
    return Table{};
  }

 private:
  Error bad(const std::string& why) {
    log::info("[contacts] excel: {}", why);
    return err(kExcelUnreadable);
  }

  Status open() {
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &ze);
    if (!src) {
      std::string m = zip_error_strerror(&ze);
      zip_error_fini(&ze);
      return bad(m);
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &ze);
    if (!z) {
      std::string m = zip_error_strerror(&ze);
      zip_source_free(src);
      zip_error_fini(&ze);
      return bad(m);
    }
    zip_error_fini(&ze);
    zip_.reset(z);
    return {};
  }

  static std::string resolve(const std::string& dir, std::string target) {
    std::string path = !target.empty() && target[0] == '/' ? target.substr(1) : dir + target;
    // Collapse "a/../b" and "./".
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
      size_t e = path.find('/', start);
      if (e == std::string::npos) e = path.size();
      std::string p = path.substr(start, e - start);
      if (p == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!p.empty() && p != ".") {
        parts.push_back(p);
      }
      start = e + 1;
    }
    std::string out;
    for (auto& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
  }

  bool exists(const std::string& name) { return zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE) >= 0; }

  // A part's bytes; every part read counts against the decompressed budget,
  // checked while reading, so a size the archive lies about cannot slip past.
  Result<std::string> part(const std::string& name) {
    zip_int64_t idx = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
    if (idx < 0) return bad("missing part " + name);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), zip_uint64_t(idx), 0, &st) != 0) return bad("cannot stat " + name);
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits_.maxUnpacked - unpacked_) return bad("workbook too large when unpacked");
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(zip_.get(), zip_uint64_t(idx), 0));
    if (!f) return bad(std::string("cannot open ") + name + ": " + zip_strerror(zip_.get()));
    std::string out;
    if (st.valid & ZIP_STAT_SIZE) out.reserve(size_t(st.size));
    char buf[65536];
    for (;;) {
      zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
      if (n < 0) return bad(std::string("cannot read ") + name + ": " + zip_file_strerror(f.get()));
      if (n == 0) break;
      unpacked_ += size_t(n);
      if (unpacked_ > limits_.maxUnpacked) return bad("workbook too large when unpacked");
      out.append(buf, size_t(n));
    }
    return out;
  }

  // A parsed part; the tree points into the part's own bytes, which a sheet
  // of a big workbook makes worth not copying.
  struct XmlDoc : pugi::xml_document {
    std::string bytes;
  };

  Result<std::unique_ptr<XmlDoc>> xml(const std::string& name) {
    auto data = part(name);
    if (!data) return data.error();
    auto doc = std::make_unique<XmlDoc>();
    doc->bytes = std::move(*data);
    auto r = doc->load_buffer_inplace(doc->bytes.data(), doc->bytes.size(),
                                      pugi::parse_default | pugi::parse_ws_pcdata_single);
    if (!r) return bad(name + ": " + r.description());
    if (!doc->document_element()) return bad(name + ": no root element");
    return doc;
  }

  Status loadShared(const std::string& path) {
    auto doc = xml(path);
    if (!doc) return doc.error();
    for (auto si : (*doc)->document_element().children()) {
      if (si.type() != pugi::node_element || local(si.name()) != "si") continue;
      std::string s;
      collectText(si, s);
      shared_.push_back(unescapeOOXML(std::move(s)));
      cutToCodePoints(shared_.back(), kMaxCellChars);
    }
    return {};
  }

  Status loadStyles(const std::string& path) {
    auto doc = xml(path);
    if (!doc) return doc.error();
    auto root = (*doc)->document_element();
    for (auto f : child(root, "numFmts").children()) {
      if (f.type() != pugi::node_element) continue;
      const char* id = attr(f, "numFmtId");
      const char* code = attr(f, "formatCode");
      if (id && code && charCount(code) <= kMaxFormatCode) custom_[std::atoi(id)] = code;
    }
    for (auto xf : child(root, "cellXfs").children()) {
      if (xf.type() != pugi::node_element) continue;
      const char* id = attr(xf, "numFmtId");
      xfFormats_.push_back(id ? std::atoi(id) : 0);
    }
    return {};
  }

  std::string formatCode(size_t style) {
    int id = style < xfFormats_.size() ? xfFormats_[style] : 0;
    if (auto it = custom_.find(id); it != custom_.end()) return it->second;
    std::string code = builtinNumFmt(id);
    return code.empty() ? "General" : code;
  }

  // "BC12" -> column 54 (from 0) and row 11; false when it is no reference.
  static bool parseRef(std::string_view ref, uint32_t& col, uint32_t& row) {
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

  using Sheet = std::vector<std::vector<Cell>>;

  Result<Sheet> readSheet(const std::string& path) {
    auto doc = xml(path);
    if (!doc) return doc.error();
    auto data = child((*doc)->document_element(), "sheetData");
    Sheet rows;
    size_t cells = 0;
    uint32_t nextRow = 0;
    for (auto r : data.children()) {
      if (r.type() != pugi::node_element || !named(r, "row")) continue;
      uint32_t rowIdx = nextRow;
      if (const char* rr = attr(r, "r")) {
        uint64_t v = 0;
        auto res = std::from_chars(rr, rr + std::strlen(rr), v);
        if (res.ec != std::errc() || v == 0 || v > kMaxRows) return bad("bad row number");
        rowIdx = uint32_t(v - 1);
      }
      nextRow = rowIdx + 1;
      uint32_t nextCol = 0;
      for (auto c : r.children()) {
        if (c.type() != pugi::node_element || !named(c, "c")) continue;
        uint32_t col = nextCol, refRow = rowIdx;
        if (const char* ref = attr(c, "r")) {
          if (!parseRef(ref, col, refRow)) return bad(std::string("bad cell reference ") + ref);
        }
        if (col >= kMaxCols) return bad("too many columns");
        nextCol = col + 1;
        auto cell = value(c);
        if (!cell) continue;
        // Many cells may name one huge shared string: what each cell holds is
        // cut to a cell's worth and counts as if it had been unpacked.
        cutToCodePoints(cell->shown, kMaxCellChars);
        cutToCodePoints(cell->raw, kMaxCellChars);
        unpacked_ += cell->shown.size() + cell->raw.size();
        if (unpacked_ > limits_.maxUnpacked) return bad("workbook too large when unpacked");
        if (rows.size() <= refRow) {
          cells += refRow + 1 - rows.size();
          if (cells > limits_.maxCells) return bad("too many cells");
          rows.resize(refRow + 1);
        }
        auto& row = rows[refRow];
        if (row.size() <= col) {
          cells += col + 1 - row.size();
          if (cells > limits_.maxCells) return bad("too many cells");
          row.resize(col + 1);
        }
        row[col] = std::move(*cell);
      }
    }
    if (badShared_) return bad("shared string index out of range");
    // Trailing empty cells and rows carry nothing.
    for (auto& row : rows)
      while (!row.empty() && row.back().shown.empty() && row.back().raw.empty()) row.pop_back();
    while (!rows.empty() && rows.back().empty()) rows.pop_back();
    return rows;
  }

  // The cell's displayed text and raw value; nullopt for a cell without a value.
  std::optional<Cell> value(pugi::xml_node c) {
    std::string_view type = attr(c, "t") ? attr(c, "t") : "";
    pugi::xml_node v = child(c, "v");
    Cell out;
    if (type == "inlineStr") {
      std::string s;
      collectText(child(c, "is"), s);
      out.shown = unescapeOOXML(std::move(s));
      return out;
    }
    if (!v) return std::nullopt;
    std::string text = v.text().get();
    if (type == "s") {
      size_t idx = 0;
      auto r = std::from_chars(text.data(), text.data() + text.size(), idx);
      if (r.ec != std::errc() || idx >= shared_.size()) {
        badShared_ = true;
        return std::nullopt;
      }
      out.shown = shared_[idx];
      return out;
    }
    if (type == "b") {
      out.shown = text == "1" ? "TRUE" : "FALSE";
      out.raw = text;
      return out;
    }
    if (type == "str" || type == "e" || type == "d") {
      out.shown = unescapeOOXML(std::move(text));
      return out;
    }
    // A number.
    const char* first = text.c_str();
    while (*first == ' ') ++first;
    char* end = nullptr;
    double d = std::strtod(first, &end);
    if (end == first || (*end && *end != ' ') || !std::isfinite(d)) {
      out.shown = text;
      return out;
    }
    const char* s = attr(c, "s");
    out.shown = format(s ? size_t(std::strtoul(s, nullptr, 10)) : 0).format(d, date1904_);
    out.raw = std::move(text);
    return out;
  }

  const NumberFormat& format(size_t style) {
    auto it = formats_.find(style);
    if (it == formats_.end()) it = formats_.emplace(style, NumberFormat(formatCode(style))).first;
    return it->second;
  }

  // The stored value of a number as the phone column keeps it: whole numbers
  // as plain digits however the writer spelled them (6.0123456789E+10), so
  // every digit survives.
  static std::string rawNumber(const std::string& stored) {
    std::string t = trimSpace(stored);
    char* end = nullptr;
    double d = std::strtod(t.c_str(), &end);
    if (!t.empty() && *end == '\0' && std::fabs(d) < 1e15 && d == std::floor(d)) {
      char b[32];
      std::snprintf(b, sizeof b, "%.0f", d);
      return b;
    }
    return t;
  }

  Result<Table> table(Sheet& sheet) {
    Table shown;
    shown.reserve(sheet.size());
    for (auto& row : sheet) {
      Row r;
      r.reserve(row.size());
      for (auto& c : row) r.push_back(std::move(c.shown));
      // Displayed text trims separately: a hidden value still ends the row.
      while (!r.empty() && r.back().empty()) r.pop_back();
      shown.push_back(std::move(r));
    }
    size_t phone = phoneColumn(shown.empty() ? Row{} : shown[0]);
    if (phone != kNoColumn) {
      for (size_t i = 1; i < sheet.size(); ++i)
        if (phone < sheet[i].size() && phone < shown[i].size() && !sheet[i][phone].raw.empty())
          shown[i][phone] = rawNumber(sheet[i][phone].raw);
    }
    return shown;
  }

  std::string_view bytes_;
  XlsxLimits limits_;
  std::unique_ptr<zip_t, ZipCloser> zip_;
  size_t unpacked_ = 0;
  std::vector<std::string> shared_;
  std::map<int, std::string> custom_;
  std::vector<int> xfFormats_;
  std::map<size_t, NumberFormat> formats_;
  bool date1904_ = false;
  bool badShared_ = false;
};

}  // namespace

Result<Table> parseXLSX(std::string_view bytes, const XlsxLimits& limits) {
  Workbook book(bytes, limits);
  return book.read();
}

}  // namespace quillomar::contacts
