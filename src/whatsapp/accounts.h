// Accounts: the registry of linked numbers. Keeps one session per account that
// is not removed, records what sessions learn (link, restriction) in the
// accounts table, chooses the sender for a request and serves the accounts API.
// Called by HTTP workers, the queue's account watcher and send loops, and the
// sessions' event tasks (link, ban); the lock covers only the map of sessions.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/db.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "whatsapp/attachments.h"
#include "whatsapp/client.h"
#include "whatsapp/groups.h"
#include "whatsapp/session.h"
#include "whatsapp/state.h"

namespace quillomar::whatsapp {

inline constexpr int kMaxAccounts = 100;
inline constexpr size_t kMaxLabel = 40;  // code points
inline constexpr int64_t kMaxDailyCap = 10000;

// One entry of the account list.
struct AccountInfo {
  int64_t id = 0;
  std::string label;
  bool removed = false;
  WaState state;  // status "removed" for removed accounts
  int64_t dailyCap = 0;   // campaign messages a local day; 0: no limit
  int64_t sentToday = 0;  // campaign messages sent on the current local day
};
ojson toJSON(const AccountInfo& a);

// Runs of white space become one space, ends trimmed, at most 40 code points.
std::string cleanLabel(const std::string& text);

class Accounts {
 public:
  Accounts(db::Db& db, Attachments* media, Clock& clock = systemClock());
  ~Accounts();

  // The send queue's receipt and reply handlers; set both before Start.
  std::function<void(const std::string& messageId, bool read)> onAck;
  std::function<void(int64_t accountId, const std::string& phone, const std::string& text)> onIncoming;

  // Opens the library's device store on whatsapp.db, adopts an earlier link,
  // prunes and starts every account. Fails only when the store cannot be
  // upgraded or the accounts cannot be read.
  Status Start(db::Db* waDb, Library* library);

  // The account's session, which also sends for it; none when removed.
  std::shared_ptr<WA> get(int64_t id) const;
  std::vector<int64_t> ids() const;
  // The sending account for a request (0: the only account).
  Result<std::shared_ptr<WA>> pick(int64_t id) const;
  // The account exists as a sender and is not stuck (for the idle stop).
  bool canSend(int64_t id) const;
  std::vector<AccountInfo> list() const;

  bool nameTaken(const std::string& label, int64_t exceptId) const;
  Result<int64_t> add(const std::string& label);
  Status rename(int64_t id, const std::string& label);
  // The account page's change: a new name, a new daily limit (checked by the
  // caller, 0 to kMaxDailyCap), or both; nothing is written when the name is refused.
  Status change(int64_t id, const std::optional<std::string>& label, std::optional<int64_t> dailyCap);
  // The user's unlink; Logout runs in the background.
  Status logout(int64_t id);
  Status remove(int64_t id);
  // Deletes the removed accounts that nothing refers to any more.
  Status prune();
  // Replaces all accounts with one fresh "My Number 1"; on a failure they stay.
  Status reset();

  // A session's linked JID changed; refuses a number another account holds.
  Status linked(int64_t id, const std::string& jid);

  // Every number linked to any account now or last time.
  std::set<std::string> ownPhones() const;
  Result<WaGroup> group(int64_t id, const std::string& groupId) const;

  db::Db& db() { return db_; }

 private:
  std::shared_ptr<WA> open(int64_t id, const std::string& jid);
  void background(std::function<void()> fn);

  db::Db& db_;
  Attachments* media_;
  Clock& clock_;
  Store* container_ = nullptr;
  std::unique_ptr<Store> ownedStore_;

  mutable Mutex mu_;
  // State below is guarded by mu_.
  std::map<int64_t, std::shared_ptr<WA>> byID_ GUARDED_BY(mu_);
};

}  // namespace quillomar::whatsapp
