// Inbox: the replies of contacts and the answers sent from here, marking them
// dealt with, answering one person, and the CSV download. Answers go only to a
// number that wrote to the same account, never to an opted-out number, and at
// most one every 3 seconds per account (the reply gate).
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "campaigns/campaigns.h"
#include "contacts/csv_writer.h"
#include "core/clock.h"
#include "core/mutex.h"

namespace quillomar::campaigns {

// paceGate: when each account last had an answer let through. Called by the
// HTTP workers answering from the inbox.
class PaceGate {
 public:
  explicit PaceGate(Clock& clock = systemClock()) : clock_(clock) {}
  // False when the account's last answer is less than `interval` ago;
  // otherwise takes the interval (also for an answer whose send then fails).
  bool allow(int64_t accountId, Millis interval);

 private:
  Clock& clock_;
  Mutex mu_;
  // State below is guarded by mu_.
  std::map<int64_t, int64_t> last_ GUARDED_BY(mu_);  // Unix ms
};

inline constexpr size_t kMaxInboxRows = 500;
inline constexpr size_t kMaxReplyChars = 4000;
inline constexpr Millis kReplyInterval{3000};

// {"rows", "newest", "fresh", "incoming"}; account 0: all accounts.
Result<ojson> listInbox(db::Db& db, int64_t account);

struct DoneRequest {
  int64_t id = 0;
  int64_t account = 0;
  bool all = false;
  std::vector<int64_t> ids;
};
DoneRequest decodeDone(std::string_view body);
Status markDone(db::Db& db, const DoneRequest& r);

struct Answer {
  std::string phone, text;
  int64_t account = 0;
};
Answer decodeAnswer(std::string_view body);
Status answer(Services& s, PaceGate& gate, const Answer& a);

// The inbox export: its header row, and its rows newest first a page at a
// time, before the message id `before` (0: from the newest), which moves on.
extern const std::vector<std::string> kInboxHeader;
Status inboxPage(db::Db& db, int64_t account, int64_t& before, contacts::CsvRows& rows);

}  // namespace quillomar::campaigns
