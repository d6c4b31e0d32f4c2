// Local-origin guard: refuses requests that do not come from the program's own
// page (foreign Host, Origin or Sec-Fetch-Site, or a write without X-Quillomar),
// so that no web page elsewhere can drive the program.
#pragma once
#include <string>
#include <vector>

namespace quillomar::webguard {

struct Request {
  std::string method, path, host, origin, secFetchSite, xQuillomar;
};

struct Decision {
  bool allowed = true;
  int status = 200;
  std::string message;  // plain-text refusal
};

Decision check(const Request& r, bool localMode, const std::string& port);

// The page key. A request passes with the key in the cookie or a Bearer
// header; GET / with the key in its query sets the cookie and goes to the page
// (the only way a key in a query counts, so that a key in an address shows no
// further than the first request). A running copy's proof answers without the
// key: a second start asks for it before it trusts the server with the key.
struct KeyRequest {
  std::string method, path;
  bool hasQueryKey = false;
  std::string queryKey, cookie, authorization;
};
enum class KeyDecision { pass, setCookie, refuse };
KeyDecision checkKey(const KeyRequest& r, const std::string& key);
// The value of one cookie in a Cookie header, each one of that name.
std::vector<std::string> cookieValues(const std::string& header, const std::string& name);

// Password comparison that takes the same time wherever the first difference is.
bool samePassword(const std::string& given, const std::string& expected);

}  // namespace quillomar::webguard
