// One account's connection state as the page shows it, and its JSON form.
#pragma once
#include <string>

#include "core/json.h"

namespace quillomar::whatsapp {

// Statuses: "starting", "connecting", "scan_qr", "ready", "disconnected",
// "error", "restricted", "outdated"; the account list adds "removed".
struct WaState {
  std::string status;
  std::string qr;     // data URL of the PNG; only with "scan_qr"
  std::string me;     // the linked number's digits; only with "ready"
  std::string error;  // message for the user
  std::string until;  // RFC 3339 UTC end of a restriction; filled in by State()
  bool operator==(const WaState&) const = default;
};

// Empty texts become null; `until` is left out when empty (the account list's form).
void putState(ojson& out, const WaState& s);

}  // namespace quillomar::whatsapp
