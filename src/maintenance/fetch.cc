/*
 * Performs a GET and follows redirects itself. Each round of fetch parses the current address,
 * creates a new client, sends one request, and either returns the answer or resolves its Location
 * into the next address; one deadline spans all rounds. The response callback records the status
 * and decides whether the body is read, and the body callback checks time and size before the sink
 * sees a chunk. The address helpers work on text alone and never touch the network.
 */
#include "maintenance/fetch.h"

#include <httplib.h>

#include "core/app.h"
#include "core/text.h"

namespace quillomar::maintenance {
namespace {

using Steady = std::chrono::steady_clock;

bool validScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Splits the remaining time into seconds and microseconds: 2.5 s becomes 2 and 500000. These
// limits apply to single connects, reads and writes, so a slow trickle of data could outlast them;
// onBody checks the deadline for that reason.
void setLimit(httplib::Client& cli, Steady::duration left) {
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
  if (us < 1000) us = 1000;
  time_t sec = time_t(us / 1000000), usec = time_t(us % 1000000);
  cli.set_connection_timeout(sec, usec);
  cli.set_read_timeout(sec, usec);
  cli.set_write_timeout(sec, usec);
}

bool sameOrigin(const URL& a, const URL& b) {
  return a.scheme == b.scheme && asciiLower(a.host) == asciiLower(b.host) && a.port == b.port;
}

// True when the announced Content-Length is above `limit`; an unreadable one
// is left to the byte count.
bool announcesMore(const httplib::Response& r, size_t limit) {
  std::string v = r.get_header_value("Content-Length");
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return false;
  auto start = v.find_first_not_of('0');
  if (start == std::string::npos) return false;
  // Up to 19 digits fit in 64 bits. Longer numbers could make stoull throw, so they count as above
  // the limit.
  if (v.size() - start > 19) return true;
  return std::stoull(v.substr(start)) > limit;
}

}  // namespace

std::optional<URL> parseURL(std::string_view a) {
  // Refusing spaces and control bytes also keeps line breaks out of the request made from the
  // target.
  for (char c : a)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  auto sep = a.find("://");
  if (sep == a.npos || !validScheme(a.substr(0, sep))) return std::nullopt;
  URL u;
  u.scheme = asciiLower(std::string(a.substr(0, sep)));
  std::string_view rest = a.substr(sep + 3);
  // The fragment goes first, so that a "/" or "?" inside it is not taken for the start of the
  // path.
  if (auto hash = rest.find('#'); hash != rest.npos) rest = rest.substr(0, hash);
  size_t end = rest.find_first_of("/?");
  std::string_view auth = rest.substr(0, end);
  std::string target(end == rest.npos ? "" : rest.substr(end));
  if (target.empty() || target[0] == '?') target.insert(0, 1, '/');
  u.target = target;
  // User information up to the last "@" is dropped and appears in neither host nor authority.
  if (auto at = auth.rfind('@'); at != auth.npos) auth = auth.substr(at + 1);
  std::string_view port;
  // An IPv6 address is bracketed because it contains colons itself: "[::1]:8080" gives host "::1"
  // and port "8080".
  if (!auth.empty() && auth[0] == '[') {
    auto close = auth.find(']');
    if (close == auth.npos) return std::nullopt;
    u.host = std::string(auth.substr(1, close - 1));
    std::string_view after = auth.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    auto colon = auth.find(':');
    u.host = std::string(auth.substr(0, colon));
    if (colon != auth.npos) port = auth.substr(colon + 1);
  }
  if (u.host.empty()) return std::nullopt;
  for (char c : port)
    if (c < '0' || c > '9') return std::nullopt;
  // At most five digits, so stoi below cannot overflow.
  if (port.size() > 5) return std::nullopt;
  u.port = port.empty() ? (u.scheme == "https" ? 443 : 80) : std::stoi(std::string(port));
  bool v6 = u.host.find(':') != std::string::npos;
  u.authority = v6 ? "[" + u.host + "]" : u.host;
  if (!port.empty()) u.authority.append(":").append(port);
  return u;
}

std::string resolveReference(const URL& base, std::string_view loc) {
  auto colon = loc.find(':');
  auto slash = loc.find('/');
  // A colon makes the address absolute only when it comes before any slash: "a/b:c" stays
  // relative.
  if (colon != loc.npos && (slash == loc.npos || colon < slash) && validScheme(loc.substr(0, colon)))
    return std::string(loc);
  std::string origin = base.scheme + "://" + base.authority;
  // Must come before the test for a single slash, which "//host/x" would also pass.
  if (loc.rfind("//", 0) == 0) return base.scheme + ":" + std::string(loc);
  if (!loc.empty() && loc[0] == '/') return origin + std::string(loc);
  std::string path = base.target.substr(0, base.target.find('?'));
  if (!loc.empty() && loc[0] == '?') return origin + path + std::string(loc);
  // Replaces what follows the last slash of the base path: "c" seen from "/a/b?x=1" gives "/a/c".
  return origin + path.substr(0, path.rfind('/') + 1) + std::string(loc);
}

// The host is compared exactly, so any other spelling of the local machine is refused over plain
// http, as is an address that does not parse.
bool secureURL(std::string_view address) {
  auto u = parseURL(address);
  if (!u) return false;
  if (u->scheme == "https") return true;
  return u->scheme == "http" && (u->host == "127.0.0.1" || u->host == "localhost");
}

// "/", "?" and "#" are escaped, so the text stays one segment: "a b/c" becomes "a%20b%2Fc". "%" is
// escaped as well, so text that is already escaped must not be passed in.
std::string escapeSegment(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    bool keep = std::isalnum(c) || std::string_view("-_.~$&+,:;=@").find(char(c)) != std::string_view::npos;
    if (keep) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<Fetched> fetch(const std::string& address, const FetchOptions& opts,
                      const std::function<bool(const char*, size_t)>& sink) {
  const auto deadline = Steady::now() + opts.limit;
  const auto origin = parseURL(address);
  std::string current = address;
  for (int followed = 0;; ++followed) {
    auto url = parseURL(current);
    if (!url) return err("invalid address \"" + current + "\"");
    if (url->scheme != "http" && url->scheme != "https")
      return err("unsupported protocol scheme \"" + url->scheme + "\"");
    auto left = deadline - Steady::now();
    if (left <= Steady::duration::zero()) return err("timeout");

    httplib::Client cli(url->scheme + "://" + url->authority);
    setLimit(cli, left);
    // Otherwise the library would follow a redirect before secureURL and sameOrigin had seen its
    // target.
    cli.set_follow_location(false);
    cli.set_keep_alive(false);
    httplib::Headers headers{{"User-Agent", std::string("Quillomar/") + kVersion}};
    if (origin && sameOrigin(*url, *origin)) headers.emplace("X-Quillomar-Client", QUILLOMAR_UPDATE_CLIENT_TOKEN);

    int status = 0;
    std::string location;
    bool timedOut = false, sinkStopped = false, tooLarge = false;
    size_t received = 0;
    auto onResponse = [&](const httplib::Response& r) {
      status = r.status;
      location = r.get_header_value("Location");
      if (status == 200 && sink && opts.maxBody && announcesMore(r, opts.maxBody)) {
        tooLarge = true;
        return false;
      }
      return status == 200 && sink != nullptr;
    };
    auto onBody = [&](const char* data, size_t n) {
      if (Steady::now() > deadline) {
        timedOut = true;
        return false;
      }
      received += n;
      if (opts.maxBody && received > opts.maxBody) {
        tooLarge = true;
        return false;
      }
      if (!sink(data, n)) {
        sinkStopped = true;
        return false;
      }
      return true;
    };
    auto res = cli.Get(url->target, headers, onResponse, onBody);
    // Tests status, not res: when onResponse declines a body, res holds an error although the
    // headers arrived.
    if (status == 0) return err(timedOut ? "timeout" : httplib::to_string(res.error()));
    if (tooLarge) return err(kTooLarge);

    // A redirect without a Location is returned to the caller as an ordinary answer.
    if (isRedirect(status) && !location.empty()) {
      // With maxRedirects at 10, ten redirects are followed and the eleventh fails, so at most
      // eleven requests go out.
      if (followed >= opts.maxRedirects) return err("too many redirects");
      std::string next = resolveReference(*url, location);
      if (opts.secureHops && !secureURL(next)) return err("refusing to follow a redirect to an insecure address");
      current = next;
      continue;
    }
    Fetched f{status, ""};
    if (status == 200 && sink) {
      if (timedOut) f.bodyError = "timeout";
      else if (!res && !sinkStopped) f.bodyError = httplib::to_string(res.error());
    }
    return f;
  }
}

}  // namespace quillomar::maintenance
