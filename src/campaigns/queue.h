// Queue: the send queue. One send loop per account turns the queued messages
// of its running, due campaigns into WhatsApp messages at the campaigns' pace;
// the receipt and reply handlers move messages on and keep the inbox and the
// opt-out list. Owns the writes of messages, campaigns' status and inbox rows
// that sending and WhatsApp's events cause.
// Its watcher and send loops run on clock timers; the handlers on the
// library's event tasks, which hand receipts to the queue's own writer
// thread; Start on the start-up thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/db.h"
#include "core/mutex.h"
#include "core/result.h"
#include "media/store.h"
#include "whatsapp/session.h"

namespace quillomar::whatsapp { class Accounts; }

namespace quillomar::campaigns {

using Nanos = std::chrono::nanoseconds;

// What a send loop needs of one account's session.
class Sender {
 public:
  virtual ~Sender() = default;
  virtual bool ready() const = 0;
  virtual Result<whatsapp::Sent> Send(const std::string& phone, const std::string& text,
                                      const std::optional<media::Media>& m) = 0;
};

// What the queue needs of the account registry: its ids, each account's
// sender (none when it has no session), and the place for the two handlers.
class Senders {
 public:
  using AckFn = std::function<void(const std::string& waId, bool read)>;
  using IncomingFn = std::function<void(int64_t accountId, const std::string& phone, const std::string& text)>;
  virtual ~Senders() = default;
  virtual std::vector<int64_t> ids() const = 0;
  virtual std::shared_ptr<Sender> sender(int64_t id) const = 0;
  virtual void hook(AckFn onAck, IncomingFn onIncoming) = 0;
};

// The running program's registry behind the interface above.
std::unique_ptr<Senders> registrySenders(whatsapp::Accounts& accounts);

// One running campaign ready to send, read afresh at every tick.
struct dueCampaign {
  int64_t id = 0;
  std::string body;
  Nanos gap{0};  // effective
  std::optional<media::Media> media;
};

// One send loop's memory; touched by that loop only. Times are Unix
// nanoseconds, 0 for never.
struct paceState {
  int64_t lastAny = 0;
  std::map<int64_t, int64_t> lastByCampaign;
  std::map<int64_t, Nanos> gapByCampaign;  // base plus the drawn part
  std::map<int64_t, int> hiccups;          // message id -> passing failures
  int64_t limitNoted = 0;                  // the local day whose reached limit was logged
};

// Passing failures, retried twice: the number check and the upload.
bool isTransient(const Error& e);

inline constexpr int kMaxHiccups = 2;
// The error of a message whose send was cut off by the end of the process.
inline constexpr const char* kInterrupted = "Interrupted while sending; it may have reached the phone";
inline constexpr int kMaxJitterSec = 5;
inline constexpr Nanos kPaceSlack = std::chrono::milliseconds(250);

class Queue {
 public:
  // `media` may be none (attachments are then never dropped).
  Queue(db::Db& db, Senders& senders, media::Store* media, Clock& clock = systemClock());
  Queue(db::Db& db, whatsapp::Accounts& accounts, media::Store* media, Clock& clock = systemClock());
  ~Queue();
  Queue(const Queue&) = delete;

  // Hooks the receipt and reply handlers into the registry and starts the
  // account watcher. Call before the accounts start.
  void Start();

  void seedPace(int64_t accountId, paceState& s);
  // At most one send.
  void tick(int64_t accountId, paceState& s);
  // After a campaign became done: lets the attachment store drop its voice note.
  void finished(const dueCampaign& c);

  // A delivery (read false) or read receipt for one message id. Receipts are
  // written by a background writer in batches; drain() waits for it.
  void ack(const std::string& waId, bool read);
  void drain();
  // The same, giving up after `limit` (used just before the process ends).
  void drainFor(std::chrono::milliseconds limit);
  // A text message from another person in a one-to-one chat.
  void incoming(int64_t accountId, const std::string& phone, const std::string& text);

  // The drawn part of a gap, whole seconds 0..5; tests replace it.
  std::function<int()> jitter;

 private:
  struct Loop;
  struct picked;  // a campaign and its next message
  void watch();
  void startLoop(int64_t accountId);
  void beat(const std::shared_ptr<Loop>& loop);
  void schedule(Millis d, std::function<void()> fn);
  Nanos effectiveGap(paceState& s, int64_t campaignId, Nanos base);
  bool dailyLimitReached(int64_t accountId, paceState& s, int64_t nowSec);
  // The steps of a tick.
  std::vector<dueCampaign> dueCampaigns(int64_t accountId, paceState& s, int64_t nowSec);
  // The most overdue campaign whose next message may go; campaigns without
  // one are finished and opted-out recipients skipped on the way.
  std::optional<picked> pickMessage(paceState& s, const std::vector<dueCampaign>& due, int64_t now);
  // False when the message was not handed to the sender.
  bool sendPicked(Sender& sender, paceState& s, const picked& p, int64_t now);
  void finishIfDone(const dueCampaign& c);
  void writeReceipts();
  int64_t nowNs() const { return clock_.nowMs() * 1'000'000; }

  db::Db& db_;
  std::unique_ptr<Senders> ownSenders_;
  Senders& senders_;
  media::Store* media_;
  Clock& clock_;

  Mutex mu_;
  CondVar idle_;
  // Timers and loops, guarded by mu_.
  bool stopped_ GUARDED_BY(mu_) = false;
  int inFlight_ GUARDED_BY(mu_) = 0;
  std::set<uint64_t> timers_ GUARDED_BY(mu_);
  std::map<int64_t, std::shared_ptr<Loop>> loops_ GUARDED_BY(mu_);

  Mutex ackMu_;
  CondVar ackCv_;
  // Receipts waiting for the writer, guarded by ackMu_.
  std::deque<std::pair<std::string, bool>> acks_ GUARDED_BY(ackMu_);
  bool writing_ GUARDED_BY(ackMu_) = false;
  bool ackStop_ GUARDED_BY(ackMu_) = false;
  std::thread writer_;
};

}  // namespace quillomar::campaigns
