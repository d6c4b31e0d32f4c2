// HTTP routes of the contacts subsystem: the contact list, tags, opt-out,
// delete, the CSV export, file import, the folder import and the settings the
// import screen shows.
#pragma once
#include "core/app.h"
#include "core/http.h"

namespace quillomar::contacts {

void addRoutes(App& app, http::Router& r);

}  // namespace quillomar::contacts
