// The accounts and group-import routes of the web API.
#pragma once
#include "core/app.h"
#include "core/http.h"

namespace quillomar::whatsapp {

void addRoutes(App& app, http::Router& r);

}  // namespace quillomar::whatsapp
