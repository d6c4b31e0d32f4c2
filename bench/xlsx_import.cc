// 250,000 contacts from a workbook of about 21 MB, end to end through POST
// /api/contacts/import, against the floor of the same work in the same run:
// the workbook read once on one thread (write_floor.h has the write), then its
// rows written at the write floor. The time the npm package xlsx (SheetJS)
// needs just to read the same file is a further anchor.
#include <libdeflate.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <deque>
#include <map>

#include "contacts/contact_file.h"
#include "contacts/xlsx_reader.h"
#include "core/text.h"
#include "import_server.h"
#include "workbook.h"
#include "write_floor.h"

using namespace quillomar::bench;

namespace {

const char* kGoal = "<= 1.15x read + write floor";

// A part of the archive unpacked whole; false when it is missing or bad.
bool unpack(zip_t* z, const char* name, std::string& out) {
  zip_stat_t st;
  if (zip_stat(z, name, 0, &st) != 0) return false;
  zip_file_t* f = zip_fopen(z, name, ZIP_FL_COMPRESSED);
  if (!f) return false;
  std::string packed(st.comp_size, '\0');
  bool read = zip_fread(f, packed.data(), packed.size()) == zip_int64_t(packed.size());
  zip_fclose(f);
  if (!read) return false;
  if (st.comp_method == ZIP_CM_STORE) {
    out = std::move(packed);
    return true;
  }
  out.resize(st.size);
  libdeflate_decompressor* d = libdeflate_alloc_decompressor();
  auto r = libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), out.size(), nullptr);
  libdeflate_free_decompressor(d);
  return r == LIBDEFLATE_SUCCESS;
}

