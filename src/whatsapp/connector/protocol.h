// The connector's line protocol: one JSON object a line, version kProtocol.
// Program to connector: "call" {id, op, timeout_ms, ...} and "stored" {id, ok,
// value | error}. Connector to program: "hello" {protocol}, "result" {id, ok,
// value | error}, "event" {client, event, ...} and "store" {id, device, op, ...}.
// This file turns the boundary's records into that JSON and back.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "whatsapp/client.h"

namespace quillomar::whatsapp::connector {

inline constexpr int kProtocol = 1;

// An event line's content for the client's handler, or a QR item; neither for
// events the library keeps to itself (contacts) or does not know.
struct Decoded {
  std::optional<Event> event;
  std::optional<QRItem> qr;
};
Decoded decodeEvent(const json& line);

const char* mediaTypeName(MediaType t);
json encodeMessage(const OutMessage& m);
Result<UploadResult> decodeUpload(const json& v);
Result<std::vector<OnWhatsApp>> decodeOnWhatsApp(const json& v);
Result<std::vector<GroupInfo>> decodeGroups(const json& v);

// A JID from text; the empty JID for empty or unreadable text.
JID jidOf(const std::string& text);

}  // namespace quillomar::whatsapp::connector
