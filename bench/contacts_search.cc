// GET /api/contacts over 250,000 contacts, the whole list and four searches,
// against the sqlite3 shell running the list's plain statements (every figure
// counted over every row) on the same database file.
#include <filesystem>
#include <fstream>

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

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  size_t rows = quick() ? 25000 : 250000;
  auto workOf = [&](const std::string& q) {
    return "GET /api/contacts" + (q.empty() ? std::string() : "?q=" + q) + " at " + std::to_string(rows) + " contacts";
  };
  auto goalOf = [](double ms) { return "<= " + std::to_string(int(ms)) + " ms"; };
  std::string dir = tempDir(), data = dir + "/data";
  std::filesystem::create_directories(data);
  if (!seed(data + "/app.db", rows) || !catchUp(data + "/app.db")) {
    for (auto& s : kSearches) failed(workOf(s.q), "could not seed the database", goalOf(s.goalMs));
    return 0;
  }

  const int runs = quick() ? 5 : 20;
  // The shell first, while nothing else has the file open.
  std::vector<double> anchors;
  for (auto& s : kSearches) {
    std::string sqlPath = dir + "/search.sql";
    std::ofstream(sqlPath) << sameSQL(likeOf(s.q));
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
      double t = timeCommand("sqlite3 -batch " + data + "/app.db < " + sqlPath + " > /dev/null");
      if (t < 0) {
        best = -1;
        break;
      }
      best = std::min(best, t);
    }
    anchors.push_back(best);
  }

  std::vector<double> ours;
  double afterChange = 1e9;
  std::string trouble;
  {
    Server server(bin, data, freePort());
    auto timed = [&](const std::string& path) {
      auto start = std::chrono::steady_clock::now();
      auto [status, body] = server.get(path);
      double t = seconds(start);
      if (status != 200 || body.find("\"matching\"") == std::string::npos) {
        trouble = path + ": " + std::to_string(status) + " " + body.substr(0, 200);
        return -1.0;
      }
      return t;
    };
    for (auto& s : kSearches) {
      double best = 1e9;
      for (int i = 0; i < runs && best > 0; ++i) {
        double t = timed("/api/contacts" + (s.q.empty() ? std::string() : "?q=" + s.q));
        best = t < 0 ? -1 : std::min(best, t);
      }
      ours.push_back(best);
    }
    // Right after a change the summary of all contacts is computed afresh.
    for (int i = 0; i < runs && afterChange > 0; ++i) {
      auto [status, body] =
          server.post("/api/contacts", "{\"phone\":\"+6017" + std::to_string(1000000 + i) + "\",\"name\":\"New\"}");
      double t = status == 200 ? timed("/api/contacts") : -1;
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
  return 0;
}
