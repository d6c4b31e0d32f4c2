#include "maintenance/routes.h"

#include "maintenance/manifest.h"
#include "maintenance/updater.h"

namespace quillomar::maintenance {
namespace {

void getUpdate(App& app, http::Ctx& c) { writeJSON(c.res, 200, toJSON(app.updater->Check())); }

void postUpdate(App& app, http::Ctx& c) {
  Updater& u = *app.updater;
  (void)u.Check();
  if (!newer(u.Latest(), u.current())) return fail(c.res, 400, "You already have the latest version.");
  if (auto st = u.Apply(); !st) return fail(c.res, 500, st.message());
  writeJSON(c.res, 200, ojson{{"restarting", u.Latest()}});
}

void getServer(App& app, http::Ctx& c) { writeJSON(c.res, 200, toJSON(app.updater->Test())); }

}  // namespace

void addRoutes(App& app, http::Router& r) {
  r.get("/api/update", [&app](http::Ctx& c) { getUpdate(app, c); });
  r.post("/api/update", [&app](http::Ctx& c) { postUpdate(app, c); });
  r.get("/api/server", [&app](http::Ctx& c) { getServer(app, c); });
}

}  // namespace quillomar::maintenance
