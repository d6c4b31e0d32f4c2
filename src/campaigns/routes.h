// The campaign engine's routes: templates, campaigns and their recipients,
// reports and exports, the test send, and the inbox.
#pragma once
#include "core/app.h"
#include "core/http.h"

namespace quillomar::campaigns {

void addRoutes(App& app, http::Router& r);

}  // namespace quillomar::campaigns
