// Serving the page: index.html, lang.js and guide.html as the page folder,
// base.css, base.js and icon.svg by exact path, and the Content-Security-Policy
// computed from the inline script of index.html.
#pragma once
#include <string>
#include <string_view>

#include "core/http.h"

namespace quillomar::ui {

// The CSP for a given index.html text.
std::string policyFor(std::string_view indexHtml);
// The CSP of the embedded page, computed once.
const std::string& pagePolicy();

void addAssetRoutes(http::Router& r);
// Every request no API route takes.
void servePageFile(http::Ctx& c);

}  // namespace quillomar::ui
