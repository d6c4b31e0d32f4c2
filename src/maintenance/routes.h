// Routes of the maintenance screens: updates, the update server's state, the
// support file and the stored-data counts and clearing.
#pragma once
#include "core/app.h"
#include "core/http.h"

namespace quillomar::maintenance {

void addRoutes(App& app, http::Router& r);

}  // namespace quillomar::maintenance
