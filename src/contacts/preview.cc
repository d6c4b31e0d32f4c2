/*
 * Works out what an import would do with an uploaded file and shapes the answer as JSON. The file
 * is read into a table whose first row is the header; the phone numbers of the data rows are
 * worked out in parallel, then the rows are classed in file order and compared with the stored
 * contacts. Counts and column roles come from the whole table, while names, tags and variables are
 * read for the first rows alone. The vector of numbers owns the text that the sets and lists here
 * view, so it must not change once classing begins.
 */
#include "contacts/preview.h"

#include <unordered_set>

#include "contacts/parallel.h"
#include "contacts/phone.h"
#include "contacts/tags.h"
#include "contacts/upload_file.h"
#include "core/text.h"

namespace quillomar::contacts {
namespace {

// Blank has no number and no reason, Invalid has a reason, Repeat has a number seen earlier in the
// file. New is provisional until the stored contacts are read, when it may turn into Update.
enum class Status : char { Blank, Invalid, New, Update, Repeat };

const char* statusText(Status s) {
  switch (s) {
    case Status::Blank: return "blank";
    case Status::Invalid: return "invalid";
    case Status::New: return "new";
    case Status::Update: return "update";
    case Status::Repeat: return "repeat";
  }
  return "";
}

// Which of `numbers` the contacts hold already. Reading every stored number
// is cheaper than looking each one up until the list is many times the file.
Result<std::unordered_set<std::string_view>> storedAmong(db::Db& db, const std::vector<std::string_view>& numbers) {
  std::unordered_set<std::string_view> found;
  if (numbers.empty()) return found;
  auto rd = db.read();
  auto total = rd.scalar("SELECT count(*) FROM contacts");
  if (!total) return total.error();
  int64_t contacts = total->value_or(0);
  if (contacts == 0) return found;
  // For 1000 numbers the whole table is scanned up to 8000 contacts; past that, one prepared
  // lookup runs per number.
  if (contacts <= int64_t(numbers.size()) * 8) {
    std::unordered_set<std::string_view> wanted(numbers.begin(), numbers.end());
    auto st = rd.prepare("SELECT phone FROM contacts");
    if (!st) return st.error();
    for (;;) {
      auto row = st->step();
      if (!row) return row.error();
      if (!*row) break;
      auto p = static_cast<const char*>(sqlite3_column_blob(st->raw(), 0));
      std::string_view phone(p ? p : "", size_t(sqlite3_column_bytes(st->raw(), 0)));
      // The set gets the caller's view, not the row's, because SQLite may reuse the column's bytes
      // at the next step.
      if (auto it = wanted.find(phone); it != wanted.end()) found.insert(*it);
    }
    return found;
  }
  auto st = rd.prepare("SELECT 1 FROM contacts WHERE phone = ?");
  if (!st) return st.error();
  for (auto n : numbers) {
    st->reset();
    st->bind(n);
    auto row = st->step();
    if (!row) return row.error();
    if (*row) found.insert(n);
  }
  return found;
}

}  // namespace

Result<ImportPreview> previewUpload(db::Db& db, const UploadRequest& req) {
  std::string cc = digitsOnly(req.countryCode);
  auto upload = readUpload(req);
  if (!upload) return upload.error();
  const FileInfo& info = upload->file.info;
  ImportPreview out;
  if (!info.sheet.empty()) out.sheet = info.sheet;
  out.sheets = info.sheets;
  if (!info.encoding.empty()) out.encoding = info.encoding;
  out.headerRow = int64_t(info.headerRow);
  const Table& table = upload->file.rows;
  if (table.empty()) return out;

  auto reader = RowReader::forHeader(table[0], upload->choice, false);
  if (!reader) return reader.error();
  size_t rows = table.size() - 1;

  // The numbers first, on several threads: they are all the whole-file counts need.
  std::vector<std::string> numbers(rows);
  std::vector<const char*> reasons(rows);
  // Extra threads need 20000 rows apiece, so 50000 rows use at most 2. Slices write to separate
  // elements of numbers and reasons, so no lock is needed.
  forSlices(rows, threadsFor(rows, 20000), [&](size_t, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) numbers[i] = reader->number(table[i + 1], cc, reasons[i]);
  });

