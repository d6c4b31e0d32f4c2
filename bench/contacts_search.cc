// GET /api/contacts over 250,000 contacts, the whole list and four searches,
// against the sqlite3 shell running the list's plain statements (every figure
// counted over every row) on the same database file; then the same and
// searches of one and two characters over a million contacts that came in as
// four uploads through the program.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "contacts/store.h"
#include "contacts/contact_index.h"
#include "core/schema.h"
#include "import_server.h"

using namespace quillomar;
using namespace quillomar::bench;

namespace {

struct Search {
  std::string q;
  double goalMs;  // a text of one or two characters cannot use the search index
};
const Search kSearches[] = {{"", 30}, {"siti", 30}, {"Tan", 30}, {"6012", 30}, {"ah", 100}};
const Search kLargeSearches[] = {{"", 30},   {"siti", 30}, {"Tan", 30}, {"6012", 30},
                                 {"ah", 60}, {"a", 60},    {"7", 60},   {"qz", 60}};

std::string likeOf(const std::string& q) { return "%" + q + "%"; }

// The statements the route runs for one search without a tag, with the
// pattern written in.
std::string sameSQL(const std::string& pattern) {
  std::string filter = " WHERE (c.name LIKE '" + pattern + "' ESCAPE '\\' OR c.phone LIKE '" + pattern +
                       "' ESCAPE '\\') AND ('' = '' OR EXISTS (SELECT 1 FROM contact_tags t"
                       " WHERE t.contact_id = c.id AND t.tag = ''))";
  return "SELECT COUNT(*) FROM contacts c" + filter +
         ";\n"
         "SELECT " + contacts::kContactColumns + " FROM contacts c" +
         filter +
         " ORDER BY c.id DESC LIMIT 200;\n"
         "SELECT COUNT(*) FROM contacts;\n"
         "SELECT COUNT(*) FROM contacts WHERE opted_out = 0;\n"
         "SELECT COUNT(*) FROM contacts WHERE opted_out = 1;\n"
         "SELECT DISTINCT j.key FROM (SELECT vars FROM contacts ORDER BY id LIMIT 1000) c, json_each(c.vars) j"
         " ORDER BY j.key;\n"
         "SELECT c.phone, c.name, c.vars, COALESCE((SELECT group_concat(tag, char(31)) FROM"
         " (SELECT tag FROM contact_tags WHERE contact_id = c.id ORDER BY tag)), '')"
         " FROM contacts c WHERE c.opted_out = 0 ORDER BY c.id LIMIT 1;\n"
         "SELECT t.tag, COUNT(*), SUM(c.opted_out = 0) FROM contact_tags t JOIN contacts c ON c.id = t.contact_id"
         " GROUP BY t.tag ORDER BY t.tag;\n";
}

// Contacts as an import leaves them: a name, a number, two variables, one or
// two tags; one in fifty opted out.
bool seed(const std::string& path, size_t n) {
  auto opened = migratedDb(path);
  if (!opened) return false;
  db::Db& db = *opened;
  auto tx = db.begin();
  if (!tx) return false;
  auto contact = tx->prepare("INSERT INTO contacts(id, phone, name, vars, opted_out) VALUES(?, ?, ?, ?, ?)");
  auto tag = tx->prepare("INSERT OR IGNORE INTO contact_tags(contact_id, tag) VALUES(?, ?)");
  auto optout = tx->prepare("INSERT OR IGNORE INTO optouts(phone, reason, at) VALUES(?, 'replied STOP', datetime('now'))");
  if (!contact || !tag || !optout) return false;
  Customers gen(20240603);
  for (size_t i = 0; i < n; ++i) {
    auto c = gen.next(i);
    // A distinct number for every row: 7919 is prime to the range.
    std::string phone = "601" + std::to_string(10000000 + (i * 7919) % 90000000);
    bool out = i % 50 == 7;
    std::string vars = "{\"city\":\"" + c.city + "\",\"email\":\"" + c.email + "\"}";
    contact->bind(int64_t(i + 1), phone, c.name, vars, out);
    if (!contact->run()) return false;
    contact->reset();
    size_t start = 0;
    for (;;) {
      size_t end = c.tags.find(';', start);
      tag->bind(int64_t(i + 1), c.tags.substr(start, end == std::string::npos ? end : end - start));
      if (!tag->run()) return false;
      tag->reset();
      if (end == std::string::npos) break;
      start = end + 1;
    }
    if (out) {
      optout->bind(phone);
      if (!optout->run()) return false;
      optout->reset();
    }
  }
  return bool(tx->commit());
}

// The search index takes the new contacts in, as the program's indexer does
// a moment after an import.
bool catchUp(const std::string& path) {
  auto opened = db::Db::open(path);
  if (!opened) return false;
  for (;;) {
    auto more = contacts::catchUp(**opened);
    if (!more) return false;
    if (!*more) return true;
  }
}

// The shell's best time for each search's plain statements on the file at `db`.
std::vector<double> shellTimes(const std::string& dir, const std::string& db, const std::vector<Search>& searches,
                               int runs) {
  std::vector<double> anchors;
  for (auto& s : searches) {
    std::string sqlPath = dir + "/search.sql";
    std::ofstream(sqlPath) << sameSQL(likeOf(s.q));
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
      double t = timeCommand("sqlite3 -batch " + db + " < " + sqlPath + " > /dev/null");
      if (t < 0) {
        best = -1;
        break;
      }
      best = std::min(best, t);
    }
    anchors.push_back(best);
  }
  return anchors;
}

