/*
 * Translates between the connector's JSON and the client's records, without state or threads.
 * Incoming fields are read through small helpers that give an empty string, 0 or false for a
 * missing or mistyped member, so a faulty field costs its own value and not the whole record. The
 * decoders of call results fail only when the outer shape is wrong or, for an upload, when an
 * essential part is absent. Binary fields travel as Base64 in both directions.
 */
#include "whatsapp/connector/protocol.h"

#include "core/text.h"

namespace quillomar::whatsapp::connector {
namespace {

// Looks the member up with find() and checks its type, since json::value() throws when the member
// exists with another type.
std::string str(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}
// Takes a number or a decimal string, so 42 and "42" both give 42. Text that stoll rejects or that
// overflows gives 0, which callers can't tell from a real 0.
int64_t num(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end()) return 0;
  if (it->is_number()) return it->get<int64_t>();
  if (it->is_string()) {
    try {
      return std::stoll(it->get<std::string>());
    } catch (...) {
    }
  }
  return 0;
}
// Only a JSON true counts; 1 or the text "true" reads as false.
bool flag(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

// Keys, hashes and thumbnails come from the connector's own encoder; text
// that is not Base64 reads as no bytes.
std::string fromBase64(const std::string& text) { return base64DecodeStrict(text).value_or(""); }

}  // namespace

JID jidOf(const std::string& text) {
  if (text.empty()) return {};
  auto j = JID::parse(text);
  return j ? *j : JID{};
}

// The event name picks the branch, and at most one of the two members of Decoded is set. A name
// that matches no branch leaves both empty, which the caller must take as nothing to deliver.
Decoded decodeEvent(const json& e) {
  Decoded d;
  std::string name = str(e, "event");
  if (name == "qr") {
    d.qr = QRItem{str(e, "item"), str(e, "code")};
  } else if (name == "connected") {
    d.event = Connected{};
  } else if (name == "disconnected") {
    d.event = Disconnected{};
  } else if (name == "logged-out") {
    d.event = LoggedOut{flag(e, "onConnect"), static_cast<int>(num(e, "reason"))};
  } else if (name == "connect-failure") {
    d.event = ConnectFailure{static_cast<int>(num(e, "reason")), str(e, "message")};
  } else if (name == "client-outdated") {
    d.event = ClientOutdated{};
  } else if (name == "temporary-ban") {
    // The expire member is a length in seconds: 3600 becomes a ban of one hour.
    d.event = TemporaryBan{static_cast<int>(num(e, "code")), std::chrono::seconds(num(e, "expire"))};
  } else if (name == "stream-replaced") {
    d.event = StreamReplaced{};
  } else if (name == "receipt") {
    Receipt r;
    // Entries that are not strings are skipped, so the list can be shorter than the one sent, or
    // empty.
    if (auto it = e.find("ids"); it != e.end() && it->is_array())
      for (const auto& id : *it)
        if (id.is_string()) r.messageIds.push_back(id.get<std::string>());
    r.type = str(e, "kind");
    r.chat = jidOf(str(e, "chat"));
    r.sender = jidOf(str(e, "sender"));
    r.fromMe = flag(e, "fromMe");
    d.event = std::move(r);
  } else if (name == "message") {
    Message m;
    m.id = str(e, "id");
    m.chat = jidOf(str(e, "chat"));
    m.sender = jidOf(str(e, "sender"));
    // Assigned only when the line names one; otherwise the field keeps its default.
    if (auto alt = str(e, "senderAlt"); !alt.empty()) m.senderAlt = jidOf(alt);
    m.fromMe = flag(e, "fromMe");
    m.isGroup = flag(e, "isGroup");
    m.hasBody = flag(e, "hasBody");
    m.pushName = str(e, "pushName");
    m.conversation = str(e, "conversation");
    m.extendedText = str(e, "extendedText");
    m.timestamp = num(e, "timestamp");
    d.event = std::move(m);
  }
  return d;
}

const char* mediaTypeName(MediaType t) {
  switch (t) {
    case MediaType::Image: return "image";
    case MediaType::Video: return "video";
    case MediaType::Audio: return "audio";
    case MediaType::Document: return "document";
  }
  // Reached only by a value outside the enum, which is then treated as a document.
  return "document";
}

json encodeMessage(const OutMessage& m) {
  // Indexed by the number of the kind, so the order here must follow OutMessage::Kind; a new kind
  // needs its entry at the same place.
  static const char* kinds[] = {"text", "image", "video", "audio", "document"};
  json j{{"kind", kinds[static_cast<int>(m.kind)]}, {"text", m.text}};
  // A text message carries just kind and text; the media members below would mean nothing for it.
  if (m.kind == OutMessage::Kind::Text) return j;
  // Without an upload the member is left out altogether, not sent as null. The key and hashes are
  // raw bytes, which JSON text can't hold, hence the Base64.
  if (m.upload) {
    j["upload"] = {{"url", m.upload->url},
                   {"directPath", m.upload->directPath},
                   {"mediaKey", base64Encode(m.upload->mediaKey)},
                   {"fileEncSHA256", base64Encode(m.upload->fileEncSHA256)},
                   {"fileSHA256", base64Encode(m.upload->fileSHA256)},
                   {"fileLength", m.upload->fileLength}};
  }
  j["mimetype"] = m.mimetype;
  j["fileName"] = m.fileName;
  j["title"] = m.title;
  j["gifPlayback"] = m.gifPlayback;
  j["ptt"] = m.ptt;
  j["seconds"] = m.seconds;
  j["waveform"] = base64Encode(m.waveform);
  j["width"] = m.width;
  j["height"] = m.height;
  j["jpegThumbnail"] = base64Encode(m.jpegThumbnail);
  return j;
}

Result<UploadResult> decodeUpload(const json& v) {
  if (!v.is_object()) return err("the connector sent an unreadable upload result");
  UploadResult u;
  u.url = str(v, "url");
  u.directPath = str(v, "directPath");
  u.mediaKey = fromBase64(str(v, "mediaKey"));
  u.fileEncSHA256 = fromBase64(str(v, "fileEncSHA256"));
  u.fileSHA256 = fromBase64(str(v, "fileSHA256"));
  u.fileLength = static_cast<uint64_t>(num(v, "fileLength"));
  // The other fields may be empty, but not these two. A media key that is not valid Base64 has
  // become empty above and is refused here as well.
  if (u.directPath.empty() || u.mediaKey.empty()) return err("WhatsApp did not accept the upload");
  return u;
}

// Entries that are not objects are dropped, so the answer can be shorter than the question: match
// entries by their query, not by position.
Result<std::vector<OnWhatsApp>> decodeOnWhatsApp(const json& v) {
  if (!v.is_array()) return err("the connector sent an unreadable number check");
  std::vector<OnWhatsApp> out;
  for (const auto& r : v) {
    if (!r.is_object()) continue;
    out.push_back(OnWhatsApp{str(r, "query"), flag(r, "isIn"), jidOf(str(r, "jid"))});
  }
  return out;
}

Result<std::vector<GroupInfo>> decodeGroups(const json& v) {
  if (!v.is_array()) return err("the connector sent an unreadable group list");
  std::vector<GroupInfo> out;
  for (const auto& g : v) {
    if (!g.is_object()) continue;
    GroupInfo gi{jidOf(str(g, "jid")), str(g, "name"), flag(g, "isParent"), {}};
    // A group whose participants are missing or not a list is kept with no members, so one odd
    // group does not lose the others.
    if (auto it = g.find("participants"); it != g.end() && it->is_array()) {
      for (const auto& p : *it) {
        if (!p.is_object()) continue;
        // Each of the three identities may be the empty JID; code that uses a participant must
        // check before relying on one.
        gi.participants.push_back(Participant{jidOf(str(p, "jid")), jidOf(str(p, "phoneNumber")),
                                              jidOf(str(p, "lid")), flag(p, "isAdmin"), flag(p, "isSuperAdmin")});
      }
    }
    out.push_back(std::move(gi));
  }
  return out;
}

}  // namespace quillomar::whatsapp::connector
