#include "support/fake_whatsapp.h"

#include <algorithm>

namespace quillomar::testing {

using namespace whatsapp;

class FakeStore : public Store {
 public:
  explicit FakeStore(FakeWhatsApp& w) : w_(w) {}
  Status upgrade() override {
    // record() takes w_.mu_ itself, so it runs before the lock here, never under it.
    w_.record("upgrade");
    std::lock_guard l(w_.mu_);
    return w_.script_.upgrade;
  }
  // Leaves no entry in the call log, unlike the store's other methods.
  Result<std::vector<std::shared_ptr<Device>>> devices() override {
    std::lock_guard l(w_.mu_);
    return std::vector<std::shared_ptr<Device>>(w_.devices_.begin(), w_.devices_.end());
  }
  Result<std::shared_ptr<Device>> device(const JID& jid) override {
    w_.record("device " + jid.str());
    std::vector<std::shared_ptr<FakeDevice>> all;
    {
      std::lock_guard l(w_.mu_);
      if (w_.script_.deviceLookup) return *w_.script_.deviceLookup;
      // Copied so that the lock is released before the loop: id() takes the same mutex.
      all = w_.devices_;
    }
    for (auto& d : all)
      if (d->id() && d->id()->str() == jid.str()) return std::shared_ptr<Device>(d);
    // An unknown JID is a success holding a null pointer, not an error.
    return std::shared_ptr<Device>();
  }
  // The new device stays out of devices_ until pair() adds it, so devices() does not list it yet.
  std::shared_ptr<Device> newDevice() override {
    w_.record("newDevice");
    return std::make_shared<FakeDevice>(w_);
  }
  Status deleteDevice(const std::shared_ptr<Device>& d) override {
    w_.record("deleteDevice");
    std::lock_guard l(w_.mu_);
    // Matched by object, not by JID; a device that is not listed removes nothing and still
    // succeeds.
    std::erase_if(w_.devices_, [&](auto& x) { return x.get() == d.get(); });
    return {};
  }
  std::shared_ptr<Client> newClient(const std::shared_ptr<Device>& d) override {
    w_.record("newClient");
    auto c = std::make_shared<FakeClient>(w_, d);
    std::lock_guard l(w_.mu_);
    w_.clients_.push_back(c);
    return c;
  }

 private:
  FakeWhatsApp& w_;
};

namespace {

class FakeLibrary : public Library {
 public:
  explicit FakeLibrary(FakeWhatsApp& w) : w_(w) {}
  // Each call builds a new store, but the state lives in w_, so a reopened store still lists the
  // same devices.
  Result<std::unique_ptr<Store>> openStore(db::Db&) override {
    return std::unique_ptr<Store>(new FakeStore(w_));
  }

