/*
 * Implements the WhatsApp library interfaces on top of a connector program that runs under Node.js
 * and is reached through Link. openStore builds one Hub, which the store, its devices and its
 * clients share. Client calls go out through the link tagged with the client's id; events come
 * back to Hub::onEvent, which uses that id to find the client, and the client updates its flags
 * before calling its handler. When the connector stops and starts again, the hub tells the live
 * clients, and those that still want a connection open it again.
 */
#include "whatsapp/connector/library.h"

#include <map>
#include <mutex>

#include "core/files.h"
#include "core/log.h"
#include "core/mutex.h"
#include "core/platform.h"
#include "core/text.h"
#include "whatsapp/connector/bundle.h"
#include "whatsapp/connector/device_store.h"
#include "whatsapp/connector/protocol.h"
#include "whatsapp/errors.h"

namespace quillomar::whatsapp::connector {
namespace {

using std::chrono::seconds;

class ConnClient;

// What the store, its devices and clients share: the device store, the link
// and the live clients by id, for routing events and reopening after a restart.
struct Hub {
  explicit Hub(db::Db& waDb) : store(waDb) {}
  DeviceStore store;
  // Empty when the connector can be run, otherwise the error that connect() returns. Set in
  // openStore before a client can exist and not changed afterwards, so it is read without mu.
  std::string missing;
  Mutex mu;
  // State below is guarded by mu.
  uint64_t nextClient GUARDED_BY(mu) = 1;
  // Weak, because clients own the hub: strong pointers here would form a cycle and keep both
  // alive.
  std::map<uint64_t, std::weak_ptr<ConnClient>> clients GUARDED_BY(mu);
  bool everStarted GUARDED_BY(mu) = false;
  std::unique_ptr<Link> link;  // last: its tasks end before the rest goes

  // Returns strong pointers, so callers can work on the clients after mu is released; reopening
  // one can take many seconds, and a handler may come back to the hub. Entries of clients that are
  // gone are dropped on the way.
  std::vector<std::shared_ptr<ConnClient>> live() {
    std::vector<std::shared_ptr<ConnClient>> out;
    MutexLock l(mu);
    for (auto it = clients.begin(); it != clients.end();) {
      if (auto c = it->second.lock()) {
        out.push_back(std::move(c));
        ++it;
      } else {
        it = clients.erase(it);
      }
    }
    return out;
  }
  void onEvent(const json& ev);
  void onStarted();
  void onStopped(const std::string& why);
};

class ConnDevice : public Device {
 public:
  ConnDevice(std::shared_ptr<Hub> hub, std::shared_ptr<DeviceRecord> rec) : hub_(std::move(hub)), rec_(std::move(rec)) {}
  std::optional<JID> id() const override { return parsed(&DeviceRecord::jid); }
  std::optional<JID> lid() const override { return parsed(&DeviceRecord::lid); }
  // The deadline is unused here and in contact(): both answer from the local store without asking
  // the connector.
  Result<JID> lidToPhone(const JID& lid, Deadline) override { return hub_->store.lidToPhone(*rec_, lid); }
  Result<ContactInfo> contact(const JID& jid, Deadline) override { return hub_->store.contact(*rec_, jid); }
  DeviceRecord& record() { return *rec_; }

 private:
  // Takes a member pointer so that id() and lid() share one locked read. The text is copied under
  // the record's lock and parsed after it; an empty one means the device has no such identity.
  std::optional<JID> parsed(std::string DeviceRecord::*field) const {
    std::string text;
    {
      MutexLock l(rec_->mu);
      text = (*rec_).*field;
    }
    if (text.empty()) return std::nullopt;
    return JID::parse(text);
  }
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<DeviceRecord> rec_;
};

class ConnClient : public Client {
 public:
  ConnClient(std::shared_ptr<Hub> hub, std::shared_ptr<ConnDevice> dev, uint64_t id)
      : hub_(std::move(hub)), dev_(std::move(dev)), id_(id) {}
  ~ConnClient() override { sendClose(after(seconds(2))); }

  std::shared_ptr<Device> device() const override { return dev_; }

  void addEventHandler(std::function<void(const Event&)> handler) override {
    MutexLock l(mu_);
    handler_ = std::move(handler);
  }

