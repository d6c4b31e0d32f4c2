// The import's preview of a 250,000-row CSV (the CSV import's file) through
// POST /api/contacts/import with preview: true, on a fresh data folder and
// again once the same rows are contacts (every number then looked up as
// stored). Best of three each; the goal is our own.
#include "import_server.h"

using namespace quillomar::bench;

int main(int argc, char** argv) {
  std::string bin = argc > 1 ? argv[1] : "build/quillomar";
  size_t rows = quick() ? 20000 : 250000;
  std::string dir = tempDir();
  std::string csv = customersCSV(rows, 20240601);
  std::string file = "\"countryCode\":\"60\",\"csv\":\"" + jsonEscape(csv) + "\"}";
  std::string preview = "{\"preview\":true," + file;
  std::string work = "import preview, " + std::to_string(rows) + " rows (" + std::to_string(csv.size() / 1000000) +
                     " MB), POST /api/contacts/import with preview";
  int port = freePort();
  Server server(bin, dir + "/data", port);
  auto best = [&](double& out) {
    out = -1;
    for (int i = 0; i < 3; ++i) {
      auto start = std::chrono::steady_clock::now();
      auto [status, text] = server.post("/api/contacts/import", preview);
      double s = seconds(start);
      if (status != 200 || text.find("\"preview\"") == std::string::npos) {
        std::fprintf(stderr, "preview failed: %s\n", text.substr(0, 200).c_str());
        out = -1;
        return;
      }
      if (out < 0 || s < out) out = s;
    }
  };
  double fresh = -1, known = -1;
  best(fresh);
  auto [status, text] = server.post("/api/contacts/import", "{" + file);
  if (status == 200) best(known);
  if (fresh < 0 || known < 0) {
    failed(work, "the preview did not answer 200", "<= 1 s");
  } else {
    report(work, std::max(fresh, known), "s", -1, "<= 1 s", std::max(fresh, known) <= 1.0);
    part("↳ on a fresh data folder (the row above: the slower of the two)", fresh, "s", -1);
    part("↳ with the same rows already contacts", known, "s", -1);
  }
  (void)std::system(("rm -rf " + dir).c_str());
  return 0;
}
