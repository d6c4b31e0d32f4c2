// A scriptable stand-in for the WhatsApp client library behind the boundary
// interface: on command it yields QR items and events, it answers look-ups and
// sends from a script, and it records every call. Shared by the session tests
// and by any connector's tests that want the same scenarios.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "whatsapp/client.h"

namespace quillomar::testing {

class FakeWhatsApp;

class FakeDevice : public whatsapp::Device {
 public:
  explicit FakeDevice(FakeWhatsApp& w) : w_(w) {}
  std::optional<whatsapp::JID> id() const override;
  std::optional<whatsapp::JID> lid() const override;
  Result<whatsapp::JID> lidToPhone(const whatsapp::JID& lid, whatsapp::Deadline) override;
  Result<whatsapp::ContactInfo> contact(const whatsapp::JID& jid, whatsapp::Deadline) override;

  void setId(std::optional<whatsapp::JID> id, std::optional<whatsapp::JID> lid = std::nullopt);

 private:
  FakeWhatsApp& w_;
  std::optional<whatsapp::JID> id_, lid_;
};

class FakeClient : public whatsapp::Client {
 public:
  FakeClient(FakeWhatsApp& w, std::shared_ptr<whatsapp::Device> d) : w_(w), device_(std::move(d)) {}
  std::shared_ptr<whatsapp::Device> device() const override { return device_; }
  void addEventHandler(std::function<void(const whatsapp::Event&)> handler) override;
  Result<std::function<void()>> qrChannel(std::function<void(const whatsapp::QRItem&)> onItem,
                                          std::function<void()> closed) override;
  Status connect() override;
  void disconnect() override;
  Status logout(whatsapp::Deadline) override;
  Result<std::vector<whatsapp::OnWhatsApp>> isOnWhatsApp(const std::vector<std::string>& queries,
                                                         whatsapp::Deadline) override;
  Result<whatsapp::UploadResult> upload(const std::string& bytes, whatsapp::MediaType type,
                                        whatsapp::Deadline) override;
  Result<std::string> sendMessage(const whatsapp::JID& to, const whatsapp::OutMessage& msg,
                                  whatsapp::Deadline) override;
  Result<std::vector<whatsapp::GroupInfo>> joinedGroups(whatsapp::Deadline) override;

  // Commands: deliver an event or a QR item to the session, as the library would.
  void emit(const whatsapp::Event& ev);
  // False when the channel was cancelled or closed (the item is dropped).
  bool qr(const whatsapp::QRItem& item);
  // The phone scanned the code: the device is paired as `jid`, "success"
  // follows, then Connected.
  void pair(const whatsapp::JID& jid, std::optional<whatsapp::JID> lid = std::nullopt);
  bool qrCancelled() const;
  bool disconnected() const;

 private:
  FakeWhatsApp& w_;
  std::shared_ptr<whatsapp::Device> device_;
  mutable std::mutex mu_;
  std::function<void(const whatsapp::Event&)> handler_;
  std::function<void(const whatsapp::QRItem&)> onQR_;
  std::function<void()> qrClosed_;
  bool qrOpen_ = false, cancelled_ = false, disconnected_ = false;
};

// What the fake answers. Change it between steps of a test.
struct FakeScript {
  Status upgrade;
  Status connect;
  std::optional<Error> qrChannel;      // set: asking for a QR channel fails
  std::optional<Error> deviceLookup;   // set: the store's device look-up fails
  Status logout;
  // "+digits" -> the answer; a query not listed is "not on WhatsApp".
  std::map<std::string, whatsapp::OnWhatsApp> onWhatsApp;
  std::optional<Error> numberCheck;    // set: the check itself fails
  Result<whatsapp::UploadResult> upload = whatsapp::UploadResult{"https://mmg/1", "/d/1", "k", "e", "p", 10};
  std::vector<Result<std::string>> sends;  // answers in order; then "msg-N"
  Result<std::vector<whatsapp::GroupInfo>> groups = std::vector<whatsapp::GroupInfo>{};
  std::map<std::string, whatsapp::JID> lids;               // LID user -> phone JID
  std::map<std::string, whatsapp::ContactInfo> contacts;   // JID text -> contact
};

struct SentMessage {
  whatsapp::JID to;
  whatsapp::OutMessage msg;
};

class FakeWhatsApp {
 public:
  FakeWhatsApp();
  ~FakeWhatsApp();

  whatsapp::Store& store();
  whatsapp::Library& library();

  // A device already linked in the store (as after an earlier run).
  std::shared_ptr<FakeDevice> addPairedDevice(const whatsapp::JID& jid);

  FakeScript& script() { return script_; }
  // The client created last (null when none).
  std::shared_ptr<FakeClient> client() const;
  size_t clientCount() const;
  std::vector<std::string> calls() const;
  size_t count(const std::string& call) const;
  std::vector<SentMessage> sent() const;
  size_t deviceCount() const;
  void clearCalls();

 private:
  friend class FakeDevice;
  friend class FakeClient;
  friend class FakeStore;
  void record(std::string call);

  mutable std::mutex mu_;
  FakeScript script_;
  std::vector<std::string> calls_;
  std::vector<SentMessage> sent_;
  std::vector<std::shared_ptr<FakeClient>> clients_;
  std::vector<std::shared_ptr<FakeDevice>> devices_;  // the store's paired devices
  int sendCount_ = 0;
  std::unique_ptr<whatsapp::Store> store_;
  std::unique_ptr<whatsapp::Library> library_;
};

}  // namespace quillomar::testing