  // Call this before connect(): open() passes qrOpen_ to the connector, so a channel made later is
  // not asked for. A further call replaces both callbacks. The returned function closes the
  // channel.
  Result<std::function<void()>> qrChannel(std::function<void(const QRItem&)> onItem,
                                          std::function<void()> closed) override {
    if (dev_->paired()) return err("the device is linked already");
    {
      MutexLock l(mu_);
      onItem_ = std::move(onItem);
      closed_ = std::move(closed);
      qrOpen_ = true;
    }
    // Holds the client weakly, so stopping after the client is gone does nothing and the function
    // does not keep it alive.
    return std::function<void()>([this, keep = weakSelf_] {
      if (auto self = keep.lock()) endQR();
    });
  }

  // wantOpen_ is set before the call, so a connector restart in the meantime already counts this
  // client among those to reopen. If opening fails the wish is withdrawn, and later restarts leave
  // the client alone.
  Status connect() override {
    if (!hub_->missing.empty()) return err(hub_->missing);
    {
      MutexLock l(mu_);
      wantOpen_ = true;
    }
    auto r = open(after(seconds(30)), true);
    if (!r) {
      {
        MutexLock l(mu_);
        wantOpen_ = false;
      }
      // The connector may still have made the socket: it must not linger there.
      sendClose(after(seconds(2)));
    }
    return r;
  }

  void disconnect() override {
    {
      MutexLock l(mu_);
      connected_ = false;
      wantOpen_ = false;
    }
    sendClose(after(seconds(5)));
  }

  // The stored device is removed only after the connector has confirmed the logout; if the call
  // fails, the credentials stay.
  Status logout(Deadline deadline) override {
    auto r = callOp("logout", json::object(), deadline);
    if (!r) return r.error();
    {
      MutexLock l(mu_);
      wantOpen_ = false;
    }
    return hub_->store.remove(dev_->record());
  }

  Result<std::vector<OnWhatsApp>> isOnWhatsApp(const std::vector<std::string>& queries, Deadline deadline) override {
    auto r = callOp("on-whatsapp", json{{"queries", queries}}, deadline);
    if (!r) return r.error();
    return decodeOnWhatsApp(*r);
  }

  // JSON strings hold text, not raw bytes, hence the base64. It grows the data by a third:
  // 3,000,000 bytes become 4,000,000 characters.
  Result<UploadResult> upload(const std::string& bytes, MediaType type, Deadline deadline) override {
    auto r = callOp("upload", json{{"data", base64Encode(bytes)}, {"media", mediaTypeName(type)}}, deadline);
    if (!r) return r.error();
    return decodeUpload(*r);
  }

  Result<std::string> sendMessage(const JID& to, const OutMessage& msg, Deadline deadline) override {
    auto r = callOp("send", json{{"to", to.str()}, {"message", encodeMessage(msg)}}, deadline);
    if (!r) {
      // The connector may have handed the message to WhatsApp before it went
      // quiet: sending it again could deliver it twice, so it must not be retried.
      if (r.error().code == ErrorCode::kUnanswered)
        return errPermanent("the message may have gone out, but WhatsApp did not confirm it (" + r.message() + ")");
      return r.error();
    }
    // is_object() is tested first because value() throws on other JSON types. A reply without an
    // id counts as possibly sent, so that error is permanent too.
    std::string id = r->is_object() ? r->value("id", "") : "";
    if (id.empty()) return errPermanent("the message may have gone out, but WhatsApp gave no message id");
    return id;
  }

  Result<std::vector<GroupInfo>> joinedGroups(Deadline deadline) override {
    auto r = callOp("groups", json::object(), deadline);
    if (!r) return r.error();
    return decodeGroups(*r);
  }

  bool isConnected() const override {
    MutexLock l(mu_);
    return connected_;
  }
  bool isLoggedIn() const override { return isConnected() && dev_->paired(); }

  // ---- from the hub ----
  void setSelf(std::weak_ptr<ConnClient> self) { weakSelf_ = std::move(self); }

