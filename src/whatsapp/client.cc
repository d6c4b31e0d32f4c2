/*
 * Turns WhatsApp addresses into text and back, looks up LIDs and contacts through a client's
 * device, and words the reasons for bans, logouts and failed connections. The lookups are defaults
 * that a client may override; without a device they return an error.
 */
#include "whatsapp/client.h"

#include <fmt/format.h>

namespace quillomar::whatsapp {

std::string JID::str() const {
  if (server.empty()) return user;
  std::string out = user;
  // Device 0 is left out: user 123 gives "123@lid", and with device 4 "123:4@lid".
  if (device > 0) out += ":" + std::to_string(device);
  if (!user.empty()) out += "@";
  return out + server;
}

std::optional<JID> JID::parse(const std::string& text) {
  auto at = text.find('@');
  if (at == std::string::npos) {
    if (text.empty()) return std::nullopt;
    // Text without an "@" is a server alone, the form str() gives when the user is empty.
    return JID{"", 0, text};
  }
  JID j;
  j.server = text.substr(at + 1);
  std::string left = text.substr(0, at);
  // user.agent:device forms: keep the part before '.' and ':' as the user.
  auto colon = left.find(':');
  // The device is cut off before the agent: "123.1:4@lid" leaves "123.1", then user 123 with
  // device 4. The agent is dropped, so str() does not give it back.
  if (colon != std::string::npos) {
    try {
      j.device = std::stoi(left.substr(colon + 1));
    } catch (...) {
      // stoi throws when no number follows the colon or it does not fit an int.
      return std::nullopt;
    }
    left = left.substr(0, colon);
  }
  auto dot = left.find('.');
  if (dot != std::string::npos) left = left.substr(0, dot);
  j.user = left;
  if (j.server.empty()) return std::nullopt;
  return j;
}

Result<JID> Client::lidToPhone(const JID& lid, Deadline deadline) {
  auto d = device();
  if (!d) return err("the client has no device");
  return d->lidToPhone(lid, deadline);
}

Result<ContactInfo> Client::contact(const JID& jid, Deadline deadline) {
  auto d = device();
  if (!d) return err("the client has no device");
  return d->contact(jid, deadline);
}

std::string reasonText(const TemporaryBan& ban) {
  return fmt::format("temporary ban (code {}), expires in {}s", ban.code, ban.expire.count());
}

std::string reasonText(const ConnectFailure& f) {
  return f.message.empty() ? fmt::format("connect failure (code {})", f.reason)
                           : fmt::format("{} (code {})", f.message, f.reason);
}

std::string reasonText(const LoggedOut& l) {
  switch (l.reason) {
    case 401: return "logged out from another device (code 401)";
    case 403: return "account banned (code 403)";
    case 406: return "account banned (code 406)";
    case 0: return "unknown reason (code 0)";
    default: return fmt::format("logged out (code {})", l.reason);
  }
}

}  // namespace quillomar::whatsapp
