// 50 clients for 60 s (BENCH_QUICK: 10 s) on a mix of reads and writes of the
// page's routes, while a campaign sends in mock mode and contact imports run
// one after another. Every answer must be a success and every write that was
// answered as done must be in app.db afterwards; the figures are the p99 of the
// GETs, which must not wait for the writes, and the p99 of the writes, which
// take turns on the one writer with the imports. Loopback only; it stops by itself.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "import_server.h"

using namespace quillomar::bench;

namespace {

std::set<std::string> column(const std::string& dbPath, const std::string& sql) {
  std::set<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) out.insert(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

struct Tally {
  std::mutex mu;
  std::vector<double> latencyMs;
  std::map<std::string, std::vector<double>> byKind;
  std::vector<std::string> errors;
  std::set<std::string> phones;     // contacts answered as added
  std::set<std::string> templates;  // templates answered as saved
  long requests = 0;
};

}  // namespace

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  const int clients = 50;
  const double runFor = quick() ? 10 : 60;
  std::string dir = tempDir();
  int port = freePort();
  Tally tally;
  long sentBefore = 0, sentAfter = 0;
  int imports = 0, importRows = 0;
  {
    Server server(bin, dir + "/data", port);
    // 3,000 customers and a campaign to all of them that runs through the test.
    std::string csv = "phone,name,tags\n";
    for (int i = 0; i < 3000; ++i) csv += "+6011" + std::to_string(30000000 + i) + ",Seed " + std::to_string(i) + ",seed\n";
    server.post("/api/contacts/import", "{\"csv\":\"" + jsonEscape(csv) + "\"}");
    auto [cs, cbody] = server.post("/api/campaigns", R"({"name":"Load","body":"Hi {name}","tags":["seed"],"gapSeconds":"3"})");
    if (cs != 200) std::fprintf(stderr, "campaign not created: %s\n", cbody.c_str());

    auto start = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
      threads.emplace_back([&, t] {
        httplib::Client c("127.0.0.1", port);
        c.set_connection_timeout(5);
        c.set_read_timeout(30);
        c.set_write_timeout(30);
        c.set_default_headers(server.headers());
        for (long n = 0; seconds(start) < runFor; ++n) {
          std::string phone = "+6012" + std::to_string(10000000 + t * 100000 + n);
          std::string tpl = "T" + std::to_string(t) + "-" + std::to_string(n);
          auto t0 = std::chrono::steady_clock::now();
          std::string what;
          auto send = [&]() -> httplib::Result {
            switch (n % 8) {
              case 0: what = "add contact"; return c.Post("/api/contacts", "{\"phone\":\"" + phone + "\",\"name\":\"L\"}", "application/json");
              case 1: what = "contacts"; return c.Get("/api/contacts?q=Seed%201");
              case 2: what = "campaigns"; return c.Get("/api/campaigns");
              case 3: what = "reports"; return c.Get("/api/reports");
              case 4: what = "save template"; return c.Post("/api/templates", "{\"name\":\"" + tpl + "\",\"body\":\"Hi\"}", "application/json");
              case 5: what = "inbox"; return c.Get("/api/inbox");
              case 6: what = "recipients"; return c.Get("/api/recipients?tags=seed");
              default: what = "accounts"; return c.Get("/api/accounts");
            }
          };
          auto r = send();
          double ms = seconds(t0) * 1000;
          std::lock_guard l(tally.mu);
          ++tally.requests;
          tally.latencyMs.push_back(ms);
          tally.byKind[what].push_back(ms);
          if (!r || r->status != 200) {
            tally.errors.push_back(what + ": " + (r ? std::to_string(r->status) + " " + r->body.substr(0, 120)
                                                    : httplib::to_string(r.error())));
            continue;
          }
          if (n % 8 == 0) tally.phones.insert(phone.substr(1));
          if (n % 8 == 4) tally.templates.insert(tpl);
        }
      });
    }
    // Imports of 2,000 new contacts each, one after the other, while the rest runs.
    std::thread importer([&] {
      for (int k = 0; seconds(start) < runFor; ++k) {
        std::string f = "phone,name,tags\n";
        for (int i = 0; i < 2000; ++i) f += "+6013" + std::to_string(10000000 + k * 2000 + i) + ",Imp,imported\n";
        auto [st, body] = server.post("/api/contacts/import", "{\"csv\":\"" + jsonEscape(f) + "\"}");
        std::lock_guard l(tally.mu);
        if (st != 200) tally.errors.push_back("import: " + std::to_string(st) + " " + body.substr(0, 120));
        else ++imports, importRows += 2000;
      }
    });
    for (auto& t : threads) t.join();
    importer.join();
    auto sent = column(dir + "/data/app.db", "SELECT COUNT(*) FROM messages WHERE status <> 'queued'");
    sentAfter = sent.empty() ? 0 : std::stol(*sent.begin());
  }

  // Every write that was answered as done is there.
  auto phones = column(dir + "/data/app.db", "SELECT phone FROM contacts");
  auto templates = column(dir + "/data/app.db", "SELECT name FROM templates");
  long lost = 0;
  for (auto& p : tally.phones) lost += !phones.count(p);
  for (auto& t : tally.templates) lost += !templates.count(t);
  long imported = 0;
  for (auto& p : phones) imported += p.rfind("6013", 0) == 0;
  lost += std::max(0L, long(importRows) - imported);

  // Reads and writes apart: reads must never queue behind the writes, which
  // themselves take turns on the one writer.
  std::vector<double> reads, writes;
  for (auto& [kind, v] : tally.byKind) {
    std::sort(v.begin(), v.end());
    std::fprintf(stderr, "%-14s %6zu requests, p50 %7.1f ms, p99 %7.1f ms, max %7.1f ms\n", kind.c_str(), v.size(),
                 v[v.size() / 2], v[size_t(0.99 * (v.size() - 1))], v.back());
    auto& into = kind == "add contact" || kind == "save template" ? writes : reads;
    into.insert(into.end(), v.begin(), v.end());
  }
  auto pct = [](std::vector<double>& v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[size_t(q * double(v.size() - 1))];
  };
  for (size_t i = 0; i < tally.errors.size() && i < 10; ++i) std::fprintf(stderr, "error: %s\n", tally.errors[i].c_str());
  std::fprintf(stderr,
               "load: %ld requests, %zu errors, %ld lost writes, %d imports, %ld messages handled by the queue, "
               "all p50 %.1f ms, p99 %.1f ms\n",
               tally.requests, tally.errors.size(), lost, imports, sentAfter - sentBefore, pct(tally.latencyMs, 0.5),
               pct(tally.latencyMs, 0.99));
  char work[200];
  std::snprintf(work, sizeof work,
                "%d clients for %.0f s with a campaign and imports: %ld requests, p99 of the %zu GETs", clients, runFor,
                tally.requests, reads.size());
  double readP99 = pct(reads, 0.99);
  report(work, readP99, "ms", -1, "<= 100 ms, no errors, no lost writes",
         tally.errors.empty() && lost == 0 && tally.requests > 0 && readP99 <= 100);
  std::snprintf(work, sizeof work, "p99 of the %zu writes beside %d imports of 2000 rows in the same run", writes.size(),
                imports);
  double writeP99 = pct(writes, 0.99);
  report(work, writeP99, "ms", -1, "<= 300 ms", tally.errors.empty() && lost == 0 && !writes.empty() && writeP99 <= 300);
  (void)std::system(("rm -rf " + dir + " " + dir + "/data-cfg").c_str());
  return 0;
}
