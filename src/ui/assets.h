// Serving the page: index.html, its scripts and style sheets, and guide.html as
// the page folder, base.css, base.js and icon.svg by exact path, and the
// Content-Security-Policy, which lets no inline script run.
#pragma once
#include <string>
#include <string_view>

#include "core/http.h"

namespace quillomar::ui {

// The CSP of every answer.
const std::string& pagePolicy();
// guide.html as served: its {{notices}} marks filled with guide-notices.html,
// written once for the three languages, and its {{support}} marks with the
// support address the build sets.
const std::string& guidePage();

void addAssetRoutes(http::Router& r);
// Every request no API route takes.
void servePageFile(http::Ctx& c);

}  // namespace quillomar::ui