  // Contact names go to the store and QR items to the QR callback; neither reaches the general
  // handler. A failed save is only logged, and the event still goes on. The identity is saved
  // before the connected event is emitted, so a handler that asks the device for its id gets the
  // new one.
  void onEvent(const json& ev) {
    std::string name = ev.value("event", "");
    if (name == "contacts") {
      if (auto st = hub_->store.saveContacts(dev_->record(), ev.value("contacts", json::array())); !st)
        log::info("[connector] saving contact names: {}", st.message());
      return;
    }
    if (name == "connected")
      if (auto st = hub_->store.setIdentity(dev_->record(), ev.value("jid", ""), ev.value("lid", "")); !st)
        log::info("[connector] saving the device's own number: {}", st.message());
    auto d = decodeEvent(ev);
    if (d.qr) {
      std::function<void(const QRItem&)> onItem;
      // A code or success item leaves the channel open. Any other item is still delivered, and
      // then endQR() closes the channel, so closed comes after the last item.
      bool ends = d.qr->event != "code" && d.qr->event != "success";
      {
        MutexLock l(mu_);
        if (!qrOpen_) return;
        onItem = onItem_;
        if (ends) wantOpen_ = false;  // the connector has ended this socket
      }
      if (onItem) onItem(*d.qr);
      if (ends) endQR();
      return;
    }
    if (!d.event) return;
    if (name == "connected") {
      MutexLock l(mu_);
      connected_ = true;
    }
    // wantOpen_ stays as it is here, unlike in the cases below, so a connector restart still
    // reopens this client.
    if (name == "disconnected") {
      MutexLock l(mu_);
      connected_ = false;
    }
    // These end the socket on the connector's side: nothing to reopen.
    if (name == "logged-out" || name == "temporary-ban" || name == "client-outdated" || name == "stream-replaced" ||
        name == "connect-failure") {
      MutexLock l(mu_);
      wantOpen_ = false;
      connected_ = false;
    }
    // Comes before emit(), so the handler already sees a device without an identity.
    if (name == "logged-out")
      if (auto st = hub_->store.remove(dev_->record()); !st)
        log::info("[connector] forgetting the logged-out device: {}", st.message());
    emit(*d.event);
  }

  // Each client loses its connected state, but only one that still wants a connection reports the
  // failure; after disconnect() or a logout the stop is of no interest.
  void onStopped(const std::string& why) {
    {
      MutexLock l(mu_);
      connected_ = false;
      if (!wantOpen_) return;
    }
    emit(LibraryFailure{why});
  }

  // Does not wait for WhatsApp to be reached: success here means only that the connector took the
  // request, and the connection itself shows up as an event.
  void reopen() {
    {
      MutexLock l(mu_);
      if (!wantOpen_) return;
    }
    if (auto st = open(after(seconds(30)), false); !st) {
      log::info("[connector] reconnecting after the restart: {}", st.message());
      emit(LibraryFailure{st.message()});
    }
  }

 private:
  // `wait`: answer once WhatsApp is reached (or not), rather than at once.
  // Once per client that reached the connector.
  void sendClose(Deadline deadline) {
    {
      MutexLock l(mu_);
      // Nothing is sent if no open was ever tried. closeSent_ is set under the lock before the
      // call, so disconnect() and the destructor together send one close; the next open() clears
      // it again.
      if (!opened_ || closeSent_) return;
      closeSent_ = true;
    }
    if (hub_->link) (void)hub_->link->call("close", json{{"client", id_}}, deadline);
  }

  Status open(Deadline deadline, bool wait) {
    // Waiting for the connector takes at most 15 seconds, so of the 30 that connect() allows,
    // about half remain for the call itself.
    if (!hub_->link->waitRunning(std::min(deadline, after(seconds(15)))))
      return err(hub_->link->why());
    bool qr;
    {
      MutexLock l(mu_);
      qr = qrOpen_;
      // Set before the call, not after its success: an open that times out may still have made a
      // socket, and sendClose() would skip it if opened_ were false.
      opened_ = true;
      closeSent_ = false;
    }
    auto r = hub_->link->call("open", json{{"client", id_}, {"device", dev_->record().key}, {"qr", qr}, {"wait", wait}},
                              deadline);
    if (!r) return r.error();
    return {};
  }

  Result<json> callOp(const char* op, json args, Deadline deadline) {
    args["client"] = id_;
    return hub_->link->call(op, std::move(args), deadline);
  }

  // The handler is copied and then called without mu_, so it can call back into the client, for
  // example isConnected(), without deadlocking.
  void emit(const Event& e) {
    std::function<void(const Event&)> h;
    {
      MutexLock l(mu_);
      h = handler_;
    }
    if (h) h(e);
  }

