#include "contacts/xlsx_reader.h"

#include <libdeflate.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <pugixml.hpp>
#include <system_error>
#include <thread>

#include "contacts/parallel.h"
#include "contacts/row_stream.h"
#include "contacts/xlsx_sheet.h"
#include "contacts/xml_scan.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/mutex.h"

namespace quillomar::contacts {
namespace {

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
struct InflaterFree {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// The local part of an XML name: "x:sheet" -> "sheet".
std::string_view local(const char* name) {
  std::string_view n(name);
  size_t c = n.find(':');
  return c == std::string_view::npos ? n : n.substr(c + 1);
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

class Workbook {
 public:
  Workbook(std::string_view bytes, const XlsxLimits& limits, FileInfo* info, const XlsxChoice& choice, bool whole)
      : bytes_(bytes), choice_(choice), limits_(limits), info_(info), whole_(whole) {
    budget_.limit = limits.maxUnpacked;
  }
  // The shared strings are many small blocks; the rows made of them go on
  // without waiting for them to be freed.
  ~Workbook() { memory::freeLater(std::move(shared_)); }

  // The sheet to read, started: its header row is known. nullptr when no
  // sheet has a row.
  Result<std::unique_ptr<xlsx::SheetStream>> read() {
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
      styles_.date1904 = d == "1" || d == "true";
    }
    struct Sheet {
      std::string path, name;
      bool visible = true;
    };
    std::vector<Sheet> sheets;
    for (auto s : child(root, "sheets").children()) {
      if (s.type() != pugi::node_element || local(s.name()) != "sheet") continue;
      const char* rid = attr(s, "id", true);
      if (!rid || !targets.count(rid)) return bad("sheet without a part");
      const char* name = attr(s, "name");
      const char* state = attr(s, "state");
      bool visible = !state || (std::string_view(state) != "hidden" && std::string_view(state) != "veryHidden");
      sheets.push_back({targets[rid], name ? name : "", visible});
      if (visible && info_) info_->sheets.push_back(name ? name : "");
    }
    if (!choice_.sheet.empty()) {
      auto it = std::find_if(sheets.begin(), sheets.end(), [&](const Sheet& s) { return s.name == choice_.sheet; });
      if (it == sheets.end()) return err(kNoSuchSheet);
      Sheet chosen = *it;
      sheets = {chosen};
    }
    if (!stylesPath.empty() && exists(stylesPath)) {
      if (auto st = loadStyles(stylesPath); !st) return st.error();
    }

    // The shared strings are unpacked and read on a thread of their own while
    // the first sheet is unpacked here; its cells need them only afterwards.
    Status sharedStatus;
    std::thread sharedReader;
    bool sharedAlone = false;
    if (!sharedPath.empty() && exists(sharedPath)) {
      auto load = [this, sharedPath, &sharedStatus] { sharedStatus = loadShared(sharedPath); };
      try {
        sharedReader = std::thread(load);
        sharedAlone = true;
      } catch (const std::system_error&) {
        load();
      }
    }
    auto joinShared = [&]() -> Status {
      if (sharedAlone) {
        sharedReader.join();
        sharedAlone = false;
      }
      return sharedStatus;
    };

    // The list is the first visible sheet whose header has a phone column: a
    // hidden sheet or one of instructions may come first. Without one, the
    // first sheet with a row, so the importer names what is missing.
    const Sheet* firstSheet = nullptr;
    auto chosen = [&](std::unique_ptr<xlsx::SheetStream> stream,
                      const Sheet& s) -> Result<std::unique_ptr<xlsx::SheetStream>> {
      if (info_) {
        size_t header = stream->headerRow();
        info_->sheet = s.name;
        info_->headerRow = (header == kNoColumn ? 0 : header) + 1;
      }
      return stream;
    };
    for (auto& s : sheets) {
      auto source = sheetSource(s.path, budget_);
      if (auto st = joinShared(); !st) return st.error();
      if (!source) return source.error();
      auto stream = startSheet(std::move(*source), budget_);
      if (!stream) return stream.error();
      // The user's sheet is the one, whatever it holds.
      if (!choice_.sheet.empty()) return chosen(std::move(*stream), s);
      if (s.visible && (*stream)->headerRow() != kNoColumn) return chosen(std::move(*stream), s);
      // Any other is read to its end, as its faults and its size count, to
      // learn whether it has a row.
      bool hasRow = false;
      Table batch;
      for (;;) {
        auto more = (*stream)->next(batch);
        if (!more) return bad(more.message());
        if (!*more) break;
        hasRow = true;
      }
      if (hasRow && !firstSheet) firstSheet = &s;
    }
    if (auto st = joinShared(); !st) return st.error();
    if (!firstSheet) return std::unique_ptr<xlsx::SheetStream>();
    // Read again from its start; it was counted against the limits already.
    replay_.limit = size_t(-1);
    auto source = sheetSource(firstSheet->path, replay_);
    if (!source) return source.error();
    auto stream = startSheet(std::move(*source), replay_);
    if (!stream) return stream.error();
    return chosen(std::move(*stream), *firstSheet);
  }

  Error bad(const std::string& why) {
    log::info("[contacts] excel: {}", why);
    return err(kExcelUnreadable);
  }

 private:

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

  bool exists(const std::string& name) {
    MutexLock lock(zipMu_);
    return zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE) >= 0;
  }