 private:
  FakeWhatsApp& w_;
};

}  // namespace

// ---- device -------------------------------------------------------------------

std::optional<JID> FakeDevice::id() const {
  std::lock_guard l(w_.mu_);
  return id_;
}

std::optional<JID> FakeDevice::lid() const {
  std::lock_guard l(w_.mu_);
  return lid_;
}

void FakeDevice::setId(std::optional<JID> id, std::optional<JID> lid) {
  std::lock_guard l(w_.mu_);
  id_ = std::move(id);
  lid_ = std::move(lid);
}

Result<JID> FakeDevice::lidToPhone(const JID& lid, Deadline) {
  w_.record("lidToPhone " + lid.str());
  std::lock_guard l(w_.mu_);
  // Keyed by the user part alone, whereas contact() looks up the whole JID text.
  auto it = w_.script_.lids.find(lid.user);
  if (it == w_.script_.lids.end()) return err("no phone number for this LID");
  return it->second;
}

Result<ContactInfo> FakeDevice::contact(const JID& jid, Deadline) {
  w_.record("contact " + jid.str());
  std::lock_guard l(w_.mu_);
  auto it = w_.script_.contacts.find(jid.str());
  // An unknown contact is an empty success, while lidToPhone() answers an error for an unknown
  // LID.
  if (it == w_.script_.contacts.end()) return ContactInfo{};
  return it->second;
}

// ---- client -------------------------------------------------------------------

void FakeClient::addEventHandler(std::function<void(const Event&)> handler) {
  std::lock_guard l(mu_);
  handler_ = std::move(handler);
}

Result<std::function<void()>> FakeClient::qrChannel(std::function<void(const QRItem&)> onItem,
                                                    std::function<void()> closed) {
  w_.record("qrChannel");
  {
    std::lock_guard l(w_.mu_);
    if (w_.script_.qrChannel) return *w_.script_.qrChannel;
  }
  std::lock_guard l(mu_);
  onQR_ = std::move(onItem);
  qrClosed_ = std::move(closed);
  qrOpen_ = true;
  // The returned function cancels the channel. It captures this, so it must not outlive the
  // client.
  return std::function<void()>([this] {
    std::function<void()> closedFn;
    {
      std::lock_guard l(mu_);
      // Once pairing or an earlier cancel has closed the channel, this does nothing: no log entry,
      // no second closed callback, and qrCancelled() keeps its value.
      if (!qrOpen_) return;
      cancelled_ = true;
      qrOpen_ = false;
      closedFn = qrClosed_;
    }
    w_.record("qrCancel");
    if (closedFn) closedFn();
  });
}

Status FakeClient::connect() {
  w_.record("connect");
  std::lock_guard l(w_.mu_);
  return w_.script_.connect;
}

void FakeClient::disconnect() {
  w_.record("disconnect");
  std::lock_guard l(mu_);
  disconnected_ = true;
}

Status FakeClient::logout(Deadline) {
  w_.record("logout");
  Status st;
  {
    std::lock_guard l(w_.mu_);
    st = w_.script_.logout;
  }
  // A scripted failure leaves the device listed and its id in place.
  if (!st) return st;
  {
    // The lock ends with this block because setId() below takes it again.
    std::lock_guard l(w_.mu_);
    std::erase_if(w_.devices_, [&](auto& x) { return x.get() == device_.get(); });
  }
  if (auto d = std::dynamic_pointer_cast<FakeDevice>(device_)) d->setId(std::nullopt);
  return {};
}

Result<std::vector<OnWhatsApp>> FakeClient::isOnWhatsApp(const std::vector<std::string>& queries, Deadline) {
  std::string all;
  for (auto& q : queries) all += " " + q;
  w_.record("isOnWhatsApp" + all);
  std::lock_guard l(w_.mu_);
  if (w_.script_.numberCheck) return *w_.script_.numberCheck;
  std::vector<OnWhatsApp> out;
  for (auto& q : queries) {
    auto it = w_.script_.onWhatsApp.find(q);
    // A number the script does not name is answered as not registered, so the result has one entry
    // per query, in order.
    out.push_back(it != w_.script_.onWhatsApp.end() ? it->second : OnWhatsApp{q, false, {}});
  }
  return out;
}

Result<UploadResult> FakeClient::upload(const std::string& bytes, MediaType type, Deadline) {
  w_.record("upload " + std::to_string(int(type)) + " " + std::to_string(bytes.size()));
  std::lock_guard l(w_.mu_);
  return w_.script_.upload;
}

Result<std::string> FakeClient::sendMessage(const JID& to, const OutMessage& msg, Deadline) {
  w_.record("sendMessage " + to.str());
  std::lock_guard l(w_.mu_);
  // Kept before the scripted result is looked up, so sent() also shows messages whose send was
  // made to fail.
  w_.sent_.push_back({to, msg});
  int n = w_.sendCount_++;
  // The count is shared by all clients. Counting from 0 with two scripted results, the first two
  // sends return those and the third returns "msg-3".
  if (size_t(n) < w_.script_.sends.size()) return w_.script_.sends[size_t(n)];
  return "msg-" + std::to_string(n + 1);
}

Result<std::vector<GroupInfo>> FakeClient::joinedGroups(Deadline) {
  w_.record("joinedGroups");
  std::lock_guard l(w_.mu_);
  return w_.script_.groups;
}

// Runs the handler on the caller's thread, so its work is done when this returns; without a
// handler the event is dropped.
void FakeClient::emit(const Event& ev) {
  std::function<void(const Event&)> h;
  {
    std::lock_guard l(mu_);
    h = handler_;
  }
  if (h) h(ev);
}

// Returns false, delivering nothing, when no QR channel is open.
bool FakeClient::qr(const QRItem& item) {
  std::function<void(const QRItem&)> f;
  {
    std::lock_guard l(mu_);
    if (!qrOpen_) return false;
    f = onQR_;
  }
  f(item);
  return true;
}

// The order matters: the id is set and the device listed before "success" goes out, so callbacks
// find a paired device, and the channel closes only afterwards because qr() refuses a closed one.
void FakeClient::pair(const JID& jid, std::optional<JID> lid) {
  auto d = std::dynamic_pointer_cast<FakeDevice>(device_);
  d->setId(jid, lid);
  {
    std::lock_guard l(w_.mu_);
    w_.devices_.push_back(d);
  }
  qr({"success", ""});
  {
    std::lock_guard l(mu_);
    qrOpen_ = false;
  }
  emit(Connected{});
}

bool FakeClient::qrCancelled() const {
  std::lock_guard l(mu_);
  return cancelled_;
}

bool FakeClient::disconnected() const {
  std::lock_guard l(mu_);
  return disconnected_;
}

// ---- world --------------------------------------------------------------------

FakeWhatsApp::FakeWhatsApp()
    : store_(std::make_unique<FakeStore>(*this)), library_(std::make_unique<FakeLibrary>(*this)) {}

FakeWhatsApp::~FakeWhatsApp() = default;

Store& FakeWhatsApp::store() { return *store_; }
Library& FakeWhatsApp::library() { return *library_; }

std::shared_ptr<FakeDevice> FakeWhatsApp::addPairedDevice(const JID& jid) {
  auto d = std::make_shared<FakeDevice>(*this);
  // Done before locking, since setId() takes mu_ too.
  d->setId(jid);
  std::lock_guard l(mu_);
  devices_.push_back(d);
  return d;
}

std::shared_ptr<FakeClient> FakeWhatsApp::client() const {
  std::lock_guard l(mu_);
  // The newest client, or null before the first newClient().
  return clients_.empty() ? nullptr : clients_.back();
}

size_t FakeWhatsApp::clientCount() const {
  std::lock_guard l(mu_);
  return clients_.size();
}

std::vector<std::string> FakeWhatsApp::calls() const {
  std::lock_guard l(mu_);
  return calls_;
}

size_t FakeWhatsApp::count(const std::string& call) const {
  std::lock_guard l(mu_);
  return size_t(std::count_if(calls_.begin(), calls_.end(), [&](const std::string& c) {
    // Matches a whole entry or its leading words: "upload 1" counts "upload 1 2048" but not
    // "upload 10 5".
    return c == call || c.rfind(call + " ", 0) == 0;
  }));
}

std::vector<SentMessage> FakeWhatsApp::sent() const {
  std::lock_guard l(mu_);
  return sent_;
}

size_t FakeWhatsApp::deviceCount() const {
  std::lock_guard l(mu_);
  return devices_.size();
}

// Empties only the log; sent messages and the send count carry on.
void FakeWhatsApp::clearCalls() {
  std::lock_guard l(mu_);
  calls_.clear();
}

void FakeWhatsApp::record(std::string call) {
  std::lock_guard l(mu_);
  calls_.push_back(std::move(call));
}

}  // namespace quillomar::testing
