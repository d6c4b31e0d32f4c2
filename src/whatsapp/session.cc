#include "whatsapp/session.h"

#include "core/dates.h"
#include "core/log.h"
#include "whatsapp/qr.h"

namespace quillomar::whatsapp {
namespace {

constexpr Millis kRetryDelay{10'000};
constexpr Millis kRefusedDelay{5 * 60'000};
constexpr Millis kQRRestartDelay{2'000};
constexpr Millis kBanWatch{30'000};
constexpr Millis kUnknownBanDelay{6 * 3600'000};

const char* kUnlinkedNotice =
    "This number was unlinked (from the phone's Linked devices, or by WhatsApp). Scan the code to link it again.";
const char* kLoggedOutNotice =
    "WhatsApp logged this number out. Open WhatsApp on the phone: if it says the account is banned or locked, "
    "the number cannot be linked again until WhatsApp restores it.";

}  // namespace

std::string banReason(int code) {
  switch (code) {
    case 101: return "it messaged too many people who do not have it in their contacts";
    case 102: return "too many people blocked it";
    case 103: return "it created too many groups";
    case 104: return "it sent the same message to too many people";
    case 106: return "it sent too many messages to a broadcast list";
    default: return "";
  }
}

std::shared_ptr<WA> WA::create(SessionOptions opts) {
  auto s = std::shared_ptr<WA>(new WA(std::move(opts)));
  if (s->opts_.container) {
    std::weak_ptr<WA> w = s;
    s->line_ = s->opts_.container->line(s->opts_.id, [w](const Event& ev) {
      if (auto self = w.lock()) self->handle(nullptr, ev);
    });
  }
  return s;
}

WA::WA(SessionOptions opts) : opts_(std::move(opts)), clock_(*opts_.clock) {}

WA::~WA() = default;

void WA::restore(const std::string& jid, int64_t banRetryMs, int64_t untilMs, const std::string& banText) {
  MutexLock l(mu_);
  jid_ = jid;
  banRetry_ = banRetryMs;
  until_ = untilMs;
  banText_ = banText;
}

void WA::later(Millis d, std::function<void(WA&)> fn) {
  // The task keeps the session alive; a closed session's tasks return at once.
  clock_.after(d, [self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

void WA::set(const std::string& status, const std::string& qr, const std::string& me, const std::string& error) {
  std::string shown = error;
  {
    MutexLock l(mu_);
    if (shown.empty() && status == "scan_qr") shown = notice_;
    state_ = WaState{status, qr, me, shown, ""};
    if (status == "ready") {
      notReadyFrom_ = 0;
      notice_.clear();
    } else if (notReadyFrom_ == 0) {
      notReadyFrom_ = clock_.nowMs();
    }
  }
  log::info("[wa {}] {} {}", opts_.id, status, shown);
}

WaState WA::State() const {
  MutexLock l(mu_);
  WaState s = state_;
  s.until = s.status == "restricted" && until_ != 0 ? formatRFC3339(until_ / 1000) : "";
  return s;
}

std::string WA::me() const {
  MutexLock l(mu_);
  return state_.status == "ready" ? state_.me : "";
}

bool WA::ready() const {
  MutexLock l(mu_);
  return state_.status == "ready";
}

bool WA::stuck(Millis d) const {
  MutexLock l(mu_);
  const auto& s = state_.status;
  if (s == "scan_qr" || s == "outdated" || s == "restricted") return true;
  return notReadyFrom_ != 0 && clock_.nowMs() - notReadyFrom_ > d.count();
}

std::string WA::jid() const {
  MutexLock l(mu_);
  return jid_;
}

bool WA::isClosed() const {
  MutexLock l(mu_);
  return closed_;
}

std::shared_ptr<Client> WA::cli() const {
  MutexLock l(mu_);
  return client_;
}

void WA::start() {
  {
    MutexLock l(mu_);
    state_.status = "starting";
  }
  if (line_) {
    auto opening = line_->opening();
    if (auto* ban = std::get_if<TemporaryBan>(&opening)) handle(nullptr, *ban);
    else set("ready", "", std::get<std::string>(opening));
    return;
  }
  bool restricted;
  std::string text;
  {
    MutexLock l(mu_);
    restricted = clock_.nowMs() < banRetry_;
    text = banText_;
  }
  if (restricted) {
    set("restricted", "", "", text);
    waitOutBan();
  } else {
    later(Millis(0), [](WA& s) { s.connect(); });
  }
}

void WA::retry(const Error& e) {
  set("error", "", "", e.message);
  later(kRetryDelay, [](WA& s) { s.connect(); });
}

void WA::connect() {
  MutexLock connecting(connectMu_);
  std::shared_ptr<Client> old;
  std::function<void()> stop;
  bool closed;
  uint64_t gen;
  {
    MutexLock l(mu_);
    old = client_;
    stop = std::move(stopQR_);
    stopQR_ = nullptr;
    closed = closed_;
    gen = ++qrGen_;  // retires the QR task of the previous connect
  }
  if (stop) stop();
  if (old) old->disconnect();
  if (closed || !opts_.container) return;

  auto dev = device();
  if (!dev) return retry(dev.error());
  std::shared_ptr<Device> d = *dev;
  auto c = opts_.container->newClient(d);
  if (!c) return retry(err("the WhatsApp library could not create a client"));
  std::weak_ptr<WA> w = weak_from_this();
  c->addEventHandler([w, d](const Event& ev) {
    if (auto s = w.lock()) s->handle(d, ev);
  });
  {
    MutexLock l(mu_);
    client_ = c;
  }
  if (d->paired()) {
    set("connecting");
    if (auto st = c->connect(); !st) retry(st.error());
    return;
  }
  auto ch = c->qrChannel(
      [w, gen](const QRItem& item) {
        if (auto s = w.lock()) s->qrItem(gen, item);
      },
      [] {});
  if (!ch) return retry(ch.error());
  if (auto st = c->connect(); !st) {
    if (*ch) (*ch)();
    return retry(st.error());
  }
  std::function<void()> cancel;
  {
    MutexLock l(mu_);
    // A session closed meanwhile, or a code task already ended: nobody else
    // will end this channel.
    if (gen == qrGen_ && !closed_) stopQR_ = std::move(*ch);
    else cancel = std::move(*ch);
  }
  if (cancel) cancel();
}

void WA::qrItem(uint64_t gen, const QRItem& item) {
  {
    MutexLock l(mu_);
    if (gen != qrGen_ || closed_) return;  // an older code's task, or the session ended
  }
  if (item.event == "code") {
    auto png = qrDataURL(item.code);
    if (png) set("scan_qr", *png);
    return;
  }
  if (item.event == "success") return set("connecting");
  {
    MutexLock l(mu_);
    ++qrGen_;  // the task ends here: later items of this channel are ignored
  }
  if (item.event == "err-client-outdated") return set("outdated");
  uint64_t ended = gen + 1;
  later(kQRRestartDelay, [ended](WA& s) {
    {
      MutexLock l(s.mu_);
      const auto& st = s.state_.status;
      if (st == "error" || st == "outdated" || st == "restricted") return;
      if (s.qrGen_ != ended) return;  // another connect took over meanwhile
    }
    s.later(Millis(0), [](WA& s2) { s2.connect(); });
  });
}

Result<std::shared_ptr<Device>> WA::device() {
  std::string j = jid();
  if (j.empty()) return opts_.container->newDevice();
  if (auto parsed = JID::parse(j)) {
    auto d = opts_.container->device(*parsed);
    if (!d) return d.error();
    if (*d) return *d;
  }
  if (auto st = linked(""); !st) log::info("[wa {}] forgetting the login: {}", opts_.id, st.message());
  return opts_.container->newDevice();
}

Status WA::linked(const std::string& jid) {
  {
    MutexLock l(mu_);
    if (jid == jid_ || closed_) return {};
  }
  if (opts_.callbacks.onLinked) {
    if (auto st = opts_.callbacks.onLinked(jid); !st) return st;
  }
  MutexLock l(mu_);
  jid_ = jid;
  return {};
}

void WA::handle(const std::shared_ptr<Device>& device, const Event& ev) {
  if (isClosed()) return;
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Connected>) {
          if (!device || !device->paired()) return;
          JID id = *device->id();
          auto st = linked(id.str());
          if (!st && isDuplicateNumber(st.error())) {
            {
              MutexLock l(mu_);
              notice_ = st.message();
            }
            later(Millis(0), [](WA& s) { s.Logout(); });
            return;
          }
          if (!st) log::info("[wa {}] saving the login: {}", opts_.id, st.message());
          clearBan();
          set("ready", "", id.user);
        } else if constexpr (std::is_same_v<T, Disconnected>) {
          if (ready()) set("disconnected", "", "", "connection lost");
        } else if constexpr (std::is_same_v<T, LoggedOut>) {
          {
            MutexLock l(mu_);
            if (notice_.empty()) notice_ = e.onConnect && e.reason != 401 ? kLoggedOutNotice : kUnlinkedNotice;
          }
          log::info("[wa {}] logged out by WhatsApp ({})", opts_.id, reasonText(e));
          clearBan();
          if (auto st = linked(""); !st) log::info("[wa {}] forgetting the login: {}", opts_.id, st.message());
          set("starting");
          later(Millis(0), [](WA& s) { s.connect(); });
        } else if constexpr (std::is_same_v<T, ConnectFailure>) {
          set("error", "", "", "WhatsApp refused the connection: " + reasonText(e));
          later(kRefusedDelay, [](WA& s) { s.connect(); });
        } else if constexpr (std::is_same_v<T, ClientOutdated>) {
          set("outdated");
        } else if constexpr (std::is_same_v<T, TemporaryBan>) {
          onTemporaryBan(e);
        } else if constexpr (std::is_same_v<T, StreamReplaced>) {
          set("error", "", "", "this session was opened somewhere else");
        } else if constexpr (std::is_same_v<T, LibraryFailure>) {
          set("error", "", "", e.message);
        } else if constexpr (std::is_same_v<T, Receipt>) {
          bool read;
          if (e.type == "read") read = true;
          else if (e.type.empty()) read = false;
          else return;
          if (!opts_.callbacks.onAck) return;
          for (const auto& id : e.messageIds) opts_.callbacks.onAck(id, read);
        } else if constexpr (std::is_same_v<T, Message>) {
          onMessage(device, e);
        }
      },
      ev);
}

void WA::onMessage(const std::shared_ptr<Device>& device, const Message& m) {
  if (m.fromMe || m.isGroup || !m.hasBody) return;
  std::string digits;
  if (m.sender.server == kUserServer) digits = m.sender.user;
  else if (m.senderAlt && m.senderAlt->server == kUserServer) digits = m.senderAlt->user;
  if (digits.empty() && m.sender.server == kLidServer && device) {
    auto phone = device->lidToPhone(m.sender, after(std::chrono::seconds(10)));
    if (phone && phone->server == kUserServer) digits = phone->user;
  }
  const std::string& text = m.conversation.empty() ? m.extendedText : m.conversation;
  if (digits.empty()) {
    log::line("[inbox] ignored a message: WhatsApp did not reveal the sender's phone number");
    return;
  }
  if (text.empty()) {
    log::line("[inbox] ignored a message that is not plain text (photo, sticker, voice note...)");
    return;
  }
  if (opts_.callbacks.onIncoming) opts_.callbacks.onIncoming(digits, text);
}

void WA::onTemporaryBan(const TemporaryBan& b) {
  int64_t untilMs = 0;
  Millis delay = kUnknownBanDelay;
  if (b.expire.count() > 0) {
    untilMs = clock_.nowMs() + std::chrono::duration_cast<Millis>(b.expire).count();
    delay = std::chrono::duration_cast<Millis>(b.expire) + Millis(60'000);
  }
  log::info("[wa {}] temporarily banned by WhatsApp: {}", opts_.id, reasonText(b));
  std::string reason = banReason(b.code);
  ban(delay, untilMs, reason);
  set("restricted", "", "", reason);
  waitOutBan();
}

void WA::ban(Millis retryDelay, int64_t untilMs, const std::string& reason) {
  int64_t retry;
  {
    MutexLock l(mu_);
    banRetry_ = retry = clock_.nowMs() + retryDelay.count();
    until_ = untilMs;
    banText_ = reason;
  }
  if (opts_.callbacks.onBan) opts_.callbacks.onBan(retry, untilMs, reason);
}

void WA::clearBan() {
  bool had;
  {
    MutexLock l(mu_);
    had = banRetry_ != 0;
    until_ = banRetry_ = 0;
    banText_.clear();
    ++banGen_;
  }
  if (had && opts_.callbacks.onBan) opts_.callbacks.onBan(0, 0, "");
}

void WA::waitOutBan() {
  uint64_t gen;
  {
    MutexLock l(mu_);
    gen = ++banGen_;
  }
  if (line_) return;  // nothing to reconnect
  later(kBanWatch, [gen](WA& s) { s.watchBan(gen); });
}

void WA::watchBan(uint64_t gen) {
  bool due;
  {
    MutexLock l(mu_);
    if (banGen_ != gen || closed_ || state_.status != "restricted") return;
    due = clock_.nowMs() >= banRetry_;
  }
  if (due) return connect();
  later(kBanWatch, [gen](WA& s) { s.watchBan(gen); });
}

void WA::Logout() {
  if (line_) return;  // nothing is linked
  unlink();
  clearBan();
  set("starting");
  later(Millis(0), [](WA& s) { s.connect(); });
}

void WA::unlink() {
  auto c = cli();
  auto d = c ? c->device() : nullptr;
  if (c && d && d->paired()) {
    if (auto st = c->logout(after(std::chrono::seconds(20))); !st) {
      log::info("[wa {}] logout: {}", opts_.id, st.message());
      if (opts_.container)
        if (auto del = opts_.container->deleteDevice(d); !del)
          log::info("[wa {}] deleting the device: {}", opts_.id, del.message());
    }
  }
  if (auto st = linked(""); !st) log::info("[wa {}] forgetting the login: {}", opts_.id, st.message());
}

void WA::close() {
  std::function<void()> stop;
  {
    MutexLock l(mu_);
    closed_ = true;
    stop = std::move(stopQR_);
    stopQR_ = nullptr;
    ++qrGen_;
  }
  if (opts_.media) opts_.media->forget(opts_.id);
  if (stop) stop();
  unlink();
  if (auto c = cli()) c->disconnect();
}

void WA::stop() {
  std::function<void()> cancel;
  std::shared_ptr<Client> c;
  {
    MutexLock l(mu_);
    closed_ = true;
    cancel = std::move(stopQR_);
    stopQR_ = nullptr;
    ++qrGen_;
    c = std::move(client_);
    client_ = nullptr;
  }
  if (cancel) cancel();
  if (c) c->disconnect();
}

}  // namespace quillomar::whatsapp