  // Both the caller's stop function and a final QR item lead here. Whichever comes first clears
  // qrOpen_ and takes the callback, so closed runs once per channel.
  void endQR() {
    std::function<void()> closed;
    {
      MutexLock l(mu_);
      if (!qrOpen_) return;
      qrOpen_ = false;
      closed = std::move(closed_);
      onItem_ = nullptr;
    }
    if (closed) closed();
  }

  std::shared_ptr<Hub> hub_;
  std::shared_ptr<ConnDevice> dev_;
  uint64_t id_;
  std::weak_ptr<ConnClient> weakSelf_;
  mutable Mutex mu_;
  // State below is guarded by mu_.
  std::function<void(const Event&)> handler_ GUARDED_BY(mu_);
  std::function<void(const QRItem&)> onItem_ GUARDED_BY(mu_);
  std::function<void()> closed_ GUARDED_BY(mu_);
  bool qrOpen_ GUARDED_BY(mu_) = false;
  // wantOpen_ is what the caller asked for and survives a connector restart; connected_ is what
  // the connector last reported.
  bool wantOpen_ GUARDED_BY(mu_) = false;
  bool connected_ GUARDED_BY(mu_) = false;
  bool opened_ GUARDED_BY(mu_) = false;
  bool closeSent_ GUARDED_BY(mu_) = false;
};

// An event without a client id yields 0, which matches nobody, as ids start at 1. The strong
// pointer keeps the client alive while it handles the event, with mu already released.
void Hub::onEvent(const json& ev) {
  uint64_t id = ev.value("client", uint64_t{0});
  std::shared_ptr<ConnClient> c;
  {
    MutexLock l(mu);
    auto it = clients.find(id);
    if (it != clients.end()) c = it->second.lock();
  }
  if (c) c->onEvent(ev);
}

// The first start reopens nothing: a connect() made before it is waiting in open() for the
// connector to run. Only later starts count as restarts.
void Hub::onStarted() {
  bool restart;
  {
    MutexLock l(mu);
    restart = everStarted;
    everStarted = true;
  }
  if (restart) log::line("[connector] the connector is running again; reconnecting the numbers");
  // A fresh connector knows no clients: open again those that were open.
  if (restart)
    for (auto& c : live()) c->reopen();
}

void Hub::onStopped(const std::string& why) {
  for (auto& c : live()) c->onStopped(why);
}

class ConnStore : public Store {
 public:
  explicit ConnStore(std::shared_ptr<Hub> hub) : hub_(std::move(hub)) {}
  Status upgrade() override { return hub_->store.upgrade(); }
  Result<std::vector<std::shared_ptr<Device>>> devices() override {
    auto all = hub_->store.all();
    if (!all) return all.error();
    std::vector<std::shared_ptr<Device>> out;
    for (auto& r : *all) out.push_back(std::make_shared<ConnDevice>(hub_, r));
    return out;
  }
  Result<std::shared_ptr<Device>> device(const JID& jid) override {
    auto r = hub_->store.byJID(jid);
    if (!r) return r.error();
    if (!*r) return std::shared_ptr<Device>();
    return std::shared_ptr<Device>(std::make_shared<ConnDevice>(hub_, *r));
  }
  std::shared_ptr<Device> newDevice() override { return std::make_shared<ConnDevice>(hub_, hub_->store.fresh()); }
  Status deleteDevice(const std::shared_ptr<Device>& d) override {
    // Device is an interface, so a device from another library can be passed in; the cast turns it
    // away before its record is used.
    auto cd = std::dynamic_pointer_cast<ConnDevice>(d);
    if (!cd) return err("not a device of this store");
    return hub_->store.remove(cd->record());
  }
  std::shared_ptr<Client> newClient(const std::shared_ptr<Device>& d) override {
    auto cd = std::dynamic_pointer_cast<ConnDevice>(d);
    if (!cd) return nullptr;
    uint64_t id;
    {
      MutexLock l(hub_->mu);
      id = hub_->nextClient++;
    }
    auto c = std::make_shared<ConnClient>(hub_, cd, id);
    c->setSelf(c);
    // Registered before the caller gets the client and can connect it, so the first event with
    // this id finds it.
    MutexLock l(hub_->mu);
    hub_->clients[id] = c;
    return c;
  }