// The best time of `runs` GETs of each search, -1 for one that failed (the
// answer in `trouble`).
std::vector<double> listTimes(Server& server, const std::vector<Search>& searches, int runs, std::string& trouble) {
  std::vector<double> ours;
  for (auto& s : searches) {
    double best = 1e9;
    for (int i = 0; i < runs && best > 0; ++i) {
      std::string path = "/api/contacts" + (s.q.empty() ? std::string() : "?q=" + s.q);
      auto start = std::chrono::steady_clock::now();
      auto [status, body] = server.get(path);
      double t = seconds(start);
      if (status != 200 || body.find("\"matching\"") == std::string::npos) {
        trouble = path + ": " + std::to_string(status) + " " + body.substr(0, 200);
        t = -1;
      }
      best = t < 0 ? -1 : std::min(best, t);
    }
    ours.push_back(best);
  }
  return ours;
}

std::string goalOf(double ms) { return "<= " + std::to_string(int(ms)) + " ms"; }

// True once the program has taken every contact into its search index and
// settled the list's version, as its background task does after an import.
bool settled(const std::string& dbPath) {
  sqlite3* db = nullptr;
  bool done = false;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT (SELECT settled FROM contacts_version) = 1"
                           " AND NOT EXISTS (SELECT 1 FROM contacts_search_pending)"
                           " AND (SELECT upto FROM contacts_search_state) >= (SELECT COALESCE(MAX(id), 0) FROM contacts)",
                           -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      done = sqlite3_column_int(st, 0) == 1;
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return done;
}

