#include "contacts/contact_file.h"

#include <iterator>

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

namespace {

// A reader's rows from the header on, each batch put into plain shape. A text
// file's header is found among its first rows, which are held until it is.
class ShapedStream final : public RowStream {
 public:
  ShapedStream(std::unique_ptr<RowStream> inner, std::string text, FileInfo info, bool findHeader)
      : text_(std::move(text)), inner_(std::move(inner)), info_(std::move(info)), findHeader_(findHeader) {}
  // The text the inner reader reads, when it is this stream's own.
  static std::unique_ptr<ShapedStream> over(std::string text, FileInfo info) {
    auto s = std::make_unique<ShapedStream>(nullptr, std::move(text), std::move(info), true);
    s->inner_ = streamCSV(s->text_);
    return s;
  }

  Result<bool> next(Table& batch) override {
    batch.clear();
    if (!started_) {
      started_ = true;
      if (auto st = start(); !st) return st.error();
    }
    if (held_ < head_.size()) {
      size_t n = std::min(kStreamBatch, head_.size() - held_);
      batch.assign(std::make_move_iterator(head_.begin() + std::ptrdiff_t(held_)),
                   std::make_move_iterator(head_.begin() + std::ptrdiff_t(held_ + n)));
      size_t from = held_ == 0 ? 1 : 0;
      held_ += n;
      if (held_ == head_.size()) Table().swap(head_);
      adaptContactExportRows(header_, batch, from);
      return true;
    }
    auto more = inner_->next(batch);
    if (!more || !*more) return more;
    adaptContactExportRows(header_, batch, 0);
    return true;
  }
  FileInfo info() const override {
    FileInfo i = inner_->info();
    i.encoding = info_.encoding;
    if (findHeader_) i.headerRow = info_.headerRow;
    return i;
  }

 private:
  // Reads up to the header: for a text file, until ten rows with something in
  // them are read, as findHeaderRow looks no further.
  Status start() {
    Table batch;
    size_t filled = 0;
    for (;;) {
      auto more = inner_->next(batch);
      if (!more) return more.error();
      if (!*more) break;
      for (auto& r : batch) filled += !blankRow(r);
      head_.insert(head_.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
      if (!findHeader_ || filled >= 10) break;
    }
    if (findHeader_) {
      size_t header = findHeaderRow(head_);
      if (header != kNoColumn && header > 0) {
        head_.erase(head_.begin(), head_.begin() + std::ptrdiff_t(header));
        info_.headerRow = header + 1;
      }
    }
    if (!head_.empty()) header_ = head_[0];
    return {};
  }

  std::string text_;  // declared first: inner_ may read it
  std::unique_ptr<RowStream> inner_;
  FileInfo info_;
  bool findHeader_;
  bool started_ = false;
  Table head_;  // the first rows, from the header on
  size_t held_ = 0;  // of head_, handed on
  Row header_;
};

}  // namespace

Result<std::unique_ptr<RowStream>> openContactFile(FileKind kind, std::string_view bytes, std::string_view language,
                                                   bool textIsUTF8, const XlsxChoice& choice) {
  FileInfo info;
  if (kind == FileKind::Xlsx) {
    auto s = streamXLSX(bytes, {}, choice);
    if (!s) return s.error();
    return std::unique_ptr<RowStream>(std::make_unique<ShapedStream>(std::move(*s), std::string(), info, false));
  }
  DecodedText decoded;
  if (textIsUTF8) decoded.encoding = "UTF-8";
  else decoded = decodeText(bytes, language);
  info.encoding = decoded.encoding;
  if (kind == FileKind::Vcf) {
    // A card's value may name a character set of its own, so the cards are
    // read from the file's bytes, the file's code page for the values that
    // name none; only UTF-16 is read from the converted text.
    std::string_view text = textIsUTF8 ? bytes : std::string_view(decoded.text);
    bool wide = decoded.encoding.starts_with("UTF-16");
    auto t = parseVCard(wide ? text : bytes, decoded.encoding.starts_with("UTF-") ? "windows-1252" : decoded.encoding);
    if (!t) return t.error();
    return std::unique_ptr<RowStream>(
        std::make_unique<ShapedStream>(streamOf(std::move(*t), info), std::string(), info, false));
  }
  if (textIsUTF8)
    return std::unique_ptr<RowStream>(std::make_unique<ShapedStream>(streamCSV(bytes), std::string(), info, true));
  return std::unique_ptr<RowStream>(ShapedStream::over(std::move(decoded.text), info));
}

Result<ContactFile> readContactFile(FileKind kind, std::string_view bytes, std::string_view language,
                                    bool textIsUTF8, const XlsxChoice& choice) {
  if (kind == FileKind::Xlsx) {
    // Read whole, rows in any order take their places.
    ContactFile f;
    auto t = parseXLSX(bytes, {}, &f.info, choice);
    if (!t) return t.error();
    f.rows = std::move(*t);
    adaptContactExports(f.rows);
    return f;
  }
  auto stream = openContactFile(kind, bytes, language, textIsUTF8, choice);
  if (!stream) return stream.error();
  auto rows = drain(**stream);
  if (!rows) return rows.error();
  return ContactFile{std::move(*rows), (*stream)->info()};
}

}  // namespace quillomar::contacts
