// GET /api/contacts with a search over 250,000 contacts, against the sqlite3
// shell running the same statements on the same database file.
#include <filesystem>
#include <fstream>

#include "core/schema.h"
#include "import_server.h"

using namespace quillomar;
using namespace quillomar::bench;

namespace {

const char* kSearch = "siti";

// The statements the route runs for one search without a tag, with the
// pattern written in.
std::string sameSQL(const std::string& pattern) {
  std::string filter = " WHERE (c.name LIKE '" + pattern + "' ESCAPE '\\' OR c.phone LIKE '" + pattern +
                       "' ESCAPE '\\') AND ('' = '' OR EXISTS (SELECT 1 FROM contact_tags t"
                       " WHERE t.contact_id = c.id AND t.tag = ''))";
  return "SELECT COUNT(*) FROM contacts c" + filter +
         ";\n"
         "SELECT c.id, c.phone, c.name, c.opted_out,"
         " COALESCE((SELECT COALESCE(o.reason, '') || char(31) || COALESCE(o.at, '') FROM optouts o"
         "   WHERE o.phone = c.phone OR (COALESCE(c.wa_user, '') <> '' AND o.phone = c.wa_user)"
         "   ORDER BY o.at DESC LIMIT 1), ''),"
         " COALESCE((SELECT group_concat(tag, char(31)) FROM"
         "   (SELECT tag FROM contact_tags WHERE contact_id = c.id ORDER BY tag)), '')"
         " FROM contacts c" +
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
  auto opened = db::Db::open(path);
  if (!opened || !db::migrate(**opened)) return false;
  db::Db& db = **opened;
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

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  size_t rows = quick() ? 25000 : 250000;
  std::string work = "GET /api/contacts?q=" + std::string(kSearch) + " at " + std::to_string(rows) + " contacts";
  const std::string goal = "<= 2x same SQL in sqlite3";
  std::string dir = tempDir(), data = dir + "/data";
  std::filesystem::create_directories(data);
  if (!seed(data + "/app.db", rows)) {
    failed(work, "could not seed the database", goal);
    return 0;
  }
  std::string sqlPath = dir + "/search.sql";
  std::ofstream(sqlPath) << sameSQL("%" + std::string(kSearch) + "%");

  const int runs = quick() ? 5 : 20;
  // The shell first, while nothing else has the file open.
  double anchor = 1e9;
  for (int i = 0; i < runs; ++i) {
    double t = timeCommand("sqlite3 -batch " + data + "/app.db < " + sqlPath + " > /dev/null");
    if (t < 0) {
      anchor = -1;
      break;
    }
    anchor = std::min(anchor, t);
  }

  double ours = 1e9;
  std::string answer;
  {
    Server server(bin, data, freePort());
    for (int i = 0; i < runs && ours > 0; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto [status, body] = server.get("/api/contacts?q=" + std::string(kSearch));
      double t = seconds(start);
      if (status != 200 || body.find("\"matching\"") == std::string::npos) {
        answer = std::to_string(status) + " " + body.substr(0, 200);
        ours = -1;
      } else {
        ours = std::min(ours, t);
      }
    }
  }
  (void)std::system(("rm -rf " + dir).c_str());
  if (ours < 0) {
    std::fprintf(stderr, "search failed: %s\n", answer.c_str());
    failed(work, "the search did not answer", goal);
  } else {
    report(work, ours * 1000, "ms", anchor > 0 ? anchor * 1000 : -1, goal, anchor > 0 && ours <= 2 * anchor);
  }
  return 0;
}
