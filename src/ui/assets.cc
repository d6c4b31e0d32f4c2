/*
 * Answers requests for the page's files from the data built into the binary, without touching the
 * disk. Three shared files get routes of their own through asset(); the rest are looked up in a
 * fixed table by servePageFile(), so a path outside both gets a 404. The guide is the one file
 * changed before serving: its marks are filled in once and the result is kept for later requests.
 */
#include "ui/assets.h"

#include "ui/embedded.h"

namespace quillomar::ui {
namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kScript = "text/javascript; charset=utf-8";
constexpr std::string_view kStyle = "text/css; charset=utf-8";

// The request path, the embedded file's name and its content type.
struct PageFile {
  std::string_view path, name, type;
};
// guide-notices.html is only a part of the guide, never served alone.
constexpr PageFile kPageFiles[] = {
    {"/", "index.html", kHtml},
    {"/index.html", "index.html", kHtml},
    {"/guide.html", "guide.html", kHtml},
    {"/lang.js", "lang.js", kScript},
    {"/shell.js", "shell.js", kScript},
    {"/screens-accounts.js", "screens-accounts.js", kScript},
    {"/screens-send.js", "screens-send.js", kScript},
    {"/screens-hours.js", "screens-hours.js", kScript},
    {"/screens-campaigns.js", "screens-campaigns.js", kScript},
    {"/screens-contacts.js", "screens-contacts.js", kScript},
    {"/screens-reports.js", "screens-reports.js", kScript},
    {"/attachments.js", "attachments.js", kScript},
    {"/recorder.js", "recorder.js", kScript},
    {"/player.js", "player.js", kScript},
    {"/screens.css", "screens.css", kStyle},
};

// The handler runs long after this call returns, so it captures name and type by value. "no-cache"
// lets a browser keep a copy but makes it ask again before using it.
void asset(http::Router& r, const std::string& path, std::string name, std::string type) {
  r.get(path, [name, type](http::Ctx& c) {
    auto data = embedded(name);
    if (!data) return http::plain(c.res, 404, "404 page not found");
    c.setHeader("Cache-Control", "no-cache");
    c.res.status = 200;
    c.res.set_content(std::string(*data), type);
  });
}

// Escapes for a double-quoted attribute value. Working by character, it never escapes its own
// output: a&b becomes a&amp;b.
std::string attributeText(std::string_view s) {
  std::string out;
  for (char ch : s) {
    if (ch == '&') out += "&amp;";
    else if (ch == '"') out += "&quot;";
    else if (ch == '<') out += "&lt;";
    else out += ch;
  }
  return out;
}

// The search resumes after the inserted text, so a replacement that contains the mark cannot loop
// for ever.
void replaceAll(std::string& text, std::string_view mark, std::string_view with) {
  for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size()))
    text.replace(at, mark.size(), with);
}

}  // namespace

std::optional<std::string_view> embedded(std::string_view name) {
  for (const auto& f : embeddedFiles())
    if (f.name == name) return f.data;
  return std::nullopt;
}

// base-uri, form-action and frame-ancestors are spelled out because default-src does not cover
// them.
const std::string& pagePolicy() {
  // Scripts only from the page's own files: an injected inline script or
  // handler attribute never runs.
  static const std::string policy =
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
      "media-src 'self' blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
      "form-action 'self'; frame-ancestors 'none'";
  return policy;
}

const std::string& guidePage() {
  static const std::string page = [] {
    std::string text(embedded("guide.html").value_or(""));
    std::string notices(embedded("guide-notices.html").value_or(""));
    while (!notices.empty() && notices.back() == '\n') notices.pop_back();
    // The notices go in first, so a support mark inside them is filled by the next step. They are
    // inserted as HTML, while the link is escaped.
    replaceAll(text, "{{notices}}", notices);
    replaceAll(text, "{{support}}", attributeText(QUILLOMAR_SUPPORT_LINK));
    return text;
  }();
  return page;
}

void addAssetRoutes(http::Router& r) {
  asset(r, "/base.css", "base.css", std::string(kStyle));
  asset(r, "/base.js", "base.js", std::string(kScript));
  asset(r, "/icon.svg", "icon.svg", "image/svg+xml");
}

// Only GET and HEAD look in the table; another method ends in the same 404 as an unknown path.
void servePageFile(http::Ctx& c) {
  const PageFile* file = nullptr;
  if (c.req.method == "GET" || c.req.method == "HEAD")
    for (const auto& f : kPageFiles)
      if (c.req.path == f.path) file = &f;
  auto data = file ? embedded(file->name) : std::nullopt;
  // Done only when the embedded guide exists, so a build without it answers 404. The view stays
  // valid because guidePage() returns a static string.
  if (data && file->name == "guide.html") data = guidePage();
  if (!data) return http::plain(c.res, 404, "404 page not found");
  c.res.status = 200;
  c.res.set_content(std::string(*data), std::string(file->type));
}

}  // namespace quillomar::ui
