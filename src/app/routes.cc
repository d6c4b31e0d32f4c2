// The route table of the whole program. Each line binds one method and path to
// the handler of the subsystem that owns it.
#include "campaigns/routes.h"
#include "contacts/routes.h"
#include "app/server.h"
#include "maintenance/routes.h"
#include "media/routes.h"
#include "ui/assets.h"
#include "whatsapp/routes.h"

namespace quillomar::server {

void registerRoutes(App& app, http::Router& r) {
  ui::addAssetRoutes(r);
  addCoreRoutes(app, r);
  contacts::addRoutes(app, r);
  whatsapp::addRoutes(app, r);
  media::addRoutes(app, r);
  campaigns::addRoutes(app, r);
  maintenance::addRoutes(app, r);
}

}  // namespace quillomar::server
