#include "maintenance/routes.h"

#include <ctime>

#include "contacts/importer.h"
#include "core/files.h"
#include "core/lifecycle.h"
#include "core/platform.h"
#include "maintenance/data.h"
#include "maintenance/manifest.h"
#include "maintenance/support.h"
#include "maintenance/updater.h"
#include "media/store.h"
#include "whatsapp/accounts.h"

namespace quillomar::maintenance {
namespace {

void getUpdate(App& app, http::Ctx& c) { writeJSON(c.res, 200, toJSON(app.updater->Check())); }

void postUpdate(App& app, http::Ctx& c) {
  Updater& u = *app.updater;
  (void)u.Check();
  // One reading of the offer: a check from another page in between must not
  // change what is installed.
  auto offer = u.Offered();
  if (auto st = u.Apply(offer); !st) return http::failWith(c.res, st.error());
  writeJSON(c.res, 200, ojson{{"restarting", offer.version}});
}

void getServer(App& app, http::Ctx& c) { writeJSON(c.res, 200, toJSON(app.updater->Test())); }

void getSupport(App& app, http::Ctx& c) {
  SupportInput in{app.db.get(), app.cfg.dataDir, lifecycle::appDir(), {}, std::time(nullptr)};
  if (app.accounts) in.accounts = app.accounts->list();
  auto zip = supportFile(in);
  if (!zip) return http::failWith(c.res, zip.error());
  c.res.status = 200;
  c.res.set_content(std::move(*zip), "application/zip");
  c.setHeader("Content-Disposition", "attachment; filename=\"" + supportFileName(in.now) + "\"");
}

void getData(App& app, http::Ctx& c) { writeJSON(c.res, 200, dataCounts(*app.db, app.cfg.dataDir)); }

// The page sends {"what": ...}.
std::string choiceOf(const std::string& body) {
  auto j = parseJSON(body);
  const json* v = j ? http::member(*j, "what") : nullptr;
  return v && v->is_string() ? v->get<std::string>() : "";
}

void clear(App& app, http::Ctx& c) {
  auto body = c.body();
  ClearSteps steps;
  steps.dataDir = app.cfg.dataDir;
  if (app.media) {
    steps.mediaFolder = app.media->folder();
    steps.mediaCleanup = [&app] { app.media->cleanup(); };
  }
  if (app.accounts) {
    steps.pruneAccounts = [&app] { return app.accounts->prune(); };
    steps.resetAccounts = [&app] { return app.accounts->reset(); };
  }
  auto st = clearData(*app.db, body ? choiceOf(*body) : "", steps);
  if (!st) return http::failWith(c.res, st.error());
  writeJSON(c.res, 200, okBody());
}

// Shown in the system's file manager on the computer the program runs on: the
// user keeps copies of the data folder and drops contact files beside the program.
void openFolder(http::Ctx& c, const std::string& folder) {
  if (folder.empty() || !files::exists(folder))
    return http::failWith(c.res, errNotFound("The folder could not be found."));
  platform::openFolder(folder);
  writeJSON(c.res, 200, okBody());
}

}  // namespace

void addRoutes(App& app, http::Router& r) {
  r.get("/api/update", [&app](http::Ctx& c) { getUpdate(app, c); });
  r.post("/api/update", [&app](http::Ctx& c) { postUpdate(app, c); });
  r.get("/api/server", [&app](http::Ctx& c) { getServer(app, c); });
  r.get("/api/support.zip", [&app](http::Ctx& c) { getSupport(app, c); });
  r.get("/api/data", [&app](http::Ctx& c) { getData(app, c); });
  r.post("/api/data/clear", [&app](http::Ctx& c) { clear(app, c); });
  r.post("/api/data/open", [&app](http::Ctx& c) { openFolder(c, app.cfg.dataDir); });
  r.post("/api/program/open", [](http::Ctx& c) { openFolder(c, contacts::programFolder()); });
}

}  // namespace quillomar::maintenance
