// Local-origin guard: refuses requests that do not come from the program's own
// page (foreign Host, Origin or Sec-Fetch-Site, or a write without X-Quillomar),
// so that no web page elsewhere can drive the program.
#pragma once
#include <string>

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

// Password comparison that takes the same time wherever the first difference is.
bool samePassword(const std::string& given, const std::string& expected);

}  // namespace quillomar::webguard
