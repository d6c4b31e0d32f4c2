#include "ui/assets.h"

#include "ui/embedded.h"

#include <openssl/sha.h>

#include "core/text.h"

namespace quillomar::ui {
namespace {

std::string sha256Base64(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return base64Encode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

void asset(http::Router& r, const std::string& path, std::string name, std::string type) {
  r.get(path, [name, type](http::Ctx& c) {
    auto data = embedded(name);
    if (!data) return http::plain(c.res, 404, "404 page not found");
    c.setHeader("Cache-Control", "no-cache");
    c.res.status = 200;
    c.res.set_content(std::string(*data), type);
  });
}

}  // namespace

std::optional<std::string_view> embedded(std::string_view name) {
  for (const auto& f : embeddedFiles())
    if (f.name == name) return f.data;
  return std::nullopt;
}

std::string policyFor(std::string_view html) {
  std::string list = "'self'";
  const std::string_view open = "<script>", close = "</script>";
  size_t pos = 0;
  while ((pos = html.find(open, pos)) != std::string_view::npos) {
    size_t start = pos + open.size();
    size_t end = html.find(close, start);
    if (end == std::string_view::npos) break;
    list += " 'sha256-" + sha256Base64(html.substr(start, end - start)) + "'";
    pos = end + close.size();
  }
  return "default-src 'self'; script-src " + list +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
         "media-src 'self' blob:; connect-src 'self'; object-src 'none'; base-uri 'none'; "
         "form-action 'self'; frame-ancestors 'none'";
}

const std::string& pagePolicy() {
  static const std::string policy = policyFor(embedded("index.html").value_or(""));
  return policy;
}

void addAssetRoutes(http::Router& r) {
  asset(r, "/base.css", "base.css", "text/css; charset=utf-8");
  asset(r, "/base.js", "base.js", "text/javascript; charset=utf-8");
  asset(r, "/icon.svg", "icon.svg", "image/svg+xml");
}

void servePageFile(http::Ctx& c) {
  const std::string& path = c.req.path;
  std::string name;
  std::string type;
  if (c.req.method == "GET" || c.req.method == "HEAD") {
    if (path == "/" || path == "/index.html") name = "index.html", type = "text/html; charset=utf-8";
    else if (path == "/guide.html") name = "guide.html", type = "text/html; charset=utf-8";
    else if (path == "/lang.js") name = "lang.js", type = "text/javascript; charset=utf-8";
    else if (path == "/screens-send.js") name = "screens-send.js", type = "text/javascript; charset=utf-8";
    else if (path == "/screens-contacts.js") name = "screens-contacts.js", type = "text/javascript; charset=utf-8";
    else if (path == "/screens-reports.js") name = "screens-reports.js", type = "text/javascript; charset=utf-8";
    else if (path == "/screens.css") name = "screens.css", type = "text/css; charset=utf-8";
  }
  auto data = name.empty() ? std::nullopt : embedded(name);
  if (!data) return http::plain(c.res, 404, "404 page not found");
  c.res.status = 200;
  c.res.set_content(std::string(*data), type);
}

}  // namespace quillomar::ui