  // A part's bytes; every part counts against the unpacked budget before it
  // is unpacked, and a part that unpacks to other than its stated size is
  // refused, so a size the archive lies about cannot slip past.
  // A part found and stated, its unpacked size, when the archive states it,
  // taken from `budget` before anything is unpacked. `raw`: its stored bytes
  // can be read as they are and unpacked here, faster than through libzip.
  struct Found {
    zip_int64_t idx = -1;
    zip_stat_t st;
    bool sized = false, raw = false;
  };
  Result<Found> find(const std::string& name, xlsx::Budget& budget) REQUIRES(zipMu_) {
    Found p;
    p.idx = zip_name_locate(zip_.get(), name.c_str(), ZIP_FL_NOCASE);
    if (p.idx < 0) return bad("missing part " + name);
    zip_stat_t& st = p.st;
    zip_stat_init(&st);
    if (zip_stat_index(zip_.get(), zip_uint64_t(p.idx), 0, &st) != 0) return bad("cannot stat " + name);
    p.sized = st.valid & ZIP_STAT_SIZE;
    if (p.sized && (st.size > limits_.maxUnpacked || !budget.take(size_t(st.size))))
      return bad("workbook too large when unpacked");
    const bool plain = (st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method == ZIP_EM_NONE;
    const bool known = (st.valid & ZIP_STAT_COMP_METHOD) &&
                       (st.comp_method == ZIP_CM_DEFLATE || st.comp_method == ZIP_CM_STORE);
    p.raw = p.sized && plain && known && (st.valid & ZIP_STAT_COMP_SIZE) && (st.valid & ZIP_STAT_CRC);
    if (p.raw && st.comp_size > bytes_.size()) return bad("part larger than the archive: " + name);
    return p;
  }

  Result<std::string> part(const std::string& name) {
    MutexLock lock(zipMu_);  // libzip's archive is not for two threads at once
    auto found = find(name, budget_);
    if (!found) return found.error();
    const zip_int64_t idx = found->idx;
    const zip_stat_t& st = found->st;
    const bool sized = found->sized;
    if (found->raw) {
      // The stored bytes are read as they are and unpacked in one go, which
      // is twice as fast as unpacking them piece by piece.
      std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(zip_.get(), zip_uint64_t(idx), ZIP_FL_COMPRESSED));
      if (!f) return bad(std::string("cannot open ") + name + ": " + zip_strerror(zip_.get()));
      std::string packed(size_t(st.comp_size), '\0');
      size_t got = 0;
      while (got < packed.size()) {
        zip_int64_t n = zip_fread(f.get(), packed.data() + got, packed.size() - got);
        if (n < 0) return bad(std::string("cannot read ") + name + ": " + zip_file_strerror(f.get()));
        if (n == 0) break;
        got += size_t(n);
      }
      f.reset();
      lock.unlock();
      if (got != packed.size()) return bad("cannot read " + name + ": cut short");
      std::string out;
      if (st.comp_method == ZIP_CM_STORE) {
        out = std::move(packed);
      } else {
        out.resize(size_t(st.size));
        std::unique_ptr<libdeflate_decompressor, InflaterFree> inflater(libdeflate_alloc_decompressor());
        if (!inflater) return bad("out of memory");
        size_t actual = 0;
        auto r = libdeflate_deflate_decompress(inflater.get(), packed.data(), packed.size(), out.data(), out.size(),
                                               &actual);
        if (r != LIBDEFLATE_SUCCESS) return bad("cannot unpack " + name);
        out.resize(actual);
      }
      if (out.size() != st.size) return bad("unpacked size differs: " + name);
      if (libdeflate_crc32(0, out.data(), out.size()) != st.crc) return bad("checksum differs: " + name);
      return out;
    }
    std::unique_ptr<zip_file_t, FileCloser> f(zip_fopen_index(zip_.get(), zip_uint64_t(idx), 0));
    if (!f) return bad(std::string("cannot open ") + name + ": " + zip_strerror(zip_.get()));
    std::string out;
    if (sized) out.reserve(size_t(st.size));
    char buf[65536];
    for (;;) {
      zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
      if (n < 0) return bad(std::string("cannot read ") + name + ": " + zip_file_strerror(f.get()));
      if (n == 0) break;
      if (out.size() + size_t(n) > (sized ? size_t(st.size) : limits_.maxUnpacked) ||
          (!sized && !budget_.take(size_t(n))))
        return bad("workbook too large when unpacked");
      out.append(buf, size_t(n));
    }
    return out;
  }

