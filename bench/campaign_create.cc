// Creating a campaign for 100,000 opted-in contacts, against a bare
// INSERT ... SELECT of the same rows in a transaction of its own.
#include <cstdlib>
#include <string>

#include "campaigns/campaigns.h"
#include "media/store.h"
#include "data.h"
#include "report.h"
#include "whatsapp/accounts.h"
#include "whatsapp/mock_library.h"

using namespace quillomar;
using namespace quillomar::bench;

// Times two ways of filling the same tables in alternating rounds on one database, and compares
// the fastest round of each. The contacts are inserted once and stay; campaigns and messages are
// emptied before each timing, so both ways start from equal tables. A setup failure or a wrong
// recipient count ends the run with exit code 1 and no report.
int main() {
  std::string dir = tempDir();
  auto opened = migratedDb(dir + "/app.db");
  if (!opened) return 1;
  db::Db& db = *opened;
  // Also the recipient count checked after each createCampaign. Phones are distinct by
  // construction: i = 1 gives 60110000001.
  const int contacts = quick() ? 10'000 : 100'000;
  (void)db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
      " INSERT INTO contacts(phone, name) SELECT '601' || (10000000 + i), 'Contact ' || i FROM n",
      contacts);
  media::Store store(dir, db);
  whatsapp::Accounts accounts(db, nullptr);
  auto mock = whatsapp::mockLibrary({});
  if (!accounts.Start(&db, mock.get())) return 1;
  campaigns::Services s{db, accounts, store};

  auto clear = [&] {
    (void)db.exec("DELETE FROM messages");
    (void)db.exec("DELETE FROM campaigns");
  };
  // In seconds, and far above a real run, so the first round replaces both.
  double bare = 1e9, ours = 1e9;
  const int runs = quick() ? 2 : 5;
  for (int i = 0; i < runs; ++i) {
    clear();
    auto start = std::chrono::steady_clock::now();
    {
      auto tx = db.begin();
      (void)tx->exec("INSERT INTO campaigns(name, body, rate_per_min, scheduled_at) VALUES ('bare', 'b', 6, 0)");
      // Read before the messages go in, as their inserts would change the last row id.
      int64_t id = tx->lastInsertId();
      (void)tx->exec("INSERT INTO messages (campaign_id, contact_id) SELECT ?, c.id FROM contacts c"
                     " WHERE c.opted_out = 0 ORDER BY c.id",
                     id);
      (void)tx->commit();
    }
    // Taken after the block closes, so the commit and the transaction's destruction count.
    bare = std::min(bare, seconds(start));

    clear();
    campaigns::Draft d;
    d.name = "Promo";
    d.body = "Hello {name}";
    d.gap = "10";
    start = std::chrono::steady_clock::now();
    auto r = campaigns::createCampaign(s, d, 1'800'000'000);
    // Read before the result is checked, keeping the check out of the figure.
    double t = seconds(start);
    if (!r || r->recipients != contacts) return 1;
    ours = std::min(ours, t);
  }
  std::string cleanup = "rm -rf " + dir;
  (void)system(cleanup.c_str());
  // Seconds become milliseconds here; with a bare best of 0.2 s, ours passes up to 0.4 s.
  report("create a campaign for " + std::to_string(contacts) + " contacts", ours * 1000, "ms", bare * 1000,
         "<= 2x bare INSERT...SELECT", ours <= 2 * bare);
  return 0;
}
