// The boundary to the WhatsApp multi-device client library: what the program
// asks of it, as abstract classes. Implementations: the scriptable fake used
// by the tests, the mock mode's stand-in and the connector to the real library.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/db.h"
#include "core/result.h"
#include "media/media.h"

namespace quillomar::whatsapp {

using Deadline = std::chrono::steady_clock::time_point;
inline Deadline after(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// WhatsApp address: user[:device]@server. Servers: s.whatsapp.net, lid, g.us.
struct JID {
  std::string user;
  int device = 0;
  std::string server;
  bool empty() const { return user.empty() && server.empty(); }
  std::string str() const;               // text form
  JID nonAD() const { return JID{user, 0, server}; }  // without the device
  static std::optional<JID> parse(const std::string& text);
  bool operator==(const JID&) const = default;
};
inline constexpr const char* kUserServer = "s.whatsapp.net";
inline constexpr const char* kLidServer = "lid";
inline constexpr const char* kGroupServer = "g.us";

// ---- events, delivered to the one registered handler -----------------------
struct QRItem {
  std::string event;  // "code", "success", "timeout", "err-client-outdated", ...
  std::string code;   // for "code"
};
struct Connected {};
struct Disconnected {};
struct LoggedOut { bool onConnect = false; int reason = 0; };
struct ConnectFailure { int reason = 0; std::string message; };
struct ClientOutdated {};
struct TemporaryBan { int code = 0; std::chrono::seconds expire{0}; };
struct StreamReplaced {};
struct Receipt {
  std::vector<std::string> messageIds;
  std::string type;  // "" (delivered), "read", "read-self", "played", ...
  JID chat, sender;
  bool fromMe = false;
};
struct Message {
  std::string id;
  JID chat, sender;
  std::optional<JID> senderAlt;  // the phone JID when the sender is a LID, or the reverse
  bool fromMe = false, isGroup = false;
  bool hasBody = true;           // false: a protocol message without content
  std::string pushName;
  std::string conversation;      // plain text
  std::string extendedText;      // text of an extended-text message (links, quotes)
  int64_t timestamp = 0;
};
// The library itself failed under this client (not WhatsApp: its helper
// process stopped, say); it reconnects by itself once it can.
struct LibraryFailure { std::string message; };
using Event = std::variant<Connected, Disconnected, LoggedOut, ConnectFailure, ClientOutdated,
                           TemporaryBan, StreamReplaced, Receipt, Message, LibraryFailure>;

// Printable text of a ban, logout or connect failure reason, with its numeric code.
std::string reasonText(const TemporaryBan& ban);
std::string reasonText(const ConnectFailure& f);
std::string reasonText(const LoggedOut& l);

// ---- operations' data -------------------------------------------------------
enum class MediaType { Image, Video, Audio, Document };

using media::UploadResult;

struct OnWhatsApp {
  std::string query;
  bool isIn = false;
  JID jid;
};

// The message the program sends; one of text or an attachment kind.
struct OutMessage {
  enum class Kind { Text, Image, Video, Audio, Document } kind = Kind::Text;
  std::string text;      // text, or the caption
  std::optional<UploadResult> upload;
  std::string mimetype, fileName, title;
  bool gifPlayback = false;   // video played as a GIF
  bool ptt = false;           // voice note
  uint32_t seconds = 0;       // audio and video length
  std::string waveform;       // voice note, 64 bytes
  uint32_t width = 0, height = 0;
  std::string jpegThumbnail;  // bytes
};

struct Participant {
  JID jid, phoneNumber, lid;
  bool isAdmin = false, isSuperAdmin = false;
};
struct GroupInfo {
  JID jid;
  std::string name;
  bool isParent = false;  // community parent
  std::vector<Participant> participants;
};
struct ContactInfo {
  bool found = false;
  std::string fullName, firstName, businessName, pushName;
};

// ---- the library ------------------------------------------------------------
class Device;
class Line;  // session.h

class Client {
 public:
  virtual ~Client() = default;
  // The device this client was made for (none for clients that only upload).
  virtual std::shared_ptr<Device> device() const { return nullptr; }
  // Every event of this client goes to the one handler, on the library's tasks.
  virtual void addEventHandler(std::function<void(const Event&)> handler) = 0;
  // Ask before connect, for an unpaired device only. Items arrive on `onItem`;
  // `closed` runs once when the channel ends. The returned function cancels the
  // channel (the library may then close it or yield a last item).
  virtual Result<std::function<void()>> qrChannel(std::function<void(const QRItem&)> onItem,
                                                  std::function<void()> closed) = 0;
  // An error, or events follow; after a drop the library reconnects by itself.
  virtual Status connect() = 0;
  virtual void disconnect() = 0;
  // Unlinks on WhatsApp's side and removes the device from the store.
  virtual Status logout(Deadline deadline) = 0;
  virtual Result<std::vector<OnWhatsApp>> isOnWhatsApp(const std::vector<std::string>& queries,
                                                       Deadline deadline) = 0;
  virtual Result<UploadResult> upload(const std::string& bytes, MediaType type, Deadline deadline) = 0;
  // The sent message's id.
  virtual Result<std::string> sendMessage(const JID& to, const OutMessage& msg, Deadline deadline) = 0;
  virtual Result<std::vector<GroupInfo>> joinedGroups(Deadline deadline) = 0;
  virtual bool isConnected() const { return false; }
  virtual bool isLoggedIn() const { return false; }
  // The device's LID and contact stores, through the client.
  virtual Result<JID> lidToPhone(const JID& lid, Deadline deadline);
  virtual Result<ContactInfo> contact(const JID& jid, Deadline deadline);
};

// One linked (or not yet linked) companion device with its own stores.
class Device {
 public:
  virtual ~Device() = default;
  virtual std::optional<JID> id() const = 0;   // absent until paired
  virtual std::optional<JID> lid() const = 0;
  bool paired() const { return id().has_value(); }
  // The device's LID store: the phone JID behind a LID.
  virtual Result<JID> lidToPhone(const JID& lid, Deadline deadline) = 0;
  // The device's contact store.
  virtual Result<ContactInfo> contact(const JID& jid, Deadline deadline) = 0;
};

// The device container on whatsapp.db.
class Store {
 public:
  virtual ~Store() = default;
  virtual Status upgrade() = 0;
  virtual Result<std::vector<std::shared_ptr<Device>>> devices() = 0;
  // nullptr when no device has that JID.
  virtual Result<std::shared_ptr<Device>> device(const JID& jid) = 0;
  virtual std::shared_ptr<Device> newDevice() = 0;
  virtual Status deleteDevice(const std::shared_ptr<Device>& d) = 0;
  // A client without a logger.
  virtual std::shared_ptr<Client> newClient(const std::shared_ptr<Device>& d) = 0;
  // The line that serves the account instead of a linked device, when this
  // library has one; its later events go to `events`. None from a real library.
  virtual std::shared_ptr<Line> line(int64_t /*accountId*/, std::function<void(const Event&)> /*events*/) {
    return nullptr;
  }
};

// A library: opens its device store on whatsapp.db (dialect "sqlite3").
class Library {
 public:
  virtual ~Library() = default;
  virtual Result<std::unique_ptr<Store>> openStore(db::Db& waDb) = 0;
};

}  // namespace quillomar::whatsapp
