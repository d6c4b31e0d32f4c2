#include "whatsapp/state.h"

namespace quillomar::whatsapp {

void putState(ojson& out, const WaState& s) {
  auto orNull = [](const std::string& v) { return v.empty() ? ojson(nullptr) : ojson(v); };
  out["status"] = s.status;
  out["qr"] = orNull(s.qr);
  out["me"] = orNull(s.me);
  out["error"] = orNull(s.error);
  if (!s.until.empty()) out["until"] = s.until;
}

}  // namespace quillomar::whatsapp
