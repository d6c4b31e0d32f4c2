#include "contacts/csv_writer.h"

#include <unicode/uchar.h>

#include <memory>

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

namespace {

void appendRow(std::string& out, const std::vector<std::string>& row) {
  for (size_t i = 0; i < row.size(); ++i) {
    if (i) out += ',';
    appendField(out, row[i]);
  }
  out += '\n';
}

}  // namespace

std::string csvText(const CsvRows& rows) {
  std::string out = "\xEF\xBB\xBF";
  for (auto& row : rows) appendRow(out, row);
  return out;
}

void sendCSV(httplib::Response& res, const std::string& fileName, const CsvRows& rows) {
  res.status = 200;
  res.set_header("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
  res.set_content(csvText(rows), "text/csv; charset=utf-8");
}

Status streamCSV(httplib::Response& res, const std::string& fileName, std::vector<std::string> header,
                 CsvPages next) {
  struct State {
    CsvPages next;
    CsvRows page;
    std::string buf;
    bool ended = false;
  };
  auto st = std::make_shared<State>();
  st->next = std::move(next);
  if (auto r = st->next(st->page); !r) return r;
  st->buf = "\xEF\xBB\xBF";
  appendRow(st->buf, header);
  res.status = 200;
  res.set_header("Content-Disposition", "attachment; filename=\"" + fileName + "\"");
  // Each call writes one page, through a buffer of 4,096 bytes.
  res.set_chunked_content_provider("text/csv; charset=utf-8", [st](size_t, httplib::DataSink& sink) {
    constexpr size_t kBuffer = 4096;
    if (st->ended) {
      sink.done();
      return true;
    }
    for (auto& row : st->page) {
      appendRow(st->buf, row);
      if (st->buf.size() >= kBuffer) {
        if (!sink.write(st->buf.data(), st->buf.size())) return false;
        st->buf.clear();
      }
    }
    st->page.clear();
    if (auto r = st->next(st->page); !r) return false;
    if (st->page.empty()) {
      st->ended = true;
      if (!st->buf.empty() && !sink.write(st->buf.data(), st->buf.size())) return false;
      st->buf.clear();
      sink.done();
    }
    return true;
  });
  return {};
}

}  // namespace quillomar::contacts
