#include "whatsapp/state.h"

#include <ctime>

namespace quillomar::whatsapp {

void putState(ojson& out, const WaState& s) {
  auto orNull = [](const std::string& v) { return v.empty() ? ojson(nullptr) : ojson(v); };
  out["status"] = s.status;
  out["qr"] = orNull(s.qr);
  out["me"] = orNull(s.me);
  out["error"] = orNull(s.error);
  if (!s.until.empty()) out["until"] = s.until;
}

std::string rfc3339(int64_t unixMs) {
  std::time_t t = std::time_t(unixMs / 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace quillomar::whatsapp