  // A small part as a tree; the tree points into the part's own bytes.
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

  // A part in UTF-16 or UTF-32 is turned into UTF-8 first; the readers below
  // take UTF-8 only.
  static bool otherEncoding(std::string_view s) {
    if (s.size() < 2) return false;
    unsigned char a = s[0], b = s[1];
    return (a == 0xFF && b == 0xFE) || (a == 0xFE && b == 0xFF) || a == 0 || (b == 0 && a == '<');
  }
  Status toUTF8(std::string& data, const std::string& name) {
    pugi::xml_document doc;
    auto r = doc.load_buffer(data.data(), data.size(), pugi::parse_full);
    if (!r) return bad(name + ": " + r.description());
    struct Sink : pugi::xml_writer {
      std::string out;
      void write(const void* d, size_t n) override { out.append(static_cast<const char*>(d), n); }
    } sink;
    doc.save(sink, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
    data = std::move(sink.out);
    return {};
  }

  // The strings of one stretch of the shared strings' items, cut before an
  // item's tag, inside the root; false when the stretch does not stand alone
  // (cut where it should not be, markup that could hide tags, more than the
  // one root), and the part is then read in one. The strings are charged as
  // they are taken, so that a part of millions of empty items stops early; a
  // megabyte at a time, as the other pieces take from the same budget.
  enum class Piece { Ok, TooLarge, Alone };
  Piece sharedPiece(std::string_view xml, std::string_view root, std::vector<std::string>& out, size_t& charged) {
    XmlScan scan(xml, {root});
    xlsx::StringText text;
    bool inSi = false;
    size_t pending = 0;
    auto flush = [&] {
      charged += pending;
      bool ok = budget_.take(pending);
      pending = 0;
      return ok;
    };
    for (;;) {
      auto t = scan.next();
      if (t == XmlScan::Error) return Piece::Alone;
      if (t == XmlScan::Done) break;
      if (scan.closedOuter() > 0) return Piece::Alone;
      size_t d = scan.depth();
      if (t == XmlScan::Start) {
        if (d == 2 && scan.local() == "si") inSi = true;
        else if (inSi) text.start(scan.local());
      } else if (t == XmlScan::End) {
        if (inSi && d == 1) {
          inSi = false;
          size_t room = out.capacity();
          out.push_back(text.take());
          // Its text, and the list's growth, which counts every object.
          pending += cellCost(out.back()) - sizeof(std::string) + (out.capacity() - room) * sizeof(std::string);
          if (pending > (size_t(1) << 20) && !flush()) return Piece::TooLarge;
        } else if (inSi) {
          text.end();
        }
      } else if (inSi) {
        text.text(scan.text());
      }
    }
    if (!flush()) return Piece::TooLarge;
    return !scan.sawMarkup() && scan.depth() == 1 ? Piece::Ok : Piece::Alone;
  }

  // A big part's items are read in pieces side by side; false when it is to
  // be read in one.
  Result<bool> loadSharedInPieces(std::string_view data) {
    size_t parts = threadsFor(data.size(), limits_.minPiece * 4);
    if (parts < 2) return false;
    XmlScan head(data);
    if (head.next() != XmlScan::Start || head.depth() != 1 || head.selfClosing()) {
      // A declaration first: the root is the next start.
      for (;;) {
        auto t = head.next();
        if (t == XmlScan::Start) break;
        if (t != XmlScan::Text) return false;
      }
      if (head.depth() != 1 || head.selfClosing()) return false;
    }
    std::string_view root = head.name();
    std::string_view content = data.substr(head.offset());
    // Whatever closes the root is left to the reading in one.
    size_t close = content.rfind("</");
    if (close == std::string_view::npos) return false;
    std::string_view tail = content.substr(close);
    content = content.substr(0, close);
    std::vector<size_t> cuts = {0};
    for (size_t p = 1; p < parts; ++p) {
      size_t from = std::max(cuts.back() + 1, content.size() * p / parts);
      size_t at = content.find("<si", from);
      while (at != std::string_view::npos && at + 3 < content.size() && content[at + 3] != '>' &&
             content[at + 3] != ' ' && content[at + 3] != '/')
        at = content.find("<si", at + 1);
      if (at == std::string_view::npos) break;
      cuts.push_back(at);
    }
    cuts.push_back(content.size());
    size_t n = cuts.size() - 1;
    std::vector<std::vector<std::string>> got(n);
    std::vector<Piece> outcome(n, Piece::Ok);
    std::vector<size_t> charged(n, 0);
    forSlices(n, n, [&](size_t, size_t b, size_t e) {
      for (size_t i = b; i < e; ++i)
        outcome[i] = sharedPiece(content.substr(cuts[i], cuts[i + 1] - cuts[i]), root, got[i], charged[i]);
    });
    bool alone = false;
    for (auto o : outcome) {
      // Read in one, it would cost no less.
      if (o == Piece::TooLarge) return bad("workbook too large when unpacked");
      alone = alone || o == Piece::Alone;
    }
    // The root's end tag alone, so nothing but it may follow.
    XmlScan end(tail, {root});
    if (alone || end.next() != XmlScan::End || end.closedOuter() != 1 || end.next() != XmlScan::Done) {
      for (size_t c : charged) budget_.used.fetch_sub(c, std::memory_order_relaxed);
      memory::freeLater(std::move(got));
      return false;
    }
    for (auto& g : got) shared_.add(std::move(g));
    return true;
  }

  Status loadShared(const std::string& path) {
    auto data = part(path);
    if (!data) return data.error();
    if (otherEncoding(*data))
      if (auto st = toUTF8(*data, path); !st) return st;
    auto pieces = loadSharedInPieces(*data);
    if (!pieces) return pieces.error();
    if (*pieces) return {};
    XmlScan scan(*data);
    xlsx::StringText text;
    bool inSi = false;
    int roots = 0;
    std::vector<std::string> strings;
    for (;;) {
      auto t = scan.next();
      if (t == XmlScan::Error) return bad(path + ": " + scan.error());
      if (t == XmlScan::Done) break;
      size_t d = scan.depth();
      if (t == XmlScan::Start) {
        if (d == 1) ++roots;
        if (d == 2 && roots == 1 && scan.local() == "si") inSi = true;
        else if (inSi) text.start(scan.local());
      } else if (t == XmlScan::End) {
        if (inSi && d == 1) {
          inSi = false;
          size_t room = strings.capacity();
          strings.push_back(text.take());
          // An empty string still costs its object: charged, so that millions
          // of them cannot pass under the text budget; the list's own growth
          // too, as it doubles.
          if (!budget_.take(cellCost(strings.back()) - sizeof(std::string) +
                            (strings.capacity() - room) * sizeof(std::string)))
            return bad("workbook too large when unpacked");
        } else if (inSi) {
          text.end();
        }
      } else if (inSi) {
        text.text(scan.text());
      }
    }
    if (scan.depth() != 0) return bad(path + ": ends inside an element");
    if (roots == 0) return bad(path + ": no root element");
    shared_.add(std::move(strings));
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
      if (id && code && charCount(code) <= kMaxFormatCode) styles_.custom[std::atoi(id)] = code;
    }
    for (auto xf : child(root, "cellXfs").children()) {
      if (xf.type() != pugi::node_element) continue;
      const char* id = attr(xf, "numFmtId");
      styles_.xfFormats.push_back(id ? std::atoi(id) : 0);
    }
    return {};
  }

