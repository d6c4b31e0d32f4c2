// Delivery receipts through the queue's receipt handler, each one moving a
// sent message to delivered, until all are written.
#include <cstdlib>
#include <string>

#include "campaigns/queue.h"
#include "data.h"
#include "report.h"

using namespace quillomar;
using namespace quillomar::bench;

namespace {

// Gives the queue no accounts to send through; the benchmark calls the receipt handler itself, so
// `hook` has nothing to keep.
class NoSenders : public campaigns::Senders {
 public:
  std::vector<int64_t> ids() const override { return {}; }
  std::shared_ptr<campaigns::Sender> sender(int64_t) const override { return nullptr; }
  void hook(AckFn, IncomingFn) override {}
};

}  // namespace

int main() {
  std::string dir = tempDir();
  auto opened = migratedDb(dir + "/app.db");
  if (!opened) return 1;
  db::Db& db = *opened;
  const int n = quick() ? 5'000 : 20'000;
  (void)db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
      " INSERT INTO contacts(phone) SELECT '601' || (10000000 + i) FROM n",
      n);
  (void)db.exec("INSERT INTO campaigns(name, body, rate_per_min, scheduled_at) VALUES ('c', 'b', 6, 0)");
  (void)db.exec("INSERT INTO messages(campaign_id, contact_id, status, wa_id, sent_at)"
                " SELECT 1, id, 'sent', 'wa-' || id, datetime('now') FROM contacts");

  NoSenders senders;
  campaigns::Queue queue(db, senders, nullptr);
  auto start = std::chrono::steady_clock::now();
  // The ids match the seeded rows only because a fresh database numbers its contacts from 1 to n,
  // which makes their wa_id values 'wa-1' to 'wa-n'.
  for (int i = 1; i <= n; ++i) queue.ack("wa-" + std::to_string(i), false);
  // The clock is read after the drain, so the figure covers more than the time the ack calls take
  // to return.
  queue.drain();
  double t = seconds(start);
  auto delivered = db.scalar("SELECT COUNT(*) FROM messages WHERE status = 'delivered'");
  // A failed count or an empty result also makes this false, and then no rate is reported.
  bool all = delivered && delivered->value_or(0) == n;
  std::string cleanup = "rm -rf " + dir;
  (void)system(cleanup.c_str());
  // The full run of 20,000 receipts must finish within 1 s to meet the goal, the quick run of
  // 5,000 within 0.25 s.
  double rate = n / t;
  if (!all) {
    failed(std::to_string(n) + " delivery receipts through onAck", "not every receipt was written", ">= 20000 per s");
    return 0;
  }
  report(std::to_string(n) + " delivery receipts through onAck", rate, "per s", -1, ">= 20000 per s", rate >= 20000);
  return 0;
}