 private:
  std::shared_ptr<Hub> hub_;
};

class ConnLibrary : public Library {
 public:
  explicit ConnLibrary(Options opts) : opts_(std::move(opts)) {}
  // Devices and clients share the hub and may outlive the library; the last of
  // them can go on the link's own event task, which cannot join itself. So the
  // link's tasks end here, where the library goes.
  ~ConnLibrary() override {
    if (hub_) hub_->link->stop();
  }
  Result<std::unique_ptr<Store>> openStore(db::Db& waDb) override {
    if (hub_) return err("the device store is open already");
    hub_ = std::make_shared<Hub>(waDb);
    hub_->missing = opts_.missing;
    // A raw pointer, because the hub owns the link and the link owns these handlers: a shared
    // pointer would keep the hub alive for good. It stays valid as the link is destroyed before
    // the hub's other members.
    Hub* h = hub_.get();
    Link::Handlers handlers{
        [h](const json& ev) { h->onEvent(ev); },
        [h](const json& req) { return h->store.serve(req); },
        [h] { h->onStarted(); },
        [h](const std::string& why) { h->onStopped(why); },
    };
    hub_->link = std::make_unique<Link>(opts_.link, std::move(handlers));
    // Without a usable connector the link exists but is not started; connect() returns the missing
    // text before it touches the link.
    if (opts_.missing.empty()) hub_->link->start();
    return std::unique_ptr<Store>(new ConnStore(hub_));
  }
  Link* link() { return hub_ ? hub_->link.get() : nullptr; }

 private:
  Options opts_;
  std::shared_ptr<Hub> hub_;
};

}  // namespace

// A chosen path is taken as given, without checking that it exists. Next comes the node folder
// beside the executable, so for /opt/app/bin that is /opt/app/node/node, and last the search path.
std::string findNode(const std::string& chosen) {
  if (!chosen.empty()) return chosen;
  std::string exe = platform::exePath();
  if (!exe.empty()) {
#ifdef _WIN32
    std::string beside = files::join(files::join(files::parent(exe), "node"), "node.exe");
#else
    std::string beside = files::join(files::join(files::parent(exe), "node"), "node");
#endif
    if (files::isFile(beside)) return beside;
  }
  return platform::findOnPath("node");
}

std::unique_ptr<Library> connectorLibrary(const std::string& node, const std::string& script) {
  Options o;
  o.link.program = findNode(node);
  // Sessions show these as their error; nothing is logged here, before start-up is done.
  if (o.link.program.empty())
    o.missing = "Quillomar cannot reach WhatsApp: Node.js is not installed. Install it, or start Quillomar with "
                "WA_MOCK=1 to try it without WhatsApp.";
  if (!script.empty()) {
    // The first problem found is kept: a missing Node.js is not overwritten by a missing script. A
    // script given here is used where it lies, with no prepare step.
    if (o.missing.empty() && !files::isFile(script))
      o.missing = "Quillomar cannot reach WhatsApp: the connector that QUILLOMAR_CONNECTOR names does not exist.";
    o.link.args = {script};
  } else if (std::string folder = scriptFolder(); folder.empty()) {
    if (o.missing.empty())
      o.missing = "Quillomar cannot reach WhatsApp: it has no cache folder to put its connector in.";
  } else {
    // Written by the connector's own task when it first starts, not on the way
    // to serving the page, and checked again before every restart.
    o.link.args = {scriptPath(folder, bundledScriptHash())};
    // Node runs as this user whatever the two paths lead to: neither may be
    // one another user could change.
    o.link.prepare = [folder, program = o.link.program]() -> Status {
      // Installed first, since the path it returns is the one checked last. folder and program are
      // captured by value because this runs long after the function has returned.
      auto r = installScript(folder, bundledScript(), bundledScriptHash());
      if (!r) return r.error();
      if (auto st = platform::noOtherUserCanChange(program); !st) return st;
      return platform::noOtherUserCanChange(*r);
    };
  }
  return connectorLibrary(std::move(o));
}

std::unique_ptr<Library> connectorLibrary(Options opts) { return std::make_unique<ConnLibrary>(std::move(opts)); }

// Gives null for a library of another kind, and also before openStore() has created the link.
Link* linkOf(Library& lib) {
  auto* c = dynamic_cast<ConnLibrary*>(&lib);
  return c ? c->link() : nullptr;
}

}  // namespace quillomar::whatsapp::connector