  // A sheet's stream, read as far as its header row.
  Result<std::unique_ptr<xlsx::SheetStream>> startSheet(std::unique_ptr<xlsx::SheetSource> source,
                                                        xlsx::Budget& budget) {
    auto stream = xlsx::streamSheet(std::move(source), shared_, styles_, budget, limits_, choice_.phoneColumn, whole_);
    if (auto st = stream->start(); !st) return bad(st.message());
    return stream;
  }

  // The sheet part unpacked a block at a time. It counts against the budget
  // as a whole part would, before a byte is unpacked; a part that unpacks to
  // other than its stated size or checksum fails when that shows.
  class PartSource final : public xlsx::SheetSource {
   public:
    PartSource(Workbook& book, std::unique_ptr<zip_file_t, FileCloser> f, zip_stat_t st, bool raw, bool inflate,
               xlsx::Budget& budget)
        : book_(book), f_(std::move(f)), st_(st), raw_(raw), inflate_(inflate), budget_(budget) {}
    ~PartSource() override {
      if (zOpen_) inflateEnd(&z_);
    }

    // A part in UTF-16 or UTF-32, which only the first bytes show, is read
    // whole and turned into UTF-8, as the sheet's reader takes UTF-8 only.
    Status prepare() {
      std::string head;
      bool end = false;
      if (auto st = unpack(head, 4, end); !st) return st;
      if (!otherEncoding(head)) {
        first_ = std::move(head);
        end_ = end;
        return {};
      }
      while (!end)
        if (auto st = unpack(head, size_t(1) << 20, end); !st) return st;
      if (auto st = book_.toUTF8(head, "sheet"); !st) return err("sheet: not in a known encoding");
      first_ = std::move(head);
      end_ = true;
      return {};
    }

