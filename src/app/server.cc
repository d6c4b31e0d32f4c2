#include "app/server.h"

#include <chrono>
#include <thread>

#include "core/connection.h"
#include "core/lifecycle.h"
#include "core/log.h"
#include "core/pagekey.h"
#include "core/text.h"
#include "ui/assets.h"
#include "webguard/guard.h"
#include "window/launcher.h"

namespace quillomar::server {
namespace {

std::string basicPassword(const httplib::Request& req) {
  std::string auth = req.get_header_value("Authorization");
  if (auth.rfind("Basic ", 0) != 0) return "";
  // More than one space may follow the scheme.
  std::string decoded = base64DecodeStrict(trimAsciiSpace(auth.substr(6))).value_or("");
  auto colon = decoded.find(':');
  return colon == std::string::npos ? "" : decoded.substr(colon + 1);
}

const char kOpenFromShortcut[] = "Open Quillomar from its shortcut.";

// The refusal of a request without the key, in the page's three languages: the
// page itself cannot load to translate it.
const char kKeyPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Quillomar</title></head>
<body style="font-family: system-ui, sans-serif; margin: 3em">
<p lang="en">Open Quillomar from its shortcut.</p>
<p lang="zh">请从 Quillomar 的快捷方式打开它。</p>
<p lang="ms">Buka Quillomar daripada pintasannya.</p>
</body></html>
)";

// The key layer, with the password where one is set: the key, or the right
// password, lets a request in. A wrong key in the address is refused even so.
// Runs on the headers alone, so a request without the key has no body read.
bool refusedWithoutKey(App& app, const httplib::Request& req, httplib::Response& res) {
  webguard::KeyRequest k{req.method, req.path, req.has_param("key"), req.get_param_value("key"),
                         req.get_header_value("Cookie"), req.get_header_value("Authorization")};
  auto d = webguard::checkKey(k, app.pageKey);
  if (d == webguard::KeyDecision::pass) return false;
  if (d == webguard::KeyDecision::setCookie) {
    // The key leaves the address at once, so it stays out of the history and
    // of anything the page shows.
    res.set_header("Set-Cookie", std::string(pagekey::kCookie) + "=" + app.pageKey + "; HttpOnly; SameSite=Strict; Path=/");
    res.set_header("Location", req.get_param_value("next") == "/guide.html" ? "/guide.html" : "/");
    res.status = 303;
    return true;
  }
  if (!k.hasQueryKey && !app.cfg.password.empty()) {
    if (webguard::samePassword(basicPassword(req), app.cfg.password)) return false;
    res.set_header("WWW-Authenticate", "Basic realm=\"Quillomar\"");
    http::plain(res, 401, "Password required");
    return true;
  }
  if (req.path.rfind("/api/", 0) == 0) {
    fail(res, 401, kOpenFromShortcut);
  } else {
    res.status = 401;
    res.set_content(kKeyPage, "text/html; charset=utf-8");
  }
  return true;
}

// Each open stream holds a worker for as long as its page is open; a bound
// keeps streams from taking the workers that the API needs. One user has a
// window or a few tabs open; a refused page tries again on its next check of
// the server.
constexpr int64_t kMaxPages = 16;

void events(App& app, http::Ctx& c) {
  auto& pages = app.presence.openPages;
  for (int64_t n = pages.load();;) {
    if (n >= kMaxPages) return http::failWith(c.res, err("Too many Quillomar pages are open.", ErrorCode::kUnavailable));
    if (pages.compare_exchange_weak(n, n + 1)) break;
  }
  c.setHeader("Cache-Control", "no-cache");
  auto watch = std::make_shared<ConnectionWatch>();
  c.res.set_chunked_content_provider(
      "text/event-stream",
      [watch](size_t, httplib::DataSink& sink) {
        static const char ping[] = ": keep-alive\n\n";
        if (!sink.write(ping, sizeof ping - 1)) return false;
        // Wait 20 s, or less when the client goes away.
        return !watch->closedWithin(std::chrono::seconds(20));
      },
      [&app](bool) {
        app.presence.lastPageLeft.store(nowMs());
        app.presence.openPages.fetch_sub(1);
      });
}

}  // namespace

