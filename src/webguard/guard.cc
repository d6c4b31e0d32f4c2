/*
 * Decides whether a request may go on, from its headers alone. check() judges where the request
 * comes from, checkKey() whether it carries the page key, and samePassword() compares a password.
 * The functions keep no state and send no answer; the caller acts on the result.
 */
#include "webguard/guard.h"

#include <openssl/crypto.h>

#include "core/pagekey.h"
#include "core/text.h"

namespace quillomar::webguard {

Decision check(const Request& r, bool localMode, const std::string& port) {
  if (localMode) {
    std::string host = asciiLower(r.host);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port)
      return {false, 403, "Forbidden: open this page as http://127.0.0.1:<port>"};
  }
  // Page files need only the Host check above; the rules below are for the API.
  if (r.path.rfind("/api/", 0) != 0) return {};
  if (!r.origin.empty() && r.origin != "http://" + r.host && r.origin != "https://" + r.host)
    return {false, 403, "Forbidden"};
  // A browser sends "none" when the user opened the address directly. An absent header passes, as
  // clients other than browsers may not send it.
  if (!r.secFetchSite.empty() && r.secFetchSite != "same-origin" && r.secFetchSite != "none")
    return {false, 403, "Forbidden"};
  if (r.method != "GET" && r.method != "HEAD" && r.xQuillomar != "1") return {false, 403, "Forbidden"};
  return {};
}

// For the name k, the header a=1; k="x"; k=y gives x and y. Only the first equals sign splits a
// pair, so a value may contain more.
std::vector<std::string> cookieValues(const std::string& header, const std::string& name) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string pair = trimAsciiSpace(std::string_view(header).substr(pos, end - pos));
    auto eq = pair.find('=');
    if (eq != std::string::npos && trimAsciiSpace(std::string_view(pair).substr(0, eq)) == name) {
      std::string v = trimAsciiSpace(std::string_view(pair).substr(eq + 1));
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      out.push_back(v);
    }
    pos = end + 1;
  }
  return out;
}

KeyDecision checkKey(const KeyRequest& r, const std::string& key) {
  // A key in the query settles the matter here: a wrong one is refused even when the cookie is
  // right. On other paths it is ignored.
  if (r.hasQueryKey && r.path == "/" && (r.method == "GET" || r.method == "HEAD"))
    return pagekey::same(r.queryKey, key) ? KeyDecision::setCookie : KeyDecision::refuse;
  if (r.path == pagekey::kProofPath && (r.method == "GET" || r.method == "HEAD")) return KeyDecision::pass;
  const std::string bearer = "Bearer ";
  if (r.authorization.size() > bearer.size() && asciiLower(r.authorization.substr(0, 7)) == "bearer " &&
      pagekey::same(trimAsciiSpace(r.authorization.substr(bearer.size())), key))
    return KeyDecision::pass;
  // Another program on this host can set a cookie of the same name (cookies
  // do not keep to a port); any one right value lets the page in.
  for (const auto& v : cookieValues(r.cookie, pagekey::kCookie))
    if (pagekey::same(v, key)) return KeyDecision::pass;
  return KeyDecision::refuse;
}

bool samePassword(const std::string& given, const std::string& expected) {
  // CRYPTO_memcmp reads the same number of bytes from both, so the lengths must match first.
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace quillomar::webguard