  std::vector<Status> status(rows, Status::Blank);
  std::vector<std::string_view> firsts;
  {
    // The first row with a number decides its status and later ones are repeats, even when the
    // number is stored: a known number listed twice counts as one update and one repeat.
    std::unordered_set<std::string_view> seen;
    seen.reserve(rows);
    for (size_t i = 0; i < rows; ++i) {
      if (numbers[i].empty()) {
        status[i] = reasons[i] ? Status::Invalid : Status::Blank;
      } else if (seen.insert(numbers[i]).second) {
        status[i] = Status::New;
        firsts.push_back(numbers[i]);
      } else {
        status[i] = Status::Repeat;
      }
    }
  }
  auto known = storedAmong(db, firsts);
  if (!known) return known.error();
  // A file with nothing but a header has 0 rows and 0 blank ones, so the comparison after this
  // loop refuses it too.
  for (size_t i = 0; i < rows; ++i) {
    if (status[i] == Status::New && known->count(numbers[i])) status[i] = Status::Update;
    switch (status[i]) {
      case Status::Blank: ++out.counts.blank; break;
      case Status::Invalid: ++out.counts.invalid; break;
      case Status::New: ++out.counts.fresh; break;
      case Status::Update: ++out.counts.update; break;
      case Status::Repeat: ++out.counts.repeat; break;
    }
  }
  // The import refuses such a file before writing, so the preview does too.
  if (out.counts.blank == int64_t(rows)) return errBadInput(kNoDataRows);

  // The columns, with what the rows make of them: of several name columns the
  // rightmost gives the name, and a status column that only holds the
  // export's two values gives nothing.
  const Row& header = table[0];
  size_t lastName = kNoColumn;
  for (size_t i = 0; i < reader->columns().size(); ++i)
    if (reader->columns()[i].kind == HeaderKind::Name) lastName = i;
  for (size_t i = 0; i < reader->columns().size(); ++i) {
    const ColumnRead& c = reader->columns()[i];
    std::string role = c.role;
    if (c.kind == HeaderKind::Name && i != lastName) role = "ignored";
    if (role == "status") {
      bool exportOnly = true;
      // Table row r belongs to numbers[r - 1], as row 0 is the header. Rows without a number have
      // no say, and the scan stops at the first value that is not the export's.
      for (size_t r = 1; r < table.size() && exportOnly; ++r) {
        if (i >= table[r].size() || numbers[r - 1].empty()) continue;
        std::string v = trimUnicodeSpace(table[r][i]);
        exportOnly = v.empty() || v == "opted in" || v == "opted out";
      }
      role = exportOnly ? "ignored" : "variable";
    }
    out.columns.push_back({header[i], c.key, role});
  }

  std::vector<std::string> extra = splitTags(req.tag);
  size_t phoneCol = reader->phoneColumn();
  for (size_t i = 0; i < rows && i < kPreviewRows; ++i) {
    const Row& row = table[i + 1];
    RowRead read = reader->read(row, cc, extra);
    PreviewRow p;
    // With the header on row 1 the first data row is 2; with the header on row 3 it is 4.
    p.row = int64_t(i + 1) + out.headerRow;
    p.status = statusText(status[i]);
    if (status[i] == Status::Invalid) {
      // A row too short to reach the phone column shows an empty cell.
      p.phone = phoneCol < row.size() ? trimUnicodeSpace(row[phoneCol]) : "";
      p.reason = reasons[i];
    } else {
      p.phone = std::move(read.phone);
    }
    // A blank row keeps its place in the list but shows no name, tags or variables.
    if (status[i] != Status::Blank) {
      p.name = std::move(read.name);
      p.tags = std::move(read.tags);
      p.vars = std::move(read.vars);
    }
    out.rows.push_back(std::move(p));
  }
  return out;
}

ojson toJSON(const ImportPreview& p) {
  ojson columns = ojson::array();
  for (auto& c : p.columns) columns.push_back(ojson{{"header", c.header}, {"key", c.key}, {"role", c.role}});
  ojson rows = ojson::array();
  for (auto& r : p.rows) {
    // Variables that are empty or do not parse as an object go out as an empty object, so the
    // field keeps one type.
    ojson vars = ojson::object();
    if (!r.vars.empty())
      if (auto v = parseJSON(r.vars); v && v->is_object()) vars = ojson(*v);
    rows.push_back(ojson{{"row", r.row},
                         {"phone", r.phone},
                         {"name", r.name},
                         {"tags", r.tags},
                         {"vars", std::move(vars)},
                         {"status", r.status},
                         {"reason", r.reason}});
  }
  // A sheet or encoding that was not set goes out as null rather than being left out, and the
  // count called fresh goes out as "new".
  return ojson{{"sheet", p.sheet ? ojson(*p.sheet) : ojson(nullptr)},
               {"sheets", p.sheets},
               {"encoding", p.encoding ? ojson(*p.encoding) : ojson(nullptr)},
               {"headerRow", p.headerRow},
               {"columns", std::move(columns)},
               {"rows", std::move(rows)},
               {"counts", ojson{{"new", p.counts.fresh},
                                {"update", p.counts.update},
                                {"repeat", p.counts.repeat},
                                {"invalid", p.counts.invalid},
                                {"blank", p.counts.blank}}}};
}

}  // namespace quillomar::contacts