void addCoreRoutes(App& app, http::Router& r) {
  r.get("/api/events", [&app](http::Ctx& c) { events(app, c); });
  // Answered without the key: a second start asks it before it sends the key.
  r.get(pagekey::kProofPath, [&app](http::Ctx& c) {
    std::string challenge = c.query("challenge");
    bool hex = challenge.size() >= 32 && challenge.size() <= 128 &&
               challenge.find_first_not_of("0123456789abcdef") == std::string::npos;
    if (!hex) return http::failWith(c.res, errBadInput("The challenge must be 32 to 128 hex digits."));
    writeJSON(c.res, 200, ojson{{"proof", pagekey::proof(app.pageKey, app.cfg.port, challenge)}});
  });
  r.post("/api/wake", [&app](http::Ctx& c) {
    app.presence.stayUntil.store(nowMs() + 25000);
    writeJSON(c.res, 200, okBody());
  });
  r.post("/api/quit", [](http::Ctx& c) {
    writeJSON(c.res, 200, okBody());
    std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      log::line("quit from the app");
      lifecycle::exitNow(0);
    }).detach();
  });
  r.post("/api/window/renew", [&app](http::Ctx& c) {
    if (!app.cfg.localMode) return http::failWith(c.res, errNotFound("not available"));
    app.presence.stayUntil.store(nowMs() + 45000);
    writeJSON(c.res, 200, okBody());
    std::thread([&app] {
      for (int i = 0; i < 40 && app.presence.openPages.load() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      std::this_thread::sleep_for(std::chrono::seconds(3));
      window::showApp(app.cfg.localURL(), [&app] { return app.presence.openPages.load() > 0; },
                      {.windowOff = app.cfg.windowOff, .key = app.pageKey});
    }).detach();
  });
  r.post("/api/guide", [&app](http::Ctx& c) {
    std::string lang = c.query("lang");
    std::string path = "/guide.html";
    if (lang == "zh" || lang == "ms") path += "#" + lang + "-s1";
    if (app.cfg.localMode) {
      // The default browser may not have the page's cookie: the guide opens
      // through the key's address, which goes on to the guide.
      std::string url = window::keyedAddress(app.cfg.localURL(), app.pageKey) + "&next=/guide.html";
      if (auto hash = path.find('#'); hash != std::string::npos) url += path.substr(hash);
      std::thread([url] { window::openBrowser(url); }).detach();
    }
    writeJSON(c.res, 200, ojson{{"url", path}});
  });
  r.post("/api/contact", [&app](http::Ctx& c) {
    std::string link = QUILLOMAR_SUPPORT_LINK;
    if (app.cfg.localMode) std::thread([link] { window::openBrowser(link); }).detach();
    writeJSON(c.res, 200, ojson{{"url", link}});
  });
  r.post("/api/microphone-settings", [&app](http::Ctx& c) {
    std::string target = window::microphoneSettingsAddress();
    if (!app.cfg.localMode || target.empty())
      return http::failWith(c.res, errNotFound("Open your computer’s privacy settings for the microphone."));
    std::thread([target] { window::openBrowser(target); }).detach();
    writeJSON(c.res, 200, okBody());
  });
}

std::unique_ptr<httplib::Server> build(App& app, const http::Router& r) {
  auto s = std::make_unique<ConnectionServer>();
  s->set_payload_max_length(http::kMaxBody);
  // The library's default also sets SO_REUSEPORT, which would let a second copy
  // bind the same port beside this one instead of handing over to it.
  s->set_socket_options([](socket_t sock) {
    int yes = 1;
#ifdef _WIN32
    setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
  });
  s->onRequest([&app](const httplib::Request& req, httplib::Response& res) {
    res.set_header("X-Frame-Options", "DENY");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Referrer-Policy", "no-referrer");
    res.set_header("Content-Security-Policy", ui::pagePolicy());
    if (req.path.rfind("/api/", 0) == 0 && req.path.rfind("/api/media/", 0) != 0)
      res.set_header("Cache-Control", "no-store");
    // The local guard first: a page under a foreign name or origin is refused
    // as such, key or not.
    webguard::Request g{req.method, req.path, req.get_header_value("Host"), req.get_header_value("Origin"),
                        req.get_header_value("Sec-Fetch-Site"), req.get_header_value("X-Quillomar")};
    auto d = webguard::check(g, app.cfg.localMode, app.cfg.port);
    if (!d.allowed) {
      http::plain(res, d.status, d.message);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (refusedWithoutKey(app, req, res)) return httplib::Server::HandlerResponse::Handled;
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // The page files take no body, and each route no more than it reads.
  s->bodyLimit([r](const httplib::Request& req) { return r.bodyLimit(req.method, req.path); });
  r.mount(*s, ui::servePageFile);
  return s;
}

}  // namespace quillomar::server