    Status read(std::string& out, size_t want, bool& end) override {
      if (!first_.empty() || end_) {
        out += first_;
        std::string().swap(first_);
        end = end_;
        if (end || out.size() >= want) return {};
      }
      return unpack(out, want, end);
    }

   private:
    Status unpack(std::string& out, size_t want, bool& end) {
      const bool sized = st_.valid & ZIP_STAT_SIZE;
      size_t at = out.size();
      out.resize(at + want);
      size_t got = 0;
      end = false;
      {
        MutexLock lock(book_.zipMu_);
        if (inflate_) {
          if (!zOpen_) {
            if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) return err("out of memory");
            zOpen_ = true;
          }
          z_.next_out = reinterpret_cast<Bytef*>(out.data() + at);
          z_.avail_out = uInt(want);
          while (z_.avail_out > 0 && !done_) {
            if (z_.avail_in == 0) {
              zip_int64_t n = zip_fread(f_.get(), in_, sizeof in_);
              if (n < 0) return err("cannot read the sheet: " + std::string(zip_file_strerror(f_.get())));
              if (n == 0) return err("cannot unpack the sheet: cut short");
              z_.next_in = reinterpret_cast<Bytef*>(in_);
              z_.avail_in = uInt(n);
            }
            int r = ::inflate(&z_, Z_NO_FLUSH);
            if (r == Z_STREAM_END) done_ = true;
            else if (r != Z_OK) return err("cannot unpack the sheet");
          }
          got = want - z_.avail_out;
          end = done_;
        } else {
          while (got < want) {
            zip_int64_t n = zip_fread(f_.get(), out.data() + at + got, want - got);
            if (n < 0) return err("cannot read the sheet: " + std::string(zip_file_strerror(f_.get())));
            if (n == 0) {
              end = true;
              break;
            }
            got += size_t(n);
          }
        }
      }
      out.resize(at + got);
      total_ += got;
      if (raw_) crc_ = libdeflate_crc32(crc_, out.data() + at, got);
      if (sized ? total_ > st_.size : total_ > book_.limits_.maxUnpacked || !budget_.take(got))
        return err(sized ? "unpacked size differs: sheet" : "workbook too large when unpacked");
      if (end) {
        if (sized && total_ != st_.size) return err("unpacked size differs: sheet");
        if (raw_ && crc_ != st_.crc) return err("checksum differs: sheet");
      }
      return {};
    }

