// WA: one account's session with WhatsApp. Links the number by QR code, keeps
// the state the page shows, reacts to the library's events, reconnects on its
// own timers, sends messages and lists groups. Owns one client of the library.
// Called by HTTP workers (state, QR, logout), its account's send loop, its own
// clock timers and the library's event tasks; no lock is held while the
// library is called.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/clock.h"
#include "core/mutex.h"
#include "core/result.h"
#include "media/media.h"
#include "whatsapp/attachments.h"
#include "whatsapp/client.h"
#include "whatsapp/errors.h"
#include "whatsapp/groups.h"
#include "whatsapp/state.h"

namespace quillomar::whatsapp {

// What the session hands out; the registry fills them in (they run on the
// session's tasks with no lock held).
struct Callbacks {
  std::function<void(const std::string& messageId, bool read)> onAck;
  std::function<void(const std::string& phone, const std::string& text)> onIncoming;
  // The linked JID changed ("" when unlinked); an error refuses it.
  std::function<Status(const std::string& jid)> onLinked;
  // Restriction recorded (Unix ms, 0 for none) or cleared (all zero).
  std::function<void(int64_t retryMs, int64_t untilMs, const std::string& reason)> onBan;
};

struct SessionOptions {
  int64_t id = 0;
  Store* container = nullptr;
  Attachments* media = nullptr;  // may be none: attachments then count as not valid
  Clock* clock = &systemClock();
  Callbacks callbacks;
};

// The result of a send: the message id receipts carry, and the digits under
// which WhatsApp knows the recipient.
struct Sent {
  std::string id;
  std::string waUser;
};

// An account served without a linked device (the mock mode's, see
// mock_library.h). A session on a line never connects, reconnects or
// unlinks: the line says at start what the account shows, and it sends and
// lists groups itself. Receipts and replies come back as the library's events.
class Line {
 public:
  virtual ~Line() = default;
  // The number the account is ready under, or a restriction as from WhatsApp.
  virtual std::variant<std::string, TemporaryBan> opening() = 0;
  // One message to one number (stored phone form); the attachment is checked already.
  virtual Result<Sent> send(const std::string& phone) = 0;
  virtual std::vector<WaGroup> groups() = 0;
};

// The restriction reason for WhatsApp's temporary-ban code ("" when unknown).
std::string banReason(int code);

class WA : public std::enable_shared_from_this<WA> {
 public:
  static std::shared_ptr<WA> create(SessionOptions opts);
  ~WA();

  int64_t id() const { return opts_.id; }

  // Before start: what the registry restored from the accounts table.
  void restore(const std::string& jid, int64_t banRetryMs, int64_t untilMs, const std::string& banText);

  void start();
  // Ends any previous client and QR code and connects anew (every timer's target).
  void connect();

  WaState State() const;
  std::string me() const;
  bool ready() const;
  // Waiting for the user or WhatsApp: scan_qr, outdated, restricted, or not
  // ready for longer than `d`.
  bool stuck(Millis d) const;
  std::string jid() const;

  // The user's unlink: logs out on WhatsApp's side and shows a new QR code.
  void Logout();
  // For good (account removed): never connects again.
  void close();
  // Ends the session's connection and tasks without unlinking, when the
  // registry that owns it goes away.
  void stop();
  bool isClosed() const;

  // One message to one number (stored phone form); see send.cc.
  Result<Sent> Send(const std::string& phone, const std::string& text, const std::optional<media::Media>& m);
  // The joined groups, cached for 90 s per own number; see groups.cc.
  Result<std::vector<WaGroup>> groups();

  // The library's events for `device` (exposed for the fake library's tests).
  void handle(const std::shared_ptr<Device>& device, const Event& ev);

 private:
  explicit WA(SessionOptions opts);

  void set(const std::string& status, const std::string& qr = "", const std::string& me = "",
           const std::string& error = "");
  void retry(const Error& e);
  void later(Millis d, std::function<void(WA&)> fn);
  Result<std::shared_ptr<Device>> device();
  Status linked(const std::string& jid);
  void ban(Millis retryDelay, int64_t untilMs, const std::string& reason);
  void clearBan();
  void waitOutBan();
  void watchBan(uint64_t gen);
  void unlink();
  std::shared_ptr<Client> cli() const;
  void qrItem(uint64_t qrGen, const QRItem& item);
  void onMessage(const std::shared_ptr<Device>& device, const Message& m);
  void onTemporaryBan(const TemporaryBan& b);

  SessionOptions opts_;
  Clock& clock_;
  std::shared_ptr<Line> line_;  // set once, by create

  mutable Mutex mu_;
  // State below is guarded by mu_.
  WaState state_ GUARDED_BY(mu_) {"starting", "", "", "", ""};
  int64_t notReadyFrom_ GUARDED_BY(mu_) = 0;  // Unix ms
  int64_t until_ GUARDED_BY(mu_) = 0;
  int64_t banRetry_ GUARDED_BY(mu_) = 0;
  std::string banText_ GUARDED_BY(mu_);
  uint64_t banGen_ GUARDED_BY(mu_) = 0;
  std::string jid_ GUARDED_BY(mu_);
  std::string notice_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
  std::shared_ptr<Client> client_ GUARDED_BY(mu_);
  std::function<void()> stopQR_ GUARDED_BY(mu_);
  uint64_t qrGen_ GUARDED_BY(mu_) = 0;  // the QR task of the latest connect; older ones stop
  std::vector<WaGroup> groupsCache_ GUARDED_BY(mu_);
  int64_t groupsAt_ GUARDED_BY(mu_) = 0;
  std::string groupsMe_ GUARDED_BY(mu_);
  bool groupsValid_ GUARDED_BY(mu_) = false;

  // One connect at a time; guards no member.
  Mutex connectMu_ ACQUIRED_BEFORE(mu_);
};

}  // namespace quillomar::whatsapp