void appendText(std::string& out, std::string_view xml) {
  static const std::pair<std::string_view, char> named[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (size_t i = 0; i < xml.size();) {
    size_t amp = xml.find('&', i);
    out.append(xml.substr(i, amp - i));
    if (amp == std::string_view::npos) break;
    // A reference this scan does not know stays as it stands.
    out += '&';
    i = amp + 1;
    for (auto& [ref, c] : named)
      if (xml.substr(amp, ref.size()) == ref) {
        out.back() = c;
        i = amp + ref.size();
        break;
      }
  }
}

// Whether `xml` has the tag `name` at `at` (not a longer name that starts so).
bool tagAt(std::string_view xml, size_t at, std::string_view name) {
  size_t end = at + name.size();
  return xml.substr(at, name.size()) == name && end < xml.size() && (xml[end] == ' ' || xml[end] == '>' || xml[end] == '/');
}

// The cells of a workbook as a C reader keeps them: views into the unpacked
// parts, a text of its own only where an entity had to be replaced, the rows
// one after another in one array.
struct FloorSheet {
  std::string shared, sheet;
  std::deque<std::string> own;
  std::vector<std::string_view> cells;
  std::vector<size_t> starts;  // where each row's cells begin
};

// The text of every <t> in [from, to) of `xml`, joined: a view where it is
// one run without entities.
std::string_view texts(FloorSheet& f, std::string_view xml, size_t from, size_t to) {
  std::string_view one;
  std::string* joined = nullptr;
  for (size_t q = xml.find("<t", from); q < to; q = xml.find("<t", q + 1)) {
    if (!tagAt(xml, q, "<t")) continue;
    size_t gt = xml.find('>', q);
    if (gt >= to || xml[gt - 1] == '/') continue;
    size_t close = xml.find("</t>", gt);
    if (close == std::string_view::npos) break;
    std::string_view run = xml.substr(gt + 1, close - gt - 1);
    q = close;
    if (!joined && one.empty() && run.find('&') == std::string_view::npos) {
      one = run;
      continue;
    }
    if (!joined) joined = &f.own.emplace_back(one);
    appendText(*joined, run);
  }
  return joined ? std::string_view(*joined) : one;
}

// The least a reader of this workbook must do, as a C reader would: unpack
// the sheet and the shared strings whole with libdeflate, and scan each once
// on this thread into rows of cells, shared strings put in. No number
// formats, no limits, no checks beyond what the scan needs; false when the
// parts are missing.
bool floorRead(const std::string& bytes, FloorSheet& f) {
  zip_error_t e;
  zip_error_init(&e);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &e);
  zip_t* z = src ? zip_open_from_source(src, ZIP_RDONLY, &e) : nullptr;
  if (!z) {
    if (src) zip_source_free(src);
    return false;
  }
  bool got = unpack(z, "xl/sharedStrings.xml", f.shared) && unpack(z, "xl/worksheets/sheet1.xml", f.sheet);
  zip_close(z);
  if (!got) return false;

  std::vector<std::string_view> strings;
  std::string_view x = f.shared;
  for (size_t p = x.find("<si"); p != std::string_view::npos; p = x.find("<si", p)) {
    size_t end = x.find("</si>", p);
    if (end == std::string_view::npos) break;
    strings.push_back(texts(f, x, p, end));
    p = end;
  }

  std::string_view v = f.sheet;
  size_t start = 0;  // the current row's first cell
  for (size_t p = v.find('<', v.find("<sheetData")); p != std::string_view::npos; p = v.find('<', p + 1)) {
    if (tagAt(v, p, "<row")) {
      start = f.cells.size();
      f.starts.push_back(start);
      continue;
    }
    if (!tagAt(v, p, "<c") || f.starts.empty()) continue;
    size_t gt = v.find('>', p);
    if (gt == std::string_view::npos) break;
    std::string_view attrs = v.substr(p, gt - p);
    size_t col = 0;
    if (size_t r = attrs.find(" r=\""); r != std::string_view::npos)
      for (size_t i = r + 4; i < attrs.size() && attrs[i] >= 'A' && attrs[i] <= 'Z'; ++i)
        col = col * 26 + size_t(attrs[i] - 'A' + 1);
    col = col ? col - 1 : f.cells.size() - start;
    if (f.cells.size() - start <= col) f.cells.resize(start + col + 1);
    std::string_view& cell = f.cells[start + col];
    p = gt;
    if (v[gt - 1] == '/') continue;
    size_t close = v.find("</c>", gt);
    if (close == std::string_view::npos) break;
    if (attrs.find(" t=\"inlineStr\"") != std::string_view::npos) {
      cell = texts(f, v, gt, close);
    } else if (size_t at = v.find("<v>", gt); at < close) {
      std::string_view value = v.substr(at + 3, v.find("</v>", at) - at - 3);
      if (attrs.find(" t=\"s\"") != std::string_view::npos) {
        size_t i = 0;
        for (char c : value) i = i * 10 + size_t(c - '0');
        if (i < strings.size()) cell = strings[i];
      } else if (value.find('&') == std::string_view::npos) {
        cell = value;
      } else {
        appendText(f.own.emplace_back(), value);
        cell = f.own.back();
      }
    }
    p = close;
  }
  return true;
}