// A million contacts (a tenth in the quick run) as four uploads of a quarter
// each, through POST /api/contacts/import as the page sends a CSV.
void large(const std::string& bin) {
  const size_t upload = quick() ? 25000 : 250000, uploads = 4;
  std::vector<Search> searches(std::begin(kLargeSearches), std::end(kLargeSearches));
  auto workOf = [&](const std::string& q, size_t n) {
    return "GET /api/contacts" + (q.empty() ? std::string() : "?q=" + q) + " at " + std::to_string(n) +
           " contacts (" + std::to_string(uploads) + " uploads)";
  };
  std::string dir = tempDir(), data = dir + "/data";
  std::string trouble;
  std::vector<double> ours;
  int64_t contacts = 0;
  {
    Server server(bin, data, freePort());
    for (size_t k = 0; k < uploads && trouble.empty(); ++k) {
      std::string body = "{\"countryCode\":\"60\",\"csv\":\"" + jsonEscape(customersCSV(upload, 20240611 + k)) + "\"}";
      auto [status, answer] = server.post("/api/contacts/import", body);
      if (status != 200) trouble = "import " + std::to_string(k + 1) + ": " + std::to_string(status) + " " + answer.substr(0, 200);
    }
    auto start = std::chrono::steady_clock::now();
    while (trouble.empty() && !settled(data + "/app.db")) {
      if (seconds(start) > 600) trouble = "the search index did not catch up";
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The background task gathers the short searches once the list has stayed
    // settled from one of its looks to the next, a second apart.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    if (trouble.empty()) ours = listTimes(server, searches, quick() ? 5 : 20, trouble);
    auto [status, answer] = server.get("/api/contacts");
    if (auto at = answer.find("\"total\":"); status == 200 && at != std::string::npos)
      contacts = std::atoll(answer.c_str() + at + 8);
  }
  std::vector<double> anchors =
      trouble.empty() ? shellTimes(dir, data + "/app.db", searches, quick() ? 2 : 3) : std::vector<double>();
  (void)std::system(("rm -rf " + dir + " " + data + "-cfg").c_str());
  if (!trouble.empty()) {
    std::fprintf(stderr, "large list failed: %s\n", trouble.c_str());
    for (auto& s : searches) failed(workOf(s.q, upload * uploads), "the list did not answer", goalOf(s.goalMs));
    return;
  }
  for (size_t i = 0; i < searches.size(); ++i) {
    auto& s = searches[i];
    if (ours[i] < 0) {
      failed(workOf(s.q, size_t(contacts)), "the list did not answer", goalOf(s.goalMs));
      continue;
    }
    report(workOf(s.q, size_t(contacts)), ours[i] * 1000, "ms", anchors[i] > 0 ? anchors[i] * 1000 : -1,
           goalOf(s.goalMs), ours[i] * 1000 <= s.goalMs);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  size_t rows = quick() ? 25000 : 250000;
  std::vector<Search> searches(std::begin(kSearches), std::end(kSearches));
  auto workOf = [&](const std::string& q) {
    return "GET /api/contacts" + (q.empty() ? std::string() : "?q=" + q) + " at " + std::to_string(rows) + " contacts";
  };
  std::string dir = tempDir(), data = dir + "/data";
  std::filesystem::create_directories(data);
  if (!seed(data + "/app.db", rows) || !catchUp(data + "/app.db")) {
    for (auto& s : kSearches) failed(workOf(s.q), "could not seed the database", goalOf(s.goalMs));
    return 0;
  }

  const int runs = quick() ? 5 : 20;
  // The shell first, while nothing else has the file open.
  std::vector<double> anchors = shellTimes(dir, data + "/app.db", searches, runs);

  std::vector<double> ours;
  double afterChange = 1e9;
  std::string trouble;
  {
    Server server(bin, data, freePort());
    ours = listTimes(server, searches, runs, trouble);
    // Right after a change the summary of all contacts is computed afresh.
    for (int i = 0; i < runs && afterChange > 0; ++i) {
      auto [status, body] =
          server.post("/api/contacts", "{\"phone\":\"+6017" + std::to_string(1000000 + i) + "\",\"name\":\"New\"}");
      double t = -1;
      if (status == 200) {
        auto start = std::chrono::steady_clock::now();
        auto [got, answer] = server.get("/api/contacts");
        t = got == 200 ? seconds(start) : -1;
      }
      afterChange = t < 0 ? -1 : std::min(afterChange, t);
    }
  }
  (void)std::system(("rm -rf " + dir).c_str());
  if (!trouble.empty()) std::fprintf(stderr, "search failed: %s\n", trouble.c_str());
  for (size_t i = 0; i < std::size(kSearches); ++i) {
    auto& s = kSearches[i];
    if (ours[i] < 0) {
      failed(workOf(s.q), "the list did not answer", goalOf(s.goalMs));
      continue;
    }
    report(workOf(s.q), ours[i] * 1000, "ms", anchors[i] > 0 ? anchors[i] * 1000 : -1, goalOf(s.goalMs),
           ours[i] * 1000 <= s.goalMs);
    if (s.q.empty() && afterChange > 0)
      part("↳ the first GET after a contact was added (the summary computed afresh)", afterChange * 1000, "ms",
           anchors[i] > 0 ? anchors[i] * 1000 : -1);
  }
  large(bin);
  return 0;
}
