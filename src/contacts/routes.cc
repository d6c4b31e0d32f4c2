/*
 * Serves the contacts and settings API: handlers check the request, call the store, preview or
 * importer, and answer with JSON, or with a CSV stream for the export. When the body helper has
 * already answered an error, the handler just returns, so the request gets one answer. File and
 * folder imports share a single turn, which a preview takes as well, and a request that finds it
 * taken is refused at once.
 */
#include "contacts/routes.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <optional>

#include "contacts/csv_writer.h"
#include "contacts/importer.h"
#include "contacts/phone.h"
#include "contacts/preview.h"
#include "contacts/store.h"
#include "contacts/upload.h"
#include "core/memory.h"

namespace quillomar::contacts {
namespace {

constexpr size_t kMaxImportBody = 31457280;  // 30 MiB
constexpr const char* kUnreadableBody = "The request could not be read";

// A phone sent as a JSON number works too: 60123456789 is read as its digits. A missing member and
// one of another type both read as empty text, so a caller that must tell them from real empty
// text checks the member itself, as putTags does.
std::string text(const json& body, const char* key) {
  const json* v = http::member(body, key);
  if (!v) return "";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return v->dump();
  return "";
}

// The request body as a JSON object, or nullopt after answering 400.
std::optional<json> readObject(http::Ctx& c, size_t limit, const char* message) {
  auto body = c.body(limit);
  if (!body) {
    http::failWith(c.res, errBadInput(message));
    return std::nullopt;
  }
  auto v = parseJSON(*body);
  if (!v || !v->is_object()) {
    http::failWith(c.res, errBadInput(message));
    return std::nullopt;
  }
  return v;
}

int64_t idParam(http::Ctx& c) { return http::pathId(c.param(0)); }

void list(App& app, http::Ctx& c) {
  auto out = listContacts(*app.db, c.query("q"), c.query("tag"));
  if (!out) return http::failWith(c.res, out.error());
  writeJSON(c.res, 200, *out);
}

void add(App& app, http::Ctx& c) {
  auto body = readObject(c, http::kMaxBody, kUnreadableBody);
  if (!body) return;
  auto r = addContact(*app.db, text(*body, "phone"), text(*body, "name"), text(*body, "countryCode"));
  if (!r) return http::failWith(c.res, r.error());
  writeJSON(c.res, 200, ojson{{"ok", true}, {"existing", r->existing}});
}

void putTags(App& app, http::Ctx& c) {
  auto body = readObject(c, http::kMaxBody, kUnreadableBody);
  if (!body) return;
  // A body without the tags text would clear them all.
  if (const json* t = http::member(*body, "tags"); !t || !t->is_string())
    return http::failWith(c.res, errBadInput(kUnreadableBody));
  if (auto st = setTags(*app.db, idParam(c), text(*body, "tags")); !st) return http::failWith(c.res, st.error());
  writeJSON(c.res, 200, okBody());
}

void patch(App& app, http::Ctx& c) {
  auto body = readObject(c, http::kMaxBody, kUnreadableBody);
  if (!body) return;
  // Opting in re-subscribes someone who may have replied STOP, so only a
  // plain false or 0 does it; a body that says neither is refused.
  const json* v = http::member(*body, "opted_out");
  // There are three outcomes: false or 0 opts in, true or 1 opts out, and anything else, such as 2
  // or the text "1", leaves this empty and is refused.
  std::optional<bool> out;
  if (v && v->is_boolean()) out = v->get<bool>();
  else if (v && v->is_number() && (v->get<double>() == 0 || v->get<double>() == 1)) out = v->get<double>() == 1;
  if (!out) return http::failWith(c.res, errBadInput(kUnreadableBody));
  if (auto st = setOptedOut(*app.db, idParam(c), *out); !st) return http::failWith(c.res, st.error());
  writeJSON(c.res, 200, okBody());
}

// One import at a time: each may take the whole import memory budget, so a
// second one waits for none and is refused.
std::atomic<bool> gImporting{false};
constexpr const char* kImportBusy = "Another import is running. Try again when it has finished.";

struct ImportTurn {
  // exchange sets the flag and returns its former value in one step, so of two requests arriving
  // together just one sees false and holds the turn.
  bool held = !gImporting.exchange(true);
  ~ImportTurn() {
    // A refused request must not clear the flag, or it would end the turn of the import still
    // running.
    if (held) gImporting = false;
  }
};

// The two counts older callers read, then what became of every row.
ojson importAnswer(const ImportCounts& r) {
  ojson skipped = ojson::array();
  for (auto& s : r.skipped) skipped.push_back(ojson{{"row", s.row}, {"value", s.value}, {"reason", s.reason}, {"cells", s.cells}});
  ojson o{{"imported", r.imported}, {"invalid", r.invalid}, {"created", r.created}, {"updated", r.updated},
          {"repeats", r.repeats},   {"blank", r.blank},     {"skipped", std::move(skipped)}};
  if (!r.file.encoding.empty()) o["encoding"] = r.file.encoding;
  return o;
}

void importFile(App& app, http::Ctx& c) {
  constexpr const char* kUnreadableFile = "The file is too large or could not be read";
  // Taken before the body is read, so a refused upload is not buffered here; the destructor gives
  // the turn back on whichever path returns.
  ImportTurn turn;
  if (!turn.held) return http::failWith(c.res, errTooSoon(kImportBusy));
  // Sized from the announced length, so a large file arrives without the
  // buffer growing over and over; decoded in place, so it is never copied.
  std::string body;
  size_t announced = 0;
  std::string length = c.req.get_header_value("Content-Length");
  // A length that is missing, not a number or too big for size_t leaves announced at 0, and the
  // body then grows as it arrives.
  std::from_chars(length.data(), length.data() + length.size(), announced);
  // The length is what the client claims, so the reservation is capped: an announced 100 MiB
  // reserves 30 MiB.
  body.reserve(std::min(announced, kMaxImportBody));
  auto st = c.readBody([&](const char* d, size_t n) { body.append(d, n); return true; }, kMaxImportBody);
  if (!st) return http::failWith(c.res, errBadInput(kUnreadableFile));
  auto upload = decodeUploadBody(body);
  // Without a file there is nothing to import, and the country code must not be saved.
  if (!upload || !upload->hasFile) return http::failWith(c.res, errBadInput(kUnreadableFile));
  // The request holds the address of body, so body has to outlive the preview or import; it is
  // moved away only after importUpload has returned.
  UploadRequest req{upload->csv,      upload->xlsx,     upload->countryCode, upload->tag,   upload->vcf,
                    upload->csvBytes, upload->vcfBytes, upload->lang,        upload->sheet, upload->phoneColumn,
                    &body};
  if (upload->preview) {
    auto p = previewUpload(*app.db, req);
    memory::releaseSoon(*app.db);
    if (!p) return http::failWith(c.res, p.error());
    return writeJSON(c.res, 200, ojson{{"preview", toJSON(*p)}});
  }
  auto r = importUpload(*app.db, req);
  // The answer goes out once this returns; the body need not be unmapped first.
  memory::freeLater(std::move(body));
  memory::releaseSoon(*app.db);
  if (!r) return http::failWith(c.res, r.error());
  writeJSON(c.res, 200, importAnswer(*r));
}

void loadFolder(App& app, http::Ctx& c) {
  auto body = readObject(c, http::kMaxBody, kUnreadableBody);
  if (!body) return;
  ImportTurn turn;
  if (!turn.held) return http::failWith(c.res, errTooSoon(kImportBusy));
  std::string cc = digitsOnly(text(*body, "countryCode"));
  // Settings are saved before the folder is imported, so a failed save ends the request with
  // nothing imported. An empty or missing lang leaves the saved language alone.
  if (auto st = db::saveSetting(*app.db, "country_code", cc); !st) return http::failWith(c.res, st.error());
  std::string lang = text(*body, "lang");
  if (!lang.empty())
    if (auto st = db::saveSetting(*app.db, kImportLanguage, lang); !st) return http::failWith(c.res, st.error());
  ojson files = ojson::array();
  for (auto& r : importProgramFolder(*app.db, cc, lang)) files.push_back(toJSON(r));
  memory::releaseSoon(*app.db);
  writeJSON(c.res, 200, ojson{{"folder", programFolder()}, {"files", std::move(files)}});
}

void settings(App& app, http::Ctx& c) {
  auto [cc, found] = db::getSetting(*app.db, "country_code");
  // 60 is answered until a country code has been saved; one saved as empty is returned empty.
  writeJSON(c.res, 200, ojson{{"countryCode", found ? cc : "60"}, {"folder", programFolder()}});
}

}  // namespace

void addRoutes(App& app, http::Router& r) {
  r.get("/api/contacts.csv", [&app](http::Ctx& c) {
    // The header is read first, while a failure can still be answered as an ordinary error, and
    // its keys are copied into the callback so that the pages follow the same columns.
    auto header = exportHeader(*app.db);
    if (!header) return http::failWith(c.res, header.error());
    // The position is shared by pointer, so copies of the callback work on one value, which starts
    // at 0.
    auto after = std::make_shared<int64_t>(0);
    auto st = streamCSV(c.res, "contacts.csv", *header, [&app, keys = *header, after](CsvRows& rows) {
      return exportPage(*app.db, keys, *after, rows);
    });
    if (!st) return http::failWith(c.res, st.error());
  });
  r.get("/api/contacts", [&app](http::Ctx& c) { list(app, c); });
  r.post("/api/contacts", [&app](http::Ctx& c) { add(app, c); });
  // The route's limit matches the one importFile passes to readBody; change them together, or the
  // smaller one decides.
  r.post("/api/contacts/import", [&app](http::Ctx& c) { importFile(app, c); }).limit(kMaxImportBody);
  r.post("/api/contacts/load-folder", [&app](http::Ctx& c) { loadFolder(app, c); });
  r.get("/api/settings", [&app](http::Ctx& c) { settings(app, c); });
  r.put("/api/contacts/{id}/tags", [&app](http::Ctx& c) { putTags(app, c); });
  r.patch("/api/contacts/{id}", [&app](http::Ctx& c) { patch(app, c); });
  r.del("/api/contacts", [&app](http::Ctx& c) {
    auto n = deleteAllContacts(*app.db);
    if (!n) return http::failWith(c.res, n.error());
    writeJSON(c.res, 200, ojson{{"deleted", *n}});
  });
  r.del("/api/contacts/{id}", [&app](http::Ctx& c) {
    if (auto st = deleteContact(*app.db, idParam(c)); !st) return http::failWith(c.res, st.error());
    writeJSON(c.res, 200, okBody());
  });
}

}  // namespace quillomar::contacts