    Workbook& book_;
    std::unique_ptr<zip_file_t, FileCloser> f_;
    zip_stat_t st_;
    const bool raw_;      // read as stored, so the size and checksum are checked here
    const bool inflate_;  // and deflated
    xlsx::Budget& budget_;
    z_stream z_{};
    bool zOpen_ = false, done_ = false, end_ = false;
    std::string first_;
    size_t total_ = 0;
    uint32_t crc_ = 0;
    char in_[size_t(64) << 10];
  };

  Result<std::unique_ptr<xlsx::SheetSource>> sheetSource(const std::string& name, xlsx::Budget& budget) {
    std::unique_ptr<PartSource> source;
    {
      MutexLock lock(zipMu_);
      auto found = find(name, budget);
      if (!found) return found.error();
      const zip_stat_t& st = found->st;
      const bool raw = found->raw;
      const zip_int64_t idx = found->idx;
      std::unique_ptr<zip_file_t, FileCloser> f(
          zip_fopen_index(zip_.get(), zip_uint64_t(idx), raw ? ZIP_FL_COMPRESSED : 0));
      if (!f) return bad(std::string("cannot open ") + name + ": " + zip_strerror(zip_.get()));
      source = std::make_unique<PartSource>(*this, std::move(f), st, raw, raw && st.comp_method == ZIP_CM_DEFLATE,
                                            budget);
    }
    if (auto st = source->prepare(); !st) return bad(st.message());
    return std::unique_ptr<xlsx::SheetSource>(std::move(source));
  }

  std::string_view bytes_;
  const XlsxChoice& choice_;
  XlsxLimits limits_;
  FileInfo* info_;
  const bool whole_;
  Mutex zipMu_;
  std::unique_ptr<zip_t, ZipCloser> zip_ PT_GUARDED_BY(zipMu_);
  xlsx::Budget budget_{};
  xlsx::Budget replay_{};
  xlsx::SharedStrings shared_;
  xlsx::Styles styles_;
};

// The workbook's rows as its sheet's stream gives them.
class XlsxStream final : public RowStream {
 public:
  XlsxStream(std::unique_ptr<Workbook> book, std::unique_ptr<xlsx::SheetStream> sheet, FileInfo info)
      : book_(std::move(book)), sheet_(std::move(sheet)), info_(std::move(info)) {}

  Result<bool> next(Table& batch) override {
    batch.clear();
    if (failed_) return err(kExcelUnreadable);
    if (!sheet_) return false;
    auto more = sheet_->next(batch);
    if (!more) {
      // A stream that failed stays failed; its threads stop now.
      failed_ = true;
      sheet_.reset();
      return book_->bad(more.message());
    }
    if (!*more) sheet_.reset();
    return more;
  }
  FileInfo info() const override { return info_; }

 private:
  std::unique_ptr<Workbook> book_;  // what the sheet's stream reads from
  std::unique_ptr<xlsx::SheetStream> sheet_;
  FileInfo info_;
  bool failed_ = false;
};

Result<std::unique_ptr<RowStream>> openXLSX(std::string_view bytes, const XlsxLimits& limits,
                                            const XlsxChoice& choice, bool whole) {
  FileInfo info;
  auto book = std::make_unique<Workbook>(bytes, limits, &info, choice, whole);
  auto sheet = book->read();
  if (!sheet) return sheet.error();
  return std::unique_ptr<RowStream>(std::make_unique<XlsxStream>(std::move(book), std::move(*sheet), std::move(info)));
}

}  // namespace

Result<std::unique_ptr<RowStream>> streamXLSX(std::string_view bytes, const XlsxLimits& limits,
                                              const XlsxChoice& choice) {
  return openXLSX(bytes, limits, choice, false);
}

Result<Table> parseXLSX(std::string_view bytes, const XlsxLimits& limits, FileInfo* info, const XlsxChoice& choice) {
  // Every row is held until the end, so rows in any order read as they would
  // in one table.
  auto stream = openXLSX(bytes, limits, choice, true);
  if (!stream) return stream.error();
  auto rows = drain(**stream);
  if (rows && info) *info = (*stream)->info();
  return rows;
}

}  // namespace quillomar::contacts