// Seconds SheetJS takes to read the file (node's own start left out), from
// the copy that bench/run.sh installs in bench/node.
double sheetjsRead(const std::string& file) {
  const char* env = std::getenv("BENCH_NODE");
  std::string mod = env && *env ? env : (std::filesystem::path(__FILE__).parent_path() / "node").string();
  if (!std::filesystem::exists(mod + "/node_modules/xlsx")) {
    std::fprintf(stderr, "no xlsx package in %s: bench/run.sh installs it\n", mod.c_str());
    return -1;
  }
  std::string out = file + ".time";
  std::string script =
      "const X=require('" + mod + "/node_modules/xlsx');const fs=require('fs');const b=fs.readFileSync('" + file +
      "');const t=process.hrtime.bigint();X.read(b,{type:'buffer'});"
      "fs.writeFileSync('" + out + "',String(Number(process.hrtime.bigint()-t)/1e9));";
  std::string cmd = "node --max-old-space-size=8192 -e \"" + script + "\"";
  if (std::system(cmd.c_str()) != 0) return -1;
  std::ifstream in(out);
  double s = -1;
  in >> s;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  size_t rows = quick() ? 20000 : 250000;
  std::string dir = tempDir();
  std::string book = dir + "/contacts.xlsx";
  if (!writeWorkbook(book, rows)) {
    failed("workbook import", "could not write the workbook", kGoal);
    return 0;
  }
  std::string bytes;
  {
    std::ifstream in(book, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string work = "workbook import, " + std::to_string(rows) + " rows (" + std::to_string(bytes.size() / 1000000) +
                     " MB .xlsx), POST /api/contacts/import";

  // The rows the import stores, read as the import reads them; not timed.
  auto file = quillomar::contacts::readContactFile(quillomar::contacts::FileKind::Xlsx, bytes, "");
  auto contacts = file ? floorContacts(file->rows, "60") : std::vector<FloorContact>{};
  std::string empty = dir + "/empty.db";
  if (contacts.empty() || !emptyAppDb(empty)) {
    failed(work, "the floor's rows or its empty app.db could not be made", kGoal);
    return 0;
  }
  // The floor's scan reads the text cells as the program's reader does.
  {
    FloorSheet sheet;
    size_t wrong = floorRead(bytes, sheet) && sheet.starts.size() == file->rows.size() ? 0 : 1;
    for (size_t r = 0; wrong == 0 && r < sheet.starts.size(); ++r) {
      size_t end = r + 1 < sheet.starts.size() ? sheet.starts[r + 1] : sheet.cells.size();
      for (size_t c : {0, 2, 3, 4, 7}) {
        std::string_view got = sheet.starts[r] + c < end ? sheet.cells[sheet.starts[r] + c] : "";
        if (got != (c < file->rows[r].size() ? file->rows[r][c] : "")) ++wrong;
      }
    }
    if (wrong) {
      failed(work, "the floor's read of the workbook is not the program's", kGoal);
      return 0;
    }
  }
  double anchor = sheetjsRead(book);

  // The import and its floor take turns, each into a fresh database, so a
  // swing of the machine's speed falls on both; the best of each counts.
  Best ours, reading, writing, reader;
  TimedImport last;
  bool floorFailed = false;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    bool read;
    size_t found;
    {
      FloorSheet sheet;
      read = floorRead(bytes, sheet);
      found = sheet.starts.size();
    }
    double r = seconds(start);
    if (!read || found != file->rows.size()) {
      std::fprintf(stderr, "the floor's read found %zu rows, the program's reader %zu\n", found, file->rows.size());
      floorFailed = true;
      break;
    }
    double w = writeFloor(empty, dir + "/floor.db", contacts, "60");
    if ((floorFailed = w < 0)) break;
    reading.take(r);
    writing.take(w);

    // Reader against reader: the same file through the import's workbook
    // reader alone, in this process, without the database.
    start = std::chrono::steady_clock::now();
    if (auto t = quillomar::contacts::parseXLSX(bytes)) {
      double p = seconds(start);
      t->clear();
      reader.take(p);
    }

    // End to end: the page's Base64 of the file, the request, the import.
    last = timeImport(bin, dir + "/data" + std::to_string(round), freePort(), [&](Server& s) {
      std::string body = "{\"countryCode\":\"60\",\"xlsx\":\"" + quillomar::base64Encode(bytes) + "\"}";
      return s.post("/api/contacts/import", body);
    });
    if (last.seconds < 0) break;
    ours.take(last.seconds);
  }

  if (floorFailed) {
    failed(work, "the floor could not be measured", kGoal);
  } else if (last.seconds < 0) {
    std::fprintf(stderr, "import failed: %s\n", last.answer.c_str());
    failed(work, "the import did not answer 200", kGoal);
  } else if (auto why = differences(last.stored, dir + "/floor.db"); !why.empty()) {
    std::fprintf(stderr, "the floor did not write what the import stored: %s\n", why.c_str());
    failed(work, "the floor's rows are not the import's", kGoal);
  } else {
    double floor = reading.value + writing.value;
    report(work, ours.value, "s", floor, kGoal, ours.value <= 1.15 * floor);
    part("↳ against the write floor alone", ours.value, "s", writing.value);
    part("↳ of the floor, reading the workbook (libzip, libdeflate and a scan, one thread)", reading.value, "s", -1);
    if (anchor > 0) part("↳ against SheetJS reading the same file", ours.value, "s", anchor);
    if (reader.value > 0)
      part("↳ of it, reading the workbook alone (the program's reader, in process)", reader.value, "s", anchor);
  }
  (void)std::system(("rm -rf " + dir).c_str());
  return 0;
}
