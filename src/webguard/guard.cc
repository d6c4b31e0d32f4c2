#include "webguard/guard.h"

#include <openssl/crypto.h>

#include "core/text.h"

namespace quillomar::webguard {

Decision check(const Request& r, bool localMode, const std::string& port) {
  if (localMode) {
    std::string host = asciiLower(r.host);
    if (host != "127.0.0.1:" + port && host != "localhost:" + port)
      return {false, 403, "Forbidden: open this page as http://127.0.0.1:<port>"};
  }
  if (r.path.rfind("/api/", 0) != 0) return {};
  if (!r.origin.empty() && r.origin != "http://" + r.host && r.origin != "https://" + r.host)
    return {false, 403, "Forbidden"};
  if (!r.secFetchSite.empty() && r.secFetchSite != "same-origin" && r.secFetchSite != "none")
    return {false, 403, "Forbidden"};
  if (r.method != "GET" && r.method != "HEAD" && r.xQuillomar != "1") return {false, 403, "Forbidden"};
  return {};
}

bool samePassword(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

}  // namespace quillomar::webguard
