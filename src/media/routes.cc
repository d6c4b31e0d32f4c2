#include "media/routes.h"

#include <algorithm>
#include <charconv>

#include "core/log.h"
#include "core/text.h"
#include "media/serve.h"
#include "media/sniff.h"
#include "media/store.h"

namespace quillomar::media {
namespace {

// The sandbox keeps an uploaded page or SVG opened on its own from running
// scripts, sending forms or reaching the API with the program's origin.
constexpr const char* kFilePolicy =
    "default-src 'none'; img-src 'self'; media-src 'self'; style-src 'unsafe-inline'; sandbox";

// Every failure of an upload or a preview is answered as a bad request, a
// failed write's too: the page shows its text as the reason.
Error refused(const Error& e) { return errBadInput(e.message); }

void upload(App& app, http::Ctx& c) {
  auto body = c.body(kMaxUpload);
  if (!body) {
    if (body.error().code == ErrorCode::kBodyTooLarge)
      return http::failWith(c.res, errBadInput("The file is too large. The limit is 16 MB."));
    return http::failWith(c.res, refused(body.error()));
  }
  auto m = app.media->save(decodeFileName(c.header("X-File-Name")), std::move(*body), c.header("X-Media-Gif") == "1",
                           c.header("X-Media-Voice") == "1", headerInt(c.header("X-Media-Width")),
                           headerInt(c.header("X-Media-Height")), headerInt(c.header("X-Media-Seconds")),
                           base64DecodePrefix(c.header("X-Media-Wave")));
  if (!m) return http::failWith(c.res, refused(m.error()));
  log::info("[media] stored {} {}", m->kind, m->id);
  writeJSON(c.res, 200, ojson{{"id", m->id}, {"name", m->name}, {"kind", m->kind}, {"mime", m->mime}});
}

void thumb(App& app, http::Ctx& c) {
  // One byte over the limit still reaches saveThumb, which names the rule.
  auto body = c.body(kMaxThumb + 1);
  if (!body) return http::failWith(c.res, errBadInput("The preview is too large"));
  if (auto st = app.media->saveThumb(c.param(0), *body); !st) return http::failWith(c.res, refused(st.error()));
  writeJSON(c.res, 200, okBody());
}

// Pictures, sounds and videos are shown by the page; anything else would only
// ever be opened by hand, and a web page among the uploads must then not run
// on the program's own origin.
bool shownInline(const std::string& type) {
  return type.rfind("image/", 0) == 0 || type.rfind("audio/", 0) == 0 || type.rfind("video/", 0) == 0;
}

void file(App& app, http::Ctx& c) {
  std::string id = c.param(0);
  auto f = app.media->open(id);
  if (!f) return http::plain(c.res, 404, "404 page not found");
  c.setHeader("X-Content-Type-Options", "nosniff");
  c.setHeader("Content-Security-Policy", kFilePolicy);
  std::string type = typeForExtension(extensionOf(id));
  if (type.empty()) {
    std::string head(size_t(std::min<uint64_t>(f->size, 512)), '\0');
    if (!f->read(0, head.size(), head.data())) return http::plain(c.res, 404, "404 page not found");
    type = sniffContentType(head);
  }
  if (!shownInline(type)) c.setHeader("Content-Disposition", attachmentDisposition(cleanName(app.media->savedName(id), id)));
  serveStatic(c, StaticFile{f->size, type, "\"" + id.substr(0, 64) + "\"", f->modified, std::move(f->read)});
}

}  // namespace

std::string decodeFileName(const std::string& h) {
  std::string out;
  out.reserve(h.size());
  for (size_t i = 0; i < h.size(); ++i) {
    if (h[i] != '%') {
      out.push_back(h[i]);
      continue;
    }
    if (i + 2 >= h.size() || hexValue(h[i + 1]) < 0 || hexValue(h[i + 2]) < 0) return h;
    out.push_back(char(hexValue(h[i + 1]) * 16 + hexValue(h[i + 2])));
    i += 2;
  }
  return out;
}

int headerInt(const std::string& h) {
  const char* b = h.data();
  const char* e = b + h.size();
  if (b != e && *b == '+') ++b;
  int v = 0;
  auto [ptr, ec] = std::from_chars(b, e, v);
  return ec == std::errc() && ptr == e && b != e ? v : 0;
}

void addRoutes(App& app, http::Router& r) {
  r.post("/api/media", [&app](http::Ctx& c) { upload(app, c); }).limit(kMaxUpload);
  r.post("/api/media/{id}/thumb", [&app](http::Ctx& c) { thumb(app, c); }).limit(kMaxThumb + 1);
  r.get("/api/media/{id}", [&app](http::Ctx& c) { file(app, c); });
}

}  // namespace quillomar::media
