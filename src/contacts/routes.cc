#include "contacts/routes.h"

#include <cctype>
#include <optional>

#include "contacts/csv_writer.h"
#include "contacts/importer.h"
#include "contacts/phone.h"
#include "contacts/store.h"
#include "core/memory.h"

namespace quillomar::contacts {
namespace {

constexpr size_t kMaxImportBody = 31457280;  // 30 MiB
constexpr const char* kUnreadableBody = "The request could not be read";

bool sameKey(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && !b[i];
}

// The body's value for `key`, matched without regard to letter case (an exact
// match first); null when absent.
const json* member(const json& body, const char* key) {
  if (!body.is_object()) return nullptr;
  if (auto it = body.find(key); it != body.end()) return &*it;
  for (auto it = body.begin(); it != body.end(); ++it)
    if (sameKey(it.key(), key)) return &*it;
  return nullptr;
}

std::string text(const json& body, const char* key) {
  const json* v = member(body, key);
  if (!v) return "";
  if (v->is_string()) return v->get<std::string>();
  if (v->is_number()) return v->dump();
  return "";
}

// The request body as a JSON object, or nullopt after answering 400.
std::optional<json> readObject(http::Ctx& c, size_t limit, const char* message) {
  auto body = c.body(limit);
  if (!body) {
    fail(c.res, 400, message);
    return std::nullopt;
  }
  auto v = parseJSON(*body);
  if (!v || !v->is_object()) {
    fail(c.res, 400, message);
    return std::nullopt;
  }
  return v;
}

int64_t idParam(http::Ctx& c) {
  const std::string s = c.param(0);
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoll(s);
}

void list(App& app, http::Ctx& c) {
  auto out = listContacts(*app.db, c.query("q"), c.query("tag"));
  if (!out) return fail(c.res, 500, out.message());
  writeJSON(c.res, 200, *out);
}

void add(App& app, http::Ctx& c) {
  auto body = readObject(c, http::kMaxBody, kUnreadableBody);
  if (!body) return;
  auto r = addContact(*app.db, text(*body, "phone"), text(*body, "name"), text(*body, "countryCode"));
  if (!r) return fail(c.res, r.error().kind == kBadInput ? 400 : 500, r.message());
  writeJSON(c.res, 200, ojson{{"ok", true}, {"existing", r->existing}});
}

void putTags(App& app, http::Ctx& c) {
  auto body = readObject(c, http::kMaxBody, kUnreadableBody);
  if (!body) return;
  // A body without the tags text would clear them all.
  if (const json* t = member(*body, "tags"); !t || !t->is_string()) return fail(c.res, 400, kUnreadableBody);
  if (auto st = setTags(*app.db, idParam(c), text(*body, "tags")); !st) return fail(c.res, 500, st.message());
  writeJSON(c.res, 200, okBody());
}

void patch(App& app, http::Ctx& c) {
  auto body = readObject(c, http::kMaxBody, kUnreadableBody);
  if (!body) return;
  // Opting in re-subscribes someone who may have replied STOP, so only a
  // plain false or 0 does it; a body that says neither is refused.
  const json* v = member(*body, "opted_out");
  std::optional<bool> out;
  if (v && v->is_boolean()) out = v->get<bool>();
  else if (v && v->is_number() && (v->get<double>() == 0 || v->get<double>() == 1)) out = v->get<double>() == 1;
  if (!out) return fail(c.res, 400, kUnreadableBody);
  setOptedOut(*app.db, idParam(c), *out);
  writeJSON(c.res, 200, okBody());
}

void importFile(App& app, http::Ctx& c) {
  auto body = readObject(c, kMaxImportBody, "The file is too large or could not be read");
  if (!body) return;
  // Without a file there is nothing to import, and the country code must not be saved.
  const json* csv = member(*body, "csv");
  const json* xlsx = member(*body, "xlsx");
  if (!(csv && csv->is_string()) && !(xlsx && xlsx->is_string()))
    return fail(c.res, 400, "The file is too large or could not be read");
  UploadRequest req{text(*body, "csv"), text(*body, "xlsx"), text(*body, "countryCode"), text(*body, "tag")};
  body.reset();  // the decoded file can be large; free it before importing
  auto r = importUpload(*app.db, req);
  memory::releaseSoon(*app.db);
  if (!r) return fail(c.res, 400, r.message());
  writeJSON(c.res, 200, ojson{{"imported", r->imported}, {"invalid", r->invalid}});
}

void loadFolder(App& app, http::Ctx& c) {
  auto body = readObject(c, http::kMaxBody, kUnreadableBody);
  if (!body) return;
  std::string cc = digitsOnly(text(*body, "countryCode"));
  db::saveSetting(*app.db, "country_code", cc);
  ojson files = ojson::array();
  for (auto& r : importFolder(*app.db, cc)) files.push_back(toJSON(r));
  memory::releaseSoon(*app.db);
  writeJSON(c.res, 200, ojson{{"folder", programFolder()}, {"files", std::move(files)}});
}

void settings(App& app, http::Ctx& c) {
  auto [cc, found] = db::getSetting(*app.db, "country_code");
  writeJSON(c.res, 200, ojson{{"countryCode", found ? cc : "60"}, {"folder", programFolder()}});
}

}  // namespace

void addRoutes(App& app, http::Router& r) {
  r.get("/api/contacts.csv", [&app](http::Ctx& c) {
    auto rows = exportRows(*app.db);
    if (!rows) return fail(c.res, 500, rows.message());
    sendCSV(c.res, "contacts.csv", *rows);
  });
  r.get("/api/contacts", [&app](http::Ctx& c) { list(app, c); });
  r.post("/api/contacts", [&app](http::Ctx& c) { add(app, c); });
  r.post("/api/contacts/import", [&app](http::Ctx& c) { importFile(app, c); });
  r.post("/api/contacts/load-folder", [&app](http::Ctx& c) { loadFolder(app, c); });
  r.get("/api/settings", [&app](http::Ctx& c) { settings(app, c); });
  r.put("/api/contacts/{id}/tags", [&app](http::Ctx& c) { putTags(app, c); });
  r.patch("/api/contacts/{id}", [&app](http::Ctx& c) { patch(app, c); });
  r.del("/api/contacts", [&app](http::Ctx& c) {
    auto n = deleteAllContacts(*app.db);
    if (!n) return fail(c.res, 500, n.message());
    writeJSON(c.res, 200, ojson{{"deleted", *n}});
  });
  r.del("/api/contacts/{id}", [&app](http::Ctx& c) {
    (void)deleteContact(*app.db, idParam(c));
    writeJSON(c.res, 200, okBody());
  });
}

}  // namespace quillomar::contacts
