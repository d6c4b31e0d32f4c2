// GET /api/reports over a million messages: 100 campaigns of 10,000 sent
// over the last 30 days, with replies and opt-outs from some recipients.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "import_server.h"

using namespace quillomar;
using namespace quillomar::bench;

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  std::string dir = tempDir(), data = dir + "/data";
  std::filesystem::create_directories(data);
  auto opened = migratedDb(data + "/app.db");
  if (!opened) return 1;
  db::Db& db = *opened;
  // Both sizes give ten messages per contact: 1,000,000 over 100,000, or 100,000 over 10,000 when
  // quick. The messages pick contacts by (i * 7) % contacts; 7 shares no factor with either
  // contact count and `per` is not above it, so no contact appears twice in one campaign.
  const int contacts = quick() ? 10'000 : 100'000, campaigns = quick() ? 10 : 100, per = 10'000;
  (void)db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
      " INSERT INTO contacts(phone, wa_user) SELECT '601' || (10000000 + i),"
      " CASE WHEN i % 10 = 0 THEN '601' || (10000000 + i) END FROM n",
      contacts);
  (void)db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)"
      " INSERT INTO campaigns(name, body, rate_per_min, scheduled_at, account_id, status)"
      " SELECT 'Campaign ' || i, 'b', 6, strftime('%s', 'now') - (? - i) * 25000, 1 + i % 2, 'done' FROM n",
      campaigns, campaigns);
  (void)db.exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ? - 1)"
      " INSERT INTO messages(campaign_id, contact_id, status, wa_id, sent_at)"
      " SELECT 1 + i / ?, 1 + (i * 7) % ?,"
      "  CASE i % 10 WHEN 0 THEN 'failed' WHEN 1 THEN 'skipped' WHEN 2 THEN 'sent' WHEN 3 THEN 'delivered'"
      "  ELSE 'read' END, 'wa-' || i,"
      "  CASE WHEN i % 10 > 1 THEN datetime('now', '-' || ((i * 13) % 2592000) || ' seconds') END FROM n",
      campaigns * per, per, contacts);
  // One contact in 20 replied, one in 200 opted out.
  (void)db.exec("INSERT INTO inbox(phone, body, account_id, received_at)"
                " SELECT phone, 'thanks', 1 + id % 2, datetime('now', '-' || (id % 2000000) || ' seconds')"
                " FROM contacts WHERE id % 20 = 0");
  (void)db.exec("INSERT INTO optouts(phone, reason, at) SELECT phone, 'replied STOP',"
                " datetime('now', '-' || (id % 2000000) || ' seconds') FROM contacts WHERE id % 200 = 0");
  (void)db.exec("ANALYZE");
  auto count = db.scalar("SELECT COUNT(*) FROM messages");

  // The count can fail or hold no value; both become 0, which then shows in the row's title.
  int64_t total = count && *count ? **count : 0;
  // Closes this connection before the program opens the same file. `db` refers into `opened` and
  // must not be used after this.
  opened.reset();

  // Through the release binary, the way the page asks for it.
  double best = 1e9;
  std::string answer;
  {
    // The inner block ends the server before the folder is deleted. Its start is not timed; if it
    // never comes up, the first get returns status 0 and takes the failure path.
    Server server(bin, data, freePort());
    // Setting best to -1 also ends the loop, so one bad answer fails the whole scenario even after
    // good ones.
    for (int i = 0; i < (quick() ? 2 : 5) && best > 0; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto [status, body] = server.get("/api/reports");
      double t = seconds(start);
      if (status != 200) {
        answer = std::to_string(status) + " " + body.substr(0, 200);
        best = -1;
      } else {
        best = std::min(best, t);
      }
    }
  }
  // The server's settings folder is data + "-cfg", which also lies under `dir`, so one removal
  // covers both.
  std::string cleanup = "rm -rf " + dir;
  (void)system(cleanup.c_str());
  std::string work = "GET /api/reports over " + std::to_string(total) + " messages";
  if (best < 0) {
    std::fprintf(stderr, "reports failed: %s\n", answer.c_str());
    failed(work, "the reports did not answer", "<= 300 ms");
    return 0;
  }
  // `best` is in seconds: 0.25 is reported as 250 ms and meets the goal.
  report(work, best * 1000, "ms", -1, "<= 300 ms", best <= 0.3);
  return 0;
}
